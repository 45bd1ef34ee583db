// The panel grid against numbers worked out by hand from the skin metrics: every symbol, the
// knob columns and rows, the level slider's place, and the coordinates of the panel rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "BuiltSkin.h"
#include "TestSupport.h"
#include "gui/PanelGrid.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "panels/TablePanel.h"

namespace {

// Sets the metrics a skin script sets, and puts the previous ones back afterwards.
struct Metrics {
    // Copies of the static SkinMetrics values, which outlive a test; each array holds as many
    // elements as the constructor copies.
    int cell, comp[2], knob[8], sw[6], combo[2], slider[2], button[2], tbh, sliderWidth;
    // Only saves; the changes are made by Set. The object therefore has to exist before Set is
    // called, or the test's own numbers would be put back at the end.
    Metrics()
    {
        cell = SkinMetrics::CellSize;
        std::copy(SkinMetrics::ComponentSpacing, SkinMetrics::ComponentSpacing + 2, comp);
        std::copy(SkinMetrics::KnobSpacing, SkinMetrics::KnobSpacing + 8, knob);
        std::copy(SkinMetrics::SwitchSpacing, SkinMetrics::SwitchSpacing + 6, sw);
        std::copy(SkinMetrics::ComboSpacing, SkinMetrics::ComboSpacing + 2, combo);
        std::copy(SkinMetrics::SliderSpacing, SkinMetrics::SliderSpacing + 2, slider);
        std::copy(SkinMetrics::ButtonSpacing, SkinMetrics::ButtonSpacing + 2, button);
        tbh = SkinMetrics::TextButtonHeight;
        sliderWidth = SkinMetrics::SliderWidth;
    }
    // Runs when the test's scope ends, also after a failed ASSERT has left it early.
    ~Metrics()
    {
        SkinMetrics::CellSize = cell;
        std::copy(comp, comp + 2, SkinMetrics::ComponentSpacing);
        std::copy(knob, knob + 8, SkinMetrics::KnobSpacing);
        std::copy(sw, sw + 6, SkinMetrics::SwitchSpacing);
        std::copy(combo, combo + 2, SkinMetrics::ComboSpacing);
        std::copy(slider, slider + 2, SkinMetrics::SliderSpacing);
        std::copy(button, button + 2, SkinMetrics::ButtonSpacing);
        SkinMetrics::TextButtonHeight = tbh;
        SkinMetrics::SliderWidth = sliderWidth;
    }
    // Each list overwrites as many leading elements as it has and leaves the others alone: four
    // knob numbers change KnobSpacing[0] to [3] and keep [4] to [7]. No list may be longer than
    // its array, as nothing checks the length. The knob numbers are column pitch, row pitch,
    // column offset and a last one that is added in COMBO_Y but not in KnobY.
    static void Set(int u, std::initializer_list<int> comp, std::initializer_list<int> knob,
                    std::initializer_list<int> sw, std::initializer_list<int> combo, std::initializer_list<int> slider,
                    int by, int tbh, int sliderWidth)
    {
        SkinMetrics::CellSize = u;
        std::copy(comp.begin(), comp.end(), SkinMetrics::ComponentSpacing);
        std::copy(knob.begin(), knob.end(), SkinMetrics::KnobSpacing);
        std::copy(sw.begin(), sw.end(), SkinMetrics::SwitchSpacing);
        std::copy(combo.begin(), combo.end(), SkinMetrics::ComboSpacing);
        std::copy(slider.begin(), slider.end(), SkinMetrics::SliderSpacing);
        // Only the vertical button spacing has a parameter; ButtonSpacing[0] stays as it was.
        SkinMetrics::ButtonSpacing[1] = by;
        SkinMetrics::TextButtonHeight = tbh;
        SkinMetrics::SliderWidth = sliderWidth;
    }
};

// One row of a table: the label for the failure message, the grid's value and the number worked
// out by hand.
struct Worked {
    const char* what;
    int got, want;
};

// EXPECT rather than ASSERT, so one wrong symbol doesn't hide the rows after it.
void ExpectAll(const std::vector<Worked>& table, const char* where)
{
    for (const Worked& w : table) EXPECT_EQ(w.got, w.want) << where << ": " << w.what;
}

// Given to Plus as a function of the grid, for a share of the cell that r(n) doesn't express. At
// cell 25 it is 12, the half dropped, and the row using it sums to 10 + 4 + 105 + 12 = 131.
int Half(const PanelGrid& g)
{
    return g.U / 2;
}

}   // namespace

// The skin defaults at cell 20, an LED 14 high, a collapsed display 19 high, five cells.
TEST(PanelGrid, DefaultSpacingsAtCellTwenty)
{
    // Declared first, so that it saves the metrics before Set changes them.
    Metrics keep;
    Metrics::Set(20, {8, 6}, {36, 48, 5, 0}, {10, 14, 0, 0}, {0, 0}, {0, 1}, 0, 16, 20);
    // Taken after Set, because the grid is made from the current metrics. The arguments are the
    // display height D and the panel height H, here 5 * 20 = 100.
    const PanelGrid g = PanelGrid::Current(19, 100);
    // At cell 20 r(n) is n itself, so the sums show the plain spacings: DX = 3 + 8 = 11, T = 19 +
    // 1 = 20, and knob column 3 = 8 + 5 + 3 * 36 = 121.
    ExpectAll({{"U", g.U, 20},
               {"X0", g.X0, 8},
               {"Y0", g.Y0, 6},
               {"SH", g.SH, 14},
               {"r(1)", g.r(1), 1},
               {"r(3)", g.r(3), 3},
               {"r(50)", g.r(50), 50},
               {"r(77)", g.r(77), 77},
               {"r(84)", g.r(84), 84},
               {"DX", g.DX, 11},
               {"D", g.D, 19},
               {"T", g.T, 20},
               {"H", g.H, 100},
               {"BOTTOM", g.BOTTOM, 83},   // 100 - 20 + 0 + (20 - 14) / 2
               {"UPPER", g.UPPER, 70},   // 83 + 1 - 14
               {"COMBO_Y", g.COMBO_Y, 72},   // 20 + 6 + 48 + 0 + 0 - 2
               {"TBH", g.TBH, 16},
               {"knob column 0", g.KnobX(0), 13},
               {"knob column 3", g.KnobX(3), 121},
               {"knob row 0", g.KnobY(0), 26},
               {"knob row 1", g.KnobY(1), 74},
               {"level slider x", g.LevelSliderX(), 169},   // 200 - 11 + 0 - 20
               {"level slider y", g.LevelSliderY(), 27}},   // 19 + 6 + 0 + 1 + 1
              "cell 20");
}

// Cell 25 with every spacing set, so that each symbol shows in the sums; rounding of r(n)
// and the integer halves included.
TEST(PanelGrid, EverySpacingAtCellTwentyFive)
{
    Metrics keep;
    Metrics::Set(25, {10, 7}, {45, 60, 6, 2}, {12, 15, 3, 1}, {4, 5}, {2, 3}, 2, 18, 25);
    const PanelGrid g = PanelGrid::Current(30, 125);
    // The r values fit (n * U + 10) / 20 in integers: r(3) = 85 / 20 = 4, and r(50) = 1260 / 20 =
    // 63, where 62.5 goes up. For r(-3) it is -65 / 20, which C++ cuts towards zero to -3,
    // although -3.75 lies nearer to -4. DX follows as 4 + 10 = 14.
    ExpectAll({{"r(1)", g.r(1), 1},
               {"r(3)", g.r(3), 4},
               {"r(50)", g.r(50), 63},
               {"r(77)", g.r(77), 96},
               {"r(84)", g.r(84), 105},
               {"r(-3)", g.r(-3), -3},
               {"DX", g.DX, 14},
               {"T", g.T, 31},
               {"BOTTOM", g.BOTTOM, 106},   // 125 - 25 + 1 + (25 - 15) / 2
               {"UPPER", g.UPPER, 92},   // 106 + 1 - 15
               {"COMBO_Y", g.COMBO_Y, 103},   // 31 + 7 + 60 + 2 + 5 - 2
               {"BY", g.BY, 2},
               {"TBH", g.TBH, 18},
               {"SW", g.SW, 12},
               {"knob column 2", g.KnobX(2), 106},   // 10 + 6 + 2 * 45
               {"knob row 1", g.KnobY(1), 98},   // 31 + 7 + 60
               {"level slider x", g.LevelSliderX(), 213},   // 250 - 14 + 2 - 25
               {"level slider y", g.LevelSliderY(), 43}},   // 30 + 7 + 2 + 1 + 3
              "cell 25");

    // The panel rows' coordinates on the same grid.
    ExpectAll({{"SX + X0 + r(50)", At(kGridSX | kGridX0, 50).Resolve(g, false), 76},
               {"CX + X0 + r(77)", At(kGridCX | kGridX0, 77).Resolve(g, false), 110},
               {"A + X0 + CX + r(84)", At(kGridX0 | kGridCX, 84).Plus(Half).Resolve(g, false), 131},
               {"knob column 3", KnobColumn(3).Resolve(g, false), 151},
               {"knob row 1", KnobRow(1).Resolve(g, true), 98},
               {"BOTTOM + r(1) - SH", At(kGridBottom, 1).Minus(kGridSH).Resolve(g, true), 92},
               {"H - U - 2 pixels", At(kGridH, 0, -2).Minus(kGridU).Resolve(g, true), 98},
               {"COMBO_Y", At(kGridComboY).Resolve(g, true), 103}},
              "rows at cell 25");
}

// A skin that leaves the LED height at 0 gets the "Global.Button.Led" cell's, and the text
// button height is the "Global.Textbutton.Background" cell's (16 without one).
TEST(PanelGrid, LedAndTextButtonHeightsComeFromTheSkin)
{
    // Handed to LoadBuiltSkin and kept alive for the whole test; without a built skin the test is
    // skipped, not failed.
    testsupport::TempDir data;
    if (!testsupport::LoadBuiltSkin(data, nullptr, "Global.Button.Led")) GTEST_SKIP() << "no built skin";
    CBitmapPicture* led = g_pResource->Get("Global.Button.Led");
    // Has to stop the test here, since the pointer is followed below.
    ASSERT_NE(led, nullptr);
    // Only SH, TBH and U are checked on this grid, so a display height of 0 will do.
    const PanelGrid g = PanelGrid::Current(0, 5 * SkinMetrics::CellSize);
    EXPECT_EQ(g.SH, led->m_iCellHeight);
    EXPECT_GT(g.SH, 0);
    // The expected height is worked out from what is loaded, so the test holds for a skin with the
    // background cell and for one without. IsLoaded is asked before the picture is used.
    const int tbh = g_pResource->IsLoaded("Global.Textbutton.Background")
        ? g_pResource->Get("Global.Textbutton.Background")->m_iCellHeight
        : 16;
    EXPECT_EQ(g.TBH, tbh);
    EXPECT_EQ(g.U, SkinMetrics::CellSize);
}
