// guishot --module Parametric: a click on a band switch rebinds the knobs and the combo to that
// band, and the dump carries the plot's rate, selected band, curve and text line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuiShot.h"

namespace {

bool HaveSkin()
{
    struct stat st;
    return stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) == 0;
}

int Shoot(std::vector<std::string> args, GuiShotResult* r)
{
    args.insert(args.begin(), {"guishot", "--data", std::string(MERVANE_BINARY_DIR) + "/data"});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    GuiShotOptions o;
    std::string error;
    if (!ParseGuiShotArguments(int(argv.size()), argv.data(), &o, &error)) return -1;
    return RunGuiShot(o, r);
}

std::string Line(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return l;
    return "";
}

// The value a control line of the dump shows ("ID kind x y w h param value ...").
float ValueOf(const std::string& line)
{
    char kind[32] = {}, param[64] = {};
    int id = 0, x = 0, y = 0, w = 0, h = 0;
    float v = -99.0f;
    std::sscanf(line.c_str(), "%d %31s %d %d %d %d %63s %g", &id, kind, &x, &y, &w, &h, param, &v);
    return v;
}

}   // namespace

TEST(ParametricShot, BandSwitchRebindsToItsBand)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Parametric", "--set", "Type[3]=5", "--set", "Freq[3]=0.25", "--set", "Reso[3]=0.75",
                     "--set", "Order[3]=0.5", "--set", "Gain[3]=0.5", "--click", "6153", "--dump-panel"},
                    &r),
              0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "panel "), "panel \"Parametric\"");
    EXPECT_EQ(Line(r.dump, "cells "), "cells 40 x 7");   // the display expanded
    EXPECT_FLOAT_EQ(ValueOf(Line(r.dump, "6001 ")), 0.25f);
    EXPECT_FLOAT_EQ(ValueOf(Line(r.dump, "6002 ")), 0.75f);
    EXPECT_FLOAT_EQ(ValueOf(Line(r.dump, "6004 ")), 0.5f);
    EXPECT_NE(Line(r.dump, "6021 ").find("item \"Peak\""), std::string::npos) << Line(r.dump, "6021 ");
    EXPECT_NE(Line(r.dump, "6153 ").find("led on"), std::string::npos);
    EXPECT_NE(Line(r.dump, "6151 ").find("led off"), std::string::npos);
    EXPECT_EQ(Line(r.dump, "plot rate "), "plot rate 44100 bands 4 selected 2");
    // Band 1 a lowpass at 20 kHz, band 3 a peak of +12 dB at 200 Hz, cascaded 2.5 times.
    float db[4] = {};
    ASSERT_EQ(std::sscanf(Line(r.dump, "plot curve ").c_str(), "plot curve 100 %g 1000 %g 3000 %g 10000 %g", &db[0],
                          &db[1], &db[2], &db[3]),
              4)
        << Line(r.dump, "plot curve ");
    EXPECT_GT(db[0], 3.0f);
    EXPECT_NEAR(db[2], 0.0f, 1.0f);
    const std::string text = Line(r.dump, "plot text ");
    EXPECT_NE(text.find("Freq:"), std::string::npos) << text;
    EXPECT_NE(text.find("Gain:"), std::string::npos) << text;
}

// A split "Freq" with the box in stereo: the plot draws the right curve from the second value;
// --set-right refuses a parameter that is not split or a value outside the range.
TEST(ParametricShot, RightCurveFromASecondValue)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Parametric", "--patch-line", "stereo Filter1", "--set", "Type[1]=5", "--set",
                     "Freq[1]=0.2", "--set", "Gain[1]=0.5", "--set-right", "Freq[1]=0.8", "--dump-panel"},
                    &r),
              0)
        << r.error;
    float left[4] = {}, right[4] = {};
    ASSERT_EQ(std::sscanf(Line(r.dump, "plot curve ").c_str(), "plot curve 100 %g 1000 %g 3000 %g 10000 %g", &left[0],
                          &left[1], &left[2], &left[3]),
              4);
    ASSERT_EQ(std::sscanf(Line(r.dump, "plot right ").c_str(), "plot right 100 %g 1000 %g 3000 %g 10000 %g", &right[0],
                          &right[1], &right[2], &right[3]),
              4)
        << "no right curve";
    // Left: +12 dB near 100 Hz (0.2: 79 Hz); right: +12 dB near 5 kHz (0.8), so higher at 3 kHz and above.
    EXPECT_GT(left[0], right[0] + 3.0f);
    EXPECT_GT(right[2], left[2] + 3.0f);
    EXPECT_GT(right[3], left[3] + 1.0f);

    for (const char* bad : {"Type[1]=2", "Freq[1]=1.5", "Freq[1]=x", "Nothing=0.5"}) {
        GuiShotResult e;
        EXPECT_EQ(Shoot({"--module", "Parametric", "--set-right", bad}, &e), 2) << bad;
        EXPECT_NE(e.error.find("--set-right"), std::string::npos) << e.error;
    }
}
