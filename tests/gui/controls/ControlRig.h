#pragma once
// A small editor for the control tests: a root window, a patch window that records what it is
// sent (commands, host edits, patch-edit locks, wire redraws) and opens pulldowns, a module
// frame and a panel inside it, a second panel directly in the patch window (where the control
// panel sits), in-memory skin strips, a settable monotonic clock, and the built skin "Ivory".
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QuietHost.h"
#include "gui/Bitmap.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"

namespace controltest {

// Host services without an engine that write down every edit call.
class RecordingServer : public testsupport::QuietHost {
public:
    void BeginEdit(int32_t i) override { calls.push_back("BeginEdit(" + std::to_string(i) + ")"); }
    void EndEdit(int32_t i) override { calls.push_back("EndEdit(" + std::to_string(i) + ")"); }
    void PerformEdit(int32_t i, float v) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "PerformEdit(%d, %g)", i, v);
        calls.push_back(text);
    }

    std::vector<std::string> calls;
};

// A window that records the commands it is sent.
class RecordingPanel : public CWindowPanel {
public:
    void OnAny(uint32_t id) { commands.push_back(id); }
    DECLARE_MESSAGE_MAP()
    std::vector<uint32_t> commands;
};

// The patch window: host services, sub-patch level, edit lock and the pulldown of the canvas.
class TestPatchWindow : public RecordingPanel, public CEditHost, public CPulldownHost {
public:
    ~TestPatchWindow() override;
    KServer_Interface* GetEditServer() override { return server; }
    int GetSubPatchLevel() override { return level; }
    CPatchMachine* GetShownSubPatch() override { return shown; }
    void BeginPatchEdit() override { locks.push_back("begin"); }
    void EndPatchEdit() override { locks.push_back("end"); }
    CPopupControl* CreatePulldown(int sx, int sy, int columns, CBitmapPicture* font, int upper, int align) override
    {
        return CreatePulldownIn(this, &pulldown, sx, sy, columns, font, upper, align);
    }
    void ShowPulldown() override
    {
        if (pulldown) pulldown->Show();
    }
    void InvalidateWires(bool positionsOnly) override { wires.push_back(positionsOnly); }

    KServer_Interface* server = nullptr;
    int level = 0;
    CPatchMachine* shown = nullptr;
    CPopupControl* pulldown = nullptr;
    std::vector<std::string> locks;
    std::vector<bool> wires;
};

// Root 800 x 600; patch window over it; a frame at (100, 50) holding the module panel at
// (0, 20); the control panel's panel at (10, 400) directly in the patch window.
struct Rig {
    KGUI root;
    TestPatchWindow* window;
    RecordingPanel* frame;
    RecordingPanel* panel;
    RecordingPanel* topPanel;
    RecordingServer server;

    Rig();
    ~Rig();
};

// A strip of `frames` cells of w x h; every pixel of frame k is 0xFF000000 | (k + 1) << 8 |
// tag, so a painted pixel tells which frame and strip it came from. Blend mode 1 (copy).
struct Strip {
    CBitmapPicture pic;
    Strip(int w, int h, int frames, uint32_t tag = 0);
};
uint32_t StripColor(int frame, uint32_t tag = 0);

// Paints a window alone into a block of its size (white first) and answers the block.
void PaintAlone(CWnd* window, CPixelBlock& block);
uint32_t Pixel(const CPixelBlock& b, int x, int y);

// The monotonic clock of the knobs, played by the test.
extern double g_fakeSeconds;
struct FakeClock {
    double (*saved)();
    FakeClock();
    ~FakeClock();
};

// Loads the built skin "Ivory" into the process's resource manager once; false when the
// build has no skin.
bool LoadIvory();
// Swaps a resource's bitmap for the test's lifetime.
struct ScopedResource {
    int index;
    CBitmapPicture* saved;
    ScopedResource(const char* name, CBitmapPicture* bitmap);
    ~ScopedResource();
};
// Sets the layout metrics for the test's lifetime (restored afterwards).
struct ScopedMetrics {
    ScopedMetrics();
    ~ScopedMetrics();
    int saved[64];
};

}   // namespace controltest
