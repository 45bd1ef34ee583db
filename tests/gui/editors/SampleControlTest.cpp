// The sample editor: the frame/pixel mapping with its clamps, zoom by wheel and drag, the
// selection and loop edits, the menus it offers, the key map's root key and range corners, what
// it paints in both views, and reads that stay inside the sample's data whatever the record says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ControlRig.h"
#include "SampleInfo.h"
#include "gui/editors/SampleControl.h"

using controltest::ControlRig;
using controltest::kTheme;

namespace {

constexpr uint32_t kBack = kTheme[0], kLine = kTheme[1], kWave = kTheme[2];

// A record of `frames` frames: a saw over the whole length (16-bit or float).
struct Sample {
    CSampleInfo info;
    Sample(uint32_t frames, unsigned channels, unsigned bits)
    {
        info.m_nChannels = channels;
        info.m_nBits = bits;
        info.m_nSampleRate = 44100;
        info.m_nFrames = frames;
        info.m_pData->Alloc(unsigned(size_t(frames) * channels * (bits == 16 ? 2 : 4)));
        for (size_t f = 0; f < frames; f++)
            for (unsigned c = 0; c < channels; c++) {
                const float v = 0.9f * (2.0f * float(f) / float(frames) - 1.0f);
                if (bits == 16)
                    reinterpret_cast<int16_t*>(info.m_pData->m_pData)[f * channels + c] = int16_t(v * 32767.0f);
                else
                    reinterpret_cast<float*>(info.m_pData->m_pData)[f * channels + c] = v;
            }
        std::strcpy(info.m_szName, "/some/folder/Piano C3.wav");
        info.m_nKeyLow = 0;
        info.m_nKeyHigh = 119;
    }
};

struct SampleRig : ControlRig<CSampleControl> {
    SampleRig(int width, int height)
        : ControlRig<CSampleControl>(width, height, [width, height](CWindowPanel* p) {
              return new CSampleControl(20, 30, width, height, 9601, p);
          })
    {
        control->m_pSurface = &surface;
    }
    CSampleControl& c() { return *control; }
    int Releases() const
    {
        int n = 0;
        for (const auto& note : panel->notes) n += note.id == 9601 && note.release;
        return n;
    }
};

// The native menus the rig's shell was asked to build: texts and ids of the last one shown.
std::vector<std::pair<std::string, int>> g_items;
int g_shown = 0;
int g_answer = -1;

void* CreateMenu() { return &g_items; }
void DestroyMenu(void*) {}
void AddItem(void*, const char* text, int id) { g_items.emplace_back(text, id); }
void ClearMenu(void*) { g_items.clear(); }
int ShowMenu(int, int, void*, void*)
{
    g_shown++;
    return g_answer;
}

void InstallMenus(KGUI& root)
{
    root.AppCreateMenu = &CreateMenu;
    root.AppDestroyMenu = &DestroyMenu;
    root.AppAddMenuItem = &AddItem;
    root.AppClearMenu = &ClearMenu;
    root.AppShowMenu = &ShowMenu;
    g_items.clear();
    g_shown = 0;
    g_answer = -1;
}

}   // namespace

TEST(SampleControl, WheelAndDragZoomKeepTheirLimits)
{
    SampleRig rig(500, 120);
    Sample s(1000, 1, 16);
    rig.c().SetSample(&s.info, 1000, 1);
    rig.c().OnMouseMove(0, CPoint{250, 50});
    const int under = rig.c().FrameAt(250);
    rig.c().OnMouseWheel(0, 120);
    EXPECT_NEAR(rig.c().VisibleFrames(), 750.0, 1e-3);
    EXPECT_NEAR(rig.c().FrameAt(250), under, 1) << "the frame under the mouse stays";
    for (int i = 0; i < 10; i++) rig.c().OnMouseWheel(0, 120);
    EXPECT_NEAR(rig.c().VisibleFrames(), 500.0, 1e-3);
    EXPECT_FLOAT_EQ(rig.c().m_fZoom, 2.0f);
    // With shift a notch is a tenth as strong; down again it stops at the whole sample.
    rig.c().OnMouseWheel(kMouseShift, -120);
    EXPECT_NEAR(rig.c().VisibleFrames(), 512.5, 1e-3);
    for (int i = 0; i < 20; i++) rig.c().OnMouseWheel(0, -120);
    EXPECT_FLOAT_EQ(rig.c().m_fZoom, 1.0f);
    EXPECT_EQ(rig.c().m_iViewStart, 0);

    // A plain left drag upward zooms in, then a sideways drag pans against the movement.
    rig.c().OnLButtonDown(0, CPoint{250, 60});
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{250, 40});
    EXPECT_NEAR(rig.c().VisibleFrames(), 500.0, 1e-3) << "20 px up: 50 % fewer frames, held at the width";
    const int start = rig.c().m_iViewStart;
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{240, 40});
    EXPECT_EQ(rig.c().m_iViewStart, start + 10);
    rig.c().OnLButtonUp(0, CPoint{240, 40});
    EXPECT_EQ(rig.Releases(), 1);
    // Middle button: pans, and its double click shows the whole sample.
    rig.c().OnMButtonDown(0, CPoint{100, 50});
    rig.c().OnMouseMove(0, CPoint{1100, 50});
    EXPECT_EQ(rig.c().m_iViewStart, 0) << "held at the start";
    rig.c().OnMouseMove(0, CPoint{-2000, 50});
    EXPECT_EQ(rig.c().m_iViewStart, rig.c().MaxViewStart());
    EXPECT_EQ(rig.c().MaxViewStart(), 499);
    rig.c().OnMButtonUp(0, CPoint{-2000, 50});
    rig.c().OnMButtonDblClk(0, CPoint{0, 0});
    EXPECT_FLOAT_EQ(rig.c().m_fZoom, 1.0f);
    EXPECT_EQ(rig.c().m_iViewStart, 0);
    EXPECT_EQ(rig.Releases(), 1) << "the middle button sends no release";
    // Leaving the control ends a pan and gives the mouse back.
    rig.Mouse(kMouseMBDN, 100, 50);
    ASSERT_EQ(rig.root.m_pCaptured, rig.control);
    rig.root.BroadcastMouseLeave();
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_EQ(rig.c().m_iDragMode, CSampleControl::kDragNone);
    // A Shift double click of the left button during a pan leaves the pan to its own end.
    rig.Mouse(kMouseMBDN, 100, 50);
    rig.c().OnLButtonDblClk(kMouseShift, CPoint{100, 50});
    rig.root.BroadcastMouseLeave();
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_EQ(rig.c().m_iDragMode, CSampleControl::kDragNone);
    // Leaving during a left drag ends it as a release would: one notification.
    rig.Mouse(kMouseLBDN, 100, 50);
    rig.root.BroadcastMouseLeave();
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_EQ(rig.Releases(), 2);

    // A sample shorter than the width always shows all its frames.
    Sample shorter(300, 1, 16);
    rig.c().SetSample(&shorter.info, 300, 1);
    rig.c().OnMouseWheel(0, 120);
    rig.c().OnLButtonDown(0, CPoint{10, 60});
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{10, 0});
    rig.c().OnLButtonUp(0, CPoint{10, 0});
    EXPECT_FLOAT_EQ(rig.c().m_fZoom, 1.0f);
    EXPECT_EQ(rig.c().m_iViewStart, 0);
}

TEST(SampleControl, FramesAndViewStartStayInRange)
{
    SampleRig rig(500, 120);
    Sample s(1000, 1, 16);
    rig.c().SetSample(&s.info, 1000, 1);
    struct Case {
        int x, frame;
    } cases[] = {{-50, 0}, {0, 0}, {1, 2}, {250, 500}, {499, 998}, {500, 999}, {100000, 999}};
    for (const Case& k : cases) EXPECT_EQ(rig.c().FrameAt(k.x), k.frame) << k.x;
    EXPECT_EQ(rig.c().PixelOf(500), 250);

    // A cut leaves fewer frames: the selection and the view start follow the new count.
    rig.c().m_fZoom = 2.0f;
    rig.c().m_iViewStart = 499;
    rig.c().m_iSelStart = 900;
    rig.c().m_iSelEnd = 990;
    rig.c().SetFrameCount(600);
    EXPECT_EQ(rig.c().m_iSelStart, 600);
    EXPECT_EQ(rig.c().m_iSelEnd, 600);
    EXPECT_FLOAT_EQ(rig.c().m_fZoom, 1.2f) << "at most as many frames as there are";
    EXPECT_EQ(rig.c().m_iViewStart, rig.c().MaxViewStart());
    EXPECT_EQ(rig.c().m_iViewStart, 99);
    rig.c().SetFrameCount(0);
    EXPECT_EQ(rig.c().FrameAt(300), 0);
    EXPECT_EQ(rig.c().m_iViewStart, 0);
    EXPECT_FLOAT_EQ(rig.c().m_fZoom, 1.0f);
    // Frame counts beyond 31 bits are held there; nothing overflows.
    rig.c().SetFrameCount(int64_t(1) << 40);
    EXPECT_EQ(rig.c().Frames(), 0x7FFFFFFF);
    EXPECT_EQ(rig.c().FrameAt(500), 0x7FFFFFFE);
}

TEST(SampleControl, SelectionEdges)
{
    SampleRig rig(500, 120);
    Sample s(1000, 1, 16);
    rig.c().SetSample(&s.info, 1000, 1);
    auto select = [&](int a, int b) {
        rig.c().m_iSelStart = a;
        rig.c().m_iSelEnd = b;
    };
    // Shift-click 5 px left of the start (x 100), nearer than the end (x 200): the start moves.
    select(200, 400);
    rig.c().OnLButtonDown(kMouseShift, CPoint{95, 60});
    EXPECT_EQ(rig.c().m_iDragMode, CSampleControl::kDragSelect);
    rig.c().OnMouseMove(kMouseButtonHeld | kMouseShift, CPoint{60, 60});
    rig.c().OnLButtonUp(0, CPoint{60, 60});
    EXPECT_EQ(std::min(rig.c().m_iSelStart, rig.c().m_iSelEnd), 120);
    EXPECT_EQ(std::max(rig.c().m_iSelStart, rig.c().m_iSelEnd), 400);
    // 20 px away from both: a new one-frame selection at the clicked frame.
    select(200, 400);
    rig.c().OnLButtonDown(kMouseShift, CPoint{80, 60});
    EXPECT_EQ(rig.c().m_iSelStart, 160);
    EXPECT_EQ(rig.c().m_iSelEnd, 161);
    rig.c().OnMouseMove(kMouseButtonHeld | kMouseShift, CPoint{90, 60});
    rig.c().OnLButtonUp(0, CPoint{90, 60});
    EXPECT_EQ(rig.c().m_iSelEnd, 180);
    // A plain click without moving clears the selection when released.
    rig.c().OnLButtonDown(0, CPoint{300, 60});
    EXPECT_TRUE(rig.c().HasSelection());
    rig.c().OnLButtonUp(0, CPoint{300, 60});
    EXPECT_FALSE(rig.c().HasSelection());

    // Shift double click: inside the loop exactly the loop, elsewhere the whole sample, and
    // with a selection none.
    s.info.m_bLoop = 1;
    s.info.m_nLoopStart = 300;
    s.info.m_nLoopEnd = 700;
    rig.c().OnLButtonDblClk(kMouseShift, CPoint{250, 60});
    EXPECT_EQ(rig.c().m_iSelStart, 300);
    EXPECT_EQ(rig.c().m_iSelEnd, 700);
    rig.c().OnLButtonDblClk(kMouseShift, CPoint{250, 60});
    EXPECT_FALSE(rig.c().HasSelection());
    rig.c().OnLButtonDblClk(kMouseShift, CPoint{50, 60});
    EXPECT_EQ(rig.c().m_iSelStart, 0);
    EXPECT_EQ(rig.c().m_iSelEnd, 1000);
    rig.c().OnLButtonDblClk(0, CPoint{50, 60});
    EXPECT_TRUE(rig.c().HasSelection()) << "without shift nothing happens";

    // Through the root as the shell delivers it: shift-down, up, shift double click.
    rig.c().m_iSelStart = rig.c().m_iSelEnd = 0;
    rig.root.m_iModifiers = kModShift;
    rig.Mouse(kMouseLBDN, 250, 60);
    rig.Mouse(kMouseLBUP, 250, 60);
    rig.Mouse(kMouseLBDC, 250, 60);
    rig.root.m_iModifiers = 0;
    EXPECT_EQ(rig.c().m_iSelStart, 300);
    EXPECT_EQ(rig.c().m_iSelEnd, 700);

    // Without a sample no selection starts.
    rig.c().SetSample(nullptr, 0, 1);
    rig.c().OnLButtonDown(kMouseShift, CPoint{80, 60});
    rig.c().OnMouseMove(kMouseButtonHeld | kMouseShift, CPoint{120, 60});
    rig.c().OnLButtonUp(0, CPoint{120, 60});
    EXPECT_FALSE(rig.c().HasSelection());
}

TEST(SampleControl, LoopHandlesKeepStartBeforeEnd)
{
    SampleRig rig(500, 120);
    Sample s(1000, 1, 16);
    rig.c().SetSample(&s.info, 1000, 1);
    s.info.m_bLoop = 1;
    s.info.m_nLoopStart = 200;
    s.info.m_nLoopEnd = 600;
    const int d = (6 * SkinMetrics::CellSize + 10) / 20;
    // The start handle in the top band: dragged past the end it stops one frame before it.
    rig.c().OnLButtonDown(0, CPoint{100 + d / 2, 1});
    ASSERT_EQ(rig.c().m_iDragMode, CSampleControl::kDragLoopStart);
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{450, 1});
    EXPECT_EQ(s.info.m_nLoopStart, 599u);
    EXPECT_EQ(s.info.m_nLoopEnd, 600u);
    rig.c().OnLButtonUp(0, CPoint{450, 1});
    EXPECT_EQ(rig.Releases(), 1);
    // The end handle in the bottom band: held above the start and inside the sample.
    s.info.m_nLoopStart = 200;
    rig.c().OnLButtonDown(0, CPoint{300 - d / 2, 119});
    ASSERT_EQ(rig.c().m_iDragMode, CSampleControl::kDragLoopEnd);
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{0, 119});
    EXPECT_EQ(s.info.m_nLoopEnd, 201u);
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{5000, 119});
    EXPECT_EQ(s.info.m_nLoopEnd, 999u);
    rig.c().OnLButtonUp(0, CPoint{5000, 119});
    // The middle of the height grabs no handle.
    rig.c().OnLButtonDown(0, CPoint{300, 60});
    EXPECT_EQ(rig.c().m_iDragMode, CSampleControl::kDragZoom);
    rig.c().OnLButtonUp(0, CPoint{300, 60});

    // A loop of 0 and 0 stands for the whole sample; its end handle sits at the last frame.
    s.info.m_nLoopStart = s.info.m_nLoopEnd = 0;
    rig.c().OnLButtonDown(0, CPoint{499, 1});
    ASSERT_EQ(rig.c().m_iDragMode, CSampleControl::kDragLoopEnd);
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{250, 1});
    EXPECT_EQ(s.info.m_nLoopStart, 0u);
    EXPECT_EQ(s.info.m_nLoopEnd, 500u);
    rig.c().OnLButtonUp(0, CPoint{250, 1});

    // One frame holds no loop: nothing is written.
    Sample one(1, 1, 16);
    one.info.m_nLoopStart = one.info.m_nLoopEnd = 0;
    rig.c().SetSample(&one.info, 1, 1);
    rig.c().OnLButtonDown(0, CPoint{0, 1});
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{400, 1});
    rig.c().OnLButtonUp(0, CPoint{400, 1});
    EXPECT_EQ(one.info.m_nLoopStart, 0u);
    EXPECT_EQ(one.info.m_nLoopEnd, 0u);
}

TEST(SampleControl, MenusOfferWhatTheSelectionAllowsAndForwardTheChoice)
{
    SampleRig rig(500, 120);
    InstallMenus(rig.root);
    Sample s(1000, 2, 32);
    rig.c().SetSample(&s.info, 1000, 2);
    using Items = std::vector<std::pair<std::string, int>>;
    g_answer = 9622;
    rig.c().OnRButtonDown(0, CPoint{100, 50});
    EXPECT_EQ(g_items, (Items{{"Rename...", 9621}, {"Save Sample...", 9622}}));
    rig.c().m_iSelStart = 10;
    rig.c().m_iSelEnd = 20;
    g_answer = 9616;
    rig.c().OnRButtonDown(0, CPoint{100, 50});
    EXPECT_EQ(g_items, (Items{{"Zoom", 9611},
                              {"-", 0},
                              {"Cut", 9612},
                              {"Crop", 9613},
                              {"Silence", 9614},
                              {"Fade In", 9615},
                              {"Fade Out", 9616},
                              {"Reverse", 9617},
                              {"Crossfade", 9618}}));
    EXPECT_EQ(g_shown, 2);
    rig.c().OnRButtonUp(0, CPoint{100, 50});
    // The chosen ids reach the panel, without the release flag; the right button's release
    // after a menu is no drag end. Ids outside the control's range are not its own.
    CCmdTarget::DispatchCommand(rig.control, 9602u);
    CCmdTarget::DispatchCommand(rig.control, 9631u);
    CCmdTarget::DispatchCommand(rig.control, 9632u);
    std::vector<int> ids;
    for (const auto& n : rig.panel->notes) {
        ids.push_back(n.id);
        EXPECT_FALSE(n.release);
    }
    EXPECT_EQ(ids, (std::vector<int>{9622, 9616, 9602, 9631}));
}

TEST(SampleControl, KeyMapRootKeyAndRangeCorners)
{
    SampleRig rig(800, 200);
    Sample s(1000, 1, 16);
    rig.c().SetSample(&s.info, 1000, 1);
    rig.c().SetView(CSampleControl::kKeyMapView);
    const int top = rig.c().KeyboardTop();
    ASSERT_EQ(top, 200 - 60 - 1);
    CRect c4, g5, e2;
    ASSERT_TRUE(rig.c().KeyRect(60, &c4));
    ASSERT_TRUE(rig.c().KeyRect(79, &g5));
    ASSERT_TRUE(rig.c().KeyRect(40, &e2));
    // Hit tests: a white key low on the keyboard, a black key above, nothing beside it.
    EXPECT_EQ(rig.c().KeyAt(c4.left + 1, top + 55), 60);
    CRect cs4;
    ASSERT_TRUE(rig.c().KeyRect(61, &cs4));
    EXPECT_EQ(rig.c().KeyAt(cs4.left + 1, top + 5), 61);
    EXPECT_EQ(rig.c().KeyAt(cs4.left + 1, top + 55), 60) << "below the black keys: the white one";
    EXPECT_EQ(rig.c().KeyAt(rig.c().m_iKeyboardLeft - 1, top + 55), -1);

    // A plain drag sets the root key to the key under the mouse.
    rig.c().OnLButtonDown(0, CPoint{c4.left + 2, top + 50});
    EXPECT_EQ(s.info.m_nRootKey, 60);
    rig.c().OnMouseMove(kMouseButtonHeld, CPoint{g5.left + 2, top + 50});
    EXPECT_EQ(s.info.m_nRootKey, 79);
    rig.c().OnLButtonUp(0, CPoint{g5.left + 2, top + 50});
    EXPECT_EQ(rig.Releases(), 1);

    // Shift-left: key low and velocity high from the point; shift-right: key high and
    // velocity low. m = 127 - (max(min(y, top - 2), 5) x 127 - 635) / (top - 7).
    auto vel = [top](int y) {
        int yy = y < top - 2 ? y : top - 2;
        yy = yy < 5 ? 5 : yy;
        return 127 - (yy * 127 - 635) / (top - 7);
    };
    CRect b5;
    ASSERT_TRUE(rig.c().KeyRect(83, &b5));
    const int ex = e2.right - 2, cx = c4.left + 2, bx = b5.right - 2;   // clear of the black keys
    rig.c().OnLButtonDown(kMouseShift, CPoint{ex, 40});
    rig.c().OnMouseMove(kMouseButtonHeld | kMouseShift, CPoint{ex, 30});
    rig.c().OnLButtonUp(0, CPoint{ex, 30});
    EXPECT_EQ(s.info.m_nKeyLow, 40);
    EXPECT_EQ(s.info.m_nKeyHigh, 119);
    EXPECT_EQ(s.info.m_nVelHigh, vel(30));
    EXPECT_EQ(s.info.m_nVelLow, 0);
    rig.c().OnRButtonDown(kMouseShift, CPoint{cx, 100});
    EXPECT_EQ(s.info.m_nKeyHigh, 60);
    EXPECT_EQ(s.info.m_nVelLow, vel(100));
    rig.c().OnMouseMove(kMouseShift, CPoint{bx, 125});
    rig.c().OnRButtonUp(0, CPoint{bx, 125});
    EXPECT_EQ(s.info.m_nKeyHigh, 83);
    EXPECT_EQ(s.info.m_nKeyLow, 40);
    EXPECT_EQ(s.info.m_nVelLow, vel(125));
    EXPECT_EQ(s.info.m_nVelHigh, vel(30));
    EXPECT_EQ(rig.c().VelocityAt(0), 127);
    EXPECT_EQ(rig.c().VelocityAt(1000), 0);
    // A move without shift ends the corner: the range stays.
    rig.c().OnRButtonDown(kMouseShift, CPoint{cx, 100});
    rig.c().OnMouseMove(0, CPoint{ex, 10});
    rig.c().OnMouseMove(kMouseShift, CPoint{ex, 10});
    rig.c().OnRButtonUp(0, CPoint{ex, 10});
    EXPECT_EQ(s.info.m_nKeyHigh, 60);
    EXPECT_EQ(rig.Releases(), 4) << "one release per drag";
    EXPECT_EQ(rig.panel->notes.back().id, 9601);
}

TEST(SampleControl, FlatKeyMapGivesNoVelocity)
{
    // A control so low that the keyboard leaves no map above it: keys still set, velocities kept.
    SampleRig rig(800, 10);
    Sample s(100, 1, 16);
    rig.c().SetSample(&s.info, 100, 1);
    rig.c().SetView(CSampleControl::kKeyMapView);
    ASSERT_LE(rig.c().KeyboardTop(), 7);
    EXPECT_EQ(rig.c().VelocityAt(3), -1);
    CRect r;
    ASSERT_TRUE(rig.c().KeyRect(48, &r));
    s.info.m_nVelLow = 20;
    s.info.m_nVelHigh = 90;
    rig.c().OnLButtonDown(kMouseShift, CPoint{r.left + 1, 9});
    rig.c().OnLButtonUp(0, CPoint{r.left + 1, 9});
    EXPECT_EQ(s.info.m_nKeyLow, 48);
    EXPECT_EQ(s.info.m_nVelLow, 20);
    EXPECT_EQ(s.info.m_nVelHigh, 90);
    rig.c().Render();   // regions are skipped, the keyboard drawn
}

TEST(SampleControl, PaintsWaveSelectionLoopRegionAndPlayCursor)
{
    SampleRig rig(400, 100);
    rig.c().Render();
    EXPECT_EQ(rig.Count(kBack), 400 * 100) << "no sample: background only";
    // A stereo float saw, 1000 frames: two centre lines, a band each.
    Sample s(1000, 2, 32);
    rig.c().SetSample(&s.info, 1000, 2);
    rig.c().Render();
    EXPECT_EQ(rig.At(3, 25), kLine);
    EXPECT_EQ(rig.At(3, 75), kLine);
    // The saw rises from -0.9 to 0.9: the first column lies low in its band, the last high.
    auto column = [&](int x, int y0, int y1) {
        std::vector<int> rows;
        for (int y = y0; y < y1; y++)
            if (rig.At(x, y) == kWave) rows.push_back(y);
        return rows;
    };
    const auto first = column(0, 0, 50), last = column(399, 0, 50);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    EXPECT_NEAR(first.back(), 25 + 0.9 * 2 * (100 / 8), 1.5);
    EXPECT_NEAR(last.front(), 25 - 0.9 * 2 * (100 / 8), 1.5);
    EXPECT_FALSE(column(200, 50, 100).empty()) << "the second channel";

    // Selection: its columns over the full height in colour 2, the wave inside in colour 1.
    rig.c().m_iSelStart = 500;
    rig.c().m_iSelEnd = 250;
    rig.c().Render();
    EXPECT_EQ(rig.At(150, 1), kWave);
    EXPECT_EQ(rig.At(150, 99), kWave);
    EXPECT_EQ(rig.At(99, 1), kBack);
    EXPECT_EQ(rig.At(200, 1), kBack);
    int waveInside = 0;
    for (int y = 0; y < 50; y++) waveInside += rig.At(150, y) == kLine && y != 25;
    EXPECT_GE(waveInside, 1);
    EXPECT_LE(waveInside, 3);
    EXPECT_EQ(int(column(150, 0, 50).size()), 50 - 1 - waveInside) << "the rest of the column is selection";

    // Region markers in colour 0 mixed with colour 1; loop lines with their triangles.
    rig.c().m_iSelStart = rig.c().m_iSelEnd = 0;
    rig.c().m_bRegion = true;
    rig.c().m_iRegion[0] = 100;
    rig.c().m_iRegion[1] = 800;
    s.info.m_bLoop = 1;
    s.info.m_nLoopStart = 500;
    s.info.m_nLoopEnd = 900;
    rig.c().Render();
    const uint32_t region = MixPixel(kBack, kLine, 100) & 0xFFFFFF;
    EXPECT_EQ(rig.At(40, 10), region);
    EXPECT_EQ(rig.At(320, 90), region);
    EXPECT_EQ(rig.At(200, 50), kLine);
    EXPECT_EQ(rig.At(360, 50), kLine);
    const int d = (6 * SkinMetrics::CellSize + 10) / 20;
    int right = 0, left = 0;
    for (int y = 0; y < d; y++)
        for (int x = 1; x <= d; x++) {
            right += rig.At(200 + x, y) == kLine;
            left += rig.At(360 - x, y) == kLine;
        }
    EXPECT_GT(right, d / 2) << "the start's triangle points right";
    EXPECT_GT(left, d / 2) << "the end's triangle points left";
    int behind = 0;
    for (int y = 0; y < d; y++) behind += rig.At(199, y) == kLine;
    EXPECT_EQ(behind, 0);

    // A loop of 0 and 0 is drawn over the whole sample.
    s.info.m_nLoopStart = s.info.m_nLoopEnd = 0;
    rig.c().m_bRegion = false;
    rig.c().Render();
    EXPECT_EQ(rig.At(0, 50), kLine);
    EXPECT_EQ(rig.At(399, 50), kLine);

    // The play cursor: a line in colour 1 at the position, only while it is in view.
    CPixelBlock target;
    target.Create(400, 100);
    target.FillRect(0, 0, 400, 100, kBack);
    const int savedTrail = SkinMetrics::TrailMarker[0];
    SkinMetrics::TrailMarker[0] = 0;
    rig.c().SetPlayPosition(250);
    rig.c().OnPaintAfterChildren(&target);
    int lit = 0;
    for (int y = 0; y < 100; y++) lit += (target.m_pPixels[y * 400 + 100] & 0xFFFFFF) == kLine;
    EXPECT_EQ(lit, 100);
    EXPECT_EQ(rig.c().m_iDragAnchor, 250);
    target.FillRect(0, 0, 400, 100, kBack);
    rig.c().m_fZoom = 4.0f;
    rig.c().m_iViewStart = 600;
    rig.c().OnPaintAfterChildren(&target);
    for (int i = 0; i < 400 * 100; i++) ASSERT_EQ(target.m_pPixels[i] & 0xFFFFFF, kBack);
    SkinMetrics::TrailMarker[0] = savedTrail;
}

TEST(SampleControl, SixteenBitAndAntialiasedColumns)
{
    SampleRig rig(300, 80);
    Sample s(3000, 1, 16);
    rig.c().SetSample(&s.info, 3000, 1);
    rig.c().Render();
    EXPECT_EQ(rig.At(5, 40), kLine);
    // 16-bit full scale spans the band: the saw's ends lie 0.9 x 40 px off the centre.
    int lowest = 0;
    for (int y = 0; y < 80; y++)
        if (rig.At(0, y) == kWave) lowest = y;
    EXPECT_NEAR(lowest, 40 + 36, 1.5);
    // With antialias on, column ends are blended by coverage: pixels between background and
    // wave appear, and every column still shows its piece of the wave.
    g_pResource->m_iAntialias = 1;
    rig.c().Render();
    int blended = 0, empty = 0;
    for (int x = 0; x < 300; x++) {
        int shown = 0;
        for (int y = 0; y < 80; y++) {
            const uint32_t p = rig.At(x, y);
            blended += p != kBack && p != kWave && p != kLine;
            shown += y != 40 && p != kBack;
        }
        empty += shown == 0;
    }
    EXPECT_GT(blended, 100);
    EXPECT_EQ(empty, 0);
    g_pResource->m_iAntialias = 0;
}

TEST(SampleControl, KeyMapPaintsRegionsNamesAndLitKeys)
{
    SampleRig rig(800, 200);
    Sample shown(100, 1, 16), other(100, 1, 16);
    shown.info.m_nKeyLow = 36;
    shown.info.m_nKeyHigh = 59;
    shown.info.m_nVelLow = 0;
    shown.info.m_nVelHigh = 127;
    other.info.m_nKeyLow = 60;
    other.info.m_nKeyHigh = 83;
    other.info.m_nVelLow = 64;
    other.info.m_nVelHigh = 127;
    rig.c().SetSample(&shown.info, 100, 1);
    rig.c().SetView(CSampleControl::kKeyMapView);
    const int notes[2] = {62, 64};
    CSampleInfo* const samples[2] = {&other.info, &other.info};
    rig.c().SetMarkers(2, notes, samples);
    rig.c().Render();
    const int top = rig.c().KeyboardTop();
    CRect r36, r60, r62, r63, r84;
    ASSERT_TRUE(rig.c().KeyRect(36, &r36) && rig.c().KeyRect(60, &r60) && rig.c().KeyRect(62, &r62) &&
                rig.c().KeyRect(63, &r63) && rig.c().KeyRect(84, &r84));
    // The shown sample in colour 2 from the left edge of key 36 to that of key 60.
    EXPECT_EQ(rig.At(r36.left, 8), kWave);
    EXPECT_EQ(rig.At(r60.left - 1, top - 4), kWave);
    EXPECT_EQ(rig.At(r36.left - 1, 30), kBack);
    // The highlighted sample in colour 1 over its velocities 64..127 only.
    const int vy = (127 - 64) * (top - 7) / 127 + 5;
    EXPECT_EQ(rig.At(r60.left + 1, vy - 2), kLine);
    EXPECT_EQ(rig.At(r60.left + 1, vy + 2), kBack);
    EXPECT_EQ(rig.At(r84.left - 1, vy - 2), kLine);
    EXPECT_EQ(rig.At(r84.left + 1, vy - 2), kBack);
    // Keys: white in colour 4 lightened by 30, black in colour 2, lit ones in colour 1 + 40.
    const uint32_t white = g_pResource->GetThemeColor(5, 4, 30, 30, 30) & 0xFFFFFF;
    const uint32_t glow = g_pResource->GetThemeColor(5, 1, 40, 40, 40) & 0xFFFFFF;
    EXPECT_EQ(rig.At(r60.left + 1, r60.bottom - 2), white);
    EXPECT_EQ(rig.At(r62.left + 1, r62.bottom - 2), glow);
    EXPECT_EQ(rig.At(r63.left + 1, r63.top + 2), kWave);
    // Only the markers and the shown sample appear; more than 16 markers are cut to 16.
    std::vector<int> many(40, 70);
    std::vector<CSampleInfo*> manySamples(40, &other.info);
    rig.c().SetMarkers(40, many.data(), manySamples.data());
    EXPECT_EQ(rig.c().m_iMarkerCount, 16);
    rig.c().SetMarkers(-3, many.data(), manySamples.data());
    EXPECT_EQ(rig.c().m_iMarkerCount, 0);
}

TEST(SampleControl, ReadsStayInsideTheData)
{
    SampleRig rig(400, 100);
    // A record claiming more frames than its data holds, and a frame count from the panel that
    // is larger still: nothing past the block is read (AddressSanitizer watches the guards).
    Sample s(500, 2, 32);
    s.info.m_nFrames = 100000;
    rig.c().SetSample(&s.info, 200000, 2);
    for (float zoom : {1.0f, 50.0f, 500.0f}) {
        rig.c().m_fZoom = zoom;
        for (int start : {0, 400, 499, 100000, 199999}) {
            rig.c().m_iViewStart = start;
            rig.c().Render();
        }
    }
    // Formats the players do not play draw nothing but the background and the lines; 24-bit
    // data is drawn as float; a channel count of 5 draws two.
    Sample odd(500, 2, 32);
    for (auto format : {std::pair<unsigned, unsigned>{3, 32}, {2, 8}, {2, 24}}) {
        odd.info.m_nChannels = format.first;
        odd.info.m_nBits = format.second;
        rig.c().SetSample(&odd.info, 500, 5);
        rig.c().Render();
        EXPECT_EQ(rig.At(0, 25), kLine);
        EXPECT_EQ(rig.Count(kWave) > 0, format.second == 24) << format.first << " " << format.second;
    }
    // Hostile values in the data and the divisor stay inside the surface.
    float* v = reinterpret_cast<float*>(odd.info.m_pData->m_pData);
    v[0] = std::nanf("");
    v[1] = 1e30f;
    v[2] = -INFINITY;
    rig.c().m_fDivisor = 0.0f;
    rig.c().Render();
}

TEST(SampleControl, LongStereoFloatZoomAndPanAcrossTheWholeLength)
{
    // Ten million stereo float frames, zoomed fully in and panned from end to end by the middle
    // button and by wheel zooms at both edges.
    SampleRig rig(1000, 120);
    Sample s(10000000, 2, 32);
    rig.c().SetSample(&s.info, 10000000, 2);
    rig.c().Render();
    for (int i = 0; i < 60; i++) rig.c().OnMouseWheel(0, 120);
    EXPECT_NEAR(rig.c().VisibleFrames(), 1000.0, 1e-3);
    const int maxStart = rig.c().MaxViewStart();
    EXPECT_EQ(maxStart, 10000000 - 1 - 1000);
    rig.c().OnMButtonDown(0, CPoint{0, 50});
    int renders = 0;
    for (int x = 0; rig.c().m_iViewStart < maxStart && renders < 20000; x -= 1000) {
        rig.c().OnMouseMove(0, CPoint{x - 1000, 50});
        if (++renders % 500 == 0) rig.c().Render();
    }
    rig.c().OnMButtonUp(0, CPoint{0, 50});
    EXPECT_EQ(rig.c().m_iViewStart, maxStart);
    rig.c().Render();
    // The last column shows the last frames (the saw's top in the first band).
    int top = 120;
    for (int y = 0; y < 60; y++)
        if (rig.At(999, y) == kWave) top = std::min(top, y);
    EXPECT_NEAR(top, 30 - 0.9 * 30, 1.5);
    for (int i = 0; i < 60; i++) {
        rig.c().OnMouseMove(0, CPoint{i % 2 ? 999 : 0, 50});
        rig.c().OnMouseWheel(i % 3 ? 0u : uint32_t(kMouseShift), i < 30 ? -120 : 120);
        rig.c().Render();
        ASSERT_GE(rig.c().m_iViewStart, 0);
        ASSERT_LE(rig.c().m_iViewStart, rig.c().MaxViewStart());
    }
}

// The waveform's column extremes are read once per view: a repaint of the same view shows
// them again, a new frame count (what the panel gives after any change of the data) or a
// moved view reads the data again.
TEST(SampleControl, RepaintKeepsTheColumnsUntilTheDataOrViewChanges)
{
    SampleRig rig(300, 80);
    Sample s(3000, 1, 16);
    rig.c().SetSample(&s.info, 3000, 1);
    rig.c().Render();
    auto lowest = [&rig](int x) {
        int y0 = -1;
        for (int y = 0; y < 80; y++)
            if (rig.At(x, y) == kWave) y0 = y;
        return y0;
    };
    const int before = lowest(0);
    EXPECT_NEAR(before, 40 + 36, 1.5);
    // The data turned over in place: the same view repaints the columns it read.
    auto* v = reinterpret_cast<int16_t*>(s.info.m_pData->m_pData);
    for (int f = 0; f < 3000; f++) v[f] = int16_t(-v[f]);
    rig.c().Render();
    EXPECT_EQ(lowest(0), before);
    // Told of the change: read again, the first column now lies high.
    rig.c().SetFrameCount(3000);
    rig.c().Render();
    EXPECT_LT(lowest(0), 40);
    // A moved view reads again as well.
    for (int f = 0; f < 3000; f++) v[f] = int16_t(-v[f]);
    rig.c().m_fZoom = 2.0f;
    rig.c().m_iViewStart = 0;
    rig.c().Render();
    EXPECT_NEAR(lowest(0), 40 + 36, 1.5);
}
