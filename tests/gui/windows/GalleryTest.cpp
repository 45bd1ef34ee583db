// guishot's control gallery on the built skin: scripted drags, wheel steps and clicks end at
// the values the control laws give, the host hears the edit gestures of a linked knob, and the
// picture shows the controls.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "GuiShot.h"

namespace {

std::map<std::string, double> Values(const GuiShotResult& r)
{
    std::map<std::string, double> values;
    for (const std::string& line : r.log) {
        char kind[32], name[64];
        double v;
        if (std::sscanf(line.c_str(), "%31s %63s = %lf", kind, name, &v) == 3)
            values[std::string(kind) + " " + name] = v;
    }
    return values;
}

bool Logged(const GuiShotResult& r, const std::string& text)
{
    for (const std::string& line : r.log)
        if (line == text) return true;
    return false;
}

}   // namespace

TEST(Gallery, ScriptedEventsEndAtTheControlLaws)
{
    GuiShotOptions o;
    o.gallery = true;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    const char* script = "drag 50 70 50 60 steps 1\n"   // Cutoff: 10 px up 0.05 s after the press
                         "wheel 130 70 1\n"   // Pan: one notch, 5 % of -1..1
                         "wheel 50 70 -1 shift\n"   // Cutoff: a notch down with Shift, 0.25 % of 0..1
                         "drag 400 80 400 77 steps 1\n"   // Level: 3 px up within 99 ms, 5 units a pixel of 315
                         "drag 210 70 210 70 steps 1\n"   // Reso: linked to slot 12, no movement
                         "click 580 52\n"   // Sync off
                         "drag 250 195 250 225 steps 4\n";   // Wave: the list opens over the menu, the third row
    std::string error;
    ASSERT_TRUE(ParseGuiScript(script, &o.commands, &error)) << error;
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
    EXPECT_TRUE(r.editorOpened) << "guishot writes a picture only of an opened editor";
    auto v = Values(r);
    EXPECT_NEAR(v["knob Cutoff"], 0.5 + 3.5 / 256 - 0.0025, 1e-5);
    EXPECT_NEAR(v["knob Pan"], -0.15, 1e-6);
    EXPECT_NEAR(v["slider Level"], (0.7 * 315 + 15) / 315, 1e-5);
    EXPECT_EQ(v["knob Steps"], 3);
    EXPECT_EQ(v["switch Sync"], 0);
    EXPECT_EQ(v["switch Mono"], 0);
    EXPECT_EQ(v["combo Wave"], 2);
    EXPECT_EQ(v["combo Mode"], 1);
    EXPECT_TRUE(Logged(r, "host: BeginEdit(12)"));
    EXPECT_TRUE(Logged(r, "host: EndEdit(12)"));
    for (const std::string& line : r.log) EXPECT_EQ(line.rfind("MsgBox", 0), std::string::npos) << line;
    ASSERT_EQ(r.width, 1000);
    ASSERT_EQ(r.height, 420);
    ASSERT_EQ(r.pixels.size(), size_t(1000 * 420));
    // The control panel display's dark glass against the light page.
    const uint32_t glass = r.pixels[size_t(350) * 1000 + 200] & 0xFFFFFF,
                   page = r.pixels[size_t(5) * 1000 + 500] & 0xFFFFFF;
    auto light = [](uint32_t c) { return ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255); };
    EXPECT_LT(light(glass), 300u);
    EXPECT_GT(light(page), 600u);
}
