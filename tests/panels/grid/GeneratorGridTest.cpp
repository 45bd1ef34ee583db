// The combo row of "Osc 2" below its second knob row, worked out by hand at cells 20, 21 and
// 25: T + Y0 + 2 KY + 2 KY0 + CY - 5, three pixels lower on a cell of 20 or less.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/PanelGrid.h"
#include "gui/SkinMetrics.h"
#include "panels/generators/GeneratorPanels.h"

TEST(PanelGrid, Oscillator2ComboRowAtCellsTwentyTwentyOneAndTwentyFive)
{
    const int keepCell = SkinMetrics::CellSize;
    int keepComp[2], keepKnob[4], keepCombo[2];
    std::copy(SkinMetrics::ComponentSpacing, SkinMetrics::ComponentSpacing + 2, keepComp);
    std::copy(SkinMetrics::KnobSpacing, SkinMetrics::KnobSpacing + 4, keepKnob);
    std::copy(SkinMetrics::ComboSpacing, SkinMetrics::ComboSpacing + 2, keepCombo);

    const struct {
        int u, y0, ky, ky0, cy, d;
        int want;
    } cases[] = {
        {20, 6, 48, 0, 0, 19, 20 + 6 + 96 + 0 + 0 - 5 + 3},   // T = 19 + r(1) = 20
        {21, 6, 48, 0, 0, 19, 20 + 6 + 96 + 0 + 0 - 5},   // r(1) = 1 at 21 too
        {25, 7, 60, 2, 5, 30, 31 + 7 + 120 + 4 + 5 - 5},
    };
    for (const auto& c : cases) {
        SkinMetrics::CellSize = c.u;
        SkinMetrics::ComponentSpacing[1] = c.y0;
        SkinMetrics::KnobSpacing[1] = c.ky;
        SkinMetrics::KnobSpacing[3] = c.ky0;
        SkinMetrics::ComboSpacing[1] = c.cy;
        const PanelGrid g = PanelGrid::Current(c.d, 10 * c.u);
        EXPECT_EQ(Oscillator2ComboY(g), c.want) << "cell " << c.u;
    }

    SkinMetrics::CellSize = keepCell;
    std::copy(keepComp, keepComp + 2, SkinMetrics::ComponentSpacing);
    std::copy(keepKnob, keepKnob + 4, SkinMetrics::KnobSpacing);
    std::copy(keepCombo, keepCombo + 2, SkinMetrics::ComboSpacing);
}
