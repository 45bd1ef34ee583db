#pragma once
// The cell grid the patch window's commands place frames on: the skin's cell size (20 until a
// skin sets one) and a coordinate snapped down to it. Main thread only.
#include "gui/SkinMetrics.h"

namespace canvasgrid {

inline int Cell()
{
    return SkinMetrics::CellSize > 0 ? SkinMetrics::CellSize : 20;
}

// A coordinate snapped down to the cell grid (toward minus infinity).
inline int SnapDown(int c)
{
    const int g = Cell();
    const int r = c % g;
    return c - (r < 0 ? r + g : r);
}

}   // namespace canvasgrid
