// The control panel: its layout, binding to a patch's volume and automation slots, the host
// reports of its knobs (also from inside a sub-patch), its buttons and page lights, the level
// meters, the MIDI-learn prompt and program line, dragging with grid and home snap, and the
// leave of a sub-patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ControlRig.h"
#include "Instrument.h"
#include "Output.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "SignalBuffer.h"
#include "editor/ControlPanel.h"
#include "editor/ControlPanelDisplay.h"
#include "gui/Composites.h"
#include "gui/KnobControls.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

// The patch window: records what the control panel asks of it beyond commands.
class PanelWindow : public TestPatchWindow, public CControlPanelHost {
public:
    CInstrumentBox* GetProgramBox() override { return programBox; }
    CInstrumentBox* GetLevelBox(int l) override { return l >= 0 && l < 4 ? levelBoxes[l] : nullptr; }
    void SetSubPatchLevel(int l) override { level = l; }
    void SetPendingBox(CInstrumentBox* box) override { pending = box; }
    void GetBankName(char* out, int size) override { std::snprintf(out, size_t(size), "%s", bank.c_str()); }
    CControl* GetOutputVolumeKnob() override { return outputKnob; }
    void ClearSender() override { asked.push_back("ClearSender"); }
    void ResetWireDragPoint() override { asked.push_back("ResetWireDragPoint"); }
    void RepaintCanvas() override { asked.push_back("RepaintCanvas"); }

    CInstrumentBox* programBox = nullptr;
    CInstrumentBox* levelBoxes[4] = {};
    CInstrumentBox* pending = nullptr;
    std::string bank = "Velmora Bass";
    CControl* outputKnob = nullptr;
    std::vector<std::string> asked;
};

// The metrics every layout number below is worked out with.
struct PanelMetrics {
    ScopedMetrics saved;
    int component[2], textButton;
    PanelMetrics()
        : component{SkinMetrics::ComponentSpacing[0], SkinMetrics::ComponentSpacing[1]},
          textButton(SkinMetrics::TextButtonHeight)
    {
        SkinMetrics::CellSize = 20;
        SkinMetrics::ComponentSpacing[0] = SkinMetrics::ComponentSpacing[1] = 6;
        SkinMetrics::SwitchSpacing[1] = 0;
        SkinMetrics::KnobSpacing[0] = 40;
        SkinMetrics::KnobSpacing[3] = 2;
        SkinMetrics::SmallFontHeight = 8;
        SkinMetrics::TextButtonHeight = 16;
    }
    ~PanelMetrics()
    {
        SkinMetrics::ComponentSpacing[0] = component[0];
        SkinMetrics::ComponentSpacing[1] = component[1];
        SkinMetrics::TextButtonHeight = textButton;
    }
};

// An 800 x 600 canvas with the panel at home (140, 500) on a patch of an Output box only,
// program 1 "Saw Voice"; fixed strips for the knob (32 x 32), the meter (8 x 50, 31 frames)
// and both logos (100 x 24).
struct PanelRig {
    PanelMetrics metrics;
    Strip knobStrip{32, 32, 64, 1};
    Strip meterStrip{8, 50, 31, 2};
    Strip logoStrip{100, 24, 2, 3};
    ScopedResource knobSwap{"Global.Knob", &knobStrip.pic};
    ScopedResource meterSwap{"Global.Volumebar", &meterStrip.pic};
    ScopedResource logoSwap{"ControlPanel.Logo", &logoStrip.pic};
    ScopedResource logo2Swap{"ControlPanel.Logo2", &logoStrip.pic};
    FakeClock clock;
    KGUI root;
    PanelWindow* window;
    RecordingServer server;
    CInstrumentBox box;
    CControlPanel* panel;

    PanelRig()
    {
        root.Init(800, 600, 256, false, nullptr, "controlpanel");
        window = new PanelWindow;
        window->Create("window", "", 0, CRect{0, 0, 800, 600}, &root, 0);
        window->server = &server;
        window->programBox = &box;
        Patch()->CreateDefaultPatch(0);
        Patch()->m_iProgram = 0;
        box.SetPatchName("Saw Voice");
        panel = new CControlPanel;
        const CPoint home = CControlPanel::HomePosition(800, 600);
        panel->CreatePanel(home.x, home.y, SkinBitmapIfLoaded("ControlPanel.Background"), 0, window);
    }
    ~PanelRig()
    {
        delete panel;
        delete window;
        root.Destroy();
    }
    CInstrument* Patch() { return box.GetInstrument(); }
    void Attach()
    {
        panel->SetPatch(Patch(), window);
        panel->AttachMachine();
    }
    CKnobControl* Knob(int i) { return i < 0 ? panel->m_pMasterKnob->Knob() : panel->SlotKnob(i)->Knob(); }
    // A drag of a knob by dy pixels upward, as the mouse does it.
    void Turn(CKnobControl* knob, int dy)
    {
        knob->OnLButtonDown(0, CPoint{4, 20});
        g_fakeSeconds += 0.05;
        knob->OnMouseMove(kMouseButtonHeld, CPoint{4, 20 - dy});
        knob->OnLButtonUp(0, CPoint{4, 20 - dy});
    }
    // A click of a panel switch's button through the mouse handlers.
    void Click(uint32_t id)
    {
        CSwitchControl* b = panel->Switch(id)->m_pButton;
        b->OnLButtonDown(0, CPoint{2, 2});
        b->OnLButtonUp(0, CPoint{2, 2});
    }
    std::vector<std::string> PerformEdits() const
    {
        std::vector<std::string> out;
        for (const std::string& c : server.calls)
            if (c.compare(0, 12, "PerformEdit(") == 0) out.push_back(c);
        return out;
    }
    const char* Line1() const { return panel->m_pPanelDisplay->m_pLine1->m_szText; }
    const char* Line2() const { return panel->m_pPanelDisplay->m_pLine2->m_szText; }
};

class ControlPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    }
};

CPoint At(CWnd* w)
{
    return CPoint{w->m_rcWindow.left, w->m_rcWindow.top};
}

}   // namespace

TEST(ControlPanelLayout, TopMargin)
{
    ScopedMetrics saved;
    const int c1 = SkinMetrics::ComponentSpacing[1];
    struct Case {
        int u, switchSpacing, componentSpacing, want;
    } cases[] = {
        {20, 0, 6, 4},   // (100 - 76 - 3) / 2 - 6
        {25, 0, 6, 8},   // (125 - 92 - 4) / 2 - 6
        {20, 40, 6, 0},   // (100 - 116 - 3) / 2 - 6 would be negative
        {20, 0, 0, 13},   // (100 - 70 - 3) / 2
    };
    for (const Case& k : cases) {
        SkinMetrics::CellSize = k.u;
        SkinMetrics::SwitchSpacing[1] = k.switchSpacing;
        SkinMetrics::ComponentSpacing[1] = k.componentSpacing;
        EXPECT_EQ(CControlPanel::TopMargin(), k.want) << "u " << k.u << " spacing " << k.switchSpacing;
    }
    SkinMetrics::ComponentSpacing[1] = c1;
}

TEST_F(ControlPanelTest, LayoutAtCell20)
{
    PanelRig rig;
    CControlPanel* p = rig.panel;
    EXPECT_EQ(p->m_uKind, FourCC('C', 'N', 'T', 'L'));
    EXPECT_STREQ(p->GetTypeName(), "ControlPanel");
    EXPECT_EQ(p->m_iCaptionRows, 0);
    ASSERT_NE(p->m_pBackBuffer, nullptr);
    struct Case {
        const char* what;
        CWnd* w;
        int x, y;
    } cases[] = {
        {"panel", p, 140, 500},
        {"display", p->m_pPanelDisplay, 100, 16},
        {"master knob", rig.Knob(-1), 34, 61},
        {"slot knob 0", rig.Knob(0), 105, 61},
        {"slot knob 7", rig.Knob(7), 385, 61},
        {"Load", p->Switch(kPanelLoad)->m_pButton, 425, 15},
        {"Store", p->Switch(kPanelStore)->m_pButton, 469, 15},
        {"Props", p->Switch(kPanelProps)->m_pButton, 469, 31},
        {"Bank", p->Switch(kPanelBank)->m_pButton, 425, 31},
        {"Exit SubPatch", p->Switch(kPanelExitSubPatch)->m_pButton, 426, 15},
        {"page light 0", p->Switch(kPanelFirstPage)->m_pButton, 88, 52},
        {"page light 3", p->Switch(kPanelFirstPage + 3)->m_pButton, 88, 82},
        {"left meter", p->m_pLeftMeter, 24, 51},
        {"right meter", p->m_pRightMeter, 68, 51},
        {"logo", p->m_pLogoSwitch, 420, 67},
        {"logo 2", p->m_pLogo2Switch, 3, 27},
    };
    for (const Case& k : cases) {
        ASSERT_NE(k.w, nullptr) << k.what;
        EXPECT_EQ(At(k.w).x, k.x) << k.what;
        EXPECT_EQ(At(k.w).y, k.y) << k.what;
    }
    EXPECT_EQ(p->m_rcClient.right, 520);
    EXPECT_EQ(p->m_rcClient.bottom, 100);
    EXPECT_EQ(p->m_pPanelDisplay->m_rcClient.right, 320);
    EXPECT_EQ(p->m_pPanelDisplay->m_rcClient.bottom, 30);
    EXPECT_EQ(p->Switch(kPanelLoad)->m_pButton->m_rcClient.right, 42);
    EXPECT_EQ(p->Switch(kPanelExitSubPatch)->m_pButton->m_rcClient.right, 84);
    EXPECT_EQ(p->m_pLogo2Switch->m_rcClient.bottom, 12);   // half the logo, and only shown
    EXPECT_FALSE(p->m_pLogo2Switch->m_bInputEnabled);
    // The file buttons show, "Exit SubPatch" does not; the meters read -30..0 dB.
    EXPECT_TRUE(p->Switch(kPanelLoad)->m_pButton->m_bVisible);
    EXPECT_FALSE(p->Switch(kPanelExitSubPatch)->m_pButton->m_bVisible);
    EXPECT_FALSE(p->Switch(kPanelExitSubPatch)->m_pCaption->m_bVisible);
    EXPECT_FLOAT_EQ(p->m_pLeftMeter->m_fMin, -30.0f);
    EXPECT_FLOAT_EQ(p->m_pLeftMeter->m_fMax, 0.0f);
    EXPECT_FLOAT_EQ(p->m_pLeftMeter->m_fValuePerFrame, 30.0f / 31.0f);
    EXPECT_FALSE(rig.Knob(-1)->m_bContextMenu);
    EXPECT_TRUE(rig.Knob(0)->m_bContextMenu);
}

TEST_F(ControlPanelTest, KnobsReportTheirSlotOnEachPage)
{
    struct Case {
        int page, knob, slot;
    } cases[] = {{0, 0, 0}, {2, 2, 18}, {3, 7, 31}};
    for (const Case& k : cases) {
        PanelRig rig;
        CParam target;
        target.Init("Cut", kParamModulatable, "Cutoff", 100.0f, 200.0f, 150.0f);
        rig.Patch()->m_Controls[k.slot].AddControlLink(k.slot, &target);
        rig.Attach();
        rig.Click(kPanelFirstPage + uint32_t(k.page));
        EXPECT_EQ(rig.panel->m_iPage, k.page);
        for (int light = 0; light < kPanelPages; light++)
            EXPECT_EQ(rig.panel->Switch(kPanelFirstPage + uint32_t(light))->m_pButton->m_iFrame,
                      light == k.page ? 1 : 0);
        CKnobControl* knob = rig.Knob(k.knob);
        ASSERT_EQ(knob->m_pParam, rig.Patch()->m_Controls[k.slot].m_pParam);
        EXPECT_NEAR(knob->GetValue(), 0.5f, 1e-6);   // the target stands in the middle of its range
        rig.server.calls.clear();
        rig.Turn(knob, 30);
        const float v = knob->m_pParam->m_fValue;
        EXPECT_GT(v, 0.55f);
        const std::vector<std::string> edits = rig.PerformEdits();
        ASSERT_FALSE(edits.empty());
        char want[64];
        std::snprintf(want, sizeof want, "PerformEdit(%d, %g)", k.slot, v);
        EXPECT_EQ(edits.back(), want);
        for (const std::string& e : edits)
            EXPECT_EQ(e.rfind("PerformEdit(" + std::to_string(k.slot) + ",", 0), 0u) << e;
        EXPECT_EQ(rig.server.calls.front(), "BeginEdit(" + std::to_string(k.slot) + ")");
        EXPECT_EQ(rig.server.calls.back(), "EndEdit(" + std::to_string(k.slot) + ")");
        // The slot drove its target, and line 2 shows the slot's name and value for a while.
        EXPECT_NEAR(target.m_fValue, 100.0f + 100.0f * v, 1e-3);
        char status[64];
        std::snprintf(status, sizeof status, " Cutoff:|%3d", int(v * 127.0f + 0.5f));
        EXPECT_STREQ(rig.Line2(), status);
        EXPECT_EQ(rig.panel->m_pCurrentControl, rig.panel->SlotKnob(k.knob));
    }
}

TEST_F(ControlPanelTest, InsideASubPatchKnobsReportThroughTheSubPatch)
{
    PanelRig rig;
    // The shown patch is the inner patch of a sub-patch module of the program; the module's
    // third control stands for the program's automation slot 11.
    CPatchMachineGenerator module;
    module.m_pInstrument = rig.Patch();
    ASSERT_NE(module.m_pControls[2], nullptr);
    module.m_pControls[2]->m_bHasControl = 1;
    module.m_pControls[2]->m_iAutomationIndex = 11;
    CInstrumentBox inner;
    inner.GetInstrument()->CreateDefaultPatch(0);
    inner.GetInstrument()->m_pParent = &module;
    inner.SetPatchName("Inner");
    rig.window->level = 1;
    rig.window->shown = &module;
    rig.window->levelBoxes[0] = &rig.box;
    rig.window->programBox = &inner;
    rig.panel->SetPatch(inner.GetInstrument(), rig.window);
    rig.panel->AttachMachine();
    rig.panel->SetSubPatchMode(true);
    for (uint32_t id : {kPanelLoad, kPanelStore, kPanelProps, kPanelBank}) {
        EXPECT_FALSE(rig.panel->Switch(id)->m_pButton->m_bVisible) << id;
        EXPECT_FALSE(rig.panel->Switch(id)->m_pCaption->m_bVisible) << id;
    }
    EXPECT_TRUE(rig.panel->Switch(kPanelExitSubPatch)->m_pButton->m_bVisible);
    EXPECT_TRUE(rig.panel->Switch(kPanelExitSubPatch)->m_pCaption->m_bVisible);

    rig.server.calls.clear();
    rig.Turn(rig.Knob(2), 30);
    const float v = rig.Knob(2)->m_pParam->m_fValue;
    const std::vector<std::string> edits = rig.PerformEdits();
    ASSERT_FALSE(edits.empty());
    char want[64];
    std::snprintf(want, sizeof want, "PerformEdit(11, %g)", v);
    EXPECT_EQ(edits.back(), want);
    for (const std::string& e : edits) EXPECT_EQ(e.rfind("PerformEdit(11,", 0), 0u) << e;
    EXPECT_NEAR(module.m_pControls[2]->m_fValue, v, 1e-6);

    // The program line shows the path into the sub-patch.
    rig.panel->UpdateDisplayText(0);
    EXPECT_STREQ(rig.Line1(), " 1: Saw Voice > Inner");

    rig.panel->SetSubPatchMode(false);
    EXPECT_TRUE(rig.panel->Switch(kPanelLoad)->m_pButton->m_bVisible);
    EXPECT_FALSE(rig.panel->Switch(kPanelExitSubPatch)->m_pButton->m_bVisible);
}

TEST_F(ControlPanelTest, ExitSubPatchLeavesOneLevelAtTheNextTick)
{
    PanelRig rig;
    CInstrumentBox inner;
    inner.GetInstrument()->CreateDefaultPatch(0);
    inner.GetInstrument()->m_bEditorAttached = 1;
    rig.window->level = 1;
    rig.window->levelBoxes[0] = &rig.box;
    rig.window->programBox = &inner;
    rig.panel->SetPatch(inner.GetInstrument(), rig.window);
    rig.panel->AttachMachine();
    rig.Click(kPanelExitSubPatch);
    EXPECT_TRUE(rig.panel->m_bExitRequested);
    for (int k = 0; k < kPanelPages; k++)
        EXPECT_EQ(rig.panel->Switch(kPanelFirstPage + uint32_t(k))->m_pButton->m_iFrame, 0);
    EXPECT_EQ(rig.window->level, 1);   // nothing happens before the tick
    rig.panel->OnIdle();
    EXPECT_FALSE(rig.panel->m_bExitRequested);
    EXPECT_EQ(rig.window->level, 0);
    EXPECT_EQ(rig.window->pending, &rig.box);
    EXPECT_EQ(inner.GetInstrument()->m_bEditorAttached, 0);
    EXPECT_EQ(rig.Patch()->m_bEditorAttached, 1);
    // At the top level a request changes nothing.
    rig.window->pending = nullptr;
    rig.panel->m_bExitRequested = true;
    rig.panel->OnIdle();
    EXPECT_EQ(rig.window->level, 0);
    EXPECT_EQ(rig.window->pending, nullptr);
}

TEST_F(ControlPanelTest, ButtonsAndLogoSendTheirCommands)
{
    PanelRig rig;
    rig.Attach();
    struct Case {
        uint32_t id, command;
        bool point;
    } cases[] = {
        {kPanelLoad, kCmdProgramButton, true},
        {kPanelStore, kCmdStoreMenu, true},
        {kPanelProps, kCmdPatchProperties, false},
        {kPanelBank, kCmdBankMenu, true},
    };
    for (const Case& k : cases) {
        rig.window->commands.clear();
        rig.window->m_ptSaved = CPoint{-1, -1};
        rig.Click(k.id);
        ASSERT_EQ(rig.window->commands.size(), 1u) << k.id;
        EXPECT_EQ(rig.window->commands[0], k.command);
        const CPoint press = rig.panel->Switch(k.id)->m_pButton->m_ptPress;
        if (k.point) {
            EXPECT_EQ(rig.window->m_ptSaved.x, press.x) << k.id;
            EXPECT_EQ(rig.window->m_ptSaved.y, press.y) << k.id;
        } else {
            EXPECT_EQ(rig.window->m_ptSaved.x, -1) << k.id;
        }
    }
    EXPECT_EQ(rig.window->asked, std::vector<std::string>{"ClearSender"});   // "Load" only
    // The first logo opens the about box and springs back; the second only shows.
    rig.window->commands.clear();
    rig.panel->m_pLogoSwitch->OnLButtonDown(0, CPoint{2, 2});
    rig.panel->m_pLogoSwitch->OnLButtonUp(0, CPoint{2, 2});
    EXPECT_EQ(rig.window->commands, std::vector<uint32_t>{kCmdAbout});
    EXPECT_EQ(rig.panel->m_pLogoSwitch->m_iFrame, 0);
    EXPECT_EQ(rig.panel->OnCallback(kPanelLogo2, 0), 0);
}

TEST_F(ControlPanelTest, NothingReactsBeforeAttachingOrWithoutAPatch)
{
    PanelRig rig;
    CParam target;
    target.Init("Cut", kParamModulatable, "Cutoff", 0.0f, 1.0f, 0.25f);
    rig.Patch()->m_Controls[1].AddControlLink(1, &target);
    // Not attached: knob commands, idle ticks and the output link do nothing.
    for (uint32_t id = 6001; id <= 6019; id++) CCmdTarget::DispatchCommand(rig.panel, id);
    rig.panel->OnIdle();
    CKnob outputKnob(0, 0, 6001, rig.window, rig.window);
    rig.window->outputKnob = &outputKnob;
    rig.panel->LinkOutputKnob();
    EXPECT_EQ(rig.panel->m_pMasterKnob->m_pBuddy, nullptr);
    EXPECT_TRUE(rig.server.calls.empty());
    EXPECT_FLOAT_EQ(target.m_fValue, 0.25f);
    EXPECT_EQ(rig.panel->m_pCurrentControl, nullptr);
    // Attached to no patch: the knobs let go of the parameters they showed.
    rig.Attach();
    ASSERT_NE(rig.Knob(1)->m_pParam, nullptr);
    rig.panel->SetPatch(nullptr, rig.window);
    rig.panel->AttachMachine();
    EXPECT_FALSE(rig.panel->m_bReady);
    for (int i = -1; i < kPanelSlotKnobs; i++) EXPECT_EQ(rig.Knob(i)->m_pParam, nullptr) << i;
    EXPECT_EQ(outputKnob.m_pBuddy, nullptr);
    rig.Turn(rig.Knob(1), 30);
    rig.panel->OnIdle();
    rig.panel->UpdateDisplayText(0);
    EXPECT_TRUE(rig.server.calls.empty());
}

TEST_F(ControlPanelTest, MasterKnobFollowsAndLeadsTheOutputVolume)
{
    PanelRig rig;
    COutput* output = dynamic_cast<COutput*>(rig.Patch()->GetOutputMachine());
    ASSERT_NE(output, nullptr);
    output->m_pVolume->SetValue(0.5f);
    // The Output frame's panel with its volume knob.
    RecordingPanel* outputPanel = new RecordingPanel;
    outputPanel->Create("panel", "", 0, CRect{10, 10, 200, 200}, rig.window, 0);
    std::unique_ptr<CKnob> outputKnob(new CKnob(0, 0, 6001, outputPanel, outputPanel));
    outputKnob->SetParam(output->m_pVolume);

    // Without an Output frame the master knob is bound but coupled to nothing.
    rig.Attach();
    CParam* master = rig.Patch()->m_pVolume;
    ASSERT_EQ(rig.Knob(-1)->m_pParam, master);
    EXPECT_STREQ(master->m_pszName, output->m_pVolume->m_pszName);
    EXPECT_FLOAT_EQ(master->m_fValue, 0.5f);
    EXPECT_EQ(rig.panel->m_pMasterKnob->m_pBuddy, nullptr);

    rig.window->outputKnob = outputKnob.get();
    rig.panel->LinkOutputKnob();
    EXPECT_EQ(rig.panel->m_pMasterKnob->m_pBuddy, outputKnob.get());
    EXPECT_EQ(outputKnob->m_pBuddy, rig.panel->m_pMasterKnob);
    rig.Turn(rig.Knob(-1), -40);
    const float v = master->m_fValue;
    EXPECT_LT(v, 0.45f);
    EXPECT_FLOAT_EQ(outputKnob->GetValue(), v);
    EXPECT_EQ(outputPanel->commands.back(), 6001u);   // the Output panel writes and reports it
    EXPECT_TRUE(rig.PerformEdits().empty());   // the master knob itself reports nothing

    // The Output panel goes (its display was toggled): the master knob keeps no pointer to it.
    outputKnob.reset();
    rig.window->outputKnob = nullptr;
    EXPECT_EQ(rig.panel->m_pMasterKnob->m_pBuddy, nullptr);
    rig.Turn(rig.Knob(-1), 10);
    EXPECT_GT(master->m_fValue, v);
    delete outputPanel;
}

TEST_F(ControlPanelTest, MetersShowDecibelsFromTheOutermostPatch)
{
    PanelRig rig;
    struct Case {
        float level, want;
    } cases[] = {
        {1.0f, 0.0f},     {0.1f, -20.0f}, {10.0f, 0.0f},
        {0.001f, -30.0f}, {0.0f, -30.0f}, {std::numeric_limits<float>::quiet_NaN(), -30.0f},
        {-1.0f, -30.0f},
    };
    // A new panel starts at silence: the first silent block shows the lowest frame, not a
    // meter falling from full scale.
    rig.panel->SetLevels(0.0f, 0.0f);
    EXPECT_EQ(rig.panel->m_pLeftMeter->ShownFrame(), 0);
    EXPECT_EQ(rig.panel->m_pRightMeter->ShownFrame(), 0);
    for (const Case& k : cases) {
        rig.panel->SetLevels(k.level, k.level);
        EXPECT_NEAR(rig.panel->m_pLeftMeter->m_fValue, k.want, 1e-4) << k.level;
        EXPECT_NEAR(rig.panel->m_pRightMeter->m_fValue, k.want, 1e-4) << k.level;
    }
    // Silence settles on the lowest frame.
    for (int i = 0; i < 40; i++) rig.panel->SetLevels(0.0f, 0.0f);
    EXPECT_EQ(rig.panel->m_pLeftMeter->ShownFrame(), 0);

    // The idle tick reads the block peaks of the outermost patch's Output module, as the render
    // ends them while the editor is attached: a stereo block of half and quarter scale, then a
    // mono one.
    rig.Attach();
    rig.Patch()->m_bEditorAttached = 1;
    CMachine* output = rig.Patch()->GetOutputMachine();
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->m_pInstrument, rig.Patch());
    CSignalBuffer* buffer = new CSignalBuffer;
    buffer->Init(256, false, 1);
    delete output->m_pOutput;
    output->m_pOutput = buffer;
    for (int i = 0; i < 256; i++) {
        buffer->m_pChannel[0][i] = 0.5f * std::sin(0.1f * float(i));
        buffer->m_pChannel[1][i] = -0.25f * std::sin(0.1f * float(i));
    }
    buffer->SetChannels(2);
    buffer->m_bPeakValid = 0;
    output->EndProcess();
    rig.panel->OnIdle();
    float peakLeft = 0.0f, peakRight = 0.0f;
    for (int i = 0; i < 256; i++) {
        peakLeft = std::max(peakLeft, std::fabs(buffer->m_pChannel[0][i]));
        peakRight = std::max(peakRight, std::fabs(buffer->m_pChannel[1][i]));
    }
    const float left = 20.0f * std::log10(peakLeft), right = 20.0f * std::log10(peakRight);
    EXPECT_NEAR(left, -6.02f, 0.1f);
    EXPECT_NEAR(right, -12.04f, 0.1f);
    EXPECT_NEAR(rig.panel->m_pLeftMeter->m_fValue, left, 1e-3);
    EXPECT_NEAR(rig.panel->m_pRightMeter->m_fValue, right, 1e-3);
    EXPECT_EQ(buffer->m_bPeakValid, 0);   // the next block's peak is computed again
    buffer->SetChannels(1);
    output->EndProcess();
    rig.panel->OnIdle();
    EXPECT_NEAR(rig.panel->m_pRightMeter->m_fValue, left, 1e-3);
}

TEST_F(ControlPanelTest, MidiLearnPromptOnEveryTickThenTheProgramLineOnce)
{
    PanelRig rig;
    rig.Attach();
    rig.panel->UpdateDisplayText(0);
    EXPECT_STREQ(rig.Line1(), " 1: Saw Voice");
    EXPECT_STREQ(rig.Line2(), "|(Velmora Bass)");
    CMidiControlMap& midi = rig.Patch()->m_MidiMap;
    midi.Learn(5);
    for (int tick = 0; tick < 3; tick++) {
        rig.panel->m_pPanelDisplay->SetLine(0, "something else");
        rig.panel->OnIdle();
        EXPECT_STREQ(rig.Line1(), " Assign Midi Control to Control 5...") << tick;
        EXPECT_STREQ(rig.Line2(), "") << tick;
    }
    // Controller 10 completes the learn: the program line comes back once.
    midi.HandleMessage(rig.Patch()->m_Controls, 0xB0, 10, 64);
    ASSERT_EQ(midi.m_iLearnSlot, -1);
    rig.panel->OnIdle();
    EXPECT_STREQ(rig.Line1(), " 1: Saw Voice");
    EXPECT_STREQ(rig.Line2(), "|(Velmora Bass)");
    EXPECT_EQ(midi.m_iLastLearned, -1);
    rig.panel->m_pPanelDisplay->SetLine(0, "kept");
    rig.panel->OnIdle();
    EXPECT_STREQ(rig.Line1(), "kept");
}

TEST_F(ControlPanelTest, KnobsShowHostChangesWithoutSendingThemBack)
{
    PanelRig rig;
    CParam target;
    target.Init("Res", kParamModulatable, "Resonance", 0.0f, 1.0f, 0.5f);
    rig.Patch()->m_Controls[3].AddControlLink(3, &target);
    rig.Attach();
    EXPECT_STREQ(rig.panel->SlotKnob(3)->m_pCaption->m_szText, "Res");
    rig.Patch()->m_Controls[3].RenameControl("Drive");
    rig.panel->RefreshLabels();
    EXPECT_STREQ(rig.panel->SlotKnob(3)->m_pCaption->m_szText, "Drive");
    rig.server.calls.clear();
    // The host moves slot 3 (automation): the knob shows it at the next tick, quietly.
    rig.Patch()->m_Controls[3].SetControlValue(0.8f);
    EXPECT_NEAR(rig.Knob(3)->GetValue(), 0.5f, 1e-6);
    rig.panel->OnIdle();
    EXPECT_NEAR(rig.Knob(3)->GetValue(), 0.8f, 1e-6);
    EXPECT_NEAR(target.m_fValue, 0.8f, 1e-6);
    EXPECT_TRUE(rig.server.calls.empty());
    EXPECT_FALSE(rig.Patch()->m_Controls[3].m_pParam->RefreshRequested());
    // A refresh a control asked for shows too.
    rig.Patch()->m_Controls[3].m_pParam->SetValue(0.25f);
    rig.Patch()->m_Controls[3].m_pParam->RequestRefresh();
    rig.panel->OnIdle();
    EXPECT_NEAR(rig.Knob(3)->GetValue(), 0.25f, 1e-6);
    EXPECT_TRUE(rig.server.calls.empty());
}

TEST_F(ControlPanelTest, DragSnapsToTheGridAndHome)
{
    // From home (140, 500) on the 800 x 600 canvas, u = 20: press in the top strip at (200, 5)
    // and release so that the top left would land at (x, y).
    struct Case {
        int x, y, wantX, wantY;
    } cases[] = {
        {160, 500, 140, 500},   // 20 pixels right of home: home again
        {131, 471, 140, 500},   // the grid first (140, 480), then home
        {180, 500, 180, 500},   // 40 away: the grid only
        {47, 500, 40, 500},   // remainder 7 rounds down
        {51, 391, 60, 400},   // remainders above 10 round up
        {-25, -38, 0, 0},   // kept on the canvas
        {1000, 800, 780, 580},   // at most canvas - u
    };
    for (const Case& k : cases) {
        PanelRig rig;
        CControlPanel* p = rig.panel;
        p->OnLButtonDown(0, CPoint{200, 5});
        ASSERT_TRUE(p->m_bDragging);
        EXPECT_EQ(rig.root.m_pCaptured, p);
        // While dragging the panel follows the mouse without the grid.
        p->OnMouseMove(kMouseButtonHeld | kMouseCaptured, CPoint{200 + 3, 5 - 111});
        EXPECT_EQ(At(p).x, 143);
        EXPECT_EQ(At(p).y, 389);
        const CPoint release = {k.x - At(p).x + 200, k.y - At(p).y + 5};
        p->OnLButtonUp(kMouseCaptured, release);
        EXPECT_FALSE(p->m_bDragging);
        EXPECT_NE(rig.root.m_pCaptured, p);
        EXPECT_EQ(At(p).x, k.wantX) << k.x << "," << k.y;
        EXPECT_EQ(At(p).y, k.wantY) << k.x << "," << k.y;
        EXPECT_EQ(p->m_rcClient.right, 520);
        EXPECT_EQ(rig.window->asked.front(), "ResetWireDragPoint");
        EXPECT_EQ(rig.window->asked.back(), "RepaintCanvas");
    }
}

TEST_F(ControlPanelTest, OnlyTheTopStripDragsAndNotWhenDocked)
{
    struct Case {
        int y;
        bool docked, drags;
    } cases[] = {{10, false, true}, {11, false, false}, {0, true, false}};
    for (const Case& k : cases) {
        PanelRig rig;
        rig.panel->m_bDocked = k.docked;
        rig.panel->OnLButtonDown(0, CPoint{300, k.y});
        EXPECT_EQ(rig.panel->m_bDragging, k.drags) << k.y;
        rig.panel->OnMouseMove(kMouseButtonHeld, CPoint{100, 50});
        rig.panel->OnLButtonUp(0, CPoint{100, 50});
        EXPECT_EQ(At(rig.panel).x, k.drags ? 0 : 140) << k.y;
    }
    // The right button only keeps its point, in screen coordinates.
    PanelRig rig;
    rig.panel->OnRButtonDown(0, CPoint{7, 9});
    CPoint screen = {7, 9};
    rig.panel->ClientToScreen(&screen);
    EXPECT_EQ(rig.panel->m_ptSaved.x, screen.x);
    EXPECT_EQ(rig.panel->m_ptSaved.y, screen.y);
    EXPECT_EQ(At(rig.panel).x, 140);
}

TEST_F(ControlPanelTest, WhileDraggedItSticksHomeWithinThirtyPixels)
{
    struct Case {
        int x, y, wantX, wantY;
    } cases[] = {{169, 500, 140, 500}, {170, 500, 170, 500}, {140, 471, 140, 500}, {140, 470, 140, 470}};
    for (const Case& k : cases) {
        PanelRig rig;
        CControlPanel* p = rig.panel;
        p->OnLButtonDown(0, CPoint{200, 5});
        p->OnMouseMove(kMouseButtonHeld | kMouseCaptured, CPoint{k.x - 140 + 200, k.y - 500 + 5});
        EXPECT_EQ(At(p).x, k.wantX) << k.x << "," << k.y;
        EXPECT_EQ(At(p).y, k.wantY) << k.x << "," << k.y;
    }
}

// The meters read the block the display reads: with the output keeping its history, the
// block the audio thread is still writing never shows.
TEST_F(ControlPanelTest, MetersNeverShowTheBlockBeingWritten)
{
    PanelRig rig;
    rig.Attach();
    CMachine* output = rig.Patch()->GetOutputMachine();
    ASSERT_NE(output, nullptr);
    CSignalBuffer* buffer = new CSignalBuffer;
    buffer->Init(256, false, 1);
    buffer->Free();
    buffer->AllocChannel(0, 3 * 256);
    buffer->AllocChannel(1, 3 * 256);
    buffer->m_bHistory = 1;
    buffer->m_iReadBlock = 0;
    buffer->m_iWriteBlock = 0;
    buffer->SetChannels(2);
    delete output->m_pOutput;
    output->m_pOutput = buffer;
    rig.Patch()->m_bEditorAttached = 1;
    // A block of 0.1 as the render writes and ends it, then the next one, of 1.0, half written:
    // its end has not come yet.
    float* left = output->GetOutputBuffer(256);
    ASSERT_NE(left, nullptr);
    for (int i = 0; i < 256; i++) buffer->m_pLeft[i] = buffer->m_pRight[i] = 0.1f;
    output->EndProcess();
    output->GetOutputBuffer(256);
    for (int i = 0; i < 256; i++) buffer->m_pLeft[i] = buffer->m_pRight[i] = 1.0f;   // the block being written
    rig.panel->OnIdle();
    EXPECT_NEAR(rig.panel->m_pLeftMeter->m_fValue, -20.0f, 1e-3);
    EXPECT_NEAR(rig.panel->m_pRightMeter->m_fValue, -20.0f, 1e-3);
}
