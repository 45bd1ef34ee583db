/*
 * Gives a plug-in editor an X11 parent window, runs its event loop, reads its pixels back and
 * plays scripted mouse and key input to it; a second class runs a private Xvfb server to do this
 * on. The window must be opened before it can be grabbed or scripted. Scripted input runs on a
 * thread with an X connection of its own, while the calling thread keeps turning the loop so that
 * the editor can react. Closing waits for that thread before it destroys the window the thread
 * aims at.
 */
#include "X11EditorHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PngWriter.h"

extern char** environ;

namespace hostcommon {

namespace {

int64_t NowMs()
{
    timespec t;
    // The monotonic clock does not jump when the system time is set, so deadlines built on it
    // hold.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void SleepMs(int ms)
{
    // Split because nanosleep refuses a nanosecond part of a full second or more: 1500 ms becomes
    // 1 s and 500000000 ns.
    timespec t = {ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

struct Parsed {
    std::string kind;
    int v[4] = {0, 0, 0, 0};
    int count = 0;
    std::string key;
};

bool Parse(const std::string& event, Parsed& p, std::string& error)
{
    const size_t colon = event.find(':');
    if (colon == std::string::npos) {
        error = "an XTest event needs KIND:ARGS: " + event;
        return false;
    }
    p.kind = event.substr(0, colon);
    const std::string args = event.substr(colon + 1);
    if (p.kind == "key") {
        p.key = args;
        // Xlib looks the name up in its own table, so this works without a display and scripts can
        // be checked before a server is running.
        if (XStringToKeysym(args.c_str()) == NoSymbol) {
            error = "unknown key name: " + args;
            return false;
        }
        return true;
    }
    // wait takes a time in ms, drag takes a start and an end point, and the other kinds take one
    // point in the parent window's coordinates.
    int want = p.kind == "wait" ? 1 : p.kind == "drag" ? 4 : 2;
    static const char* kinds[] = {"click", "rclick", "mclick",   "alt-click",  "ctrl-click", "dclick",
                                  "move",  "drag",   "wheel-up", "wheel-down", "wait"};
    if (std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return p.kind == k; }) ==
        std::end(kinds)) {
        error = "unknown XTest event: " + p.kind;
        return false;
    }
    const char* s = args.c_str();
    for (p.count = 0; p.count < want; ++p.count) {
        char* end = nullptr;
        const long n = std::strtol(s, &end, 10);
        // Stops at text that is not a number. Values too large for long are caught as well, since
        // strtol then returns the limit of its range. The bound keeps the arithmetic of a drag
        // well inside int.
        if (end == s || n < -100000 || n > 100000) break;
        p.v[p.count] = int(n);
        s = end;
        if (*s == ',') ++s;
    }
    // Both too few and too many arguments end here: "click:5" stops with count 1, and
    // "click:5,6,7" has text left over after the second number.
    if (p.count != want || *s) {
        error = "bad arguments for " + p.kind + ": " + args;
        return false;
    }
    return true;
}

}   // namespace

X11EditorHost::~X11EditorHost()
{
    close();
}

bool X11EditorHost::open(int width, int height, const char* title, std::string& error, const char* display)
{
    // An earlier window and connection are released first, so calling open again starts afresh.
    close();
    m_display = XOpenDisplay(display);
    if (!m_display) {
        error = "cannot open the X display (is DISPLAY set? try xvfb-run)";
        return false;
    }
    // The resolved name is kept because display may be null, meaning the default. The input thread
    // uses it to connect to the same server.
    m_displayName = DisplayString(m_display);
    m_width = std::max(1, width);
    m_height = std::max(1, height);
    const int screen = DefaultScreen(m_display);
    XSetWindowAttributes a;
    std::memset(&a, 0, sizeof a);
    a.background_pixel = 0x808080;
    // Key events that the editor's window does not select travel up to its parent. Selecting them
    // here is how pumpOwn sees the keys the editor passed on.
    a.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    m_parent = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(m_width), unsigned(m_height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    XStoreName(m_display, m_parent, title ? title : "editor");
    // The window's contents are kept off the screen too (Composite), so that a screenshot
    // holds the whole editor even on a screen smaller than the window.
    int event, err, major = 0, minor = 0;
    // Naming a window's pixmap, which grab depends on, came with Composite 0.2, so 0.1 counts as
    // not available.
    m_composite = XCompositeQueryExtension(m_display, &event, &err) &&
        XCompositeQueryVersion(m_display, &major, &minor) && (major > 0 || minor >= 2);
    if (m_composite) XCompositeRedirectWindow(m_display, m_parent, CompositeRedirectAutomatic);
    XMapWindow(m_display, m_parent);
    XSync(m_display, False);
    return true;
}

void X11EditorHost::close()
{
    // Comes first because the thread still sends input to the parent window. It waits for the
    // whole remaining script, delays included.
    joinXTest();
    if (m_display) {
        if (m_parent) XDestroyWindow(m_display, m_parent);
        XCloseDisplay(m_display);
    }
    m_display = nullptr;
    m_parent = 0;
    // The host's own loop keeps what the plug-in registered for its whole life.
    m_ownLoop.reset();
}

void X11EditorHost::resize(int width, int height)
{
    if (!m_display || width <= 0 || height <= 0) return;
    m_width = width;
    m_height = height;
    XResizeWindow(m_display, m_parent, unsigned(width), unsigned(height));
    XSync(m_display, False);
}

void X11EditorHost::destroyParent()
{
    if (!m_display || !m_parent) return;
    XDestroyWindow(m_display, m_parent);
    XSync(m_display, False);
    // Cleared so that close does not destroy the same window again. The connection stays open and
    // the loop can go on running.
    m_parent = 0;
}

void X11EditorHost::pumpOwn()
{
    while (m_display && XPending(m_display)) {
        XEvent e;
        XNextEvent(m_display, &e);
        if (e.type == KeyPress && e.xany.window == m_parent) {
            // Index 0 ignores the modifiers, so Shift with the A key is recorded as "a".
            const KeySym sym = XLookupKeysym(&e.xkey, 0);
            const char* name = XKeysymToString(sym);
            m_forwarded.push_back(name ? name : "?");
        }
    }
}

void X11EditorHost::run(double seconds)
{
    // The X socket wakes the poll, but pumpOwn has to run every turn regardless: Xlib may already
    // have read events into its own queue, where poll cannot see them.
    m_loop->run(seconds, m_display ? ConnectionNumber(m_display) : -1, [this] { pumpOwn(); });
}

bool X11EditorHost::grab(std::vector<uint32_t>& pixels, int& width, int& height)
{
    if (!m_display) return false;
    XSync(m_display, False);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(m_display, m_parent, &wa)) return false;
    XImage* img = nullptr;
    if (m_composite) {
        // Named anew for each grab, because the server gives the window a new pixmap when its size
        // changes and an older name would keep showing the old contents. Freeing it drops just
        // this name, not the window's contents.
        const Pixmap pm = XCompositeNameWindowPixmap(m_display, m_parent);
        img = XGetImage(m_display, pm, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
        XFreePixmap(m_display, pm);
    } else {
        const int screen = DefaultScreen(m_display);
        if (wa.x + wa.width > DisplayWidth(m_display, screen) || wa.y + wa.height > DisplayHeight(m_display, screen))
            return false;   // parts off the screen cannot be read without Composite
        img = XGetImage(m_display, m_parent, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
    }
    if (!img) return false;
    width = wa.width;
    height = wa.height;
    pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFFu;
    XDestroyImage(img);
    return true;
}

bool X11EditorHost::screenshot(const std::string& path, std::string& error)
{
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!grab(px, w, h)) {
        error = "cannot read the editor window";
        return false;
    }
    if (!WritePng(path.c_str(), px.data(), w, h)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool X11EditorHost::parseEvent(const std::string& event, std::string& error)
{
    Parsed p;
    return Parse(event, p, error);
}

bool X11EditorHost::parseRunTime(const std::string& text, double& seconds, std::string& error)
{
    char* end = nullptr;
    double t = std::strtod(text.c_str(), &end);
    const std::string unit = end ? end : "";
    // strtod stops at the unit: "500ms" gives 500 and "ms", hence 0.5 s, while "2s" and a bare "2"
    // both mean 2 s.
    if (unit == "ms") {
        t /= 1000.;
    } else if (unit != "s" && !unit.empty()) {
        error = "--run needs a time (2s, 500ms): " + text;
        return false;
    }
    // Written as !(t >= 0) so that NaN is refused too. The first test catches text without a
    // number, such as "ms". seconds is left alone on failure.
    if (end == text.c_str() || !(t >= 0) || t > 3600) {
        error = "--run needs 0 ... 3600 seconds: " + text;
        return false;
    }
    seconds = t;
    return true;
}

bool X11EditorHost::startXTest(const std::vector<std::string>& events, int delayMs, int gapMs, std::string& error)
{
    // A std::thread that is still joinable must not be assigned to, as that ends the program. So a
    // second script waits for the first to finish.
    joinXTest();
    std::vector<Parsed> parsed;
    for (const std::string& e : events) {
        Parsed p;
        // The whole script is parsed before anything is sent, so a mistake in the last event means
        // none of them is played.
        if (!Parse(e, p, error)) return false;
        parsed.push_back(p);
    }
    if (!m_display) {
        error = "no display";
        return false;
    }
    int ev, er, major, minor;
    if (!XTestQueryExtension(m_display, &ev, &er, &major, &minor)) {
        error = "the X server has no XTest extension";
        return false;
    }
    const std::string name = m_displayName;
    const unsigned long parent = m_parent;
    // Set before the thread starts; done afterwards, it could overwrite the true of a thread that
    // had already finished.
    m_xtestDone = false;
    m_xtest = std::thread([this, parsed, name, parent, delayMs, gapMs]() {
        // A separate connection lets the two threads use Xlib without sharing a Display. The
        // script, name and window id are captured by value, so they outlive this call.
        Display* d = XOpenDisplay(name.c_str());
        if (!d) {
            m_xtestDone = true;
            return;
        }
        SleepMs(delayMs);
        auto at = [&](int x, int y) {
            ::Window child;
            int rx = 0, ry = 0;
            // XTest moves the pointer in root coordinates, so the point is translated at every
            // move and follows the window if it has been moved meanwhile.
            XTranslateCoordinates(d, parent, DefaultRootWindow(d), x, y, &rx, &ry, &child);
            XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
        };
        auto button = [&](unsigned b, bool down) { XTestFakeButtonEvent(d, b, down ? True : False, CurrentTime); };
        auto keycode = [&](KeySym s) { return XKeysymToKeycode(d, s); };
        for (const Parsed& p : parsed) {
            if (p.kind == "wait") {
                // Sends what is still buffered before sleeping, so that the pause falls after the
                // earlier events. The continue skips the usual gap, making the pause exactly the
                // time asked for.
                XSync(d, False);
                SleepMs(p.v[0]);
                continue;
            }
            if (p.kind == "key") {
                const KeyCode k = keycode(XStringToKeysym(p.key.c_str()));
                XTestFakeKeyEvent(d, k, True, CurrentTime);
                XTestFakeKeyEvent(d, k, False, CurrentTime);
            } else {
                at(p.v[0], p.v[1]);
                if (p.kind == "click" || p.kind == "rclick" || p.kind == "mclick") {
                    const unsigned b = p.kind == "click" ? 1 : p.kind == "mclick" ? 2 : 3;
                    button(b, true);
                    button(b, false);
                } else if (p.kind == "alt-click" || p.kind == "ctrl-click") {
                    const KeyCode held = keycode(p.kind == "alt-click" ? XK_Alt_L : XK_Control_L);
                    XTestFakeKeyEvent(d, held, True, CurrentTime);
                    button(1, true);
                    button(1, false);
                    XTestFakeKeyEvent(d, held, False, CurrentTime);
                } else if (p.kind == "dclick") {
                    button(1, true);
                    button(1, false);
                    // Without this the first click could sit in Xlib's buffer during the sleep and
                    // arrive together with the second.
                    XSync(d, False);
                    SleepMs(60);
                    button(1, true);
                    button(1, false);
                } else if (p.kind == "drag") {
                    button(1, true);
                    XSync(d, False);
                    const int steps = 8;
                    for (int i = 1; i <= steps; ++i) {
                        SleepMs(20);
                        // Multiplied before dividing, so the last step lands exactly on the
                        // target. From 10,20 to 110,60 the first step is 10 + 100 / 8 = 22 and 20
                        // + 40 / 8 = 25, and the eighth is 110,60.
                        at(p.v[0] + (p.v[2] - p.v[0]) * i / steps, p.v[1] + (p.v[3] - p.v[1]) * i / steps);
                        XSync(d, False);
                    }
                    button(1, false);
                } else if (p.kind == "wheel-up" || p.kind == "wheel-down") {
                    // In X the wheel is reported as buttons, 4 for up and 5 for down, and each
                    // press and release is one notch.
                    const unsigned b = p.kind == "wheel-up" ? 4 : 5;
                    button(b, true);
                    button(b, false);
                }
            }
            XSync(d, False);
            SleepMs(gapMs);
        }
        XCloseDisplay(d);
        m_xtestDone = true;
    });
    return true;
}

void X11EditorHost::joinXTest()
{
    if (m_xtest.joinable()) m_xtest.join();
    // Also holds when no script was ever started, so done means that nothing is being played.
    m_xtestDone = true;
}

bool XvfbServer::available()
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t colon = p.find(':', start);
        const std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty parts of PATH are skipped: "/usr/bin::/bin" tries two directories.
        if (!dir.empty() && access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

bool XvfbServer::start(int width, int height)
{
    stop();
    if (!available()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Xvfb picks a free display number itself and writes it to the pipe (safe when many
    // tests start servers at once).
    char fdText[16], screen[32];
    std::snprintf(fdText, sizeof fdText, "%d", fds[1]);
    std::snprintf(screen, sizeof screen, "%dx%dx24", width, height);
    const char* argv[] = {"Xvfb", "-displayfd", fdText, "-screen",  "0",
                          screen, "-nolisten",  "tcp",  "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child drops the read end and inherits the write end, whose number it was given as text
    // in fdText.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    // Stored before the wait so that stop can end and reap the child if no display number arrives.
    m_pid = pid;
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    const int64_t end = NowMs() + 20000;
    while (NowMs() < end) {
        // Waits in slices of 200 ms so that the deadline is looked at regularly, then reads a byte
        // at a time up to the newline: "99" and a newline give the name ":99".
        if (poll(&p, 1, 200) > 0) {
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        return false;
    }
    m_name = ":" + number;
    return true;
}

void XvfbServer::stop()
{
    // The test matters because kill with a pid of -1 would signal every process this user may
    // signal. waitpid then collects the child, so no zombie remains and the server is gone on
    // return.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    m_name.clear();
}

}   // namespace hostcommon
