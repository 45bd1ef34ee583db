// The program bank: index files, folder listings, folder and zip banks, loading and failures.
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "CReg.h"
#include "PatchFixtures.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// The settings file of this test program lies in a folder of its own.
class SettingsFolder : public ::testing::Environment {
public:
    // Runs once before the first test, and TearDown once after the last, so all tests in this
    // program share one settings folder.
    void SetUp() override
    {
        m_pDir = new TempDir;
        CReg::SetFolder(m_pDir->path().c_str());
        CReg::Unload();
    }
    void TearDown() override
    {
        CReg::Unload();
        delete m_pDir;
    }

private:
    TempDir* m_pDir = nullptr;
};
::testing::Environment* const g_pSettings = ::testing::AddGlobalTestEnvironment(new SettingsFolder);

// A data folder with "Patches/" and a bank object pointing at it.
struct BankFolder {
    BankFolder()
    {
        mkdir((dir.path() + "/Patches").c_str(), 0755);
        std::snprintf(bank.m_szDataPath, sizeof bank.m_szDataPath, "%s", dir.path().c_str());
    }
    std::string Folder(const std::string& name)
    {
        std::string f = dir.path() + "/Patches/" + name;
        mkdir(f.c_str(), 0755);
        return f;
    }
    // Binary mode keeps line ends and image bytes as given. The temporary stream closes at the end
    // of the statement, so the file is complete when the call returns.
    void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    bool Exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // Members are destroyed in reverse order, so the bank goes before the folder it points at.
    TempDir dir;
    CInstrumentBank bank;
};

// The image of a patch with n Generator boxes, named.
std::vector<unsigned char> PatchImage(const char* name, int generators)
{
    CInstrumentBox box;
    box.SetPatchName(name);
    CInstrument* p = box.GetInstrument();
    for (int i = 0; i < generators; i++) p->AddBox("Generator");
    p->AddBox("Output");
    // Only the first generator is wired to the output. The others just raise the box count, which
    // lets a test tell the images apart; with 0 generators there is nothing to connect.
    if (generators) p->ConnectByName("Output1", "Generator1", 1.0f);
    return ImageOf(&box);
}

// Counts CR LF pairs only, so a lone LF adds nothing: "a\r\nb\n" gives 1. Testing i + 1 against
// the size keeps an empty string from wrapping below zero.
int CountLines(const std::string& text)
{
    int n = 0;
    for (size_t i = 0; i + 1 < text.size(); i++)
        if (text[i] == '\r' && text[i + 1] == '\n') n++;
    return n;
}

TEST(BankIndex, LinesWithSeparatorsNameThePrograms)
{
    BankFolder b;
    std::string folder = b.Folder("Basic");
    // The third line ends in LF alone, so both line endings have to be accepted.
    b.Write(folder + "/index.txt", "A\r\n-\r\nB\n" + std::string(50, 'x') + "\r\n");
    ASSERT_TRUE(b.bank.SetBankIndexPath("Basic"));
    EXPECT_EQ(b.bank.m_iIndexSource, kIndexFromFolder);
    EXPECT_STREQ(b.bank.m_szNames[0], "A");
    EXPECT_STREQ(b.bank.m_szNames[1], "-");
    EXPECT_STREQ(b.bank.m_szNames[2], "B");
    EXPECT_EQ(std::strlen(b.bank.m_szNames[3]), 39u);   // cut to 39 characters
    char name[kProgramNameSize];
    // The separator keeps its slot in m_szNames but takes no program number: slot 2 holds B, yet B
    // is program 1. Numbers outside the list, 300 and -1 below, give an empty name.
    b.bank.GetListedProgramName(1, name, sizeof name);
    EXPECT_STREQ(name, "B");
    b.bank.GetListedProgramName(300, name, sizeof name);
    EXPECT_STREQ(name, "");
    b.bank.GetListedProgramName(-1, name, sizeof name);
    EXPECT_STREQ(name, "");
    char path[kBankPathSize], entry[kBankPathSize];
    // Starts as true so that the check below proves the call really cleared it.
    bool zip = true;
    ASSERT_TRUE(b.bank.GetProgramFile(1, path, sizeof path, entry, sizeof entry, &zip));
    EXPECT_FALSE(zip);
    // The file name is the program number in three digits, an underscore and the name. The number
    // skips separators, hence 001 and not 002.
    EXPECT_EQ(std::string(path), folder + "/001_B.vmo");
}

TEST(BankIndex, FolderWithoutIndexIsListedAndGetsOne)
{
    BankFolder b;
    std::string folder = b.Folder("Listed");
    // Only the first two names fit the pattern of three digits, underscore, name and lower-case
    // .vmo. The others each break one part of it: a minus sign, two digits, letters, another
    // extension, an upper-case extension.
    for (const char* f : {"000_Init.vmo", "003_Pad.vmo", "-5_Minus.vmo", "12_Short.vmo", "abc_Letters.vmo",
                          "004_Text.txt", "005_Upper.VMO"})
        b.Write(folder + "/" + f, "x");
    ASSERT_TRUE(b.bank.SetBankIndexPath("Listed"));
    EXPECT_EQ(b.bank.m_iIndexSource, kIndexFromListing);
    for (int k = 0; k < kBankNameEntries; k++) {
        const char* want = k == 0 ? "Init" : k == 3 ? "Pad" : "";
        EXPECT_STREQ(b.bank.m_szNames[k], want) << k;
    }
    std::string index = b.dir.read("Patches/Listed/index.txt");
    EXPECT_EQ(CountLines(index), 128);
    // Programs 1 and 2 are missing and become empty lines, which keeps Pad on the line of program
    // 3. "Init" and three line ends take 10 characters, so the first 12 end in "Pa".
    EXPECT_EQ(index.substr(0, 12), "Init\r\n\r\n\r\nPa");
    // Read again: now from the index, with the same names.
    b.bank.ReadIndex();
    EXPECT_EQ(b.bank.m_iIndexSource, kIndexFromFolder);
    EXPECT_STREQ(b.bank.m_szNames[3], "Pad");
}

// Temporary files of a killed save are never listed as programs, and opening the bank
// removes the stale ones.
TEST(BankIndex, TemporaryFilesAreNotProgramsAndStaleOnesGo)
{
    for (bool indexed : {false, true}) {
        BankFolder b;
        std::string folder = b.Folder("Killed");
        const std::string ended = std::to_string(testsupport::EndedProcessId());
        b.Write(folder + "/001_Lead.vmo", "x");
        // The empty first line stands for program 0 and puts Lead in slot 1, matching the number
        // in its file name. Both passes of the loop therefore expect the same names.
        if (indexed) b.Write(folder + "/index.txt", "\r\nLead\r\n");
        // The names are a dot, the target file, ".tmp", a process id and a counter. The id belongs
        // to a process that has ended and the files are aged below, so they count as stale.
        const std::string temps[] = {"/.001_Lead.vmo.tmp" + ended + "_0", "/.002_New.vmo.tmp" + ended + "_1",
                                     "/.index.txt.tmp" + ended + "_2"};
        for (const std::string& t : temps) {
            b.Write(folder + t, "");
            ASSERT_TRUE(testsupport::AgeFile(folder + t, 600));
        }
        ASSERT_TRUE(b.bank.SetBankIndexPath("Killed"));
        for (int k = 0; k < kBankNameEntries; k++)
            EXPECT_STREQ(b.bank.m_szNames[k], k == 1 ? "Lead" : "") << k << (indexed ? " indexed" : " listed");
        for (const std::string& t : temps) EXPECT_FALSE(b.Exists(folder + t)) << t << (indexed ? " indexed" : "");
    }
}

// The written index has 128 lines, for programs 0 to 127. Writing one here would make the next
// read use it and lose program 200, so the folder has to stay without an index.
TEST(BankIndex, ListingWithProgramsBeyond127KeepsThemAndWritesNoIndex)
{
    BankFolder b;
    std::string folder = b.Folder("Large");
    b.Write(folder + "/000_First.vmo", "x");
    b.Write(folder + "/200_Late.vmo", "x");
    ASSERT_TRUE(b.bank.SetBankIndexPath("Large"));
    EXPECT_STREQ(b.bank.m_szNames[200], "Late");
    EXPECT_FALSE(b.Exists(folder + "/index.txt"));
    // Every read lists the folder again, so program 200 stays.
    b.bank.ReadIndex();
    EXPECT_EQ(b.bank.m_iIndexSource, kIndexFromListing);
    EXPECT_STREQ(b.bank.m_szNames[200], "Late");
}

TEST(BankIndex, NamesThatWouldLeaveTheBankFolderAreRefused)
{
    BankFolder b;
    MsgRecorder msgs;
    // Covers path separators, parent folders, an empty name, control bytes and a name of 67
    // characters. Byte 3 marks an archive bank when it ends the name after a space; in the middle
    // of a name it is refused.
    for (const char* bad : {"../Elsewhere", "a/b", "..", "", "Tab\tName", "Mid\x03marker",
                            "A name far too long to be a registered bank folder name of 64 chars"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(b.bank.SetBankIndexPath(bad));
        // A refused name must not be left behind as the current bank path.
        EXPECT_STREQ(b.bank.m_szIndexPath, "");
    }
    // The refused names are quoted with their control bytes escaped.
    EXPECT_TRUE(msgs.Saw("Unable to use the bank folder: Tab\\x09Name"));
    EXPECT_TRUE(msgs.Saw("Unable to use the bank folder: Mid\\x03marker"));
    for (const std::string& t : MsgRecorder::Texts())
        for (char c : t) EXPECT_FALSE((unsigned char)c < 0x20 && c != '\n') << t;
    std::string folder = b.Folder("Evil");
    b.Write(folder + "/index.txt", "../../../escape\r\nsub/dir\r\nfine\r\n");
    b.Write(folder + "/002_fine.vmo", AsString(PatchImage("fine", 0)));
    ASSERT_TRUE(b.bank.SetBankIndexPath("Evil"));
    char path[kBankPathSize], entry[kBankPathSize];
    EXPECT_FALSE(b.bank.GetProgramFile(0, path, sizeof path, entry, sizeof entry, nullptr));
    EXPECT_FALSE(b.bank.GetProgramFile(1, path, sizeof path, entry, sizeof entry, nullptr));
    EXPECT_EQ(b.bank.LoadBankPatch(0, 0), nullptr);
    EXPECT_EQ(b.bank.m_iLoadResult, kLoadNoProgram);
    EXPECT_NE(b.bank.LoadBankPatch(0, 2), nullptr);
}

// The same programs as a folder bank and as a zip bank.
TEST(BankArchive, FolderAndZipBanksListAndLoadTheSamePrograms)
{
    BankFolder b;
    const char* names[] = {"Init", "Bass", "Lead"};
    // The separator makes slots and programs differ: Bass is in slot 2 but is program 1, so the
    // files below are numbered 000, 001 and 002 without a gap.
    std::string index = "Init\r\n-\r\nBass\r\nLead\r\n";
    std::string folder = b.Folder("Factory");
    b.Write(folder + "/index.txt", index);
    ZipWriter zip;
    zip.Add("Factory/index.txt", std::vector<unsigned char>(index.begin(), index.end()));
    for (int n = 0; n < 3; n++) {
        // Each program gets one generator more than the one before, so the box count checked later
        // shows that the right image was loaded.
        std::vector<unsigned char> image = PatchImage(names[n], n + 1);
        char file[64];
        std::snprintf(file, sizeof file, "%03d_%s.vmo", n, names[n]);
        b.Write(folder + "/" + file, AsString(image));
        zip.Add(std::string("Factory/") + file, image);
    }
    b.Write(b.dir.path() + "/Patches/Factory.zip", AsString(zip.Finish()));

    CInstrumentBank zipBank;
    std::snprintf(zipBank.m_szDataPath, sizeof zipBank.m_szDataPath, "%s", b.dir.path().c_str());
    // A zip bank: the registered name carries the archive marker; no folder of that name exists.
    ASSERT_TRUE(b.bank.SetBankIndexPath("Factory"));
    ASSERT_TRUE(zipBank.SetBankIndexPath("Factory \x03"));
    EXPECT_EQ(zipBank.m_iIndexSource, kIndexFromArchive);
    for (int k = 0; k < 8; k++) EXPECT_STREQ(zipBank.m_szNames[k], b.bank.m_szNames[k]);

    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(names[n]);
        // The bank numbers 4 and 5 do not choose the files; both banks were already pointed at
        // Factory. The number given is what m_iLoadedBank reports afterwards.
        CInstrumentBox* fromFolder = b.bank.LoadBankPatch(4, n);
        CInstrumentBox* fromZip = zipBank.LoadBankPatch(5, n);
        ASSERT_NE(fromFolder, nullptr);
        ASSERT_NE(fromZip, nullptr);
        EXPECT_EQ(fromFolder, b.bank.GetCurrentBox());
        EXPECT_EQ(fromZip, zipBank.GetCurrentBox());
        EXPECT_STREQ(fromZip->GetPatchName(), names[n]);
        EXPECT_EQ(fromZip->GetInstrument()->GetBoxCount(kCatGenerator), n + 1);
        EXPECT_EQ(fromZip->GetInstrument()->m_iProgram, n);
        EXPECT_EQ(zipBank.m_iLoadedBank, 5);
        // Saving both boxes again must give equal bytes, so the source of a program leaves no
        // trace in its state.
        EXPECT_TRUE(ImageOf(fromFolder) == ImageOf(fromZip));
    }
    // A program the archive lacks.
    MsgRecorder msgs;
    // Slot 5 was empty; naming it lists a program with no file behind it. One separator lies
    // before it, so it is program 4. The result is unreadable, not the "no program" of an unlisted
    // number.
    zipBank.m_szNames[5][0] = 'X';
    EXPECT_EQ(zipBank.LoadBankPatch(5, 4), nullptr);
    EXPECT_EQ(zipBank.m_iLoadResult, kLoadUnreadable);
    EXPECT_TRUE(msgs.Saw("Error reading patch from zip: Factory \x03"));
}

TEST(BankArchive, MissingArchiveIndexIsReported)
{
    BankFolder b;
    MsgRecorder msgs;
    // The call succeeds although there is no archive: the name is valid, and the failure shows
    // only in the empty names and the message. The message gives the path inside the archive,
    // without the marker.
    EXPECT_TRUE(b.bank.SetBankIndexPath("Nowhere \x03"));
    EXPECT_STREQ(b.bank.m_szNames[0], "");
    EXPECT_TRUE(msgs.Saw("Unable to read : Nowhere/index.txt \nPath: "));
}

TEST(BankLoad, BadPatchLeavesTheLoadedProgramIntact)
{
    BankFolder b;
    std::string folder = b.Folder("Mixed");
    b.Write(folder + "/index.txt", "Good\r\nBroken\r\nMissing\r\n");
    std::vector<unsigned char> good = PatchImage("Good", 2);
    b.Write(folder + "/000_Good.vmo", AsString(good));
    // The first third of a good image: it starts with valid bytes and then runs out, so the
    // failure comes after reading has begun.
    b.Write(folder + "/001_Broken.vmo", AsString(good).substr(0, good.size() / 3));
    ASSERT_TRUE(b.bank.SetBankIndexPath("Mixed"));
    CInstrumentBox* loaded = b.bank.LoadBankPatch(0, 0);
    ASSERT_NE(loaded, nullptr);

    // A null message means that only the result code is checked. Program 3 lies past the three
    // index lines and so has no file to try.
    struct Case {
        int program;
        int result;
        const char* message;
    } cases[] = {
        {1, kLoadDamaged, "Error: damaged patch (Broken)"},
        {2, kLoadUnreadable, "Error: Unable To Read File: "},
        {3, kLoadNoProgram, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        MsgRecorder msgs;
        EXPECT_EQ(b.bank.LoadBankPatch(0, c.program), nullptr);
        EXPECT_EQ(b.bank.m_iLoadResult, c.result);
        if (c.message) {
            EXPECT_TRUE(msgs.Saw(c.message));
        }
        // The same box object must stay current, with its program number and saved bytes
        // unchanged. A loader that read straight into the current box would fail here.
        EXPECT_EQ(b.bank.GetCurrentBox(), loaded);
        EXPECT_EQ(loaded->GetInstrument()->m_iProgram, 0);
        EXPECT_TRUE(ImageOf(loaded) == good);
    }
    // Host state goes the same way.
    CStorage state;
    state.SetBuffer(good.data(), (unsigned)good.size() / 2);
    MsgRecorder msgs;
    EXPECT_EQ(b.bank.LoadBankPatchFrom(0, 7, &state), nullptr);
    EXPECT_EQ(b.bank.GetCurrentBox(), loaded);
}

TEST(BankLoad, SubPatchLoadsAProgramOfItsOwnersBank)
{
    BankFolder b;
    std::string folder = b.Folder("Parts");
    b.Write(folder + "/index.txt", "Voice\r\n");
    CInstrumentBox voice;
    voice.SetPatchName("Voice");
    voice.GetInstrument()->AddBox("Output");
    voice.GetInstrument()->m_Controls[1].RenameControl("Tone");
    b.Write(folder + "/000_Voice.vmo", AsString(ImageOf(&voice)));
    ASSERT_TRUE(b.bank.SetBankIndexPath("Parts"));

    CInstrument* program = b.bank.GetCurrentBox()->GetInstrument();
    // The link to the bank is what LoadSubPatch relies on here: program 0 below is the Voice file
    // of this bank.
    program->m_pBank = &b.bank;
    CBox* gen = program->AddBox("Generator");
    gen->SelectMachine(gen->FindMachine("SubPatch"));
    // Fetched only after SelectMachine, so that it is the SubPatch module; the cast below depends
    // on that.
    CMachine* module = gen->m_pMachine;
    ASSERT_TRUE(LoadSubPatch(module, 0));
    CPatchMachine* sub = static_cast<CPatchMachine*>(module);
    ASSERT_NE(sub->GetSlotBox(0), nullptr);
    EXPECT_STREQ(sub->GetSlotBox(0)->GetPatchName(), "Voice");
    EXPECT_EQ(sub->GetSlotBox(0)->GetInstrument()->m_iNestingLevel, 1);
    // The control name set in the stored patch shows up on the module that hosts it.
    EXPECT_STREQ(sub->m_pControls[1]->m_pszName, "Tone");
    // A program that cannot be read leaves the slot as it was.
    MsgRecorder msgs;
    CInstrumentBox* before = sub->GetSlotBox(0);
    EXPECT_FALSE(LoadSubPatch(module, 5));
    EXPECT_EQ(sub->GetSlotBox(0), before);
}

TEST(BankState, SlotsAreClampedAndADamagedStreamChangesNothing)
{
    CInstrumentBank bank;
    CStorage s;
    // The stream holds a version, the current slot, then pairs of slot number and box, closed by
    // -1. Slot 150 is past the last one and lands in 99.
    int version = 0, current = 0, slot = 150, end = -1;
    s.WriteInt(&version);
    s.WriteInt(&current);
    s.WriteInt(&slot);
    CInstrumentBox box;
    box.SetPatchName("High");
    box.GetInstrument()->AddBox("Output");
    s.WriteObject(&box);
    s.WriteInt(&end);
    std::vector<unsigned char> bytes(s.m_pBuffer, s.m_pBuffer + s.m_nPos);

    CStorage in;
    in.SetBuffer(bytes.data(), (unsigned)bytes.size());
    bank.Load(&in);
    ASSERT_NE(bank.GetBox(99), nullptr);
    EXPECT_STREQ(bank.GetBox(99)->GetPatchName(), "High");
    EXPECT_EQ(bank.GetBox(0), nullptr);

    CInstrumentBox* kept = bank.GetBox(99);
    MsgRecorder msgs;
    CStorage cut;
    // The closing -1 takes 4 bytes, so cutting 10 also removes the last 6 bytes of the box. The
    // load has to fail as a whole and keep the earlier box in slot 99.
    cut.SetBuffer(bytes.data(), (unsigned)bytes.size() - 10);
    bank.Load(&cut);
    EXPECT_EQ(bank.GetBox(99), kept);
    EXPECT_TRUE(bank.m_bLoadFailed);
}

TEST(BankLoad, LoadedProgramTakesTheStoredControllerAssignments)
{
    BankFolder b;
    CReg::Unload();
    {
        CReg reg;
        reg.SetMidiControl(4, 74);
        reg.SetInt("MidiControl05", 9999);   // not a controller: ignored
    }
    std::string folder = b.Folder("Ctl");
    b.Write(folder + "/index.txt", "P\r\n");
    b.Write(folder + "/000_P.vmo", AsString(PatchImage("P", 0)));
    ASSERT_TRUE(b.bank.SetBankIndexPath("Ctl"));
    CInstrumentBox* box = b.bank.LoadBankPatch(0, 0);
    ASSERT_NE(box, nullptr);
    CInstrument* p = box->GetInstrument();
    // The assignment is held both ways, from controller 74 to control 4 and back, and the two have
    // to agree. Control 5 stays at -1, meaning no controller.
    EXPECT_EQ(p->m_MidiMap.m_iMap[74], 4);
    EXPECT_EQ(p->m_Controls[4].m_iController, 74);
    EXPECT_EQ(p->m_Controls[5].m_iController, -1);
    CReg::Unload();
}

}   // namespace
