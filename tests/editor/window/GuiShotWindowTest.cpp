// guishot on the built engine, bank "Velmora Bass" program 0 ("Saw Voice") in the skin
// "Ivory": the picture holds the frames of the program and the control panel at its home, and
// scripted right clicks on the empty canvas print the main context menu and the tool menu.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "GuiShot.h"
#include "TestSupport.h"

#ifdef GUISHOT_ENGINE

namespace {

GuiShotOptions SawVoice()
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.bank = "Velmora Bass";
    o.program = 0;
    o.calls = true;
    return o;
}

bool HaveData()
{
    struct stat st;
    return stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) == 0;
}

// The printed items of the menu shown after the `n`th "AppShowMenu" line (top level only).
std::vector<std::string> ShownMenu(const std::vector<std::string>& log, int n)
{
    std::vector<std::string> items;
    int seen = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i].compare(0, 12, "AppShowMenu(") != 0 || seen++ != n) continue;
        for (size_t k = i + 1; k < log.size() && log[k].compare(0, 2, "  ") == 0; k++)
            if (log[k].compare(0, 3, "   ") != 0 && log[k].compare(0, 4, "  ->") != 0)
                items.push_back(log[k].substr(2));
        break;
    }
    return items;
}

}   // namespace

TEST(GuiShotWindow, DrawsSawVoiceWithThePanelAtHome)
{
    if (!HaveData()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(SawVoice(), &r), 0) << r.error;
    ASSERT_EQ(r.width, 1500);
    ASSERT_EQ(r.height, 750);
    ASSERT_EQ(r.pixels.size(), size_t(1500 * 750));
    auto at = [&](int x, int y) { return r.pixels[size_t(y) * 1500 + size_t(x)] & 0xFFFFFF; };
    const uint32_t canvas = at(1400, 100);
    // Four frames in a row on the skin's 25-pixel cells, (50, 50), (350, 50), (650, 50) and
    // (950, 50), 250 x 150 each: their panels are not the canvas, and the canvas shows between
    // them; the panel strip starts at (425, 625).
    auto luma = [](uint32_t p) { return int(p >> 16 & 255) + int(p >> 8 & 255) + int(p & 255); };
    for (int x : {50, 350, 650, 950}) {
        EXPECT_NE(at(x + 120, 130), canvas) << x;
        EXPECT_GT(luma(at(x + 270, 40)), 600) << x;
        EXPECT_GT(luma(at(x + 120, 30)), 600) << x;
    }
    // The panel's dark two-line display lies at its home (x 550..950 below y 625), and nowhere
    // above the panel.
    for (int x : {560, 700, 900}) {
        EXPECT_LT(luma(at(x, 660)), 300) << x;
        EXPECT_GT(luma(at(x, 610)), 500) << x;
    }
    EXPECT_GT(luma(at(540, 660)), 400);
    // A wire between the first two frames: dark pixels where the canvas and the shadows are light.
    ASSERT_GT(luma(canvas), 600);
    int wire = 0;
    for (int y = 90; y < 140; y++)
        for (int x = 305; x < 345; x++) wire += luma(at(x, y)) < 300;
    EXPECT_GT(wire, 0);
    for (int y = 250; y < 260; y++) EXPECT_GT(luma(at(320, y)), 500) << "no wire away from the row";
}

TEST(GuiShotWindow, RightClicksOnTheEmptyCanvasPrintTheMainMenuAndTheToolMenu)
{
    if (!HaveData()) GTEST_SKIP() << "no built skin";
    GuiShotOptions o = SawVoice();
    std::string error;
    ASSERT_TRUE(ParseGuiCommand("click 900 300 right", &o.commands.emplace_back(), &error));
    ASSERT_TRUE(ParseGuiCommand("click 900 300 right shift control", &o.commands.emplace_back(), &error));
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
    const std::vector<std::string> main = {"\"Add Module\" >",
                                           "6203 \"Patch Properties\"",
                                           "-",
                                           "\"Load Patch\" >",
                                           "\"Store Patch\" >",
                                           "\"New Patch\" >",
                                           "-",
                                           "\"Bank Select\" >",
                                           "6212 \"Patch Browser\"",
                                           "-",
                                           "\"Options\" >",
                                           "-",
                                           "6211 \"Manual\"",
                                           "6210 \"About...\""};
    EXPECT_EQ(ShownMenu(r.log, 0), main);
    const std::vector<std::string> tool = {"9349 \"Load Patch Script...\"", "9350 \"Save screenshot...\"", "-",
                                           "\"MPE\" >"};
    EXPECT_EQ(ShownMenu(r.log, 1), tool);
}


// A skin that sets every metric to the largest and the smallest int: the resource manager
// bounds each where it takes it, so the editor opens at a bounded size and draws (under the
// sanitizers without an overflow; a cell size of 2^31 - 1 once made an editor of 850 MB).
TEST(GuiShotWindow, ExtremeSkinMetricsGiveABoundedEditor)
{
    if (!HaveData()) GTEST_SKIP() << "no built skin";
    for (const char* n : {"2147483647", "-2147483647"}) {
        SCOPED_TRACE(n);
        testsupport::TempDir data;
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        ASSERT_EQ(symlink((built + "/Patches").c_str(), data.file("Patches").c_str()), 0);
        for (const char* f : {"Skins", "Presets", "Waveforms"}) mkdir(data.file(f).c_str(), 0755);
        const std::string unzip = "unzip -q -o '" + built + "/Skins/Ivory.zip' -d '" + data.file("Skins") + "'";
        if (std::system(unzip.c_str()) != 0) GTEST_SKIP() << "no unzip";
        const std::string N = n, g = "(" + N + "," + N + "," + N + ")";
        auto many = [&](int count) {
            std::string s;
            for (int i = 0; i < count; i++) s += " " + N;
            return s;
        };
        std::string extra = "\ncellsize " + N + "\nsetknobspacing" + many(8) + "\nsetswitchspacing" + many(6) +
            "\nsetwavedisplaypost" + many(9) + "\ndropshadow" + many(6) + "\nsetcombospacing" + many(2) +
            "\nsetbuttonspacing" + many(2) + "\nsetsliderspacing" + many(2) + "\nsetcomboborder" + many(4) +
            "\nsettextprops" + many(13) + "\ngradientlines" + many(3) + "\ntrailmarker" + many(4) +
            "\npopupmenu " + N + " " + g + "\nsetcomponentspacing" + many(2) + "\nsetconnectionhighlight 1 " + g +
            " " + g + many(2) + "\nwire 0 " + N + " " + g + " " + N + "\nwire 1 " + N + " " + g + " " + N +
            "\nfont 0 " + N + " " + g + " " + N + " Arial\ncolordodgehsv " + g + "\ncolordodgergb " + g +
            "\nbitmap Global.Knob.Scale" + many(4) + "\n";
        FILE* f = std::fopen(data.file("Skins/Ivory/res.txt").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs(extra.c_str(), f);
        std::fclose(f);
        GuiShotOptions o = SawVoice();
        o.dataFolder = data.path();
        GuiShotResult r;
        ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
        EXPECT_TRUE(r.editorOpened);
        EXPECT_GT(r.width, 0);
        EXPECT_LE(r.width, 60 * 100);
        EXPECT_LE(r.height, 30 * 100);
    }
}


// Inputs guishot reads: a damaged patch fails the run (status 1) instead of showing an empty
// program; a script or a settings file that is a FIFO is refused or passed over at once
// instead of blocking the run.
TEST(GuiShotWindow, DamagedPatchesFailAndFifosAreNotWaitedOn)
{
    if (!HaveData()) GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    dir.write("bad.vmo", std::string(3000, '\x5a'));
    GuiShotOptions o = SawVoice();
    o.patch = dir.file("bad.vmo");
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 1);
    EXPECT_NE(r.error.find("damaged"), std::string::npos) << r.error;

    ASSERT_TRUE(testsupport::MakeNode(dir.file("fifo"), 'p'));
    const std::string fifo = dir.file("fifo");
    const char* argv[] = {"guishot", "--script", fifo.c_str()};
    GuiShotOptions parsed;
    std::string error;
    EXPECT_FALSE(ParseGuiShotArguments(3, argv, &parsed, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    // A data folder whose settings file is a FIFO, with a setting for the run.
    testsupport::TempDir data;
    const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
    for (const char* f : {"Patches", "Skins"})
        ASSERT_EQ(symlink((built + "/" + f).c_str(), data.file(f).c_str()), 0);
    ASSERT_TRUE(testsupport::MakeNode(data.file("Aurelith.ini"), 'p'));
    GuiShotOptions s = SawVoice();
    s.dataFolder = data.path();
    s.settings = {{"WireType", "1"}};
    GuiShotResult sr;
    EXPECT_EQ(RunGuiShot(s, &sr), 0) << sr.error;
}

#endif   // GUISHOT_ENGINE
