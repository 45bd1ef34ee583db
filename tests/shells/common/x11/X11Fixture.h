#pragma once
// The shared X11 editor view on the real engine under an Xvfb server of the test's own: the
// engine library and the built data (skins, banks) are linked into a temporary data folder,
// a small plug-in object loads the engine, and the view is attached to a parent window of the
// test host, whose run loop drives it. A second connection plays XTest input from a thread,
// so that it also reaches the modal loops of menus and dialogs.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CShellPlugin.h"
#include "IPluginEditor.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "X11App.h"
#include "X11EditorHost.h"
#include "X11View.h"

namespace x11test {

class TestPlugin : public CShellPlugin {
public:
    TestPlugin() : CShellPlugin(kShellVst3, "Tester") {}
    ~TestPlugin() = default;
    void EditorClosed() override {}
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t w, int32_t h) override
    {
        ++resizes;
        lastW = w, lastH = h;
        return true;
    }
    int resizes = 0, lastW = 0, lastH = 0;
};

inline void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The top-level window titled `title`, or 0.
inline ::Window FindTopWindow(::Display* d, const char* title)
{
    ::Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(d, kids[i], &name) && name) {
                if (std::string(name) == title) found = kids[i];
                XFree(name);
            }
        }
        XFree(kids);
    }
    return found;
}

// A window the remote side looks at can go away between listing the windows and asking about
// one (a menu closing): a BadWindow on a remote connection is that answer, not a failure. Any
// other error goes to the handler that was there before.
struct RemoteErrors {
    std::mutex lock;
    std::vector<::Display*> displays;
    XErrorHandler previous = nullptr;
    bool installed = false;
    static RemoteErrors& Get()
    {
        static RemoteErrors e;
        return e;
    }
    static int Handler(::Display* d, XErrorEvent* error)
    {
        RemoteErrors& e = Get();
        {
            std::lock_guard<std::mutex> g(e.lock);
            for (::Display* r : e.displays)
                if (r == d && error->error_code == BadWindow) return 0;
        }
        return e.previous ? e.previous(d, error) : 0;
    }
    void Add(::Display* d)
    {
        std::lock_guard<std::mutex> g(lock);
        displays.push_back(d);
        if (!installed) {
            previous = XSetErrorHandler(&Handler);
            installed = true;
        }
    }
    void Remove(::Display* d)
    {
        std::lock_guard<std::mutex> g(lock);
        for (size_t i = 0; i < displays.size(); ++i)
            if (displays[i] == d) {
                displays.erase(displays.begin() + long(i));
                break;
            }
    }
};

// The XTest side: a connection of its own, used from one thread.
struct Remote {
    explicit Remote(const std::string& name) : d(XOpenDisplay(name.c_str()))
    {
        if (d) RemoteErrors::Get().Add(d);
    }
    ~Remote()
    {
        if (!d) return;
        XSync(d, False);
        RemoteErrors::Get().Remove(d);
        XCloseDisplay(d);
    }
    // Top-level windows that are mapped now.
    int Mapped()
    {
        ::Window root, parent, *kids = nullptr;
        unsigned n = 0;
        int mapped = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) ++mapped;
            }
            XFree(kids);
        }
        return mapped;
    }
    bool HasWindow(const char* title)
    {
        ::Window root, parent, *kids = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes a;
                if (XFetchName(d, kids[i], &name) && name) {
                    found =
                        std::string(name) == title && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable;
                    XFree(name);
                }
            }
            XFree(kids);
        }
        return found;
    }
    // True while someone (a menu) holds the keyboard.
    bool KeyboardGrabbed()
    {
        const int status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) {
            XUngrabKeyboard(d, CurrentTime);
            XSync(d, False);
            return false;
        }
        return status == AlreadyGrabbed;
    }
    // True when the window with this title has the keyboard focus (a dialog ready for keys).
    bool Focused(const char* title)
    {
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        char* name = nullptr;
        bool same = false;
        if (w > 1 && XFetchName(d, w, &name) && name) {
            same = std::string(name) == title;
            XFree(name);
        }
        return same;
    }
    // Every 20 ms: each look is a round trip to the server the modal loop under test reads.
    bool WaitFor(const std::function<bool()>& what)
    {
        return testsupport::WaitFor(what, testsupport::kWaitBound, std::chrono::milliseconds(20));
    }
    void Key(const char* name, bool shift = false)
    {
        const KeyCode sh = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
        const KeyCode k = XKeysymToKeycode(d, XStringToKeysym(name));
        if (k == 0) {
            ADD_FAILURE() << "no key for " << name;
            return;
        }
        if (shift) XTestFakeKeyEvent(d, sh, True, CurrentTime);
        XTestFakeKeyEvent(d, k, True, CurrentTime);
        XTestFakeKeyEvent(d, k, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(d, sh, False, CurrentTime);
        XSync(d, False);
        SleepMs(60);
    }
    // Letters, digits and a few signs of a US keyboard.
    void Type(const char* text)
    {
        static const struct {
            char c;
            const char* name;
            bool shift;
        } signs[] = {{'.', "period", false}, {'/', "slash", false}, {' ', "space", false},
                     {'-', "minus", false},  {'_', "minus", true},  {',', "comma", false}};
        for (const char* p = text; *p; ++p) {
            const char c = *p;
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                const char s[2] = {c, 0};
                Key(s);
            } else if (c >= 'A' && c <= 'Z') {
                const char s[2] = {char(c - 'A' + 'a'), 0};
                Key(s, true);
            } else {
                bool found = false;
                for (const auto& k : signs)
                    if (k.c == c) Key(k.name, k.shift), found = true;
                if (!found) ADD_FAILURE() << "cannot type " << c;
            }
        }
    }
    void ClickAt(int x, int y, unsigned button = 1)
    {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        XSync(d, False);
        SleepMs(60);
    }
    Display* d;
};

// Runs fn on a thread with a Remote of its own while the caller blocks in a modal loop.
class RemoteThread {
public:
    RemoteThread(const std::string& display, std::function<void(Remote&)> fn)
        : m_thread([display, fn]() {
              Remote r(display);
              if (r.d) fn(r);
          })
    {
    }
    ~RemoteThread() { m_thread.join(); }

private:
    std::thread m_thread;
};

// A host timer of 10 ms that records the longest time between two of its calls, and the longest
// time the form's side of the view held the host's loop between two of them: the call that opens
// the form and the view's descriptor handler, through which the form is served and answered and
// its command goes on. (The whole gap also holds the editor's own idle and whatever the machine's
// load takes from the loop's thread.)
struct GapProbe {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last;
    bool started = false;
    double longestMs = 0, heldMs = 0, longestHeldMs = 0;
    void Tick()
    {
        const auto now = Clock::now();
        if (started) {
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
            longestHeldMs = std::max(longestHeldMs, heldMs);
        }
        heldMs = 0;
        last = now;
        started = true;
    }
    void Held(const std::function<void()>& handler)
    {
        const auto t0 = Clock::now();
        handler();
        heldMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    void Restart() { started = false, longestMs = 0, longestHeldMs = 0; }
};

constexpr double kLongestGapMs = 100;
// The whole gap, which a loaded machine widens too: a form holding the loop shows as the 5 s it
// is left open.
constexpr double kLongestWholeGapMs = 2500;

// "Load Patch Script..." of the editor's tool menu (Shift+Control with the right button), as a
// person opens it: the menu's first item.
inline void OpenLoadPatchScript(Remote& r, int ox, int oy)
{
    const KeyCode shift = XKeysymToKeycode(r.d, XStringToKeysym("Shift_L"));
    const KeyCode control = XKeysymToKeycode(r.d, XStringToKeysym("Control_L"));
    XTestFakeKeyEvent(r.d, shift, True, CurrentTime);
    XTestFakeKeyEvent(r.d, control, True, CurrentTime);
    r.ClickAt(ox + 600, oy + 600, 3);
    XTestFakeKeyEvent(r.d, control, False, CurrentTime);
    XTestFakeKeyEvent(r.d, shift, False, CurrentTime);
    XSync(r.d, False);
    ASSERT_TRUE(r.WaitFor([&] { return r.KeyboardGrabbed(); }));
    r.Key("Down");
    r.Key("Return");
}

class X11Editor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!hostcommon::XvfbServer::available()) return;
        s_xvfb = new hostcommon::XvfbServer;
        if (!s_xvfb->start()) {
            delete s_xvfb;
            s_xvfb = nullptr;
            return;
        }
        // The built engine and data, linked into a data folder of the test's own.
        s_home = new testsupport::TempDir;
        const std::string data = s_home->file("Velmora/Aurelith");
        mkdir(s_home->file("Velmora").c_str(), 0755);
        mkdir(data.c_str(), 0755);
        mkdir((data + "/Mervane.framework").c_str(), 0755);
        symlink(MERVANE_LIBRARY, (data + "/Mervane.framework/Mervane").c_str());
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        if (DIR* dir = opendir(built.c_str())) {
            while (dirent* e = readdir(dir)) {
                const std::string n = e->d_name;
                if (n == "." || n == ".." || n == "Aurelith.ini") continue;
                symlink((built + "/" + n).c_str(), (data + "/" + n).c_str());
            }
            closedir(dir);
        }
        // The automatic update check of the first editor stays on this machine (nothing listens).
        if (FILE* ini = std::fopen((data + "/Aurelith.ini").c_str(), "w")) {
            std::fputs("UpdateServer=http://127.0.0.1:9\n", ini);
            std::fclose(ini);
        }
        setenv("XDG_DATA_HOME", s_home->path().c_str(), 1);
        // No desktop chooser answers: the file dialogs are the panel of our own.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    }
    static void TearDownTestSuite()
    {
        delete s_xvfb;
        s_xvfb = nullptr;
        unsetenv("XDG_DATA_HOME");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        delete s_home;
        s_home = nullptr;
    }

    void SetUp() override
    {
        if (!s_xvfb) GTEST_SKIP() << "Xvfb is not installed or did not start";
        ASSERT_TRUE(plugin.LoadEngine());
        std::string error;
        ASSERT_TRUE(host.open(1500, 750, "test host", error, Display().c_str())) << error;
        Attach();
    }
    void TearDown() override
    {
        Detach();
        host.close();
        plugin.UnloadEngine();
    }
    void Attach()
    {
        ASSERT_TRUE(view.Attach(host.parent(), &plugin, 1500, 750, Display().c_str()));
        host.addFd(
            view.Fd(), [this]() { view.OnDisplayReady(); }, &view);
        host.addTimer(
            kX11TimerMs, [this]() { view.OnTimer(); }, &view);
        host.resize(view.Width(), view.Height());
        host.run(0.3);
    }
    void Detach()
    {
        host.remove(&view);
        view.Close();
    }
    static std::string Display() { return s_xvfb ? s_xvfb->name() : std::string(); }
    // What a form service answered: a form shown over the view (kAppDialogPending) is served by
    // the host's loop, which turns until the form is gone; then the answer it gave (1 OK, 0
    // cancelled, -1 none within the bound).
    int Served(int result)
    {
        if (result != kAppDialogPending) return result;
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (view.FormOpen() && std::chrono::steady_clock::now() < end) host.run(0.02);
        return view.FormOpen() ? -1 : view.LastFormAnswer();
    }
    // What a menu or question service answered: one shown over the view (kAppDialogPending) is
    // served by the host's loop, which turns until it is gone; then the answer it gave the
    // engine (the chosen id or 1000 + button, -1 none), or -2 while still open after the bound.
    int Chosen(int result)
    {
        if (result != kAppDialogPending) return result;
        const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
        while (view.FormOpen() && std::chrono::steady_clock::now() < end) host.run(0.02);
        return view.FormOpen() ? -2 : view.LastChoice();
    }
    // The view's origin on the screen.
    void ViewOrigin(int* x, int* y)
    {
        *x = 0, *y = view.Height();
        AppClientToScreen(x, y, &view);
    }

    static hostcommon::XvfbServer* s_xvfb;
    static testsupport::TempDir* s_home;
    TestPlugin plugin;
    hostcommon::X11EditorHost host;
    KX11View view;
};

}   // namespace x11test
