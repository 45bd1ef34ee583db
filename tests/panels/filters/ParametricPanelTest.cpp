// The "Parametric" panel on the real module: the band design it hands the plot (the module's
// own), the band switches and the stored selector, the texts and kind of "Gain" by band type and
// their save round trip, what a drag in the plot reports, the right-channel curve, bands whose
// coefficients are no numbers, and the curve against the module's measured sound at two rates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "Storage.h"
#include "TestSupport.h"
#include "ModuleHarness.h"
#include "editor/ComponentWindow.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/FilterPlotControl.h"
#include "modules/filters/ParamEQ.h"
#include "panels/filters/FilterPanels.h"
#include "PanelRig.h"

namespace {

enum { kOff = 0, kLowpass, kHighpass, kBandpass, kNotch, kPeak, kLowshelf, kHighshelf, kAllpass };

struct Rig {
    KGUI root;
    CInstrument patch;
    CComponentWindowComponent* canvas = nullptr;
    testsupport::PanelRigServer server;
    CParamEQ module;
    std::unique_ptr<CParamEQComponent> panel;

    Rig()
    {
        root.Init(60 * SkinMetrics::CellSize, 30 * SkinMetrics::CellSize, 256, false, nullptr, "parametric");
        canvas = new CComponentWindowComponent;
        canvas->m_pPatch = &patch;
        canvas->m_pServer = &server;
        canvas->CreateIn(0, 0, nullptr, 0, &root);
    }
    ~Rig()
    {
        panel.reset();
        delete canvas;
        root.Destroy();
    }
    void Build(CParamEQ* m = nullptr)
    {
        panel = std::make_unique<CParamEQComponent>();
        panel->m_pInstrumentWindow = canvas;
        panel->m_pHostServices = &server;
        panel->m_pMachine = m ? m : &module;
        panel->CreatePanel(0, 0, nullptr, 0, canvas);
        panel->AttachMachine();
        panel->OnIdle();
    }
    CParamEQ& Eq() const { return *static_cast<CParamEQ*>(panel->m_pMachine); }
    int Lit(int id) const
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        return s && s->m_pButton ? s->m_pButton->m_iFrame : -1;
    }
    std::string Lights(int from, int to) const
    {
        std::string s;
        for (int id = from; id <= to; ++id) s += Lit(id) < 0 ? "-" : std::to_string(Lit(id));
        return s;
    }
    void Press(int id)
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        if (s && s->m_pButton) s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    void Choose(int id, int item)
    {
        auto* c = dynamic_cast<CCombo*>(panel->ControlOf(id));
        ASSERT_NE(c, nullptr) << id;
        c->m_iSelected = item;
        if (c->m_pMenu) c->m_pMenu->SelectItem(item);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    CParam* Param(int id) const
    {
        CControl* c = panel->ControlOf(id);
        return c ? c->GetParam() : nullptr;
    }
    std::string Caption(int id) const
    {
        if (auto* k = dynamic_cast<CModControl*>(panel->ControlOf(id)))
            return k->m_pCaption ? k->m_pCaption->m_szText : "";
        if (auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id)))
            return s->m_pCaption ? s->m_pCaption->m_szText : "";
        return "-";
    }
    std::string Status() const
    {
        return panel->m_pDisplay && panel->m_pDisplay->m_pStatus ? panel->m_pDisplay->m_pStatus->m_szText : "-";
    }
    std::string Hint() const
    {
        CFilterPlotDisplay* d = panel->m_pPlotDisplay;
        return d && d->m_pStatus ? d->m_pStatus->m_szText : "-";
    }
    CFilterPlotControl* Plot() const { return panel->m_pPlotDisplay ? panel->m_pPlotDisplay->m_pPlot : nullptr; }
};

class ParametricPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
        MsgBoxSetCallback(&testsupport::PanelRigBox);
        g_iSampleRate2 = 44100;
    }
    void TearDown() override { g_iSampleRate2 = kDefaultSampleRate; }
};

// The design the panel hands the plot is the module's: frequency, base Q by type and the Q
// spread over the stages of the order.
TEST(ParametricDesign, SectionsAsTheModuleDesignsThem)
{
    struct Case {
        const char* what;
        int type;
        float freq, reso, order;
        double hz, q, stageQ;
    };
    const double spread = std::pow(12.707, 0.25);
    const Case cases[] = {
        {"Freq 0.5", kLowpass, 0.5f, 0.0f, 0.0f, 632.456, 0.707, 0.707},
        {"Freq above 1 as 1", kLowpass, 3.0f, 0.0f, 0.0f, 20000.0, 0.707, 0.707},
        {"Freq 0", kHighpass, 0.0f, 0.0f, 0.0f, 20.0, 0.707, 0.707},
        {"Peak base Q", kPeak, 0.5f, 0.0f, 0.0f, 632.456, 0.404, 0.404},
        {"Reso 1 Order 1", kLowpass, 0.5f, 1.0f, 1.0f, 632.456, 12.707, spread},
        {"Reso 1 Order 0", kLowpass, 0.5f, 1.0f, 0.0f, 632.456, 12.707, 12.707},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CParamEQ::Section s;
        ASSERT_TRUE(CParamEQComponent::DesignBand(float(c.type), c.freq, c.reso, 0.0f, c.order, 44100.0f, &s));
        EXPECT_EQ(s.type, c.type + 1);
        EXPECT_NEAR(s.freq, c.hz, c.hz * 1e-4);
        EXPECT_NEAR(s.Q, c.q, 1e-3);
        const double used = s.Q > 1.0f ? double(s.root) : double(s.Q);
        EXPECT_NEAR(used, c.stageQ, 1e-3);
        EXPECT_NEAR(s.orderExp, 3.0f * c.order, 1e-6);
        EXPECT_FLOAT_EQ(s.angle, 6.2831855f / 44100.0f);
    }
    CParamEQ::Section s;
    EXPECT_FALSE(CParamEQComponent::DesignBand(float(kOff), 0.5f, 0.0f, 0.0f, 0.0f, 44100.0f, &s));
    EXPECT_FALSE(CParamEQComponent::DesignBand(-3.0f, 0.5f, 0.0f, 0.0f, 0.0f, 44100.0f, &s));   // held to "Off"
}

TEST_F(ParametricPanel, BandSwitchRebindsTheKnobsAndTexts)
{
    Rig rig;
    rig.module.m_pType[2]->SetValue(float(kNotch));
    rig.Build();
    EXPECT_EQ(rig.panel->m_iCellsWide, 40);
    EXPECT_EQ(rig.Lights(6151, 6156), "100010");
    EXPECT_EQ(rig.Param(6001), rig.module.m_pFreq[0]);
    EXPECT_EQ(rig.Caption(6155), "Kybd") << "band 1 is a lowpass";
    const std::string status = rig.Status();
    rig.server.calls.clear();

    rig.Press(6153);
    EXPECT_EQ(rig.Param(6001), rig.module.m_pFreq[2]);
    EXPECT_EQ(rig.Param(6002), rig.module.m_pReso[2]);
    EXPECT_EQ(rig.Param(6003), rig.module.m_pGain[2]);
    EXPECT_EQ(rig.Param(6004), rig.module.m_pOrder[2]);
    EXPECT_EQ(rig.Param(6021), rig.module.m_pType[2]);
    EXPECT_EQ(rig.module.m_pEditBand->m_fValue, 2.0f);
    EXPECT_EQ(rig.Plot()->m_iSelectedBand, 2);
    EXPECT_EQ(rig.Lights(6151, 6156), "001010");
    EXPECT_EQ(rig.Caption(6155), "Kybd");
    EXPECT_EQ(rig.Caption(6003), "Kybd");
    EXPECT_EQ(rig.Status(), status) << "a band switch writes no status";
    EXPECT_TRUE(rig.server.calls.empty());
    EXPECT_EQ(rig.Hint().rfind("Freq:", 0), 0u) << rig.Hint();
    EXPECT_NE(rig.Hint().find("Kybd:"), std::string::npos) << rig.Hint();

    // "Mod" binds knob 6003 to the band's "Mod"; "Gain" back to its "Gain".
    rig.Press(6156);
    EXPECT_EQ(rig.Param(6003), rig.module.m_pMod[2]);
    EXPECT_EQ(rig.Caption(6003), "Mod");
    EXPECT_EQ(rig.module.m_pGainMod->m_fValue, 1.0f);
    EXPECT_EQ(rig.Lights(6155, 6156), "01");
    rig.Press(6155);
    EXPECT_EQ(rig.Param(6003), rig.module.m_pGain[2]);
    EXPECT_EQ(rig.module.m_pGainMod->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lights(6155, 6156), "10");
    EXPECT_TRUE(rig.server.calls.empty());
}

// A stored selector beyond the bands never indexes past band 4; a "GainMod" other than 0 is "Mod".
TEST_F(ParametricPanel, StoredSelectorsAreHeldToTheBands)
{
    struct Case {
        float band, gainMod;
        int bound;
        const char* lights;
    };
    for (const Case& c : {Case{4.0f, 0.0f, 3, "000110"}, Case{1e9f, 0.5f, 3, "000101"}, Case{-7.0f, 3.0f, 0, "100001"},
                          Case{1.9f, 0.0f, 1, "010010"}}) {
        Rig rig;
        rig.module.m_pEditBand->m_fValue = c.band;
        rig.module.m_pGainMod->m_fValue = c.gainMod;
        rig.Build();
        SCOPED_TRACE(c.band);
        EXPECT_EQ(rig.Param(6001), rig.module.m_pFreq[c.bound]);
        EXPECT_EQ(rig.Param(6003), c.gainMod != 0.0f ? rig.module.m_pMod[c.bound] : rig.module.m_pGain[c.bound]);
        EXPECT_EQ(rig.Lights(6151, 6156), c.lights);
        EXPECT_EQ(rig.Plot()->m_iSelectedBand, c.bound);
    }
}

// "Gain" of a band without gain of its own reads as key tracking 0..200 %, of a "Peak" as dB;
// the kind follows a type change and survives a save and reload.
TEST_F(ParametricPanel, GainReadsByTypeAndSurvivesASave)
{
    Rig rig;
    rig.Build();
    rig.Choose(6021, kNotch);
    CParam* g = rig.module.m_pGain[0];
    EXPECT_EQ(rig.module.m_pType[0]->m_fValue, float(kNotch));
    EXPECT_EQ(rig.Caption(6155), "Kybd");
    EXPECT_STREQ(g->m_pszLongName, "Kybd Trk");
    EXPECT_EQ(g->m_iFlags, unsigned(kParamKnob | kParamStereoPair | kParamRangeIndex | kParamPower));
    g->SetValue(1.0f);
    EXPECT_STREQ(g->GetValueText(), "200$");
    g->SetValue(0.5f);
    EXPECT_STREQ(g->GetValueText(), "100$");
    g->m_iRangeIndex = 5;   // the key-tracking reference: key and octave
    g->m_iPower = 2;

    // Saved with the key-tracking kind, reloaded into a new module: the same kind and options.
    CStorage out;
    out.WriteObject(&rig.module);
    const std::vector<unsigned char> bytes(out.m_pBuffer, out.m_pBuffer + out.m_nPos);
    CParamEQ again;
    CStorage in;
    in.SetBuffer(bytes.data(), unsigned(bytes.size()));
    ASSERT_TRUE(in.ReadObject(&again));
    Rig back;
    back.Build(&again);
    CParam* h = again.m_pGain[0];
    EXPECT_EQ(h->m_iFlags, g->m_iFlags);
    EXPECT_EQ(h->m_iRangeIndex, 5);
    EXPECT_EQ(h->m_iPower, 2);
    EXPECT_STREQ(h->GetValueText(), "100$");

    rig.Choose(6021, kPeak);
    EXPECT_EQ(rig.Caption(6155), "Gain");
    EXPECT_EQ(rig.Caption(6003), "Gain");
    EXPECT_STREQ(g->m_pszLongName, "Gain");
    EXPECT_EQ(g->m_iFlags, unsigned(kParamKnob | kParamStereoPair));
    g->SetValue(0.25f);
    const std::string db = g->GetValueText();
    EXPECT_NE(db.find("6.00"), std::string::npos) << db;
    EXPECT_NE(db.find("dB"), std::string::npos) << db;
    EXPECT_NE(rig.Hint().find("Gain:"), std::string::npos) << rig.Hint();
}

// A drag in the plot goes through the knobs: the host hears of the values the drag changed only;
// a gain drag while "Mod" is lit writes the band's "Gain" without a status text.
TEST_F(ParametricPanel, PlotDragsReportOnlyWhatTheyChange)
{
    Rig rig;
    rig.module.m_pType[1]->SetValue(float(kPeak));
    CParam* automated[] = {rig.module.m_pFreq[1], rig.module.m_pReso[1], rig.module.m_pGain[1]};
    for (int i = 0; i < 3; i++) {
        automated[i]->m_iAutomationIndex = 10 + i;
        automated[i]->m_bHasControl = 1;
    }
    rig.Build();
    CFilterPlotControl* plot = rig.Plot();
    ASSERT_NE(plot, nullptr);
    auto drag = [&](float position, float gain, float width) {
        rig.server.calls.clear();
        plot->m_iSelectedBand = 1;
        plot->m_fDragPosition = position;
        plot->m_fDragGain = gain;
        plot->m_fDragWidth = width;
        plot->NotifyOwner(0);
    };
    drag(0.25f, -10.0f, -10.0f);
    EXPECT_EQ(rig.Lights(6151, 6154), "0100") << "the dragged band becomes the selected one";
    EXPECT_EQ(rig.module.m_pEditBand->m_fValue, 1.0f);
    EXPECT_FLOAT_EQ(rig.module.m_pFreq[1]->m_fValue, 0.25f);
    EXPECT_EQ(rig.server.calls, std::vector<std::string>{"PerformEdit 10"});
    EXPECT_EQ(rig.Status().rfind("Freq", 0), 0u) << rig.Status();

    drag(0.25f, -10.0f, 0.5f);
    EXPECT_FLOAT_EQ(rig.module.m_pGain[1]->m_fValue, 0.5f);
    EXPECT_EQ(rig.server.calls, (std::vector<std::string>{"PerformEdit 10", "PerformEdit 12"}));

    rig.Press(6156);
    const std::string status = rig.Status();
    drag(0.25f, -10.0f, -0.75f);
    EXPECT_FLOAT_EQ(rig.module.m_pGain[1]->m_fValue, -0.75f);
    EXPECT_FLOAT_EQ(rig.module.m_pMod[1]->m_fValue, 0.5f) << "\"Mod\" left alone";
    EXPECT_EQ(rig.server.calls, std::vector<std::string>{"PerformEdit 10"});
    // The curve follows the gain written directly: a cut at the band now.
    EXPECT_LT(plot->ResponseDb(0, double(CParamEQ::PositionToHz(0.25f))), -15.0);

    // A selection beyond the bands is ignored.
    rig.server.calls.clear();
    plot->m_iSelectedBand = 7;
    plot->m_fDragPosition = 0.9f;
    plot->NotifyOwner(0);
    EXPECT_TRUE(rig.server.calls.empty());
    EXPECT_FLOAT_EQ(rig.module.m_pFreq[1]->m_fValue, 0.25f);
    (void)status;
}

// The right curve appears only with the frame's stereo mode on and a split value that differs;
// a band set to "Off" leaves both curves.
TEST_F(ParametricPanel, RightCurveWithStereoAndSplitValues)
{
    Rig rig;
    rig.module.m_pType[0]->SetValue(float(kPeak));
    rig.module.m_pGain[0]->SetValue(0.5f);
    rig.module.m_pFreq[0]->SetValue(0.5f);
    rig.module.m_pFreq[0]->SetSecondValue(0.8f);
    rig.Build();
    CFilterPlotControl* plot = rig.Plot();
    rig.module.m_iChannels = 1;
    rig.panel->ComputeEQResponse();
    EXPECT_FALSE(plot->m_bSecondCurve);
    rig.module.m_iChannels = 2;
    rig.panel->ComputeEQResponse();
    ASSERT_TRUE(plot->m_bSecondCurve);
    const double left = CParamEQ::PositionToHz(0.5f), right = CParamEQ::PositionToHz(0.8f);
    EXPECT_NEAR(plot->ResponseDb(0, left), 12.0, 0.3);
    EXPECT_NEAR(plot->ResponseDb(CFilterPlotControl::kSecondOffset, right), 12.0, 0.3);
    EXPECT_LT(plot->ResponseDb(CFilterPlotControl::kSecondOffset, left), 3.0);
    // Same values on both sides: one curve.
    rig.module.m_pFreq[0]->SetSecondValue(0.5f);
    rig.panel->ComputeEQResponse();
    EXPECT_FALSE(plot->m_bSecondCurve);
    rig.module.m_pFreq[0]->SetSecondValue(0.8f);
    rig.Choose(6021, kOff);
    EXPECT_NEAR(plot->ResponseDb(0, left), 0.0, 1e-6);
    EXPECT_NEAR(plot->ResponseDb(CFilterPlotControl::kSecondOffset, right), 0.0, 1e-6);
    EXPECT_EQ(plot->m_bEnabled[0], 0);
}

// A band whose stored values give coefficients that are no numbers is left out of the curve.
TEST_F(ParametricPanel, BandsWithoutFiniteCoefficientsAreLeftOut)
{
    Rig rig;
    rig.module.m_pType[0]->SetValue(float(kOff));
    rig.module.m_pType[1]->SetValue(float(kPeak));
    rig.module.m_pGain[1]->m_fValue = 1e30f;   // A = 10^(0.6 x 1e30)
    rig.module.m_pType[2]->SetValue(float(kPeak));
    rig.module.m_pGain[2]->SetValue(0.25f);
    rig.module.m_pFreq[2]->SetValue(0.5f);
    rig.Build();
    CFilterPlotControl* plot = rig.Plot();
    for (double hz : {100.0, 632.456, 5000.0}) {
        const double dB = plot->ResponseDb(0, hz);
        EXPECT_TRUE(std::isfinite(dB)) << hz;
    }
    EXPECT_NEAR(plot->ResponseDb(0, 632.456), 6.0, 0.2) << "the sound band is still drawn";
}

// The curve is what the module plays: the "Presence EQ" bands, the panel's dB against the
// module's measured gain, at 44.1 and 48 kHz, with the highpass run as four stages.
TEST_F(ParametricPanel, CurveMatchesTheMeasuredSoundAtTheEngineRate)
{
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        auto setup = [](CParamEQ* m) {
            m->m_pType[0]->SetValue(float(kLowshelf));
            m->m_pFreq[0]->SetValue(0.3333f);
            m->m_pGain[0]->SetValue(-0.1f);
            m->m_pType[1]->SetValue(float(kPeak));
            m->m_pFreq[1]->SetValue(0.7254f);
            m->m_pGain[1]->SetValue(0.25f);
            m->m_pType[2]->SetValue(float(kHighpass));
            m->m_pFreq[2]->SetValue(0.1003f);
            m->m_pOrder[2]->SetValue(1.0f);   // four stages (a fraction is drawn as a blend of levels)
        };
        g_iSampleRate2 = rate;
        Rig rig;
        setup(&rig.module);
        rig.Build();
        CFilterPlotControl* plot = rig.Plot();
        EXPECT_EQ(plot->m_fSampleRate, float(rate));
        for (double hz : {30.0, 100.0, 1000.0, 3000.0, 10000.0, 18000.0}) {
            testsupport::ModuleHarness h(new CParamEQ, rate);
            setup(static_cast<CParamEQ*>(h.Module()));
            const double measured = testsupport::ToDb(h.GainAt(hz, 16, 32));
            EXPECT_NEAR(plot->ResponseDb(0, hz), measured, 0.5) << hz << " Hz";
        }
    }
}

}   // namespace
