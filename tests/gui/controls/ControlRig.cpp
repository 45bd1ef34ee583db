/*
 * Builds the window tree and in-memory strips that the control tests run on, and swaps
 * process-wide state around them. FakeClock, ScopedResource and ScopedMetrics each save a global
 * when made and put it back when destroyed, so nested ones must end in reverse order.
 */
#include "ControlRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "BuiltSkin.h"
#include "TestSupport.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace controltest {

BEGIN_MESSAGE_MAP(RecordingPanel, CWindowPanel)
ON_COMMAND_RANGE(1, 0xFFFF, RecordingPanel, OnAny)
END_MESSAGE_MAP()

TestPatchWindow::~TestPatchWindow()
{
    delete pulldown;
}

Rig::Rig()
{
    root.Init(800, 600, 256, false, nullptr, "controls");
    window = new TestPatchWindow;
    window->Create("window", "", 0, CRect{0, 0, 800, 600}, &root, 0);
    // The server is a member of the rig, so it outlives the window, which the destructor's body
    // deletes.
    window->server = &server;
    frame = new RecordingPanel;
    frame->Create("frame", "", 0, CRect{100, 50, 400, 350}, window, 0);
    panel = new RecordingPanel;
    panel->Create("panel", "", 0, CRect{0, 20, 300, 300}, frame, 0);
    topPanel = new RecordingPanel;
    topPanel->Create("controlpanel", "", 0, CRect{10, 400, 700, 525}, window, 0);
}

Rig::~Rig()
{
    // Children first: a window's destructor only unlinks it.
    delete topPanel;
    delete panel;
    delete frame;
    delete window;
    root.Destroy();
}

uint32_t StripColor(int frame, uint32_t tag)
{
    // Frame 2 with tag 4 gives 0xFF000304. Adding 1 keeps frame 0 apart from black; from frame 255
    // on, the number would spill into the red byte.
    return 0xFF000000u | uint32_t(frame + 1) << 8 | (tag & 0xFF);
}

Strip::Strip(int w, int h, int frames, uint32_t tag) : pic(w, h, frames, "")
{
    pic.m_Image.Allocate(uint32_t(w * frames), uint32_t(h));
    // With w = 0 the inner loop never runs, so x / w cannot divide by zero and a strip without
    // width can be built.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w * frames; x++) pic.m_Image.m_pPixels[y * w * frames + x] = StripColor(x / w, tag);
    pic.m_iCellPitch = pic.m_iDrawWidth = w;
    pic.m_iCellHeight = h;
    pic.m_iFrameCount = frames;
    pic.m_iFrameGap = 0;
    pic.m_iImageWidth = w * frames;
    pic.m_iImageHeight = h;
    pic.m_iBlendMode = 1;
}

void PaintAlone(CWnd* window, CPixelBlock& block)
{
    block.Create(window->m_rcClient.right > 0 ? window->m_rcClient.right : 1,
                 window->m_rcClient.bottom > 0 ? window->m_rcClient.bottom : 1);
    block.FillRect(0, 0, block.m_iWidth, block.m_iHeight, 0xFFFFFF);
    // The block belongs to the caller, so the old target goes back before the window could paint
    // into a block that is gone.
    CPixelBlock* saved = window->m_pTarget;
    window->m_pTarget = &block;
    block.SetClip(0, 0, block.m_iWidth, block.m_iHeight, 0, 0);
    window->OnPaint();
    window->m_pTarget = saved;
}

uint32_t Pixel(const CPixelBlock& b, int x, int y)
{
    return b.m_pPixels[y * b.m_iWidth + x];
}

double g_fakeSeconds = 100.0;
static double FakeSeconds()
{
    return g_fakeSeconds;
}
FakeClock::FakeClock() : saved(g_pfnMonotonicSeconds)
{
    g_pfnMonotonicSeconds = &FakeSeconds;
    g_fakeSeconds = 100.0;
}
FakeClock::~FakeClock()
{
    g_pfnMonotonicSeconds = saved;
}

static int QuietBox(const char*, const char* text, const char**, int)
{
    std::fprintf(stderr, "message: %s\n", text);
    return 1000;
}

bool LoadIvory()
{
    // A failure is remembered too: later tests skip at once instead of loading again.
    static int state = 0;   // 0 not tried, 1 loaded, 2 failed
    if (state) return state == 1;
    // Static, so the directory object lasts as long as the loaded skin may be used.
    static testsupport::TempDir data;
    state = testsupport::LoadBuiltSkin(data, &QuietBox, "Global.Knob") ? 1 : 2;
    return state == 1;
}

ScopedResource::ScopedResource(const char* name, CBitmapPicture* bitmap)
    : index(g_pResource->FindResource(name)), saved(nullptr)
{
    // An unknown name leaves the index negative, and then neither constructor nor destructor
    // touches the table.
    if (index < 0) return;
    saved = g_pResource->m_Entries[index].bitmap;
    g_pResource->m_Entries[index].bitmap = bitmap;
}
ScopedResource::~ScopedResource()
{
    if (index >= 0) g_pResource->m_Entries[index].bitmap = saved;
}

namespace {
struct MetricRef {
    int* p;
    int n;
};
// The counts add up to 52, and ScopedMetrics::saved holds 64 values; a longer table needs a larger
// array.
const MetricRef kMetrics[] = {
    {&SkinMetrics::CellSize, 1},          {SkinMetrics::KnobSpacing, 8},         {SkinMetrics::SwitchSpacing, 6},
    {SkinMetrics::WaveDisplayPost, 9},    {SkinMetrics::ConnectionHighlight, 5}, {SkinMetrics::ComboBorder, 4},
    {SkinMetrics::TextProps, 13},         {SkinMetrics::PopupMenu, 2},           {&SkinMetrics::DisplayButtonsWidth, 1},
    {&SkinMetrics::DisplayGlyphWidth, 1}, {&SkinMetrics::SmallFontHeight, 1},    {&SkinMetrics::HasKnobScale, 1},
};
}   // namespace

ScopedMetrics::ScopedMetrics()
{
    int k = 0;
    for (const MetricRef& m : kMetrics)
        for (int i = 0; i < m.n; i++) saved[k++] = m.p[i];
}
// Walks the table in the constructor's order, since values are matched by position alone: saved[0]
// is CellSize, saved[1] to saved[8] KnobSpacing.
ScopedMetrics::~ScopedMetrics()
{
    int k = 0;
    for (const MetricRef& m : kMetrics)
        for (int i = 0; i < m.n; i++) m.p[i] = saved[k++];
}

}   // namespace controltest
