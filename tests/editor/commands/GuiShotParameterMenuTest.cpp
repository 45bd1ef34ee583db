// guishot on the built engine and a copy of the built data, "Velmora Bass" (skin "Ivory": frames
// of 10 cells of 25 pixels from x = 50, the "Out" slider of the plain panel at (62, 97)): the
// parameter menu of Osc 1's "Out" as the shell sees it, the link to automation control 3 with
// what the host hears and the control panel knob's label, and a module preset saved from the
// title bar's "Presets".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "PatchDump.h"
#include "TestSupport.h"
#include "WindowRig.h"

#ifdef GUISHOT_ENGINE

namespace {

struct ShotData {
    testsupport::TempDir dir;
    ShotData()
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        std::error_code error;
        std::filesystem::copy(built + "/Patches", dir.file("Patches"), std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(symlink((built + "/Skins").c_str(), dir.file("Skins").c_str()), 0);
        mkdir(dir.file("Presets").c_str(), 0755);
    }
};

const char* const kOutSlider = "click 278 195 right";   // Generator1's level slider (6171)
const char* const kFourthPanelKnob = "click 730 713 right";
const char* const kFilterTitle = "click 400 61 right";

GuiShotResult Shoot(const ShotData& data, int program, const std::vector<std::string>& script,
                    const std::string& save = "")
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = data.dir.path();
    o.bank = "Velmora Bass";
    o.program = program;
    o.calls = true;
    o.savePatch = save;
    for (const std::string& line : script) {
        std::string error;
        EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

// The lines of the k-th menu shown, two levels deep.
std::vector<std::string> ShownMenu(const std::vector<std::string>& log, int k = 0)
{
    std::vector<std::string> items;
    auto it = log.begin();
    for (int n = 0; n <= k; n++) {
        it = std::find_if(it, log.end(), [](const std::string& l) { return l.compare(0, 12, "AppShowMenu(") == 0; });
        if (it == log.end()) return items;
        if (n < k) ++it;
    }
    for (++it; it != log.end() && it->compare(0, 2, "  ") == 0; ++it)
        if (it->compare(0, 6, "      ") != 0) items.push_back(*it);
    return items;
}

// The host calls from the last program change on (the editor's opening reports the program
// too), with the runs of PerformEdit counted.
std::vector<std::string> Pushed(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    bool started = false;
    int edits = 0;
    size_t last = 0;
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].compare(0, 24, "host: ForceProgramChange") == 0) last = i;
    for (size_t i = last; i < log.size(); i++) {
        const std::string& l = log[i];
        if (l.compare(0, 6, "host: ") != 0 || l.find("GetSynth") != std::string::npos ||
            l.find("GetUpdateRequest") != std::string::npos || l.find("EditorClosed") != std::string::npos)
            continue;
        started |= l.find("ForceProgramChange") != std::string::npos;
        if (!started) continue;
        if (l.find("PerformEdit") != std::string::npos) {
            edits++;
            continue;
        }
        if (edits) out.push_back("PerformEdit x" + std::to_string(edits));
        edits = 0;
        out.push_back(l.substr(6));
    }
    if (edits) out.push_back("PerformEdit x" + std::to_string(edits));
    return out;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pixels of a rectangle that differ between two pictures of the same size.
int Differing(const GuiShotResult& a, const GuiShotResult& b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    if (a.width != b.width || a.pixels.size() != b.pixels.size()) return -1;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (a.pixels[size_t(y * a.width + x)] != b.pixels[size_t(y * b.width + x)]) n++;
    return n;
}

}   // namespace

TEST(GuiShotParameterMenu, TheMenuOfOsc1sOutSlider)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    ShotData data;
    const GuiShotResult r = Shoot(data, 0, {kOutSlider});
    std::vector<std::string> menu = ShownMenu(r.log);
    ASSERT_GT(menu.size(), 20u);
    // The Control submenu's 128 items, first and last kept.
    const std::vector<std::string> head(menu.begin(), menu.begin() + 15);
    EXPECT_EQ(head, (std::vector<std::string>{"  \"Input\" >", "    7005 \"New\"", "    -", "    13200 \"Generator1\"",
                                              "    13201 \"Controller1\"", "    13202 \"Amplifier1\"",
                                              "    13203 \"none\" [checked]", "  8401 \"Reset\"", "  \"Mod.Mode\" >",
                                              "    8826 \"Linear\" [checked]", "    8827 \"Range Scaled\"", "  -",
                                              "  8402 \"Show Mod\"", "  \"Control\" >", "    8415 \"0: \""}));
    EXPECT_NE(std::find(menu.begin(), menu.end(), "    8542 \"127: \""), menu.end());
    EXPECT_NE(std::find(menu.begin(), menu.end(), "    8543 \"none\" [checked]"), menu.end());
}

TEST(GuiShotParameterMenu, LinkingOutToControl3ReportsThePatchAndLabelsTheKnob)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    ShotData data;
    const std::string saved = data.dir.file("linked.vmo");
    const GuiShotResult plain = Shoot(data, 0, {"idle 3"});
    const GuiShotResult r = Shoot(data, 0, {"menu 8418", kOutSlider, "idle 3"}, saved);
    // The report is one edit of control 3.
    EXPECT_EQ(
        Pushed(r.log),
        (std::vector<std::string>{"ForceProgramChange(0, 0)", "PerformEdit x128", "UpdateDisplay()", "EndEdit(3)"}));
    const auto line = [&](const char* text) {
        return std::find_if(r.log.begin(), r.log.end(),
                            [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    const auto begin = line("BeginEdit(3)");
    ASSERT_NE(begin, r.log.end());
    EXPECT_NE(
        std::find_if(begin, r.log.end(),
                     [](const std::string& l) { return l.find("ForceProgramChange(0, 0)") != std::string::npos; }),
        r.log.end())
        << "the report follows the begin of the edit";
    const std::string bytes = ReadAll(saved);
    bool ok = false;
    const std::string dump = DumpPatchImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(dump.find("(slot 3)"), std::string::npos) << dump;
    // The label above the fourth knob (x 715..745) appears; the other knobs' stay empty.
    EXPECT_GT(Differing(plain, r, 705, 680, 755, 694), 20);
    EXPECT_EQ(Differing(plain, r, 585, 680, 705, 694), 0);

    // "Rename Control" of that knob's menu.
    const GuiShotResult renamed =
        Shoot(data, 0, {"menu 8418", kOutSlider, "menu 8413", "string \"Cutoff\"", kFourthPanelKnob, "idle 3"});
    EXPECT_EQ(ShownMenu(renamed.log, 1),
              (std::vector<std::string>{"  8412 \"Unlink Control\"", "  8413 \"Rename Control\"", "  -", "  8407 \"Set Max\"",
                                        "  8408 \"Set Min\"", "  8409 \"Clear Min/Max\"", "  -",
                                        "  8410 \"Assign Midi Control\"", "  8411 \"Clear Midi Control\"", "  -> 8413"}));
    EXPECT_NE(std::find(renamed.log.begin(), renamed.log.end(),
                        "AppDialogGetString(\"Rename Control\", \"Control name:\") -> 1 \"Cutoff\""),
              renamed.log.end());
    // "Cutoff" is wider than "Out".
    EXPECT_GT(Differing(r, renamed, 705, 680, 755, 694), 0);
}

TEST(GuiShotParameterMenu, APresetSavedFromTheFilterTitleBar)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    ShotData data;
    Shoot(data, 1, {"menu \"Presets/<Save Preset>\"", "string \"Bass\"", kFilterTitle});
    const std::string path = data.dir.file("Presets/Filter_SVF_Bass.vmr");
    EXPECT_GT(ReadAll(path).size(), 8u);
    const GuiShotResult r = Shoot(data, 1, {kFilterTitle});
    const std::vector<std::string> menu = ShownMenu(r.log);
    auto presets = std::find(menu.begin(), menu.end(), "  \"Presets\" >");
    ASSERT_NE(presets, menu.end());
    EXPECT_EQ(std::vector<std::string>(presets + 1, menu.end()),
              (std::vector<std::string>{"    6501 \"Default\"", "    6510 \"Bass\"", "    6500 \"<Save Preset>\"", "  -> -1"}));
}

#endif
