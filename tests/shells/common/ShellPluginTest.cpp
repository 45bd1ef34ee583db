// The engine library binding, the plug-in's life cycle with its banks, and the paths.
#include "CShellPlugin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FakeEngine.h"
#include "KEngineLibrary.h"
#include "KSha256.h"

namespace {

// A temporary directory that lives as long as the object. Tests declare it before the plug-in that
// uses it, so the plug-in is destroyed first and its files are still there while it unloads.
class Folder {
public:
    Folder()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/shellXXXXXX";
        const char* p = mkdtemp(tmpl);
        EXPECT_NE(p, nullptr);
        path = p ? p : "/tmp";
    }
    ~Folder()
    {
        // FTW_DEPTH visits a directory after its contents, which remove needs because it deletes
        // only empty directories. FTW_PHYS keeps the walk from following symbolic links out of the
        // tree.
        nftw(
            path.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    // Creates every level of a relative path and returns the full one: "Patches/Zeta" makes
    // Patches first, then Patches/Zeta. The result of mkdir is ignored, so levels that already
    // exist are fine and several calls can share a parent.
    std::string Dir(const std::string& rel) const
    {
        std::string full = path;
        size_t start = 0;
        while (start <= rel.size()) {
            size_t slash = rel.find('/', start);
            // Without a further slash the position is npos, and substr then takes the whole rest,
            // which makes the last level before the loop ends.
            full = path + "/" + rel.substr(0, slash);
            mkdir(full.c_str(), 0755);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return full;
    }
    // Replaces the contents of an existing file, which the digest test uses to swap a good library
    // for a damaged one. The parent folder must already exist, as nothing here creates it.
    void File(const std::string& rel, const std::string& bytes = "x") const
    {
        std::ofstream(path + "/" + rel, std::ios::binary) << bytes;
    }
    void Copy(const char* from, const std::string& rel) const
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(path + "/" + rel, std::ios::binary) << in.rdbuf();
        chmod((path + "/" + rel).c_str(), 0755);
    }
    std::string path;
};

// The smallest concrete plug-in: the editor and host callbacks do nothing, so the tests reach the
// shared shell code without a host. The name "Tester" is what the error messages are searched for.
class TestPlugin : public CShellPlugin {
public:
    explicit TestPlugin(KShellKind kind) : CShellPlugin(kind, "Tester") {}
    ~TestPlugin() = default;
    // The cast checks nothing, so it may be used only when the loaded library made a FakeEngine.
    // While no engine is loaded, Synth() is null and so is the result.
    FakeEngine* Fake() { return static_cast<FakeEngine*>(Synth()); }
    void EditorClosed() override {}
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t, int32_t) override { return false; }
};

// A file that can't be opened gives an empty string instead of an error, which is why the tests
// assert a minimum size on what they read.
std::string ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the scan on a raw table and returns the names as strings. The capacity must not exceed
// kMaxBanks, the size of the local table.
std::vector<std::string> Scan(const std::string& folder, int capacity = kMaxBanks)
{
    char names[kMaxBanks][kBankNameSize];
    // The fill has no zero byte, so a name that the scan left unterminated is noticed by the
    // memchr below and can't pass thanks to memory that happened to be zero.
    std::memset(names, 0x55, sizeof names);
    int n = CPatchDir::ReadPatchDir(folder.c_str(), names, capacity);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        EXPECT_NE(std::memchr(names[i], 0, kBankNameSize), nullptr) << "entry " << i << " unterminated";
        out.emplace_back(names[i]);
    }
    return out;
}

// Renders `frames` through the plug-in in host calls of `block` frames.
std::vector<float> Render(CShellPlugin& plugin, int frames, int block)
{
    // The buffers start at 0.3, not 0, so a test that finds silence knows the plug-in wrote it.
    // Both channels are rendered but only the left one is returned.
    std::vector<float> left(size_t(frames), 0.3f), right(size_t(frames), 0.3f);
    KHostTiming timing = Vst3Timing(48000, true, 120, true, 0, true);
    for (int at = 0; at < frames; at += block) {
        KProcessCall call;
        call.outputs[0] = &left[size_t(at)];
        call.outputs[1] = &right[size_t(at)];
        // The last call is shortened when the length is no multiple of the block: 1000 frames in
        // blocks of 480 would go out as 480, 480 and 40.
        call.frames = std::min(block, frames - at);
        call.timing = &timing;
        plugin.Audio().Process(call, nullptr);
    }
    return left;
}

}   // namespace

TEST(BankScan, ListsFoldersAndArchivesInBankOrder)
{
    // Names end at the dot, so the folder "My.Bank" is listed as "My"; hidden folders and files
    // other than archives are left out. An archive gets a space and \x03 after its name, while the
    // folder "Kit.zip" stays plain "Kit". Velmora banks come first, their effect banks next and
    // the others last, each group in byte order: "Effect 10" precedes "Effect 2", and "lower"
    // follows the capitals.
    struct Case {
        const char* what;
        std::vector<std::string> folders, files;
        std::vector<std::string> expected;
    } cases[] = {
        {"folders, archives and other files",
         {"Velmora Effect", "Velmora Bass", "Drums", "My.Bank", ".hidden", "Kit.zip"},
         {"Extra.ZIP", "notes.txt", "noext", "lower.zip"},
         {"Velmora Bass", "Velmora Effect", "Drums", "Extra \x03", "Kit", "My", "lower \x03"}},
        {"Velmora banks first, effect banks after them",
         {"Velmora Effect", "Pads", "Velmora Bass", "Velmora Lead"},
         {},
         {"Velmora Bass", "Velmora Lead", "Velmora Effect", "Pads"}},
        {"several effect banks in byte order",
         {"Velmora Effect 2", "Velmora Effect", "Velmora Effect 10", "Velmora"},
         {"Velmora Effect 3.zip"},
         {"Velmora", "Velmora Effect", "Velmora Effect 10", "Velmora Effect 2", "Velmora Effect 3 \x03"}},
    };
    for (const auto& c : cases) {
        Folder f;
        f.Dir("Patches");
        for (const auto& d : c.folders) f.Dir("Patches/" + d);
        for (const auto& file : c.files) f.File("Patches/" + file);
        EXPECT_EQ(Scan(f.path), c.expected) << c.what;
        // A trailing slash on the folder (the doubled slash) is harmless.
        EXPECT_EQ(Scan(f.path + "/"), c.expected) << c.what;
    }
}

TEST(BankScan, MissingFolderGivesNothingAndLeavesTheTable)
{
    Folder f;
    // With no Patches folder the scan has to return 0 before it writes anything, so the old
    // entries must survive.
    char names[2][kBankNameSize] = {"keep", "this"};
    EXPECT_EQ(CPatchDir::ReadPatchDir(f.path.c_str(), names, 2), 0);
    EXPECT_STREQ(names[0], "keep");
    EXPECT_STREQ(names[1], "this");
}

TEST(BankScan, TableCapacityAndLongNamesAreBounded)
{
    Folder f;
    char name[16];
    // The folders are made from 69 down to 0, so that creation order can't be mistaken for
    // sorting. With the two long names there are 72 candidates, and the table must keep the first
    // 64 in sorted order, not the first 64 read from the disk.
    for (int i = 69; i >= 0; --i) {
        std::snprintf(name, sizeof name, "Bank%02d", i);
        f.Dir(std::string("Patches/") + name);
    }
    f.Dir("Patches/" + std::string(80, 'a'));
    f.File("Patches/" + std::string(80, 'b') + ".zip");
    std::vector<std::string> all = Scan(f.path);
    ASSERT_EQ(all.size(), size_t(kMaxBanks));
    EXPECT_EQ(all[0], "Bank00");
    EXPECT_EQ(all[63], "Bank63");

    // The long names sort behind the numbered banks and fall off the full table, so they need a
    // folder of their own to be seen.
    Folder g;
    g.Dir("Patches/" + std::string(80, 'a'));
    g.File("Patches/" + std::string(80, 'b') + ".zip");
    std::vector<std::string> cut = Scan(g.path);
    ASSERT_EQ(cut.size(), 2u);
    // Names are cut to 63 characters. For an archive the mark counts towards that limit and must
    // survive: 61 letters, a space and \x03.
    EXPECT_EQ(cut[0], std::string(63, 'a'));
    EXPECT_EQ(cut[1], std::string(61, 'b') + " \x03");

    CBankTable table;
    EXPECT_EQ(table.Scan(f.path.c_str()), kMaxBanks);
    // Find gives the table index or -1, and Name gives an empty string for an index off either
    // end, so a failed lookup can be passed straight on to Name.
    EXPECT_EQ(table.Find("Bank63"), 63);
    EXPECT_EQ(table.Find("Bank64"), -1);
    EXPECT_STREQ(table.Name(kMaxBanks), "");
    EXPECT_STREQ(table.Name(-1), "");
}

namespace {
// One start-up: the bank folders on disk, the default asked for, and the calls the engine must
// then have recorded.
struct StartCase {
    const char* what;
    KShellKind kind;
    std::vector<std::string> banks;
    const char* defaultBank;
    std::vector<std::pair<int, std::string>> selected;   // LoadPatchDir calls
    std::vector<std::pair<int, int>> programs;   // LoadProgram calls
};
}   // namespace

// Start-up: every bank is registered in order, the default bank selected and its first
// program loaded; an absent default selects the first bank under its own name (VST 3).
TEST(ShellPlugin, StartUpRegistersAndSelectsBanks)
{
    // The shells part ways when the default is absent: VST 3 falls back to bank 0 and loads its
    // first program, while AU selects nothing and loads no program. VST 3 without banks makes no
    // LoadPatchDir call but still loads program 0 of bank 0.
    const StartCase cases[] = {
        {"VST 3 with its default",
         kShellVst3,
         {"Velmora Bass", "Velmora Effect", "Drums"},
         "Velmora Effect",
         {{1, "Velmora Effect"}},
         {{1, 0}}},
        {"VST 3 without its default", kShellVst3, {"Drums", "Pads"}, "Velmora Effect", {{0, "Drums"}}, {{0, 0}}},
        {"VST 3 without banks", kShellVst3, {}, "Velmora Effect", {}, {{0, 0}}},
        {"AU with its default",
         kShellAudioUnit,
         {"Velmora Bass", "Velmora Lead"},
         "Velmora Bass",
         {{0, "Velmora Bass"}},
         {{0, 0}}},
        {"AU without its default", kShellAudioUnit, {"Drums"}, "Velmora Bass", {}, {}},
    };
    for (const auto& c : cases) {
        Folder f;
        // A case without banks gets no Patches folder at all, so it also covers a data folder in
        // which the scan finds nothing to open.
        if (!c.banks.empty()) f.Dir("Patches");
        for (const auto& b : c.banks) f.Dir("Patches/" + b);
        TestPlugin plugin(c.kind);
        ASSERT_TRUE(plugin.LoadEngine(FAKE_ENGINE_OK, f.path.c_str())) << c.what;
        FakeEngine* fake = plugin.Fake();
        // The engine must be handed the plug-in itself as its server, and the data folder exactly
        // as given to LoadEngine.
        EXPECT_EQ(fake->server, static_cast<KServer_Interface*>(&plugin)) << c.what;
        EXPECT_EQ(fake->dataPath, f.path) << c.what;
        EXPECT_EQ(plugin.GetSynth(), plugin.Synth());
        // The index from the selection goes straight into LoadFirstProgram, also when no bank was
        // selected; the AU case without its default expects that to load nothing.
        int index = plugin.SelectDefaultBank(c.defaultBank);
        plugin.LoadFirstProgram(index);
        // The count is asserted before the loop because the loop indexes the recorded list. Banks
        // are registered even when none of them gets selected.
        ASSERT_EQ(fake->J().bankNames.size(), c.banks.size()) << c.what;
        for (size_t i = 0; i < c.banks.size(); ++i) {
            EXPECT_EQ(fake->J().bankNames[i].first, int(i));
            EXPECT_EQ(fake->J().bankNames[i].second, plugin.GetBankName(int32_t(i))) << c.what;
        }
        EXPECT_EQ(fake->J().patchDirs, c.selected) << c.what;
        EXPECT_EQ(fake->J().programs, c.programs) << c.what;
    }
}

// A rescan finds a bank added on disk, keeps the order and selects it, also when the name
// handed in is an entry of the table that the rescan rewrites.
TEST(ShellPlugin, LoadPatchDirRescansRegistersAndSelects)
{
    Folder f;
    f.Dir("Patches/Velmora Bass");
    f.Dir("Patches/Zeta");
    TestPlugin plugin(kShellVst3);
    ASSERT_TRUE(plugin.LoadEngine(FAKE_ENGINE_OK, f.path.c_str()));
    plugin.SelectDefaultBank("Velmora Effect");
    // Alpha is created after the first scan, so only a fresh scan can find it.
    f.Dir("Patches/Alpha");
    FakeEngine* fake = plugin.Fake();
    // Start-up already registered and selected banks; clearing the records leaves only what the
    // calls below cause.
    fake->J().bankNames.clear();
    fake->J().patchDirs.clear();
    // The call goes through KServer_Interface, the same interface the engine receives when it is
    // created.
    KServer_Interface* server = &plugin;
    server->LoadPatchDir("Alpha");
    // Alpha sorts between the two old banks, so Zeta moves from 1 to 2 and the engine must be told
    // the whole new order.
    const std::vector<std::pair<int, std::string>> registered = {{0, "Velmora Bass"}, {1, "Alpha"}, {2, "Zeta"}};
    EXPECT_EQ(fake->J().bankNames, registered);
    ASSERT_EQ(fake->J().patchDirs.size(), 1u);
    EXPECT_EQ(fake->J().patchDirs[0], std::make_pair(1, std::string("Alpha")));

    f.Dir("Patches/Aardvark");
    // After the scan the order is Velmora Bass, Aardvark, Alpha, Zeta, so slot 2 now reads
    // "Alpha". A name read from the table only after the rescan would select the wrong bank.
    server->LoadPatchDir(plugin.GetBankName(2));   // "Zeta", which moves to index 3
    EXPECT_EQ(fake->J().patchDirs.back(), std::make_pair(3, std::string("Zeta")));
}

// The engine's sound reaches the host one block late; unloading destroys the engine.
TEST(ShellPlugin, LoadedEngineIsHeardAndDestroyedOnUnload)
{
    Folder f;
    TestPlugin plugin(kShellVst3);
    ASSERT_TRUE(plugin.LoadEngine(FAKE_ENGINE_OK, f.path.c_str()));
    // The flag lies outside the engine because the engine's own fields can't be read once it has
    // been deleted.
    int destroyed = 0;
    plugin.Fake()->destroyedFlag = &destroyed;
    // Host calls of 480 frames don't line up with blocks of 256, so the tone comes out clean only
    // if frames are carried over correctly from one call to the next.
    std::vector<float> out = Render(plugin, 48000, 480);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    // A 1 kHz tone of amplitude 0.5 from frame 256 on.
    double sum = 0;
    int crossings = 0;
    // The loop starts at 256 and looks one sample back, so its first comparison is against the
    // last silent frame.
    for (size_t i = 256; i < out.size(); ++i) {
        sum += double(out[i]) * out[i];
        crossings += (out[i - 1] < 0.0f) != (out[i] < 0.0f);
    }
    const double seconds = double(out.size() - 256) / 48000.0;
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354; a gap or a repeated block
    // would shift it.
    EXPECT_NEAR(std::sqrt(sum / double(out.size() - 256)), 0.5 / std::sqrt(2.0), 1e-3);
    // A sine changes sign twice per period. Over 47744 frames, about 0.995 s, 1 kHz gives some
    // 1989 crossings; one crossing more or less moves the result by about 0.5 Hz, well within the
    // tolerance.
    EXPECT_NEAR(crossings / (2.0 * seconds), 1000.0, 2.0);
    plugin.UnloadEngine();
    // The fake's destructor sets the flag, so this shows that unloading really deleted the object
    // and didn't just drop the pointer.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(plugin.Synth(), nullptr);
}

// Without an engine the plug-in stays usable for the host: it renders silence, says why on
// standard error, and nothing it does reaches a null engine.
TEST(ShellPlugin, MissingEngineLeavesASilentPlugin)
{
    // The texts are std::string because the rows for cut libraries are put together at run time;
    // the message is a literal in every row.
    struct Case {
        std::string what;
        std::string library;
        const char* message;
    };
    // The rows fail at different stages: the path check, the loader, the lookup of DestroySynth
    // and the creation of the engine. The missing symbol is used only inside CreateSynth, yet the
    // load itself must fail, so symbols have to be resolved while loading and not at the first
    // call.
    std::vector<Case> cases = {
        {"no library file", "/nonexistent/Mervane.framework/Mervane", "cannot load the engine library"},
        {"relative path", "Mervane.framework/Mervane", "not absolute"},
        {"library without DestroySynth", FAKE_ENGINE_NODESTROY, "does not export DestroySynth"},
        {"CreateSynth makes nothing", FAKE_ENGINE_NULL, "created no engine"},
        {"a symbol the library needs is missing", FAKE_ENGINE_UNRESOLVED, "cannot load the engine library"},
        {"not a library", "/proc/self/exe", "cannot load the engine library"},
    };
    // Partly copied installs: the real engine library cut short at several lengths.
    Folder copies;
    const std::string whole = ReadAll(MERVANE_LIBRARY);
    // The size must be checked first, because the lengths below subtract 4096 from an unsigned
    // value and would wrap for a tiny or unreadable file.
    ASSERT_GT(whole.size(), 100000u);
    // The cuts run from an empty file through one inside the 64-byte ELF header and one just after
    // it to a file that lacks only its last byte.
    for (size_t length : {size_t(0), size_t(20), size_t(64), size_t(1000), size_t(8192), whole.size() / 3,
                          whole.size() / 2, whole.size() - 4096, whole.size() - 1}) {
        const std::string name = "Mervane-" + std::to_string(length);
        copies.File(name, whole.substr(0, length));
        cases.push_back({"engine library cut at " + std::to_string(length) + " bytes", copies.path + "/" + name,
                         "cannot load the engine library"});
    }
    for (const auto& c : cases) {
        Folder f;
        f.Dir("Patches/Velmora Effect");
        TestPlugin plugin(kShellVst3);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(plugin.LoadEngine(c.library.c_str(), f.path.c_str())) << c.what;
        // Fetching the text also ends the capture, so it happens right after the load and before
        // the later checks can print anything.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find("Tester"), std::string::npos) << c.what;
        EXPECT_EQ(plugin.Synth(), nullptr) << c.what;
        EXPECT_EQ(plugin.GetSynth(), nullptr) << c.what;
        // From here on the usual host calls are made with no engine behind them, and each has to
        // return without touching it.
        plugin.LoadFirstProgram(plugin.SelectDefaultBank("Velmora Effect"));
        plugin.LoadPatchDir("Velmora Effect");
        plugin.QueueMessage({0x90, 60, 100}, 0);
        // Data entry before any selection counts as RPN 0, so on channel index 1 this would set
        // the pitch-bend range and lead straight to an engine call.
        plugin.QueueMessage({0xB1, 6, 48}, 0);
        std::vector<float> out = Render(plugin, 3000, 1000);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << c.what << " frame " << i;
        // Unloading is called although no load succeeded, and the destructor follows right after
        // it.
        plugin.UnloadEngine();
    }
}

// The controller filter sits in front of the ring: RPN set-up never reaches the event list.
TEST(ShellPlugin, QueuedControllersPassTheFilter)
{
    Folder f;
    TestPlugin plugin(kShellVst3);
    ASSERT_TRUE(plugin.LoadEngine(FAKE_ENGINE_OK, f.path.c_str()));
    // QueueMessage returns false for a message the filter swallowed. The three together set the
    // range to 48 on channel index 1; controller 7 and the note are not part of that set-up and
    // are queued.
    EXPECT_FALSE(plugin.QueueMessage({0xB1, 101, 0}, 0));
    EXPECT_FALSE(plugin.QueueMessage({0xB1, 100, 0}, 1));
    EXPECT_FALSE(plugin.QueueMessage({0xB1, 6, 48}, 2));
    EXPECT_TRUE(plugin.QueueMessage({0xB1, 7, 100}, 3));
    EXPECT_TRUE(plugin.QueueMessage({0x91, 60, 100}, 4));
    // One block is rendered before the events are checked, as queued messages are handed over
    // during the audio call.
    Render(plugin, 256, 256);
    FakeEngine* fake = plugin.Fake();
    EXPECT_EQ(fake->J().pitchBendRanges, std::vector<int>{48});
    // Exactly two events may arrive. The count is asserted first because the next lines index the
    // list.
    ASSERT_EQ(fake->J().midi.size(), 2u);
    EXPECT_EQ(fake->J().midi[0].data1, 7);
    EXPECT_EQ(fake->J().midi[1].status, 0x91);
}

TEST(ShellPaths, DataFolderAndLibraryFollowTheEnvironment)
{
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const char* oldHome = std::getenv("HOME");
    // The values are copied at once, since later setenv calls may invalidate the pointers from
    // getenv. The old pointers serve afterwards only to tell an unset variable from an empty one.
    const std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";
    // An absolute XDG_DATA_HOME is used and its trailing slash is not doubled; a relative or unset
    // one falls back to .local/share under HOME. The library always lies inside the data folder.
    struct Case {
        const char* xdg;
        const char* home;
        const char* data;
        const char* library;
    } cases[] = {
        {"/x/data", "/home/u", "/x/data/Velmora/Aurelith", "/x/data/Velmora/Aurelith/Mervane.framework/Mervane"},
        {"/x/data/", "/home/u", "/x/data/Velmora/Aurelith", "/x/data/Velmora/Aurelith/Mervane.framework/Mervane"},
        {"relative", "/home/u", "/home/u/.local/share/Velmora/Aurelith",
         "/home/u/.local/share/Velmora/Aurelith/Mervane.framework/Mervane"},
        {nullptr, "/home/u", "/home/u/.local/share/Velmora/Aurelith",
         "/home/u/.local/share/Velmora/Aurelith/Mervane.framework/Mervane"},
    };
    for (const auto& c : cases) {
        if (c.xdg)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        char data[kShellPathSize], library[kShellPathSize], res[kShellPathSize];
        EXPECT_TRUE(ShellDataFolder(data, sizeof data));
        EXPECT_TRUE(ShellEngineLibraryPath(library, sizeof library));
        EXPECT_TRUE(ShellResourceFolder(res, sizeof res));
        EXPECT_STREQ(data, c.data);
        EXPECT_STREQ(library, c.library);
        // The resource folder is the parent of the data folder and ends in a slash, so a name can
        // be appended directly: "/x/data/Velmora/" plus "Aurelith".
        EXPECT_EQ(std::string(res) + "Aurelith", c.data);
        // The shortest path in the table has 24 characters and can't fit in 12 bytes. The call
        // must fail and leave an empty string, because a path cut short could name some other
        // folder.
        char small[12];
        EXPECT_FALSE(ShellDataFolder(small, sizeof small));
        EXPECT_STREQ(small, "");
    }
    // The installed library is found with no paths given.
    Folder f;
    // From here on the lookup without arguments resolves into the temporary folder, where a copy
    // of the fake library stands under the installed name.
    setenv("XDG_DATA_HOME", f.path.c_str(), 1);
    f.Dir("Velmora/Aurelith/Mervane.framework");
    f.Copy(FAKE_ENGINE_OK, "Velmora/Aurelith/Mervane.framework/Mervane");
    {
        // The inner scope ends the plug-in before the environment is put back and the folder
        // deleted.
        TestPlugin plugin(kShellAudioUnit);
        EXPECT_TRUE(plugin.LoadEngine());
        EXPECT_EQ(std::string(plugin.DataFolder()), f.path + "/Velmora/Aurelith");
        ASSERT_NE(plugin.Fake(), nullptr);
        EXPECT_EQ(plugin.Fake()->dataPath, f.path + "/Velmora/Aurelith");
    }
    // An unset variable must be unset again: setting it to the empty copy would leave it defined
    // for the tests that follow.
    if (oldXdg)
        setenv("XDG_DATA_HOME", keepXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (oldHome)
        setenv("HOME", keepHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// The check before the loader: whole libraries pass; every cut of one, and libraries for
// another machine or of another kind, are refused with a reason.
TEST(EngineLibraryCheck, WholeLibrariesPassAndCutOrForeignOnesAreRefused)
{
    for (const char* path : {MERVANE_LIBRARY, FAKE_ENGINE_OK}) {
        const std::string whole = ReadAll(path);
        ASSERT_GT(whole.size(), 1000u) << path;
        // The check returns null for a good image and otherwise a reason.
        EXPECT_EQ(KElfImageProblem(whole.data(), whole.size()), nullptr) << path;
        // The step limits the work to at most 600 cuts for a library of any size, and the + 1
        // keeps it from being 0. A file of 60000 bytes gives a step of 101.
        const size_t step = whole.size() / 600 + 1;
        for (size_t length = 0; length < whole.size(); length += step)
            ASSERT_NE(KElfImageProblem(whole.data(), length), nullptr) << path << " cut at " << length;
        // The steps can miss the shortest possible cut, so the file without its last byte is tried
        // separately.
        ASSERT_NE(KElfImageProblem(whole.data(), whole.size() - 1), nullptr) << path;
    }
    const std::string whole = ReadAll(FAKE_ENGINE_OK);
    // Each row overwrites one byte of the ELF header at a fixed offset: the magic, the class, the
    // byte order, the file type, the machine, and the size and number of program headers.
    struct Case {
        const char* what;
        size_t offset;
        unsigned char byte;
    } cases[] = {
        {"not ELF", 1, 'X'},           {"32-bit", 4, 1},
        {"big-endian", 5, 2},          {"an executable", 16, 2},
        {"another machine", 18, 183},  {"odd program header size", 54, 55},
        {"no program headers", 56, 0},
    };
    for (const Case& c : cases) {
        // Every row starts from an intact copy, so a refusal is due to this one change.
        std::string bad = whole;
        bad[c.offset] = char(c.byte);
        // The number of program headers takes two bytes, and both have to be 0 for the count to be
        // 0.
        if (c.offset == 56) bad[57] = 0;
        EXPECT_NE(KElfImageProblem(bad.data(), bad.size()), nullptr) << c.what;
    }
}

TEST(EngineLibraryDigest, Sha256MatchesTheStandardVectors)
{
    auto hex = [](const std::string& text, size_t repeat) {
        KSha256 sha;
        // The text is fed in again for each repeat. With "a" a million times, single bytes have to
        // add up across many 64-byte blocks, which one large Update would not exercise.
        for (size_t i = 0; i < repeat; i++) sha.Update(text.data(), text.size());
        uint8_t d[32];
        sha.Final(d);
        std::string s;
        char b[3];
        for (uint8_t x : d) {
            std::snprintf(b, sizeof b, "%02x", x);
            s += b;
        }
        return s;
    };
    EXPECT_EQ(hex("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes the message, the padding byte and the 8-byte length come to 65, so the padding
    // has to spill into a second block.
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex("a", 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A library whose ELF header is whole but whose body is damaged killed the host inside the
// loader. With the digest an install writes beside it, such a library is refused with the
// message of a missing engine and the plug-in stays silent; without a digest (a build tree)
// the library loads as before, and a damaged digest refuses the library.
TEST(EngineLibraryDigest, ALibraryThatDoesNotMatchItsDigestIsRefused)
{
    const std::string whole = ReadAll(FAKE_ENGINE_OK);
    // The file must be much larger than the 4096 bytes of noise, so that the damage stays in the
    // middle and leaves the header and the end of the file intact.
    ASSERT_GT(whole.size(), 16384u);
    std::string noisy = whole;
    // A fixed seed makes the same noise in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (size_t i = noisy.size() / 2 - 2048; i < noisy.size() / 2 + 2048; i++) {
        seed = seed * 1664525u + 1013904223u;
        noisy[i] = char(seed >> 24);
    }
    // The digest comes from the sha256sum tool and not from KSha256, so the library check is
    // measured against an independent result. The first 64 characters are the digest in hex; the
    // line is rebuilt with the bare file name because the tool prints the path it was given.
    auto digestOf = [](const std::string& path) {
        FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
        char line[200] = {};
        if (p) {
            if (!std::fgets(line, sizeof line, p)) line[0] = 0;
            pclose(p);
        }
        return std::string(line).substr(0, 64) + "  Mervane\n";
    };
    struct Case {
        const char* what;
        bool noise;   // the library's middle 4 KB are noise
        int digest;   // 0 none, 1 of the whole library, 2 damaged text
        bool loads;
    } cases[] = {
        {"whole library with its digest", false, 1, true},
        {"whole library without a digest", false, 0, true},
        {"noise inside, digest of the whole library", true, 1, false},
        {"whole library, damaged digest", false, 2, false},
    };
    for (const Case& c : cases) {
        Folder f;
        f.Dir("Patches/Velmora Effect");
        f.Copy(FAKE_ENGINE_OK, "Mervane");
        const std::string lib = f.path + "/Mervane";
        // The digest has to be taken before the noise is written. Taken afterwards it would match
        // the damaged file, and the case would no longer test a mismatch.
        if (c.digest == 1) f.File("Mervane.sha256", digestOf(lib));
        if (c.digest == 2) f.File("Mervane.sha256", "not a digest\n");
        if (c.noise) f.File("Mervane", noisy);
        TestPlugin plugin(kShellVst3);
        testing::internal::CaptureStderr();
        const bool loaded = plugin.LoadEngine(lib.c_str(), f.path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads) << c.what << ": " << err;
        // A refusal must look like a missing engine: the same message, a note that the plug-in
        // stays silent, and output overwritten with zeros.
        if (!c.loads) {
            EXPECT_NE(err.find("cannot load the engine library"), std::string::npos) << c.what << ": " << err;
            EXPECT_NE(err.find("the plug-in stays silent"), std::string::npos) << c.what << ": " << err;
            std::vector<float> out = Render(plugin, 3000, 1000);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << c.what << " frame " << i;
        }
        plugin.UnloadEngine();
    }
}
