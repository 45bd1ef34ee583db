// guishot on the built engine and a copy of the built data, "Velmora Bass" program 1 ("Saw
// Lowpass": Osc 1 -> SVF -> Amplifier -> NotePitch -> Output, frames left to right on the top
// row): the module menu of Filter1's title bar as the shell sees it, Bypass and Swap Forward
// chosen from it with the host state saved afterwards, and a module added by a double click.
// The bypassed program plays exactly what program 0 ("Saw Voice", the same chain without the
// filter) plays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "KSynth.h"
#include "PatchDump.h"
#include "Storage.h"
#include "TestSupport.h"
#include "WindowRig.h"

#ifdef GUISHOT_ENGINE

namespace {

// Checks edits chosen from a module's menu in three ways: the menu text in the log, the wiring and
// positions in the saved patch, and the sound that patch makes. Shoot always starts from program 1
// and can save the resulting host state to a file in the temporary folder. Boxes reduces that file
// to module names and inputs, while RenderNote plays it on an engine created directly, without the
// GUI runner. The file exists only after Shoot has returned, so the run has to come before either
// of them.
struct DataCopy {
    testsupport::TempDir dir;
    DataCopy()
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        std::error_code error;
        std::filesystem::copy(built + "/Patches", dir.file("Patches"), std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(symlink((built + "/Skins").c_str(), dir.file("Skins").c_str()), 0);
    }
};

// Filter1's title bar in the skin "Ivory" (frames of 10 cells of 25 pixels, from x = 50).
const char* const kFilterTitle = "click 400 61 right";

GuiShotResult Shoot(const DataCopy& data, const std::vector<std::string>& script, const std::string& save = "")
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = data.dir.path();
    o.bank = "Velmora Bass";
    o.program = 1;
    o.calls = true;
    // Tests that look only at the log leave `save` empty; the others pass a path in the data
    // folder and read the file back.
    o.savePatch = save;
    for (const std::string& line : script) {
        std::string error;
        // The parser writes into the command just appended, so the commands run in script order.
        EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The box lines of a patch file's dump, "Name inputs [...]", the top level only.
std::vector<std::string> Boxes(const std::string& path)
{
    const std::string bytes = ReadAll(path);
    bool ok = false;
    const std::string dump = DumpPatchImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &ok);
    EXPECT_TRUE(ok) << dump;
    std::vector<std::string> out;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        // The four spaces before the "@" select the top level; boxes nested deeper have more
        // indent and fail the comparison.
        if (line.compare(0, 5, "    @") != 0) continue;
        const size_t box = line.find("] box ");
        const size_t at = line.find(" at (");
        if (box == std::string::npos || at == std::string::npos) continue;
        // "] box " is six characters long, so the name starts at box + 6 and runs to the next
        // space.
        const size_t name = box + 6;
        const size_t space = line.find(' ', name);
        const size_t inputs = line.find(" inputs ");
        // Leaves out the type and everything from the position on: "box Filter1 (Filter) inputs
        // [Amplifier1*1] at (520,40)" becomes "Filter1 inputs [Amplifier1*1]".
        out.push_back(line.substr(name, space - name) + line.substr(inputs, at - inputs));
    }
    // Sorted so that the expected lists do not depend on the order in which the patch stores its
    // boxes.
    std::sort(out.begin(), out.end());
    return out;
}

// The lines of the menu shown by the first AppShowMenu, two levels deep.
std::vector<std::string> ShownMenu(const std::vector<std::string>& log)
{
    std::vector<std::string> items;
    auto start = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.compare(0, 12, "AppShowMenu(") == 0; });
    // Without a menu in the log, start is end() and must not be advanced. The closing "  -> " line
    // with the chosen command also begins with two spaces, so it becomes the last item.
    for (auto it = start == log.end() ? start : start + 1; it != log.end() && it->compare(0, 2, "  ") == 0; ++it)
        if (it->compare(0, 6, "      ") != 0) items.push_back(*it);
    return items;
}

// Left channel of a note A2 held for 22050 frames, 66150 frames in all, rendered by an engine
// on the data folder: a program of the bank, or a patch file handed over as host state.
std::vector<float> RenderNote(const std::string& data, int program, const std::string& patch)
{
    // Declared first, so the host is still alive when the synth is destroyed at the end of the
    // function.
    windowtest::Host host;
    KSynth* synth = static_cast<KSynth*>(KSynthCreate(&host, data.c_str()));
    host.synth = synth;
    synth->LoadPatchDir(0, "Velmora Bass");
    // The contents of `patch` decide: when it is not empty, `program` is not read at all.
    if (patch.empty()) {
        synth->LoadProgram(0, program);
    } else {
        CStorage* storage = synth->NewStorage();
        synth->FillStorage(storage, patch.data(), int(patch.size()));
        // SetChunk can hand back a storage; that one is returned to the synth for deletion.
        if (CStorage* back = synth->SetChunk(0, 0, storage)) synth->DeleteStorage(back);
    }
    std::vector<float> out;
    static float left[256], right[256];
    float* channels[2] = {left, right};
    // The loop takes whole blocks of 256: 259 of them, so up to 66304 samples come out, a little
    // more than 66150.
    for (int frame = 0; frame < 66150; frame += 256) {
        synth->SetProcessing(true);
        synth->LockGUI(true);
        // A busy block adds nothing to the output. If block 0 is busy the note is never started,
        // which the caller's peak check would show as silence.
        if (!synth->IsBusy()) {
            synth->SelectProgram(1);
            if (frame == 0) synth->QueueMidiEvent(45, 100, 0, 0x90);
            // True for one block only, the one starting at 86 * 256 = 22016; the event then gets
            // the offset 34. A note-on with velocity 0 is a note-off in MIDI.
            if (frame <= 22050 && 22050 < frame + 256) synth->QueueMidiEvent(45, 0, 22050 - frame, 0x90);
            synth->Process(channels, 256, 2);
            out.insert(out.end(), left, left + 256);
        }
        // Released in the reverse order of the two calls at the top of the block, and also when
        // the block was skipped.
        synth->LockGUI(false);
        synth->SetProcessing(false);
    }
    KSynthDestroy(synth);
    return out;
}

}   // namespace

TEST(GuiShotModuleMenu, TheTitleBarMenuOfFilter1)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const GuiShotResult r = Shoot(data, {kFilterTitle});
    const std::vector<std::string> menu = ShownMenu(r.log);
    // No choice is queued, so the menu closes with -1. The module's own entry is disabled among
    // the inputs, and the current input, Generator1, is checked. Submenus at the second level
    // appear as titles only, because ShownMenu drops what lies below them.
    const std::vector<std::string> expected = {"  \"Input\" >",
                                               "    \"New\" >",
                                               "    -",
                                               "    13000 \"Generator1\" [checked]",
                                               "    13001 \"Controller1\"",
                                               "    13002 \"Amplifier1\"",
                                               "    13003 \"Filter1\" [disabled]",
                                               "    13004 \"none\"",
                                               "  -",
                                               "  \"Replace\" >",
                                               "    \"Generator\" >",
                                               "    \"Filter\" >",
                                               "    \"Amplifier\" >",
                                               "    \"Controller\" >",
                                               "    \"Effect\" >",
                                               "    \"Modulator\" >",
                                               "    12620 \"Bypass\"",
                                               "  \"Insert\" >",
                                               "    \"Generator\" >",
                                               "    \"Filter\" >",
                                               "    \"Amplifier\" >",
                                               "    \"Controller\" >",
                                               "    \"Effect\" >",
                                               "    \"Modulator\" >",
                                               "  \"Swap\" >",
                                               "    12900 \"Swap Backward\"",
                                               "    12901 \"Swap Forward\"",
                                               "  6231 \"Clone\"",
                                               "  6221 \"Delete\"",
                                               "  -",
                                               "  \"Presets\" >",
                                               "    6501 \"Default\"",
                                               "    6500 \"<Save Preset>\"",
                                               "  -> -1"};
    EXPECT_EQ(menu, expected);
}

TEST(GuiShotModuleMenu, BypassTheFilterAndThePatchPlaysTheVoiceWithoutIt)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const std::string saved = data.dir.file("s.vmo");
    Shoot(data, {"menu \"Replace/Bypass\"", kFilterTitle}, saved);
    // Filter1 is gone and Amplifier1 takes its input straight from Generator1, which was the
    // filter's input.
    EXPECT_EQ(Boxes(saved), (std::vector<std::string>{"Amplifier1 inputs [Generator1*1]", "Controller1 inputs [Amplifier1*1]",
                                                      "Generator1 inputs []", "Output1 inputs [Controller1*1]"}));
    const std::vector<float> voice = RenderNote(data.dir.path(), 0, "");
    // The saved state goes in as bytes, so the 1 has no effect here.
    const std::vector<float> bypassed = RenderNote(data.dir.path(), 1, ReadAll(saved));
    // Blocks skipped as busy would make the two lengths differ, and the loop below indexes both
    // with one counter.
    ASSERT_EQ(voice.size(), bypassed.size());
    float peak = 0, largest = 0;
    for (size_t i = 0; i < voice.size(); i++) {
        peak = std::max(peak, std::fabs(voice[i]));
        largest = std::max(largest, std::fabs(voice[i] - bypassed[i]));
    }
    // Two silent renders would also be equal, so the difference counts only if the voice can be
    // heard.
    EXPECT_GT(peak, 0.05f) << "the voice plays";
    EXPECT_LE(largest, 1e-6f);
}

TEST(GuiShotModuleMenu, SwapForwardAndAModuleAddedByADoubleClick)
{
    if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const std::string swapped = data.dir.file("swap.vmo");
    Shoot(data, {"menu \"Swap/Swap Forward\"", kFilterTitle}, swapped);
    // Before the swap the chain ran Generator1, Filter1, Amplifier1, Controller1. Now the
    // amplifier feeds the filter, and Controller1 reads from Filter1 instead of Amplifier1.
    EXPECT_EQ(Boxes(swapped), (std::vector<std::string>{"Amplifier1 inputs [Generator1*1]", "Controller1 inputs [Filter1*1]",
                                                        "Filter1 inputs [Amplifier1*1]", "Generator1 inputs []",
                                                        "Output1 inputs [Controller1*1]"}));
    // The two frames changed places: saved positions in units of 20 (cell 25: 300 and 600 px).
    const std::string bytes = ReadAll(swapped);
    bool ok = false;
    const std::string dump = DumpPatchImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &ok);
    // A saved unit of 20 is one cell of 25 pixels: 520 / 20 * 25 = 650 for the filter and 280 / 20
    // * 25 = 350 for the amplifier. The title-bar click at x = 400 lies in the frame that began at
    // 350.
    EXPECT_NE(dump.find("box Filter1 (Filter) inputs [Amplifier1*1] at (520,40)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("box Amplifier1 (Amplifier) inputs [Generator1*1] at (280,40)"), std::string::npos) << dump;

    const std::string added = data.dir.file("add.vmo");
    // The double click on the empty canvas opens a menu of modules, answered here by its path. The
    // new frame is placed at the click and is not wired to anything.
    Shoot(data, {"menu \"Generator/Osc 2\"", "click 900 300 double"}, added);
    const std::string addedBytes = ReadAll(added);
    const std::string addedDump =
        DumpPatchImage(reinterpret_cast<const unsigned char*>(addedBytes.data()), addedBytes.size(), &ok);
    // (900, 300) pixels in cells of 25 are (720, 240) in units of 20; row 1 of the candidates.
    EXPECT_NE(addedDump.find("box Generator2 (Generator) inputs [] at (720,240) channels 1 enabled candidates 9 selected 1"),
              std::string::npos)
        << addedDump;
}

#endif
