// Edits made on the canvas: boxes from the Add Module categories, wires dragged from one title
// bar and dropped on another frame or on a knob, the loop question, the limits and their
// messages; and the title bar's own moves, double clicks and glow.
#include <gtest/gtest.h>

#include <cstring>

#include "CanvasRig.h"
#include "EngineLock.h"
#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/KnobControls.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace canvastest;

namespace {

class EditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
        g_messages.clear();
    }
    ScopedSkin skin;
};

const char* const kLoopText =
    "This connection will result in an infinite loop ! An infinite loop can cause unwanted feedback where levels "
    "rise uncontrolled,\npossibly resulting in speaker and/or hearing damage ! Would you like to make the "
    "connection anyway ?\nConnection volume will be set to zero.";

// Drags an audio wire from one frame's title bar (Control-press) and drops it with a press on
// the given canvas point.
void DragWire(CanvasRig& rig, const CBox* from, CPoint to)
{
    const CPoint a = rig.TitlePoint(from);
    rig.Mouse(kMouseMMOV, a.x, a.y, true);
    rig.Mouse(kMouseLBDN, a.x, a.y, true);
    rig.Mouse(kMouseLBUP, a.x, a.y, true);
    rig.Mouse(kMouseMMOV, (a.x + to.x) / 2, (a.y + to.y) / 2);
    rig.Mouse(kMouseMMOV, to.x, to.y);
    rig.Paint();
    rig.Mouse(kMouseLBDN, to.x, to.y);
    rig.Mouse(kMouseLBUP, to.x, to.y);
    rig.Paint();
}

int InputsOf(const CBox* b)
{
    return b->m_pMachine ? b->m_pMachine->m_iInputCount : 0;
}

bool Feeds(const CBox* from, const CBox* to)
{
    return to->m_pMachine && to->m_pMachine->FindInputBox(from) >= 0;
}

// The first candidate of a box with (or without) a capability flag, selected; false if none.
bool SelectWithFlag(CBox* box, unsigned flag, bool with)
{
    for (int i = 0; i < box->m_iCount; i++) {
        CMachine* m = box->m_pCandidates[i];
        if (m && ((m->m_iFlags & flag) != 0) == with) {
            box->SelectMachine(i);
            return true;
        }
    }
    return false;
}

CParam* FindParam(CMachine* m, bool modulatable)
{
    for (int i = 0; i < m->m_iParamCount; i++) {
        CParam* p = m->m_pParams[i];
        if (p && ((p->m_iFlags & kParamModulatable) != 0) == modulatable && p != m->m_pOut) return p;
    }
    return nullptr;
}

// A knob in the frame's panel bound to the parameter; its centre in canvas pixels.
CPoint AddKnob(CanvasRig& rig, CBox* box, CParam* param, int slot)
{
    CFrame* f = rig.FrameOf(box);
    CComponent* panel = f->m_pComponent;
    const int G = SkinMetrics::CellSize;
    // A panel that already has a knob in this slot keeps it (its children own it): rebind it.
    CKnob* knob = static_cast<CKnob*>(panel->m_pKnobs[slot]);
    if (!knob) {
        knob = new CKnob(4 * G * slot, G / 2, kKnobBase + slot, panel, panel);
        panel->m_pKnobs[slot] = knob;
    }
    knob->SetParam(param);
    CControl* inner = knob->m_pInner;
    return CPoint{f->m_rcWindow.left + panel->m_rcWindow.left + inner->m_rcWindow.left + inner->m_rcClient.right / 2,
                  f->m_rcWindow.top + panel->m_rcWindow.top + inner->m_rcWindow.top + inner->m_rcClient.bottom / 2};
}

}   // namespace

TEST_F(EditTest, SeventeenthBoxOfACategoryIsRefusedWithItsMessage)
{
    CanvasRig rig;
    for (int i = 0; i < 16; i++) ASSERT_NE(rig.canvas->CreateModuleBox(0), nullptr) << i;
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(rig.canvas->CreateModuleBox(0), nullptr);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Sorry, only up to 16 instances of this module is allowed !"});
    EXPECT_EQ(rig.patch.GetBoxCount(kCatGenerator), 16);
    EXPECT_NE(rig.canvas->CreateModuleBox(1), nullptr);   // other categories still take boxes
}

TEST_F(EditTest, DroppingAnAudioWireOnFrames)
{
    enum Setup { kNone, kAlreadyFed, kOwnInput };
    enum Where { kOnTarget, kOnSource, kOutside };
    struct Case {
        const char* name;
        Setup setup;
        Where where;
        bool feedsAfter;   // source -> target afterwards
        bool selfAfter;   // source -> source afterwards
    } cases[] = {
        {"connects", kNone, kOnTarget, true, false},
        {"disconnects a fed frame", kAlreadyFed, kOnTarget, false, false},
        {"own frame does nothing", kNone, kOnSource, false, false},
        {"own frame removes an own input", kOwnInput, kOnSource, false, false},
        {"outside does nothing", kNone, kOutside, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasRig rig;
        CBox* src = rig.Add("Generator", 2, 2);
        CBox* dst = rig.Add("Filter", 20, 10);
        if (c.setup == kAlreadyFed) {
            ASSERT_TRUE(src && dst && dst->Connect(src, 1.0f));
        }
        if (c.setup == kOwnInput) {
            ASSERT_TRUE(src->Connect(src, 1.0f));
        }
        rig.Build();
        const CPoint to = c.where == kOnTarget ? rig.TitlePoint(dst)
            : c.where == kOnSource             ? CPoint{rig.TitlePoint(src).x + 5, rig.TitlePoint(src).y + 40}
                                               : CPoint{800, 560};
        g_messages.clear();
        DragWire(rig, src, to);
        EXPECT_EQ(Feeds(src, dst), c.feedsAfter);
        EXPECT_EQ(Feeds(src, src), c.selfAfter);
        EXPECT_TRUE(g_messages.empty()) << g_messages.front();
        EXPECT_FALSE(rig.canvas->m_bDragWireVisible);
        EXPECT_EQ(rig.canvas->m_iDragKind, 0);
        EXPECT_EQ(rig.canvas->m_iWireCount, (c.feedsAfter ? 1 : 0) + (c.selfAfter ? 1 : 0));
        EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
        EXPECT_EQ(rig.canvas->m_iEditCounter.load(), 0);
    }
}

TEST_F(EditTest, LoopAsksFirstAndYesConnectsSilently)
{
    for (int answer : {6, 7}) {
        CanvasRig rig;
        CBox* a = rig.Add("Generator", 2, 2);
        CBox* b = rig.Add("Filter", 20, 2);
        CBox* c = rig.Add("Amplifier", 20, 14);
        ASSERT_TRUE(b->Connect(a, 1.0f));
        ASSERT_TRUE(c->Connect(b, 1.0f));
        rig.Build();
        g_answer = answer;
        DragWire(rig, c, rig.TitlePoint(a));   // c feeds a: a -> b -> c -> a
        ASSERT_EQ(g_messages, std::vector<std::string>{kLoopText});
        if (answer == 6) {
            ASSERT_TRUE(Feeds(c, a));
            const int k = a->m_pMachine->FindInputBox(c);
            EXPECT_EQ(a->m_pMachine->m_fAmounts[k], 0.0f);
        } else {
            EXPECT_FALSE(Feeds(c, a));
        }
        EXPECT_EQ(rig.root.m_iModifiers, 0);
    }
}

TEST_F(EditTest, SeventeenthInputIsRefusedWithItsMessage)
{
    CanvasRig rig(1200, 900);
    CBox* target = rig.Add("Filter", 30, 2);
    for (int i = 0; i < 16; i++) {
        CBox* g = rig.Add("Generator", 0, 2 * i);
        ASSERT_TRUE(target->Connect(g, 1.0f));
    }
    CBox* extra = rig.Add("Amplifier", 12, 30);
    rig.Build();
    DragWire(rig, extra, rig.TitlePoint(target));
    EXPECT_EQ(g_messages, std::vector<std::string>{"Sorry, Too many inputs for this component (max is 16)"});
    EXPECT_EQ(InputsOf(target), 16);
    EXPECT_FALSE(Feeds(extra, target));
}

TEST_F(EditTest, StereoSourceMakesAStereoCapableTargetStereo)
{
    for (bool capable : {true, false}) {
        CanvasRig rig;
        CBox* src = rig.Add("Generator", 2, 2);
        CBox* dst = rig.Add("Amplifier", 20, 10);
        if (!SelectWithFlag(dst, kMachineStereoChoice, capable)) continue;
        src->m_iChannels = src->m_pMachine->m_iChannels = 2;
        dst->m_iChannels = dst->m_pMachine->m_iChannels = 1;
        rig.Build();
        DragWire(rig, src, rig.TitlePoint(dst));
        ASSERT_TRUE(Feeds(src, dst));
        EXPECT_EQ(dst->m_pMachine->m_iChannels, capable ? 2 : 1);
        EXPECT_EQ(dst->m_iChannels, capable ? 2 : 1);
        CSwitchControl* stereo = rig.FrameOf(dst)->m_pCaption->m_pStereo;
        ASSERT_NE(stereo, nullptr);
        EXPECT_EQ(stereo->m_iFrame, capable ? 1 : 0);
        EXPECT_EQ(stereo->m_bVisible, capable);
    }
}

TEST_F(EditTest, DroppingOnAKnobTogglesAModulationSourceOnlyWhenModulatable)
{
    CanvasRig rig;
    CBox* lfo = rig.Add("Modulator", 2, 2);
    CBox* dst = rig.Add("Filter", 16, 8);
    rig.Build();
    CParam* mod = FindParam(dst->m_pMachine, true);
    CParam* plain = FindParam(dst->m_pMachine, false);
    ASSERT_NE(mod, nullptr);
    const CPoint onMod = AddKnob(rig, dst, mod, 1);
    DragWire(rig, lfo, onMod);
    ASSERT_EQ(mod->m_iSourceCount, 1);
    EXPECT_STREQ(mod->m_szSources[0], lfo->m_szName);
    EXPECT_EQ(mod->m_pSources[0], lfo);   // resolved
    EXPECT_FALSE(Feeds(lfo, dst));
    EXPECT_EQ(rig.canvas->m_iWireCount, 1);
    EXPECT_NE(rig.canvas->m_Wires[0].param, nullptr);
    DragWire(rig, lfo, onMod);   // again: removed
    EXPECT_EQ(mod->m_iSourceCount, 0);
    if (plain) {
        const CPoint onPlain = AddKnob(rig, dst, plain, 2);
        const int before = plain->m_iSourceCount;
        DragWire(rig, lfo, onPlain);
        EXPECT_EQ(plain->m_iSourceCount, before);
        EXPECT_FALSE(Feeds(lfo, dst));
    }
    // A ninth source is not stored.
    for (int i = 0; i < kMaxModSources; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "Modulator%d", i + 5);
        ASSERT_TRUE(mod->ToggleModSource(name));
    }
    DragWire(rig, lfo, onMod);
    EXPECT_EQ(mod->m_iSourceCount, kMaxModSources);
    for (int i = 0; i < kMaxModSources; i++) EXPECT_STRNE(mod->m_szSources[i], lfo->m_szName);
}

TEST(TitleBarSnap, HalfACellRoundsDownAndTheEdgeHolds)
{
    struct Case {
        int c, cell, limit, out;
    } cases[] = {
        {10, 20, 880, 0},  {11, 20, 880, 20}, {30, 20, 880, 20},    {31, 20, 880, 40},
        {-5, 20, 880, 0},  {-15, 20, 880, 0}, {5000, 20, 880, 880}, {37, 25, 875, 25},
        {38, 25, 875, 50}, {12, 25, 875, 0},  {13, 25, 875, 25},
    };
    for (const Case& c : cases) EXPECT_EQ(SnapToCell(c.c, c.cell, c.limit), c.out) << c.c << " / " << c.cell;
}

TEST_F(EditTest, MovingATitleBarSnapsOnReleaseAndKeepsTheLinkHighlightForSmallMoves)
{
    const int G = SkinMetrics::CellSize;
    struct Case {
        int dx;
        int x;   // frame x after the release; -1: canvas width - G
    } cases[] = {{G / 2, 4 * G}, {G / 2 + 1, 5 * G}, {5000, -1}, {-G / 2 - 1, 3 * G}};
    for (const Case& c : cases) {
        CanvasRig rig;
        CBox* box = rig.Add("Generator", 4, 4);
        rig.Build();
        const CPoint p = rig.TitlePoint(box);
        rig.Mouse(kMouseMMOV, p.x, p.y);
        rig.Mouse(kMouseLBDN, p.x, p.y);
        EXPECT_TRUE(rig.canvas->m_bLinkHighlight);
        rig.Mouse(kMouseMMOV, p.x + G / 2, p.y, false);
        EXPECT_TRUE(rig.canvas->m_bLinkHighlight) << "half a cell keeps it";
        rig.Mouse(kMouseMMOV, p.x + c.dx, p.y);
        rig.Mouse(kMouseLBUP, p.x + c.dx, p.y);
        EXPECT_FALSE(rig.canvas->m_bLinkHighlight);
        const int want = c.x < 0 ? rig.canvas->m_rcClient.right - G : c.x;
        EXPECT_EQ(rig.FrameOf(box)->m_rcWindow.left, want) << c.dx;
        EXPECT_EQ(box->m_iX, want);
        EXPECT_EQ(box->m_iY, 4 * G);
        EXPECT_TRUE(rig.canvas->m_bWiresDirty);
        EXPECT_TRUE(rig.canvas->m_bPositionOnly);   // a move only refreshes the wire positions
    }
}

TEST_F(EditTest, DoubleClickMinimisesButDropsAWireInFlight)
{
    const int G = SkinMetrics::CellSize;
    CanvasRig rig;
    CBox* src = rig.Add("Generator", 2, 2);
    CBox* dst = rig.Add("Filter", 20, 10);
    rig.Build();
    CPoint p = rig.TitlePoint(dst);
    rig.Mouse(kMouseLBDN, p.x, p.y);
    rig.Mouse(kMouseLBUP, p.x, p.y);
    rig.Mouse(kMouseLBDC, p.x, p.y);
    rig.Mouse(kMouseLBUP, p.x, p.y);
    CFrame* f = rig.FrameOf(dst);
    EXPECT_EQ(f->m_bMinimized, 1);
    EXPECT_EQ(f->m_rcClient.right, 10 * G);
    EXPECT_EQ(f->m_rcClient.bottom, G);
    EXPECT_EQ(dst->m_bPanelOpen, 0);
    // During a wire drag the double click is a drop.
    const CPoint a = rig.TitlePoint(src);
    rig.Mouse(kMouseLBDN, a.x, a.y, true);
    rig.Mouse(kMouseLBUP, a.x, a.y, true);
    ASSERT_EQ(rig.canvas->m_iDragKind, 1);
    p = rig.TitlePoint(dst);
    rig.Mouse(kMouseMMOV, p.x, p.y);
    rig.Mouse(kMouseLBDC, p.x, p.y);
    rig.Mouse(kMouseLBUP, p.x, p.y);
    EXPECT_TRUE(Feeds(src, dst));
    EXPECT_EQ(f->m_bMinimized, 1);   // not toggled back
    EXPECT_EQ(rig.FrameOf(src)->m_bMinimized, 0);
}

TEST_F(EditTest, ModuleThatCannotBeStereoHidesItsStereoButton)
{
    CanvasRig rig;
    CBox* box = nullptr;
    for (const char* category : {"Modulator", "Controller", "Generator", "Filter"}) {
        box = rig.Add(category, 4, 4);
        if (SelectWithFlag(box, kMachineStereoChoice, false)) break;
        box = nullptr;
    }
    ASSERT_NE(box, nullptr) << "no module without the stereo choice";
    rig.Build();
    CCaption* c = rig.FrameOf(box)->m_pCaption;
    ASSERT_NE(c->m_pStereo, nullptr);
    EXPECT_FALSE(c->m_pStereo->m_bVisible);
    EXPECT_EQ(c->m_pStereo->m_iFrame, 0);
    const int channels = box->m_pMachine->m_iChannels;
    c->m_pStereo->SetState(1);
    CCmdTarget::DispatchCommand(c, kCaptionStereo);
    EXPECT_EQ(box->m_pMachine->m_iChannels, channels);
}

TEST_F(EditTest, GlowRisesOverATargetOnlyWithAStep)
{
    for (int step : {0, 40}) {
        SkinMetrics::ConnectionHighlight[0] = 1;
        SkinMetrics::ConnectionHighlight[1] = 0xFF0000;
        SkinMetrics::ConnectionHighlight[2] = 0x00FF00;
        SkinMetrics::ConnectionHighlight[3] = 200;
        SkinMetrics::ConnectionHighlight[4] = step;
        CanvasRig rig;
        CBox* src = rig.Add("Generator", 2, 2);
        CBox* dst = rig.Add("Filter", 20, 10);
        rig.Build();
        const CFrame* f = rig.FrameOf(dst);
        const int px = f->m_rcWindow.left + 2 * SkinMetrics::CellSize,
                  py = f->m_rcWindow.top + 3 * SkinMetrics::CellSize;
        const uint32_t before = rig.Pixel(px, py);
        const CPoint a = rig.TitlePoint(src);
        rig.Mouse(kMouseLBDN, a.x, a.y, true);
        rig.Mouse(kMouseLBUP, a.x, a.y, true);
        rig.Mouse(kMouseMMOV, px, py);
        for (int i = 0; i < 4; i++) rig.PaintAfter(1.0 / 30);
        if (step == 0) {
            EXPECT_EQ(f->m_iGlow, 0);
            EXPECT_EQ(rig.FrameOf(src)->m_iGlow, 0);
            EXPECT_EQ(rig.Pixel(px, py), before);
        } else {
            EXPECT_GT(f->m_iGlow, 0);
            EXPECT_GT(rig.FrameOf(src)->m_iGlow, 0);   // the source glows too
            EXPECT_NE(rig.Pixel(px, py), before);
            EXPECT_GT((rig.Pixel(px, py) >> 16) & 255, (before >> 16) & 255 ? ((before >> 16) & 255) - 1 : 0);
        }
        rig.Mouse(kMouseRBDN, px, py);   // cancels
        EXPECT_EQ(rig.canvas->m_iDragKind, 0);
        EXPECT_EQ(rig.canvas->m_iHighlightCountdown, 10);
    }
}

TEST_F(EditTest, ModuleMenuListsTheCandidatesAndAChoiceSwitchesTheModule)
{
    CanvasRig rig;
    CBox* box = rig.Add("Filter", 4, 4);
    CBox* src = rig.Add("Generator", 4, 14);
    ASSERT_TRUE(box->Connect(src, 1.0f));
    ASSERT_GE(box->m_iCount, 2);
    rig.Build();
    CCaption* caption = rig.FrameOf(box)->m_pCaption;
    ASSERT_NE(caption->m_pMenu, nullptr);
    CMenuControl* menu = caption->m_pMenu;
    const CPoint at = {rig.FrameOf(box)->m_rcWindow.left + menu->m_rcWindow.left + 4,
                       rig.FrameOf(box)->m_rcWindow.top + menu->m_rcWindow.top + 4};
    rig.Mouse(kMouseMMOV, at.x, at.y);
    rig.Mouse(kMouseLBDN, at.x, at.y);
    CPopupControl* list = rig.canvas->m_pPulldown;
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->m_bVisible);
    ASSERT_EQ(list->m_iCount, box->m_iCount);
    for (int i = 0; i < box->m_iCount; i++) EXPECT_STREQ(list->m_pItems[i], box->m_pCandidates[i]->m_pszType);
    // Release over the second row.
    int rowY = -1;
    for (int y = 0; y < list->m_rcClient.bottom && rowY < 0; y++)
        if (list->RowAt(CPoint{4, y}) == 1) rowY = y;
    ASSERT_GE(rowY, 0);
    const CPoint row = {list->m_rcWindow.left + 4, list->m_rcWindow.top + rowY + 1};
    rig.Mouse(kMouseMMOV, row.x, row.y);
    rig.Mouse(kMouseLBUP, row.x, row.y);
    EXPECT_EQ(box->m_iSelected, 1);
    EXPECT_EQ(box->m_pMachine, box->m_pCandidates[1]);
    EXPECT_STREQ(menu->m_szText, box->m_pCandidates[1]->m_pszType);
    EXPECT_TRUE(Feeds(src, box));   // the connections moved with the module
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
    rig.Paint();
    EXPECT_EQ(rig.canvas->m_iWireCount, 1);
}

// Knobs and sliders of modulatable parameters glow while a wire's pointer is over them: the
// highlight strip tinted with the modulation colour (the style over such a control), or a
// tinted rectangle without the strip; the glow falls again once the pointer leaves. A control
// whose parameter cannot be modulated never glows.
TEST_F(EditTest, KnobsAndSlidersGlowUnderAWireOverThem)
{
    struct Case {
        const char* name;
        bool slider;
        bool modulatable;
        bool strip;   // keep the skin's highlight strip
        bool glows;
        bool cornerTinted;   // the whole rectangle, not only the strip's shape
    } cases[] = {
        {"knob with its highlight strip", false, true, true, true, false},
        {"knob without a highlight strip", false, true, false, true, true},
        {"slider with its highlight strip", true, true, true, true, false},
        {"knob of a parameter that cannot be modulated", false, false, true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SkinMetrics::ConnectionHighlight[0] = 1;
        SkinMetrics::ConnectionHighlight[1] = 0xFF0000;
        SkinMetrics::ConnectionHighlight[2] = 0x00FF00;
        SkinMetrics::ConnectionHighlight[3] = 200;
        SkinMetrics::ConnectionHighlight[4] = 40;
        CanvasRig rig;
        CBox* src = rig.Add("Generator", 2, 2);
        CBox* dst = rig.Add("Filter", 20, 10);
        rig.Build();
        CParam* p = FindParam(dst->m_pMachine, k.modulatable);
        ASSERT_NE(p, nullptr);
        CFrame* f = rig.FrameOf(dst);
        CComponent* panel = f->m_pComponent;
        const int G = SkinMetrics::CellSize;
        CControl* inner = nullptr;
        if (k.slider) {
            CSlider* s = static_cast<CSlider*>(panel->m_pSliders[2]);
            if (!s) {
                s = new CSlider(8 * G, G / 2, kSliderBase + 2, panel, panel, 0);
                panel->m_pSliders[2] = s;
            }
            s->SetParam(p);
            inner = s->m_pInner;
            ASSERT_NE(static_cast<CSliderControl*>(inner)->m_pHighlight, nullptr);
            if (!k.strip) static_cast<CSliderControl*>(inner)->m_pHighlight = nullptr;
        } else {
            AddKnob(rig, dst, p, 1);
            inner = static_cast<CKnob*>(panel->m_pKnobs[1])->m_pInner;
            CKnobControl* knob = static_cast<CKnobControl*>(inner);
            if (k.modulatable) {
                ASSERT_NE(knob->m_pHighlight, nullptr);
            }
            if (!k.strip) knob->m_pHighlight = nullptr;
        }
        const int x0 = f->m_rcWindow.left + panel->m_rcWindow.left + inner->m_rcWindow.left;
        const int y0 = f->m_rcWindow.top + panel->m_rcWindow.top + inner->m_rcWindow.top;
        const CPoint centre = {x0 + inner->m_rcClient.right / 2, y0 + inner->m_rcClient.bottom / 2};
        const CPoint corner = {x0 + 1, y0 + 1};
        rig.canvas->SetFullRepaint();
        rig.Paint();
        const uint32_t before = rig.Pixel(centre.x, centre.y), cornerBefore = rig.Pixel(corner.x, corner.y);

        const CPoint a = rig.TitlePoint(src);
        rig.Mouse(kMouseLBDN, a.x, a.y, true);
        rig.Mouse(kMouseLBUP, a.x, a.y, true);
        EXPECT_EQ(inner->m_bPaintsOverlay, k.modulatable);
        rig.Mouse(kMouseMMOV, centre.x, centre.y);
        for (int i = 0; i < 4; i++) rig.PaintAfter(1.0 / 30);
        const uint32_t lit = rig.Pixel(centre.x, centre.y);
        // How much greener than red a pixel is.
        auto green = [](uint32_t c) { return int((c >> 8) & 255) - int((c >> 16) & 255); };
        if (k.glows) {
            EXPECT_EQ(inner->m_iGlow, 160);
            // Over a modulatable control the wire is a modulation wire: the green glow.
            EXPECT_GT(green(lit), green(before) + 40);
            EXPECT_EQ(rig.Pixel(corner.x, corner.y) != cornerBefore, k.cornerTinted);
        } else {
            // Only the frame glows, red for an audio wire.
            EXPECT_EQ(inner->m_iGlow, 0);
            EXPECT_LT(green(lit), green(before));
        }
        // Elsewhere on the frame: the control's glow falls back to nothing.
        rig.Mouse(kMouseMMOV, f->m_rcWindow.left + 2 * G, f->m_rcWindow.top + 4 * G);
        for (int i = 0; i < 6; i++) rig.PaintAfter(1.0 / 30);
        EXPECT_EQ(inner->m_iGlow, 0);
        rig.Mouse(kMouseRBDN, centre.x, centre.y);   // cancels
    }
}

// A double click on a title bar makes the frame's box the current box of the process; a wire
// dropped by a double click leaves it as it was; a frame that goes takes its box with it.
TEST_F(EditTest, DoubleClickMakesTheFramesBoxTheCurrentBox)
{
    g_pCurrentBox = nullptr;
    {
        CanvasRig rig;
        CBox* a = rig.Add("Generator", 2, 2);
        CBox* b = rig.Add("Filter", 20, 10);
        rig.Build();
        auto doubleClick = [&](const CBox* box) {
            const CPoint p = rig.TitlePoint(box);
            rig.Mouse(kMouseLBDN, p.x, p.y);
            rig.Mouse(kMouseLBUP, p.x, p.y);
            rig.Mouse(kMouseLBDC, p.x, p.y);
            rig.Mouse(kMouseLBUP, p.x, p.y);
        };
        doubleClick(b);
        EXPECT_EQ(g_pCurrentBox, b);
        doubleClick(a);
        EXPECT_EQ(g_pCurrentBox, a);
        // A Control-press starts a wire from a; the double click on b drops it there.
        const CPoint p = rig.TitlePoint(a);
        rig.Mouse(kMouseLBDN, p.x, p.y, true);
        rig.Mouse(kMouseLBUP, p.x, p.y, true);
        ASSERT_EQ(rig.canvas->m_iDragKind, 1);
        const CPoint q = rig.TitlePoint(b);
        rig.Mouse(kMouseMMOV, q.x, q.y);
        rig.Mouse(kMouseLBDC, q.x, q.y);
        rig.Mouse(kMouseLBUP, q.x, q.y);
        EXPECT_TRUE(Feeds(a, b));
        EXPECT_EQ(g_pCurrentBox, a);
        doubleClick(b);
        EXPECT_EQ(g_pCurrentBox, b);
    }
    EXPECT_EQ(g_pCurrentBox, nullptr);
}

namespace {

// The canvas's pixels (colour only), rows top down, where a wire or a glow shows: the canvas
// between the frames and the frames' title bars (the panels below them are left out, 0).
std::vector<uint32_t> CanvasPixels(const CanvasRig& rig)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < rig.root.m_iHeight; y++)
        for (int x = 0; x < rig.root.m_iWidth; x++) {
            bool panel = false;
            for (int i = 0; i < rig.canvas->m_iFrameCount; i++) {
                const CRect& r = rig.canvas->m_pFrames[i]->m_rcWindow;
                panel |= x >= r.left && x < r.right && y >= r.top + SkinMetrics::CellSize && y < r.bottom;
            }
            out.push_back(panel ? 0 : rig.Pixel(x, y));
        }
    return out;
}

size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) return a.size() + b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

// What the patch window's idle ticks do between paints, for a second of ticks.
void IdleAndPaint(CanvasRig& rig, int ticks = 30)
{
    for (int i = 0; i < ticks; i++) {
        rig.canvas->OnIdle();
        rig.canvas->m_lLastPaint = KAbsoluteTime() - uint64_t(0.034 * 1e9);
        PaintWindowTree(&rig.root, CRect{0, 0, rig.root.m_iWidth, rig.root.m_iHeight});
    }
}

// The same two boxes drawn afresh, with or without the connection: the picture a finished
// drag must leave.
std::vector<uint32_t> FreshPicture(bool connected)
{
    CanvasRig fresh;
    CBox* src = fresh.Add("Generator", 2, 2);
    CBox* dst = fresh.Add("Filter", 20, 10);
    if (connected) dst->Connect(src, 1.0f);
    fresh.Build();
    IdleAndPaint(fresh);
    return CanvasPixels(fresh);
}

void ExpectDragOver(CanvasRig& rig)
{
    EXPECT_EQ(rig.canvas->m_iDragKind, 0);
    EXPECT_FALSE(rig.canvas->m_bDragWireVisible);
    EXPECT_EQ(rig.canvas->m_pDragSource, nullptr);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_FALSE(rig.canvas->m_bTargetHighlight);
    for (int i = 0; i < rig.canvas->m_iFrameCount; i++) EXPECT_EQ(rig.canvas->m_pFrames[i]->m_iGlow, 0) << i;
}

}   // namespace

// Control held from the press on one title bar, the button released over another frame: the
// wire drops there, and once the ticks have run, neither the drag wire nor the targets' glow is
// left on the screen.
TEST_F(EditTest, APressDragReleaseOnAnotherFrameConnectsAndLeavesNoWireOrGlowBehind)
{
    g_pResource->m_iWireType = 0;
    const std::vector<uint32_t> expected = FreshPicture(true);
    CanvasRig rig;
    CBox* src = rig.Add("Generator", 2, 2);
    CBox* dst = rig.Add("Filter", 20, 10);
    rig.Build();
    const CPoint a = rig.TitlePoint(src), to = rig.TitlePoint(dst);
    rig.Mouse(kMouseMMOV, a.x, a.y, true);
    rig.Mouse(kMouseLBDN, a.x, a.y, true);
    rig.Mouse(kMouseMMOV, (a.x + to.x) / 2, (a.y + to.y) / 2, true);
    rig.Mouse(kMouseMMOV, to.x, to.y, true);
    rig.root.m_iModifiers = kModControl;
    IdleAndPaint(rig, 3);
    ASSERT_TRUE(rig.canvas->m_bTargetHighlight);
    rig.Mouse(kMouseLBUP, to.x, to.y, true);
    EXPECT_TRUE(Feeds(src, dst));
    IdleAndPaint(rig);
    ExpectDragOver(rig);
    EXPECT_EQ(Differing(CanvasPixels(rig), expected), 0u);
}

// A Control-click starts a drag that the next press drops; letting go of Control before that
// ends it: at the next tick the wire, the capture and the glow go.
TEST_F(EditTest, LettingGoOfControlEndsAnAudioDragAndItsWireAndGlow)
{
    g_pResource->m_iWireType = 0;
    const std::vector<uint32_t> expected = FreshPicture(false);
    CanvasRig rig;
    CBox* src = rig.Add("Generator", 2, 2);
    CBox* dst = rig.Add("Filter", 20, 10);
    rig.Build();
    const CPoint a = rig.TitlePoint(src);
    rig.Click(a.x, a.y, true);
    rig.Mouse(kMouseMMOV, 700, 500, true);
    rig.root.m_iModifiers = kModControl;
    IdleAndPaint(rig, 3);
    ASSERT_EQ(rig.canvas->m_iDragKind, 1);
    ASSERT_TRUE(rig.canvas->m_bDragWireVisible);
    rig.root.m_iModifiers = 0;
    IdleAndPaint(rig);
    ExpectDragOver(rig);
    EXPECT_FALSE(Feeds(src, dst));
    EXPECT_EQ(Differing(CanvasPixels(rig), expected), 0u);
}
