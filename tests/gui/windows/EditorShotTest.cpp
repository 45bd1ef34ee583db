// guishot --editor on the built skin: the options, the log of a paint stroke and a reset on the
// equaliser's bands, the wheel's zoom on the harmonics, and the picture of the curve at two
// engine rates.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EditorShot.h"
#include "GuiScript.h"
#include "GuiShot.h"

namespace {

GuiShotResult Shoot(const std::string& editor, const std::vector<std::string>& events, int rate = 44100)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.editor = editor;
    o.rate = rate;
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

bool Has(const GuiShotResult& r, const std::string& line)
{
    for (const std::string& l : r.log)
        if (l == line) return true;
    return false;
}

std::vector<std::string> Starting(const GuiShotResult& r, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : r.log)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

}   // namespace

TEST(EditorShot, OptionsAreParsed)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::string editor;
        int rate;
    } cases[] = {
        {{"guishot", "--editor", "stick:0"}, true, "stick:0", 44100},
        {{"guishot", "--editor", "eq", "--rate", "48000"}, true, "eq", 48000},
        {{"guishot", "--editor", "stick:5"}, false, "", 44100},
        {{"guishot", "--editor", "stick:"}, false, "", 44100},
        {{"guishot", "--editor"}, false, "", 44100},
        {{"guishot", "--rate", "0"}, false, "", 44100},
        {{"guishot", "--rate", "48k"}, false, "", 44100},
    };
    for (const Case& c : cases) {
        GuiShotOptions o;
        std::string error;
        EXPECT_EQ(ParseGuiShotArguments(int(c.args.size()), c.args.data(), &o, &error), c.ok) << c.args[1];
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.editor, c.editor);
        EXPECT_EQ(o.rate, c.rate);
    }
}

TEST(EditorShot, EqualiserResetAndWidthAreLogged)
{
    int x = 0, y = 0, w = 0, h = 0;
    GuiShotResult r = Shoot("eq", {"click 100 100 right"});
    for (const std::string& l : r.log)
        if (std::sscanf(l.c_str(), "editor %d %d %d %d", &x, &y, &w, &h) == 4) break;
    ASSERT_GT(w, 0);
    // Band 4 (about 50 Hz, moved up in the picture's setting) under a right click goes to 0 dB.
    const int bandX = x + 5 + int((4.5 / 31.0) * (w - 10));
    r = Shoot("eq", {"click " + std::to_string(bandX) + " " + std::to_string(y + 20) + " right",
                     "drag " + std::to_string(bandX) + " " + std::to_string(y + 20) + " " + std::to_string(bandX) +
                         " " + std::to_string(y + h + 80) + " right control"});
    EXPECT_TRUE(Has(r, "status Frequency: 50.40Hz  Gain: 0.00dB"));
    EXPECT_TRUE(Has(r, "status Frequency: 50.40Hz  Bandwith: 2.00|"));
    EXPECT_EQ(Starting(r, "notify ").size(), 2u);
    EXPECT_TRUE(Has(r, "notify 6010 release"));
    EXPECT_TRUE(Has(r, "bar 4 0.5000 0.0000"));
    EXPECT_TRUE(Has(r, "zoom 1.000 offset 0.0000"));
}

TEST(EditorShot, WheelZoomsTheHarmonicsAndTheCurveFollowsTheRate)
{
    GuiShotResult r = Shoot("stick:0", {"wheel 23 120 1"});   // at the left edge of the bars
    EXPECT_TRUE(Has(r, "status Zoom: 1.3, Offset: 0.00"));
    EXPECT_TRUE(Has(r, "zoom 1.333 offset 0.0000"));
    EXPECT_TRUE(Starting(r, "bar ").empty());
    // The same setting at two rates: the pictures differ only where the curve nears Nyquist.
    const GuiShotResult a = Shoot("eq", {}, 44100), b = Shoot("eq", {}, 48000);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    ASSERT_FALSE(a.pixels.empty());
    int differ = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) differ += a.pixels[i] != b.pixels[i];
    EXPECT_GT(differ, 0);
    EXPECT_LT(differ, int(a.pixels.size() / 20));
}
