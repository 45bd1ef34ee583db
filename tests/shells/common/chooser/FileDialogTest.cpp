// The shells' open and save dialogs through the desktop's choosers: a stand-in portal on a
// private session bus (what it was asked, what its answer or "cancelled" does to the
// "Sampler"), a stand-in zenity (or kdialog) first on PATH when no bus answers, the start folder the
// engine hands over and keeps, and the strict reading of the file:// URIs that come back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CReg.h"
#include "FileChooser.h"
#include "MsgBox.h"
#include "PanelRig.h"
#include "PrivateBus.h"
#include "SampleInfo.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "WavFixture.h"
#include "X11App.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"

extern char** environ;

using testsupport::PrivateBus;
using testsupport::ScopedEnv;

namespace {

std::vector<std::string> g_messages;

int RecordMessage(const char*, const char* text, const char**, int)
{
    g_messages.push_back(text ? text : "");
    return 1000;
}

// A second's 440 Hz sine, 16-bit mono, written to path.
void WriteSine(const std::string& path)
{
    testsupport::WavFixture w;
    w.bits = 16;
    w.channels = 1;
    w.rate = 44100;
    ASSERT_TRUE(testsupport::WriteBytes(path, w.Image(testsupport::SineSamples(440.0, 0.5, 44100, 44100.0))));
}

// A "Sampler" panel whose "Load Sample" goes through the shell's dialogs.
struct SamplerWithShellDialogs : testsupport::PanelRig {
    CSamplePanel* panel = nullptr;
    CSamplePlayer* player = nullptr;
    testsupport::TempDir folders;
    bool Open()
    {
        if (!testsupport::PanelRigSkin()) return false;
        MsgBoxSetCallback(&RecordMessage);
        g_messages.clear();
        if (!PanelRig::Open("Generator", "Sampler")) return false;
        box->m_bEditorFlag2 = 1;
        Rebuild();
        panel = dynamic_cast<CSamplePanel*>(Panel());
        player = dynamic_cast<CSamplePlayer*>(Module());
        SetOpenFileDialogCallback(AppOpenFileDialog);
        SetSaveFileDialogCallback(AppSaveFileDialog);
        // The folder last used for samples: where the next dialog starts.
        mkdir(folders.file("last").c_str(), 0755);
        CReg reg;
        reg.SetString("LastFolder_wav", folders.file("last").c_str());
        return panel && player;
    }
    ~SamplerWithShellDialogs()
    {
        SetOpenFileDialogCallback(nullptr);
        SetSaveFileDialogCallback(nullptr);
    }
    std::string Loaded() const
    {
        const CSampleInfo* e = panel->SelectedSample();
        return e ? e->m_szName : "-";
    }
    std::string LastFolder() const
    {
        CReg reg;
        return reg.GetString("LastFolder_wav", "");
    }
};

std::string Lines(std::initializer_list<std::string> lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

const char* const kWavFilter = "filters WAV files (*.wav): 0,*.wav 0,*.WAV;";

std::string ReadFile(const std::string& path)
{
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

}   // namespace

// The portal is asked with the Part's title, the editor's type filter and the last folder
// used; its answer (a percent-encoded URI) is loaded, and its folder kept for the next time.
TEST(file_dialog_portal, AChosenWavIsLoadedIntoTheSamplerAndItsFolderKept)
{
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    mkdir(rig.folders.file("my samples").c_str(), 0755);
    const std::string wav = rig.folders.file("my samples/Sine 440.wav");
    WriteSine(wav);
    std::string uri = "file://" + rig.folders.path() + "/my%20samples/Sine%20440.wav";
    PrivateBus bus(STANDIN_PORTAL, {"--answer", uri});
    ScopedEnv path("PATH", "/nonexistent");
    rig.panel->OnSwitchCommand(kSampleLoadButton);
    EXPECT_EQ(bus.Recorded(),
              Lines({"method OpenFile", "parent ", "title Load Sample", kWavFilter,
                     "folder " + rig.folders.file("last") + "/", "end"}));
    EXPECT_EQ(rig.Loaded(), wav);
    EXPECT_EQ(rig.LastFolder(), rig.folders.file("my samples"));
    EXPECT_TRUE(g_messages.empty());
}

// "Cancelled" (response 1) leaves the sampler as it was and does not fall back to another chooser.
TEST(file_dialog_portal, ACancelledChooserChangesNothing)
{
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    const std::string before = rig.Loaded();
    testsupport::TempDir bin;
    bin.write("zenity", "#!/bin/sh\necho called > " + bin.file("called") + "\necho /etc/passwd\n");
    chmod(bin.file("zenity").c_str(), 0755);
    PrivateBus bus(STANDIN_PORTAL, {"--cancel"});
    ScopedEnv path("PATH", bin.path().c_str());
    rig.panel->OnSwitchCommand(kSampleLoadButton);
    EXPECT_NE(bus.Recorded().find("method OpenFile"), std::string::npos);
    EXPECT_EQ(rig.Loaded(), before);
    EXPECT_EQ(rig.LastFolder(), rig.folders.file("last"));
    EXPECT_EQ(testsupport::NodeType(bin.file("called")), 0u);
    EXPECT_TRUE(g_messages.empty());
}

// A portal that ends while its dialog is open ends the wait: nothing is loaded.
TEST(file_dialog_portal, APortalThatGoesAwayEndsTheDialog)
{
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    const std::string before = rig.Loaded();
    PrivateBus bus(STANDIN_PORTAL, {"--vanish"});
    ScopedEnv path("PATH", "/nonexistent");
    char file[kAppPathSize] = "/";
    char types[] = "wav\0";
    EXPECT_EQ(AppOpenFileDialog(file, types, "wav", "Load Sample"), 0);
    EXPECT_NE(bus.Recorded().find("method OpenFile"), std::string::npos);
    EXPECT_EQ(rig.Loaded(), before);
}

// Save: the proposed name and folder go to the portal, the file is written where it answered.
TEST(file_dialog_portal, SaveSampleWritesWhereThePortalAnswered)
{
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    const std::string wav = rig.folders.file("Sine.wav");
    WriteSine(wav);
    ASSERT_TRUE(rig.panel->LoadSampleFile(wav.c_str()));
    const std::string target = rig.folders.file("saved.wav");
    PrivateBus bus(STANDIN_PORTAL, {"--answer", "file://" + target});
    char path[kAppPathSize] = "";
    std::snprintf(path, sizeof path, "%s/", rig.folders.file("last").c_str());
    char name[] = "Sine.wav";
    EXPECT_EQ(AppSaveFileDialog(path, name, "wav", "Save Sample"), 1);
    EXPECT_EQ(std::string(path), target);
    EXPECT_EQ(bus.Recorded(),
              Lines({"method SaveFile", "parent ", "title Save Sample", kWavFilter,
                     "folder " + rig.folders.file("last") + "/", "name Sine.wav", "end"}));
}

// No bus at all, or a bus without a portal, or a portal that answers with an error: zenity
// is asked next, without a shell, with the same title, filter and folder.
TEST(file_dialog_helper, ZenityFirstOnPathIsAskedWhenNoPortalAnswers)
{
    enum Bus { kNone, kNoService, kError };
    for (Bus b : {kNone, kNoService, kError}) {
        SCOPED_TRACE(int(b));
        SamplerWithShellDialogs rig;
        ASSERT_TRUE(rig.Open());
        const std::string wav = rig.folders.file("sine $(x) \"1\".wav");
        WriteSine(wav);
        testsupport::TempDir bin;
        bin.write("zenity",
                  "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + bin.file("args") + "; done\necho '" + wav + "'\n");
        chmod(bin.file("zenity").c_str(), 0755);
        std::unique_ptr<PrivateBus> bus;
        std::unique_ptr<ScopedEnv> address;
        if (b == kNone) address.reset(new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"));
        if (b == kNoService) bus.reset(new PrivateBus(STANDIN_PORTAL, {}));
        if (b == kError) bus.reset(new PrivateBus(STANDIN_PORTAL, {"--error"}));
        ScopedEnv path("PATH", bin.path().c_str());
        rig.panel->OnSwitchCommand(kSampleLoadButton);
        EXPECT_EQ(bin.read("args"),
                  Lines({"--file-selection", "--title=Load Sample", "--filename=" + rig.folders.file("last") + "/",
                         "--file-filter=WAV files (*.wav) | *.wav *.WAV"}));
        EXPECT_EQ(rig.Loaded(), wav);
        EXPECT_TRUE(g_messages.empty());
    }
}

// kdialog, when zenity is not installed and no portal answers: asked without a shell with the
// title, the start folder (with the proposed name on save) and the filter in its own form; the
// path it prints is loaded, or written on save.
TEST(file_dialog_helper, KdialogIsAskedWhenNoPortalAndNoZenity)
{
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    const std::string wav = rig.folders.file("kd sine (1).wav");
    WriteSine(wav);
    const std::string target = rig.folders.file("saved by kdialog.wav");
    testsupport::TempDir bin;
    // Open prints the WAV, save the target; each call's arguments are recorded one a line.
    bin.write("kdialog",
              "#!/bin/sh\necho call >> " + bin.file("args") + "\nfor a in \"$@\"; do echo \"$a\" >> " +
                  bin.file("args") + "; done\ncase \"$3\" in --getsavefilename) echo '" + target + "';; *) echo '" +
                  wav + "';; esac\n");
    chmod(bin.file("kdialog").c_str(), 0755);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    ASSERT_EQ(FindOnPath("zenity"), "");
    rig.panel->OnSwitchCommand(kSampleLoadButton);
    EXPECT_EQ(rig.Loaded(), wav);
    char file[kAppPathSize];
    std::snprintf(file, sizeof file, "%s/", rig.folders.file("last").c_str());
    char name[] = "Sine.wav";
    EXPECT_EQ(AppSaveFileDialog(file, name, "wav", "Save Sample"), 1);
    EXPECT_EQ(std::string(file), target);
    EXPECT_EQ(bin.read("args"),
              Lines({"call", "--title", "Load Sample", "--getopenfilename", rig.folders.file("last") + "/",
                     "*.wav *.WAV|WAV files (*.wav)", "call", "--title", "Save Sample", "--getsavefilename",
                     rig.folders.file("last") + "/Sine.wav", "*.wav *.WAV|WAV files (*.wav)"}));
    // Cancelled (exit status 1): nothing chosen, and no other chooser is asked.
    bin.write("kdialog", "#!/bin/sh\nexit 1\n");
    chmod(bin.file("kdialog").c_str(), 0755);
    EXPECT_EQ(AppSaveFileDialog(file, name, "wav", "Save Sample"), 0);
    EXPECT_TRUE(g_messages.empty());
}

// A helper that prints a file that is not there: the load's own message, nothing loaded.
TEST(file_dialog_helper, AMissingFileGetsTheLoadsOwnMessage)
{
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    const std::string before = rig.Loaded();
    testsupport::TempDir bin;
    bin.write("zenity", "#!/bin/sh\necho " + rig.folders.file("gone.wav") + "\n");
    chmod(bin.file("zenity").c_str(), 0755);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    rig.panel->OnSwitchCommand(kSampleLoadButton);
    EXPECT_EQ(rig.Loaded(), before);
    EXPECT_EQ(g_messages.size(), 1u);
}

// What zenity or kdialog print is one path ended by a line break; anything of more than one
// line is no single choice and counts as cancelled, for open and save alike (a chosen name
// holding a line break must not turn into the existing file named by its first line).
TEST(file_dialog_helper, OnlyAOneLineAbsolutePathIsAChoice)
{
    testsupport::TempDir dir, bin;
    const std::string pick = dir.file("pick");
    WriteSine(pick);   // the file the first line of the cut name would name
    const struct {
        const char* name;
        std::string printed;
        int status;
        std::string chosen;   // empty: nothing chosen (0, the path left as it was)
    } cases[] = {
        {"a path", dir.file("a b.wav") + "\n", 0, dir.file("a b.wav")},
        {"a path without the line break", dir.file("a.wav"), 0, dir.file("a.wav")},
        {"a name holding a line break", pick + "\nme.wav\n", 0, ""},
        {"the same without the last line break", pick + "\nme.wav", 0, ""},
        {"a path and an empty line", pick + "\n\n", 0, ""},
        {"a path on the second line", "\n" + pick + "\n", 0, ""},
        {"an empty line", "\n", 0, ""},
        {"a relative path", "pick\n", 0, ""},
        {"cancelled", "", 1, ""},
    };
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", bin.path().c_str());
    for (const char* helper : {"zenity", "kdialog"}) {
        for (const auto& c : cases) {
            for (bool save : {false, true}) {
                SCOPED_TRACE(std::string(helper) + (save ? " save, " : " open, ") + c.name);
                unlink(bin.file("zenity").c_str());
                unlink(bin.file("kdialog").c_str());
                bin.write("answer", c.printed);
                bin.write(helper,
                          "#!/bin/sh\n/bin/cat '" + bin.file("answer") + "'\nexit " + std::to_string(c.status) + "\n");
                chmod(bin.file(helper).c_str(), 0755);
                char file[kAppPathSize];
                std::snprintf(file, sizeof file, "%s/", dir.path().c_str());
                char types[] = "wav\0";
                char name[] = "Sine.wav";
                const int result = save ? AppSaveFileDialog(file, name, "wav", "Save Sample")
                                        : AppOpenFileDialog(file, types, "wav", "Load Sample");
                EXPECT_EQ(result, c.chosen.empty() ? 0 : 1);
                EXPECT_EQ(std::string(file), c.chosen.empty() ? dir.path() + "/" : c.chosen);
            }
        }
    }
    // Through the "Sampler": the name with a line break loads nothing, "pick" included.
    SamplerWithShellDialogs rig;
    ASSERT_TRUE(rig.Open());
    const std::string before = rig.Loaded();
    unlink(bin.file("kdialog").c_str());
    bin.write("answer", pick + "\nme.wav\n");
    bin.write("zenity", "#!/bin/sh\n/bin/cat '" + bin.file("answer") + "'\n");
    chmod(bin.file("zenity").c_str(), 0755);
    rig.panel->OnSwitchCommand(kSampleLoadButton);
    EXPECT_EQ(rig.Loaded(), before);
    EXPECT_EQ(rig.LastFolder(), rig.folders.file("last"));
}

// The editor closes while a helper that ignores SIGTERM is open: the dialog ends as cancelled at
// once, without waiting for the helper and without polling the closed editor in a loop (the wait
// function is not asked again once it answered that the editor is gone); the helper, still
// given its grace then, is killed after it and reaped by no one's waiting.
TEST(file_dialog_helper, AHelperIgnoringSigtermCannotHoldTheClosingEditor)
{
    testsupport::TempDir bin;
    const std::string pidFile = bin.file("pid");
    bin.write("zenity",
              "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pidFile + ".tmp'\n/bin/mv '" + pidFile + ".tmp' '" + pidFile +
                  "'\nexec /bin/sleep 30\n");
    chmod(bin.file("zenity").c_str(), 0755);
    ScopedEnv path("PATH", bin.path().c_str());
    struct Editor {
        std::string pidFile;
        bool closed = false;
        std::chrono::steady_clock::time_point closedAt;
        long asksAfterClosing = 0;
        pid_t helper = 0;
        bool killedByTest = false;
    } editor;
    editor.pidFile = pidFile;
    // Open (waiting up to 20 ms a turn) until the helper runs and ignores SIGTERM, then closed.
    KFileWaitFn wait = [](void* context, int fd, int timeoutMs) {
        Editor* e = static_cast<Editor*>(context);
        if (!e->closed) {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, fd >= 0 ? 1 : 0, timeoutMs < 0 ? 20 : timeoutMs);
            const std::string id = testsupport::NodeType(e->pidFile) ? ReadFile(e->pidFile) : "";
            if (id.empty()) return true;
            e->helper = pid_t(std::atoi(id.c_str()));
            e->closed = true;
            e->closedAt = std::chrono::steady_clock::now();
            return false;
        }
        ++e->asksAfterClosing;
        // A dialog that never lets go: the helper is ended here so that the test can end.
        if (!e->killedByTest && std::chrono::steady_clock::now() - e->closedAt > std::chrono::seconds(10)) {
            e->killedByTest = true;
            kill(e->helper, SIGKILL);
        }
        return false;
    };
    KFileRequest request;
    request.title = "Load Sample";
    request.types = {"wav"};
    std::string chosen = "unchanged";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HelperChooseFile(request, &chosen, wait, &editor), kFileCancelled);
    ASSERT_TRUE(editor.closed);
    const double closing = std::chrono::duration<double>(std::chrono::steady_clock::now() - editor.closedAt).count();
    std::printf("closing took %.3f s (open %.3f s), the closed editor asked %ld times\n", closing,
                std::chrono::duration<double>(editor.closedAt - start).count(), editor.asksAfterClosing);
    EXPECT_LT(closing, 0.1) << "the closing editor waited for the helper";
    EXPECT_EQ(kill(editor.helper, 0), 0) << "the helper had no grace";
    EXPECT_FALSE(editor.killedByTest);
    EXPECT_EQ(editor.asksAfterClosing, 0);
    EXPECT_EQ(chosen, "unchanged");
    // Killed and reaped: no such process any more (a zombie would still answer the signal 0).
    EXPECT_TRUE(testsupport::WaitFor([&] { return kill(editor.helper, 0) != 0 && errno == ESRCH; }))
        << "the helper was left running or unreaped";
    std::printf("the helper was gone %.3f s after the closing\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - editor.closedAt).count());
}

// Only local file URIs come back as paths; escapes are decoded strictly.
TEST(file_dialog_uri, OnlyLocalFileUrisBecomePaths)
{
    const struct {
        const char* uri;
        const char* path;   // null: refused
    } cases[] = {
        {"file:///home/u/a.wav", "/home/u/a.wav"},
        {"file://localhost/home/u/a.wav", "/home/u/a.wav"},
        {"file:///home/u/my%20sine%C3%A9.wav", "/home/u/my sine\xC3\xA9.wav"},
        {"file:///a%2fb", "/a/b"},
        {"file:///a%00b", nullptr},
        {"file:///a%0", nullptr},
        {"file:///a%zz", nullptr},
        {"file:///a%", nullptr},
        {"file://server/share/a.wav", nullptr},
        {"http://example.com/a.wav", nullptr},
        {"FILE:///a.wav", nullptr},
        {"file:a.wav", nullptr},
        {"file:///a.wav?x=1", nullptr},
        {"file:///a.wav#x", nullptr},
        {"file:///a\nb.wav", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string path = "unchanged";
        EXPECT_EQ(FileUriToPath(c.uri, &path), c.path != nullptr);
        EXPECT_EQ(path, c.path ? c.path : "unchanged");
    }
}

// The start folder: the last folder kept, else the data folder's "Waveforms/", else home;
// a kept value that is no usable folder is not used.
TEST(file_dialog_folders, StartWhereTheUserWouldLook)
{
    testsupport::TempDir home;
    mkdir(home.file("data").c_str(), 0755);
    mkdir(home.file("data/Waveforms").c_str(), 0755);
    mkdir(home.file("last").c_str(), 0755);
    ScopedEnv h("HOME", home.path().c_str());
    const std::string savedFolder = CReg::GetFolder();
    CReg::SetFolder(home.file("data").c_str());
    const struct {
        const char* ext;
        std::string stored;
        std::string start;
    } cases[] = {
        {"wav", home.file("last"), home.file("last") + "/"},
        {"wav", "", home.file("data/Waveforms") + "/"},
        {"wav", "relative/folder", home.file("data/Waveforms") + "/"},
        {"wav", home.file("missing"), home.file("data/Waveforms") + "/"},
        {"wav", home.file("last") + "\x1b", home.file("data/Waveforms") + "/"},
        {"mid", "", home.path() + "/"},
        {"txt", "", home.path() + "/"},   // no "Patches/" here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        {
            CReg reg;
            reg.SetString((std::string("LastFolder_") + c.ext).c_str(), c.stored.c_str());
        }
        char out[1024];
        FileDialogStartFolder(c.ext, out, sizeof out);
        EXPECT_EQ(std::string(out), c.start);
    }
    CReg::SetFolder(savedFolder.c_str());
}
