// guishot --control-panel on the built skin and bank: the control panel alone on "Saw Voice"
// (program 0 of "Velmora Bass"), its display lines, knob labels and picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "Gallery.h"
#include "GuiShot.h"

namespace {

std::string Line(const GuiShotResult& r, const std::string& prefix)
{
    for (const std::string& l : r.log)
        if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
    return "<none>";
}

}   // namespace

TEST(ControlPanelShot, ShowsTheProgramOnTheBuiltSkin)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.controlPanel = true;
    o.program = 0;
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
    EXPECT_EQ(Line(r, "skin "), "Ivory, cell size 25");
    EXPECT_EQ(Line(r, "program "), "0 \"Saw Voice\"");
    EXPECT_EQ(Line(r, "line1 "), " 1: Saw Voice");
    EXPECT_EQ(Line(r, "line2 "), "|(Velmora Bass)");
    EXPECT_EQ(Line(r, "knob 0 ").substr(0, 9), "Volume = ");   // the master knob
    EXPECT_EQ(Line(r, "page "), "1");
    for (const std::string& l : r.log) EXPECT_EQ(l.find("MsgBox"), std::string::npos) << l;
    // 26 x 5 cells of 25 pixels with a margin of one cell.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(Line(r, "panel ").c_str(), "%d %d %d %d", &x, &y, &w, &h), 4);
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 25);
    EXPECT_EQ(w, 650);
    EXPECT_EQ(h, 125);
    EXPECT_EQ(r.width, 700);
    EXPECT_EQ(r.height, 175);
    ASSERT_EQ(r.pixels.size(), size_t(r.width) * size_t(r.height));
    // The panel is drawn: its background, display, knobs, buttons and logos give many colours.
    std::set<uint32_t> inside;
    for (int py = y; py < y + h; py++)
        for (int px = x; px < x + w; px++)
            inside.insert(r.pixels[size_t(py) * size_t(r.width) + size_t(px)] & 0xFFFFFF);
    EXPECT_GT(inside.size(), 20u);
}
