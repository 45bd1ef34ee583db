#pragma once
// One graphic editor control on a root window for the editor tests: a panel that records the
// notifications (with the release flag and what the test reads of the control at that moment),
// the colours of theme 5 chosen by the test, and mouse events delivered as the root delivers
// them, in the control's own coordinates.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace controltest {

// Theme 5 of the tests: distinct colours, entry 5 equal to entry 1 (no gradients) unless set.
constexpr uint32_t kTheme[6] = {0x101820, 0x80C0FF, 0xFFE040, 0x101820, 0x405060, 0x80C0FF};

class NotePanel : public CWindowPanel {
public:
    int OnCallback(int id, int) override
    {
        Note n;
        n.id = id;
        n.release = control && control->m_bReleaseNotify;
        if (read) n.seen = read();
        notes.push_back(n);
        return 0;
    }
    struct Note {
        int id = 0;
        bool release = false;
        std::string seen;
    };
    std::vector<Note> notes;
    CControl* control = nullptr;
    std::function<std::string()> read;
};

// Saves theme 5 and the skin's drawing switches, sets the test theme, puts them back after.
struct ThemeScope {
    ColorTheme saved;
    int savedAntialias;
    int savedGradient[3];
    explicit ThemeScope(uint32_t entry5 = kTheme[5])
    {
        saved = g_pResource->m_ColorThemes[5];
        savedAntialias = g_pResource->m_iAntialias;
        std::memcpy(savedGradient, SkinMetrics::GradientLines, sizeof savedGradient);
        for (int i = 0; i < 6; i++) g_pResource->m_ColorThemes[5].color[i] = kTheme[i];
        g_pResource->m_ColorThemes[5].color[5] = entry5;
        g_pResource->m_iAntialias = 0;
        SkinMetrics::GradientLines[0] = 0;
    }
    ~ThemeScope()
    {
        g_pResource->m_ColorThemes[5] = saved;
        g_pResource->m_iAntialias = savedAntialias;
        std::memcpy(SkinMetrics::GradientLines, savedGradient, sizeof savedGradient);
    }
};

template <class Control>
struct ControlRig {
    ThemeScope theme;
    KGUI root;
    NotePanel* panel;
    Control* control;
    CPixelBlock surface;

    // make(panel) builds the control as a child of the panel at (20, 30).
    ControlRig(int width, int height, const std::function<Control*(CWindowPanel*)>& make,
               uint32_t entry5 = kTheme[5])
        : theme(entry5)
    {
        root.Init(width + 40, height + 60, 256, false, nullptr, "controltest");
        panel = new NotePanel;
        panel->Create("panel", "", 0, CRect{0, 0, width + 40, height + 60}, &root, 0);
        control = make(panel);
        control->m_pOwner = nullptr;
        control->m_pCallbackTarget = panel;
        panel->control = control;
        surface.Create(width, height);
    }
    ~ControlRig()
    {
        delete control;
        delete panel;
        root.Destroy();
    }
    ControlRig(const ControlRig&) = delete;
    ControlRig& operator=(const ControlRig&) = delete;

    void Mouse(uint32_t code, int x, int y, uint32_t flags = 0)
    {
        const CPoint o = control->RootOffset();
        root.OnShellMouse(code, flags, CPoint{o.x + x, root.m_iHeight - (o.y + y)});
    }
    uint32_t At(int x, int y) const { return surface.m_pPixels[y * surface.m_iWidth + x] & 0xFFFFFF; }
    int Count(uint32_t colour) const
    {
        int n = 0;
        for (int i = 0; i < surface.m_iWidth * surface.m_iHeight; i++)
            if ((surface.m_pPixels[i] & 0xFFFFFF) == colour) n++;
        return n;
    }
};

}   // namespace controltest
