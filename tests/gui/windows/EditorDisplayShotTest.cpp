// guishot --editor for the editors framed in their displays, on the built skin: every kind
// draws its display, the status line comes back after a timed message, and a click on the
// pad's KybdTrk box toggles it and tells the panel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DisplayShot.h"
#include "GuiScript.h"
#include "GuiShot.h"
#include "gui/Control.h"
#include "gui/SkinMetrics.h"

namespace {

GuiShotResult Shoot(const std::string& editor, const std::vector<std::string>& events)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.editor = editor;
    o.calls = true;
    for (const std::string& e : events) {
        GuiCommand c;
        std::string why;
        EXPECT_TRUE(ParseGuiCommand(e, &c, &why)) << why;
        o.commands.push_back(c);
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

std::string Line(const GuiShotResult& r, const std::string& prefix)
{
    for (const std::string& l : r.log)
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return "";
}

}   // namespace

TEST(EditorDisplayShot, EveryKindDrawsItsDisplay)
{
    struct Case {
        const char* kind;
        const char* status;
    } cases[] = {{"additive", "status Magnitude"},
                 {"pad", "status Frequency Response"},
                 {"display:eq", "status 31 bands"},
                 {"display:filterplot", "status Band 1"},
                 {"display:envelope", "status Attack"},
                 {"display:step", "status Step 6"},
                 {"display:pattern", "status C-4"},
                 {"display:bitpattern", "status Bit 12"},
                 {"display:multicomp", "status Mid band"},
                 {"display:sample", "status Sample display"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        EXPECT_TRUE(IsDisplayShotSpec(k.kind));
        const GuiShotResult r = Shoot(k.kind, {});
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(Line(r, "display ").c_str(), "display %d %d %d %d", &x, &y, &w, &h), 4);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        EXPECT_NE(Line(r, k.status), "");
        ASSERT_EQ(r.pixels.size(), size_t(r.width) * size_t(r.height));
        // The display's interior differs from the panel around it.
        const uint32_t inside = r.pixels[size_t(y + h / 2) * size_t(r.width) + size_t(x + w / 3)] & 0xFFFFFF;
        const uint32_t panel = r.pixels[size_t(y - 3) * size_t(r.width) + size_t(x + w / 3)] & 0xFFFFFF;
        EXPECT_NE(inside, panel);
    }
    EXPECT_FALSE(IsDisplayShotSpec("display:nothing"));
}

TEST(EditorDisplayShot, TheLastingTextReturnsAfterSixSeconds)
{
    EXPECT_EQ(Line(Shoot("display:sample", {"idle 181"}), "status "), "status Sample display");
    EXPECT_EQ(Line(Shoot("display:sample", {"idle 182"}), "status "), "status No sample");
}

TEST(EditorDisplayShot, PadBoxesToggleByClick)
{
    const GuiShotResult before = Shoot("pad", {});
    const std::string plain = Line(before, "status ");
    ASSERT_NE(plain.find("[ ]KybdTrk    [ ]AddNoise"), std::string::npos) << plain;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(Line(before, "display ").c_str(), "display %d %d %d %d", &x, &y, &w, &h), 4);
    // The status line's columns start at u(5) from the display's left; the KybdTrk box is 9 columns
    // after the gap ahead of it, at column 50 + gap.
    const int g = SkinMetrics::DisplayGlyphWidth;
    const size_t box = plain.find("[ ]KybdTrk") - 7;   // "status " prefix
    const int px = x + LayoutUnit(5) + int(box) * g + 3 * g;
    const int py = y + h - LayoutUnit(3) - 4;
    const GuiShotResult after = Shoot("pad", {"click " + std::to_string(px) + " " + std::to_string(py)});
    EXPECT_NE(Line(after, "status ").find("[x]KybdTrk    [ ]AddNoise"), std::string::npos) << Line(after, "status ");
    EXPECT_NE(Line(after, "command 6500"), "");
}
