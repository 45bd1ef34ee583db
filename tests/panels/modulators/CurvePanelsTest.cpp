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
