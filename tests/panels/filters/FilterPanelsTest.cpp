// The filter and equaliser panels on the real modules in a patch window of the test's, which
// records the patch-edit lock and the commands sent to it: the resonant filters' mode combo,
// type pair and Mod/Sat pair; the comb and allpass key tracking switch, which moves the
// tuning's modulation and automation under the lock; the EQ3 pairs; the Equalizer's sliders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "BuiltSkin.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "MsgBox.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "editor/ComponentWindow.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"
#include "modules/filters/Comb.h"
#include "modules/filters/EQ3.h"
#include "modules/filters/Equalizer.h"
#include "modules/filters/ResonantFilter.h"
#include "modules/filters/kernels/FilterCode.h"
#include "panels/filters/FilterPanels.h"
#include "PanelRig.h"

namespace {

std::vector<std::string> g_boxes;

int RecordBox(const char*, const char* text, const char**, int)
{
    g_boxes.push_back(text ? text : "");
    return 1000;
}

bool LoadIvory()
{
    static int state = 0;
    if (state) return state == 1;
    static testsupport::TempDir data;
    state = testsupport::LoadBuiltSkin(data, &RecordBox, "Global.Knob") ? 1 : 2;
    return state == 1;
}

using RecordingServer = testsupport::PanelRigServer;

// The patch window: records the lock's begin and end, and every command with whether the lock
// was held and which control was current.
class RecordingCanvas : public CComponentWindowComponent {
public:
    void BeginPatchEdit() override
    {
        log.push_back("begin");
        depth++;
        CComponentWindowComponent::BeginPatchEdit();
    }
    void EndPatchEdit() override
    {
        CComponentWindowComponent::EndPatchEdit();
        depth--;
        log.push_back("end");
    }
    void OnAnyCommand(uint32_t id)
    {
        log.push_back("command " + std::to_string(id) + (depth > 0 ? " locked" : " unlocked"));
        current = m_pCurrentControl;
        CCmdTarget::DispatchCommand(this, id, &CComponentWindowComponent::messageMap);
    }
    DECLARE_MESSAGE_MAP()

    std::vector<std::string> log;
    int depth = 0;
    CWnd* current = nullptr;
};

BEGIN_MESSAGE_MAP(RecordingCanvas, CComponentWindowComponent)
ON_COMMAND_RANGE(1, 0xFFFFFFFFu, RecordingCanvas, OnAnyCommand)
END_MESSAGE_MAP()

template <class Panel, class Module>
struct Rig {
    KGUI root;
    CInstrument patch;
    RecordingCanvas* canvas = nullptr;
    RecordingServer server;
    Module module;
    std::unique_ptr<Panel> panel;

    Rig()
    {
        root.Init(40 * SkinMetrics::CellSize, 30 * SkinMetrics::CellSize, 256, false, nullptr, "filters");
        canvas = new RecordingCanvas;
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
    void Build(bool withModule = true)
    {
        panel = std::make_unique<Panel>();
        panel->m_pInstrumentWindow = canvas;
        panel->m_pHostServices = &server;
        panel->m_pMachine = withModule ? &module : nullptr;
        panel->CreatePanel(0, 0, nullptr, 0, canvas);
        panel->AttachMachine();
        panel->OnIdle();   // the display's first data: status texts show from then on
    }
    int Lit(int id) const
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        return s && s->m_pButton ? s->m_pButton->m_iFrame : -1;
    }
    // The LEDs of the switches from..to: 0 dark, 1 lit, - absent.
    std::string Lights(int from, int to) const
    {
        std::string s;
        for (int id = from; id <= to; ++id) s += Lit(id) < 0 ? "-" : std::to_string(Lit(id));
        return s;
    }
    // A press of a switch as its button reports it: the LED toggles, then the command.
    void Press(int id)
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        if (s && s->m_pButton) s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    // A choice in a combo's menu as the menu reports it.
    void Choose(int id, int item)
    {
        auto* c = dynamic_cast<CCombo*>(panel->ControlOf(id));
        ASSERT_NE(c, nullptr) << id;
        c->m_iSelected = item;
        if (c->m_pMenu) c->m_pMenu->SelectItem(item);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    std::vector<std::string> Items(int id) const
    {
        std::vector<std::string> items;
        auto* c = dynamic_cast<CCombo*>(panel->ControlOf(id));
        if (c && c->m_pMenu)
            for (int i = 0; i < c->m_pMenu->m_iItemCount; ++i) items.push_back(c->m_pMenu->m_pItems[i]);
        return items;
    }
    CParam* Param(int id) const
    {
        CControl* c = panel->ControlOf(id);
        return c ? c->GetParam() : nullptr;
    }
    std::string Status() const
    {
        return panel->m_pDisplay && panel->m_pDisplay->m_pStatus ? panel->m_pDisplay->m_pStatus->m_szText : "-";
    }
};

class FilterPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
        MsgBoxSetCallback(&RecordBox);
        g_boxes.clear();
    }
};

using MoogRig = Rig<CStandardFilterComponent, CMoogFilter>;

}   // namespace

TEST_F(FilterPanels, StandardFilterShowsTheModulesKernelsAndTypes)
{
    {
        MoogRig rig;
        rig.Build();
        EXPECT_EQ(rig.Items(6021), (std::vector<std::string>{"Lowpass", "Highpass", "Bandpass", "Notch"}));
        EXPECT_EQ(rig.Lights(6151, 6154), "1010") << "\"4 Pole\" and \"Mod\" lit";
        auto* first = dynamic_cast<CSwitch*>(rig.panel->ControlOf(6151));
        auto* second = dynamic_cast<CSwitch*>(rig.panel->ControlOf(6152));
        ASSERT_TRUE(first && second && first->m_pCaption && second->m_pCaption);
        EXPECT_STREQ(first->m_pCaption->m_szText, "4 Pole");
        EXPECT_STREQ(second->m_pCaption->m_szText, "8 Pole");
        EXPECT_EQ(rig.panel->ControlOf(6022), nullptr);
        EXPECT_EQ(rig.Param(6001), rig.module.m_pCutoff);
        EXPECT_EQ(rig.Param(6003), rig.module.m_pMod);
        EXPECT_EQ(rig.Param(6004), rig.module.m_pKybd);
        EXPECT_EQ(rig.Param(6021), rig.module.m_pMode);
    }
    {
        Rig<CStandardFilterComponent, C303Filter> acid;
        acid.Build();
        EXPECT_EQ(acid.Items(6021), (std::vector<std::string>{"Lowpass", "Highpass"}));
    }
    // A stored "Type" lights its switch only for 0 and 1; "Sat/Mod" likewise, and the knobs
    // edit "Sat" and "Drive" only for exactly 1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float type, satMod;
        const char* lights;
        bool sat;
    } stored[] = {{0, 0, "1010", false}, {1, 1, "0101", true},    {1.7f, 0, "0110", false}, {2, 0, "0010", false},
                  {10, 0, "0010", false}, {-1, 0, "0010", false}, {nan, nan, "0000", false}};
    for (const auto& s : stored) {
        MoogRig rig;
        rig.module.m_pType->m_fValue = s.type;
        rig.module.m_pSatMod->m_fValue = s.satMod;
        rig.Build();
        EXPECT_EQ(rig.Lights(6151, 6154), s.lights) << s.type << " " << s.satMod;
        EXPECT_EQ(rig.Param(6003), s.sat ? rig.module.m_pSat : rig.module.m_pMod);
        EXPECT_EQ(rig.Param(6004), s.sat ? rig.module.m_pDrive : rig.module.m_pKybd);
    }
    // A stored "Mode" beyond the kernels shows the entry the module plays.
    MoogRig beyond;
    beyond.module.m_pMode->m_fValue = 7.0f;
    beyond.Build();
    auto* mode = dynamic_cast<CCombo*>(beyond.panel->ControlOf(6021));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->m_iSelected, beyond.module.ModeEntry());
    EXPECT_EQ(mode->m_pMenu->m_iSelected, 3);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(FilterPanels, StandardFilterSwitchesRebindWithoutStatusOrReport)
{
    MoogRig rig;
    rig.module.m_pSat->m_iAutomationIndex = 3;
    rig.module.m_pType->m_iAutomationIndex = 4;
    rig.Build();
    const std::string status = rig.Status();
    rig.Press(6154);
    EXPECT_EQ(rig.module.m_pSatMod->m_fValue, 1.0f);
    EXPECT_EQ(rig.Param(6003), rig.module.m_pSat);
    EXPECT_EQ(rig.Param(6004), rig.module.m_pDrive);
    EXPECT_EQ(rig.Lights(6153, 6154), "01");
    rig.Press(6152);
    EXPECT_EQ(rig.module.m_pType->m_fValue, 1.0f);
    EXPECT_EQ(rig.Lights(6151, 6152), "01");
    // Pressing the lit one keeps it lit.
    rig.Press(6152);
    EXPECT_EQ(rig.Lights(6151, 6152), "01");
    EXPECT_EQ(rig.module.m_pType->m_fValue, 1.0f);
    rig.Press(6153);
    EXPECT_EQ(rig.module.m_pSatMod->m_fValue, 0.0f);
    EXPECT_EQ(rig.Param(6003), rig.module.m_pMod);
    EXPECT_EQ(rig.Param(6004), rig.module.m_pKybd);
    rig.Press(6151);
    EXPECT_EQ(rig.module.m_pType->m_fValue, 0.0f);
    EXPECT_EQ(rig.Status(), status);
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
    // Other ids do nothing.
    rig.Press(6155);
    EXPECT_EQ(rig.Lights(6151, 6155), "1010-");

    // A module with three type names gets the type combo instead of the pair; its choice
    // writes "Type" with no status text and no report.
    MoogRig three;
    three.module.AddTypeName("12 Pole");
    three.Build();
    EXPECT_EQ(three.Lights(6151, 6152), "--");
    EXPECT_EQ(three.Items(6022), (std::vector<std::string>{"4 Pole", "8 Pole", "12 Pole"}));
    const std::string before = three.Status();
    three.Choose(6022, 2);
    EXPECT_EQ(three.module.m_pType->m_fValue, 2.0f);
    EXPECT_EQ(three.Status(), before);
    EXPECT_TRUE(three.server.calls.empty());

    // Without a module nothing is made at attach and the switches do nothing.
    MoogRig bare;
    bare.Build(false);
    EXPECT_EQ(bare.Lights(6151, 6154), "----");
    bare.Press(6154);
    bare.Choose(6021, 1);
}

TEST_F(FilterPanels, ModeComboMakesTheKernelCurrentWithItsState)
{
    MoogRig rig;
    rig.module.m_pMode->m_iAutomationIndex = 9;
    rig.module.m_pMode->m_bHasControl = 1;
    rig.Build();
    FilterCode* bandpass = rig.module.Kernel(2, 0);
    ASSERT_NE(bandpass, nullptr);
    // State the kernel holds: a reset would put the ramp back.
    bandpass->m_CutoffRamp.m_fValue = 0.3125f;
    bandpass->m_CutoffRamp.m_iRemaining = 17;
    rig.Choose(6021, 2);
    EXPECT_EQ(rig.module.m_pMode->m_fValue, 2.0f);
    EXPECT_EQ(rig.module.m_iSelected, 2);
    EXPECT_EQ(rig.module.m_pFilter, bandpass);
    EXPECT_EQ(bandpass->m_CutoffRamp.m_fValue, 0.3125f);
    EXPECT_EQ(bandpass->m_CutoffRamp.m_iRemaining, 17);
    ASSERT_FALSE(rig.server.calls.empty());
    EXPECT_EQ(rig.server.calls.back(), "PerformEdit 9") << "the standard combo handling reports it";

    // An item beyond the kernels leaves the current kernel.
    Rig<CStandardFilterComponent, C303Filter> acid;
    acid.Build();
    FilterCode* running = acid.module.m_pFilter;
    acid.Choose(6021, 3);
    EXPECT_EQ(acid.module.m_pFilter, running);
    EXPECT_EQ(acid.module.m_iSelected, 0);
}

namespace {

template <class Module>
void KeyTrackingMovesTheTuning(bool comb)
{
    Rig<CCombFilterComponent, Module> rig;
    CBox* lfo = rig.patch.AddBox("Modulator");
    ASSERT_NE(lfo, nullptr);
    rig.module.m_pFreq->SetModSource(0, lfo, 0.5f);
    rig.module.m_pFreq->m_iSourceCount = 1;
    rig.module.m_pFreq->m_iAutomationIndex = 5;
    rig.module.m_pFreq->m_bHasControl = 1;
    rig.Build();
    FilterCode* k0 = rig.module.Kernel(0, 0);
    FilterCode* k1 = rig.module.Kernel(0, 1);
    ASSERT_TRUE(k0 && k1);
    k0->m_CutoffRamp.m_iRemaining = 12;
    k1->m_CutoffRamp.m_iRemaining = 12;
    EXPECT_EQ(rig.Param(6001), rig.module.m_pFreq);

    rig.Press(6151);
    EXPECT_EQ(rig.module.m_pKybdTrk->m_fValue, 1.0f);
    EXPECT_EQ(rig.Param(6001), rig.module.m_pScale);
    EXPECT_EQ(rig.module.m_pScale->m_iSourceCount, 1);
    EXPECT_EQ(rig.module.m_pScale->m_pSources[0], lfo);
    EXPECT_EQ(rig.module.m_pScale->m_iAutomationIndex, 5);
    EXPECT_EQ(rig.module.m_pFreq->m_iAutomationIndex, -1);
    EXPECT_EQ(rig.canvas->log, (std::vector<std::string>{"begin", "command 8420 locked", "end"}));
    EXPECT_EQ(rig.canvas->current, rig.panel->ControlOf(6001));
    EXPECT_NE(rig.Status().find(" ON"), std::string::npos) << rig.Status();
    // The comb jumps to its new delay; the allpass keeps its ramps.
    EXPECT_EQ(k0->m_CutoffRamp.m_iRemaining, comb ? -1 : 12);
    EXPECT_EQ(k1->m_CutoffRamp.m_iRemaining, comb ? -1 : 12);

    rig.canvas->log.clear();
    rig.Press(6151);
    EXPECT_EQ(rig.module.m_pKybdTrk->m_fValue, 0.0f);
    EXPECT_EQ(rig.Param(6001), rig.module.m_pFreq);
    EXPECT_EQ(rig.module.m_pFreq->m_iSourceCount, 1);
    EXPECT_EQ(rig.module.m_pFreq->m_pSources[0], lfo);
    EXPECT_EQ(rig.module.m_pFreq->m_iAutomationIndex, 5);
    EXPECT_EQ(rig.canvas->log, (std::vector<std::string>{"begin", "command 8420 locked", "end"}));
    EXPECT_NE(rig.Status().find("OFF"), std::string::npos) << rig.Status();
}

}   // namespace

TEST_F(FilterPanels, KeyTrackingMovesModulationAndAutomationUnderTheLock)
{
    KeyTrackingMovesTheTuning<CCombFilter>(true);
    KeyTrackingMovesTheTuning<CAllpassFilter>(false);

    // No automation, or an index that names no slot (the commands past the slots are other
    // commands of the window): the tuning moves, nothing is dispatched.
    for (int index : {-1, 128, 128 + 290, -2}) {
        Rig<CCombFilterComponent, CCombFilter> rig;
        rig.module.m_pFreq->m_iAutomationIndex = index;
        rig.Build();
        rig.Press(6151);
        EXPECT_EQ(rig.Param(6001), rig.module.m_pScale) << index;
        EXPECT_EQ(rig.canvas->log, (std::vector<std::string>{"begin", "end"})) << index;
    }
    // Stored key tracking binds "Scale" from the start.
    Rig<CAllpassFilterComponent, CAllpassFilter> tracked;
    tracked.module.m_pKybdTrk->SetValue(1.0f);
    tracked.Build();
    EXPECT_EQ(tracked.Param(6001), tracked.module.m_pScale);
    EXPECT_EQ(tracked.Lit(6151), 1);
}

TEST_F(FilterPanels, EQ3PairsAndPoles)
{
    const struct {
        float freqLoMid, mode;
        const char* lights;   // Bands Freqs 2pole 4pole
        bool freqs;
    } stored[] = {{0, 0, "1010", false}, {1, 1, "0101", true}, {0.5f, 3, "0000", true}, {-1, -1, "0000", true}};
    for (const auto& s : stored) {
        Rig<CEQ3Component, CEQ3> rig;
        rig.module.m_pFreqLoMid->m_fValue = s.freqLoMid;
        rig.module.m_pMode->m_fValue = s.mode;
        rig.Build();
        EXPECT_EQ(rig.Lights(6151, 6154), s.lights) << s.freqLoMid << " " << s.mode;
        EXPECT_EQ(rig.Param(6001), s.freqs ? rig.module.m_pFreq1 : rig.module.m_pLow);
        EXPECT_EQ(rig.Param(6002), s.freqs ? rig.module.m_pFreq2 : rig.module.m_pMid);
        EXPECT_EQ(rig.Param(6003), rig.module.m_pHi);
        EXPECT_EQ(rig.Param(6004), rig.module.m_pAmount);
    }
    Rig<CEQ3Component, CEQ3> rig;
    rig.module.m_pFreqLoMid->SetValue(1.0f);
    rig.module.m_pFreqLoMid->m_iAutomationIndex = 2;
    rig.Build();
    const std::string status = rig.Status();
    rig.Press(6151);
    EXPECT_EQ(rig.module.m_pFreqLoMid->m_fValue, 0.0f);
    EXPECT_EQ(rig.Param(6001), rig.module.m_pLow);
    EXPECT_EQ(rig.Param(6002), rig.module.m_pMid);
    EXPECT_EQ(rig.Lights(6151, 6152), "10");
    rig.Press(6154);
    EXPECT_EQ(rig.module.m_pMode->m_fValue, 1.0f);
    EXPECT_EQ(rig.Lights(6151, 6154), "1001");
    rig.Press(6152);
    EXPECT_EQ(rig.Param(6001), rig.module.m_pFreq1);
    EXPECT_EQ(rig.Param(6002), rig.module.m_pFreq2);
    EXPECT_EQ(rig.Status(), status);
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
}

TEST_F(FilterPanels, EqualizerSlidersStepByTheSmallSliderWidth)
{
    Rig<CEqualizerComponent, CEqualizer> rig;
    rig.Build();
    const PanelGrid& g = rig.panel->Grid();
    CBitmapPicture* strip = SkinBitmap("Global.Slider.Small");
    ASSERT_NE(strip, nullptr);
    const int w = strip->m_iCellPitch;
    ASSERT_GT(w, 0);
    for (int i = 0; i < 10; ++i) {
        auto* s = dynamic_cast<CSlider*>(rig.panel->ControlOf(6172 + i));
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->GetParam(), rig.module.m_pBand[i]) << i;
        ASSERT_NE(s->m_pInner, nullptr);
        EXPECT_EQ(s->m_pInner->m_rcWindow.left - rig.panel->m_rcWindow.left, (g.U * g.X0 + 10) / 20 + i * w) << i;
    }
    EXPECT_EQ(rig.panel->ControlOf(6182), nullptr);
    EXPECT_EQ(rig.panel->ControlOf(6171)->GetParam(), rig.module.m_pOut);

    // A slider move goes through the standard slider handler: "%s%3d" and a host report.
    rig.module.m_pBand[3]->m_iAutomationIndex = 7;
    rig.module.m_pBand[3]->m_bHasControl = 1;
    CControl* s = rig.panel->ControlOf(6175);
    rig.module.m_pBand[3]->m_bUserChanged = 1;   // as a drag marks it
    s->SetValueNotify(0.25f);
    EXPECT_NEAR(rig.module.m_pBand[3]->m_fValue, 0.25f, 1e-6f);
    EXPECT_NE(rig.Status(), "");
    ASSERT_FALSE(rig.server.calls.empty());
    EXPECT_EQ(rig.server.calls.back(), "PerformEdit 7");
}
