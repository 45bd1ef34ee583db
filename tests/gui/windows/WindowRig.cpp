/*
 * Replaces a root window's shell callbacks with ones that append a text line to g_calls, so tests
 * can compare what the window code asked of the shell, in order. The callbacks capture nothing and
 * therefore share their state through globals. InstallRecorder empties the log but leaves
 * g_menuAnswer as the last test set it, so a menu test sets its own answer first.
 */
#include "WindowRig.h"

std::vector<std::string> g_calls;
int g_menuAnswer = -1;

namespace {

std::string Fmt(const char* f, int a, int b, int c, int d)
{
    char t[128];
    std::snprintf(t, sizeof t, f, a, b, c, d);
    return t;
}

int g_menuCount = 0;

}   // namespace

void InstallRecorder(KGUI* r)
{
    g_calls.clear();
    r->AppInvalidateCallback = [](void*, int x, int y, int w, int h) {
        g_calls.push_back(Fmt("Invalidate %d %d %d %d", x, y, w, h));
    };
    r->AppCreateMenu = []() -> void* {
        g_calls.push_back("CreateMenu");
        // Counting up before use makes the first handle 1, so a menu is never null and each gets
        // its own value.
        return reinterpret_cast<void*>(intptr_t(++g_menuCount));
    };
    r->AppDestroyMenu = [](void*) { g_calls.push_back("DestroyMenu"); };
    r->AppAddMenuItem = [](void*, const char* text, int id) {
        g_calls.push_back(std::string("AddMenuItem ") + text + " " + std::to_string(id));
    };
    r->AppShowMenu = [](int x, int y, void*, void*) {
        g_calls.push_back(Fmt("ShowMenu %d %d", x, y, 0, 0).substr(0, 0) + "ShowMenu " + std::to_string(x) + " " +
                          std::to_string(y));
        return g_menuAnswer;
    };
    r->AppClientToScreen = [](int* x, int* y, void*) {
        g_calls.push_back("ClientToScreen " + std::to_string(*x) + " " + std::to_string(*y));
    };
    r->AppClearMenu = [](void*) { g_calls.push_back("ClearMenu"); };
    r->AppShowCursor = [](int mode, void*) { g_calls.push_back("ShowCursor " + std::to_string(mode)); };
    r->AppResize = [](int w, int h, int s, void*) {
        g_calls.push_back("Resize " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(s));
        return 1;
    };
}

// Order matters: 100 also lies in the first range, and its single entry wins only because it is
// listed earlier.
BEGIN_MESSAGE_MAP(ProbeWindow, CWindowPanel)
ON_COMMAND(100, ProbeWindow, OnCommandA)
ON_COMMAND_RANGE(100, 199, ProbeWindow, OnRange)
ON_COMMAND_RANGE(200, 299, ProbeWindow, OnRange)
ON_COMMAND(65535, ProbeWindow, OnDismissed)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(DerivedProbe, ProbeWindow)
ON_COMMAND(100, DerivedProbe, OnCommandB)
END_MESSAGE_MAP()
