// The panels of the dynamics and waveshaping modules, the stereo widener and the boost filter:
// what each control is bound to, the radio pairs that stand for one parameter (lit from any
// stored value, written quietly), the gain-reduction meter of the compressor and the limiter,
// the compressor's passing "Gain Reduction" message, the combos' texts, the soft clipper's
// two "Dist" parameters and the pan spread combo's place on larger cells.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "gui/WaveControl.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/effects-dynamics/Clipper.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Distortion.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/effects-dynamics/Folder.h"
#include "modules/effects-dynamics/Limiter.h"
#include "modules/effects-dynamics/Maximizer.h"
#include "modules/effects-dynamics/StereoEnhancer.h"
#include "panels/effects-dynamics/DynamicsPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

using Bindings = std::vector<std::pair<int, CParam*>>;

template <class M>
M* ModuleOf(PanelRig& rig)
{
    return dynamic_cast<M*>(rig.Module());
}

CTablePanel* TableOf(PanelRig& rig)
{
    return dynamic_cast<CTablePanel*>(rig.Panel());
}

// A press of a switch as its button reports it: the LED toggles, then the command.
void Press(PanelRig& rig, int id)
{
    auto* s = dynamic_cast<CSwitch*>(TableOf(rig)->ControlOf(id));
    ASSERT_NE(s, nullptr) << id;
    s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
    rig.Command(uint32_t(id));
}

int Lit(PanelRig& rig, int id)
{
    return rig.Lit(TableOf(rig)->ControlOf(id));
}

}   // namespace

// Every control on the parameter of its table row; the level slider on "Out"; the panel's
// size in cells.
TEST(DynamicsPanels, ControlsBoundToTheirParameters)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    struct Case {
        const char* type;
        int cellsHigh;   // collapsed
        std::function<Bindings(CMachine*)> bound;
    };
    const Case cases[] = {
        {"Compressor", 7,
         [](CMachine* m) {
             auto* c = dynamic_cast<CCompressor*>(m);
             return Bindings{{6001, c->m_pAttack},    {6002, c->m_pRelease}, {6003, c->m_pRatio},
                             {6004, c->m_pThres},     {6005, c->m_pKnee},    {6006, c->m_pGain},
                             {6007, c->m_pSidechain}, {6008, c->m_pMix},     {6153, c->m_pMonitor},
                             {6171, c->m_pOut}};
         }},
        {"Limiter", 5,
         [](CMachine* m) {
             auto* c = dynamic_cast<CLimiter*>(m);
             return Bindings{{6001, c->m_pAttack}, {6002, c->m_pRelease}, {6003, c->m_pThres},
                             {6004, c->m_pKnee},   {6151, c->m_pLink},    {6152, c->m_pMonitor},
                             {6171, c->m_pOut}};
         }},
        {"Maximizer", 5,
         [](CMachine* m) {
             auto* c = dynamic_cast<CMaximizer*>(m);
             return Bindings{{6001, c->m_pAmount}, {6002, c->m_pLow}, {6003, c->m_pProcess}, {6004, c->m_pPeak},
                             {6171, c->m_pOut}};
         }},
        {"Distortion", 5,
         [](CMachine* m) {
             auto* c = dynamic_cast<CDistortion*>(m);
             return Bindings{{6001, c->m_pAmount}, {6002, c->m_pDrive}, {6003, c->m_pBits}, {6004, c->m_pRate},
                             {6021, c->m_pType},   {6151, c->m_pHQ},    {6171, c->m_pOut}};
         }},
        {"Folder", 5,
         [](CMachine* m) {
             auto* c = dynamic_cast<CFolder*>(m);
             return Bindings{{6001, c->m_pAmount}, {6002, c->m_pFolds}, {6003, c->m_pSymmetry}, {6004, c->m_pFBack},
                             {6021, c->m_pType},   {6153, c->m_pHQ},    {6171, c->m_pOut}};
         }},
        {"SoftClip", 7,
         [](CMachine* m) {
             auto* c = dynamic_cast<CClipper*>(m);
             return Bindings{{6001, c->m_pThres},      {6002, c->m_pSoft},    {6003, c->m_pDrive},
                             {6004, c->m_pAmount},     {6005, c->m_pDistAmount}, {6006, c->m_pBits},
                             {6007, c->m_pBias},       {6008, c->m_pNoise},   {6151, c->m_pDistOn},
                             {6152, c->m_pAutoGain},   {6153, c->m_pHQ},      {6154, c->m_pDiff},
                             {6171, c->m_pOut}};
         }},
        {"PanSpread", 5,
         [](CMachine* m) {
             auto* c = dynamic_cast<CStereoEnhancer*>(m);
             return Bindings{{6001, c->m_pAmount}, {6002, c->m_pFreq}, {6003, c->m_pLow}, {6004, c->m_pHi},
                             {6021, c->m_pMode},   {6171, c->m_pOut}};
         }},
        {"Boost", 5,
         [](CMachine* m) {
             auto* c = dynamic_cast<CBoostFilter*>(m);
             return Bindings{{6001, c->m_pBoost}, {6002, c->m_pTune},   {6003, c->m_pLow}, {6004, c->m_pHigh},
                             {6021, c->m_pStages}, {6171, c->m_pOut}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        PanelRig rig;
        ASSERT_TRUE(rig.Open("Effect", c.type));
        CTablePanel* panel = TableOf(rig);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->m_iCellsWide, 10);
        EXPECT_EQ(panel->m_iCellsHigh, c.cellsHigh + (panel->m_bDisplayExpanded ? 2 : 0));
        for (const auto& [id, p] : c.bound(rig.Module())) {
            ASSERT_NE(p, nullptr) << id;
            CControl* control = panel->ControlOf(id);
            ASSERT_NE(control, nullptr) << id;
            EXPECT_EQ(control->GetParam(), p) << id;
        }
        // The radio switches stand for a value: bound to nothing.
        for (int id : {6151, 6152}) {
            const PanelRow* row = panel->RowOf(id);
            if (row && row->kind == PanelRowKind::Radio) {
                EXPECT_EQ(panel->ControlOf(id)->GetParam(), nullptr) << id;
            }
        }
    }
}

// A radio pair lights the switch of the stored value (none for a value no switch stands for),
// and a press writes its value with no status text and nothing sent to the host, even for an
// automated parameter; pressing the lit switch again changes nothing.
TEST(DynamicsPanels, RadioPairsFollowTheirParameter)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    struct Case {
        const char* type;
        std::function<CParam*(CMachine*)> param;
        float first, second;   // the values of 6151 and 6152
    };
    const Case cases[] = {
        {"Compressor", [](CMachine* m) { return dynamic_cast<CCompressor*>(m)->m_pMode; }, 0.0f, 1.0f},
        {"Folder", [](CMachine* m) { return dynamic_cast<CFolder*>(m)->m_pMode; }, 0.0f, 1.0f},
        {"Boost", [](CMachine* m) { return dynamic_cast<CBoostFilter*>(m)->m_pAnalog; }, 1.0f, 0.0f},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const struct {
            float stored;
            int first, second;   // lit
        } stored[] = {
            {c.first, 1, 0}, {c.second, 0, 1}, {5.0f, 0, 0}, {-1.0f, 0, 0}, {nan, 0, 0},
        };
        for (const auto& s : stored) {
            SCOPED_TRACE(s.stored);
            PanelRig rig;
            ASSERT_TRUE(rig.Open("Effect", c.type));
            c.param(rig.Module())->m_fValue = s.stored;
            rig.Rebuild();
            EXPECT_EQ(Lit(rig, 6151), s.first);
            EXPECT_EQ(Lit(rig, 6152), s.second);
        }

        PanelRig rig;
        ASSERT_TRUE(rig.Open("Effect", c.type));
        CParam* p = c.param(rig.Module());
        p->SetValue(c.second);
        p->m_iAutomationIndex = 3;
        p->m_bHasControl = 1;
        rig.Rebuild();
        rig.Tick();
        const std::string before = rig.Status();
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            Press(rig, 6151);
            EXPECT_EQ(p->m_fValue, c.first);
            EXPECT_EQ(Lit(rig, 6151), 1);
            EXPECT_EQ(Lit(rig, 6152), 0);
            EXPECT_EQ(rig.Status(), before);
            EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
        }
        Press(rig, 6152);
        EXPECT_EQ(p->m_fValue, c.second);
        EXPECT_EQ(Lit(rig, 6151), 0);
        EXPECT_EQ(Lit(rig, 6152), 1);
        EXPECT_EQ(rig.Status(), before);
        EXPECT_TRUE(rig.server.calls.empty());
    }
}

// With "Monitor" at exactly 1 the display's view draws the module's gain signal as a level
// trace, in the time view and in the frequency view alike; otherwise the module's output as a
// waveform.
TEST(DynamicsPanels, MonitorTurnsTheDisplayIntoAGainMeter)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    struct Case {
        const char* type;
        float monitor;
        int view;
        bool meter;
    };
    const Case cases[] = {
        {"Compressor", 1.0f, 0, true}, {"Compressor", 1.0f, 1, true}, {"Compressor", 0.0f, 1, false},
        {"Compressor", 0.5f, 0, false}, {"Limiter", 1.0f, 0, true},   {"Limiter", 1.0f, 1, true},
        {"Limiter", 0.0f, 0, false},   {"Limiter", 2.0f, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " monitor " + std::to_string(c.monitor) + " view " +
                     std::to_string(c.view));
        PanelRig rig;
        ASSERT_TRUE(rig.Open("Effect", c.type));
        rig.box->m_bEditorFlag2 = 1;   // the display expanded
        CDisplayHandover* gain = nullptr;   // the monitor's handover
        if (auto* m = ModuleOf<CCompressor>(rig)) {
            m->m_pMonitor->m_fValue = c.monitor;
            gain = &m->m_MonitorHandover;
        } else if (auto* m = ModuleOf<CLimiter>(rig)) {
            m->m_pMonitor->m_fValue = c.monitor;
            gain = &m->m_MonitorHandover;
        }
        ASSERT_NE(gain, nullptr);
        rig.Rebuild();
        CComponent* panel = rig.Panel();
        ASSERT_NE(panel->m_pDisplay, nullptr);
        CWaveControl* view = panel->m_pDisplay->m_pWave;
        ASSERT_NE(view, nullptr);
        panel->m_pDisplay->SetMode(c.view);
        rig.Tick();
        EXPECT_EQ(view->m_iScaleMode, c.meter ? 1 : 0);
        // The copy of the module's last finished monitor block, else of its output block, that
        // the render hands over; never the render's own buffers.
        EXPECT_EQ(view->m_pData, c.meter ? gain->Take(dynamics::kMonitorFrames) : rig.Module()->DisplayOutput());
        EXPECT_NE(gain->Snapshot(), nullptr) << "the meter's handover is made as the panel comes";
        EXPECT_NE(view->m_pData, nullptr);
    }
}

// Switching the compressor's "Monitor" on passes "Gain Reduction" to the status line, over which
// the switch's own " ON" text follows; switching it off passes an empty text. The limiter's
// switch has only its own text.
TEST(DynamicsPanels, MonitorSwitchTexts)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    {
        PanelRig rig;
        ASSERT_TRUE(rig.Open("Effect", "Compressor"));
        auto* m = ModuleOf<CCompressor>(rig);
        rig.Tick();
        Press(rig, 6153);
        EXPECT_EQ(m->m_pMonitor->m_fValue, 1.0f);
        EXPECT_EQ(rig.Status().rfind("Monitor", 0), 0u) << rig.Status();
        EXPECT_EQ(rig.Status().substr(rig.Status().size() - 3), " ON");
        // The passing message alone, with the switch's own text kept out of the way.
        CControl* sw = TableOf(rig)->ControlOf(6153);
        sw->SetParam(nullptr);
        m->m_pMonitor->m_fValue = 0.0f;
        rig.Command(6153);
        EXPECT_EQ(rig.Status(), "Gain Reduction");
        m->m_pMonitor->m_fValue = 1.0f;
        rig.Command(6153);
        EXPECT_EQ(rig.Status(), "");
    }
    {
        PanelRig rig;
        ASSERT_TRUE(rig.Open("Effect", "Limiter"));
        auto* m = ModuleOf<CLimiter>(rig);
        rig.Tick();
        Press(rig, 6152);
        EXPECT_EQ(m->m_pMonitor->m_fValue, 1.0f);
        EXPECT_EQ(rig.Status().rfind("Monitor", 0), 0u) << rig.Status();
        EXPECT_EQ(rig.Status().substr(rig.Status().size() - 3), " ON");
        TableOf(rig)->ControlOf(6152)->SetParam(nullptr);
        const std::string before = rig.Status();
        m->m_pMonitor->m_fValue = 0.0f;
        rig.Command(6152);
        EXPECT_EQ(rig.Status(), before);
    }
}

// The soft clipper's switch 6151 is its distortion stage's "Dist" and shows that name; it leaves
// "HQ" alone.
TEST(DynamicsPanels, SoftClipDistSwitch)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Effect", "SoftClip"));
    auto* m = ModuleOf<CClipper>(rig);
    rig.Tick();
    auto* sw = dynamic_cast<CSwitch*>(TableOf(rig)->ControlOf(6151));
    ASSERT_NE(sw, nullptr);
    ASSERT_NE(sw->m_pCaption, nullptr);
    EXPECT_STREQ(sw->m_pCaption->m_szText, "Dist");
    for (int round = 0; round < 2; round++) {
        const float dist = m->m_pDistOn->m_fValue, hq = m->m_pHQ->m_fValue, amount = m->m_pDistAmount->m_fValue;
        Press(rig, 6151);
        EXPECT_EQ(m->m_pDistOn->m_fValue, dist != 0.0f ? 0.0f : 1.0f);
        EXPECT_EQ(m->m_pHQ->m_fValue, hq);
        EXPECT_EQ(m->m_pDistAmount->m_fValue, amount);
        EXPECT_EQ(rig.Status().rfind("Distortion:", 0), 0u) << rig.Status();
    }
}

// The pan spread combo moves half a cell right only on cells larger than 20 pixels.
TEST(DynamicsPanels, PanSpreadComboOnLargerCells)
{
    const PanelRow* combo = nullptr;
    for (int i = 0; i < kPanSpreadPanel.rows.count; i++)
        if (kPanSpreadPanel.rows.rows[i].id == 6021) combo = &kPanSpreadPanel.rows.rows[i];
    ASSERT_NE(combo, nullptr);
    for (int u : {16, 20, 21, 25, 30}) {
        PanelGrid g{};
        g.U = u;
        g.X0 = 8;
        g.CX = 3;
        EXPECT_EQ(combo->x.Resolve(g, false), 8 + 3 + g.r(84) + (u > 20 ? u / 2 : 0)) << u;
    }
}

// As a person sees them through guishot: the combos' names for stored values, the compressor's
// pair and the folder's and boost's "Hard" switch, each with the host calls it makes.
TEST(DynamicsPanelShots, StoredValuesAndClicks)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> args;
        int id;
        std::string tail;
    } combos[] = {
        {{"--module", "Distortion", "--set", "DistType=8"}, 6021, " item \"Warmer\""},
        {{"--module", "Distortion", "--set", "DistType=0"}, 6021, " item \"Soft\""},
        {{"--module", "Folder", "--set", "Type=3"}, 6021, " item \"3 stages\""},
        {{"--module", "PanSpread", "--set", "Mode=2"}, 6021, " item \"Hi Only\""},
        {{"--module", "Boost", "--set", "Type=0"}, 6021, " item \"1 Stage\""},
        {{"--module", "Boost", "--set", "Type=1"}, 6021, " item \"2 Stages\""},
        {{"--module", "Compressor"}, 6152, " led on"},   // "Mode" 1 by default: "RMS"
        {{"--module", "Compressor"}, 6151, " led off"},
        {{"--module", "Boost", "--set", "Analog=1"}, 6151, " led on"},
        {{"--module", "Boost", "--set", "Analog=1"}, 6152, " led off"},
    };
    for (const auto& c : combos) {
        GuiShotResult r;
        std::vector<std::string> args = c.args;
        args.push_back("--dump-panel");
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        EXPECT_EQ(Control(r, c.id).tail, c.tail) << c.args[1] << " " << c.id;
    }

    const struct {
        const char* module;
        int id;
        int dark;   // the switch that goes dark
    } clicks[] = {
        {"Compressor", 6151, 6152},
        {"Folder", 6152, 6151},
        {"Boost", 6152, 6151},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.module);
        GuiShotResult before, once, twice;
        ASSERT_EQ(Shoot({"--module", c.module, "--ticks", "1", "--dump-panel", "--calls"}, &before), 0) << before.error;
        ASSERT_EQ(Shoot({"--module", c.module, "--ticks", "1", "--click", std::to_string(c.id), "--dump-panel",
                         "--calls"},
                        &once),
                  0)
            << once.error;
        ASSERT_EQ(Shoot({"--module", c.module, "--ticks", "1", "--click", std::to_string(c.id), "--click",
                         std::to_string(c.id), "--dump-panel", "--calls"},
                        &twice),
                  0)
            << twice.error;
        for (const GuiShotResult* r : {&once, &twice}) {
            EXPECT_EQ(Control(*r, c.id).tail, " led on");
            EXPECT_EQ(Control(*r, c.dark).tail, " led off");
            EXPECT_EQ(StatusOf(*r), StatusOf(before));
            for (const std::string& call : HostCalls(*r)) EXPECT_EQ(call.find("PerformEdit"), std::string::npos) << call;
        }
    }
}
