// The "BigEQ" panel on a real "EQ31" box of a patch window: the bar display over the module's
// bands, the curve presets, the frequency range, the +-12/+-24 dB pair on "Mode" (which runs
// 0..4), the scale and width knobs, and stored values out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "PanelRig.h"
#include "Param.h"
#include "gui/PanelGrid.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EqResponse.h"
#include "gui/editors/StickControl.h"
#include "modules/filters/BigEQ.h"
#include "panels/filters/FilterPanels.h"

namespace {

// Drives a real equaliser panel inside a patch window and checks both what it shows and what it
// writes back. The rig stores settings in the module first and opens the panel after, so opening
// has to cope with whatever was stored. The tests then act as a user would, putting a widget in
// its new state and sending its command, and compare the module's parameters with the stick
// control's response, the status text and the recorded server calls. The bars are shared: the
// stick control points at the module's own data, so a value written there directly shows in the
// curve. Most helpers need a successful Open first.
struct EqRig : testsupport::PanelRig {
    // An "EQ31" box with stored values applied before its panel opens.
    bool Open(float mode = 1.0f, float range = 0.0f)
    {
        box = patch.AddBox("Filter");
        if (!box) return false;
        const int row = box->FindMachine("EQ31");
        if (row < 0) return false;
        box->SelectMachine(row);
        CBigEQ* eq = Eq();
        if (!eq) return false;
        // Written to the field itself and before the panel is built, so the panel meets NaN and
        // out-of-range numbers as stored values.
        eq->m_pMode->m_fValue = mode;
        eq->m_pRange->m_fValue = range;
        box->m_iX = box->m_iY = 2 * SkinMetrics::CellSize;
        box->m_bPanelOpen = 1;
        canvas->BuildFramesFromPatch();
        if (!EqPanel()) return false;
        Tick();   // the display's first data: status texts show from then on
        return true;
    }
    // The cast gives null for a missing module as well as for one of another type, and Open turns
    // both into false.
    CBigEQ* Eq() const { return dynamic_cast<CBigEQ*>(Module()); }
    CBigEQComponent* EqPanel() const { return dynamic_cast<CBigEQComponent*>(Panel()); }
    CStickDisplay* Bars() const { return EqPanel() ? EqPanel()->BarDisplay() : nullptr; }
    CStickControl* Stick() const { return Bars() ? Bars()->m_pStick : nullptr; }
    // Unlike Bars and Stick, this uses EqPanel() unchecked, so it needs an open panel.
    CControl* Control(int id) const { return EqPanel()->ControlOf(id); }
    // A choice in a combo's menu as the menu reports it.
    void Choose(int id, int item)
    {
        auto* c = dynamic_cast<CCombo*>(Control(id));
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_NE(c, nullptr) << id;
        // The command carries just the id, so the item must already stand in both the combo and
        // its menu when it is sent.
        c->m_iSelected = item;
        if (c->m_pMenu) c->m_pMenu->SelectItem(item);
        Command(uint32_t(id));
    }
    // A press of a switch as its button reports it: the LED toggles, then the command.
    void Press(int id)
    {
        auto* s = dynamic_cast<CSwitch*>(Control(id));
        // Pressing a lit switch darkens it here, so a test that finds it lit afterwards has seen
        // the panel light it again.
        if (s && s->m_pButton) s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        Command(uint32_t(id));
    }
    std::string Lights() const
    {
        return std::to_string(Lit(Control(6151))) + std::to_string(Lit(Control(6152)));
    }
    // The curve at the centre of band i of the shown range, in dB.
    double BandDb(int i)
    {
        // Band i counts from 0 and its frequency comes from the range now shown, so the same i
        // means another frequency after a range change.
        const EqResponse* r = Stick()->m_pResponse;
        return Stick()->ResponseDb(double(BandCentre(r->fLowFreq, r->fFreqStep, i)));
    }
};

class BigEQPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can rely on the
        // skin.
        if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    }
};

}   // namespace

TEST_F(BigEQPanel, ControlsAndTheBarDisplayOnTheModulesBands)
{
    EqRig rig;
    ASSERT_TRUE(rig.Open());
    CBigEQ* eq = rig.Eq();
    CBigEQComponent* panel = rig.EqPanel();
    EXPECT_EQ(panel->m_iCellsWide, 40);
    EXPECT_EQ(rig.Control(6001)->GetParam(), eq->m_pGain);
    EXPECT_EQ(rig.Control(6002)->GetParam(), eq->m_pAmount);
    EXPECT_EQ(rig.Control(6003)->GetParam(), eq->m_pScale);
    EXPECT_EQ(rig.Control(6004)->GetParam(), eq->m_pBW);
    EXPECT_EQ(rig.Control(6021)->GetParam(), eq->m_pRange);
    // These three have no parameter bound: the presets fill the bars and the two switches write
    // "Mode" when their command arrives.
    EXPECT_EQ(rig.Control(6022)->GetParam(), nullptr);
    EXPECT_EQ(rig.Control(6151)->GetParam(), nullptr);
    EXPECT_EQ(rig.Control(6152)->GetParam(), nullptr);
    auto items = [&](int id) {
        std::string s;
        auto* c = dynamic_cast<CCombo*>(rig.Control(id));
        // A missing combo or menu ends the loop at once, and the empty string then fails the
        // comparison instead of crashing.
        for (int i = 0; c && c->m_pMenu && i < c->m_pMenu->m_iItemCount; ++i) s += std::string(c->m_pMenu->m_pItems[i]) + ",";
        return s;
    };
    EXPECT_EQ(items(6021), "Full,Low,Mid,High,");
    EXPECT_EQ(items(6022), "Reset,Lowpass,Highpass,Lowboost,Highboost,Midboost,Midcut,");

    // The bar display right of the standard display, on the module's own bars, bipolar, with
    // its dB grid and the curve.
    CStickDisplay* bars = rig.Bars();
    ASSERT_NE(bars, nullptr);
    const PanelGrid& g = panel->Grid();
    const CPoint at = bars->RootOffset(), origin = panel->RootOffset();
    EXPECT_EQ(at.x - origin.x, 10 * g.U - (3 * g.X0) / 4);
    EXPECT_EQ(at.y - origin.y, g.Y0);
    EXPECT_EQ(bars->m_iWidth, 30 * g.U - g.X0);
    EXPECT_EQ(bars->m_iHeight, g.H + g.BY - g.r(1) - 2 * g.Y0);
    // The left edge at 10U - 3/4 X0 plus a width of 30U - X0 ends about 1.75 X0 short of the
    // panel's 40 cells.
    EXPECT_LE(at.x - origin.x + bars->m_iWidth, panel->m_iPanelWidth);
    EXPECT_LE(at.y - origin.y + bars->m_iHeight, panel->m_iPanelHeight);
    EXPECT_EQ(bars->m_iScaleShown, 1);
    ASSERT_NE(rig.Stick(), nullptr);
    // The addresses must match: with a copy of the bars, edits in the display would not reach the
    // module.
    EXPECT_EQ(rig.Stick()->m_pData, &eq->m_Bars);
    EXPECT_TRUE(rig.Stick()->m_bCentreBaseline);
    ASSERT_NE(rig.Stick()->m_pResponse, nullptr);
    // No control of the panel reaches into the bar display.
    for (int id : {6001, 6002, 6003, 6004, 6021, 6022, 6151, 6152, 6171}) {
        CControl* c = rig.Control(id);
        ASSERT_NE(c, nullptr) << id;
        const CRect r = c->m_rcWindow;
        EXPECT_LE(r.right, bars->m_rcWindow.left) << id;
    }
}

TEST_F(BigEQPanel, PresetsFillTheBarsAndLeaveTheSettings)
{
    EqRig rig;
    ASSERT_TRUE(rig.Open());
    CBigEQ* eq = rig.Eq();
    // Each setting gets its own value, so a preset that wrote to one of them would show in the
    // checks after the choice.
    eq->m_pRange->SetValue(2.0f);
    eq->m_pScale->SetValue(0.7f);
    eq->m_pGain->SetValue(1.3f);
    eq->m_pBW->SetValue(1.6f);
    eq->m_pAmount->SetValue(0.4f);
    const std::string status = rig.Status();
    const double pi = std::acos(-1.0);
    const struct {
        int item;
        // For example, item 1 falls from about 0.499 at bar 1 to 0.25 at bar 31, while item 6 is
        // about 0.251 at bars 15 and 16 and back at 0.5 at bar 31.
        double base, sign, turns;   // bar k: base + sign 0.125 cos(turns 2 pi k / 31)
    } presets[] = {{6, 0.375, 1, 1}, {1, 0.375, 1, 0.5}, {2, 0.375, -1, 0.5}, {3, 0.625, 1, 0.5},
                   {4, 0.625, -1, 0.5}, {5, 0.625, -1, 1}, {0, 0.5, 0, 0}};
    for (const auto& p : presets) {
        rig.Choose(6022, p.item);
        // The formula counts bars from 1 and the array from 0, hence k - 1 in the index.
        for (int k = 1; k <= 31; ++k)
            EXPECT_NEAR(eq->m_Bars.m_pValuesA[k - 1], p.base + p.sign * 0.125 * std::cos(p.turns * 2.0 * pi * k / 31.0),
                        1e-5)
                << "item " << p.item << " bar " << k;
        EXPECT_EQ(eq->m_pRange->m_fValue, 2.0f);
        EXPECT_FLOAT_EQ(eq->m_pScale->m_fValue, 0.7f);
        EXPECT_FLOAT_EQ(eq->m_pGain->m_fValue, 1.3f);
        EXPECT_FLOAT_EQ(eq->m_pBW->m_fValue, 1.6f);
        EXPECT_FLOAT_EQ(eq->m_pAmount->m_fValue, 0.4f);
    }
    // The curve follows the bars it edits in place: "Midcut" dips in the middle, "Reset" is flat.
    rig.Choose(6022, 6);
    EXPECT_LT(rig.BandDb(15), -3.0);
    rig.Choose(6022, 0);
    EXPECT_NEAR(rig.BandDb(15), 0.0, 1e-9);
    EXPECT_EQ(rig.Status(), status);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
}

TEST_F(BigEQPanel, RangeComboWritesTheRangeWithoutStatusOrHostEdit)
{
    EqRig rig;
    ASSERT_TRUE(rig.Open());
    CBigEQ* eq = rig.Eq();
    // With an index and control set, a reported edit would be recorded, which gives the empty call
    // list below its meaning.
    eq->m_pRange->m_iAutomationIndex = 5;
    eq->m_pRange->m_bHasControl = 1;
    rig.Tick();
    const std::string status = rig.Status();
    // The box opens at range 0 and each item differs from the one before, so every choice has to
    // change something.
    for (int item : {1, 3, 2, 0}) {
        rig.Choose(6021, item);
        EXPECT_EQ(eq->m_pRange->m_fValue, float(item));
        EXPECT_FLOAT_EQ(rig.Stick()->m_pResponse->fLowFreq, g_BandRanges[item].fLow) << item;
        EXPECT_FLOAT_EQ(rig.Stick()->m_pResponse->fFreqStep, g_BandRanges[item].fBandwidth) << item;
    }
    EXPECT_EQ(rig.Status(), status);
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
}

TEST_F(BigEQPanel, ModeReadsAsZeroOrNotZeroAndRangeIsBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is not equal to 0, so as a "Mode" it reads as the wide range. "Range" loses its fraction
    // and is held to 0..3: 2.7 shows 2, 7 shows 3, and both -1 and NaN show 0.
    const struct {
        float mode, range;
        const char* lights;   // "12dB" "24dB"
        bool narrow;
        int shownRange;
    } stored[] = {{0, 0, "10", true, 0},  {1, 1, "01", false, 1}, {2, 3, "01", false, 3}, {3, 2.7f, "01", false, 2},
                  {4, 7, "01", false, 3}, {nan, -1, "01", false, 0}, {0, nan, "10", true, 0}};
    double yScaleWide = 0.0, yScaleNarrow = 0.0;
    for (const auto& s : stored) {
        SCOPED_TRACE("Mode " + std::to_string(s.mode) + " Range " + std::to_string(s.range));
        // Each case needs a new rig, because the values must be stored before the panel opens.
        EqRig rig;
        ASSERT_TRUE(rig.Open(s.mode, s.range));
        EXPECT_EQ(rig.Lights(), s.lights);
        CStickDisplay* bars = rig.Bars();
        CStickControl* stick = rig.Stick();
        EXPECT_EQ(bars->m_iRange, s.narrow ? 0 : 1);
        EXPECT_FLOAT_EQ(stick->m_fYScale, (s.narrow ? 2.0f : 1.0f) * bars->m_fScale);
        EXPECT_EQ(stick->m_pResponse->fGainRange, s.narrow ? 12.0f : 24.0f);
        EXPECT_FLOAT_EQ(stick->m_pResponse->fLowFreq, g_BandRanges[s.shownRange].fLow);
        (s.narrow ? yScaleNarrow : yScaleWide) = stick->m_fYScale;
    }
    // At +-12 dB a dB stands twice as tall as at +-24 dB.
    EXPECT_GT(yScaleWide, 0.0);
    EXPECT_DOUBLE_EQ(yScaleNarrow, 2.0 * yScaleWide);
}

TEST_F(BigEQPanel, TheModeSwitchesSetTheGainRangeTheModulePlays)
{
    EqRig rig;
    ASSERT_TRUE(rig.Open(3.0f));
    CBigEQ* eq = rig.Eq();
    eq->m_Bars.m_pValuesA[15] = 0.75f;   // half way up
    const std::string status = rig.Status();
    const double wide = rig.BandDb(15);
    EXPECT_GT(wide, 3.0);

    rig.Press(6151);
    EXPECT_EQ(eq->m_pMode->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lights(), "10");
    const double narrow = rig.BandDb(15);
    // The bar has not moved; the same height stands for half as many dB in the narrow range.
    EXPECT_NEAR(wide, 2.0 * narrow, 1e-3);
    EXPECT_FLOAT_EQ(rig.Stick()->m_fYScale, 2.0f * rig.Bars()->m_fScale);
    rig.Press(6151);   // pressed again: stays lit
    EXPECT_EQ(rig.Lights(), "10");
    EXPECT_EQ(eq->m_pMode->m_fValue, 0.0f);

    rig.Press(6152);
    // The switch writes 1, not the 3 the box was opened with; both read as the wide range, so the
    // curve returns to its first value.
    EXPECT_EQ(eq->m_pMode->m_fValue, 1.0f);
    EXPECT_EQ(rig.Lights(), "01");
    EXPECT_NEAR(rig.BandDb(15), wide, 1e-9);
    EXPECT_FLOAT_EQ(rig.Stick()->m_fYScale, rig.Bars()->m_fScale);
    EXPECT_EQ(rig.Status(), status);
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();

    // A change from outside shows at the next tick.
    eq->m_pMode->SetValue(0.0f);
    rig.Tick();
    EXPECT_EQ(rig.Lights(), "10");
    EXPECT_EQ(rig.Stick()->m_pResponse->fGainRange, 12.0f);
}

TEST_F(BigEQPanel, ScaleAndWidthKnobsShapeTheCurveWithTheStandardStatus)
{
    EqRig rig;
    ASSERT_TRUE(rig.Open());
    CBigEQ* eq = rig.Eq();
    eq->m_Bars.m_pValuesA[10] = 0.75f;
    const double full = rig.BandDb(10);
    // The index comes back in the recorded call, as "PerformEdit 9".
    eq->m_pScale->m_iAutomationIndex = 9;
    eq->m_pScale->m_bHasControl = 1;
    const std::string status = rig.Status();

    CControl* scale = rig.Control(6003);
    eq->m_pScale->m_bUserChanged = 1;   // as a drag marks it
    // Unlike the range combo and the mode switches, a knob move both changes the status text and
    // reports to the host.
    scale->SetValueNotify(0.5f);
    EXPECT_FLOAT_EQ(eq->m_pScale->m_fValue, 0.5f);
    EXPECT_FLOAT_EQ(rig.Stick()->m_fAmplitudeScale, 0.5f);
    // The margin is a share of the full value: a 6 dB peak must come down to 3 dB, give or take
    // 0.3.
    EXPECT_NEAR(rig.BandDb(10), full / 2.0, 0.05 * std::fabs(full));
    EXPECT_NE(rig.Status(), status);
    EXPECT_NE(rig.Status().find("Scale"), std::string::npos) << rig.Status();
    ASSERT_FALSE(rig.server.calls.empty());
    EXPECT_EQ(rig.server.calls.back(), "PerformEdit 9");

    rig.Control(6004)->SetValueNotify(1.5f);
    EXPECT_FLOAT_EQ(rig.Stick()->m_fTaper, 1.5f);
    EXPECT_NE(rig.Status().find("Bandwidth"), std::string::npos) << rig.Status();

    // Stored settings come with the panel: the curve is what the module plays.
    EqRig again;
    // This pointed into the first rig; the second rig's module is reached through again.Eq().
    eq = nullptr;
    ASSERT_TRUE(again.Open());
    again.Eq()->m_pScale->SetValue(0.25f);
    again.Eq()->m_pBW->SetValue(std::numeric_limits<float>::quiet_NaN());
    // The panel was opened before these values were set, so it is built again to start from them,
    // and Stick() is looked up afresh afterwards.
    again.Rebuild();
    EXPECT_FLOAT_EQ(again.Stick()->m_fAmplitudeScale, 0.25f);
    // A NaN width ends as a taper of 1 and does not pass into the curve.
    EXPECT_FLOAT_EQ(again.Stick()->m_fTaper, 1.0f);
}

TEST_F(BigEQPanel, WithoutAModuleTheCombosAndSwitchesDoNothing)
{
    CBigEQComponent panel;
    panel.CreatePanel(0, 0, nullptr, 0, nullptr);
    panel.AttachMachine();
    // The bar display exists even without a module, and the last check reads through it.
    ASSERT_NE(panel.BarDisplay(), nullptr);
    // With no module to write to, the commands and the idle call must simply return and leave the
    // stick control without data.
    CCmdTarget::DispatchCommand(&panel, 6021);
    CCmdTarget::DispatchCommand(&panel, 6022);
    CCmdTarget::DispatchCommand(&panel, 6151);
    panel.OnIdle();
    EXPECT_EQ(panel.BarDisplay()->m_pStick->m_pData, nullptr);
}
