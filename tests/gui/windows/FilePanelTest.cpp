// The engine's own file panel, which the shells' file dialogs fall back to when the desktop has
// no chooser: the folder's list (folders first, then the files of the types), opening a folder
// and choosing a file with the keys and the mouse, cancelling, the question before a save
// replaces a file, and the core's file dialog handing over to it. Then the panel as a person
// drives it through guishot: no portal, no helper on PATH, a WAV chosen into the "Sampler", and
// the picture of the panel showing the folder's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <lodepng.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GuiScript.h"
#include "GuiShot.h"
#include "CReg.h"
#include "MsgBox.h"
#include "PrivateBus.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "gui/FilePanel.h"
#include "gui/KGUI.h"

namespace filepaneltest {

namespace {

using testsupport::ScopedEnv;

std::vector<std::string> Names(const std::vector<KFilePanelEntry>& entries)
{
    std::vector<std::string> out;
    for (const KFilePanelEntry& e : entries) out.push_back(e.folder && e.name != ".." ? e.name + "/" : e.name);
    return out;
}

// A folder of folders and files of several types.
struct Folders {
    testsupport::TempDir dir;
    Folders()
    {
        mkdir(dir.file("Kicks").c_str(), 0755);
        mkdir(dir.file("snares").c_str(), 0755);
        mkdir(dir.file(".hidden").c_str(), 0755);
        dir.write("Kicks/kick 1.wav", "RIFF");
        dir.write("Kicks/kick 2.WAV", "RIFF");
        dir.write("Kicks/readme.txt", "x");
        dir.write("b.WAV", "RIFF");
        dir.write("a.wav", "RIFF");
        dir.write("notes.txt", "x");
        dir.write(".secret.wav", "RIFF");
    }
};

// A root window with the panel run in it; each turn of the loop plays the next step on the
// open panel (a key, or a function of it). Steps used up: the pump ends the panel.
struct PanelRun {
    KGUI root;
    std::vector<std::function<void(CFilePanel&)>> steps;
    size_t next = 0;
    std::vector<std::string> seen;   // the path line after each step
    PanelRun() { EXPECT_TRUE(root.Init(800, 600, 256, false, nullptr, "panel")); }
    static bool Pump(void* context)
    {
        PanelRun* r = static_cast<PanelRun*>(context);
        CFilePanel* panel = dynamic_cast<CFilePanel*>(FilePanelKeyWindow());
        EXPECT_NE(panel, nullptr);
        if (!panel || r->next >= r->steps.size()) return false;
        r->steps[r->next++](*panel);
        r->seen.push_back(panel->m_line);
        return true;
    }
    void Key(int key)
    {
        steps.push_back([key](CFilePanel& p) { p.OnKeyDown(key, 0); });
    }
    int Run(const KFilePanelRequest& request, std::string* chosen)
    {
        const int result = RunFilePanel(&root, request, &PanelRun::Pump, this, chosen);
        EXPECT_EQ(FilePanelKeyWindow(), nullptr);
        EXPECT_EQ(root.m_pCaptured, nullptr);
        EXPECT_EQ(root.m_pFirstChild, nullptr);   // the panel left the root
        return result;
    }
};

enum { kReturn = 13, kEscape = 27, kPageDown = 34, kLeft = 37, kUp = 38, kDown = 40, kBackspace = 8 };

}   // namespace

TEST(FilePanel, TheListHoldsFoldersFirstThenFilesOfTheTypes)
{
    Folders f;
    EXPECT_EQ(Names(ListPanelFolder(f.dir.path(), {"wav"})),
              (std::vector<std::string>{"..", "Kicks/", "snares/", "a.wav", "b.WAV"}));
    EXPECT_EQ(Names(ListPanelFolder(f.dir.path(), {})),
              (std::vector<std::string>{"..", "Kicks/", "snares/", "a.wav", "b.WAV", "notes.txt"}));
    EXPECT_EQ(Names(ListPanelFolder("/", {"wav"})).front() == "..", false);
    EXPECT_TRUE(ListPanelFolder(f.dir.file("none"), {"wav"}).size() == 1);   // "..", nothing else
}

// A folder far larger than the list: three folders made first, then 20,000 WAV files in name
// order and a few of another type and a few hidden ones, so that neither the order the file
// system gives (creation, reversed creation, hashed) nor the list's size picks what is shown.
class LargeFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        for (const char* f : {"Zeta", "alpha", "Mid"}) mkdir(s_dir->file(f).c_str(), 0755);
        for (int i = 0; i < 20000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.wav", i);
            const int fd = open(s_dir->file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        for (int i = 0; i < 5; ++i) s_dir->write("a" + std::to_string(i) + ".txt", "x");
        for (int i = 0; i < 3; ++i) s_dir->write(".hidden" + std::to_string(i) + ".wav", "x");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::vector<std::string> FirstNames(size_t count)
    {
        std::vector<std::string> out = {"..", "alpha/", "Mid/", "Zeta/"};
        for (size_t i = 0; out.size() < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05zu.wav", i);
            out.push_back(name);
        }
        return out;
    }
    static testsupport::TempDir* s_dir;
};
testsupport::TempDir* LargeFolder::s_dir = nullptr;

// Every name is weighed and the first of the list order kept, whatever the folder's size; what
// is left out is said. Folders that hold more entries than are weighed at all say that instead;
// ".", "..", hidden names and files of other types do not count against that limit.
TEST_F(LargeFolder, TheListKeepsFoldersAndTheFirstNamesAndSaysWhatIsLeftOut)
{
    const struct {
        const char* name;
        size_t keep, readMax, listed;
        bool allRead;
        const char* note;
    } cases[] = {
        {"as the panel lists", kFilePanelMaxEntries, kFilePanelMaxNames, 10000, true,
         "Only the first 10000 of 20003 entries are shown."},
        {"room for all", 30000, kFilePanelMaxNames, 20003, true, ""},
        {"more names than are read", kFilePanelMaxEntries, 15000, 10000, false,
         "This folder is too large: only part of it is shown."},
        {"exactly as many entries as are weighed", 30000, 20003, 20003, true, ""},
        {"one entry more than are weighed", 30000, 20002, 20002, false,
         "This folder is too large: only part of it is shown."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KFilePanelListInfo info;
        const std::vector<std::string> names = Names(ListPanelFolder(s_dir->path(), {"wav"}, &info, c.keep, c.readMax));
        EXPECT_EQ(info.listed, c.listed);
        EXPECT_EQ(names.size(), c.listed + 1);
        EXPECT_EQ(info.allRead, c.allRead);
        EXPECT_EQ(FilePanelLeftOutText(info), c.note);
        if (!c.allRead) {
            // Of what was read, the first in order: sorted, folders first.
            EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end(), [](const std::string& a, const std::string& b) {
                return (a.back() == '/') != (b.back() == '/') ? a.back() == '/' : strcasecmp(a.c_str(), b.c_str()) < 0;
            }));
            continue;
        }
        EXPECT_EQ(info.found, 20003u);
        EXPECT_EQ(names, FirstNames(c.listed + 1));
    }
}

// Down to "Kicks/", Return opens it; Down twice more to "kick 1.wav" and Return chooses it.
TEST(FilePanel, KeysOpenAFolderAndChooseAFile)
{
    Folders f;
    PanelRun run;
    for (int k : {kDown, kDown, kReturn, kDown, kDown, kReturn}) run.Key(k);
    KFilePanelRequest request;
    request.title = "Load Sample";
    request.types = {"wav"};
    request.folder = f.dir.path();
    std::string chosen;
    EXPECT_EQ(run.Run(request, &chosen), 1);
    EXPECT_EQ(chosen, f.dir.file("Kicks/kick 1.wav"));
    ASSERT_EQ(run.seen.size(), 6u);
    EXPECT_EQ(run.seen[0], f.dir.path().substr(0, f.dir.path().rfind('/') + 1));   // ".." names the parent
    EXPECT_EQ(run.seen[1], f.dir.file("Kicks/"));
    EXPECT_EQ(run.seen[2], f.dir.file("Kicks/"));   // opened: the folder itself
}

// A double click on a row opens it; a click on "Open" chooses what the path line names; the
// typed path line is what counts; Escape and a pump that ends both cancel.
TEST(FilePanel, MouseTypingAndCancelling)
{
    Folders f;
    KFilePanelRequest request;
    request.types = {"wav"};
    request.folder = f.dir.path();
    {
        PanelRun run;
        auto rowPoint = [](CFilePanel& p, int row) {
            return CPoint{p.m_iMargin + 20, p.m_iListY + 2 + (row - p.m_iTop) * p.m_iRowH + p.m_iRowH / 2};
        };
        run.steps.push_back([&](CFilePanel& p) { p.OnLButtonDblClk(0, rowPoint(p, 1)); });   // Kicks/
        run.steps.push_back([&](CFilePanel& p) { p.OnLButtonDown(0, rowPoint(p, 2)); });   // kick 2.WAV
        run.steps.push_back([&](CFilePanel& p) { p.OnLButtonDown(0, CPoint{p.ButtonX(0) + 5, p.m_iButtonY + 5}); });
        std::string chosen;
        EXPECT_EQ(run.Run(request, &chosen), 1);
        EXPECT_EQ(chosen, f.dir.file("Kicks/kick 2.WAV"));
    }
    {
        // The path line as typed: Backspace takes its last character.
        PanelRun run;
        run.steps.push_back([&](CFilePanel& p) { p.m_line = f.dir.file("a.wavx"); });
        run.Key(kBackspace);
        run.Key(kReturn);
        std::string chosen;
        EXPECT_EQ(run.Run(request, &chosen), 1);
        EXPECT_EQ(chosen, f.dir.file("a.wav"));
    }
    {
        // A file of another type, a missing file: a status line, the panel stays.
        PanelRun run;
        run.steps.push_back([&](CFilePanel& p) { p.m_line = f.dir.file("notes.txt"); });
        run.Key(kReturn);
        run.steps.push_back([&](CFilePanel& p) { EXPECT_EQ(p.m_status, "Not a file of the listed types."); });
        run.steps.push_back([&](CFilePanel& p) { p.m_line = f.dir.file("gone.wav"); });
        run.Key(kReturn);
        run.steps.push_back([&](CFilePanel& p) { EXPECT_EQ(p.m_status, "No such file."); });
        run.Key(kEscape);
        run.Key(kDown);   // never played: Escape ended it
        std::string chosen = "unchanged";
        EXPECT_EQ(run.Run(request, &chosen), 0);
        EXPECT_EQ(chosen, "unchanged");
        EXPECT_EQ(run.next, run.steps.size() - 1);
    }
    {
        PanelRun run;
        run.Key(kDown);
        std::string chosen;
        EXPECT_EQ(run.Run(request, &chosen), 0);   // the view went away
    }
}

// Page Down moves by the rows shown and stops at the last entry; a folder that is not there
// starts at $HOME.
TEST(FilePanel, PagesAndTheStartFolder)
{
    testsupport::TempDir dir;
    for (int i = 0; i < 40; ++i) dir.write("f" + std::to_string(100 + i) + ".wav", "RIFF");
    PanelRun run;
    int rows = 0;
    run.steps.push_back([&](CFilePanel& p) { rows = p.m_iRows; });
    run.Key(kPageDown);
    run.Key(kPageDown);
    run.Key(kPageDown);
    run.Key(kPageDown);
    KFilePanelRequest request;
    request.types = {"wav"};
    request.folder = dir.path();
    std::string chosen;
    EXPECT_EQ(run.Run(request, &chosen), 0);
    ASSERT_GE(rows, 4);
    EXPECT_EQ(run.seen[1], dir.file("f" + std::to_string(100 + rows - 2) + ".wav"));   // ".." is entry 0
    EXPECT_EQ(run.seen[4], dir.file("f139.wav"));   // held at the last

    ScopedEnv home("HOME", dir.path().c_str());
    PanelRun elsewhere;
    elsewhere.steps.push_back([&](CFilePanel& p) { EXPECT_EQ(p.m_folder, dir.path() + "/"); });
    request.folder = dir.file("no such folder");
    EXPECT_EQ(elsewhere.Run(request, &chosen), 0);
}

// Saving over a file asks first, "Cancel" focused: Return keeps the panel open with nothing
// chosen; Left and Return replace. A new name is chosen at once; opening a folder keeps the name.
TEST(FilePanel, SaveAsksBeforeReplacingAFile)
{
    Folders f;
    KFilePanelRequest request;
    request.save = true;
    request.types = {"wav"};
    request.folder = f.dir.path();
    request.name = "a.wav";
    {
        PanelRun run;
        run.steps.push_back([&](CFilePanel& p) { EXPECT_EQ(p.m_line, f.dir.file("a.wav")); });
        run.Key(kReturn);
        run.steps.push_back([&](CFilePanel& p) {
            EXPECT_EQ(p.m_asking, f.dir.file("a.wav"));
            EXPECT_EQ(p.m_iAskFocus, 1);
        });
        run.Key(kReturn);   // Cancel
        run.steps.push_back([&](CFilePanel& p) {
            EXPECT_TRUE(p.m_asking.empty());
            EXPECT_FALSE(p.m_bDone);
        });
        run.Key(kReturn);   // asked again
        run.Key(kLeft);
        run.Key(kReturn);   // Replace
        std::string chosen;
        EXPECT_EQ(run.Run(request, &chosen), 1);
        EXPECT_EQ(chosen, f.dir.file("a.wav"));
    }
    {
        PanelRun run;
        run.Key(kDown);
        run.Key(kDown);   // Kicks/
        run.Key(kReturn);
        run.steps.push_back([&](CFilePanel& p) { p.m_line = f.dir.file("Kicks/new.wav"); });
        run.Key(kReturn);
        std::string chosen;
        EXPECT_EQ(run.Run(request, &chosen), 1);
        EXPECT_EQ(run.seen[2], f.dir.file("Kicks/a.wav"));   // the name went along into the folder
        EXPECT_EQ(chosen, f.dir.file("Kicks/new.wav"));
    }
}

// The core's file dialog: a shell answering kFileDialogOwnPanel gets the engine's panel, which
// turns the same callback with null arguments; its choice is the dialog's, its folder kept.
namespace {
int g_pumps = 0;
std::vector<int> g_keys;
int OwnPanelShell(char* path, char*, const char*, const char*)
{
    if (path) return kFileDialogOwnPanel;
    CWnd* panel = FilePanelKeyWindow();
    if (!panel || size_t(g_pumps) >= g_keys.size()) return -1;
    panel->OnKeyDown(g_keys[size_t(g_pumps++)], 0);
    return 0;
}
}   // namespace

TEST(FilePanel, TheCoreDialogHandsOverToTheOwnPanel)
{
    Folders f;
    // The chosen folder is remembered in a settings file of the test's own.
    testsupport::TempDir settings;
    const std::string settingsBefore = CReg::GetFolder();
    CReg::SetFolder(settings.path().c_str());
    KGUI root;
    ASSERT_TRUE(root.Init(800, 600, 256, false, nullptr, "panel"));
    SetFilePanelRoot(&root);
    SetOwnFilePanel(RunOwnFilePanel);
    SetOpenFileDialogCallback(OwnPanelShell);
    g_pumps = 0;
    g_keys = {kDown, kDown, kDown, kDown, kReturn};   // "..", "Kicks/", "snares/", "a.wav"
    CFileDialog dialog;
    std::snprintf(dialog.m_szPath, sizeof dialog.m_szPath, "%s/", f.dir.path().c_str());
    char types[] = "wav\0";
    char ext[] = "wav";
    char title[] = "Load Sample";
    EXPECT_TRUE(dialog.FileOpenDlg(types, ext, title));
    EXPECT_STREQ(dialog.GetFileName(), f.dir.file("a.wav").c_str());
    // Without the panel (or cancelled in it) nothing is chosen.
    g_pumps = 0;
    g_keys = {27};
    std::snprintf(dialog.m_szPath, sizeof dialog.m_szPath, "%s/", f.dir.path().c_str());
    EXPECT_FALSE(dialog.FileOpenDlg(types, ext, title));
    SetOwnFilePanel(nullptr);
    EXPECT_FALSE(dialog.FileOpenDlg(types, ext, title));
    SetOpenFileDialogCallback(nullptr);
    FilePanelRootGone(&root);
    CReg reg;
    EXPECT_STREQ(reg.GetString("LastFolder_wav", ""), f.dir.path().c_str());
    CReg::Flush();
    CReg::SetFolder(settingsBefore.c_str());
}

// ---- the panel driven through guishot ----

namespace {

const std::string kBuiltSkins = std::string(MERVANE_BINARY_DIR) + "/data/Skins";

int Shoot(std::vector<std::string> args, const std::string& data, GuiShotResult* r)
{
    args.insert(args.begin(), {"guishot", "--data", data});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    GuiShotOptions o;
    std::string error;
    EXPECT_TRUE(ParseGuiShotArguments(int(argv.size()), argv.data(), &o, &error)) << error;
    return RunGuiShot(o, r);
}

std::string Line(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return l;
    return "";
}

struct Png {
    std::vector<unsigned char> rgba;
    unsigned w = 0, h = 0;
    bool Load(const std::string& path) { return lodepng::decode(rgba, w, h, path) == 0; }
    // The pixels of a band of rows, x0..x1.
    std::vector<unsigned char> Band(int x0, int x1, int y0, int y1) const
    {
        std::vector<unsigned char> out;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                out.insert(out.end(), &rgba[(size_t(y) * w + size_t(x)) * 4],
                           &rgba[(size_t(y) * w + size_t(x)) * 4 + 3]);
        return out;
    }
};

}   // namespace

// No portal (no bus) and no zenity or kdialog (an empty PATH folder): "Load" of the "Sampler"
// opens the engine's own panel in the start folder; after a look into "Synths/" and back, Down,
// Down, Return open "Drums/"; Down, Down,
// Return choose "kick.wav", which the sampler loads. The pictures taken meanwhile show the
// folder's entries: four rows at the top (.., Drums/, Synths/, loop.wav; not notes.txt), two in
// "Drums" (.., kick.wav; not readme.txt), the rows below them empty (as in "Synths", which
// lists ".." alone).
TEST(FilePanel, GuishotOpensAFolderAndChoosesAWavThroughTheOwnPanel)
{
    struct stat st;
    ASSERT_EQ(stat((kBuiltSkins + "/Ivory.zip").c_str(), &st), 0) << "the built skin is missing";
    testsupport::TempDir data, folder, bin;
    ASSERT_EQ(symlink(kBuiltSkins.c_str(), data.file("Skins").c_str()), 0);
    data.write("Aurelith.ini", "LastFolder_wav=" + folder.path() + "\n");
    mkdir(folder.file("Drums").c_str(), 0755);
    mkdir(folder.file("Synths").c_str(), 0755);
    testsupport::WavFixture wav;
    wav.channels = 1;
    wav.bits = 16;
    ASSERT_TRUE(testsupport::WriteBytes(folder.file("Drums/kick.wav"),
                                        wav.Image(testsupport::SineSamples(110.0, 0.5, 4410, 44100.0))));
    folder.write("Drums/readme.txt", "x");
    folder.write("Synths/pad.txt", "x");
    folder.write("loop.wav", "RIFF");
    folder.write("notes.txt", "x");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    const std::string shots = std::string(MERVANE_BINARY_DIR) + "/tests/gui/windows/file-panel-";
    const std::string top = shots + "top.png", empty = shots + "empty.png", drums = shots + "drums.png";
    for (const std::string& f : {top, empty, drums}) std::remove(f.c_str());
    // The top folder; "Synths/" (nothing of the type in it) and back; "Drums/" and its "kick.wav".
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module",    "Sampler",
                     "--do",        "desktop",
                     "--do",        "press 6152",
                     "--do",        "shot \"" + top + "\"",
                     "--do",        "key down",
                     "--do",        "key down",
                     "--do",        "key down",
                     "--do",        "key return",
                     "--do",        "shot \"" + empty + "\"",
                     "--do",        "key down",
                     "--do",        "key return",
                     "--do",        "key down",
                     "--do",        "key down",
                     "--do",        "key return",
                     "--do",        "shot \"" + drums + "\"",
                     "--do",        "key down",
                     "--do",        "key down",
                     "--do",        "key return",
                     "--dump-panel"},
                    data.path(), &r),
              0)
        << r.error;
    std::string log;
    for (const std::string& l : r.log) log += l + "\n";
    EXPECT_NE(log.find("open file dialog \"Load Sample\" -> own panel"), std::string::npos) << log;
    EXPECT_EQ(log.find("no events left"), std::string::npos) << log;
    EXPECT_EQ(Line(r.dump, "sample "), "sample \"" + folder.file("Drums/kick.wav") + "\"");
    EXPECT_EQ(Line(r.dump, "frames "), "frames 4410");

    // Where the panel's list lies, as guishot logged it at the first picture.
    int x = 0, y = 0, w = 0, h = 0, listY = 0, rows = 0, rowH = 0;
    const std::string where = Line(r.log, "file panel ");
    ASSERT_EQ(
        std::sscanf(where.c_str(), "file panel %d %d %d %d list %d rows %d x %d", &x, &y, &w, &h, &listY, &rows, &rowH),
        7)
        << log;
    ASSERT_GE(rows, 6);
    Png a, b, e;
    ASSERT_TRUE(a.Load(top));
    ASSERT_TRUE(b.Load(drums));
    ASSERT_TRUE(e.Load(empty));
    ASSERT_EQ(a.w, b.w);
    ASSERT_EQ(a.w, e.w);
    ASSERT_GE(int(a.w), x + w);
    ASSERT_GE(int(a.h), y + h);
    auto row = [&](const Png& p, int i) {
        const int y0 = y + listY + 2 + i * rowH;
        return p.Band(x + 12, x + w - 12, y0, y0 + rowH);
    };
    // A row holds text where it differs from the same row of the folder that lists ".." alone.
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(row(a, i) != row(e, i), i >= 1 && i < 4) << "top row " << i;
        EXPECT_EQ(row(b, i) != row(e, i), i == 1) << "Drums row " << i;
    }
    EXPECT_NE(row(a, 1), row(b, 1));   // "Drums/", then "kick.wav"
    EXPECT_NE(row(e, 0), row(e, 1));   // ".." is there
}

// What the panel showed at a picture: its rows and its status line, as guishot logged them.
std::vector<std::string> ShownAt(const std::vector<std::string>& log, const std::string& shot)
{
    std::vector<std::string> out;
    bool at = false;
    for (const std::string& l : log) {
        if (l.compare(0, 5, "shot ") == 0) at = l == "shot " + shot;
        if (!at) continue;
        for (const char* head : {"file panel row ", "file panel status "})
            if (l.compare(0, std::strlen(head), head) == 0) {
                std::string text = l.substr(std::strlen(head));
                if (head[11] == 'r') text = text.substr(text.find(' ') + 1);   // the row's number
                out.push_back(text);
            }
    }
    return out;
}

// The large folder in the "Sampler"'s own panel: the rows begin with "..", the three folders
// and the first WAV names, and the status line says that entries were left out; in a folder of
// its own (opened from there) the line is empty again. The pictures differ on that line.
TEST_F(LargeFolder, GuishotShowsTheFirstEntriesAndSaysTheRestWereLeftOut)
{
    struct stat st;
    ASSERT_EQ(stat((kBuiltSkins + "/Ivory.zip").c_str(), &st), 0) << "the built skin is missing";
    testsupport::TempDir data, bin;
    ASSERT_EQ(symlink(kBuiltSkins.c_str(), data.file("Skins").c_str()), 0);
    data.write("Aurelith.ini", "LastFolder_wav=" + s_dir->path() + "\n");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    const std::string shots = std::string(MERVANE_BINARY_DIR) + "/tests/gui/windows/file-panel-";
    const std::string large = shots + "large.png", small = shots + "large-alpha.png";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "desktop", "--do", "press 6152", "--do", "shot \"" + large + "\"",
                     "--do", "key down", "--do", "key down", "--do", "key return", "--do", "shot \"" + small + "\"",
                     "--do", "key escape"},
                    data.path(), &r),
              0)
        << r.error;
    int x = 0, y = 0, w = 0, h = 0, listY = 0, rows = 0, rowH = 0, buttonY = 0;
    ASSERT_EQ(std::sscanf(Line(r.log, "file panel ").c_str(), "file panel %d %d %d %d list %d rows %d x %d buttons %d",
                          &x, &y, &w, &h, &listY, &rows, &rowH, &buttonY),
              8);
    std::vector<std::string> expected = FirstNames(size_t(rows));
    expected.push_back("Only the first 10000 of 20003 entries are shown.");
    EXPECT_EQ(ShownAt(r.log, large), expected);
    EXPECT_EQ(ShownAt(r.log, small), (std::vector<std::string>{"..", ""}));
    Png a, b;
    ASSERT_TRUE(a.Load(large));
    ASSERT_TRUE(b.Load(small));
    auto statusLine = [&](const Png& p) { return p.Band(x + 8, x + w - 8, y + buttonY - rowH - 6, y + buttonY - 2); };
    EXPECT_NE(statusLine(a), statusLine(b));
}

// The same through the engine library as a shell loads it: "Load Patch Script..." of the
// Shift+Control right-click menu asks the shell's dialog, which has no desktop chooser; the
// engine's panel shows over the editor, Escape ends it, and the editor beneath is whole again
// (the patch canvas repaints its background where the panel was).
TEST(FilePanel, GuishotEditorShowsThePanelAndIsWholeAfterIt)
{
    struct stat st;
    ASSERT_EQ(stat((kBuiltSkins + "/Ivory.zip").c_str(), &st), 0) << "the built skin is missing";
    testsupport::TempDir bin, shots;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--engine", GUISHOT_ENGINE, "--calls", "--do", "shot \"" + shots.file("before.png") + "\"", "--do",
                     "menu \"Load Patch Script...\"", "--do", "desktop", "--do", "click 600 600 right shift control",
                     "--do", "shot \"" + shots.file("open.png") + "\"", "--do", "key escape", "--do",
                     "shot \"" + shots.file("after.png") + "\""},
                    std::string(MERVANE_BINARY_DIR) + "/data", &r),
              0)
        << r.error;
    std::string log;
    for (const std::string& l : r.log) log += l + "\n";
    EXPECT_NE(log.find("AppOpenFileDialog(\"Load Patch Script\") -> own panel"), std::string::npos) << log;
    Png before, open, after;
    ASSERT_TRUE(before.Load(shots.file("before.png")));
    ASSERT_TRUE(open.Load(shots.file("open.png")));
    ASSERT_TRUE(after.Load(shots.file("after.png")));
    ASSERT_EQ(open.rgba.size(), before.rgba.size());
    ASSERT_EQ(after.rgba.size(), before.rgba.size());
    // Of the pixels the panel covered, all but a few are the editor's again (the knobs' edges
    // come out a shade lighter when the canvas repaints whole than in the first picture).
    size_t covered = 0, left = 0;
    for (size_t i = 0; i + 3 < before.rgba.size(); i += 4) {
        auto same = [&](const Png& p) { return std::memcmp(&p.rgba[i], &before.rgba[i], 3) == 0; };
        if (same(open)) continue;
        ++covered;
        if (!same(after)) ++left;
    }
    EXPECT_GT(covered, size_t(200000));   // about 600 x 400 pixels
    EXPECT_LT(left, covered / 100);
}

// "Save Sample..." through the own panel onto a file that is there: Return asks first (the
// question in the picture), Return again keeps the file ("Cancel" has the focus) and the panel
// open; Left and Return replace it with the sample.
TEST(FilePanel, GuishotSaveAsksBeforeReplacing)
{
    struct stat st;
    ASSERT_EQ(stat((kBuiltSkins + "/Ivory.zip").c_str(), &st), 0) << "the built skin is missing";
    testsupport::TempDir data, folder, bin;
    ASSERT_EQ(symlink(kBuiltSkins.c_str(), data.file("Skins").c_str()), 0);
    data.write("Aurelith.ini", "LastFolder_wav=" + folder.path() + "\n");
    testsupport::WavFixture wav;
    ASSERT_TRUE(
        testsupport::WriteBytes(data.file("in.wav"), wav.Image(testsupport::SineSamples(220.0, 0.5, 1000, 44100.0))));
    folder.write("in.wav", "old");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Sampler",    "--do", "drop \"" + data.file("in.wav") + "\"",
                     "--rclick", "9601",       "--do", "menu 9622",
                     "--do",     "desktop",    "--do", "shot \"" + data.file("named.png") + "\"",
                     "--do",     "key return", "--do", "shot \"" + data.file("asked.png") + "\"",
                     "--do",     "key return", "--do", "shot \"" + data.file("kept.png") + "\"",
                     "--do",     "key return", "--do", "key left",
                     "--do",     "key return"},
                    data.path(), &r),
              0)
        << r.error;
    std::string log;
    for (const std::string& l : r.log) log += l + "\n";
    EXPECT_NE(log.find("save file dialog \"Save Sample\" -> own panel"), std::string::npos) << log;
    EXPECT_EQ(log.find("no events left"), std::string::npos) << log;
    const std::string saved = folder.read("in.wav");   // replaced by the sample: a WAV file now
    EXPECT_EQ(saved.substr(0, 4), "RIFF");
    EXPECT_GT(saved.size(), size_t(2000));
    int x = 0, y = 0, w = 0, h = 0, listY = 0, rows = 0, rowH = 0, buttonY = 0;
    ASSERT_EQ(std::sscanf(Line(r.log, "file panel ").c_str(), "file panel %d %d %d %d list %d rows %d x %d buttons %d",
                          &x, &y, &w, &h, &listY, &rows, &rowH, &buttonY),
              8);
    // The same up to the cautious answer: the file is as it was.
    folder.write("in.wav", "old");
    GuiShotResult cautious;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "drop \"" + data.file("in.wav") + "\"", "--rclick", "9601", "--do",
                     "menu 9622", "--do", "desktop", "--do", "key return", "--do", "key return"},
                    data.path(), &cautious),
              0)
        << cautious.error;
    EXPECT_EQ(folder.read("in.wav"), "old");
    Png named, asked, kept;
    ASSERT_TRUE(named.Load(data.file("named.png")));
    ASSERT_TRUE(asked.Load(data.file("asked.png")));
    ASSERT_TRUE(kept.Load(data.file("kept.png")));
    // The line above the buttons holds the question while it is asked, and nothing before or after.
    auto questionLine = [&](const Png& p) { return p.Band(x + 8, x + w - 8, y + buttonY - rowH - 6, y + buttonY - 2); };
    EXPECT_NE(questionLine(asked), questionLine(named));
    EXPECT_EQ(questionLine(kept), questionLine(named));
}

}   // namespace filepaneltest
