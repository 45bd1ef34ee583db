// The effect panels on the built skin, each with its real module: what the controls are bound
// to and show, the reverb's "early" switch (the modulation switch), the chorus's exclusive
// filter switches and its voice warning on the status line, the repeater's beat and count texts
// (with a status line too narrow for its label), and hostile stored values in the combos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BuiltSkin.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "MsgBox.h"
#include "Param.h"
#include "TestSupport.h"
#include "editor/ComponentWindow.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"
#include "modules/effects/Chorus.h"
#include "modules/effects/Echo.h"
#include "modules/effects/Phaser.h"
#include "modules/effects/PitchShift.h"
#include "modules/effects/Repeater.h"
#include "modules/effects/Reverb.h"
#include "panels/effects/EffectPanels.h"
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

// A panel of type P on module M in a canvas with a recording host.
template <class P, class M>
struct Rig {
    KGUI root;
    CInstrument patch;
    CComponentWindowComponent* canvas = nullptr;
    RecordingServer server;
    M module;
    std::unique_ptr<P> panel;

    Rig()
    {
        root.Init(40 * SkinMetrics::CellSize, 30 * SkinMetrics::CellSize, 256, false, nullptr, "effects");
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
    void Build()
    {
        panel = std::make_unique<P>();
        panel->m_pInstrumentWindow = canvas;
        panel->m_pMachine = &module;
        panel->CreatePanel(0, 0, nullptr, 0, canvas);
        panel->AttachMachine();
        panel->OnIdle();   // the display takes status texts after its first tick
    }
    CSwitch* Switch(int id) const { return dynamic_cast<CSwitch*>(panel->ControlOf(id)); }
    int Lit(int id) const
    {
        CSwitch* s = Switch(id);
        return s && s->m_pButton ? s->m_pButton->m_iFrame : -1;
    }
    // A press of a switch as its button reports it: the LED toggles, then the command.
    void Press(int id)
    {
        CSwitch* s = Switch(id);
        ASSERT_NE(s, nullptr);
        s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    // A knob turned to v as the knob reports it.
    void Turn(int id, float v)
    {
        CControl* k = panel->ControlOf(id);
        ASSERT_NE(k, nullptr);
        ASSERT_NE(k->GetParam(), nullptr);
        k->GetParam()->SetValue(v);
        k->SetParam(k->GetParam());
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    std::string Status() const
    {
        return panel->m_pDisplay && panel->m_pDisplay->m_pStatus ? panel->m_pDisplay->m_pStatus->m_szText : "-";
    }
    std::string ComboText(int id) const
    {
        auto* c = dynamic_cast<CCombo*>(panel->ControlOf(id));
        return c && c->m_pMenu ? c->m_pMenu->m_szText : "-";
    }
    std::string Caption(int id) const
    {
        CSwitch* s = Switch(id);
        return s && s->m_pCaption ? s->m_pCaption->m_szText : "-";
    }
};

class EffectPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
        MsgBoxSetCallback(&RecordBox);
        g_boxes.clear();
    }
    void TearDown() override { EXPECT_TRUE(g_boxes.empty()) << g_boxes.front(); }
};

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}   // namespace

TEST_F(EffectPanels, ReverbEarlySwitchIsTheModulationSwitch)
{
    Rig<CReverbComponent, CReverb> rig;
    rig.module.m_pMod->SetValue(1.0f);
    rig.module.m_pEarly->SetValue(0.7f);
    rig.Build();
    const CReverb& r = rig.module;
    const std::vector<std::pair<int, CParam*>> bound = {
        {6001, r.m_pDecay}, {6002, r.m_pSize},   {6003, r.m_pDry},  {6004, r.m_pWet},    {6005, r.m_pPre},
        {6006, r.m_pFeedback}, {6007, r.m_pDamp}, {6008, r.m_pPan}, {6009, r.m_pLP},     {6010, r.m_pLPGain},
        {6011, r.m_pHP},    {6012, r.m_pHPGain}, {6021, r.m_pType}, {6151, r.m_pFilter}, {6152, r.m_pSync},
        {6153, r.m_pMod},   {6154, r.m_pStereo}, {6171, r.m_pOut},  {6172, r.m_pEarly}};
    for (const auto& [id, p] : bound) {
        ASSERT_NE(rig.panel->ControlOf(id), nullptr) << id;
        EXPECT_EQ(rig.panel->ControlOf(id)->GetParam(), p) << id;
    }
    // Bound, the switch shows its parameter's name.
    EXPECT_EQ(rig.Caption(6153), "Mod");
    EXPECT_EQ(rig.Caption(6151), "Filter");
    EXPECT_EQ(rig.Lit(6153), 1);

    rig.Press(6153);
    EXPECT_EQ(r.m_pMod->m_fValue, 0.0f);
    EXPECT_FLOAT_EQ(r.m_pEarly->m_fValue, 0.7f);
    const std::string status = rig.Status();
    EXPECT_EQ(status.compare(0, 4, "Mod:"), 0) << status;
    EXPECT_TRUE(EndsWith(status, "OFF")) << status;

    // The "Early" slider stands right under the level slider, in its column.
    const CRect level = rig.panel->ControlOf(6171)->m_rcWindow, early = rig.panel->ControlOf(6172)->m_rcWindow;
    EXPECT_EQ(early.left, level.left);
    EXPECT_GE(early.top, level.bottom);
    EXPECT_LE(early.top, level.bottom + SkinMetrics::CellSize);
}

// A combo shows the item of its parameter's value, the last one beyond the items and none for
// a negative value.
TEST_F(EffectPanels, CombosShowTheirItemForAnyStoredValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        const char* reverb;
        const char* phaser;
        const char* pitch;
        const char* wave;
    };
    const Case cases[] = {
        {0.0f, "Hall", "1 Stage", "2 stage", "Sine"},
        {3.0f, "BigHall", "4 Stages", "2 stage", "Saw"},
        {4.0f, "Live", "5 Stages", "2 stage", "Saw"},
        {5.0f, "Drum box", "6 Stages", "2 stage", "Saw"},
        {7.0f, "Megaverb", "8 Stages", "2 stage", "Saw"},
        {1e9f, "Megaverb", "8 Stages", "2 stage", "Saw"},
        {-1.0f, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Rig<CReverbComponent, CReverb> reverb;
        reverb.module.m_pType->SetValue(c.value);
        reverb.Build();
        EXPECT_EQ(reverb.ComboText(6021), c.reverb);
        Rig<CPhaserComponent, CPhaser> phaser;
        phaser.module.m_pType->SetValue(c.value);
        phaser.Build();
        EXPECT_EQ(phaser.ComboText(6021), c.phaser);
        Rig<CPitchShiftComponent, CPitchShift> pitch;
        pitch.module.m_pType->SetValue(c.value);
        pitch.Build();
        EXPECT_EQ(pitch.ComboText(6021), c.pitch);
        Rig<CChorusComponent, CChorus> chorus;
        chorus.module.m_pWaveform->SetValue(c.value);
        chorus.Build();
        EXPECT_EQ(chorus.ComboText(6022), c.wave);
    }
    // A value that is no number does not pick an item past the list.
    Rig<CChorusComponent, CChorus> chorus;
    chorus.module.m_pWaveform->SetValue(nan);
    chorus.Build();
    const std::string shown = chorus.ComboText(6022);
    EXPECT_TRUE(shown == "" || shown == "Sine" || shown == "Saw") << shown;
}

TEST_F(EffectPanels, ChorusFilterSwitchesExcludeEachOtherQuietly)
{
    struct Case {
        float fb, ch;   // before
        int press;
        float wantFb, wantCh;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 6154, 0.0f, 1.0f},   // "Flt CH" on turns "Flt FB" off
        {0.0f, 1.0f, 6153, 1.0f, 0.0f},   // and the other way round
        {1.0f, 0.0f, 6153, 0.0f, 0.0f},   // switching one off leaves the other
        {0.0f, 1.0f, 6154, 0.0f, 0.0f},
        {0.0f, 0.0f, 6153, 1.0f, 0.0f},
        {1.0f, 1.0f, 6153, 0.0f, 1.0f},   // both on from a stored patch: the pressed one goes off, the other stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fb) + " " + std::to_string(c.ch) + " press " + std::to_string(c.press));
        Rig<CChorusComponent, CChorus> rig;
        CChorus& m = rig.module;
        m.m_pFltFB->SetValue(c.fb);
        m.m_pFltCH->SetValue(c.ch);
        // Both automated: only the pressed one may reach the host.
        m.m_pFltFB->m_iAutomationIndex = 4;
        m.m_pFltFB->m_bHasControl = 1;
        m.m_pFltCH->m_iAutomationIndex = 5;
        m.m_pFltCH->m_bHasControl = 1;
        rig.Build();
        // Pressed by the user: the pressed switch's edit goes to the host, the forced one's not.
        (c.press == 6153 ? m.m_pFltFB : m.m_pFltCH)->m_bUserChanged = 1;
        rig.Press(c.press);
        EXPECT_EQ(m.m_pFltFB->m_fValue, c.wantFb);
        EXPECT_EQ(m.m_pFltCH->m_fValue, c.wantCh);
        EXPECT_EQ(rig.Lit(6153), c.wantFb != 0.0f ? 1 : 0);
        EXPECT_EQ(rig.Lit(6154), c.wantCh != 0.0f ? 1 : 0);
        const std::string own = c.press == 6153 ? " 4" : " 5", other = c.press == 6153 ? " 5" : " 4";
        EXPECT_EQ(rig.server.calls, std::vector<std::string>{"PerformEdit" + own});
        for (const std::string& call : rig.server.calls) EXPECT_FALSE(EndsWith(call, other)) << call;
        // The status names the pressed switch only.
        const std::string status = rig.Status();
        EXPECT_EQ(status.rfind(c.press == 6153 ? "Filter Feedback:" : "Filter Chorus:", 0), 0u) << status;
    }
}

TEST_F(EffectPanels, ChorusStatusLineRestsOnTheVoiceWarning)
{
    Rig<CChorusComponent, CChorus> rig;
    rig.Build();
    const int64_t clock = g_lGuiClockMs;
    const std::string warning = "Too many voices(<128)";
    rig.panel->OnIdle();
    EXPECT_NE(rig.Status(), warning);

    rig.module.m_bTooManyVoices = 1;
    rig.panel->OnIdle();
    EXPECT_EQ(rig.Status(), warning);
    // A knob's 6000 ms message passes; the line comes back to the warning at the next tick.
    rig.Turn(6003, 0.25f);
    EXPECT_EQ(rig.Status().compare(0, 7, "Amount:"), 0) << rig.Status();
    rig.panel->OnIdle();
    EXPECT_EQ(rig.Status(), warning);
    g_lGuiClockMs += 7000;
    rig.panel->OnIdle();
    EXPECT_EQ(rig.Status(), warning);

    // Once the flag drops the line is empty at the next tick, and stays so.
    rig.module.m_bTooManyVoices = 0;
    rig.panel->OnIdle();
    EXPECT_EQ(rig.Status(), "");
    EXPECT_EQ(rig.panel->m_bVoiceWarning, 0);
    rig.Turn(6003, 0.5f);
    g_lGuiClockMs += 7000;
    rig.panel->OnIdle();
    EXPECT_EQ(rig.Status(), "");
    g_lGuiClockMs = clock;
}

TEST_F(EffectPanels, ChorusAdvancedRowsFollowAdv)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float adv;
        bool advanced;
    } cases[] = {{0.0f, false}, {1.0f, true}, {0.5f, true}, {-1.0f, false}, {inf, false}, {std::nanf(""), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adv);
        Rig<CChorusComponent, CChorus> rig;
        rig.module.m_pAdv->m_fValue = c.adv;
        rig.Build();
        EXPECT_EQ(rig.panel->m_iCellsHigh, (c.advanced ? 12 : 9) + (rig.panel->m_bDisplayExpanded ? 2 : 0));
        EXPECT_EQ(rig.panel->LayoutIndex(), c.advanced ? 1 : 0);
        const CChorus& m = rig.module;
        const std::vector<std::pair<int, CParam*>> extra = {
            {6009, m.m_pXFeed}, {6010, m.m_pWidth}, {6011, m.m_pLP}, {6012, m.m_pHP}, {6173, m.m_pFBD}};
        for (const auto& [id, p] : extra) {
            CControl* k = rig.panel->ControlOf(id);
            if (!c.advanced) {
                EXPECT_EQ(k, nullptr) << id;
                continue;
            }
            ASSERT_NE(k, nullptr) << id;
            EXPECT_EQ(k->GetParam(), p) << id;
        }
        // The slider column at the display's right edge: level, phase offset, feedback delay.
        const CRect level = rig.panel->ControlOf(6171)->m_rcWindow, phase = rig.panel->ControlOf(6172)->m_rcWindow;
        EXPECT_EQ(phase.left, level.left);
        EXPECT_GE(phase.top, level.bottom);
        if (c.advanced) {
            const CRect fbd = rig.panel->ControlOf(6173)->m_rcWindow;
            EXPECT_EQ(fbd.left, level.left);
            EXPECT_GE(fbd.top, phase.bottom);
        }
        // The "Adv" LED reports to the panel's callback, not through the message map.
        CSwitch* adv = rig.Switch(6155);
        ASSERT_TRUE(adv && adv->m_pButton);
        EXPECT_EQ(adv->m_pButton->m_pOwner, nullptr);
        EXPECT_EQ(adv->m_pButton->m_pCallbackTarget, rig.panel.get());
        EXPECT_EQ(adv->m_pButton->m_uCommandId, 6155u);
    }
}

TEST_F(EffectPanels, RepeaterWordsIntervalInBeatsAndRepeatsAsACount)
{
    struct Case {
        int id;
        float value;
        float sync;
        const char* text;   // in the label
        const char* tail;   // the number behind it
    };
    const Case cases[] = {
        {6001, 0.3f, 1.0f, "2.375beat", " 38"},   // 8 * 8 * 0.3 = 19.2 steps, 19 with "Sync"
        {6001, 0.3f, 0.0f, "2.400beat", " 38"},
        {6001, 1.0f, 1.0f, "8.000beat", "127"},
        {6001, 0.0f, 0.0f, "0.000beat", "  0"},
        {6002, 1.0f, 1.0f, nullptr, "AUTO"},
        {6002, 0.5f, 1.0f, nullptr, "  16"},
        {6002, 0.0f, 1.0f, nullptr, "   0"},
        {6002, 0.99f, 1.0f, nullptr, "  31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value) + " sync " + std::to_string(c.sync));
        Rig<CRepeaterComponent, CRepeater> rig;
        rig.module.m_pSync->SetValue(c.sync);
        rig.Build();
        rig.panel->m_iStatusColumns = 40;   // room for the whole label
        rig.Turn(c.id, c.value);
        const std::string status = rig.Status();
        EXPECT_TRUE(EndsWith(status, c.tail)) << status;
        EXPECT_EQ(status.compare(0, 6, c.id == 6001 ? "Interv" : "Repeat"), 0) << status;
        if (c.text) {
            EXPECT_NE(status.find(std::string(":") + c.text + "|"), std::string::npos) << status;
        }
    }
    // The label is cut to the status line less five characters, at nothing for a narrow line.
    for (int columns : {21, 10, 5, 3, 0, -100}) {
        SCOPED_TRACE(columns);
        Rig<CRepeaterComponent, CRepeater> rig;
        rig.Build();
        rig.panel->m_iStatusColumns = columns;
        const size_t room = size_t(std::max(0, columns - 5));
        rig.Turn(6001, 0.3f);
        EXPECT_EQ(rig.Status(), std::string("Interval:2.375beat|").substr(0, room) + " 38");
        rig.Turn(6002, 1.0f);
        const std::string label = CStandardComponent::FormatParamLabel(rig.panel->ControlOf(6002), nullptr);
        EXPECT_EQ(label.compare(0, 7, "Repeat:"), 0) << label;
        EXPECT_EQ(rig.Status(), label.substr(0, room) + "AUTO");
    }
}
