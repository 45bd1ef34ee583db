// The skins skingen draws, loaded through the resource manager: the default skin Ivory (its
// knobs, arrows and stretched frames measured from its pixels), the folder skin Dark, the
// archive Scaled with its scale set "Big", and scripts that stop at an error. Then guishot's
// report and sheet of the built skin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "GuiShot.h"
#include "SkinSheet.h"
#include "TestSupport.h"
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"

namespace {

const double kPi = 3.14159265358979323846;

// A data folder whose Skins are the test skins, with its own settings.
struct FixtureData {
    testsupport::TempDir dir;
    explicit FixtureData(const std::string& settings)
    {
        EXPECT_EQ(symlink(SKIN_FIXTURES "/Skins", dir.file("Skins").c_str()), 0);
        if (!settings.empty()) dir.write("Aurelith.ini", settings);
    }
};

// Loads the skin the settings choose and runs `check` while it is loaded.
SkinReport Load(const std::string& settings, const std::function<void(CResource&)>& check = {})
{
    FixtureData data(settings);
    return LoadSkinReport(data.dir.path().c_str(), [&](CResource& res, SkinReport&) {
        if (check) check(res);
    });
}

uint32_t Pixel(const CBitmapPicture* b, int frame, int x, int y)
{
    const int sx = frame * (b->m_iCellPitch + b->m_iFrameGap) + x;
    return b->m_Image.m_pPixels[(size_t)y * b->m_Image.m_iWidth + sx];
}

int Luma(uint32_t p)
{
    return (int)(((p >> 16) & 255) * 3 + ((p >> 8) & 255) * 6 + (p & 255)) / 10;
}

// Clockwise from straight up, in degrees.
double Bearing(double dx, double dy)
{
    return std::atan2(dx, -dy) * 180 / kPi;
}

double AngleDiff(double a, double b)
{
    double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
    return std::fabs(d);
}

TEST(SkinFixtures, SkinsOfTheFolderAndWhatEachLoads)
{
    struct Case {
        const char* settings;
        const char* skin;
        int loaded;
        int cell;
        std::vector<std::string> messages;
    };
    const std::string fatal = "fatal error reading resource script !";
    const Case cases[] = {
        {"", "Ivory", 69, 25, {}},
        {"Skin=\"Dark [DIR]\"\n", "Dark [DIR]", 69, 25, {}},
        {"Skin=Scaled\n", "Scaled", 4, 20, {}},
        {"Skin=\"Compact [DIR]\"\n", "Compact [DIR]", 69, 20, {}},
        {"Skin=Nowhere\n", "Ivory", 69, 25, {}},
        {"Skin=\"BrokenName [DIR]\"\n",
         "BrokenName [DIR]",
         1,
         22,
         {"ResourceFile: [Load] Unknown resource name in line 4 char 8\n()", fatal}},
        {"Skin=\"BrokenNumber [DIR]\"\n",
         "BrokenNumber [DIR]",
         1,
         22,
         {"ResourceFile: [SetComponentSpacing] Number expected in line 4 char 22\n()", fatal}},
        {"Skin=\"BrokenQuote [DIR]\"\n",
         "BrokenQuote [DIR]",
         1,
         22,
         {"ResourceFile: [SetScaleSet]  \" expected in line 4 char 18\n()", fatal}},
        {"Skin=\"BrokenTheme [DIR]\"\n",
         "BrokenTheme [DIR]",
         1,
         22,
         {"ResourceFile: [ColorTheme] theme number expected in line 4 char 12\n()", fatal}},
        {"Skin=\"BrokenCommand [DIR]\"\n",
         "BrokenCommand [DIR]",
         1,
         30,
         {"ResourceFile: [] Illegal command in line 5 char 1\n()", fatal}},
    };
    for (const Case& c : cases) {
        const SkinReport r = Load(c.settings, [&](CResource&) { EXPECT_EQ(SkinMetrics::CellSize, c.cell) << c.skin; });
        EXPECT_EQ(r.skin, c.skin);
        EXPECT_EQ(r.count, 69);
        EXPECT_EQ(r.loaded, c.loaded) << c.skin;
        EXPECT_EQ(r.messages, c.messages) << c.skin;
        // A script that stopped keeps what it set before the error, the rest its defaults.
        if (std::strncmp(c.skin, "Broken", 6) == 0) {
            EXPECT_EQ(r.missing.size(), 68u) << c.skin;
            EXPECT_EQ(SkinMetrics::ComponentSpacing[0], 8) << c.skin;
        }
    }

    // A skin without a script: its message with the script's path, nothing loaded, defaults.
    FixtureData data("Skin=\"BrokenEmpty [DIR]\"\n");
    const SkinReport r = LoadSkinReport(data.dir.path().c_str());
    EXPECT_EQ(r.loaded, 0);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0],
              "ResourceFile: [Load] Unable to read resource file: " + data.dir.path() +
                  "/Skins/BrokenEmpty/res.txt in line 1 char 1\n()");
    EXPECT_EQ(r.messages[1], fatal);
    EXPECT_EQ(SkinMetrics::CellSize, 20);
}

TEST(SkinFixtures, ScaleSetBigLoadsTheLargerBitmapsAndScalesTheSpacings)
{
    struct Case {
        const char* windowScale;
        int active, cell, knob, sliderW, sliderH, led, frameCell, spacing[2], knobSpacing[3];
    };
    const Case cases[] = {
        {"0", 0, 20, 40, 20, 63, 12, 8, {8, 6}, {40, 56, 6}},
        {"-1", 1, 30, 60, 30, 95, 18, 12, {12, 9}, {60, 84, 9}},
        {"-2", 0, 20, 40, 20, 63, 12, 8, {8, 6}, {40, 56, 6}},   // a set the skin does not define
    };
    for (const Case& c : cases) {
        const SkinReport r = Load(std::string("Skin=Scaled\nWindowScale=") + c.windowScale + "\n", [&](CResource& res) {
            ASSERT_TRUE(res.IsLoaded("Global.Knob"));
            const CBitmapPicture* knob = res.Get("Global.Knob");
            EXPECT_EQ(knob->m_iCellPitch, c.knob);
            EXPECT_EQ(knob->m_iImageWidth, c.knob * 129);
            EXPECT_EQ(knob->m_iImageHeight, c.knob);
            EXPECT_EQ(res.Get("Component.Background")->m_iImageWidth, 3 * c.frameCell);
            EXPECT_EQ(SkinMetrics::CellSize, c.cell);
            EXPECT_EQ(SkinMetrics::BaseCellSize, 20);
            EXPECT_EQ(SkinMetrics::SliderWidth, c.sliderW);
            EXPECT_EQ(SkinMetrics::SliderHeight, c.sliderH);
            EXPECT_EQ(SkinMetrics::SwitchSpacing[0], c.led);
            EXPECT_EQ(SkinMetrics::ComponentSpacing[0], c.spacing[0]);
            EXPECT_EQ(SkinMetrics::ComponentSpacing[1], c.spacing[1]);
            for (int i = 0; i < 3; i++) EXPECT_EQ(SkinMetrics::KnobSpacing[i], c.knobSpacing[i]);
        });
        EXPECT_EQ(r.activeScaleSet, c.active) << c.windowScale;
        EXPECT_EQ(r.loaded, 4) << c.windowScale;
        EXPECT_TRUE(r.messages.empty()) << c.windowScale << ": " << r.messages[0];
    }
}

TEST(SkinFixtures, DarkIsAFolderSkinInItsOwnColours)
{
    uint32_t ivoryFace = 0, darkFace = 0;
    Load("", [&](CResource& res) {
        EXPECT_FALSE(res.m_bSkinIsFolder);
        ivoryFace = Pixel(res.Get("Component.Background"), 0, 12, 12) & 0xFFFFFF;
        EXPECT_EQ(res.m_ColorThemes[0].color[0], 0xF3EFE4u);
    });
    Load("Skin=\"Dark [DIR]\"\n", [&](CResource& res) {
        EXPECT_TRUE(res.m_bSkinIsFolder);
        EXPECT_EQ(res.m_ColorThemes[0].color[0], 0x2B2D31u);
        darkFace = Pixel(res.Get("Component.Background"), 0, 12, 12) & 0xFFFFFF;
    });
    EXPECT_GT(Luma(ivoryFace), 200);
    EXPECT_LT(Luma(darkFace), 80);
}

TEST(SkinFixtures, IvoryInTheFixturesIsTheBuiltSkinByteForByte)
{
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string built = read(MERVANE_BINARY_DIR "/data/Skins/Ivory.zip");
    ASSERT_GT(built.size(), 10000u);
    EXPECT_TRUE(built == read(SKIN_FIXTURES "/Skins/Ivory.zip"));
}

// Knob frames turn evenly from -135 to +135 degrees, the middle frame straight up. The canvas
// picks wire arrow frame f of N for a wire whose direction from its receiving end to its source
// is (-sin 2 pi f / N, cos 2 pi f / N), y downward: the head drawn there points the other way,
// from the source to the receiver, with its centroid on the cell's centre (where the wire's
// middle is) and large enough to read over a wire of the skin's width.
TEST(SkinFixtures, IvoryKnobsTurnEvenlyAndArrowsPointTheirWay)
{
    Load("", [&](CResource& res) {
        const CBitmapPicture* knob = res.Get("Global.Knob");
        ASSERT_NE(knob, nullptr);
        ASSERT_EQ(knob->m_iFrameCount, 129);
        for (int f : {0, 16, 32, 48, 64, 80, 96, 112, 128}) {
            // The pointer: the dark ink pixels of the frame.
            double sx = 0, sy = 0, n = 0;
            const double c = knob->m_iCellPitch / 2.0;
            for (int y = 0; y < knob->m_iCellHeight; y++)
                for (int x = 0; x < knob->m_iCellPitch; x++) {
                    const uint32_t p = Pixel(knob, f, x, y);
                    if ((p >> 24) > 128 && Luma(p) < 80) sx += x + 0.5 - c, sy += y + 0.5 - c, n++;
                }
            ASSERT_GT(n, 10) << f;
            EXPECT_LT(AngleDiff(Bearing(sx, sy), -135.0 + 270.0 * f / 128), 4.0) << "knob frame " << f;
        }
        for (const char* name : {"Global.Wire.Arrow", "Global.Wire2.Arrow"}) {
            const CBitmapPicture* arrow = res.Get(name);
            ASSERT_NE(arrow, nullptr);
            ASSERT_EQ(arrow->m_iFrameCount, 32);
            const int w = arrow->m_iCellPitch, h = arrow->m_iCellHeight;
            const double c = w / 2.0;
            for (int f = 0; f < 32; f++) {
                // The head: its dark fill (the light rim only sets it off).
                std::vector<std::pair<double, double>> px;
                double mx = 0, my = 0;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        const uint32_t p = Pixel(arrow, f, x, y);
                        if ((p >> 24) > 160 && Luma(p) < 120) {
                            px.push_back({x + 0.5, y + 0.5});
                            mx += x + 0.5, my += y + 0.5;
                        }
                    }
                ASSERT_GT(px.size(), 50u) << name << " " << f;
                mx /= double(px.size());
                my /= double(px.size());
                EXPECT_NEAR(mx, c, 0.75) << name << " " << f;
                EXPECT_NEAR(my, c, 0.75) << name << " " << f;
                // The tip: the pixel farthest from the centroid, ahead along (sin a, -cos a).
                double best = -1, tx = 0, ty = 0;
                for (auto& q : px) {
                    const double dx = q.first - mx, dy = q.second - my;
                    if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, tx = dx, ty = dy;
                }
                const double a = 2 * kPi * f / 32, ux = std::sin(a), uy = -std::cos(a);
                EXPECT_LT(AngleDiff(Bearing(tx, ty), Bearing(ux, uy)), 15.0) << name << " " << f;
                // Its extent along and across the direction.
                double lo = 1e9, hi = -1e9, left = 1e9, right = -1e9;
                for (auto& q : px) {
                    const double along = (q.first - mx) * ux + (q.second - my) * uy;
                    const double across = (q.first - mx) * -uy + (q.second - my) * ux;
                    lo = std::min(lo, along), hi = std::max(hi, along);
                    left = std::min(left, across), right = std::max(right, across);
                }
                EXPECT_GE(hi - lo, 14.0) << name << " " << f;
                EXPECT_GE(right - left, 11.0) << name << " " << f;
                EXPECT_GT(hi, -lo * 1.5) << name << " " << f;   // the tip reaches farther than the base
            }
        }
    });
}

// Frames drawn stretched over sizes that end in part cells are seamless: inside the middle
// band every row (and column) repeats the same pixel, and the corners are the image's own.
TEST(SkinFixtures, IvoryFramesStretchWithoutSeams)
{
    struct Case {
        const char* name;
        bool nine;
        int frame;
    };
    const Case cases[] = {
        {"Component.Background", true, 0},
        {"ControlPanel.Display.Background", true, 0},
        {"Component.Display.Panel.Background", true, 0},
        {"Wave.Display.Panel.Background", true, 0},   // the display's button strip
        {"Component.Titlebar", false, 0},
        {"Global.Textbutton.Background", false, 1},
        {"Global.Pulldown.Highlight.Background", false, 0},
    };
    const int sizes[][2] = {{61, 37}, {150, 45}, {25, 100}};
    Load("", [&](CResource& res) {
        for (const Case& c : cases) {
            CBitmapPicture* b = res.Get(c.name);
            ASSERT_NE(b, nullptr) << c.name;
            const int cw = b->m_iCellPitch, ch = b->m_iCellHeight;
            for (const auto& s : sizes) {
                const int w = s[0], h = c.nine ? s[1] : ch;
                CPixelBlock block;
                ASSERT_TRUE(block.Create(w, h));
                b->DrawFrame(0, 0, w, h, block, c.nine ? 4 : 1, c.frame);
                auto at = [&](int x, int y) { return block.m_pPixels[(size_t)y * w + x]; };
                // The image's pixel that lands at (x, y): ends from the ends, the middle repeated.
                auto source = [&](int x, int y) {
                    const int sx = x < cw ? x : x >= w - cw ? 3 * cw - (w - x) : cw + (x - cw) % cw;
                    const int sy = !c.nine ? y : y < ch ? y : y >= h - ch ? 3 * ch - (h - y) : ch + (y - ch) % ch;
                    return b->m_Image.m_pPixels[(size_t)sy * b->m_Image.m_iWidth + c.frame * 3 * cw + sx];
                };
                int wrong = 0;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) wrong += at(x, y) != source(x, y);
                EXPECT_EQ(wrong, 0) << c.name << " at " << w << " x " << h;
                // And the middle cell is even, so a repeat shows no seam.
                for (int y = 0; y < h; y++)
                    for (int x = cw; x < w - cw; x++) ASSERT_EQ(at(x, y), at(cw, y)) << c.name << " row " << y;
                if (c.nine) {
                    for (int x = 0; x < w; x++)
                        for (int y = ch; y < h - ch; y++) ASSERT_EQ(at(x, y), at(x, ch)) << c.name << " column " << x;
                }
            }
        }
    });
}

TEST(SkinFixtures, GuishotReportsAndSheetsTheBuiltSkin)
{
    testsupport::TempDir out;
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = MERVANE_BINARY_DIR "/data";
    o.skinReport = true;
    o.sheet = out.file("sheet.png");
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
    for (const char* line : {"skin: Ivory\n", "bitmaps loaded: 69 of 69\n", "messages: 0\n",
                             "CellSize 25 BaseCellSize 25 ", "DisplayHeight 51 ", "editor 1500 x 750\n"})
        EXPECT_NE(r.skinReport.find(line), std::string::npos) << line << " in\n" << r.skinReport;
    EXPECT_TRUE(r.skinComplete);
    EXPECT_TRUE(r.editorOpened);
    EXPECT_EQ(r.width, 1500);
    EXPECT_EQ(r.height, 750);
    CBitmap sheet;
    sheet.Load(o.sheet.c_str());
    EXPECT_EQ(sheet.m_iWidth, 1600);
    EXPECT_GT(sheet.m_iHeight, 1000);

    // The sheet's options are checked before anything runs.
    GuiShotOptions bad;
    std::string error;
    const char* argv[] = {"guishot", "--sheet"};
    EXPECT_FALSE(ParseGuiShotArguments(2, argv, &bad, &error));
    EXPECT_EQ(error, "--sheet needs a value");
}

}   // namespace
