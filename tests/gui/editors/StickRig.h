#pragma once
// A bar-graph editor on a root window for the editor tests: a panel that records the
// notifications, a status line that records every text, the editor's own surface and the
// colours of theme 5 chosen by the test. Mouse events go in as the root delivers them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Containers.h"
#include "FFT.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/StickControl.h"

namespace sticktest {

constexpr uint32_t kBack = 0x101820, kAxis = 0x80C0FF, kCurve = 0xFFE040, kGhost = 0x405060, kBottom = 0x101820,
                   kBarEnd = 0x80C0FF;

// The status line of the display: every text it is given.
class StatusLine : public CControl {
public:
    void SetText(const char* text) override
    {
        texts.push_back(text ? text : "");
        transient.push_back(m_iTransientText);
    }
    std::vector<std::string> texts;
    std::vector<int> transient;
};

// The module panel: the notifications with their release flag.
class NotePanel : public CWindowPanel {
public:
    int OnCallback(int id, int) override
    {
        notes.push_back({id, stick && stick->m_bReleaseNotify});
        return 0;
    }
    struct Note {
        int id;
        bool release;
    };
    std::vector<Note> notes;
    CStickControl* stick = nullptr;
};

struct StickRig {
    KGUI root;
    NotePanel* panel;
    StatusLine* status;
    CStickControl* stick;
    CPixelBlock surface;
    ColorTheme savedTheme;
    int savedAntialias;
    int savedGradient[3];

    StickRig(int width, int height, int bars, uint32_t bottom = kBottom)
    {
        savedTheme = g_pResource->m_ColorThemes[5];
        savedAntialias = g_pResource->m_iAntialias;
        std::memcpy(savedGradient, SkinMetrics::GradientLines, sizeof savedGradient);
        uint32_t* c = g_pResource->m_ColorThemes[5].color;
        c[0] = kBack;
        c[1] = kAxis;
        c[2] = kCurve;
        c[3] = bottom;
        c[4] = kGhost;
        c[5] = kBarEnd;
        g_pResource->m_iAntialias = 0;
        SkinMetrics::GradientLines[0] = 0;
        root.Init(width + 40, height + 60, 256, false, nullptr, "sticktest");
        panel = new NotePanel;
        panel->Create("panel", "", 0, CRect{0, 0, width + 40, height + 60}, &root, 0);
        status = new StatusLine;
        status->Create("status", "", 0, CRect{0, 0, 10, 10}, panel, 0);
        stick = new CStickControl(20, 30, width, height, 6010, panel, bars);
        stick->m_pDisplay = status;
        stick->m_pCallbackTarget = panel;
        panel->stick = stick;
        surface.Create(width, height);
        stick->m_pSurface = &surface;
    }
    ~StickRig()
    {
        delete stick;
        delete status;
        delete panel;
        root.Destroy();
        g_pResource->m_ColorThemes[5] = savedTheme;
        g_pResource->m_iAntialias = savedAntialias;
        std::memcpy(SkinMetrics::GradientLines, savedGradient, sizeof savedGradient);
    }
    StickRig(const StickRig&) = delete;
    StickRig& operator=(const StickRig&) = delete;

    // A mouse event at a point of the editor (its own coordinates), as the shell sends it.
    void Mouse(uint32_t code, int x, int y, uint32_t flags = 0, int modifiers = 0)
    {
        root.m_iModifiers = modifiers;
        const CPoint o = stick->RootOffset();
        root.OnShellMouse(code, flags, CPoint{o.x + x, root.m_iHeight - (o.y + y)});
        root.m_iModifiers = 0;
    }
    void Wheel(int x, int y, int notches, int modifiers = 0)
    {
        Mouse(kMouseMMOV, x, y);
        root.m_iModifiers = modifiers;
        root.DeliverWheel(0, notches * 120);
        root.m_iModifiers = 0;
    }
    // The x at the middle of bar k.
    int BarX(int k) const
    {
        const int n = stick->BarCount();
        const double span = double(stick->PlotWidth() - 2 * stick->m_iMarginX) * stick->m_fZoom;
        return stick->m_iMarginX + int(((double(k) + 0.5) / n - stick->m_fOffset) * span);
    }
    uint32_t At(int x, int y) const { return surface.m_pPixels[y * surface.m_iWidth + x] & 0xFFFFFF; }
    std::string LastStatus() const { return status->texts.empty() ? std::string() : status->texts.back(); }
};

}   // namespace sticktest
