// The curve panels: "Shaper" in its two widths with the lookup marker, and "Envelope" in its
// three layouts with its duration hint, curve names, sustain button and play marker. Checked
// through guishot's dump (texts, lights, cells, host calls) and in a real frame on a canvas for
// what the dump does not show (the editor's settings, the box's mode bits).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "gui/Resource.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Shaper.h"
#include "panels/modulators/ModulatorPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::PanelRigSkin;
using testsupport::Shoot;

namespace {

CEnvelopeDisplay* EnvelopeDisplayOf(CComponent* panel)
{
    for (CWnd* w = panel ? panel->m_pFirstChild : nullptr; w; w = w->m_pNext)
        if (auto* d = dynamic_cast<CEnvelopeDisplay*>(w)) return d;
    return nullptr;
}

CSwitchControl* ButtonOf(CComponent* panel, uint32_t id)
{
    CEnvelopeDisplay* d = EnvelopeDisplayOf(panel);
    if (!d) return nullptr;
    for (CSwitchControl* b : d->m_pButtons)
        if (b && b->m_uCommandId == id) return b;
    return nullptr;
}

// A click on a display button, as the mouse gives it (the panel may be gone afterwards).
void Click(CSwitchControl* b)
{
    ASSERT_NE(b, nullptr);
    b->OnLButtonDown(0, CPoint{1, 1});
    b->OnLButtonUp(0, CPoint{1, 1});
}

std::string EditorStatus(CComponent* panel)
{
    CEnvelopeDisplay* d = EnvelopeDisplayOf(panel);
    return d && d->m_pStatus ? d->m_pStatus->m_szText : "-";
}

// A window's rectangle relative to the panel.
CRect InPanel(CWnd* w, CComponent* panel)
{
    const CPoint a = w->RootOffset(), p = panel->RootOffset();
    return CRect{a.x - p.x, a.y - p.y, a.x - p.x + w->m_rcClient.Width(), a.y - p.y + w->m_rcClient.Height()};
}

// The box shows mode `bits` with the display collapsed or expanded.
void Show(PanelRig& rig, int bits, bool expanded)
{
    rig.box->m_iModeBits = uint8_t(bits);
    rig.box->m_bEditorFlag2 = expanded ? 1 : 0;
    rig.Rebuild();
}

}   // namespace

// Both widths, collapsed and expanded: cells, the envelope display where it belongs, the two
// buttons showing the mode's bits, the lookup button at the display's bottom edge, the editor
// on the module's curve with the centre line and without loop markers.
TEST(ShaperPanel, WidthsLayoutAndEditorSettings)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Shaper"));
    auto* m = dynamic_cast<CShaper*>(rig.Module());
    ASSERT_NE(m, nullptr);
    const int U = SkinMetrics::CellSize, X0 = SkinMetrics::ComponentSpacing[0], Y0 = SkinMetrics::ComponentSpacing[1];
    for (int bits : {0, 4, 8, 12})
        for (bool expanded : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(bits) + (expanded ? " expanded" : " collapsed"));
            Show(rig, bits, expanded);
            auto* p = dynamic_cast<CShaperComponent*>(rig.Panel());
            ASSERT_NE(p, nullptr);
            const bool large = bits & 8, lookup = bits & 4;
            EXPECT_EQ(p->m_iCellsWide, large ? 40 : 20);
            EXPECT_EQ(p->m_iCellsHigh, expanded ? 7 : 5);
            EXPECT_EQ(m->m_iDisplayMode, bits);
            CEnvelopeDisplay* d = EnvelopeDisplayOf(p);
            ASSERT_TRUE(d && d->m_pEnvelope);
            const CRect r = InPanel(d, p);
            EXPECT_EQ(r.left, 10 * U - 3 * X0 / 4);
            EXPECT_EQ(r.top, Y0);
            EXPECT_EQ(r.Width(), (large ? 30 : 10) * U - X0);
            EXPECT_EQ(r.Height(), (expanded ? 7 : 5) * U - Y0 - U / 2);
            EXPECT_LE(r.right, p->m_iPanelWidth);
            ASSERT_NE(p->m_pDisplay, nullptr);
            EXPECT_LT(InPanel(p->m_pDisplay, p).right, r.left) << "the standard display beside it";
            ASSERT_NE(ButtonOf(p, 6151), nullptr);
            ASSERT_NE(ButtonOf(p, 6152), nullptr);
            EXPECT_EQ(ButtonOf(p, 6164), nullptr) << "no sustain button";
            EXPECT_EQ(ButtonOf(p, 6151)->m_iFrame, large ? 1 : 0);
            EXPECT_EQ(ButtonOf(p, 6152)->m_iFrame, lookup ? 1 : 0);
            CSwitchControl* lb = ButtonOf(p, 6152);
            const int bh = lb->m_rcClient.Height();
            EXPECT_EQ(InPanel(lb, p).top - r.top, d->m_iHeight - bh - (U - bh) / 3);
            EXPECT_EQ(InPanel(lb, p).left, InPanel(ButtonOf(p, 6151), p).left);
            const CEnvelopeControl* e = d->m_pEnvelope;
            EXPECT_EQ(e->m_pContainer, &m->m_Curve);
            EXPECT_TRUE(e->m_bUnitless);
            EXPECT_FALSE(e->m_bShowMarkers);
            EXPECT_EQ(e->m_iCurveType, 2);   // "Mode" "Cubic"
        }
}

// The large button rebuilds the panel at the other width and stores bit 3 in the box; the
// lookup bit stays as it was.
TEST(ShaperPanel, LargeButtonTogglesTheWidth)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Shaper"));
    Show(rig, 4, true);
    const int U = SkinMetrics::CellSize, X0 = SkinMetrics::ComponentSpacing[0];
    Click(ButtonOf(rig.Panel(), 6151));
    EXPECT_EQ(rig.box->m_iModeBits, 12);
    EXPECT_EQ(rig.Panel()->m_iCellsWide, 40);
    EXPECT_EQ(EnvelopeDisplayOf(rig.Panel())->m_iWidth, 30 * U - X0);
    EXPECT_EQ(ButtonOf(rig.Panel(), 6151)->m_iFrame, 1);
    EXPECT_EQ(ButtonOf(rig.Panel(), 6152)->m_iFrame, 1);
    Click(ButtonOf(rig.Panel(), 6151));
    EXPECT_EQ(rig.box->m_iModeBits, 4);
    EXPECT_EQ(rig.Panel()->m_iCellsWide, 20);
    EXPECT_EQ(EnvelopeDisplayOf(rig.Panel())->m_iWidth, 10 * U - X0);

    // As guishot shows it: 40 cells, the display 30 U - X0 wide.
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Shaper", "--click", "envelopedisplay:6151", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "cells "), "cells 40 x 7");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(Line(r.dump, "editor envelopedisplay ").c_str(), "editor envelopedisplay %d %d %d %d", &x, &y,
                          &w, &h),
              4);
    EXPECT_EQ(w, 30 * SkinMetrics::CellSize - SkinMetrics::ComponentSpacing[0]);
    EXPECT_EQ(Control(r, 6001).param, "\"Slope\"") << "the knobs stay";
}

// The lookup button: "Show Lookup: ON", bit 2 in the box, the same panel (no rebuild), and from
// the next tick the marker at the module's lookup position; off hides it outside the editor.
TEST(ShaperPanel, LookupButtonMarksTheInput)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Shaper"));
    auto* m = dynamic_cast<CShaper*>(rig.Module());
    ASSERT_NE(m, nullptr);
    CComponent* panel = rig.Panel();
    CEnvelopeControl* e = EnvelopeDisplayOf(panel)->m_pEnvelope;
    m->m_fLookup = 0.75f;
    rig.Tick();
    EXPECT_LT(e->m_iDragStateA, 0) << "no marker before the button";
    Click(ButtonOf(panel, 6152));
    EXPECT_EQ(rig.Panel(), panel);
    EXPECT_EQ(rig.box->m_iModeBits & 4, 4);
    EXPECT_EQ(EditorStatus(panel), "Show Lookup: ON");
    for (float at : {0.75f, 0.0f, 0.3f}) {
        m->m_fLookup = at;
        rig.Tick();
        EXPECT_EQ(e->m_iDragStateA, e->X(at)) << at;
        EXPECT_GE(e->m_iDragStateA, 0);
        EXPECT_LT(e->m_iDragStateA, e->Width());
    }
    Click(ButtonOf(panel, 6152));
    EXPECT_EQ(rig.Panel(), panel);
    EXPECT_EQ(rig.box->m_iModeBits & 4, 0);
    EXPECT_EQ(EditorStatus(panel), "Show Lookup: OFF");
    rig.Tick();
    EXPECT_LT(e->m_iDragStateA, 0);

    // Through guishot: the line, the lit button, the marker at the lookup position.
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Shaper", "--click", "envelopedisplay:6152", "--ticks", "1", "--dump-panel"}, &r), 0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "editor status "), "editor status \"Show Lookup: ON\"");
    EXPECT_NE(Line(r.dump, "envelopedisplay:6152 ").find(" led on"), std::string::npos);
    EXPECT_EQ(Line(r.dump, "cells "), "cells 20 x 7");
    const std::string marker = Line(r.dump, "editor marker ");
    ASSERT_FALSE(marker.empty());
    EXPECT_GE(std::stoi(marker.substr(14)), 0);
}

// Each curve item: "Mode" takes it, the envelope display names it, the editor and the curve take
// its type. A stored "Mode" outside 0-3 sets nothing.
TEST(ShaperPanel, CurveComboNamesAndSetsTheCurve)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const char* names[] = {"Linear curve", "Exponential curve", "Cubic curve", "Hermite curve"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Shaper", "--combo", "6021=" + std::to_string(i), "--dump-panel"}, &r), 0)
            << r.error;
        EXPECT_EQ(Control(r, 6021).param, "\"Mode\"");
        EXPECT_EQ(Control(r, 6021).value, float(i));
        EXPECT_EQ(Line(r.dump, "editor status "), std::string("editor status \"") + names[i] + "\"");
    }

    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Shaper"));
    auto* m = dynamic_cast<CShaper*>(rig.Module());
    ASSERT_NE(m, nullptr);
    m->m_pMode->SetValue(0.0f);
    rig.Rebuild();
    EXPECT_EQ(m->m_Curve.m_iFlag, 0);
    EXPECT_EQ(EnvelopeDisplayOf(rig.Panel())->m_pEnvelope->m_iCurveType, 0);
    for (float bad : {7.0f, -1.0f, NAN}) {
        m->m_pMode->m_fValue = bad;
        rig.Rebuild();
        EXPECT_EQ(m->m_Curve.m_iFlag, 0) << bad;
    }
    EXPECT_EQ(CCurvePanel::CurveName(4.0f), nullptr);
    EXPECT_EQ(CCurvePanel::CurveName(NAN), nullptr);
    EXPECT_STREQ(CCurvePanel::CurveName(3.0f), "Hermite curve");
}

// The "bipolar" switch draws the editor around its centre and back; the "Slope" knob bends the
// editor's curves as the module bends them.
TEST(ShaperPanel, BipolarSwitchAndSlopeReachTheEditor)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Shaper"));
    auto* m = dynamic_cast<CShaper*>(rig.Module());
    auto* p = dynamic_cast<CShaperComponent*>(rig.Panel());
    ASSERT_TRUE(m && p);
    CEnvelopeControl* e = EnvelopeDisplayOf(p)->m_pEnvelope;
    EXPECT_TRUE(e->m_bBipolar) << "\"Bipolar\" is on by default";
    auto* sw = dynamic_cast<CSwitch*>(p->ControlOf(6151));
    ASSERT_TRUE(sw && sw->m_pButton);
    for (int state : {0, 1, 0}) {
        sw->m_pButton->SetState(state);
        rig.Command(6151);
        EXPECT_EQ(e->m_bBipolar, state == 1);
        EXPECT_EQ(m->m_pBipolar->m_fValue, float(state));
    }
    CControl* slope = p->ControlOf(6001);
    ASSERT_NE(slope, nullptr);
    slope->SetValueNotify(-0.5f);
    EXPECT_FLOAT_EQ(m->m_pSlope->m_fValue, -0.5f);
    EXPECT_FLOAT_EQ(e->m_fCurveAmount, -0.5f);
    rig.Rebuild();
    EXPECT_FLOAT_EQ(EnvelopeDisplayOf(rig.Panel())->m_pEnvelope->m_fCurveAmount, -0.5f) << "taken at attach";
}

// Choosing the standard display's view keeps the panel's layout bits in the box.
TEST(ShaperPanel, ViewChoiceKeepsTheLayoutBits)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Shaper"));
    Show(rig, 12, true);
    CComponent* p = rig.Panel();
    ASSERT_NE(p->m_pDisplay, nullptr);
    p->m_pDisplay->SetMode(1);
    rig.Command(6400);
    EXPECT_EQ(rig.box->m_iModeBits, 13);
    EXPECT_EQ(rig.Module()->m_iDisplayMode, 13);
    rig.Rebuild();
    EXPECT_EQ(rig.Panel()->m_iCellsWide, 40);
}

// ---------------------------------------------------------------------------------------
// Envelope

// The length of a pass: free-running v^2 x 15000 x 2^n ms; in sync at 120 BPM and 44100 Hz a
// whole number of quarter notes or a quarter divided by a whole number up to 4 x 2^n. A stored
// range exponent outside the offered four is held to them; unset words count as the defaults.
TEST(EnvelopePanel, DurationHint)
{
    const struct {
        float v;
        int n;
        bool sync;
        int rate;
        float step;
        const char* text;
        float ms;
    } cases[] = {
        {0.5f, 0, false, 44100, 5512.5f, "(3750.0ms)", 3750.0f},
        {0.5f, 2, false, 44100, 5512.5f, "(15000.0ms)", 15000.0f},
        {1.0f, 9, false, 44100, 5512.5f, "(120000.0ms)", 120000.0f},   // n held to 3
        {1.0f, -5, false, 44100, 5512.5f, "(15000.0ms)", 15000.0f},   // n held to 0
        {NAN, 0, false, 44100, 5512.5f, "(0.0ms)", 0.0f},
        {0.5f, 0, true, 44100, 5512.5f, "(1.0x:500ms)", 500.0f},
        {0.0f, 0, true, 44100, 5512.5f, "(1/4x:125ms)", 125.0f},
        {1.0f, 0, true, 44100, 5512.5f, "(4.0x:2000ms)", 2000.0f},
        {0.0f, 1, true, 44100, 5512.5f, "(1/8x: 62ms)", 62.5f},
        {1.0f, 1, true, 44100, 5512.5f, "(8.0x:4000ms)", 4000.0f},
        {0.5f, 7, true, 44100, 5512.5f, "(1.0x:500ms)", 500.0f},
        {0.0f, 9, true, 44100, 5512.5f, "(1/32x: 16ms)", 15.625f},   // n held to 3
        {0.5f, 0, true, 0, 0.0f, "(1.0x:500ms)", 500.0f},
        {0.5f, 0, true, 48000, 12000.0f, "(1.0x:1000ms)", 1000.0f},   // 60 BPM
    };
    for (const auto& c : cases) {
        char text[64] = "untouched";
        const float ms = CEnvelope2Component::FormatDuration(text, int(sizeof text), c.v, c.n, c.sync, c.rate, c.step);
        EXPECT_STREQ(text, c.text) << c.v << " " << c.n << " " << c.sync;
        EXPECT_NEAR(ms, c.ms, 1e-3f) << c.v << " " << c.n << " " << c.sync;
    }
    EXPECT_NEAR(CEnvelope2Component::FormatDuration(nullptr, 0, 0.5f, 0, false, 44100, 5512.5f), 3750.0f, 1e-3f);
}

// Turning "Duration": the hint in the status line with the knob's number, the editor's duration
// for its position texts; in sync the beat values.
TEST(EnvelopePanel, DurationKnobShowsTheLength)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Envelope", "--set", "Duration=0.5", "--ticks", "1", "--touch", "6002", "--dump-panel"}, &r), 0)
        << r.error;
    EXPECT_EQ(testsupport::StatusOf(r), "Duration:(3750.0ms)| 64");

    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Envelope"));
    auto* m = dynamic_cast<CEnvelope2*>(rig.Module());
    ASSERT_NE(m, nullptr);
    CEnvelopeControl* e = EnvelopeDisplayOf(rig.Panel())->m_pEnvelope;
    EXPECT_NEAR(e->m_fDuration, 0.25f * 0.25f * 15000.0f, 1e-2f) << "taken at attach";
    m->m_pDuration->m_iFlags2 |= CEnvelope2::kTempoSyncBit;
    rig.Tick();
    const struct {
        float v;
        const char* status;
        float ms;
    } sync[] = {{0.5f, "Duration:(1.0x:500ms)| 64", 500.0f}, {0.0f, "Duration:(1/4x:125ms)|  0", 125.0f},
                {1.0f, "Duration:(4.0x:2000ms)|127", 2000.0f}};
    for (const auto& c : sync) {
        ASSERT_NE(dynamic_cast<CTablePanel*>(rig.Panel())->ControlOf(6002), nullptr);
        dynamic_cast<CTablePanel*>(rig.Panel())->ControlOf(6002)->SetValueNotify(c.v);
        EXPECT_EQ(rig.Status(), c.status);
        EXPECT_NEAR(e->m_fDuration, c.ms, 1e-2f);
    }
}

// The curve combo names the curve in the envelope display's line and sets the type of editor
// and curve; the host hears the combo, as for every combo.
TEST(EnvelopePanel, CurveComboNamesAndSetsTheCurve)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Envelope", "--combo", "6021=3", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "editor status "), "editor status \"Hermite curve\"");
    EXPECT_EQ(Control(r, 6021).param, "\"Curve\"");
    EXPECT_EQ(Control(r, 6021).value, 3.0f);
    EXPECT_EQ(Control(r, 6021).tail, " item \"Hermite\"");

    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Envelope"));
    auto* m = dynamic_cast<CEnvelope2*>(rig.Module());
    auto* p = dynamic_cast<CTablePanel*>(rig.Panel());
    ASSERT_TRUE(m && p);
    auto* combo = dynamic_cast<CCombo*>(p->ControlOf(6021));
    ASSERT_TRUE(combo && combo->m_pMenu);
    EXPECT_EQ(combo->m_pMenu->m_iItemCount, 4);
    CEnvelopeControl* e = EnvelopeDisplayOf(p)->m_pEnvelope;
    const char* names[] = {"Linear curve", "Exponential curve", "Cubic curve", "Hermite curve"};
    for (int i : {2, 0, 3, 1}) {
        combo->SetValueNotify(float(i));
        EXPECT_EQ(m->m_pCurve->m_fValue, float(i));
        EXPECT_EQ(m->m_Container.m_iFlag, i);
        EXPECT_EQ(e->m_iCurveType, i);
        EXPECT_EQ(EditorStatus(p), names[i]);
    }
}

// The size buttons: large from normal gives 60 x 17 cells with the envelope display alone, and
// back 40; compact gives 30, large from there and back again 30. The editor keeps the module's
// curve in every layout and draws on the large surface outside the normal layout.
TEST(EnvelopePanel, SizeButtonsChooseTheLayout)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Envelope"));
    auto* m = dynamic_cast<CEnvelope2*>(rig.Module());
    ASSERT_NE(m, nullptr);
    rig.box->m_bEditorFlag2 = 0;
    rig.Rebuild();
    const struct {
        uint32_t button;
        int bits, cells, high;
        bool knobs;
    } steps[] = {
        {6151, 8, 60, 17, false}, {6151, 0, 40, 5, true}, {6152, 4, 30, 5, false},
        {6151, 12, 60, 17, false}, {6151, 4, 30, 5, false}, {6152, 0, 40, 5, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.button) + " to mode " + std::to_string(s.bits));
        Click(ButtonOf(rig.Panel(), s.button));
        CComponent* p = rig.Panel();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rig.box->m_iModeBits, s.bits);
        EXPECT_EQ(m->m_iDisplayMode, s.bits);
        EXPECT_EQ(p->m_iCellsWide, s.cells);
        EXPECT_EQ(p->m_iCellsHigh, s.high);
        EXPECT_EQ(p->m_pKnobs[1] != nullptr, s.knobs);
        EXPECT_EQ(p->m_pDisplay != nullptr, s.knobs);
        EXPECT_EQ(p->m_pSliders[1] != nullptr, s.knobs) << "the level slider";
        CEnvelopeDisplay* d = EnvelopeDisplayOf(p);
        ASSERT_TRUE(d && d->m_pEnvelope);
        EXPECT_EQ(d->m_pEnvelope->m_pContainer, &m->m_Container);
        EXPECT_EQ(d->m_pEnvelope->m_pSurface, g_pResource->ScratchBlock(s.knobs ? 1 : 2));
        EXPECT_EQ(ButtonOf(p, 6151)->m_iFrame, (s.bits & 8) ? 1 : 0);
        EXPECT_EQ(ButtonOf(p, 6152)->m_iFrame, (s.bits & 4) ? 1 : 0) << "the compact button shows bit 2";
        EXPECT_NE(ButtonOf(p, 6164), nullptr);
    }

    // Each layout's display where it belongs, collapsed and expanded.
    const int U = SkinMetrics::CellSize, X0 = SkinMetrics::ComponentSpacing[0], Y0 = SkinMetrics::ComponentSpacing[1];
    const int BY = SkinMetrics::ButtonSpacing[1], DX = (3 * U + 10) / 20 + X0, r1 = (U + 10) / 20;
    for (int bits : {0, 4, 8})
        for (bool expanded : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(bits) + (expanded ? " expanded" : " collapsed"));
            Show(rig, bits, expanded);
            CComponent* p = rig.Panel();
            CEnvelopeDisplay* d = EnvelopeDisplayOf(p);
            ASSERT_NE(d, nullptr);
            const CRect r = InPanel(d, p);
            const int H = p->m_iPanelHeight;
            EXPECT_EQ(H, (bits == 8 ? 17 : expanded ? 7 : 5) * U);
            EXPECT_EQ(r.left, bits == 0 ? 10 * U - 3 * X0 / 4 : DX);
            EXPECT_EQ(r.top, Y0);
            EXPECT_EQ(r.Width(), bits == 0 ? 30 * U - X0 : (bits == 8 ? 60 : 30) * U - 2 * DX);
            EXPECT_EQ(r.Height(), H + BY - r1 - 2 * Y0);
            EXPECT_LE(r.right, p->m_iPanelWidth);
            EXPECT_LE(r.bottom, p->m_iPanelHeight);
        }
}

// The sustain button writes "Sustain" directly, without a host report, shows the loop markers
// with it and names the state in the envelope display's line.
TEST(EnvelopePanel, SustainButtonWritesSustainWithoutTheHost)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Envelope", "--patch-line", "control 7 Modulator1 Sustain", "--click",
                     "envelopedisplay:6164", "--calls", "--dump-panel"},
                    &r),
              0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "editor status "), "editor status \"Sustain OFF\"");
    EXPECT_NE(Line(r.dump, "envelopedisplay:6164 ").find(" led off"), std::string::npos);
    for (const std::string& call : HostCalls(r)) EXPECT_EQ(call.find("Edit"), std::string::npos) << call;

    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Envelope"));
    auto* m = dynamic_cast<CEnvelope2*>(rig.Module());
    ASSERT_NE(m, nullptr);
    m->m_pSustain->m_iAutomationIndex = 3;
    CComponent* p = rig.Panel();
    CEnvelopeControl* e = EnvelopeDisplayOf(p)->m_pEnvelope;
    EXPECT_TRUE(e->m_bShowMarkers);
    for (int state : {0, 1, 0}) {
        Click(ButtonOf(p, 6164));
        EXPECT_EQ(rig.Panel(), p) << "no rebuild";
        EXPECT_EQ(m->m_pSustain->m_fValue, float(state));
        EXPECT_EQ(e->m_bShowMarkers, state == 1);
        EXPECT_EQ(EditorStatus(p), state ? "Sustain ON" : "Sustain OFF");
    }
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
    rig.Rebuild();
    EXPECT_EQ(ButtonOf(rig.Panel(), 6164)->m_iFrame, 0) << "shown from the parameter";
}

// The switches name what they set: captioned after their parameters when built, by the
// parameters' names once bound ("inv" sets "Inv", "clk" sets "Clk"); "bipolar" draws the editor
// around its centre and back.
TEST(EnvelopePanel, SwitchesAndTheBipolarEditor)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Envelope", "--expanded", "0", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "cells "), "cells 40 x 5");
    const std::vector<std::pair<int, const char*>> bound = {
        {6001, "Amp"}, {6002, "Duration"}, {6003, "Slope"}, {6004, "Offset"}, {6021, "Curve"},
        {6151, "Trigger"}, {6152, "Bipolar"}, {6153, "Inv"}, {6154, "Clk"}, {6171, "Out"}};
    for (const auto& c : bound) EXPECT_EQ(Control(r, c.first).param, std::string("\"") + c.second + "\"") << c.first;

    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Envelope"));
    auto* p = dynamic_cast<CTablePanel*>(rig.Panel());
    ASSERT_NE(p, nullptr);
    const struct {
        int id;
        const char *built, *bound;
    } captions[] = {{6151, "trigger", "Trigger"}, {6152, "bipolar", "Bipolar"}, {6153, "inv", "Inv"}, {6154, "clk", "Clk"}};
    CEnvelope2Component loose;
    loose.SetDisplayMode(0);
    loose.CreatePanel(0, 0, nullptr, 0, rig.canvas);
    for (const auto& c : captions) {
        auto* sw = dynamic_cast<CSwitch*>(p->ControlOf(c.id));
        ASSERT_TRUE(sw && sw->m_pCaption) << c.id;
        EXPECT_STREQ(sw->m_pCaption->m_szText, c.bound) << c.id;
        auto* unbound = dynamic_cast<CSwitch*>(loose.ControlOf(c.id));
        ASSERT_TRUE(unbound && unbound->m_pCaption) << c.id;
        EXPECT_STREQ(unbound->m_pCaption->m_szText, c.built) << c.id;
    }
    // "inv" in the upper row beside "bipolar", "clk" in the bottom row beside "trigger".
    auto top = [&](int id) { return dynamic_cast<CSwitch*>(p->ControlOf(id))->m_pButton->RootOffset().y; };
    EXPECT_EQ(top(6153), top(6152));
    EXPECT_EQ(top(6154), top(6151));
    CEnvelopeControl* e = EnvelopeDisplayOf(p)->m_pEnvelope;
    EXPECT_FALSE(e->m_bBipolar);
    auto* bipolar = dynamic_cast<CSwitch*>(p->ControlOf(6152));
    for (int state : {1, 0}) {
        bipolar->m_pButton->SetState(state);
        rig.Command(6152);
        EXPECT_EQ(e->m_bBipolar, state == 1);
        EXPECT_EQ(dynamic_cast<CEnvelope2*>(rig.Module())->m_pBipolar->m_fValue, float(state));
    }
}

// Every tick the marker goes to the module's play time; a new loop count restarts the trail at
// the loop start, the same count leaves it where it is.
TEST(EnvelopePanel, PlayMarkerFollowsTheModule)
{
    if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "Envelope"));
    auto* m = dynamic_cast<CEnvelope2*>(rig.Module());
    ASSERT_NE(m, nullptr);
    for (int bits : {0, 8}) {
        SCOPED_TRACE(bits);
        Show(rig, bits, true);
        CEnvelopeControl* e = EnvelopeDisplayOf(rig.Panel())->m_pEnvelope;
        m->m_iRestartCount = 4 + bits;
        m->m_fRestartPosition = 0.1f;
        m->m_fPosition = 0.4f;
        rig.Tick();
        EXPECT_EQ(e->m_iDragStateA, e->X(0.4f));
        EXPECT_EQ(e->m_iDragAnchor, e->X(0.1f));
        e->m_iDragAnchor = e->X(0.3f);   // where a paint left the trail
        m->m_fPosition = 0.5f;
        rig.Tick();
        EXPECT_EQ(e->m_iDragStateA, e->X(0.5f));
        EXPECT_EQ(e->m_iDragAnchor, e->X(0.3f)) << "the same count";
        m->m_iRestartCount += 1;
        m->m_fRestartPosition = 0.2f;
        m->m_fPosition = 0.25f;
        rig.Tick();
        EXPECT_EQ(e->m_iDragAnchor, e->X(0.2f)) << "a jump back";
    }
}

// Through guishot's engine, the envelope modulating an amplifier behind a NotePitch: one note
// at the first frame starts the curve once, and the marker walks on with the blocks, as far
// as the blocks played (a note that played again in every block held it at the start).
TEST(EnvelopePanel, PlayMarkerWalksWhileANotePlays)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const std::vector<std::string> chain = {
        "box Generator", "box Amplifier", "box Controller NotePitch", "box Output",
        "wire Generator1 -> Amplifier1", "wire Amplifier1 -> Controller1", "wire Controller1 -> Output1",
        "mod Modulator1 -> Amplifier1 Amp"};
    auto markerAfter = [&](int blocks) {
        std::vector<std::string> args = {"--module", "Envelope", "--set", "Sustain=0"};
        for (const std::string& line : chain) args.insert(args.end(), {"--patch-line", line});
        args.insert(args.end(), {"--note", "60@0", "--blocks", std::to_string(blocks), "--ticks", "1", "--dump-panel"});
        GuiShotResult r;
        EXPECT_EQ(Shoot(args, &r), 0) << r.error;
        const std::string marker = Line(r.dump, "editor marker ");
        return marker.empty() ? -1 : std::stoi(marker.substr(14));
    };
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Envelope", "--dump-panel"}, &r), 0) << r.error;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(Line(r.dump, "editor envelopedisplay ").c_str(), "editor envelopedisplay %d %d %d %d", &x, &y,
                          &w, &h),
              4);
    // Duration 0.25: one pass over the curve in 0.25^2 x 15 s at 44100 Hz; 10 blocks of 256
    // frames cover 6.2 % of it (no sustain loop).
    const double pass = 0.25 * 0.25 * 15.0 * 44100.0;
    const double perTenBlocks = 2560.0 / pass * double(w);
    const int m10 = markerAfter(10), m20 = markerAfter(20), m40 = markerAfter(40);
    ASSERT_GE(m10, 0);
    // The curve's time axis spans the editor less its margins.
    EXPECT_GE(m20 - m10, 0.85 * perTenBlocks);
    EXPECT_LE(m20 - m10, perTenBlocks + 1.0);
    EXPECT_NEAR(m40 - m20, 2.0 * (m20 - m10), 3.0) << "at an even pace";
}
