// The desktop's file chooser (here a stand-in zenity on PATH, no portal on the bus) over the
// editor: the view watches it on the host's run loop, which goes on turning while the person
// chooses; the choice then reaches the command. A view closed (from the loop's thread or
// another) or hidden by the host while it is open ends the chooser, killed and reaped, and
// nothing is chosen.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "PrivateBus.h"
#include "X11Fixture.h"

namespace x11test {

namespace {

using testsupport::ScopedEnv;

// A zenity that says who it is, then answers once the test hands it the answer; one that
// ignores SIGTERM when asked to.
struct StandInZenity {
    testsupport::TempDir bin;
    StandInZenity() { Write(false); }
    void Write(bool ignoreTerm)
    {
        bin.write("zenity",
                  std::string("#!/bin/sh\n") + (ignoreTerm ? "trap '' TERM\n" : "") + "echo $$ > '" +
                      bin.file("pid.tmp") + "'\n/bin/mv '" + bin.file("pid.tmp") + "' '" + bin.file("pid") +
                      "'\nwhile [ ! -e '" + bin.file("answer") + "' ]; do /bin/sleep 0.05; done\n/bin/cat '" +
                      bin.file("answer") + "'\n");
        chmod(bin.file("zenity").c_str(), 0755);
    }
    pid_t Pid() const { return testsupport::NodeType(bin.file("pid")) ? pid_t(std::atoi(bin.read("pid").c_str())) : 0; }
    void Answer(const std::string& path)
    {
        bin.write("answer.tmp", path + "\n");
        rename(bin.file("answer.tmp").c_str(), bin.file("answer").c_str());
    }
    // Ended and reaped: no such process any more (a zombie still answers the signal 0).
    bool Gone() const { return Pid() > 0 && kill(Pid(), 0) != 0 && errno == ESRCH; }
    // Gone within the bound, without anyone else waiting for it (the test's own loop runs).
    bool GoneSoon() const
    {
        return testsupport::WaitFor([&] { return Gone(); });
    }
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}   // namespace

class X11Chooser : public X11Editor {
protected:
    void SetUp() override
    {
        X11Editor::SetUp();
        bus.reset(new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"));
        path.reset(new ScopedEnv("PATH", zenity.bin.path().c_str()));
    }
    void TearDown() override
    {
        path.reset();
        bus.reset();
        X11Editor::TearDown();
    }
    // "Load Patch Script..." through the menu, until the stand-in runs.
    void OpenChooser()
    {
        int ox, oy;
        ViewOrigin(&ox, &oy);
        RemoteThread remote(Display(), [&](Remote& r) { OpenLoadPatchScript(r, ox, oy); });
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (!(view.ChooserOpen() && zenity.Pid() > 0) && std::chrono::steady_clock::now() < end) host.run(0.02);
    }
    // The view's handlers served by the host's loop through `probe`, which times how long each
    // holds the loop, and the probe's own 10 ms timer beside them.
    void ServeThrough(GapProbe& probe)
    {
        host.remove(&view);
        host.addFd(
            view.Fd(), [&] { probe.Held([&] { view.OnDisplayReady(); }); }, &view);
        host.addTimer(
            kX11TimerMs, [&] { probe.Held([&] { view.OnTimer(); }); }, &view);
        host.addTimer(
            10, [&probe] { probe.Tick(); }, &probe);
    }
    std::string Settings() const { return ReadAll(s_home->file("Velmora/Aurelith/Aurelith.ini")); }
    StandInZenity zenity;
    std::unique_ptr<ScopedEnv> bus, path;
};

TEST_F(X11Chooser, TheHostsLoopTurnsWhileTheDesktopChooserIsOpenAndItsChoiceReachesTheCommand)
{
    GapProbe probe;
    ServeThrough(probe);
    // Opening: the chooser is started and the call returns.
    {
        char file[kAppPathSize] = "/";
        char types[] = "txt\0";
        probe.Restart();
        probe.Tick();
        int answer = 0;
        probe.Held([&] { answer = AppOpenFileDialog(file, types, "txt", "Load Patch Script"); });
        EXPECT_EQ(answer, kAppDialogPending);
        EXPECT_TRUE(view.ChooserOpen());
        EXPECT_LE(probe.heldMs, kLongestGapMs) << "opening the chooser held the host's loop";
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (zenity.Pid() == 0 && std::chrono::steady_clock::now() < end) host.run(0.02);
        view.Close();   // nothing of the editor waits for this one
        EXPECT_TRUE(zenity.GoneSoon());
        host.remove(&view);
        unlink(zenity.bin.file("pid").c_str());
        Attach();
        host.remove(&view);
        host.addFd(
            view.Fd(), [&] { probe.Held([&] { view.OnDisplayReady(); }); }, &view);
        host.addTimer(
            kX11TimerMs, [&] { probe.Held([&] { view.OnTimer(); }); }, &view);
    }
    OpenChooser();
    ASSERT_TRUE(view.ChooserOpen());
    ASSERT_TRUE(view.Editor()->FileDialogPending());
    probe.Restart();
    host.run(1.5);
    EXPECT_TRUE(view.ChooserOpen());
    EXPECT_LE(probe.longestHeldMs, kLongestGapMs) << "the view held the host's loop";
    EXPECT_LE(probe.longestMs, kLongestWholeGapMs) << "the host's loop stood still";
    std::printf("desktop chooser open 1.5 s: longest timer gap %.1f ms, longest hold by the view %.1f ms\n",
                probe.longestMs, probe.longestHeldMs);
    // The choice: the script is read and its folder kept for the next dialog of its kind.
    testsupport::TempDir scripts;
    scripts.write("empty.txt", "");
    zenity.Answer(scripts.file("empty.txt"));
    const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
    while (view.Editor()->FileDialogPending() && std::chrono::steady_clock::now() < end) host.run(0.02);
    EXPECT_FALSE(view.Editor()->FileDialogPending());
    EXPECT_FALSE(view.ChooserOpen());
    EXPECT_NE(Settings().find("LastFolder_txt = " + scripts.path()), std::string::npos) << Settings();
    EXPECT_TRUE(zenity.Gone());
    host.remove(&probe);
}

// The portal on the bus: its answer reaches the command; a portal that answers with an error
// hands over to zenity, and with no zenity either to the engine's own panel.
TEST_F(X11Chooser, ThePortalOrWhatComesAfterItAnswersTheCommand)
{
    testsupport::TempDir scripts;
    scripts.write("portal.txt", "");
    scripts.write("zenity.txt", "");
    struct Case {
        const char* what;
        std::vector<std::string> portal;
        bool zenity;
        std::string chosen;   // the folder kept; empty: the engine's panel asks
    } cases[] = {
        {"the portal fails and there is no zenity", {"--error"}, false, ""},
        {"the portal answers", {"--answer", "file://" + scripts.file("portal.txt")}, false, scripts.path()},
        {"the portal fails, zenity answers", {"--error"}, true, scripts.path()},
    };
    int shift = 0;   // each case clicks elsewhere: two clicks in a row would be a double click
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shift += 40;
        unlink(zenity.bin.file("pid").c_str());
        unlink(zenity.bin.file("answer").c_str());
        if (c.zenity) zenity.Answer(scripts.file("zenity.txt"));
        testsupport::PrivateBus bus(STANDIN_PORTAL, c.portal);
        ScopedEnv noHelper("PATH", c.zenity ? zenity.bin.path().c_str() : "/nonexistent");
        int ox, oy;
        ViewOrigin(&ox, &oy);
        {
            RemoteThread remote(Display(), [&](Remote& r) { OpenLoadPatchScript(r, ox + shift, oy); });
            // Until the portal was asked (its answer may come at once).
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (bus.Recorded().find("method OpenFile") == std::string::npos &&
                   std::chrono::steady_clock::now() < end)
                host.run(0.02);
        }
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (view.ChooserOpen() && std::chrono::steady_clock::now() < end) host.run(0.02);
        EXPECT_FALSE(view.ChooserOpen());
        if (c.chosen.empty()) {
            EXPECT_TRUE(view.Editor()->FileDialogPending()) << "the engine's panel does not ask";
            view.Editor()->Key(kKeyDown, 27);
        } else {
            EXPECT_NE(Settings().find("LastFolder_txt = " + c.chosen), std::string::npos) << Settings();
        }
        EXPECT_FALSE(view.Editor()->FileDialogPending());
        EXPECT_NE(bus.Recorded().find("method OpenFile"), std::string::npos);
    }
}

// Closed from the loop's thread or another, or hidden by the host: the chooser is ended, killed
// and reaped, and nothing is chosen (its answer, written meanwhile, reaches nothing).
TEST_F(X11Chooser, ClosingOrHidingTheViewEndsTheChooserAndNothingIsChosen)
{
    enum Way { kClose, kCloseFromThread, kHide };
    for (const Way way : {kClose, kCloseFromThread, kHide}) {
        SCOPED_TRACE(way == kClose ? "closed" : way == kCloseFromThread ? "closed from another thread" : "hidden");
        unlink(zenity.bin.file("pid").c_str());
        unlink(zenity.bin.file("answer").c_str());
        const std::string before = Settings();
        OpenChooser();
        ASSERT_TRUE(view.ChooserOpen());
        if (way == kClose) {
            view.Close();
        } else if (way == kCloseFromThread) {
            std::atomic<bool> closed{false};
            std::thread closer([&] {
                view.Close();
                closed = true;
            });
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (!closed && std::chrono::steady_clock::now() < end) host.run(0.02);
            closer.join();
        } else {
            {
                Remote r(Display());
                XUnmapWindow(r.d, host.parent());
                XSync(r.d, False);
            }
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (view.ChooserOpen() && std::chrono::steady_clock::now() < end) host.run(0.02);
            EXPECT_FALSE(view.ChooserOpen());
            EXPECT_FALSE(view.Editor()->FileDialogPending());
        }
        EXPECT_TRUE(zenity.GoneSoon()) << "the chooser was left running";
        testsupport::TempDir scripts;
        scripts.write("late.txt", "");
        zenity.Answer(scripts.file("late.txt"));
        host.run(0.2);
        EXPECT_EQ(Settings(), before) << "something was chosen after all";
        if (way == kHide) {
            Remote r(Display());
            XMapWindow(r.d, host.parent());
            XSync(r.d, False);
        } else {
            EXPECT_FALSE(view.Attached());
            host.remove(&view);
            Attach();
        }
    }
}

// A chooser that ignores SIGTERM, the view closed or hidden by the host: the host's UI thread
// does not wait for the chooser (the close returns, and the handler that sees the view hidden
// ends, within 100 ms, not after the chooser's 1 s of grace); the chooser, given its grace, is
// killed after it and reaped without the test's waiting for it, and nothing is chosen.
TEST_F(X11Chooser, AChooserThatIgnoresSigtermHoldsNeitherTheClosingNorTheHiddenView)
{
    zenity.Write(true);
    GapProbe probe;
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "closed");
        unlink(zenity.bin.file("pid").c_str());
        unlink(zenity.bin.file("answer").c_str());
        const std::string before = Settings();
        ServeThrough(probe);
        OpenChooser();
        ASSERT_TRUE(view.ChooserOpen());
        ASSERT_GT(zenity.Pid(), 0);
        const auto t0 = std::chrono::steady_clock::now();
        double ms = 0;
        if (hide) {
            {
                Remote r(Display());
                XUnmapWindow(r.d, host.parent());
                XSync(r.d, False);
            }
            probe.Restart();
            probe.Tick();
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (view.ChooserOpen() && std::chrono::steady_clock::now() < end) host.run(0.01);
            probe.Tick();
            ASSERT_FALSE(view.ChooserOpen());
            EXPECT_FALSE(view.Editor()->FileDialogPending());
            ms = probe.longestHeldMs;
        } else {
            view.Close();
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
        const bool graced = kill(zenity.Pid(), 0) == 0;
        EXPECT_LT(ms, 100.0) << "the host's UI thread waited for the chooser";
        EXPECT_TRUE(graced) << "the chooser had no grace";
        EXPECT_TRUE(zenity.GoneSoon()) << "the chooser was left running or unreaped";
        const double goneMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s with a chooser ignoring SIGTERM: held the UI thread %.1f ms, chooser gone after %.0f ms\n",
                    hide ? "hidden" : "closed", ms, goneMs);
        EXPECT_EQ(Settings(), before) << "something was chosen after all";
        host.remove(&probe);
        if (hide) {
            Remote r(Display());
            XMapWindow(r.d, host.parent());
            XSync(r.d, False);
        } else {
            host.remove(&view);
            Attach();
        }
    }
}

}   // namespace x11test
