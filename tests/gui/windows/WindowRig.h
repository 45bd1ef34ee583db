#pragma once
// A small window tree with a recording shell-callback block for the window tests.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/KGUI.h"
#include "gui/PopupMenu.h"

// Every callback of the block writes one line here.
extern std::vector<std::string> g_calls;
extern int g_menuAnswer;   // what AppShowMenu answers

void InstallRecorder(KGUI* root);

// A window that writes down its mouse events, paints and commands.
class ProbeWindow : public CWindowPanel {
public:
    int OnLButtonDown(uint32_t f, CPoint p) override { return Note("LBDN", f, p); }
    int OnLButtonUp(uint32_t f, CPoint p) override { return Note("LBUP", f, p); }
    int OnMouseMove(uint32_t f, CPoint p) override { return Note("MMOV", f, p); }
    int OnMouseWheel(uint32_t f, int delta) override
    {
        events.push_back("WEEL " + std::to_string(f) + " " + std::to_string(delta));
        return 1;
    }
    void OnPaint() override
    {
        ++paints;
        CPixelBlock* b = TargetBlockOf(this);
        if (b) clips.push_back(CRect{b->m_iClipLeft, b->m_iClipTop, b->m_iClipRight, b->m_iClipBottom});
        if (b) b->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, color);
    }
    int Note(const char* what, uint32_t f, CPoint p)
    {
        char text[96];
        std::snprintf(text, sizeof text, "%s %u (%d, %d)", what, f, p.x, p.y);
        events.push_back(text);
        return 1;
    }
    void OnCommandA() { commands.push_back("A"); }
    void OnRange(uint32_t id) { commands.push_back("range " + std::to_string(id)); }
    void OnDismissed() { commands.push_back("65535"); }

    DECLARE_MESSAGE_MAP()

    std::vector<std::string> events, commands;
    std::vector<CRect> clips;
    int paints = 0;
    uint32_t color = 0x112233;
};

class DerivedProbe : public ProbeWindow {
public:
    void OnCommandB() { commands.push_back("B"); }
    DECLARE_MESSAGE_MAP()
};

// A root of the given size with the recorder installed.
struct RootRig {
    KGUI root;
    RootRig(int w, int h, int scale = 256)
    {
        root.Init(w, h, scale, false, this, "rig");
        InstallRecorder(&root);
    }
    ~RootRig() { root.Destroy(); }
    ProbeWindow* Add(CWnd* parent, CRect r)
    {
        ProbeWindow* w = new ProbeWindow;
        w->Create("probe", "", 0, r, parent, 0);
        return w;
    }
};
