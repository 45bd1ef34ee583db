// The table panel's own routines on a spec of the test's: a radio row lights the choice the
// module holds and writes its own value without status text or host report; a knob of two
// parameters edits the one the module picks; rows made at attach or for some modules only;
// a binding to a field of another module class binds nothing; rows with ids outside their
// kind's range make nothing.
#include <gtest/gtest.h>

#include <cmath>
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
#include "modules/modulators/ClockSignal.h"
#include "modules/modulators/SampleHold.h"
#include "panels/TablePanel.h"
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

int PickByBipolar(const CMachine* m)
{
    const auto* c = dynamic_cast<const CClockSignal*>(m);
    return c && c->m_pBipolar->m_fValue != 0.0f ? 1 : 0;
}
bool Never(const CMachine*)
{
    return false;
}
bool Always(const CMachine*)
{
    return true;
}
int FourPixels(const PanelGrid&)
{
    return 4;
}

constexpr PanelRow kRows[] = {
    Knob(6001, 0, Bind<&CClockSignal::m_pAmp>).Pair(Bind<&CClockSignal::m_pBias>, PickByBipolar),
    Knob(6002, 1, Bind<&CSampleHold::m_pRate>),   // a field of another module class
    Knob(6003, 2, Bind<&CClockSignal::m_pRate>).Stepped(),
    Radio(6151, "Saw", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CClockSignal::m_pMode>, 0),
    Radio(6152, "Square", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CClockSignal::m_pMode>, 1),
    Radio(6153, "Sine", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CClockSignal::m_pMode>, 3),
    Switch(6154, "late", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CClockSignal::m_pFreeRun>).AtAttach(),
    Switch(6155, "never", At(kGridSX | kGridX0, 100), At(kGridBottom), Bind<&CClockSignal::m_pBipolar>).If(Never),
    Switch(6156, "always", At(kGridSX | kGridX0, 100).Plus(FourPixels), At(kGridUpper),
           Bind<&CClockSignal::m_pBipolar>)
        .If(Always),
    Switch(6010, "misplaced", At(kGridX0), At(kGridUpper), nullptr),   // a switch with a knob's id
    Slider(6171, At(kGridX0), At(kGridT), Bind<&CClockSignal::m_pAmp>),   // the level slider's id
};

constexpr PanelSpec kTestPanel = MakePanelSpec("TestPanel", 10, 6, 1, kRows);

struct Rig {
    KGUI root;
    CInstrument patch;
    CComponentWindowComponent* canvas = nullptr;
    RecordingServer server;
    CClockSignal clock;
    std::unique_ptr<CTablePanel> panel;

    Rig()
    {
        root.Init(40 * SkinMetrics::CellSize, 30 * SkinMetrics::CellSize, 256, false, nullptr, "table");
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
    void Build(CMachine* m)
    {
        panel = std::make_unique<CTablePanel>(kTestPanel);
        panel->m_pInstrumentWindow = canvas;
        panel->m_pMachine = m;
        panel->CreatePanel(0, 0, nullptr, 0, canvas);
        panel->AttachMachine();
    }
    int Lit(int id) const
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        return s && s->m_pButton ? s->m_pButton->m_iFrame : -1;
    }
    std::string Lights() const { return std::to_string(Lit(6151)) + std::to_string(Lit(6152)) + std::to_string(Lit(6153)); }
    // A press of a switch as its button reports it: the LED toggles, then the command.
    void Press(int id)
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        ASSERT_NE(s, nullptr);
        s->m_pButton->SetState(s->m_pButton->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(panel.get(), uint32_t(id));
    }
    std::string Status() const
    {
        return panel->m_pDisplay && panel->m_pDisplay->m_pStatus ? panel->m_pDisplay->m_pStatus->m_szText : "-";
    }
};

class TablePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
        MsgBoxSetCallback(&RecordBox);
        g_boxes.clear();
    }
};

}   // namespace

TEST_F(TablePanel, RadioRowLightsTheModulesChoiceAndWritesItsOwn)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float mode;
        const char* lights;
    } attach[] = {{0.0f, "100"}, {1.0f, "010"}, {3.0f, "001"}, {2.0f, "000"}, {0.6f, "010"},
                  {nan, "000"},  {1e9f, "000"}, {-1.0f, "000"}, {4.0f, "000"}};
    for (const auto& a : attach) {
        Rig rig;
        rig.clock.m_pMode->SetValue(a.mode);
        rig.Build(&rig.clock);
        EXPECT_EQ(rig.Lights(), a.lights) << a.mode;
    }

    Rig rig;
    rig.clock.m_pMode->m_iAutomationIndex = 5;
    rig.clock.m_pMode->m_bHasControl = 1;
    rig.clock.m_pMode->SetValue(1.0f);
    rig.Build(&rig.clock);
    const std::string status = rig.Status();
    rig.Press(6153);
    EXPECT_EQ(rig.clock.m_pMode->m_fValue, 3.0f);
    EXPECT_EQ(rig.Lights(), "001");
    rig.Press(6151);
    EXPECT_EQ(rig.clock.m_pMode->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lights(), "100");
    // Pressing the lit one again keeps it lit and the value.
    rig.Press(6151);
    EXPECT_EQ(rig.clock.m_pMode->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lights(), "100");
    EXPECT_EQ(rig.Status(), status) << "no status text";
    EXPECT_TRUE(rig.server.calls.empty()) << rig.server.calls.front();
    // The radio switches are bound to nothing: a plain switch's handler would write 0 or 1.
    EXPECT_EQ(rig.panel->ControlOf(6151)->GetParam(), nullptr);

    // Without a module the radio row does nothing at all.
    Rig bare;
    bare.Build(nullptr);
    bare.Press(6152);
    EXPECT_EQ(bare.Lights(), "000");
    EXPECT_TRUE(bare.server.calls.empty());
}

TEST_F(TablePanel, BindingsPairsAndRowsMadeAtAttach)
{
    for (float bipolar : {0.0f, 1.0f}) {
        Rig rig;
        rig.clock.m_pBipolar->SetValue(bipolar);
        rig.Build(&rig.clock);
        CControl* pair = rig.panel->ControlOf(6001);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->GetParam(), bipolar != 0.0f ? rig.clock.m_pBias : rig.clock.m_pAmp) << bipolar;
        auto* mod = dynamic_cast<CModControl*>(pair);
        ASSERT_NE(mod, nullptr);
        EXPECT_EQ(mod->m_iAlternativeCount, 1);
        EXPECT_EQ(mod->m_pAlternatives[0], bipolar != 0.0f ? rig.clock.m_pAmp : rig.clock.m_pBias);

        // Another module class's field binds nothing; the stepped knob steps.
        ASSERT_NE(rig.panel->ControlOf(6002), nullptr);
        EXPECT_EQ(rig.panel->ControlOf(6002)->GetParam(), nullptr);
        auto* stepped = dynamic_cast<CModControl*>(rig.panel->ControlOf(6003));
        ASSERT_NE(stepped, nullptr);
        EXPECT_TRUE(stepped->m_bStepped);

        // Made at attach, for modules the test accepts, never in a slot of another kind.
        EXPECT_EQ(rig.panel->ControlOf(6154)->GetParam(), rig.clock.m_pFreeRun);
        EXPECT_EQ(rig.panel->ControlOf(6155), nullptr);
        EXPECT_EQ(rig.panel->ControlOf(6156)->GetParam(), rig.clock.m_pBipolar);
        EXPECT_EQ(rig.panel->ControlOf(6010), nullptr);
        EXPECT_EQ(rig.panel->ControlOf(6171)->GetParam(), rig.clock.m_pOut) << "the level slider stays on \"Out\"";
        // A second attach makes nothing twice.
        CControl* late = rig.panel->ControlOf(6154);
        rig.panel->AttachMachine();
        EXPECT_EQ(rig.panel->ControlOf(6154), late);
    }
    // Without a module the rows made at attach are not made.
    Rig bare;
    bare.Build(nullptr);
    EXPECT_EQ(bare.panel->ControlOf(6154), nullptr);
    EXPECT_EQ(bare.panel->ControlOf(6156), nullptr);
    EXPECT_NE(bare.panel->ControlOf(6003), nullptr);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(TablePanel, ControlsSitWhereTheGridPutsThem)
{
    Rig rig;
    rig.Build(&rig.clock);
    const PanelGrid& g = rig.panel->Grid();
    EXPECT_EQ(g.D, rig.panel->m_pDisplay ? rig.panel->m_pDisplay->m_iHeight : -1);
    EXPECT_EQ(g.H, rig.panel->m_iPanelHeight);
    auto* sine = dynamic_cast<CSwitch*>(rig.panel->ControlOf(6153));
    auto* always = dynamic_cast<CSwitch*>(rig.panel->ControlOf(6156));
    ASSERT_TRUE(sine && always);
    EXPECT_EQ(sine->m_iX, g.SX + g.X0 + g.r(50));
    EXPECT_EQ(sine->m_iY, g.UPPER);
    EXPECT_EQ(always->m_iX, g.SX + g.X0 + g.r(100) + 4);
    auto* knob = dynamic_cast<CModControl*>(rig.panel->ControlOf(6003));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->m_iX, g.KnobX(2));
    EXPECT_EQ(knob->m_iY, g.KnobY(0) + g.KY0);
    auto* level = rig.panel->m_pSliders[1];
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->m_iX, g.LevelSliderX());
    EXPECT_EQ(level->m_iY, g.LevelSliderY());
}
