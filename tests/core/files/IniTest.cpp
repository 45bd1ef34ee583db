// The settings file: reading with its quote and comment rules, writing, the room every key
// of the system keeps, values that would break the file, and values posted from the audio thread.
#include "CReg.h"
#include "DataFolder.h"
#include "MsgBox.h"
#include "TestSupport.h"

#include <climits>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Exercises the settings store from outside: text goes in through LoadFromMemory or a real file, a
// CReg object reads and changes entries, and the tests compare both the entries and the bytes on
// disk. The entries, the folder and the changed flag are static in CReg and outlive each object,
// so SetUp and TearDown both unload them and set the folder, which keeps one test from seeing
// another's keys. Checks of a changed file come after the scope of the CReg that changed it has
// closed. A separate test at the end drives the folder lookup through environment variables.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        CReg::Unload();
        CReg::SetFolder(dir.path().c_str());
    }
    void TearDown() override
    {
        CReg::Unload();
        CReg::SetFolder("");
    }
    std::string File() const { return dir.read("Aurelith.ini"); }
    bool FileExists() const { return access(dir.file("Aurelith.ini").c_str(), F_OK) == 0; }
    // Drops the entries in memory, so what the next CReg returns has to come from the file.
    // Without this a read-back test would only see the values it had just set.
    void Reload()
    {
        CReg::Unload();
        CReg reg;
    }
    TempDir dir;
};

}   // namespace

TEST_F(Settings, ReaderQuoteAndCommentRules)
{
    // The line ends are mixed on purpose: CR LF, a lone CR after the first WireType, a lone LF
    // after the second, and none after the last line. Blanks outside quotes vanish from keys and
    // values alike, so an unquoted "My Skin" reads as "MySkin" and "4 2" as "42".
    const char* text = "Skin = \"My Skin\"\r\n"
                       "Quoted = My Skin\r\n"
                       "WindowSize = 98304750 ; a 1500 x 750 window\r\n"
                       "# Comment = 1\r\n"
                       "; Other = 2\r\n"
                       "\t Spaced\tKey\t=\t 4 2 \r\n"
                       "NoEquals\r\n"
                       "Empty =\r\n"
                       "= 7\r\n"
                       "Eq = a=b\r\n"
                       "Marks = \"a;b#c\" # after\r\n"
                       "\"Key With Blank\" = v\r\n"
                       "Half = \"open quote\r\n"
                       "WireType = 2\r"
                       "WireType = 3\n"
                       "Last = end";
    CReg::LoadFromMemory(text, std::strlen(text));
    CReg reg;
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"Skin", "My Skin"},  {"Quoted", "MySkin"}, {"WindowSize", "98304750"}, {"#", nullptr},
        {"Comment", nullptr}, {"SpacedKey", "42"},  {"NoEquals", nullptr},      {"Empty", nullptr},
        {"Eq", "a=b"},        {"Marks", "a;b#c"},   {"Key With Blank", "v"},    {"Half", "open quote"},
        {"WireType", "2"},   // a repeated key: the first one counts
        {"Last", "end"},
    };
    for (const Case& c : cases) {
        // The null default tells a key that is absent, or has no value, from one that holds text.
        const char* got = reg.GetString(c.key, nullptr);
        if (c.value) {
            ASSERT_NE(got, nullptr) << c.key;
            EXPECT_STREQ(got, c.value) << c.key;
        } else {
            EXPECT_EQ(got, nullptr) << c.key;
        }
    }
    EXPECT_EQ(reg.GetInt("WindowSize", 0), 1500 * 65536 + 750);
    EXPECT_EQ(reg.GetInt("Missing", -3), -3);
    // Ten different keys have a value, and the second WireType keeps an entry of its own though
    // lookups stop at the first: 10 + 1 = 11. The lines without a key, a value or an equals sign
    // add nothing.
    EXPECT_EQ(CReg::GetCount(), 11);
    // Loading does not count as a change, so nothing is waiting to be written.
    EXPECT_FALSE(CReg::IsChanged());
}

TEST_F(Settings, WrittenFileReadsBackTheSame)
{
    {
        CReg reg;
        EXPECT_FALSE(FileExists());
        reg.SetString("Skin", "My Skin");
        reg.SetInt("WireType", 2);
        reg.SetInt("MPE_PB_RANGE", -48);
    }
    // Only the value with a blank is quoted, since the reader would drop that blank otherwise.
    // Entries appear in the order they were set.
    EXPECT_EQ(File(), "Skin = \"My Skin\"\r\nWireType = 2\r\nMPE_PB_RANGE = -48\r\n");
    const std::string longValue = std::string(150, 'x') + " " + std::string(149, 'y');   // 300 characters
    struct Case {
        const char* key;
        std::string set;
        std::string back;
    } cases[] = {
        {"Banks", longValue, longValue},
        {"Tabbed", "a\tb", "a\tb"},
        {"Marks", "x;y#z=w", "x;y#z=w"},
        {"Quotes", "say \"hi\"", "say hi"},
        {"Lines", "one\r\nMidiControl05 = 9999\nWireType = 7", "oneMidiControl05 = 9999WireType = 7"},
    };
    {
        CReg reg;
        for (const Case& c : cases) reg.SetString(c.key, c.set.c_str());
        // New keys are appended, so with 3 + 5 = 8 entries the index 8 - 5 = 3 is Banks, the first
        // of the table.
        EXPECT_EQ(CReg::GetEntry(CReg::GetCount() - 5)->heap != nullptr, true) << "300 characters live on the heap";
    }
    Reload();
    CReg reg;
    // Double quotes and line breaks are lost on the way through the file, while tabs, semicolons,
    // hashes and equals signs survive.
    for (const Case& c : cases) EXPECT_EQ(std::string(reg.GetString(c.key, "")), c.back) << c.key;
    EXPECT_EQ(reg.GetInt("MidiControl05", -1), -1) << "a line break in a value cannot add a key";
    EXPECT_EQ(reg.GetInt("WireType", 0), 2);
    EXPECT_EQ(std::string(reg.GetString("Skin", "")), "My Skin");
    EXPECT_EQ(CReg::GetCount(), 8);
}

TEST_F(Settings, SettingTheSameValueStillRewrites)
{
    {
        CReg reg;
        reg.SetInt("WireType", 1);
    }
    ASSERT_TRUE(FileExists());
    // Only the file goes; the entries stay in memory. That is why the next read still finds 1, and
    // why a file that comes back can only be the work of SetInt.
    unlink(dir.file("Aurelith.ini").c_str());
    {
        CReg reg;
        EXPECT_EQ(reg.GetInt("WireType", 0), 1);
    }
    EXPECT_FALSE(FileExists()) << "reading alone writes nothing";
    {
        CReg reg;
        reg.SetInt("WireType", 1);
    }
    EXPECT_EQ(File(), "WireType = 1\r\n");
}

TEST_F(Settings, OtherKeysAreCappedWhileTheSystemsKeysKeepTheirRoom)
{
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Other" + std::to_string(i) + " = " + std::to_string(i) + "\r\n";
    CReg::LoadFromMemory(text.data(), text.size());
    {
        CReg reg;
        // Other0 to Other31 fill the 32 places for keys the system does not know; the last eight
        // lines are dropped.
        EXPECT_EQ(CReg::GetCount(), 32);
        EXPECT_EQ(reg.GetInt("Other31", -1), 31);
        EXPECT_EQ(reg.GetInt("Other32", -1), -1);
        reg.SetInt("Other40", 1);   // no room
        EXPECT_EQ(reg.GetInt("Other40", -1), -1);
        // Learning all 32 controllers and choosing a skin and a size still works.
        for (int slot = 0; slot < 32; ++slot) reg.SetMidiControl(slot, slot + 1);
        reg.SetString("Skin", "Night");
        reg.SetInt("WindowSize", (1200 << 16) | 600);
        // Overwrites the values set just above as well, so after the reload each known key must
        // return its own index.
        for (int k = 0; k < CReg::kNumKnown; ++k) reg.SetInt(CRegKnownKey(k), k);
    }
    Reload();
    CReg reg;
    EXPECT_EQ(CReg::GetCount(), 32 + CReg::kNumKnown);
    for (int k = 0; k < CReg::kNumKnown; ++k) EXPECT_EQ(reg.GetInt(CRegKnownKey(k), -1), k) << CRegKnownKey(k);
    // Repeated known keys in a file count as other keys, so they cannot crowd out anything.
    std::string repeats;
    for (int i = 0; i < 100; ++i) repeats += "Skin = s" + std::to_string(i) + "\r\n";
    repeats += "WindowSize = 5\r\n";
    CReg::LoadFromMemory(repeats.data(), repeats.size());
    // The first Skin takes the key's own place, s1 to s32 fill the 32 other places, s33 to s99 are
    // dropped, and WindowSize still gets its own place: 1 + 32 + 1 = 34. The load also replaced
    // all earlier entries.
    EXPECT_EQ(CReg::GetCount(), 34);
    EXPECT_STREQ(reg.GetString("Skin", ""), "s0");
    EXPECT_EQ(reg.GetInt("WindowSize", 0), 5);
}

TEST_F(Settings, OverlongLinesAreCutAndTheirRestDropped)
{
    std::string text = "Banks = \"" + std::string(4100, 'a') +
        " MidiControl05 = 9999\"\r\n"
        "WireType = 3\r\n" +
        std::string(100, 'k') + " = v\r\n" + std::string(10000, 'z') + " = v\r\n";
    CReg::LoadFromMemory(text.data(), text.size());
    CReg reg;
    EXPECT_EQ(reg.GetInt("MidiControl05", -1), -1);
    EXPECT_EQ(reg.GetInt("WireType", 0), 3);
    // A line is cut at 4095 characters, and the text up to and including the opening quote takes
    // 9, which leaves 4086 letters. The MidiControl05 text lies past the cut and must not be read
    // as a line of its own.
    EXPECT_EQ(std::strlen(reg.GetString("Banks", "")), 4095u - 9u);
    // The three are Banks, WireType and the shortened k key. The line of 10000 letters is cut
    // before it reaches its equals sign.
    ASSERT_EQ(CReg::GetCount(), 3) << "a line cut inside its key adds nothing";
    EXPECT_EQ(std::string(CReg::GetEntry(2)->key), std::string(63, 'k')) << "keys are cut to 63 characters";
}

TEST_F(Settings, CheckedReadsRefuseValuesOutOfRange)
{
    const char* text = "MidiControl00 = 7\r\nMidiControl01 = 128\r\nMidiControl02 = 129\r\nMidiControl03 = -2\r\n"
                       "MidiControl04 = 99999999999999\r\nMidiControl05 = banana\r\nWindowScale = -3\r\n";
    CReg::LoadFromMemory(text, std::strlen(text));
    CReg reg;
    struct Case {
        int slot;
        int expect;
    } cases[] = {
        {0, 7}, {1, 128}, {2, -1}, {3, -1}, {4, -1}, {5, 0}, {6, -1}, {-1, -1}, {32, -1}, {INT_MAX, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(reg.GetMidiControl(c.slot), c.expect) << c.slot;
    EXPECT_EQ(reg.GetInt("MidiControl04", 0), INT_MAX) << "huge numbers saturate";
    EXPECT_EQ(reg.GetIntInRange("WindowScale", 0, -4, 2), -3);
    // -3 lies below the minimum of -2, so the default comes back rather than the nearest limit.
    EXPECT_EQ(reg.GetIntInRange("WindowScale", 0, -2, 2), 0);
    reg.SetMidiControl(9, 500);
    // The default of 0 differs from -1 here, which proves that -1 was really stored for the
    // refused 500.
    EXPECT_EQ(reg.GetInt("MidiControl09", 0), -1);
}

TEST_F(Settings, AudioThreadPostsAndAnotherThreadWrites)
{
    {
        CReg reg;   // loaded, empty
    }
    std::thread audio([] {
        EXPECT_TRUE(CReg::PostMidiControl(3, 74));
        EXPECT_TRUE(CReg::PostInt("MidiControl04", 128));
        // PostInt by key name and PostMidiControl by slot reach the same pending value, so 11
        // replaces the 128 posted a line earlier.
        EXPECT_TRUE(CReg::PostMidiControl(4, 11));   // the later post wins
        EXPECT_FALSE(CReg::PostInt("NotASetting", 1));
        EXPECT_FALSE(CReg::PostMidiControl(32, 1));
    });
    audio.join();
    EXPECT_FALSE(FileExists()) << "posting writes no file";
    // Posted values become entries and reach the file here, on the calling thread.
    CReg::Flush();
    EXPECT_EQ(File(), "MidiControl03 = 74\r\nMidiControl04 = 11\r\n");
    CReg::Flush();   // nothing posted since: nothing changes
    CReg reg;
    EXPECT_FALSE(CReg::IsChanged());
    EXPECT_EQ(reg.GetMidiControl(3), 74);
}

TEST_F(Settings, AFailedWriteKeepsTheChangeForLater)
{
    // The folder does not exist yet, so the write has to fail.
    CReg::SetFolder(dir.file("notyet").c_str());
    {
        CReg reg;
        reg.SetString("Skin", "Ivory");
    }
    EXPECT_TRUE(CReg::IsChanged());
    mkdir(dir.file("notyet").c_str(), 0755);
    {
        // No value is set here: a CReg coming and going is enough to write the change left from
        // before.
        CReg reg;
    }
    EXPECT_FALSE(CReg::IsChanged());
    EXPECT_EQ(dir.read("notyet/Aurelith.ini"), "Skin = Ivory\r\n");
}

namespace {
std::vector<std::string> g_shown;
// Stands in for the message box, so the test can count the reports and read their text without
// anything being shown.
int RecordBox(const char*, const char* text, const char**, int)
{
    g_shown.push_back(text);
    return 1000;
}
}   // namespace

// A settings write that fails (a full disk; a folder where the file should be) keeps the old
// file, leaves no temporary file and is reported once through the message path, however often
// it is tried again; once writing works again the change reaches the file.
TEST_F(Settings, AFailedWriteIsReportedOnceAndKeepsTheOldFile)
{
    for (const char* how : {"full disk", "folder in the way"}) {
        SCOPED_TRACE(how);
        TempDir here;
        CReg::Unload();
        CReg::SetFolder(here.path().c_str());
        const bool full = how[0] == 'f';
        if (full) {
            CReg reg;
            reg.SetString("Skin", "Ivory");
        } else {
            ASSERT_EQ(mkdir(here.file("Aurelith.ini").c_str(), 0755), 0);
        }
        const std::string before = full ? here.read("Aurelith.ini") : "";
        g_shown.clear();
        MsgBoxSetCallback(RecordBox);
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write returns an error that the code under test can handle.
        void (*oldSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
        if (full) {
            // Only the soft limit is lowered. Keeping the hard limit lets the test raise it again
            // afterwards without special rights.
            struct rlimit small = {8, old.rlim_max};   // files cannot grow past 8 bytes
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        for (int i = 0; i < 3; ++i) {
            CReg reg;
            // The value differs between the first try and the later ones, so the final file shows
            // that the latest change is the one kept.
            reg.SetString("Skin", i ? "Ebony again" : "Ebony");
        }
        // Limit, signal and callback are process-wide, so they are put back before the checks,
        // some of which can leave the test early.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        MsgBoxSetCallback(nullptr);
        EXPECT_TRUE(CReg::IsChanged());
        if (full) {
            EXPECT_EQ(here.read("Aurelith.ini"), before);
        }
        // An assertion, because the next check reads the first element.
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_NE(g_shown[0].find("Unable To Write File: " + here.file("Aurelith.ini")), std::string::npos)
            << g_shown[0];
        // Counts what is in the folder apart from "." and "..": the settings path itself should be
        // the only entry.
        int entries = 0;
        DIR* d = opendir(here.path().c_str());
        while (dirent* e = readdir(d)) entries += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
        closedir(d);
        EXPECT_EQ(entries, 1) << "a temporary file stayed";
        if (full) {
            {
                CReg reg;
            }
            EXPECT_FALSE(CReg::IsChanged());
            EXPECT_EQ(here.read("Aurelith.ini"), "Skin = \"Ebony again\"\r\n");
        }
        CReg::Unload();
    }
}

TEST(DataFolder, FromTheEnvironment)
{
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const char* oldHome = std::getenv("HOME");
    // The text is copied because the setenv calls below may invalidate the pointers getenv
    // returned. Those pointers serve later only to tell an unset variable from a set one.
    std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
    char out[1024];
    setenv("XDG_DATA_HOME", "/data/x", 1);
    ASSERT_TRUE(GetDataFolder(out, sizeof out));
    EXPECT_STREQ(out, "/data/x/Velmora/Aurelith");
    ASSERT_TRUE(GetResourceFolder(out, sizeof out));
    EXPECT_STREQ(out, "/data/x/Velmora/");
    // A relative XDG_DATA_HOME is passed over, and the path is built from HOME instead.
    setenv("XDG_DATA_HOME", "relative/x", 1);
    setenv("HOME", "/home/u", 1);
    ASSERT_TRUE(GetDataFolder(out, sizeof out));
    EXPECT_STREQ(out, "/home/u/.local/share/Velmora/Aurelith");
    unsetenv("XDG_DATA_HOME");
    // The path from HOME needs 38 bytes with its terminator. With room for 10 the call fails and
    // leaves an empty string, not a shortened path.
    EXPECT_FALSE(GetDataFolder(out, 10));
    EXPECT_STREQ(out, "");
    // A variable that was unset is removed again rather than set to an empty text, so later tests
    // in the process find the environment as it was.
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}
