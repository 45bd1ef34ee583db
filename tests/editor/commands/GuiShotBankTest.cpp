// guishot on the built engine and a copy of the built data, "Velmora Bass" program 0: the bank
// menus of the right click, storing into slot 6, the next-program arrow of the control panel,
// a new bank, a new patch from a template, Patch Properties and Bank Install, as the shell sees
// them (menus, dialogs, host calls).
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

#ifdef GUISHOT_ENGINE

namespace {

// Runs scripted right clicks and menu choices through the engine and checks what they leave
// behind: the log, the frame buffer and the files of a temporary data folder. A test makes a
// DataCopy and passes a script to Shoot, which parses it and runs the engine once; Submenu,
// HostCallsAfter and Logged then read the log. Runs on one DataCopy share its files, so a stored
// patch or a new bank is there for later runs. In a script the answer to a menu or dialog stands
// before the click that opens it.
bool HaveData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Velmora Bass").c_str(), &st) == 0;
}

// A data folder with a copy of the built banks and a link to the built skins.
struct DataCopy {
    testsupport::TempDir dir;
    DataCopy()
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        std::error_code error;
        // The banks are copied rather than linked because the tests store patches and make banks
        // in them; through a link those writes would land in the built data.
        std::filesystem::copy(built + "/Patches", dir.file("Patches"), std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(symlink((built + "/Skins").c_str(), dir.file("Skins").c_str()), 0);
    }
    // An empty `file` gives the bank's folder itself, without a trailing slash.
    std::string Bass(const std::string& file = "") const
    {
        return dir.file("Patches/Velmora Bass") + (file.empty() ? "" : "/" + file);
    }
};

// The checks in here are EXPECTs, so a bad script line or a failed run marks the test and still
// returns a result. Callers therefore assert a size before they index into the log or the pixels.
GuiShotResult Shoot(const DataCopy& data, const std::vector<std::string>& script,
                    const std::vector<std::pair<std::string, std::string>>& settings = {}, int program = 0)
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = data.dir.path();
    o.bank = "Velmora Bass";
    o.program = program;
    o.calls = true;
    o.settings = settings;
    for (const std::string& line : script) {
        std::string error;
        // emplace_back appends an empty command and returns a reference to it, which the parser
        // fills in place; the commands so keep the order of the script.
        EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

// The printed items of the submenu `name` of the `n`th menu shown (one level down).
std::vector<std::string> Submenu(const std::vector<std::string>& log, int n, const std::string& name)
{
    std::vector<std::string> items;
    int seen = 0;
    for (size_t i = 0; i < log.size(); i++) {
        // `seen` goes up on header lines only, since || stops at its first true operand. For n = 1
        // the first header gives 0 != 1 and is passed over, the second gives 1 and is taken.
        if (log[i].compare(0, 12, "AppShowMenu(") != 0 || seen++ != n) continue;
        size_t k = i + 1;
        while (k < log.size() && log[k] != "  \"" + name + "\" >") k++;
        // The first k++ steps over the submenu's own title. Its items are indented by four spaces
        // and deeper ones by six; a line with less indent ends the list. When the title was not
        // found, k is past the end and the result stays empty.
        for (k++; k < log.size() && log[k].compare(0, 4, "    ") == 0; k++)
            if (log[k].compare(0, 6, "      ") != 0) items.push_back(log[k].substr(4));
        break;
    }
    return items;
}

// The host calls after the first line that starts with `from`.
std::vector<std::string> HostCallsAfter(const std::vector<std::string>& log, const std::string& from)
{
    std::vector<std::string> calls;
    bool on = false;
    for (const std::string& line : log) {
        // Calls logged from here on belong to the closing of the editor and must not enter the
        // counts.
        if (line == "Close()") break;
        if (!on && line.compare(0, from.size(), from) == 0) on = true;
        // These two queries are left out because the arrow test compares the exact number of
        // calls. The second is matched by its first 24 characters only, so what follows the
        // parentheses does not matter.
        if (on && line.compare(0, 6, "host: ") == 0 && line != "host: GetSynth()" &&
            line.compare(0, 24, "host: GetUpdateRequest()") != 0)
            calls.push_back(line.substr(6));
    }
    return calls;
}

// Compares whole lines, so the expected text has to include the logged result, such as the "->
// 1000" of an alert.
bool Logged(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string Dump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    bool ok = false;
    // The "!" makes a failed parse visible in the compared text.
    return DumpPatchImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &ok) + (ok ? "" : "!");
}

}   // namespace

TEST(GuiShotBank, TheRightClickListsTheProgramsTheSlotsAndTheBanks)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const GuiShotResult r = Shoot(data, {"click 900 300 right"});
    // Command numbers follow the position in the list: 8570 is program 0, 8574 is program 4.
    EXPECT_EQ(Submenu(r.log, 0, "Load Patch"),
              (std::vector<std::string>{"8570 \"1. Saw Voice\" [checked]", "8571 \"2. Saw Lowpass\"",
                                        "8572 \"3. Enveloped Lowpass\"", "8573 \"4. Sampled Saw\"",
                                        "8574 \"5. Grain Saw\""}));
    const std::vector<std::string> store = Submenu(r.log, 0, "Store Patch");
    ASSERT_EQ(store.size(), 128u);
    // The store commands start at 8698, so slot 6 (index 5) is 8703 and the last one is 8698 + 127
    // = 8825. An empty slot shows its number without a name.
    EXPECT_EQ(store[5], "8703 \"6. \"");
    EXPECT_EQ(store[127], "8825 \"128. \"");
    // Three banks take 8837 to 8839 and "<New Bank...>" takes the number after them, so it moves
    // up by one with each added bank.
    EXPECT_EQ(Submenu(r.log, 0, "Bank Select"),
              (std::vector<std::string>{"8837 \"Velmora Bass\" [checked]", "8838 \"Velmora Effect\"",
                                        "8839 \"Factory\"", "-", "8840 \"<New Bank...>\""}));
}

TEST(GuiShotBank, StoringIntoSlotSixWritesTheSameImageAndListsIt)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    // The first right click is answered with 8703 and does the store; the second shows the menu
    // again, now with the new entry.
    const GuiShotResult r = Shoot(data, {"menu 8703", "click 900 300 right", "click 900 300 right"});
    ASSERT_EQ(access(data.Bass("005_Saw Voice.vmo").c_str(), R_OK), 0);
    EXPECT_EQ(Dump(data.Bass("005_Saw Voice.vmo")), Dump(data.Bass("000_Saw Voice.vmo")));
    std::ifstream index(data.Bass("index.txt"), std::ios::binary);
    std::string line;
    // Six reads leave the sixth line, that of slot index 5. getline cuts at the line feed only, so
    // the carriage return stays and is part of the comparison.
    for (int i = 0; i < 6; i++) std::getline(index, line);
    EXPECT_EQ(line, "Saw Voice\r");
    // No temporary file may be left in the bank once the store is done.
    for (const auto& e : std::filesystem::directory_iterator(data.Bass()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    const std::vector<std::string> load = Submenu(r.log, 1, "Load Patch");
    ASSERT_EQ(load.size(), 6u);
    EXPECT_EQ(load[5], "8575 \"6. Saw Voice\"");
}

TEST(GuiShotBank, TheNextArrowLoadsTheNextProgramAndReportsItUntilTheLast)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const GuiShotResult r = Shoot(data, {"click 928 667", "idle 4"});
    const std::vector<std::string> calls = HostCallsAfter(r.log, "event LBDN (928, 667)");
    // One ForceProgramChange, 128 PerformEdit calls and one UpdateDisplay make 130. The assert
    // also keeps front() and back() off an empty vector.
    ASSERT_EQ(calls.size(), 130u);
    EXPECT_EQ(calls.front(), "ForceProgramChange(1, 1)");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("PerformEdit(", 0) == 0; }),
              128);
    EXPECT_EQ(calls.back(), "UpdateDisplay()");
    // On the last program the arrow does nothing.
    const GuiShotResult last = Shoot(data, {"click 928 667", "idle 4"}, {}, 4);
    const std::vector<std::string> none = HostCallsAfter(last.log, "event LBDN (928, 667)");
    // The message is evaluated only when the check fails, and then `none` has a first element.
    EXPECT_TRUE(none.empty()) << none.front();
}

TEST(GuiShotBank, ANewBankIsMadeAndRegisteredOnlyForASafeNewName)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    // Three rounds of name and menu choice. "Test" is made in the first one, so "<New Bank...>" is
    // 8841 instead of 8840 in the two that follow.
    const GuiShotResult r = Shoot(data, {"string \"Test\"", "menu 8840", "click 900 300 right", "string \"../x\"",
                                       "menu 8841", "click 900 300 right", "string \"Velmora Bass\"", "menu 8841",
                                       "click 900 300 right"});
    struct stat st;
    EXPECT_EQ(stat(data.dir.file("Patches/Test").c_str(), &st), 0);
    EXPECT_TRUE(Logged(r.log, "host: LoadPatchDir(\"Test\")"));
    EXPECT_TRUE(Logged(r.log, "AppAlert(\"Aurelith Modular\", \"Unable to create bank ../x: a bank name cannot hold "
                              "'/', '\\\\' or control characters\", [\"OK\"], 0) -> 1000"));
    const std::string exists = "AppAlert(\"Aurelith Modular\", \"Unable to create bank " + data.dir.file("Patches") +
        "/Velmora Bass\", [\"OK\"], 0) -> 1000";
    EXPECT_TRUE(Logged(r.log, exists)) << exists;
    // From inside "Patches" the name "../x" would lead to "x" in the data folder, so that is the
    // place to look.
    EXPECT_NE(stat(data.dir.file("x").c_str(), &st), 0);
    // Of the three attempts only the successful one may register a bank with the host.
    EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(), [](const std::string& l) { return l.rfind("host: LoadPatchDir", 0) == 0; }),
              1);
}

TEST(GuiShotBank, NewPatchPropertiesAndBankInstall)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    // "Simple Synth" after OK: a frame per category and the Output; after Cancel the program stays.
    // The question tells the shell it may answer later (kAppAlertMayPend, 256).
    const GuiShotResult synth = Shoot(data, {"alert 0", "menu \"New Patch/Simple Synth\"", "click 900 300 right"});
    // The number after "alert" is the button's index: 0 is OK and 1 is Cancel.
    const GuiShotResult kept = Shoot(data, {"alert 1", "menu \"New Patch/Simple Synth\"", "click 900 300 right"});
    EXPECT_TRUE(Logged(synth.log,
                       "AppAlert(\"Aurelith Modular\", \"This will destroy existing patch\", [\"OK\", "
                       "\"Cancel\"], 256) -> 1000"));
    // The loop below uses one index for three pictures, so their pixel counts must agree first.
    ASSERT_EQ(synth.pixels.size(), kept.pixels.size());
    const GuiShotResult plain = Shoot(data, {"click 900 300 right"});
    ASSERT_EQ(plain.pixels.size(), kept.pixels.size());
    // Where "Simple Synth" has its Amplifier and Controller frames "Saw Voice" has none: the
    // picture changes there after OK and stays as it was after Cancel.
    int changed = 0, kept_changed = 0, area = 0;
    for (int y = 230; y < 340; y++)
        for (int x = 260; x < 740; x++) {
            const size_t i = size_t(y) * size_t(synth.width) + size_t(x);
            // The mask drops the top byte, so only the three colour bytes are compared.
            changed += (synth.pixels[i] & 0xFFFFFF) != (plain.pixels[i] & 0xFFFFFF);
            kept_changed += (kept.pixels[i] & 0xFFFFFF) != (plain.pixels[i] & 0xFFFFFF);
            area++;
        }
    // The rectangle has 110 * 480 = 52800 pixels, so more than 26400 of them must differ.
    EXPECT_GT(changed, area / 2);
    EXPECT_EQ(kept_changed, 0);

    const GuiShotResult props = Shoot(data, {"properties \"Bright Saw\" \"Me\" \"T\"", "menu 6203",
                                           "click 900 300 right"});
    EXPECT_TRUE(Logged(props.log, "AppDialogProperties() -> 1 \"Bright Saw\" \"Me\" \"T\""));

    // The "Banks" setting fills the install menu without a network: "Bank A" gets 9386 and "Bank
    // B" 9387, after the update command 9385.
    const GuiShotResult install =
        Shoot(data, {"menu 9387", "click 900 300 right"}, {{"Banks", "Bank A,Bank B"}});
    int listed = 0;
    for (const std::string& line : install.log)
        listed += line.find(", \"Update Bank List...\", 9385)") != std::string::npos ||
            line.find(", \"Bank A\", 9386)") != std::string::npos || line.find(", \"Bank B\", 9387)") != std::string::npos;
    // A lower bound, because the log may hold the same items more than once when the menu is built
    // again.
    EXPECT_GE(listed, 3);
    EXPECT_TRUE(Logged(install.log, "host: InitiateBankUpdate(\"Bank B\")"));
}

#endif   // GUISHOT_ENGINE
