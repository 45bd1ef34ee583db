/*
 * Sets up a canvas under an off-screen root window so that tests can place boxes, send mouse
 * events and read back painted pixels. Boxes go into the rig's patch first; Build then turns them
 * into frames and paints, so frame positions and pixels are to be read only after it. Message
 * boxes are answered from a shared variable and their texts collected, both reset by each new rig.
 */
#include "CanvasRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PluginEditor.h"
#include "Platform.h"
#include "BuiltSkin.h"
#include "TestSupport.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace canvastest {

std::vector<std::string> g_messages;
int g_answer = 6;

static int RecordBox(const char*, const char* text, const char**, int)
{
    g_messages.push_back(text);
    return g_answer == 7 ? 1001 : 1000;   // the first or second button
}

// The outcome is kept for the whole process, so a failed load is not tried again.
bool LoadIvory()
{
    static int state = 0;   // 0 not tried, 1 loaded, 2 failed
    if (state) return state == 1;
    static testsupport::TempDir data;
    state = testsupport::LoadBuiltSkin(data, &RecordBox, "Global.Wire.Arrow") ? 1 : 2;
    return state == 1;
}

CanvasRig::CanvasRig(int width, int height)
{
    MsgBoxSetCallback(&RecordBox);
    g_messages.clear();
    // A test that wants the second button must set 7 after making its rig.
    g_answer = 6;
    root.Init(width, height, 256, false, nullptr, "canvas");
    canvas = new TestCanvas;
    canvas->m_pPatch = &patch;
    CBitmapPicture* background =
        g_pResource->IsLoaded("Global.Background") ? g_pResource->Get("Global.Background") : nullptr;
    canvas->CreateIn(0, 0, background, 0, &root);
}

CanvasRig::~CanvasRig()
{
    delete canvas;
    root.Destroy();
}

CBox* CanvasRig::Add(const char* category, int cellX, int cellY, const char* type)
{
    // An output box the patch already has is reused, not added twice.
    CBox* box =
        std::strcmp(category, "Output") == 0 && patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox(category);
    if (!box) return nullptr;
    if (type && *type) {
        const int row = box->FindMachine(type);
        // An unknown type leaves the box with the machine it had.
        if (row >= 0) box->SelectMachine(row);
    }
    box->m_iX = cellX * SkinMetrics::CellSize;
    box->m_iY = cellY * SkinMetrics::CellSize;
    return box;
}

void CanvasRig::Build()
{
    canvas->BuildFramesFromPatch();
    Paint();
}

void CanvasRig::Paint()
{
    canvas->InvalidateRect(&canvas->m_rcClient);
    canvas->m_bDirty = true;
    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
}

void CanvasRig::PaintAfter(double seconds)
{
    // Backdates the last paint, so 0.5 makes it 500,000,000 ns old.
    canvas->m_lLastPaint = KAbsoluteTime() - uint64_t(seconds * 1e9);
    canvas->SetFullRepaint();
    Paint();
}

void CanvasRig::Mouse(uint32_t code, int x, int y, bool control)
{
    root.m_iModifiers = control ? 1 : 0;
    // The shell counts y from the bottom: at height 600, y 10 is sent as 590.
    root.OnShellMouse(code, 0, CPoint{x, root.m_iHeight - y});
    root.m_iModifiers = 0;
}

void CanvasRig::Click(int x, int y, bool control)
{
    Mouse(kMouseMMOV, x, y, control);
    Mouse(kMouseLBDN, x, y, control);
    Mouse(kMouseLBUP, x, y, control);
}

uint32_t CanvasRig::Pixel(int x, int y) const
{
    const CPixelBlock* b = root.m_pTarget;
    // The top byte is masked off, so tests compare colour alone.
    return b->m_pPixels[y * b->m_iWidth + x] & 0x00FFFFFF;
}

CPoint CanvasRig::TitlePoint(const CBox* box) const
{
    const CFrame* f = FrameOf(box);
    return CPoint{f->m_rcWindow.left + 3 * SkinMetrics::CellSize, f->m_rcWindow.top + SkinMetrics::CellSize / 2};
}

ScopedSkin::ScopedSkin() : wireType(0)
{
    // Loading later, inside the scope, would let the destructor put back values from before the
    // skin.
    LoadIvory();   // what is saved is the skin's
    wireType = g_pResource->m_iWireType;
    std::memcpy(drop, SkinMetrics::DropShadow, sizeof drop);
    std::memcpy(highlight, SkinMetrics::ConnectionHighlight, sizeof highlight);
}

ScopedSkin::~ScopedSkin()
{
    std::memcpy(SkinMetrics::DropShadow, drop, sizeof drop);
    std::memcpy(SkinMetrics::ConnectionHighlight, highlight, sizeof highlight);
    g_pResource->m_iWireType = wireType;
}

}   // namespace canvastest
