// The sub-patch panel through guishot on the built engine library, "Two Layers" of the built
// bank "Factory": the positions --calls lists are where scripted clicks land; "Clear" on the
// slot "Upper" saved with --save-patch leaves an Output box alone in that slot (patchtool's
// dump) and plays silence where the unchanged program plays its oscillator (the host tool).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "HostOptions.h"
#include "HostRun.h"
#include "PatchDump.h"
#include "TestSupport.h"

#ifdef GUISHOT_ENGINE

namespace {

bool HaveData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Factory").c_str(), &st) == 0;
}

GuiShotResult Shoot(const std::vector<std::string>& script, const std::string& saveState = "")
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.bank = "Factory";
    o.program = 2;
    o.calls = true;
    o.savePatch = saveState;
    for (const std::string& line : script) {
        std::string error;
        EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

struct Place {
    int x = 0, y = 0, w = 0, h = 0;
    std::string Centre() const { return std::to_string(x + w / 2) + " " + std::to_string(y + h / 2); }
};

// The "control Generator1 ID X Y W H" lines of the log, by id.
std::map<int, Place> Controls(const GuiShotResult& r, const std::string& box)
{
    std::map<int, Place> out;
    for (const std::string& line : r.log) {
        char name[64];
        int id = 0;
        Place p;
        if (std::sscanf(line.c_str(), "control %63s %d %d %d %d %d", name, &id, &p.x, &p.y, &p.w, &p.h) == 6 &&
            box == name)
            out[id] = p;
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The loudest sample of a note A4 of half a second, in dBFS, of the program or of a patch file.
double PeakDb(const std::string& patch)
{
    std::vector<std::string> args = {
        "mervane-host", "--engine", GUISHOT_ENGINE, "--data", std::string(MERVANE_BINARY_DIR) + "/data",
        "--bank",       "Factory",  "--program",    "2",      "--note",
        "A4@0:22050"};
    if (!patch.empty()) args.insert(args.end(), {"--patch", patch});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    HostOptions options;
    std::string error;
    EXPECT_TRUE(ParseHostArguments(int(argv.size()), argv.data(), &options, &error)) << error;
    HostResult result;
    EXPECT_EQ(RunHost(options, &result), kHostOk) << result.error;
    const double peak = std::max(result.stats[0].peak, result.stats[1].peak);
    return peak > 0.0 ? 20.0 * std::log10(peak) : -1000.0;
}

}   // namespace

TEST(GuiShotSubPatch, ListedPositionsLeadTheClicksThatClearASlot)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    // The panel as shown: the LEDs and the selector, no slot buttons while "Edit" is off.
    const GuiShotResult shown = Shoot({});
    std::map<int, Place> c = Controls(shown, "Generator1");
    for (int id : {6001, 6004, 6021, 6157, 6158, 6159}) EXPECT_TRUE(c.count(id)) << id;
    EXPECT_FALSE(c.count(6154));
    EXPECT_FALSE(c.count(6005));
    bool frameListed = false;
    for (const std::string& line : shown.log) frameListed |= line.compare(0, 17, "frame Generator1 ") == 0;
    EXPECT_TRUE(frameListed);

    const std::string edit = "click " + c[6157].Centre();
    const GuiShotResult editing = Shoot({edit, "idle 2"});
    std::map<int, Place> e = Controls(editing, "Generator1");
    ASSERT_TRUE(e.count(6154)) << "no Clear button after Edit";
    for (int id = 6151; id <= 6156; id++) EXPECT_TRUE(e.count(id)) << id;

    testsupport::TempDir dir;
    const std::string state = dir.file("c.vmo");
    const GuiShotResult cleared = Shoot({edit, "idle 2", "click " + e[6154].Centre(), "idle 2"}, state);
    bool asked = false;
    for (const std::string& line : cleared.log)
        asked |= line.find("\"This will destroy subpatch\"") != std::string::npos;
    EXPECT_TRUE(asked);

    std::ifstream in(state, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    bool ok = false;
    const std::vector<std::string> dump =
        Lines(DumpPatchImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &ok));
    ASSERT_TRUE(ok);
    // The outer module's two slots: the first holds only its Output box now.
    size_t at = 0;
    while (at < dump.size() && dump[at].find("module \"SubPatch\" (selected)") == std::string::npos) at++;
    ASSERT_LT(at + 2, dump.size());
    EXPECT_NE(dump[at + 2].find("sub-patch slots: 2"), std::string::npos) << dump[at + 2];
    const size_t first = at + 3;
    ASSERT_LT(first, dump.size());
    EXPECT_NE(dump[first].find("patch (in place) \"Instrument\""), std::string::npos) << dump[first];
    std::vector<std::string> modules;
    const size_t indent = dump[first].find_first_not_of(' ');
    for (size_t k = first + 1; k < dump.size() && dump[k].find_first_not_of(' ') > indent; k++)
        if (dump[k].find(" module \"") != std::string::npos) modules.push_back(dump[k]);
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_NE(modules[0].find("module \"Output\""), std::string::npos);

    EXPECT_LT(PeakDb(state), -120.0);
    EXPECT_GT(PeakDb(""), -40.0);
}

TEST(GuiShotSubPatch, AHeldClickKeepsTheSelectorListOpen)
{
    GuiCommand held;
    std::string error;
    ASSERT_TRUE(ParseGuiCommand("click 3 4 hold shift", &held, &error)) << error;
    EXPECT_TRUE(held.hold);
    EXPECT_EQ(held.modifiers, 2);
    EXPECT_FALSE(ParseGuiCommand("drag 1 2 3 4 hold", &held, &error));
    if (!HaveData()) GTEST_SKIP() << "no built data";
    std::map<int, Place> c = Controls(Shoot({}), "Generator1");
    ASSERT_TRUE(c.count(6021));
    const Place& combo = c[6021];
    // The list opens below the selector with its first row highlighted: the picture differs
    // there from the one of a released click, which closes the list.
    const GuiShotResult open = Shoot({"click " + combo.Centre() + " hold"});
    const GuiShotResult closed = Shoot({"click " + combo.Centre()});
    ASSERT_EQ(open.pixels.size(), closed.pixels.size());
    int changed = 0;
    for (int y = combo.y + combo.h; y < combo.y + combo.h + 20; y++)
        for (int x = combo.x; x < combo.x + combo.w; x++)
            changed += open.pixels[size_t(y) * open.width + x] != closed.pixels[size_t(y) * closed.width + x];
    EXPECT_GT(changed, combo.w * 5);
}

#endif
