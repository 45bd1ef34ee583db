// The "Step" panel: its layout, the ten pattern buttons on the shown pattern, copy and paste
// between two panels, pattern slots made under the patch-edit lock, the display's arrows and
// preset patterns, and the trail of played steps. In a real frame on a canvas, and through
// guishot's dump as a person would drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "EngineLock.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "gui/Resource.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/modulators/Step.h"
#include "panels/PatternOps.h"
#include "panels/modulators/ModulatorPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::PanelRigSkin;
using testsupport::Shoot;

namespace {

CStepComponent* StepPanel(CComponent* c)
{
    return dynamic_cast<CStepComponent*>(c);
}

// A window's rectangle relative to the panel.
CRect InPanel(CWnd* w, CComponent* panel)
{
    const CPoint a = w->RootOffset(), p = panel->RootOffset();
    return CRect{a.x - p.x, a.y - p.y, a.x - p.x + w->m_rcClient.Width(), a.y - p.y + w->m_rcClient.Height()};
}

// A click on a control's button as the mouse gives it, Shift held at the release or not.
void Press(CControl* c, bool shift = false)
{
    auto* s = dynamic_cast<CSwitch*>(c);
    ASSERT_TRUE(s && s->m_pButton);
    s->m_pButton->OnLButtonDown(0, CPoint{1, 1});
    s->m_pButton->OnLButtonUp(shift ? uint32_t(kMouseShift) : 0u, CPoint{1, 1});
}

CSwitchControl* Arrow(CStepComponent* p, uint32_t id)
{
    if (!p || !p->m_pStepDisplay) return nullptr;
    for (CSwitchControl* b : p->m_pStepDisplay->m_pButtons)
        if (b && b->m_uCommandId == id) return b;
    return nullptr;
}

// Step i at value v0 + i / 100 and displaced from the grid by (i % 3) / 1000, curve 1 + i,
// fourth value i / 64.
void Distinct(CEnvelopeContainer& c)
{
    for (int i = 0; i < 64; i++) {
        c.m_Points[i][0] = float(i) / 64.0f + float(i % 3) / 1000.0f;
        c.m_Points[i][1] = 0.1f + float(i) / 100.0f;
        c.m_Points[i][2] = 1.0f + float(i);
        c.m_Points[i][3] = float(i) / 64.0f;
    }
    c.m_iCount = 64;
}

struct Snapshot {
    float points[65][4];
    int count;
};

Snapshot Take(const CEnvelopeContainer& c)
{
    Snapshot s{};
    for (int i = 0; i < 65; i++)
        for (int k = 0; k < 4; k++) s.points[i][k] = c.m_Points[i][k];
    s.count = c.m_iCount;
    return s;
}

bool SamePoints(const Snapshot& a, const CEnvelopeContainer& c)
{
    for (int i = 0; i < 65; i++)
        for (int k = 0; k < 4; k++)
            if (a.points[i][k] != c.m_Points[i][k]) return false;
    return true;
}

// The same steps in the same order: values, curves and fourth values exactly, times (each
// worked out again from its grid time and offset on a move) within float rounding.
void ExpectSameOrder(const Snapshot& a, const CEnvelopeContainer& c)
{
    for (int i = 0; i < 65; i++) {
        EXPECT_NEAR(c.m_Points[i][0], a.points[i][0], 1e-6) << i;
        for (int k = 1; k < 4; k++) EXPECT_EQ(c.m_Points[i][k], a.points[i][k]) << i << "," << k;
    }
}

// The offset of step i from its grid time.
float Offset(const CEnvelopeContainer& c, int i)
{
    return c.m_Points[i][0] - float(i) / 64.0f;
}

// One "Step" box with its panel open; the panel's shown pattern made distinct.
struct StepRig {
    PanelRig rig;
    CStep* m = nullptr;

    bool Open()
    {
        if (!rig.Open("Modulator", "Step")) return false;
        m = dynamic_cast<CStep*>(rig.Module());
        return m && Panel() && Panel()->Editor() && Panel()->Editor()->m_pContainer;
    }
    CStepComponent* Panel() const { return StepPanel(rig.Panel()); }
    CEnvelopeContainer& Shown() const { return *Panel()->Editor()->m_pContainer; }
    void Button(uint32_t id, bool shift = false) { Press(Panel()->ControlOf(int(id)), shift); }
    void Choose(int id, int item) { Panel()->ControlOf(id)->SetValueNotify(float(item)); }
};

}   // namespace

// Collapsed and expanded: 40 cells by 5 or 7, the step display right of the standard part at
// (X1, Y0) in 30 U - X0 by H + BY - 2 Y0 - TBH, the ten buttons in a row r(1) under it at the
// pitch U * 250 / 100 (the later ones closing up), the combos beside them; "Loop" on a switch
// captioned "loop".
TEST(StepPanel, Layout)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepRig s;
    ASSERT_TRUE(s.Open());
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded ? "expanded" : "collapsed");
        s.rig.box->m_bEditorFlag2 = expanded ? 1 : 0;
        s.rig.Rebuild();
        CStepComponent* p = s.Panel();
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->GetTypeName(), "Step");
        EXPECT_EQ(p->m_iCellsWide, 40);
        EXPECT_EQ(p->m_iCellsHigh, expanded ? 7 : 5);
        const PanelGrid& g = p->Grid();
        const int U = g.U, X1 = 10 * U - (3 * g.X0) / 4, H = p->m_iPanelHeight;
        ASSERT_NE(p->m_pStepDisplay, nullptr);
        const CRect d = InPanel(p->m_pStepDisplay, p);
        EXPECT_EQ(d.left, X1);
        EXPECT_EQ(d.top, g.Y0);
        EXPECT_EQ(d.Width(), 30 * U - g.X0);
        EXPECT_EQ(d.Height(), H + g.BY - 2 * g.Y0 - g.TBH);
        EXPECT_LE(d.right, p->m_iPanelWidth);
        ASSERT_NE(Arrow(p, 6151), nullptr);
        ASSERT_NE(Arrow(p, 6152), nullptr);

        const int V = d.Height() + g.Y0 + g.r(1), w = U * 250 / 100;
        const int B1 = 6 * w + (10 - 5 * U) / 20, B2 = B1 + 2 * w + (10 - 5 * U) / 20,
                  B3 = B2 + w + (10 - 10 * U) / 20;
        const struct {
            int id;
            const char* caption;
            int x, width;
        } buttons[] = {
            {6158, "Reset", 0, w},       {6159, "Random", w, w},           {6160, "Left", 2 * w, w},
            {6161, "Right", 3 * w, w},   {6162, "Mirror", 4 * w, w},       {6163, "Flip", 5 * w, w - g.r(5)},
            {6164, "Shuffle", B1, w},    {6165, "Fill", B1 + w, w - g.r(5)}, {6166, "Copy", B2, w - g.r(10)},
            {6167, "Paste", B3, w - g.r(10)},
        };
        int right = 0;
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.caption);
            auto* sw = dynamic_cast<CSwitch*>(p->ControlOf(b.id));
            ASSERT_TRUE(sw && sw->m_pButton && sw->m_pCaption);
            EXPECT_STREQ(sw->m_pCaption->m_szText, b.caption);
            EXPECT_EQ(sw->GetParam(), nullptr);
            const CRect r = InPanel(sw->m_pButton, p);
            EXPECT_EQ(r.left, X1 + b.x);
            EXPECT_EQ(r.top, V);
            EXPECT_EQ(r.Width(), b.width);
            EXPECT_EQ(r.Height(), g.TBH);
            EXPECT_GE(r.left, right) << "overlaps the button before";
            EXPECT_LE(r.bottom, H);
            right = r.right;
        }
        const int B4 = X1 + B3 + w + (10 - 10 * U) / 20 + g.r(2);
        CControl* tempo = p->ControlOf(6021);
        CControl* ptn = p->ControlOf(6022);
        ASSERT_TRUE(tempo && ptn);
        EXPECT_EQ(tempo->m_iX, B4 + g.r(5));
        EXPECT_EQ(ptn->m_iX, B4 + g.r(5) + g.r(80));
        // A little below the buttons' middle, the menu inside the panel.
        const int menuHeight = dynamic_cast<CCombo*>(tempo)->m_pMenu->m_rcClient.Height();
        EXPECT_EQ(tempo->m_iY, std::min(V + g.TBH / 2 - U / 4, H - menuHeight));
        EXPECT_EQ(ptn->m_iY, tempo->m_iY);
        EXPECT_GT(tempo->m_iX, right);
        EXPECT_EQ(tempo->GetParam(), s.m->m_pTempo);
        EXPECT_EQ(ptn->GetParam(), s.m->m_pPattern);

        auto* loop = dynamic_cast<CSwitch*>(p->ControlOf(6153));
        ASSERT_TRUE(loop && loop->m_pCaption);
        EXPECT_STREQ(loop->m_pCaption->m_szText, "Loop") << "named after the parameter it sets";
        EXPECT_EQ(loop->GetParam(), s.m->m_pLoop);
        // The editor: the module's pattern 1, its steps, glide as "smooth" shows it.
        CEnvelopeControl* e = p->Editor();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_pContainer, s.m->m_pPatterns[0]);
        EXPECT_EQ(e->m_iSteps, 8);
        EXPECT_FALSE(e->m_bShowMarkers);
    }
}

// Each button on the shown pattern with "Steps" as the count it covers.
TEST(StepPanel, PatternButtons)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepRig s;
    ASSERT_TRUE(s.Open());
    CEnvelopeContainer& c = s.Shown();

    // "Random", then "Random" with Shift restores every value; a third press with Shift and an
    // empty history changes nothing, the seed included.
    Distinct(c);
    Snapshot before = Take(c);
    s.Button(6159);
    EXPECT_FALSE(SamePoints(before, c));
    EXPECT_EQ(c.m_iMarker1, 0);
    EXPECT_EQ(c.m_iMarker2, 8);
    s.Button(6159, true);
    for (int i = 0; i < 64; i++) EXPECT_NEAR(c.m_Points[i][1], before.points[i][1], 1e-6) << i;
    Snapshot undone = Take(c);
    const int seed = c.m_iSeed;
    s.Button(6159, true);
    EXPECT_TRUE(SamePoints(undone, c));
    EXPECT_EQ(c.m_iSeed, seed);

    // 64 presses leave 63 to take back.
    for (int k = 0; k < 64; k++) s.Button(6159);
    for (int k = 0; k < 63; k++) {
        const Snapshot was = Take(c);
        s.Button(6159, true);
        EXPECT_FALSE(SamePoints(was, c)) << "undo " << k;
    }
    const Snapshot last = Take(c);
    s.Button(6159, true);
    EXPECT_TRUE(SamePoints(last, c));

    // "Shuffle" and its undo, exactly.
    Distinct(c);
    before = Take(c);
    for (int k = 0; k < 3; k++) s.Button(6164);
    EXPECT_FALSE(SamePoints(before, c));
    for (int k = 0; k < 3; k++) s.Button(6164, true);
    ExpectSameOrder(before, c);

    // "Left" at 8 steps: step 0 to 7, 1..7 one down, 8-63 untouched, offsets kept; "Right" back.
    Distinct(c);
    before = Take(c);
    s.Button(6160);
    EXPECT_EQ(c.m_Points[7][1], before.points[0][1]);
    EXPECT_NEAR(Offset(c, 7), before.points[0][0] - 0.0f, 1e-6);
    for (int i = 0; i < 7; i++) EXPECT_EQ(c.m_Points[i][1], before.points[i + 1][1]) << i;
    for (int i = 8; i < 64; i++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(c.m_Points[i][k], before.points[i][k]) << i;
    s.Button(6161);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(c.m_Points[i][1], before.points[i][1]) << i;
        EXPECT_NEAR(c.m_Points[i][0], before.points[i][0], 1e-6) << i;
    }

    struct Case {
        const char* name;
        uint32_t id;
        float steps;
    };
    // "Mirror" at 1 step changes only the count; "Fill" at 3 repeats 0-2 with their offsets;
    // "Flip" at 4 inverts 0-3 alone.
    Distinct(c);
    c.m_iCount = 12;
    before = Take(c);
    s.m->m_pSteps->m_fValue = 1.0f;
    s.Button(6162);
    EXPECT_TRUE(SamePoints(before, c));
    EXPECT_EQ(c.m_iCount, 64);

    Distinct(c);
    before = Take(c);
    s.m->m_pSteps->m_fValue = 3.0f;
    s.Button(6165);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(c.m_Points[i][1], before.points[i % 3][1]) << i;
        EXPECT_NEAR(Offset(c, i), float(i % 3) / 1000.0f, 1e-6) << i;
    }

    Distinct(c);
    before = Take(c);
    s.m->m_pSteps->m_fValue = 4.0f;
    s.Button(6163);
    for (int i = 0; i < 64; i++) EXPECT_EQ(c.m_Points[i][1], i < 4 ? 1.0f - before.points[i][1] : before.points[i][1]);

    // Stored counts no knob can give: held to 1..32 before any loop or index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float steps : {0.0f, -5.0f, 1e6f, nan}) {
        SCOPED_TRACE(steps);
        s.m->m_pSteps->m_fValue = steps;
        for (uint32_t id = 6158; id <= 6167; id++) {
            s.Button(id);
            EXPECT_GE(c.m_iMarker2, 1);
            EXPECT_LE(c.m_iMarker2, 32);
            EXPECT_EQ(c.m_iCount, 64);
        }
        for (int i = 0; i < 65; i++) EXPECT_TRUE(std::isfinite(c.m_Points[i][1])) << i;
    }
    s.m->m_pSteps->m_fValue = 8.0f;

    // "Reset": 64 full steps and the closing point; markers 0 and "Steps".
    Distinct(c);
    s.Button(6158);
    for (int i = 0; i < 64; i++) EXPECT_EQ(c.m_Points[i][1], 1.0f);
    EXPECT_EQ(c.m_Points[64][0], 1.0f);
    EXPECT_EQ(c.m_iMarker1, 0);
    EXPECT_EQ(c.m_iMarker2, 8);
}

// "Copy" in one panel, "Paste" in another: the steps and the scale mask come across. Before any
// "Copy", "Paste" brings back the pattern as it was when the module was attached.
TEST(StepPanel, CopyAndPasteBetweenTwoPanels)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepClipboard().m_iCount = 0;   // the process's clipboard as at start-up
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Step"));
    CBox* a = rig.box;
    ASSERT_TRUE(rig.Open("Modulator", "Step"));
    CBox* b = rig.box;
    ASSERT_NE(a, b);
    auto panelOf = [&](CBox* box) { return StepPanel(rig.canvas->FindFrame(box)->m_pComponent); };
    CStepComponent* pa = panelOf(a);
    CStepComponent* pb = panelOf(b);
    ASSERT_TRUE(pa && pb && pa->Editor() && pb->Editor());
    CEnvelopeContainer& ca = *pa->Editor()->m_pContainer;
    CEnvelopeContainer& cb = *pb->Editor()->m_pContainer;
    ASSERT_NE(&ca, &cb);

    // Paste with the clipboard empty: the pattern as attached.
    const Snapshot attached = Take(cb);
    Distinct(cb);
    Press(pb->ControlOf(6167));
    EXPECT_TRUE(SamePoints(attached, cb));

    // Copy in A, Paste in B.
    Distinct(ca);
    ca.m_Points[5][1] = 0.33f;
    ca.m_iScaleMask = 0x0AB5u << 1;
    ca.UpdateScaleTable();
    Press(pa->ControlOf(6166));
    EXPECT_EQ(StepClipboard().m_iCount, 64);
    Press(pb->ControlOf(6167));
    for (int i = 0; i < 64; i++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(cb.m_Points[i][k], ca.m_Points[i][k]) << i << "," << k;
    EXPECT_EQ(cb.m_iScaleMask, ca.m_iScaleMask);
    for (int r = 0; r < 12; r++)
        for (int j = 0; j < 12; j++) EXPECT_EQ(cb.m_iScaleTable[r][j], ca.m_iScaleTable[r][j]);
    StepClipboard().m_iCount = 0;
}

// Choosing an empty slot in "Ptn" makes a full pattern there (value 1.0, markers 2 and 2) and
// shows it; choosing it again makes nothing; "Reset" there sets the markers to 0 and "Steps".
// Made inside an edit that holds the patch-edit lock already, the outer holder keeps it.
TEST(StepPanel, EmptySlotIsMadeUnderTheEditLock)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepRig s;
    ASSERT_TRUE(s.Open());
    ASSERT_EQ(s.m->m_pPatterns[2], nullptr);
    ASSERT_FALSE(EngineLockHeld());
    s.Choose(6022, 2);
    CEnvelopeContainer* made = s.m->m_pPatterns[2];
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(EngineLockHeld()) << "released after the edit";
    EXPECT_EQ(s.m->m_pPattern->m_fValue, 2.0f);
    EXPECT_EQ(s.Panel()->Editor()->m_pContainer, made);
    EXPECT_EQ(made->m_iCount, 64);
    EXPECT_EQ(made->m_iMarker1, 2);
    EXPECT_EQ(made->m_iMarker2, 2);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(made->m_Points[i][0], float(i) / 64.0f);
        EXPECT_EQ(made->m_Points[i][1], 1.0f);
    }
    EXPECT_EQ(made->m_Points[64][1], 0.0f);
    s.Choose(6022, 2);
    EXPECT_EQ(s.m->m_pPatterns[2], made);
    s.Button(6158);
    EXPECT_EQ(made->m_iMarker1, 0);
    EXPECT_EQ(made->m_iMarker2, 8);

    EngineLockTake();   // an enclosing edit
    s.Choose(6022, 5);
    EXPECT_NE(s.m->m_pPatterns[5], nullptr);
    EXPECT_TRUE(EngineLockHeld());
    EXPECT_EQ(EngineLockDepth(), 1);
    EngineLockRelease();
    EXPECT_FALSE(EngineLockHeld());

    // As guishot shows it (no block rendered): the painted editor left the module's loop
    // markers as they were; the module sets them to the steps as it renders.
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Step", "--combo", "6022=2", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "step slots"), "step slots 1 0 1 0 0 0 0 0");
    EXPECT_EQ(Line(r.dump, "editor data"), "editor data count 64 markers 2 2 steps 8");
    EXPECT_EQ(Line(r.dump, "editor values").find("editor values 1 1 1"), 0u);
    EXPECT_EQ(Control(r, 6022).tail, " item \"3\"");
    ASSERT_EQ(Shoot({"--module", "Step", "--combo", "6022=2", "--combo", "6022=2", "--click", "6158", "--dump-panel"},
                    &r),
              0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "step slots"), "step slots 1 0 1 0 0 0 0 0");
    EXPECT_EQ(Line(r.dump, "editor data"), "editor data count 64 markers 2 2 steps 8");
}

// The display's arrows step "Ptn" within 1..8 as if it were chosen, and go dark again.
TEST(StepPanel, ArrowsStepThePatternWithinItsRange)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    struct Case {
        const char* pattern;
        const char* arrow;
        const char* item;
        const char* slots;
    } cases[] = {
        {"Pattern=0", "stepdisplay:6151", "1", "step slots 1 0 0 0 0 0 0 0"},
        {"Pattern=0", "stepdisplay:6152", "2", "step slots 1 1 0 0 0 0 0 0"},
        {"Pattern=7", "stepdisplay:6152", "8", "step slots 1 0 0 0 0 0 0 1"},
        {"Pattern=7", "stepdisplay:6151", "7", "step slots 1 0 0 0 0 0 1 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.pattern) + " " + k.arrow);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Step", "--set", k.pattern, "--click", k.arrow, "--ticks", "1", "--dump-panel"},
                        &r),
                  0)
            << r.error;
        EXPECT_EQ(Control(r, 6022).tail, std::string(" item \"") + k.item + "\"");
        // No block ran: the slot chosen was made by the arrow.
        EXPECT_EQ(Line(r.dump, "step slots"), k.slots);
        for (const char* b : {"stepdisplay:6151 ", "stepdisplay:6152 "})
            EXPECT_NE(Line(r.dump, b).find("led off"), std::string::npos) << Line(r.dump, b);
    }
    // The standard display's view buttons share the arrows' ids: they step nothing.
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Step", "--click", "display:6152", "--click", "display:6151", "--dump-panel"}, &r), 0)
        << r.error;
    EXPECT_EQ(Control(r, 6022).tail, " item \"1\"");
    EXPECT_EQ(Line(r.dump, "step slots"), "step slots 1 0 0 0 0 0 0 0");
}

// Stored "Pattern" values no combo gives: the editor shows slot 0 or 7, nothing reads beyond.
TEST(StepPanel, StoredPatternIsBounded)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepRig s;
    ASSERT_TRUE(s.Open());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {-1.0f, -1e9f, nan, 8.0f, 1e9f}) {
        SCOPED_TRACE(v);
        s.m->m_pPattern->m_fValue = v;
        EXPECT_EQ(s.Panel()->PatternSlot(), v > 7.0f ? 7 : 0);
        s.rig.Rebuild();
        s.rig.Tick();
        EXPECT_EQ(s.Panel()->PatternSlot(), v > 7.0f ? 7 : 0);
    }
}

// The editor menu's preset patterns go into the shown pattern as the editor would lay them.
TEST(StepPanel, PresetPatternFromTheEditorMenu)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepRig s;
    ASSERT_TRUE(s.Open());
    CEnvelopeContainer expected;
    CopyPatternContent(expected, s.Shown());
    expected.SetPresetPattern(4, true, 24, false);
    s.Panel()->m_pStepDisplay->OnCallback(9602 + 4, 0);
    EXPECT_TRUE(SamePoints(Take(expected), s.Shown()));
    EXPECT_EQ(s.Shown().m_iMarker2, expected.m_iMarker2);
}

// The trail: the steps played between two ticks light up together, a stopped module lights
// only its position, a new pass starts the trail afresh.
TEST(StepPanel, TrailFillsTheStepsBetweenTicks)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    StepRig s;
    ASSERT_TRUE(s.Open());
    CEnvelopeControl* e = s.Panel()->Editor();
    // A first tick while stopped: nothing lit, the fade's clock running.
    s.m->m_fPosition = 1.0f;
    s.m->m_iSegment = 64;
    s.rig.Tick();
    for (uint8_t h : e->m_iStepHighlight) EXPECT_EQ(h, 0);
    // Playing: from the stopped position (64) to step 2, only step 2.
    s.m->m_fPosition = 2.5f / 64.0f;
    s.m->m_iSegment = 2;
    s.rig.Tick();
    EXPECT_EQ(e->m_iStepHighlight[2], 255 - 16);
    EXPECT_EQ(e->m_iStepHighlight[1], 0);
    EXPECT_EQ(e->m_iStepHighlight[3], 0);
    // On to step 6: 3..6 freshly lit, 2 fading.
    s.m->m_iSegment = 6;
    s.m->m_fPosition = 6.5f / 64.0f;
    s.rig.Tick();
    EXPECT_EQ(e->m_iStepHighlight[2], 255 - 32);
    for (int i = 3; i <= 6; i++) EXPECT_EQ(e->m_iStepHighlight[i], 255 - 16) << i;
    EXPECT_EQ(e->m_iStepHighlight[7], 0);
    // A new pass: back at step 0, only 0 (nothing between 6 and 0 is filled).
    s.m->m_iRestartCount += 1;
    s.m->m_iSegment = 0;
    s.m->m_fPosition = 0.5f / 64.0f;
    s.rig.Tick();
    EXPECT_EQ(e->m_iStepHighlight[0], 255 - 16);
    EXPECT_EQ(e->m_iStepHighlight[7], 0);
    // Stopped (position 1.0, step 64): nothing more lights, a step beyond the pattern is never
    // written.
    s.m->m_fPosition = 1.0f;
    s.m->m_iSegment = 64;
    s.rig.Tick();
    for (int i = 0; i < 64; i++) EXPECT_LE(e->m_iStepHighlight[i], 255 - 32) << i;
    // Values the render never writes are held to the pattern.
    s.m->m_fPosition = 0.5f;
    s.m->m_iSegment = 1000;
    s.rig.Tick();
    s.m->m_iSegment = -7;
    s.rig.Tick();
    EXPECT_EQ(e->m_iStepHighlight[0], 255 - 16);
}

// Playing fast against the ticks (a step each 1/32 note, several steps between two ticks),
// modulating an "Osc 1": the trail guishot shows is one unbroken run of lit steps, each tick's
// steps filled in between.
TEST(StepPanel, TrailIsUnbrokenWhilePlayingFast)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    std::vector<std::string> args = {"--module", "Step", "--set", "Tempo=11", "--set", "Steps=16",
                                     "--patch-line", "box Output", "--patch-line", "box Generator Osc 1",
                                     "--patch-line", "wire Generator1 -> Output1",
                                     "--patch-line", "mod Modulator1 -> Generator1 Freq", "--note", "60@0"};
    for (int k = 0; k < 12; k++) args.insert(args.end(), {"--blocks", "4", "--ticks", "1"});
    args.push_back("--dump-panel");
    GuiShotResult r;
    ASSERT_EQ(Shoot(args, &r), 0) << r.error;
    const std::string trail = Line(r.dump, "editor trail");
    ASSERT_FALSE(trail.empty());
    int bright[16] = {};
    int lit = 0;
    size_t at = std::string("editor trail").size();
    int step = 0, level = 0, used = 0;
    while (std::sscanf(trail.c_str() + at, " %d:%d%n", &step, &level, &used) == 2) {
        at += size_t(used);
        ASSERT_TRUE(step >= 0 && step < 16) << trail;
        bright[step] = level;
        ++lit;
    }
    ASSERT_GE(lit, 8) << trail;
    // No gap between the first and the last lit step; brighter towards the newest, except
    // once where a new pass began at step 0 (the trail does not reach over the jump back).
    int first = 16, last = -1;
    for (int i = 0; i < 16; i++)
        if (bright[i]) {
            first = std::min(first, i);
            last = std::max(last, i);
        }
    EXPECT_EQ(last - first + 1, lit) << "a gap in " << trail;
    int drops = 0;
    for (int i = first; i < last; i++)
        if (bright[i + 1] < bright[i]) ++drops;
    EXPECT_LE(drops, 1) << trail;
}
