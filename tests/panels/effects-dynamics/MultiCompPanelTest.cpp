// The three-band compressor's panel: the band knobs and band-mode switches follow the band
// "Band" selects (a stored value out of range or no number reads as the nearest band), a drag in
// the multiband display selects the band under it and steps its gain by 1/48 within -1..1 with
// host reports, a drag amount that is no number changes nothing, "Solo" blinks while on and
// goes dark when switched off, and the radio switches write quietly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/MultiCompControl.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "panels/effects-dynamics/DynamicsPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct MultiCompRig : PanelRig {
    CMultiComp* comp = nullptr;
    CMultiCompComponent* panel = nullptr;

    bool Open()
    {
        if (!PanelRig::Open("Effect", "MultiComp")) return false;
        comp = dynamic_cast<CMultiComp*>(Module());
        return Find();
    }
    bool Find()
    {
        panel = dynamic_cast<CMultiCompComponent*>(Panel());
        return comp && panel && panel->m_pBands && panel->m_pBands->m_pBands;
    }
    void Rebuild()
    {
        PanelRig::Rebuild();
        Find();
    }
    CMultiCompControl* Bands() const { return panel->m_pBands->m_pBands; }
    int Lit(int id) const { return PanelRig::Lit(panel->ControlOf(id)); }
    CSwitchControl* Led(int id) const
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        return s ? s->m_pButton : nullptr;
    }
    // A press of a switch as its button reports it: the LED toggles, then the command.
    void Press(int id)
    {
        CSwitchControl* b = Led(id);
        ASSERT_NE(b, nullptr) << id;
        b->SetState(b->m_iFrame ? 0 : 1);
        Command(uint32_t(id));
    }
    // The centre x of band b in the multiband control.
    int BandCentre(int b) const { return (Bands()->BandEdge(b) + Bands()->BandEdge(b + 1)) / 2; }
    void Automate(CParam* p, int index)
    {
        p->m_iAutomationIndex = index;
        p->m_bHasControl = 1;
    }
};

// Whether v lies on the 1/48 grid.
bool OnGrid(float v)
{
    const float steps = v * 48.0f;
    return std::fabs(steps - std::round(steps)) < 1e-3f;
}

}   // namespace

// The six band knobs edit the selected band's parameters, holding all three; the band-mode
// switches light from that band's "Toggle". "Band" is read as the module reads it: held to
// 0..2, no number as the low band. A "Toggle" no switch stands for lights none.
TEST(MultiCompPanel, BandKnobsAndModesFollowTheSelectedBand)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        float band;
        int shown;   // the band the knobs edit
    } bands[] = {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {1.7f, 1}, {-3.0f, 0}, {9.0f, 2}, {kNaN, 0}, {1e30f, 2}};
    for (const auto& c : bands) {
        SCOPED_TRACE("Band " + std::to_string(c.band));
        MultiCompRig rig;
        ASSERT_TRUE(rig.Open());
        // Each band's "Toggle" different: low compressed, mid bypassed, high muted.
        for (int b = 0; b < 3; b++) rig.comp->m_pBand[b][CMultiComp::kToggle]->m_fValue = float(b);
        rig.comp->m_pBandSelect->m_fValue = c.band;
        rig.Rebuild();
        ASSERT_NE(rig.panel, nullptr);
        for (int k = 0; k < 6; k++) {
            CControl* knob = rig.panel->ControlOf(6008 + k);
            ASSERT_NE(knob, nullptr);
            EXPECT_EQ(knob->GetParam(), rig.comp->m_pBand[c.shown][k]) << 6008 + k;
        }
        for (int t = 0; t < 3; t++) EXPECT_EQ(rig.Lit(6155 + t), t == c.shown ? 1 : 0) << 6155 + t;
    }

    const struct {
        float toggle;
        int lit;   // 6155 + lit, -1 none
    } toggles[] = {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {3.0f, -1}, {-1.0f, -1}, {kNaN, -1}, {1e9f, -1}};
    for (const auto& c : toggles) {
        SCOPED_TRACE("Toggle " + std::to_string(c.toggle));
        MultiCompRig rig;
        ASSERT_TRUE(rig.Open());
        rig.comp->m_pBandSelect->m_fValue = 2.0f;
        rig.comp->m_pBand[2][CMultiComp::kToggle]->m_fValue = c.toggle;
        rig.Rebuild();
        for (int t = 0; t < 3; t++) EXPECT_EQ(rig.Lit(6155 + t), t == c.lit ? 1 : 0) << 6155 + t;
    }
}

// Choosing a band in the combo rebinds the band knobs and relights the band-mode switches at
// once; a band-mode press writes that band's "Toggle" alone, quietly.
TEST(MultiCompPanel, BandComboAndModeSwitches)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    MultiCompRig rig;
    ASSERT_TRUE(rig.Open());
    rig.comp->m_pBand[1][CMultiComp::kToggle]->m_fValue = 1.0f;
    rig.Rebuild();
    rig.Tick();
    auto* combo = dynamic_cast<CCombo*>(rig.panel->ControlOf(6021));
    ASSERT_NE(combo, nullptr);
    combo->SetValueNotify(1.0f);
    EXPECT_EQ(rig.comp->m_pBandSelect->m_fValue, 1.0f);
    EXPECT_EQ(rig.panel->ControlOf(6008)->GetParam(), rig.comp->m_pBand[1][CMultiComp::kAttack]);
    EXPECT_EQ(rig.panel->ControlOf(6013)->GetParam(), rig.comp->m_pBand[1][CMultiComp::kMakeUp]);
    EXPECT_EQ(rig.Lit(6155), 0);
    EXPECT_EQ(rig.Lit(6156), 1);
    EXPECT_EQ(rig.Lit(6157), 0);

    CParam* mid = rig.comp->m_pBand[1][CMultiComp::kToggle];
    rig.Automate(mid, 5);
    const std::string status = rig.Status();
    rig.server.calls.clear();
    for (int round = 0; round < 2; round++) {
        rig.Press(6157);
        EXPECT_EQ(mid->m_fValue, 2.0f);
        EXPECT_EQ(rig.Lit(6155), 0);
        EXPECT_EQ(rig.Lit(6156), 0);
        EXPECT_EQ(rig.Lit(6157), 1);
    }
    rig.Press(6155);
    EXPECT_EQ(mid->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lit(6155), 1);
    EXPECT_EQ(rig.Lit(6157), 0);
    for (int b : {0, 2}) EXPECT_EQ(rig.comp->m_pBand[b][CMultiComp::kToggle]->m_fValue, 0.0f) << b;
    EXPECT_EQ(rig.Status(), status);
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();

    // "Peak"/"RMS" likewise on "Mode".
    rig.Automate(rig.comp->m_pMode, 6);
    rig.Press(6151);
    EXPECT_EQ(rig.comp->m_pMode->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lit(6151), 1);
    EXPECT_EQ(rig.Lit(6152), 0);
    rig.Press(6152);
    EXPECT_EQ(rig.comp->m_pMode->m_fValue, 1.0f);
    EXPECT_EQ(rig.Lit(6151), 0);
    EXPECT_EQ(rig.Lit(6152), 1);
    EXPECT_EQ(rig.Status(), status);
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
}

// Pressing in the high band and dragging upward selects "High" and raises its gain in steps of
// 1/48, never past 1.0, each step reported to the host; the other gains stay.
TEST(MultiCompPanel, DragUpOnTheHighBand)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    MultiCompRig rig;
    ASSERT_TRUE(rig.Open());
    rig.comp->m_pBandSelect->m_fValue = 0.0f;
    rig.comp->m_pHigh->m_fValue = 0.8f;   // off the grid: the first step puts it on
    const float low = rig.comp->m_pLow->m_fValue, mid = rig.comp->m_pMid->m_fValue;
    rig.Automate(rig.comp->m_pHigh, 7);
    rig.Rebuild();
    rig.Tick();
    CMultiCompControl* bands = rig.Bands();
    const int x = rig.BandCentre(2);
    ASSERT_EQ(bands->BandAt(x), 2);
    int y = bands->m_rcPlot.bottom - 2;

    bands->OnLButtonDown(0, CPoint{x, y});
    EXPECT_EQ(rig.comp->m_pBandSelect->m_fValue, 2.0f);
    auto* combo = dynamic_cast<CCombo*>(rig.panel->ControlOf(6021));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->m_iSelected, 2);
    EXPECT_EQ(rig.panel->ControlOf(6008)->GetParam(), rig.comp->m_pBand[2][CMultiComp::kAttack]);
    EXPECT_FLOAT_EQ(rig.comp->m_pHigh->m_fValue, 38.0f / 48.0f);   // 0.8 on the grid

    float before = rig.comp->m_pHigh->m_fValue;
    int rises = 0;
    // The drag goes on above the control: the button is held.
    for (int move = 0; move < 40; move++) {
        y -= 3;
        rig.server.calls.clear();
        bands->OnMouseMove(kMouseButtonHeld, CPoint{x, y});
        const float v = rig.comp->m_pHigh->m_fValue;
        EXPECT_TRUE(OnGrid(v)) << v;
        EXPECT_LE(v, 1.0f);
        EXPECT_GE(v, before);
        rises += v > before;
        before = v;
        bool reported = false;
        for (const std::string& call : rig.server.calls) reported |= call == "PerformEdit 7";
        EXPECT_TRUE(reported);
    }
    EXPECT_GT(rises, 1);
    EXPECT_EQ(rig.comp->m_pHigh->m_fValue, 1.0f);
    bands->OnLButtonUp(0, CPoint{x, y});
    EXPECT_EQ(rig.comp->m_pHigh->m_fValue, 1.0f);
    EXPECT_EQ(bands->m_iSelectedBand, -1);
    EXPECT_EQ(rig.comp->m_pLow->m_fValue, low);
    EXPECT_EQ(rig.comp->m_pMid->m_fValue, mid);
    EXPECT_EQ(rig.Status().rfind("High:", 0), 0u) << rig.Status();

    // Downward the gain stops at -1.
    bands->OnLButtonDown(0, CPoint{x, 1});
    for (int move = 1; move <= 10; move++) {
        bands->OnMouseMove(kMouseButtonHeld, CPoint{x, 1 + move * 30});
        EXPECT_GE(rig.comp->m_pHigh->m_fValue, -1.0f);
        EXPECT_TRUE(OnGrid(rig.comp->m_pHigh->m_fValue));
    }
    bands->OnLButtonUp(0, CPoint{x, 301});
    EXPECT_EQ(rig.comp->m_pHigh->m_fValue, -1.0f);
}

// A step the panel cannot use changes nothing: no band picked, or a drag amount that is no
// number; a stored gain that is no number steps from 0.
TEST(MultiCompPanel, DragStepsItCannotUse)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        int band;
        float step;
    } ignored[] = {{-1, 0.5f}, {2, kNaN}, {2, kInf}, {1, -kInf}, {3, 0.1f}};
    for (const auto& c : ignored) {
        SCOPED_TRACE(std::to_string(c.band) + " " + std::to_string(c.step));
        MultiCompRig rig;
        ASSERT_TRUE(rig.Open());
        rig.comp->m_pBandSelect->m_fValue = 0.0f;
        for (CParam* p : {rig.comp->m_pLow, rig.comp->m_pMid, rig.comp->m_pHigh}) rig.Automate(p, 2);
        rig.Rebuild();
        rig.Tick();
        const std::string status = rig.Status();
        rig.server.calls.clear();
        rig.Bands()->m_iSelectedBand = c.band;
        rig.Bands()->m_fDragStep = c.step;
        rig.panel->OnCallback(int(kMultiCompEditorId), 0);
        EXPECT_EQ(rig.comp->m_pBandSelect->m_fValue, 0.0f);
        for (CParam* p : {rig.comp->m_pLow, rig.comp->m_pMid, rig.comp->m_pHigh}) EXPECT_EQ(p->m_fValue, 0.0f);
        EXPECT_EQ(rig.Status(), status);
        EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
    }

    MultiCompRig rig;
    ASSERT_TRUE(rig.Open());
    rig.comp->m_pMid->m_fValue = kNaN;
    rig.Rebuild();
    rig.Bands()->m_iSelectedBand = 1;
    rig.Bands()->m_fDragStep = 0.25f;
    rig.panel->OnCallback(int(kMultiCompEditorId), 0);
    EXPECT_EQ(rig.comp->m_pMid->m_fValue, 0.25f);
    EXPECT_EQ(rig.comp->m_pBandSelect->m_fValue, 1.0f);
}

// While "Solo" is on its LED's other state shows in the second half of every second since the
// panel came up (33 ms a tick: ticks 15, 16, 31 off, on, off); switched off it is plainly dark.
TEST(MultiCompPanel, SoloBlinks)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    const int64_t clock = g_lGuiClockMs;
    MultiCompRig rig;
    ASSERT_TRUE(rig.Open());
    CSwitchControl* led = rig.Led(6153);
    ASSERT_NE(led, nullptr);
    const int64_t start = rig.panel->m_lStartMs;
    g_lGuiClockMs = start + 33 * 16;
    rig.Tick();
    EXPECT_EQ(led->m_bShowAlternative, 0) << "no blink while off";

    rig.Press(6153);
    ASSERT_EQ(rig.comp->m_pSolo->m_fValue, 1.0f);
    // Ticks 15, 16, 31, 46, and either side of the half second.
    for (const auto& [ms, on] :
         std::vector<std::pair<int, int>>{{495, 0}, {528, 1}, {1023, 0}, {1518, 1}, {500, 0}, {501, 1}, {999, 1}}) {
        g_lGuiClockMs = start + ms;
        rig.Tick();
        EXPECT_EQ(led->m_bShowAlternative, 1) << ms;
        EXPECT_EQ(led->m_iAlternativeFrame, on) << ms;
    }
    rig.Press(6153);
    EXPECT_EQ(rig.comp->m_pSolo->m_fValue, 0.0f);
    EXPECT_EQ(led->m_bShowAlternative, 0);
    EXPECT_EQ(led->m_iFrame, 0);
    rig.Tick();
    EXPECT_EQ(led->m_bShowAlternative, 0);
    EXPECT_EQ(led->m_iFrame, 0);

    // Switched off from outside (automation, a load) in the lit half of a second: dark at the
    // next tick.
    rig.comp->m_pSolo->SetValue(1.0f);
    g_lGuiClockMs = start + 33 * 16;
    rig.Tick();
    ASSERT_EQ(led->m_iAlternativeFrame, 1);
    rig.comp->m_pSolo->SetValue(0.0f);
    rig.Tick();
    EXPECT_EQ(led->m_bShowAlternative, 0);
    EXPECT_EQ(led->m_iFrame, 0);
    g_lGuiClockMs = clock;
}

// As a person sees it through guishot: the mid band chosen in the combo shows its own "Attack"
// on 6008 and lights "Bypass" for its "Toggle" 1; "RMS" lit by default.
TEST(MultiCompPanelShots, MidBandChosen)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "MultiComp", "--expanded", "0", "--set", "Attack[1]=0.1", "--set", "Attack[2]=0.7",
                     "--set", "Toggle[2]=1", "--combo", "6021=1", "--dump-panel", "--calls"},
                    &r),
              0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "panel "), "panel \"MultiComp\"");
    EXPECT_EQ(Line(r.dump, "cells "), "cells 30 x 5");
    EXPECT_EQ(Control(r, 6021).tail, " item \"Mid\"");
    const testsupport::DumpedControl attack = Control(r, 6008);
    EXPECT_EQ(attack.param, "\"Attack\"");
    EXPECT_NEAR(attack.value, 0.7f, 1e-6f);
    EXPECT_EQ(Control(r, 6155).tail, " led off");
    EXPECT_EQ(Control(r, 6156).tail, " led on");
    EXPECT_EQ(Control(r, 6157).tail, " led off");
    EXPECT_EQ(Control(r, 6151).tail, " led off");
    EXPECT_EQ(Control(r, 6152).tail, " led on");
}
