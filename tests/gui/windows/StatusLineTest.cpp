// The status line of a module panel's display while the module plays: each knob step writes a
// new value text, which the line's own redraw (from the panel's idle tick, between the audio
// blocks) must show exactly as one drawing of it on a clean line would, not on top of the text
// before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "PanelShot.h"

namespace {

using testsupport::Line;
using testsupport::Shoot;

// An "SVF" fed by a playing saw, its display collapsed or expanded; the "Cutoff" knob turned
// down six times by 7 steps, with (or without) two blocks rendered and an idle tick of the
// panels before and after each turn.
GuiShotResult Turn(bool playing, const char* expanded)
{
    std::vector<std::string> args{"--module",     "SVF",
                                  "--expanded",   expanded,
                                  "--patch-line", "box Generator",
                                  "--patch-line", "wire Generator1 -> Filter1",
                                  "--note",       "60@0:4410000,100",
                                  "--dump-panel", "--do",
                                  "block 4",      "--do",
                                  "idle 2"};
    for (int i = 0; i < 6; i++) {
        if (playing)
            for (const char* e : {"block 2", "idle 1"}) args.insert(args.end(), {"--do", e});
        args.insert(args.end(), {"--do", "turn 6001 7"});
        if (playing)
            for (const char* e : {"block 2", "idle 1"}) args.insert(args.end(), {"--do", e});
    }
    GuiShotResult r;
    EXPECT_EQ(Shoot(args, &r), 0) << r.error;
    return r;
}

}   // namespace

TEST(StatusLine, ValueTextsRedrawnWhileTheModulePlaysLookLikeOneCleanDrawing)
{
    ASSERT_TRUE(testsupport::HaveBuiltSkin()) << "the build makes the skin";
    for (const char* expanded : {"0", "1"}) {
        SCOPED_TRACE(std::string("expanded ") + expanded);
        const GuiShotResult once = Turn(false, expanded), often = Turn(true, expanded);   // quiet, playing
        ASSERT_EQ(Line(often.dump, "status "), Line(once.dump, "status "));
        ASSERT_EQ(Line(once.dump, "status ").compare(0, 15, "status \"Cutoff:"), 0) << Line(once.dump, "status ");
        int x = 0, y = 0, w = 0, h = 0;
        const std::string line = Line(once.dump, "display:6030 ");
        ASSERT_EQ(std::sscanf(line.c_str(), "display:6030 control %d %d %d %d", &x, &y, &w, &h), 4) << line;
        ASSERT_EQ(once.width, often.width);
        ASSERT_EQ(once.pixels.size(), often.pixels.size());
        ASSERT_GT(w, 0);
        // The frame's picture is the frame alone at the top left: the line's pixels compare
        // directly, and the text is there (its pixels are not all the line's background).
        int differ = 0, ink = 0;
        const uint32_t ground = once.pixels[size_t(y + h - 1) * once.width + x + w - 1];
        for (int v = y; v < y + h; v++)
            for (int u = x; u < x + w; u++) {
                const size_t i = size_t(v) * once.width + u;
                differ += (once.pixels[i] & 0xFFFFFF) != (often.pixels[i] & 0xFFFFFF);
                ink += (once.pixels[i] & 0xFFFFFF) != (ground & 0xFFFFFF);
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(ink, 20);
    }
}
