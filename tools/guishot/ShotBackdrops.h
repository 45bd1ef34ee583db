#pragma once
// The stand-ins around an editor shown alone: the window with the skin's background and the
// module panel with the panel background, whose notifications go to the log.
#include "ShotSession.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"

// Logs a message box's text and answers it with 1000.
int ShotLogBox(const char* title, const char* text, const char** buttons, int count);

// The window: the skin's "Global.Background" tiled, else plain grey.
class ShotWindowBackdrop : public CWindowPanel {
public:
    void OnPaint() override
    {
        CPixelBlock* b = TargetBlockOf(this);
        if (!b) return;
        if (CBitmapPicture* bg = SkinBitmapIfLoaded("Global.Background"))
            bg->DrawTiled(m_rcClient.right, m_rcClient.bottom, *b, 0);
        else
            b->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, 0xE0E0E0);
    }
};

// The module panel: the skin's "Component.Background" framed, else a lighter grey.
class ShotPanelBackdrop : public CWindowPanel {
public:
    void OnPaint() override
    {
        CPixelBlock* b = TargetBlockOf(this);
        if (!b) return;
        if (CBitmapPicture* bg = SkinBitmapIfLoaded("Component.Background"))
            bg->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *b, 4, 0);
        else
            b->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, 0xD8D8D8);
    }
};

// A panel holding one editor: each notification is logged as "notify ID" with " release"
// when the editor reports a release.
class ShotEditorPanel : public ShotPanelBackdrop {
public:
    int OnCallback(int id, int) override
    {
        ShotLog("notify %d%s", id, editor && editor->m_bReleaseNotify ? " release" : "");
        return 0;
    }
    CControl* editor = nullptr;
};
