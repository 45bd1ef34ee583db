/*
 * Copies the skin's current metrics into a grid and works out the positions that depend on them
 * and on the two given heights.
 */
#include "gui/PanelGrid.h"

#include "gui/SkinMetrics.h"

void PanelGrid::Derive()
{
    DX = r(3) + X0;
    // T and BOTTOM come before COMBO_Y and UPPER, which are built on them. With a cell of 30, r(1)
    // is 40 / 20 = 2 and r(3) is 100 / 20 = 5.
    T = D + r(1);
    BOTTOM = H - U + SY + (U - SH) / 2;
    UPPER = BOTTOM + r(1) - SH;
    COMBO_Y = T + Y0 + KY + KY0 + CY - 2;
}

PanelGrid PanelGrid::Current(int d, int h)
{
    PanelGrid g{};
    g.U = SkinMetrics::CellSize;
    g.X0 = SkinMetrics::ComponentSpacing[0];
    g.Y0 = SkinMetrics::ComponentSpacing[1];
    g.KX = SkinMetrics::KnobSpacing[0];
    g.KY = SkinMetrics::KnobSpacing[1];
    g.KX0 = SkinMetrics::KnobSpacing[2];
    g.KY0 = SkinMetrics::KnobSpacing[3];
    // The skin manager puts the LED's cell in place of a 0 when the skin has the bitmap.
    g.SW = SkinMetrics::SwitchSpacing[0];
    g.SH = SkinMetrics::SwitchSpacing[1];
    g.SX = SkinMetrics::SwitchSpacing[2];
    g.SY = SkinMetrics::SwitchSpacing[3];
    g.CX = SkinMetrics::ComboSpacing[0];
    g.CY = SkinMetrics::ComboSpacing[1];
    g.SLX = SkinMetrics::SliderSpacing[0];
    g.SLY = SkinMetrics::SliderSpacing[1];
    g.BY = SkinMetrics::ButtonSpacing[1];
    g.TBH = SkinMetrics::TextButtonHeight;
    g.SliderWidth = SkinMetrics::SliderWidth;
    g.D = d;
    g.H = h;
    // Must come last, since it reads the metrics, D and H set above.
    g.Derive();
    return g;
}
