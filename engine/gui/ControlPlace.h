#pragma once
// Placing a control that lays itself out: its rectangle, command id and parent window, then its
// window created there. Main thread only.
#include <cstdint>

#include "gui/Control.h"

// The rectangle, command id and parent window alone (the window is created later, or by the
// control's owner).
inline void SetControlPlace(CControl& control, int x, int y, int width, int height, uint32_t id, CWindowPanel* parent)
{
    control.m_iX = x;
    control.m_iY = y;
    control.m_iWidth = width;
    control.m_iHeight = height;
    control.m_uCommandId = id;
    control.m_pParentWindow = parent;
}

inline void PlaceControl(CControl& control, const char* className, int x, int y, int width, int height, uint32_t id,
                         CWindowPanel* parent)
{
    SetControlPlace(control, x, y, width, height, id, parent);
    control.Create(className, "", 0, CRect{x, y, x + width, y + height}, parent, id);
}
