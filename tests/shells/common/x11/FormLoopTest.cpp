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

// The view closed while a form, a message box or a menu is open: from the loop's own thread
// (a form; a message box or menu holds that thread in its loop) and from another thread. Each
// ends cancelled, nothing of the view is used after it closed, and the window is gone.
TEST_F(X11Editor, ClosingTheViewEndsAnOpenFormMessageBoxOrMenuAsCancelled)
{
    enum Kind { kForm, kAlert, kMenu };
    struct Case {
        const char* what;
        Kind kind;
        bool otherThread;
    } cases[] = {
        {"form, loop's thread", kForm, false},
        {"form, another thread", kForm, true},
        {"message box, another thread", kAlert, true},
        {"menu, another thread", kMenu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Remote r(Display());
        const int mappedBefore = r.Mapped();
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
        if (c.kind == kForm) {
            char name[kAppNameSize] = "Pad", author[kAppAuthorSize] = "Me", description[kAppDescriptionSize] = "";
            ASSERT_EQ(AppDialogProperties(name, author, description, &view), kAppDialogPending);
            ASSERT_TRUE(r.WaitFor([&] { return r.HasWindow("Properties"); }));
            if (c.otherThread) {
                closeFromThread([](Remote&) { return true; });
                const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
                while (!closed && std::chrono::steady_clock::now() < end) host.run(0.02);
                closer.join();
            } else {
                host.run(0.1);
                view.Close();
            }
            EXPECT_EQ(view.LastFormAnswer(), 0);
            EXPECT_FALSE(view.FormOpen());
            EXPECT_STREQ(name, "Pad");
        } else if (c.kind == kAlert) {
            closeFromThread([](Remote& look) { return look.HasWindow("Aurelith Modular"); });
            const char* buttons[] = {"Yes", "No", nullptr};
            EXPECT_EQ(AppAlert("Aurelith Modular", "Replace the file?", buttons, 0), 1001);
            closer.join();
        } else {
            void* menu = AppCreateMenu();
            AppAddMenuItem(menu, "First", 101);
            AppAddMenuItem(menu, "Second", 102);
            int ox, oy;
            ViewOrigin(&ox, &oy);
            closeFromThread([](Remote& look) { return look.KeyboardGrabbed(); });
            EXPECT_EQ(AppShowMenu(ox + 100, oy + 100, menu, &view), -1);
            closer.join();
            AppDestroyMenu(menu);
            EXPECT_FALSE(r.KeyboardGrabbed());
        }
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
