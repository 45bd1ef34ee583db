// The file dialogs of the X11 shell when the desktop has no chooser (no portal on the bus, no
// zenity or kdialog on PATH): over an attached view they hand the dialog to the engine's own
// panel, which the view's handlers serve like the rest of the editor (no loop of the shell's
// own turns meanwhile), leaving the path as it was; without a view the engine's own panel is
// asked for, and a turn of its loop ends it. (The panel itself is the engine's:
// tests/gui/windows/FilePanelTest.cpp.)
#include "PrivateBus.h"
#include "X11Fixture.h"

namespace x11test {

namespace {

using testsupport::ScopedEnv;

}   // namespace

TEST_F(X11Editor, WithoutADesktopChooserTheDialogsHandOverToTheEngine)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", "/nonexistent");
    testsupport::TempDir dir;
    char file[kAppPathSize];
    std::snprintf(file, sizeof file, "%s/", dir.path().c_str());
    const std::string before = file;
    char types[] = "wav\0";
    EXPECT_EQ(AppOpenFileDialog(file, types, "wav", "Load Sample"), kAppFileDialogServedPanel);
    EXPECT_EQ(std::string(file), before);
    char name[] = "Sine.wav";
    EXPECT_EQ(AppSaveFileDialog(file, name, "wav", "Save Sample"), kAppFileDialogServedPanel);
    EXPECT_EQ(std::string(file), before);
    // No turn of a loop of the shell's own: an engine that asks for one is told to end its panel.
    EXPECT_EQ(AppOpenFileDialog(nullptr, nullptr, nullptr, nullptr), kAppFileDialogOwnPanel);
    // Without a view the engine's own panel is asked for.
    Detach();
    EXPECT_EQ(AppOpenFileDialog(file, types, "wav", "Load Sample"), kAppFileDialogOwnPanel);
    EXPECT_EQ(AppOpenFileDialog(nullptr, nullptr, nullptr, nullptr), kAppFileDialogOwnPanel);
    Attach();
}

// "Load Patch Script..." with no desktop chooser: the engine's panel is open over the editor while
// the host's own 10 ms timer goes on; Escape ends it. Then the same panel again, and the host
// hides the editor's window (as a host does when its plug-in window is closed): the panel is gone
// with nothing chosen, and shown again the editor takes its input as before.
TEST_F(X11Editor, TheEnginesOwnFilePanelLeavesTheHostsLoopTurning)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", "/nonexistent");
    GapProbe probe;
    host.remove(&view);
    host.addFd(
        view.Fd(), [&] { probe.Held([&] { view.OnDisplayReady(); }); }, &view);
    host.addTimer(
        kX11TimerMs, [&] { view.OnTimer(); }, &view);
    host.addTimer(
        10, [&] { probe.Tick(); }, &probe);
    int ox, oy;
    ViewOrigin(&ox, &oy);
    const auto openPanel = [&] {
        RemoteThread remote(Display(), [&](Remote& r) { OpenLoadPatchScript(r, ox, oy); });
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (!view.Editor()->FileDialogPending() && std::chrono::steady_clock::now() < end) host.run(0.02);
    };
    openPanel();
    ASSERT_TRUE(view.Editor()->FileDialogPending());
    probe.Restart();
    host.run(1.5);
    EXPECT_TRUE(view.Editor()->FileDialogPending());
    EXPECT_LE(probe.longestHeldMs, kLongestGapMs) << "the view held the host's loop";
    EXPECT_LE(probe.longestMs, kLongestWholeGapMs) << "the host's loop stood still";
    std::printf("own file panel open 1.5 s: longest timer gap %.1f ms, longest hold by the view %.1f ms\n",
                probe.longestMs, probe.longestHeldMs);
    // Escape (the panel has every key) ends it.
    view.Editor()->Key(kKeyDown, 27);
    EXPECT_FALSE(view.Editor()->FileDialogPending());

    // Hidden by the host with the panel open.
    openPanel();
    ASSERT_TRUE(view.Editor()->FileDialogPending());
    {
        Remote r(Display());
        XUnmapWindow(r.d, host.parent());
        XSync(r.d, False);
    }
    const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
    while (view.Editor()->FileDialogPending() && std::chrono::steady_clock::now() < end) host.run(0.02);
    EXPECT_FALSE(view.Editor()->FileDialogPending()) << "the hidden editor kept its panel";
    {
        Remote r(Display());
        XMapWindow(r.d, host.parent());
        XSync(r.d, False);
    }
    host.run(0.2);
    {
        RemoteThread remote(Display(), [&](Remote& r) { r.ClickAt(ox + 700, oy + 300); });
        host.run(0.3);
    }
    KX11View::SentEvent sent[KX11View::kSentEvents];
    const int n = view.SentEvents(sent, KX11View::kSentEvents);
    bool clicked = false;
    for (int i = 0; i < n; ++i) clicked = clicked || (sent[i].code == kMouseLBDN && sent[i].x == 700);
    EXPECT_TRUE(clicked) << "the editor shown again takes no input";
    host.remove(&probe);
}

// The view closed with the engine's panel open, from the loop's thread and from another: the
// panel goes with the editor, and nothing of it is used after.
TEST_F(X11Editor, ClosingTheViewWithTheOwnFilePanelOpenIsClean)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", "/nonexistent");
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "another thread" : "the loop's thread");
        int ox, oy;
        ViewOrigin(&ox, &oy);
        {
            RemoteThread remote(Display(), [&](Remote& r) { OpenLoadPatchScript(r, ox, oy); });
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (!view.Editor()->FileDialogPending() && std::chrono::steady_clock::now() < end) host.run(0.02);
        }
        ASSERT_TRUE(view.Editor()->FileDialogPending());
        if (otherThread) {
            std::atomic<bool> closed{false};
            std::thread closer([&] {
                view.Close();
                closed = true;
            });
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (!closed && std::chrono::steady_clock::now() < end) host.run(0.02);
            closer.join();
        } else {
            view.Close();
        }
        EXPECT_FALSE(view.Attached());
        host.remove(&view);
        Attach();
        host.run(0.1);
    }
}

}   // namespace x11test
