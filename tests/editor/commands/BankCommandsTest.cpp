// The bank and program commands of the patch window on a copy of the built banks: the menus,
// storing, the program arrows, bank selection and new banks, Bank Install, Patch Properties
// and the report to the host.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineLock.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "PatchDump.h"
#include "PatchFixtures.h"
#include "ProgramList.h"
#include "ResourceShared.h"
#include "Storage.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace windowtest;

namespace {

// Reads in binary so the bytes arrive unchanged; a file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns a patch file into text so that two files can be compared by content. The suffix keeps a
// damaged file from comparing equal to an intact one that happens to dump the same text.
std::string Dump(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    bool ok = false;
    return DumpPatchImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &ok) +
        (ok ? "" : "(damaged)");
}

// Keeps blank lines, because a line's position is the program's slot: element 5 of an index
// belongs to the program shown as "6.".
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Binary mode leaves the CR of a CRLF ending on the line; without this step "Saw Voice"
        // would not compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Lists a folder without the dot names, except that a name containing ".tmp" is kept even with a
// leading dot, so a leftover temporary file shows up in the checks. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).find(".tmp") != std::string::npos)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// What the shell was given for a window menu: items (text, id) and the states set.
const Menu& Native(const CPopupMenu* menu)
{
    return g_menus[Handle(menu->m_pNative)];
}
std::pair<std::string, int> Item(const CPopupMenu* menu, int k)
{
    // at() throws for an index past the end, so a missing item fails the test instead of reading
    // beyond the vector.
    return Native(menu).items.at(size_t(k));
}
// An item without a recorded state reads as 0, the same as one set to 0. The tests below meet 3 on
// the shown program and the selected bank, and 1 on store items that are disabled.
int State(const CPopupMenu* menu, int k)
{
    const auto& states = Native(menu).states;
    const auto it = states.find(k);
    return it == states.end() ? 0 : it->second;
}

// The three built banks as the shells register them.
void RegisterBuiltBanks(KSynth* synth)
{
    // The bank table is global and outlives a test, so banks registered by an earlier test must go
    // first. A leftover fourth bank would move the id of <New Bank...>, which is 8837 plus the
    // number of banks: 8840 with these three.
    for (int k = 0; k < kMaxBanks; k++) g_szInstalledBanks[k][0] = 0;
    g_iInstalledBankCount = 0;
    synth->SetBankName(0, "Velmora Bass");
    synth->SetBankName(1, "Velmora Effect");
    synth->SetBankName(2, "Factory");
}

// Answers of the dialogs a test plays.
std::vector<std::string> g_strings;
// Takes the next string from the front of g_strings, so several dialogs can be answered in order.
// An empty queue plays Cancel: it returns 0 and leaves the text alone.
int AnswerString(const char*, const char*, char* text, void*)
{
    if (g_strings.empty()) return 0;
    // snprintf cuts a longer string to the dialog's buffer and still ends it with a zero.
    std::snprintf(text, kAppTextSize, "%s", g_strings.front().c_str());
    g_strings.erase(g_strings.begin());
    return 1;
}
std::vector<std::string> g_properties;   // name, author, description
// Any count other than three plays Cancel. Unlike AnswerString, this does not use the entries up:
// the same answer comes back until the test replaces or clears it.
int AnswerProperties(char* name, char* author, char* description, void*)
{
    if (g_properties.size() != 3) return 0;
    std::snprintf(name, kAppNameSize, "%s", g_properties[0].c_str());
    std::snprintf(author, kAppAuthorSize, "%s", g_properties[1].c_str());
    std::snprintf(description, kAppDescriptionSize, "%s", g_properties[2].c_str());
    return 1;
}

// A host whose bank-folder calls do what a shell does: record, rescan, register and select.
class BankHost : public Host {
public:
    void LoadPatchDir(const char* name) override
    {
        calls.push_back(std::string("LoadPatchDir(") + name + ")");
        // The count is read once, before the name is set, so that naming and loading address the
        // same index. With the three built banks a new one becomes bank 3.
        const int k = g_iInstalledBankCount;
        synth->SetBankName(k, name);
        synth->LoadPatchDir(k, name);
    }
    // Only records the request. The name is empty when the bank list itself is asked for, which
    // shows as "InitiateBankUpdate()".
    void InitiateBankUpdate(const char* name) override
    {
        calls.push_back(std::string("InitiateBankUpdate(") + name + ")");
    }
    // Counted apart from calls, because one program step alone makes 128 of these and would swamp
    // the exact comparisons of the call list.
    void PerformEdit(int32_t, float) override { edits++; }
    int edits = 0;
};

// Gives each test its own WindowRig with the built banks registered, a BankHost in place of the
// rig's host and dialogs that answer from the queues above.
class BankCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp with rig still null. TearDown runs all the same, which is
        // why it checks the pointer.
        if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
        rig.reset(new WindowRig(false, true));
        RegisterBuiltBanks(rig->synth);
        // The window and the synth each hold a server pointer; both are redirected so that calls
        // made through either one are recorded by the same host.
        rig->W()->m_pServer = &host;
        host.synth = rig->synth;
        rig->synth->m_pServer = &host;
        rig->Root()->AppDialogGetString = AnswerString;
        rig->Root()->AppDialogProperties = AnswerProperties;
        // The answer queues are global, so answers a previous test left over are dropped here.
        g_strings.clear();
        g_properties.clear();
    }
    void TearDown() override
    {
        // Gives the synth the rig's own host back before the rig is destroyed.
        if (rig) rig->synth->m_pServer = &rig->host;
        rig.reset();
    }
    CInstrumentWindowComponent* W() { return rig->W(); }
    // The folder of bank 0 inside the rig's data, where the tests store, unlink and put folders in
    // the way.
    std::string Bass() { return rig->data.file("Patches/Velmora Bass"); }
    // A program load is queued and carried out by an idle tick, so tests call this before they
    // read the shown line or the host's calls.
    void Idle(int n = 2)
    {
        for (int i = 0; i < n; i++) rig->synth->EditorIdle();
    }
    // Declared before rig and therefore destroyed after it, because the window in the rig holds a
    // pointer to this host.
    BankHost host;
    std::unique_ptr<WindowRig> rig;
};

}   // namespace

// The ids run in series: load items are 8570 plus the program, store items 8698 plus the slot,
// banks 8837 plus the bank. The load menu lists just the five named programs, the store menu all
// 128 slots.
TEST_F(BankCommands, MenusListTheProgramsTheSlotsAndTheBanks)
{
    W()->RefreshBankMenus();
    const CPopupMenu* load = Internals(W()).m_pLoadMenu;
    ASSERT_EQ(load->m_iCount, 5);
    EXPECT_EQ(Item(load, 0), std::make_pair(std::string("1. Saw Voice"), 8570));
    EXPECT_EQ(Item(load, 4), std::make_pair(std::string("5. Grain Saw"), 8574));
    EXPECT_EQ(State(load, 0), 3) << "the shown program is checked";
    EXPECT_EQ(State(load, 1), 0);
    const CPopupMenu* store = Internals(W()).m_pStoreMenu;
    ASSERT_EQ(store->m_iCount, 128);
    // Slot 5 is empty, so its text is only the one-based number; its id is 8698 + 5 = 8703.
    EXPECT_EQ(Item(store, 5), std::make_pair(std::string("6. "), 8703));
    EXPECT_EQ(Item(store, 127), std::make_pair(std::string("128. "), 8825));
    EXPECT_EQ(State(store, 5), 0) << "a folder bank can be stored into";
    const CPopupMenu* banks = Internals(W()).m_pBankSelectMenu;
    // Three banks, a separator and <New Bank...>. The separator uses up a position but no id, so
    // the item at position 4 has id 8837 + 3 = 8840.
    ASSERT_EQ(banks->m_iCount, 5);
    EXPECT_EQ(Item(banks, 0), std::make_pair(std::string("Velmora Bass"), 8837));
    EXPECT_EQ(State(banks, 0), 3);
    EXPECT_EQ(State(banks, 1), 4);
    EXPECT_EQ(Item(banks, 2), std::make_pair(std::string("Factory"), 8839));
    EXPECT_EQ(Item(banks, 3).first, "-");
    EXPECT_EQ(Item(banks, 4), std::make_pair(std::string("<New Bank...>"), 8840));
}

// Stores the shown program 0 into the empty slot 5 and follows the result through the patch file,
// the index and the rebuilt load menu.
TEST_F(BankCommands, StoringWritesTheSlotFileAndTheIndexEntryOfThatProgram)
{
    ASSERT_EQ(W()->SendCommand(8703), 1);
    // The file name is the zero-based slot in three digits, an underscore and the patch name, so
    // the item shown as "6." writes "005_".
    const std::string stored = Bass() + "/005_Saw Voice.vmo";
    ASSERT_EQ(access(stored.c_str(), R_OK), 0) << "the slot file";
    EXPECT_EQ(Dump(stored), Dump(Bass() + "/000_Saw Voice.vmo"));
    const std::vector<std::string> index = Lines(Bass() + "/index.txt");
    // The bank had five programs; storing into slot 5 must extend the index to at least six lines.
    // The size is asserted first because the next lines index into the vector.
    ASSERT_GE(index.size(), 6u);
    EXPECT_EQ(index[5], "Saw Voice");
    // The neighbouring entry must survive the rewrite of the index.
    EXPECT_EQ(index[4], "Grain Saw");
    for (const std::string& name : Files(Bass())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    W()->RefreshBankMenus();
    // The load menu grows from five items to six, and the new one gets id 8570 + 5 = 8575.
    ASSERT_EQ(Internals(W()).m_pLoadMenu->m_iCount, 6);
    EXPECT_EQ(Item(Internals(W()).m_pLoadMenu, 5), std::make_pair(std::string("6. Saw Voice"), 8575));
    EXPECT_TRUE(g_alerts.empty()) << g_alerts[0];
}

// Every case tries to store into slot 5, and each cleans up after itself so that the next one
// finds the slot empty again.
TEST_F(BankCommands, AStoreThatCannotCompleteChangesNeitherTheIndexNorTheNames)
{
    struct Case {
        const char* what;
        const char* patchName;   // the shown patch's name
        // A folder at the file's path makes the write fail whatever the user's permissions are,
        // which a read-only file would not do for a privileged user.
        const char* folderInTheWay;   // a folder where a file must be written
        const char* alert;   // start of the message
    } cases[] = {
        {"a name that climbs out", "../x", nullptr, "Unable to store the patch: its name \"../x\""},
        {"a slash", "a/b", nullptr, "Unable to store the patch"},
        {"the patch file cannot be written", "Saw Voice", "005_Saw Voice.vmo", "Error storing patch: "},
        {"the index cannot be written", "Saw Voice", "index.txt", "Error storing bank: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_alerts.clear();
        // The patch name becomes part of the file name, so a name with a slash would lead out of
        // the bank's folder. It is set for each case because the previous case left its own name
        // behind.
        W()->GetProgramBox()->SetPatchName(c.patchName);
        std::string inTheWay;
        if (c.folderInTheWay) {
            inTheWay = Bass() + "/" + c.folderInTheWay;
            // mkdir fails on an existing path, so a file of that name is removed first. For the
            // slot file there is none yet, and the failed unlink does not matter.
            unlink(inTheWay.c_str());
            ASSERT_EQ(mkdir(inTheWay.c_str(), 0755), 0);
        }
        // Taken after the blocking folder was made, so that the folder counts as part of the
        // starting state.
        const std::vector<std::string> before = Files(Bass());
        W()->SendCommand(8703);
        ASSERT_FALSE(g_alerts.empty());
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the expected text; what follows it is left open and printed on failure.
        EXPECT_EQ(g_alerts[0].rfind(c.alert, 0), 0u) << g_alerts[0];
        // The name table in memory must agree with the disk: slot 5 was empty before the command
        // and has to be empty after the failure.
        EXPECT_STREQ(rig->synth->Bank()->m_szNames[5], "") << "the entry is put back";
        // When only the index fails, the patch file may already have been written, so the listing
        // is not compared in that case. The inner choice avoids building a string from a null
        // pointer.
        if (std::string(c.folderInTheWay ? c.folderInTheWay : "") != "index.txt") {
            EXPECT_EQ(Files(Bass()), before) << "nothing is created";
        }
        for (const std::string& name : Files(Bass())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        // Only the blocking folder is removed; an index.txt that was unlinked for it is not
        // written again. The index case therefore has to stay last in the table.
        if (!inTheWay.empty()) rmdir(inTheWay.c_str());
        unlink((Bass() + "/005_Saw Voice.vmo").c_str());
    }
}

// Builds a zip with one program, registers it as a fourth bank and tries to store into it both by
// the look of the menu and by the command itself.
TEST_F(BankCommands, AnArchiveBanksStoreItemsAreDisabledAndRefused)
{
    ZipWriter zip;
    const std::string saw = ReadFile(Bass() + "/000_Saw Voice.vmo");
    // One CRLF line makes "Saw" program 0, and the patch entry must be called "000_Saw.vmo" to
    // match it.
    zip.Add("Zipped/index.txt", std::vector<unsigned char>({'S', 'a', 'w', '\r', '\n'}));
    zip.Add("Zipped/000_Saw.vmo", std::vector<unsigned char>(saw.begin(), saw.end()));
    const std::vector<unsigned char> bytes = zip.Finish();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the bank is read from it.
    std::ofstream(rig->data.file("Patches/Zipped.zip"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The trailing space and byte 3 mark the bank as an archive; they are not part of its name,
    // and the menu shows "[R]" in their place.
    rig->synth->SetBankName(3, "Zipped \x03");
    // With four banks registered, 8840 is 8837 + 3 and selects the archive. <New Bank...> has
    // moved on to 8841, as checked below.
    W()->SendCommand(8840);
    ASSERT_STREQ(rig->synth->Bank()->m_szNames[0], "Saw");
    W()->RefreshBankMenus();
    EXPECT_EQ(Item(Internals(W()).m_pBankSelectMenu, 3).first, "Zipped\t[R]");
    EXPECT_EQ(Item(Internals(W()).m_pBankSelectMenu, 5), std::make_pair(std::string("<New Bank...>"), 8841));
    const CPopupMenu* store = Internals(W()).m_pStoreMenu;
    ASSERT_EQ(store->m_iCount, 128);
    for (int k : {0, 1, 127}) EXPECT_EQ(State(store, k), 1) << k;
    // Slot 1 (8698 + 1) is sent directly, past the disabled menu item, so the command has to
    // refuse it by itself.
    W()->SendCommand(8699);
    EXPECT_STREQ(rig->synth->Bank()->m_szNames[1], "");
    struct stat st;
    // Storing must not create a folder named after the bank, so stat has to fail.
    EXPECT_NE(stat(rig->data.file("Patches/Zipped").c_str(), &st), 0) << "no folder beside the archive";
}

// Steps forward and back, then tries to step past both ends of the five listed programs.
TEST_F(BankCommands, TheArrowsStepToTheNextListedProgramAndReportIt)
{
    ASSERT_EQ(W()->SendCommand(kCmdNextProgram), 1);
    // Cleared between the command and the idle ticks, so what is compared next was reported by the
    // ticks that carried out the load.
    host.calls.clear();
    host.edits = 0;
    Idle();
    // The host gets the zero-based program, 1, while the window shows the same program as " 2:".
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ForceProgramChange(1)", "UpdateDisplay"}));
    EXPECT_EQ(host.edits, 128);
    EXPECT_EQ(rig->Line(1), " 2: Saw Lowpass");
    W()->SendCommand(kCmdPreviousProgram);
    Idle();
    EXPECT_EQ(rig->Line(1), " 1: Saw Voice");
    // Nothing before the first program and nothing after the last.
    host.calls.clear();
    W()->SendCommand(kCmdPreviousProgram);
    Idle();
    EXPECT_TRUE(host.calls.empty());
    // The fifth program is the last one listed, so the next arrow has nowhere to go although the
    // bank has 128 slots.
    W()->SendCommand(kCmdLoadProgramFirst + 4);
    Idle();
    ASSERT_EQ(rig->Line(1), " 5: Grain Saw");
    host.calls.clear();
    W()->SendCommand(kCmdNextProgram);
    Idle();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(rig->Line(1), " 5: Grain Saw");
}

// Selecting a bank changes the names on offer but not the patch that is being edited.
TEST_F(BankCommands, SelectingABankReadsItsNamesKeepsTheProgramAndReportsIt)
{
    CInstrumentBox* shown = W()->GetProgramBox();
    host.calls.clear();
    // 8838 is 8837 + 1, the second bank.
    W()->SendCommand(8838);
    EXPECT_STREQ(rig->synth->Bank()->m_szBankFolder, "Velmora Effect");
    EXPECT_EQ(rig->synth->Bank()->m_iBankIndex, 1);
    // The same box object, not just an equal name: the patch was not loaded again.
    EXPECT_EQ(W()->GetProgramBox(), shown);
    EXPECT_EQ(rig->Line(2), "|(Velmora Effect)");
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.front(), "ForceProgramChange(0)");
    W()->RefreshBankMenus();
    // The program number is still 0, but the check mark also depends on the bank, so item 0 of the
    // new bank stays unmarked.
    EXPECT_EQ(State(Internals(W()).m_pLoadMenu, 0), 0) << "the shown program came from another bank";
    EXPECT_EQ(Item(Internals(W()).m_pLoadMenu, 0).first, "1. Input Thru");
}

// Creates one bank, then tries names that leave the folder, are hidden, are too long or are taken.
// Each of these must give exactly one message and leave disk and host untouched.
TEST_F(BankCommands, ANewBankIsAFolderUnderPatchesAndOnlyASafeNewNameMakesOne)
{
    g_strings = {"Test"};
    W()->SendCommand(8840);
    struct stat st;
    ASSERT_EQ(stat(rig->data.file("Patches/Test").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // BankHost answers this call by registering and loading the bank, which is how "Test" becomes
    // bank 3 and the selected one.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "LoadPatchDir(Test)"), host.calls.end());
    EXPECT_STREQ(rig->synth->Bank()->m_szBankFolder, "Test");
    // The menu is read without calling RefreshBankMenus, so it must already be up to date when the
    // command returns.
    EXPECT_EQ(Item(Internals(W()).m_pBankSelectMenu, 3).first, "Test");
    EXPECT_EQ(State(Internals(W()).m_pBankSelectMenu, 3), 3);

    // The expected message stops after the first four letters, so the test does not fix how much
    // of the 64 characters is shown.
    const std::string tooLong(64, 'b');
    struct Case {
        std::string name;
        const char* alert;
    } cases[] = {
        {"../x", "Unable to create bank ../x: "},
        {"a/b", "Unable to create bank a/b: "},
        {".hidden", "Unable to create bank .hidden: "},
        {tooLong, "Unable to create bank bbbb"},
        {"Velmora Bass", "Unable to create bank "},
        {"Test", "Unable to create bank "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_alerts.clear();
        host.calls.clear();
        // Both the data folder and Patches are listed, because "../x" would put its folder next to
        // Patches and not inside it.
        const std::vector<std::string> before = Files(rig->data.path());
        const std::vector<std::string> banks = Files(rig->data.file("Patches"));
        g_strings = {c.name};
        // The id is worked out from the count because "Test" has shifted it: with four banks it is
        // 8841, and 8840 would now select "Test".
        W()->SendCommand(8837 + uint32_t(g_iInstalledBankCount));
        ASSERT_EQ(g_alerts.size(), 1u);
        EXPECT_EQ(g_alerts[0].rfind(c.alert, 0), 0u) << g_alerts[0];
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(Files(rig->data.path()), before);
        EXPECT_EQ(Files(rig->data.file("Patches")), banks);
    }
    // Cancel: nothing at all.
    g_alerts.clear();
    // The earlier answers are used up, so AnswerString finds an empty queue and plays Cancel.
    W()->SendCommand(8837 + uint32_t(g_iInstalledBankCount));
    EXPECT_TRUE(g_alerts.empty());
}

// The comma-separated list becomes menu items after the fixed first one: 9385 asks for the list
// itself, and 9386 plus k installs name k.
TEST_F(BankCommands, BankInstallOffersTheListAndEachInstallableBank)
{
    g_pResource->SetBankList("Bank A,Bank B", false);
    W()->RefreshBankMenus();
    const Menu& menu = Native(Internals(W()).m_pBankInstallMenu);
    EXPECT_EQ(menu.items, (std::vector<std::pair<std::string, int>>{
                              {"Update Bank List...", 9385}, {"Bank A", 9386}, {"Bank B", 9387}}));
    W()->SendCommand(9387);
    W()->SendCommand(9385);
    // 9390 would be name 4, but only names 0 and 1 exist; the comparison below shows that it
    // reaches the host with nothing.
    W()->SendCommand(9390);   // no such name
    EXPECT_EQ(host.calls, (std::vector<std::string>{"InitiateBankUpdate(Bank B)", "InitiateBankUpdate()"}));
    // g_pResource is shared by the tests, so the list is emptied again.
    g_pResource->SetBankList("", false);
}

// Runs the Properties dialog with an ordinary name, with one of 39 characters, with a longer one
// and with Cancel, reading the result from the same box each time.
TEST_F(BankCommands, PatchPropertiesKeepsWhatTheBoxesHold)
{
    g_properties = {"Bright Saw", "Me", "T"};
    W()->SendCommand(kCmdPatchProperties);
    CInstrumentBox* box = W()->GetProgramBox();
    EXPECT_STREQ(box->GetPatchName(), "Bright Saw");
    EXPECT_STREQ(box->m_szAuthor, "Me");
    EXPECT_STREQ(box->m_szDescription, "T");
    EXPECT_EQ(rig->Line(1), " 1: Bright Saw");
    // A name of 39 characters is kept whole, shown and stored that way; a longer one is cut.
    g_properties = {std::string(39, 'n'), "", ""};
    W()->SendCommand(kCmdPatchProperties);
    EXPECT_EQ(std::string(box->GetPatchName()), std::string(39, 'n'));
    EXPECT_EQ(rig->Line(1), " 1: " + std::string(39, 'n'));
    {
        // Saves and loads through a fresh box, so the name can only have come from the stored
        // bytes. Rewind is needed because saving leaves the storage positioned behind what it
        // wrote.
        CStorage saved;
        box->Save(&saved);
        saved.Rewind();
        CInstrumentBox again;
        again.Load(&saved);
        EXPECT_EQ(std::string(again.GetPatchName()), std::string(39, 'n'));
    }
    // 45 characters come out as 39. AnswerProperties itself writes no more than kAppNameSize with
    // the closing zero, so the cut may fall there or later.
    g_properties = {std::string(45, 'm'), "", ""};
    W()->SendCommand(kCmdPatchProperties);
    EXPECT_EQ(std::string(box->GetPatchName()), std::string(39, 'm'));
    // Cancel changes nothing.
    g_properties.clear();
    W()->SendCommand(kCmdPatchProperties);
    EXPECT_EQ(std::string(box->GetPatchName()), std::string(39, 'm'));
}

namespace {

std::vector<int> g_answers;   // alert buttons, from 0
// Work to run once, inside the next alert, as if it happened while the message is on the screen.
std::function<void()> g_duringAlert;
// Records the text, runs the scheduled work and only then answers. Without a scripted answer it
// picks button 0.
int ScriptedAlert(const char*, const char* text, const char**, int)
{
    g_alerts.push_back(text ? text : "");
    if (g_duringAlert) {
        // The work is taken out and cleared before it runs, so an alert raised by the work itself
        // does not start it a second time.
        auto during = g_duringAlert;
        g_duringAlert = nullptr;
        during();
    }
    int answer = 0;
    if (!g_answers.empty()) {
        answer = g_answers.front();
        g_answers.erase(g_answers.begin());
    }
    // Buttons are reported from 1000 up: 1000 is the first button, 1001 the second.
    return 1000 + answer;
}

}   // namespace

TEST_F(BankCommands, CancellingTheSubPatchWarningLoadsNothing)
{
    // The root hands its alert callback to MsgBox with every event.
    rig->Root()->AppAlert = ScriptedAlert;
    // SendCommand is called on the window here and not through the root, so MsgBox has to be given
    // the callback directly.
    MsgBoxSetCallback(ScriptedAlert);
    // Button 1 is the refusing answer, returned as 1001.
    g_answers = {1};
    // Setting the level alone makes the window believe it is inside a subpatch; it is put back to
    // 0 at the end, before the rig is taken down.
    Internals(W()).m_iSubPatchLevel = 1;
    CInstrumentBox* shown = W()->GetProgramBox();
    W()->SendCommand(kCmdLoadProgramFirst + 1);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0], "WARNING: You are loading into a subpatch!\nAre you sure ?");
    // A wrongly queued load would only show after an idle tick, so the ticks run before the
    // checks.
    Idle();
    EXPECT_EQ(W()->GetProgramBox(), shown);
    EXPECT_EQ(rig->synth->PendingProgram(), -1);
    Internals(W()).m_iSubPatchLevel = 0;
}

// Draws a connection that closes a loop and lets the host change the program while the question is
// open. A load at that moment would replace the patch whose boxes are being connected.
TEST_F(BankCommands, AHostProgramChangeDuringTheLoopQuestionWaitsForTheAnswer)
{
    // The root hands its alert callback to MsgBox with every event.
    rig->Root()->AppAlert = ScriptedAlert;
    MsgBoxSetCallback(ScriptedAlert);
    g_answers = {0};   // make the connection anyway
    KSynth* synth = rig->synth;
    // Runs inside ScriptedAlert: the request is made, and three idle ticks must leave it pending.
    g_duringAlert = [synth] {
        // The shell's dialog keeps the editor's idle running, and the host changes the program.
        synth->LoadProgram(0, 1);
        for (int i = 0; i < 3; i++) synth->EditorIdle();
    };
    // The pointers are kept so that the checks can tell whether the patch was replaced and look at
    // the very boxes that were connected.
    CInstrument* patch = W()->m_pPatch;
    CBox* generator = patch->FindBox("Generator1");
    CBox* controller = patch->FindBox("Controller1");
    ASSERT_TRUE(generator && controller);
    KGUI* root = rig->Root();
    // Sends one event at a point given in window coordinates. The control key is set for that
    // event only, so a later event does not inherit it.
    auto mouse = [&](uint32_t code, CPoint p, bool control) {
        root->m_iModifiers = control ? 1 : 0;
        // The shell counts y from the opposite edge: in a root 600 high, y 100 is sent as 500.
        root->OnShellMouse(code, 0, CPoint{p.x, root->m_iHeight - p.y});
        root->m_iModifiers = 0;
    };
    const int cell = SkinMetrics::CellSize;
    // Three cells along and half a cell up from the box's origin, the same spot on both boxes.
    const CPoint from = {controller->m_iX + 3 * cell, controller->m_iY + cell / 2};
    const CPoint to = {generator->m_iX + 3 * cell, generator->m_iY + cell / 2};
    // A control-click on the controller starts the connection; the pointer then moves with no
    // button held, and a plain click on the generator ends it and raises the question.
    mouse(kMouseMMOV, from, true);
    mouse(kMouseLBDN, from, true);
    mouse(kMouseLBUP, from, true);
    mouse(kMouseMMOV, {(from.x + to.x) / 2, (from.y + to.y) / 2}, false);
    mouse(kMouseMMOV, to, false);
    rig->Paint();
    mouse(kMouseLBDN, to, false);
    mouse(kMouseLBUP, to, false);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_NE(g_alerts[0].find("infinite loop"), std::string::npos);
    EXPECT_EQ(W()->m_pPatch, patch) << "no load inside the question";
    EXPECT_GE(generator->m_pMachine->FindInputBox(controller), 0) << "the answered connection is made";
    // Answering does not load by itself: the request is still waiting and is carried out by the
    // idle ticks that follow.
    EXPECT_EQ(rig->synth->PendingProgram(), 1);
    Idle(3);
    EXPECT_EQ(rig->synth->PendingProgram(), -1);
    // Both counters have to be back at 0 once the question and the load are over.
    EXPECT_EQ(rig->synth->BusyCount(), 0);
    EXPECT_EQ(W()->m_iEditCounter.load(), 0);
    EXPECT_EQ(rig->Line(1), " 2: Saw Lowpass");
}

// The file is removed while the index still names the program, so the menu command finds an entry
// without a patch.
TEST_F(BankCommands, AnUnreadableProgramBecomesAnOutputOnlyPatchInItsPlace)
{
    ASSERT_EQ(unlink((Bass() + "/001_Saw Lowpass.vmo").c_str()), 0);
    W()->SendCommand(kCmdLoadProgramFirst + 1);
    Idle();
    ASSERT_FALSE(g_alerts.empty());
    EXPECT_NE(g_alerts[0].find("Unable To Read File"), std::string::npos) << g_alerts[0];
    ASSERT_EQ(W()->m_iFrameCount, 1);
    EXPECT_STREQ(W()->m_pFrames[0]->m_pBox->m_szName, "Output1");
    // The replacement patch keeps the program number 1, which is what lets the next arrow go on to
    // program 2, shown as " 3:".
    EXPECT_EQ(W()->GetProgramBox()->GetInstrument()->m_iProgram, 1);
    // Only the number is compared; the name shown after it is not laid down here.
    EXPECT_EQ(rig->Line(1).rfind(" 2:", 0), 0u) << rig->Line(1);
    // The arrows go on from there.
    W()->SendCommand(kCmdNextProgram);
    Idle();
    EXPECT_EQ(rig->Line(1), " 3: Enveloped Lowpass");
}

namespace {

// A shell that shows its forms as windows of the editor: it keeps the buffers it was handed and
// answers later (kAppDialogPending); the test types into them and answers through the root.
struct PendingForm {
    int shown = 0;
    // This and the fields below point into buffers owned by the editor, so they are used only
    // between the showing of the form and its answer.
    char* text = nullptr;   // the text dialog's text
    char* fields[3] = {};   // name, author, description
};
PendingForm g_pending;
// Remembers where the text must go and returns without an answer, so the command ends while the
// form stays open.
int PendString(const char*, const char*, char* text, void*)
{
    ++g_pending.shown;
    g_pending.text = text;
    return kAppDialogPending;
}
int PendProperties(char* name, char* author, char* description, void*)
{
    ++g_pending.shown;
    g_pending.fields[0] = name, g_pending.fields[1] = author, g_pending.fields[2] = description;
    return kAppDialogPending;
}

}   // namespace

// The form is open while the command has returned: nothing has changed yet, the editor takes no
// input, loads wait; once answered the command does what it does with an answer given at once,
// and a cancelled form does nothing.
TEST_F(BankCommands, AFormAnsweredAfterItsCommandReturnedDoesWhatAnAnswerAtOnceDoes)
{
    // Replaces the dialogs from SetUp that answer within the call.
    rig->Root()->AppDialogGetString = PendString;
    rig->Root()->AppDialogProperties = PendProperties;
    CInstrumentBox* box = W()->GetProgramBox();
    struct Case {
        const char* what;
        uint32_t command;
        std::function<void()> type;   // what the person types before OK
        std::function<void()> check;   // the result of OK
    } cases[] = {
        {"Properties", kCmdPatchProperties,
         [] {
             std::snprintf(g_pending.fields[0], kAppNameSize, "%s", "Bright Saw");
             std::snprintf(g_pending.fields[1], kAppAuthorSize, "%s", "Me");
             std::snprintf(g_pending.fields[2], kAppDescriptionSize, "%s", "T");
         },
         [&] {
             EXPECT_STREQ(box->GetPatchName(), "Bright Saw");
             EXPECT_STREQ(box->m_szAuthor, "Me");
             EXPECT_STREQ(box->m_szDescription, "T");
             EXPECT_EQ(rig->Line(1), " 1: Bright Saw");
         }},
        {"New Bank", 8837 + uint32_t(g_iInstalledBankCount),
         [] { std::snprintf(g_pending.text, kAppTextSize, "%s", "Later"); },
         [&] {
             struct stat st;
             EXPECT_EQ(stat(rig->data.file("Patches/Later").c_str(), &st), 0);
             EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "LoadPatchDir(Later)"), host.calls.end());
             EXPECT_STREQ(rig->synth->Bank()->m_szBankFolder, "Later");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cancel runs first because it must leave everything as it was, so OK starts from the same
        // state. The other way round, the new bank would raise the count and the same command id
        // would select "Later".
        for (const bool ok : {false, true}) {
            g_pending = PendingForm();
            host.calls.clear();
            const std::string name = box->GetPatchName();
            const std::vector<std::string> files = Files(rig->data.file("Patches"));
            W()->SendCommand(c.command);
            ASSERT_EQ(g_pending.shown, 1);
            EXPECT_TRUE(rig->Root()->FormPending());
            // The modal depth is kept per root and is what marks this editor as waiting.
            EXPECT_GT(MsgBoxModalDepth(rig->Root()), 0);
            // A click meanwhile reaches nothing; a second form is not asked for.
            EXPECT_EQ(rig->Root()->OnShellMouse(kMouseLBDN, 0, CPoint{100, 100}), 0);
            // Sent directly to the window, past the blocked mouse; the count staying at 1 shows
            // that the command itself declines a second form.
            W()->SendCommand(c.command);
            EXPECT_EQ(g_pending.shown, 1);
            Idle();
            // Typing only fills the form's buffers. The next two checks show that the box and the
            // folder change no earlier than AnswerForm.
            c.type();
            EXPECT_STREQ(box->GetPatchName(), name.c_str());
            EXPECT_EQ(Files(rig->data.file("Patches")), files);
            rig->Root()->AnswerForm(ok ? 1 : 0);
            EXPECT_FALSE(rig->Root()->FormPending());
            EXPECT_EQ(MsgBoxModalDepth(rig->Root()), 0);
            if (ok) {
                c.check();
            } else {
                EXPECT_STREQ(box->GetPatchName(), name.c_str());
                EXPECT_EQ(Files(rig->data.file("Patches")), files);
                EXPECT_TRUE(host.calls.empty());
            }
        }
    }
    // The editor closing with a form open: the form goes with the root, the answer never comes.
    W()->SendCommand(kCmdPatchProperties);
    ASSERT_TRUE(rig->Root()->FormPending());
    // Destroys the root with the form still open. TearDown copes with the empty pointer.
    rig.reset();
    // Asked without a root, since the rig's root is gone; a count left behind would show here.
    EXPECT_EQ(MsgBoxModalDepth(nullptr), 0);
}

// A form waiting in one instance holds back that instance's loads only: a host's program change
// in a second instance with its editor open is loaded at that editor's next idle tick.
TEST_F(BankCommands, AFormWaitingInOneInstanceHoldsNoOtherInstancesLoad)
{
    rig->Root()->AppDialogProperties = PendProperties;
    g_pending = PendingForm();
    // A second, complete editor with its own synth and root, living beside the fixture's.
    WindowRig other;
    CInstrumentBox* otherShown = other.W()->GetProgramBox();
    const std::string second = other.synth->GetProgramName(1);
    ASSERT_FALSE(second.empty());
    // If program 1 had the name already shown, the comparison after the load would pass without
    // any load.
    ASSERT_NE(second, otherShown->GetPatchName());
    const std::string ownName = W()->GetProgramBox()->GetPatchName();

    W()->SendCommand(kCmdPatchProperties);
    ASSERT_EQ(g_pending.shown, 1);
    ASSERT_TRUE(rig->Root()->FormPending());
    // Both hosts change the program; each editor runs its idle tick.
    other.synth->LoadProgram(0, 1);
    // The same request goes to both synths, so the open form is what makes the outcomes differ.
    rig->synth->LoadProgram(0, 1);
    other.synth->EditorIdle();
    Idle();
    EXPECT_STREQ(other.W()->GetProgramBox()->GetPatchName(), second.c_str()) << "held by the other instance's form";
    EXPECT_EQ(other.synth->PendingProgram(), -1);
    EXPECT_EQ(other.Line(1), " 2: " + second);
    EXPECT_STREQ(W()->GetProgramBox()->GetPatchName(), ownName.c_str()) << "the form's own instance waits";
    EXPECT_EQ(MsgBoxModalDepth(other.Root()), 0);
    EXPECT_GT(MsgBoxModalDepth(rig->Root()), 0);
    // Once answered, the waiting instance loads too.
    rig->Root()->AnswerForm(0);
    Idle();
    EXPECT_EQ(rig->synth->PendingProgram(), -1);
    EXPECT_EQ(rig->Line(1).rfind(" 2:", 0), 0u) << rig->Line(1);
}

namespace {

// A shell whose menus and questions answer from a script, at once or later: later, each answers
// kAppDialogPending and the test hands the script's next answer to the root.
struct ChoiceScript {
    std::vector<int> answers;   // menu ids and question answers (1000 + button), in order
    bool later = false;
    int menus = 0, questions = 0;
    // Takes the answers in order; a script that has run out gives -1, which counts as a dismissed
    // menu.
    int Next()
    {
        if (answers.empty()) return -1;
        const int next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
};
ChoiceScript g_choices;
// When answering later the script is left untouched, and the test itself takes the next answer
// from it and hands it to the root.
int ScriptMenu(int, int, void*, void*)
{
    ++g_choices.menus;
    return g_choices.later ? kAppDialogPending : g_choices.Next();
}
// Holds back only questions whose style allows it. One without kAppAlertMayPend needs its answer
// within the call, so it takes the next scripted one even in later mode.
int ScriptQuestion(const char*, const char* text, const char**, int style)
{
    ++g_choices.questions;
    g_alerts.push_back(text ? text : "");
    return g_choices.later && (style & kAppAlertMayPend) ? kAppDialogPending : g_choices.Next();
}

// Sorted, so that a mere change in the order of the frames does not count as a change of the
// patch. Empty frame slots are skipped.
std::vector<std::string> FrameNames(CInstrumentWindowComponent* w)
{
    std::vector<std::string> names;
    for (int i = 0; i < w->m_iFrameCount; i++)
        if (w->m_pFrames[i] && w->m_pFrames[i]->m_pBox) names.push_back(w->m_pFrames[i]->m_pBox->m_szName);
    std::sort(names.begin(), names.end());
    return names;
}

}   // namespace

// The canvas menu, a module's title-bar menu and the questions they lead to, each answered inside
// the call and answered after the command returned: the same result. While a menu or question
// waits nothing has changed, the editor takes no input and a second menu is not shown.
TEST(LaterAnswers, AMenuOrQuestionAnsweredLaterDoesWhatAnAnswerAtOnceDoes)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    struct Case {
        const char* what;
        std::function<void(WindowRig&)> open;
        std::function<std::vector<int>(WindowRig&)> answers;
        std::function<void(WindowRig&, const std::vector<std::string>& framesBefore)> check;
    };
    const auto canvasMenu = [](WindowRig& rig) { rig.W()->OnRButtonDown(0, CPoint{900, 300}); };
    // Returns an action that makes the named module current and then opens its menu; the menu
    // command acts on the current module.
    const auto moduleMenu = [](const char* box) {
        return [box](WindowRig& rig) {
            CInstrumentWindowComponent* w = rig.W();
            for (int i = 0; i < w->m_iFrameCount; i++)
                if (w->m_pFrames[i] && std::strcmp(w->m_pFrames[i]->m_pBox->m_szName, box) == 0)
                    w->m_pCurrent = w->m_pFrames[i];
            w->SendCommand(kCmdModuleMenu);
        };
    };
    // The Input item of Generator1's menu whose box Generator1 already feeds: a loop. The
    // inputs Generator1 had before.
    static int inputsBefore = 0;
    // Reads the Input menu as it was last built, so the module menu must have been shown before
    // this is called. It also notes the input count that the check compares with.
    const auto loopSource = [](WindowRig& rig) -> int {
        CInstrument* patch = rig.W()->m_pPatch;
        CBox* target = patch->FindBox("Generator1");
        inputsBefore = target && target->m_pMachine ? target->m_pMachine->m_iInputCount : -1;
        const Menu& input = g_menus[Handle(Internals(rig.W()).m_pInputMenu->m_pNative)];
        for (size_t i = 2; i < input.items.size(); i++) {
            CBox* source = patch->FindBox(input.items[i].first.c_str());
            // Skips items that name no box of this patch, and Generator1 itself.
            if (!source || source == target) continue;
            static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
            // The marks are cleared before each search, so that one candidate's walk does not
            // affect the next.
            patch->ForEachBox(kAll, [](CBox* b) { b->m_bVisited = 0; });
            if (CBox::IsReachable(source, target)) return input.items[i].second;
        }
        // Marks the test as failed but goes on; the -1 then acts as a dismissed menu.
        ADD_FAILURE() << "no Input item closes a loop";
        return -1;
    };
    const auto inputsOfGenerator = [](WindowRig& rig) {
        CBox* target = rig.W()->m_pPatch->FindBox("Generator1");
        return target && target->m_pMachine ? target->m_pMachine->m_iInputCount : -1;
    };
    const Case cases[] = {
        {"New Patch > Empty Patch, OK", canvasMenu,
         [](WindowRig&) {
             // The menu item first, then 1000 for the first button of the question that it raises.
             return std::vector<int>{8550, 1000};
         },
         [](WindowRig& rig, const std::vector<std::string>&) {
             EXPECT_EQ(FrameNames(rig.W()), std::vector<std::string>{"Output1"});
             // The engine must play the very instrument that the editor shows, not merely one that
             // looks the same.
             EXPECT_EQ(rig.synth->m_pInstrument.load(), rig.W()->GetProgramBox()->GetInstrument());
         }},
        {"New Patch > Empty Patch, cancelled", canvasMenu,
         [](WindowRig&) {
             return std::vector<int>{8550, 1001};
         },
         [](WindowRig& rig, const std::vector<std::string>& before) {
             EXPECT_EQ(FrameNames(rig.W()), before);
             EXPECT_EQ(rig.Line(1), " 1: Saw Voice");
         }},
        {"canvas menu dismissed", canvasMenu, [](WindowRig&) { return std::vector<int>{-1}; },
         [](WindowRig& rig, const std::vector<std::string>& before) { EXPECT_EQ(FrameNames(rig.W()), before); }},
        {"title bar > Delete", moduleMenu("Amplifier1"), [](WindowRig&) { return std::vector<int>{kCmdDeleteModule}; },
         [](WindowRig& rig, const std::vector<std::string>&) {
             EXPECT_EQ(rig.W()->m_pPatch->FindBox("Amplifier1"), nullptr);
         }},
        {"title bar > Input into a loop, Yes", moduleMenu("Generator1"),
         [&](WindowRig& rig) {
             return std::vector<int>{loopSource(rig), 1000};
         },
         [&](WindowRig& rig, const std::vector<std::string>&) {
             ASSERT_FALSE(g_alerts.empty());
             EXPECT_NE(g_alerts.back().find("infinite loop"), std::string::npos);
             // The count was taken by loopSource just before the menu was answered, so exactly one
             // more means that just this connection was made.
             EXPECT_EQ(inputsOfGenerator(rig), inputsBefore + 1) << "the answered connection is made";
         }},
        {"title bar > Input into a loop, No", moduleMenu("Generator1"),
         [&](WindowRig& rig) {
             return std::vector<int>{loopSource(rig), 1001};
         },
         [&](WindowRig& rig, const std::vector<std::string>&) { EXPECT_EQ(inputsOfGenerator(rig), inputsBefore); }},
    };
    for (const Case& c : cases) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (later ? ", answered later" : ", answered at once"));
            // A new rig for each run, so the answer given later starts from the same patch as the
            // one given at once.
            WindowRig rig;
            KGUI* root = rig.Root();
            root->AppShowMenu = ScriptMenu;
            root->AppAlert = ScriptQuestion;
            // The empty script dismisses the first showing with -1, which builds the menus without
            // changing anything.
            g_choices = ChoiceScript();
            const std::vector<std::string> before = FrameNames(rig.W());
            // A menu's items are known once it was built: shown once first, dismissed.
            c.open(rig);
            ASSERT_FALSE(root->FormPending());
            g_choices = ChoiceScript();
            // Worked out only now, because loopSource searches the menu that the first showing has
            // built.
            g_choices.answers = c.answers(rig);
            g_choices.later = later;
            c.open(rig);
            if (later) {
                int answered = 0;
                // A menu's answer may raise a question that waits in its turn, so New Patch goes
                // round twice, with 8550 and then 1000. The limit of 4 ends the loop should a form
                // never close.
                while (root->FormPending() && answered < 4) {
                    EXPECT_EQ(FrameNames(rig.W()), before) << "changed before the answer";
                    // No input and no second menu meanwhile.
                    const int menus = g_choices.menus;
                    EXPECT_EQ(root->OnShellMouse(kMouseRBDN, 0, CPoint{900, 450}), 0);
                    EXPECT_EQ(g_choices.menus, menus);
                    rig.synth->EditorIdle();
                    root->AnswerChoice(g_choices.Next());
                    ++answered;
                }
            }
            EXPECT_FALSE(root->FormPending());
            // An answer left over means that a menu or question of the script never appeared, even
            // if the result looks right.
            EXPECT_TRUE(g_choices.answers.empty()) << "every scripted answer was asked for";
            rig.synth->EditorIdle();
            c.check(rig, before);
        }
    }
}

// An editor that closes with a menu or question waiting drops it: nothing runs, nothing is left.
TEST(LaterAnswers, AMenuOrQuestionWaitingWhenTheEditorCloses)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    for (const bool question : {false, true}) {
        SCOPED_TRACE(question ? "question" : "menu");
        std::unique_ptr<WindowRig> rig(new WindowRig);
        KGUI* root = rig->Root();
        root->AppShowMenu = ScriptMenu;
        root->AppAlert = ScriptQuestion;
        g_choices = ChoiceScript();
        // The script holds no answers: the menu or question is left waiting and is never answered.
        g_choices.later = true;
        if (question)
            rig->W()->SendCommand(kNewPatchMenuFirst);
        else
            rig->W()->OnRButtonDown(0, CPoint{900, 300});
        ASSERT_TRUE(root->FormPending());
        EXPECT_GT(MsgBoxModalDepth(root), 0);
        // The root goes while something is still waiting on it; the depth must then return to 0.
        rig.reset();
        EXPECT_EQ(MsgBoxModalDepth(nullptr), 0);
    }
}

namespace {

AppAlertFn g_rigAlert = nullptr;
int g_alertsUnderLock = 0;

// The rig's alert, counting those shown while the calling thread holds the engine lock.
int AlertNotingTheLock(const char* title, const char* text, const char** buttons, int style)
{
    // EngineLockHeld speaks for the calling thread, so this must be read here, inside the alert,
    // and not after the command has returned.
    if (EngineLockHeld()) ++g_alertsUnderLock;
    return g_rigAlert ? g_rigAlert(title, text, buttons, style) : 1000;
}

}   // namespace

// A message about a bank's index is shown by the command that met it, once the engine lock that
// a host thread's save or load waits for is released: a message box waits for the person.
TEST_F(BankCommands, ABanksMessagesAreShownOutsideTheEngineLock)
{
    // Saved before the replacement: taken afterwards, it would hold AlertNotingTheLock, which
    // would then call itself without end.
    g_rigAlert = rig->Root()->AppAlert;
    rig->Root()->AppAlert = AlertNotingTheLock;
    MsgBoxSetCallback(AlertNotingTheLock);
    // A registered archive bank whose archive is gone.
    rig->synth->SetBankName(3, "Gone \x03");
    const std::string inTheWay = Bass() + "/index.txt";
    // The cases build on one another: the second rereads the index of the archive bank that the
    // first selected, and the third goes back to bank 0.
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* alert;   // start of the message
    } cases[] = {
        {"Bank Select", [&] { W()->SendCommand(kCmdBankSelectFirst + 3); }, "Unable to read : Gone/index.txt"},
        {"a program menu reading the index again",
         [&] {
             // Raising the generation makes the names already read count as stale, so refreshing
             // the menus reads the index again and meets the same error.
             ++g_iBankIndexGeneration;
             W()->RefreshBankMenus();
         },
         "Unable to read : Gone/index.txt"},
        {"Store Patch with the index in the way",
         [&] {
             // The archive bank is still selected from the cases before, so the folder bank has to
             // be chosen before its index is blocked.
             W()->SendCommand(kCmdBankSelectFirst + 0);
             unlink(inTheWay.c_str());
             ASSERT_EQ(mkdir(inTheWay.c_str(), 0755), 0);
             W()->SendCommand(kCmdStoreProgramFirst + 5);
         },
         "Error storing bank: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_alerts.clear();
        // Reset for each case so that the count belongs to this command's messages alone.
        g_alertsUnderLock = 0;
        c.act();
        EXPECT_FALSE(EngineLockHeld());
        ASSERT_FALSE(g_alerts.empty()) << "no message";
        EXPECT_EQ(g_alerts[0].rfind(c.alert, 0), 0u) << g_alerts[0];
        EXPECT_EQ(g_alertsUnderLock, 0) << "of " << g_alerts.size() << " messages";
    }
    rmdir(inTheWay.c_str());
    // The callback is global and outlives this test, so the rig's own is put back.
    MsgBoxSetCallback(g_rigAlert);
    unlink((Bass() + "/005_Saw Voice.vmo").c_str());
}
