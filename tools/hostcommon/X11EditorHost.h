#pragma once
// The editor side of the test hosts: a top-level X11 window as the parent of a plug-in's
// editor view, a poll() run loop with descriptor handlers and timers (what hosts offer views
// on Linux), screenshots of the window as PNG, and XTest input played from a thread of its
// own (so that it also reaches menus and dialogs that run modal loops inside the plug-in).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RunLoop.h"

struct _XDisplay;

namespace hostcommon {

class X11EditorHost {
public:
    X11EditorHost() = default;
    ~X11EditorHost();
    X11EditorHost(const X11EditorHost&) = delete;
    X11EditorHost& operator=(const X11EditorHost&) = delete;

    // Opens the display (null: $DISPLAY) and maps a parent window of w x h. False without one.
    bool open(int width, int height, const char* title, std::string& error, const char* display = nullptr);
    void close();
    unsigned long parent() const { return m_parent; }
    _XDisplay* display() const { return m_display; }
    void resize(int width, int height);
    // Destroys the parent window (with the view inside) as a host closing its window would.
    void destroyParent();
    int width() const { return m_width; }
    int height() const { return m_height; }

    // The run loop (RunLoop.h): its own, or the host's one loop (useLoop, before open).
    void useLoop(RunLoop* loop) { m_loop = loop ? loop : &m_ownLoop; }
    RunLoop& loop() { return *m_loop; }
    void addFd(int fd, std::function<void()> fn, void* user) { m_loop->addFd(fd, std::move(fn), user); }
    void addTimer(uint32_t ms, std::function<void()> fn, void* user) { m_loop->addTimer(ms, std::move(fn), user); }
    void remove(void* user) { m_loop->remove(user); }
    size_t registrations() const { return m_loop->registrations(); }
    // Runs the loop for the given time (also handles the parent window's own events).
    void run(double seconds);

    // The parent window's pixels (0x00RRGGBB, rows top to bottom), including the view inside.
    bool grab(std::vector<uint32_t>& pixels, int& width, int& height);
    bool screenshot(const std::string& path, std::string& error);

    // XTest input, relative to the parent window:
    //   click:X,Y  rclick:X,Y  mclick:X,Y  alt-click:X,Y  ctrl-click:X,Y  dclick:X,Y  move:X,Y
    //   drag:X,Y,X2,Y2  wheel-up:X,Y  wheel-down:X,Y  key:NAME (an X key symbol name,
    //   e.g. Escape, Return, Down, a)  wait:MS
    // False (with the reason) for an event that does not parse.
    static bool parseEvent(const std::string& event, std::string& error);
    // A --run time: "2s", "500ms" or plain seconds, 0 ... 3600. False (with the reason) otherwise.
    static bool parseRunTime(const std::string& text, double& seconds, std::string& error);
    // Plays the events from a thread, `gapMs` apart, starting after `delayMs`.
    bool startXTest(const std::vector<std::string>& events, int delayMs, int gapMs, std::string& error);
    // Waits for the XTest thread.
    void joinXTest();
    bool xtestDone() const { return m_xtestDone.load(); }

    // Keys the parent window received (forwarded by the view) as X key symbol names.
    const std::vector<std::string>& forwardedKeys() const { return m_forwarded; }

    // Timer calls the loop made, and the longest time one handler or timer call held it (ms):
    // what a view does on the loop's thread shows here as a long call.
    int timerCalls() const { return m_loop->timerCalls(); }
    double longestCallMs() const { return m_loop->longestCallMs(); }

private:
    void pumpOwn();

    _XDisplay* m_display = nullptr;
    unsigned long m_parent = 0;
    int m_width = 0, m_height = 0;
    RunLoop m_ownLoop;
    RunLoop* m_loop = &m_ownLoop;
    std::thread m_xtest;
    std::atomic<bool> m_xtestDone{true};
    std::string m_displayName;
    std::vector<std::string> m_forwarded;
    bool m_composite = false;
};

// An Xvfb server of our own for tests: picks a free display number, starts it and waits
// until it answers. Empty name when Xvfb is not installed or does not start.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    bool start(int width = 1920, int height = 1200);
    void stop();
    const std::string& name() const { return m_name; }
    static bool available();

private:
    int m_pid = -1;
    std::string m_name;
};

}   // namespace hostcommon
