// The forms over the editor leave the host's run loop turning: they are windows of the view,
// served by its handlers, and each answers afterwards. A view closed while a form, a message box
// or a menu is open (on the loop's thread or another) ends it as cancelled, and its window goes.
#include "X11Fixture.h"

#include <algorithm>
#include <cstring>

namespace x11test {

TEST_F(X11Editor, TheHostsLoopTurnsWhileEachFormIsOpenAnsweredOrCancelled)
{
    GapProbe probe;
    host.remove(&view);
    host.addFd(
        view.Fd(), [&] { probe.Held([&] { view.OnDisplayReady(); }); }, &view);
    host.addTimer(
        kX11TimerMs, [&] { view.OnTimer(); }, &view);
    host.addTimer(
        10, [&] { probe.Tick(); }, &probe);
    char text[kAppTextSize], name[kAppNameSize], author[kAppAuthorSize], description[kAppDescriptionSize],
        width[kAppTextSize], height[kAppTextSize];
    struct Case {
        const char* title;
        std::function<int()> open;
        std::vector<const char*> ok;   // typed, then OK pressed
        int fields;   // Tab presses from the first field to OK
        std::function<void()> check;   // what OK left in the texts
    } cases[] = {
        {"Rename",
         [&] { return AppDialogGetString("Rename", "Program name", text, &view); },
         {"n", "e", "w"},
         1,
         [&] { EXPECT_STREQ(text, "new"); }},
        {"Properties",
         [&] { return AppDialogProperties(name, author, description, &view); },
         {"l", "e", "a", "d"},
         3,
         [&] {
             EXPECT_STREQ(name, "lead");
             EXPECT_STREQ(author, "Me");
             EXPECT_STREQ(description, "warm");
         }},
        {"Size",
         [&] { return AppDialogSize(width, height, "", &view); },
         {"9", "0", "0"},
         2,
         [&] {
             EXPECT_STREQ(width, "900");
             EXPECT_STREQ(height, "750");
         }},
        {"About Aurelith Modular",
         [&] {
             AppAboutDialog("Aurelith Modular\nAudio Unit, version 2.02", "details", "text", "notice", &view);
             return view.FormOpen() ? kAppDialogPending : -1;
         },
         {},
         0,
         [] {}},
    };
    for (const Case& c : cases) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(std::string(c.title) + (ok ? " answered after 5 s" : " cancelled"));
            std::snprintf(text, sizeof text, "%s", "Old name");
            std::snprintf(name, sizeof name, "%s", "Pad");
            std::snprintf(author, sizeof author, "%s", "Me");
            std::snprintf(description, sizeof description, "%s", "warm");
            std::snprintf(width, sizeof width, "%s", "1500");
            std::snprintf(height, sizeof height, "%s", "750");
            const bool about = c.ok.empty();
            int answer;
            probe.Restart();
            {
                RemoteThread remote(Display(), [&](Remote& r) {
                    ASSERT_TRUE(r.WaitFor([&] { return r.Focused(c.title); }));
                    if (ok) {
                        SleepMs(5000);   // left open
                        for (const char* k : c.ok) r.Key(k);
                        for (int k = 0; k < c.fields; ++k) r.Key("Tab");
                        r.Key("Return");
                    } else {
                        r.Key("Escape");
                    }
                });
                // The form opens inside a handler of the view, as the engine's command opens it.
                probe.Tick();
                int opened = -1;
                probe.Held([&] { opened = c.open(); });
                answer = Served(opened);
                host.run(0.05);
            }
            EXPECT_LE(probe.longestHeldMs, kLongestGapMs) << "the view held the host's loop";
            EXPECT_LE(probe.longestMs, kLongestWholeGapMs) << "the host's loop stood still";
            std::printf("%s %s: longest timer gap %.1f ms, longest hold by the view %.1f ms\n", c.title,
                        ok ? "answered after 5 s" : "cancelled", probe.longestMs, probe.longestHeldMs);
            EXPECT_FALSE(view.FormOpen());
            if (!about) {
                EXPECT_EQ(answer, ok ? 1 : 0);
                if (ok) c.check();
            }
            if (!ok) {
                EXPECT_STREQ(text, "Old name");
                EXPECT_STREQ(name, "Pad");
                EXPECT_STREQ(width, "1500");
            }
            Remote r(Display());
            EXPECT_FALSE(r.HasWindow(c.title));
        }
    }
    host.remove(&probe);
}

// The editor's own menus and message boxes leave the host's loop turning too: the canvas menu,
// a module's title-bar menu and the question of "New Patch" > "Empty Patch", each left open half a
// second and then cancelled with Escape, opened by a click into the editor as a person opens them.
TEST_F(X11Editor, TheHostsLoopTurnsWhileTheEditorsMenusAndMessageBoxesAreOpen)
{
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
    struct Case {
        const char* what;
        int x, y;   // the right click, view pixels from the top left
        std::vector<const char*> toQuestion;   // keys from the menu to a question
    } cases[] = {
        {"the canvas menu", 900, 400, {}},
        {"Generator1's title-bar menu", 120, 61, {}},
        {"the question of New Patch > Empty Patch",
         900,
         400,
         {"Down", "Down", "Down", "Down", "Down", "Right", "Return"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int choices = view.Choices();
        std::atomic<bool> done{false};
        probe.Restart();
        {
            RemoteThread remote(Display(), [&](Remote& r) {
                r.ClickAt(ox + c.x, oy + c.y, 3);
                EXPECT_TRUE(r.WaitFor([&] { return r.KeyboardGrabbed(); })) << "no menu";
                for (const char* k : c.toQuestion) r.Key(k);
                if (!c.toQuestion.empty())
                    EXPECT_TRUE(r.WaitFor([&] { return r.Focused("Aurelith Modular"); })) << "no question";
                SleepMs(500);   // left open (a loop of its own would hold the host this long)
                r.Key("Escape");
                done = true;
            });
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while ((!done || view.FormOpen()) && std::chrono::steady_clock::now() < end) host.run(0.02);
        }
        host.run(0.05);
        EXPECT_LE(probe.longestHeldMs, kLongestGapMs) << "the view held the host's loop";
        EXPECT_LE(probe.longestMs, kLongestWholeGapMs) << "the host's loop stood still";
        std::printf("%s: longest timer gap %.1f ms, longest hold by the view %.1f ms\n", c.what, probe.longestMs,
                    probe.longestHeldMs);
        EXPECT_FALSE(view.FormOpen());
        // A menu dismissed (-1); the question's "Cancel" (1001) after the menu chose "Empty Patch".
        EXPECT_EQ(view.Choices(), choices + (c.toQuestion.empty() ? 1 : 2));
        EXPECT_EQ(view.LastChoice(), c.toQuestion.empty() ? -1 : 1001);
        Remote r(Display());
        EXPECT_FALSE(r.KeyboardGrabbed());
        EXPECT_FALSE(r.HasWindow("Aurelith Modular"));
    }
    host.remove(&probe);
}

// The host hides the editor's window (as Ardour does when its plug-in window closes) while a menu
// or a question is open: it ends cancelled, nothing of it is left on screen, and shown again the
// editor takes input as before.
TEST_F(X11Editor, HidingTheEditorsWindowEndsAnOpenMenuOrQuestion)
{
    int ox, oy;
    ViewOrigin(&ox, &oy);
    for (const bool question : {false, true}) {
        SCOPED_TRACE(question ? "question" : "menu");
        Remote r(Display());
        const int mappedBefore = r.Mapped();
        const int choices = view.Choices();
        if (question) {
            const char* buttons[] = {"OK", "Cancel", nullptr};
            const KX11View::Inside inside(&view);
            ASSERT_EQ(AppAlert("Aurelith Modular", "This will destroy existing patch", buttons, kAppAlertMayPend),
                      kAppDialogPending);
        } else {
            void* menu = AppCreateMenu();
            AppAddMenuItem(menu, "First", 101);
            ASSERT_EQ(AppShowMenu(ox + 100, oy + 100, menu, &view), kAppDialogPending);
            AppDestroyMenu(menu);
        }
        ASSERT_TRUE(r.WaitFor([&] { return r.Mapped() > mappedBefore; }));
        XUnmapWindow(r.d, host.parent());
        XSync(r.d, False);
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (view.FormOpen() && std::chrono::steady_clock::now() < end) host.run(0.02);
        EXPECT_FALSE(view.FormOpen());
        EXPECT_EQ(view.Choices(), choices + 1);
        EXPECT_EQ(view.LastChoice(), -1) << "ended with no choice";
        EXPECT_TRUE(r.WaitFor([&] { return r.Mapped() == mappedBefore - 1; })) << "something is left on screen";
        EXPECT_FALSE(r.KeyboardGrabbed());
        EXPECT_FALSE(r.HasWindow("Aurelith Modular"));
        XMapWindow(r.d, host.parent());
        XSync(r.d, False);
        ASSERT_TRUE(r.WaitFor([&] { return r.Mapped() == mappedBefore; }));
        host.run(0.2);
        EXPECT_TRUE(view.Attached());
        // Shown again, the editor's menu opens as before.
        {
            RemoteThread remote(Display(), [&](Remote& rm) {
                // (Apart from the last click, which a quick server clock may take for a double click.)
                rm.ClickAt(ox + (question ? 800 : 900), oy + 400, 3);
                EXPECT_TRUE(rm.WaitFor([&] { return rm.KeyboardGrabbed(); }));
                rm.Key("Escape");
            });
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!view.FormOpen() && std::chrono::steady_clock::now() < until) host.run(0.02);
            EXPECT_TRUE(view.FormOpen()) << "no menu after the editor showed again";
            EXPECT_EQ(Chosen(kAppDialogPending), -1);
        }
    }
}

// Messages that only inform are shown and answered at once; while a question is open they wait
// their turn (hidden) and come up one after another once it is answered.
TEST_F(X11Editor, MessagesThatOnlyInformWaitTheirTurnBehindAnOpenQuestion)
{
    const char* ok[] = {"OK", nullptr};
    const char* question[] = {"OK", "Cancel", nullptr};
    Remote r(Display());
    const int mappedBefore = r.Mapped();
    {
        const KX11View::Inside inside(&view);
        ASSERT_EQ(AppAlert("Aurelith Modular", "This will destroy existing patch", question, kAppAlertMayPend),
                  kAppDialogPending);
        EXPECT_EQ(AppAlert("Aurelith Modular", "Bank list updated", ok, 0), 1000);
        EXPECT_EQ(AppAlert("Aurelith Modular", "Download failed.", ok, 0), 1000);
    }
    EXPECT_EQ(view.QueuedForms(), 2);
    ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Aurelith Modular"); }));
    EXPECT_EQ(r.Mapped(), mappedBefore + 1) << "the waiting messages are hidden";
    std::atomic<int> shown{0};
    {
        RemoteThread remote(Display(), [&](Remote& rm) {
            for (const char* key : {"Escape", "Return", "Return"}) {
                if (!rm.WaitFor([&] { return rm.Focused("Aurelith Modular"); })) return;
                rm.Key(key);
                ++shown;
            }
        });
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while ((shown < 3 || view.FormOpen()) && std::chrono::steady_clock::now() < end) host.run(0.02);
    }
    EXPECT_EQ(shown.load(), 3) << "the question and the two messages, one after another";
    EXPECT_FALSE(view.FormOpen());
    EXPECT_EQ(view.QueuedForms(), 0);
    EXPECT_EQ(view.LastChoice(), 1001) << "the question's Cancel; the messages answer nothing";
    EXPECT_TRUE(r.WaitFor([&] { return r.Mapped() == mappedBefore; }));
}

// While a form is open the editor's own input is dropped.
TEST_F(X11Editor, TheEditorTakesNoInputWhileAFormIsOpen)
{
    char text[kAppTextSize] = "x";
    ASSERT_EQ(AppDialogGetString("Rename", "Program name", text, &view), kAppDialogPending);
    host.run(0.2);
    KX11View::SentEvent before[KX11View::kSentEvents];
    const int sent = view.SentEvents(before, KX11View::kSentEvents);
    int ox, oy;
    ViewOrigin(&ox, &oy);
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            r.ClickAt(ox + 700, oy + 700);
            // The click brought the form back up with the keyboard.
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Rename"); }));
            r.Key("Escape");
        });
        EXPECT_EQ(Served(kAppDialogPending), 0);
    }
    KX11View::SentEvent after[KX11View::kSentEvents];
    EXPECT_EQ(view.SentEvents(after, KX11View::kSentEvents), sent) << "the click reached the editor";
}

// The view closed while a form, a message box, a question or a menu is open: from the loop's own
// thread and from another thread (a message box without a view's handler holds the thread in its
// loop). Each ends cancelled, nothing of the view is used after it closed, and its window and
// grabs are gone.
TEST_F(X11Editor, ClosingTheViewEndsAnOpenFormMessageBoxOrMenuAsCancelled)
{
    enum Kind { kForm, kAlert, kQuestion, kMenu, kEditorMenu, kEditorQuestion };
    struct Case {
        const char* what;
        Kind kind;
        bool otherThread;
    } cases[] = {
        {"form, loop's thread", kForm, false},
        {"form, another thread", kForm, true},
        {"message box in a loop of its own, another thread", kAlert, true},
        {"question, loop's thread", kQuestion, false},
        {"question, another thread", kQuestion, true},
        {"menu, loop's thread", kMenu, false},
        {"menu, another thread", kMenu, true},
        {"the editor's canvas menu, loop's thread", kEditorMenu, false},
        {"the editor's canvas menu, another thread", kEditorMenu, true},
        {"the editor's New Patch question, loop's thread", kEditorQuestion, false},
        {"the editor's New Patch question, another thread", kEditorQuestion, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remote r(Display());
        const int mappedBefore = r.Mapped();
        const int choicesBefore = view.Choices();
        std::atomic<bool> closed{false};
        std::thread closer;
        const auto closeFromThread = [&](std::function<bool(Remote&)> open) {
            closer = std::thread([&, open] {
                Remote look(Display());
                EXPECT_TRUE(look.WaitFor([&] { return open(look); }));
                view.Close();
                closed = true;
            });
        };
        // Something served by the view is open: the view is closed from the loop's thread, or from
        // another while the loop turns.
        const auto closeServed = [&] {
            if (c.otherThread) {
                closeFromThread([](Remote&) { return true; });
                const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
                while (!closed && std::chrono::steady_clock::now() < end) host.run(0.02);
                closer.join();
            } else {
                host.run(0.1);
                view.Close();
            }
        };
        if (c.kind == kForm) {
            char name[kAppNameSize] = "Pad", author[kAppAuthorSize] = "Me", description[kAppDescriptionSize] = "";
            ASSERT_EQ(AppDialogProperties(name, author, description, &view), kAppDialogPending);
            ASSERT_TRUE(r.WaitFor([&] { return r.HasWindow("Properties"); }));
            closeServed();
            EXPECT_EQ(view.LastFormAnswer(), 0);
            EXPECT_STREQ(name, "Pad");
        } else if (c.kind == kAlert) {
            closeFromThread([](Remote& look) { return look.HasWindow("Aurelith Modular"); });
            const char* buttons[] = {"Yes", "No", nullptr};
            EXPECT_EQ(AppAlert("Aurelith Modular", "Replace the file?", buttons, 0), 1001);
            closer.join();
        } else if (c.kind == kQuestion) {
            const char* buttons[] = {"OK", "Cancel", nullptr};
            {
                // Asked from a handler of the view, as the engine's commands ask.
                const KX11View::Inside inside(&view);
                ASSERT_EQ(AppAlert("Aurelith Modular", "This will destroy existing patch", buttons, kAppAlertMayPend),
                          kAppDialogPending);
            }
            ASSERT_TRUE(r.WaitFor([&] { return r.HasWindow("Aurelith Modular"); }));
            closeServed();
            EXPECT_EQ(view.Choices(), choicesBefore + 1);
            EXPECT_EQ(view.LastChoice(), -1);
        } else if (c.kind == kEditorMenu || c.kind == kEditorQuestion) {
            // Opened by a person's right click into the editor, as the engine's commands open them.
            int ox, oy;
            ViewOrigin(&ox, &oy);
            std::atomic<bool> open{false};
            {
                RemoteThread remote(Display(), [&](Remote& rm) {
                    // (Each case apart from the last one's click, which a quick server clock may take
                    // for a double click.)
                    rm.ClickAt(ox + 900, oy + 300 + 12 * int(&c - cases), 3);
                    EXPECT_TRUE(rm.WaitFor([&] { return rm.KeyboardGrabbed(); }));
                    if (c.kind == kEditorQuestion) {
                        for (const char* k : {"Down", "Down", "Down", "Down", "Down", "Right", "Return"}) rm.Key(k);
                        EXPECT_TRUE(rm.WaitFor([&] { return rm.Focused("Aurelith Modular"); }));
                    }
                    open = true;
                });
                const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
                while (!open && std::chrono::steady_clock::now() < end) host.run(0.02);
            }
            ASSERT_TRUE(view.FormOpen());
            const int opened = view.Choices();
            closeServed();
            EXPECT_EQ(view.Choices(), opened + 1);
            EXPECT_EQ(view.LastChoice(), -1);
            EXPECT_FALSE(r.KeyboardGrabbed());
        } else {
            void* menu = AppCreateMenu();
            AppAddMenuItem(menu, "First", 101);
            AppAddMenuItem(menu, "Second", 102);
            int ox, oy;
            ViewOrigin(&ox, &oy);
            ASSERT_EQ(AppShowMenu(ox + 100, oy + 100, menu, &view), kAppDialogPending);
            // The view shows a copy: the engine may free its menu at once.
            AppDestroyMenu(menu);
            ASSERT_TRUE(r.WaitFor([&] { return r.KeyboardGrabbed(); }));
            closeServed();
            EXPECT_EQ(view.Choices(), choicesBefore + 1);
            EXPECT_EQ(view.LastChoice(), -1);
            EXPECT_FALSE(r.KeyboardGrabbed());
        }
        EXPECT_FALSE(view.FormOpen());
        EXPECT_FALSE(view.Attached());
        EXPECT_EQ(view.Fd(), -1);
        host.remove(&view);
        // Only the host's own window is left.
        EXPECT_TRUE(r.WaitFor([&] {
            return r.Mapped() == mappedBefore && !r.HasWindow("Properties") && !r.HasWindow("Aurelith Modular");
        }));
        Attach();
    }
}

}   // namespace x11test
