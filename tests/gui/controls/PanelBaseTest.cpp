// The panel bases and the panel display: shared handlers, status texts, host reports, frame
// notifications, display layout and the display's status line, in the built skin "Ivory".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ControlRig.h"
#include "EventControl.h"
#include "Instrument.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/Display.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"

using namespace controltest;

namespace {

// The patch window with a control panel whose automation controls the test sets.
class PanelWindow : public TestPatchWindow, public CPanelHost {
public:
    // Null stands for both a missing control panel and an index outside 0..127. Where the panel
    // gets null for a valid slot it still reports to the host, only without the range of an
    // automation control.
    CEventControl* GetPanelAutomationControl(int index) override
    {
        return hasControlPanel && index >= 0 && index < 128 ? &controls[index] : nullptr;
    }
    // Only counted, so that a test can check that moving a slot clears the current control once.
    void ClearCurrentControl() override { cleared++; }
    bool hasControlPanel = false;
    CEventControl controls[128];
    int cleared = 0;
};

// OnControlChange is the panel's chance to handle a change itself. With `answer` true the base
// class still writes the value but leaves out the status text and the host report.
class TestPanel : public CStandardComponent {
public:
    bool OnControlChange(CControl*, int) override { return answer; }
    bool answer = false;
};

// A panel nested as in the editor: root, patch window, frame, panel. The window records host calls
// through `server` and the frame records the commands it is sent, so a test can read both after
// acting on a control.
struct PanelRig {
    KGUI root;
    PanelWindow* window;
    RecordingPanel* frame;
    TestPanel* panel;
    RecordingServer server;
    CInstrument patch;   // the module's patch, with the editor attached
    CMachine machine;
    CSignalBuffer output;
    std::vector<std::unique_ptr<CParam>> params;   // outlive the panel's controls

    // A displaySkin of -1 builds the panel without a display; expanded false builds the display as
    // a single line.
    explicit PanelRig(int displaySkin = 0, bool expanded = true)
    {
        root.Init(900, 700, 256, false, nullptr, "panels");
        window = new PanelWindow;
        window->Create("window", "", 0, CRect{0, 0, 900, 700}, &root, 0);
        window->server = &server;
        frame = new RecordingPanel;
        frame->Create("frame", "", 0, CRect{50, 50, 650, 550}, window, 0);
        panel = new TestPanel;
        // The links and the expanded flag are set before the panel and its display are created,
        // because the display is built according to them.
        panel->m_pInstrumentWindow = window;
        panel->m_pFrame = frame;
        panel->m_pMachine = &machine;
        panel->m_bDisplayExpanded = expanded;
        panel->Create("panel", "", 0, CRect{0, 20, 600, 480}, frame, 0);
        // The size has to be known before CreateDisplay, which also makes the back buffer: without
        // a display that buffer is 600 wide, as set here.
        panel->m_iPanelWidth = 600;
        panel->m_iPanelHeight = 460;
        panel->CreateDisplay(displaySkin);
        output.Init(256, false, 1);
        patch.m_bEditorAttached = 1;
        machine.m_pInstrument = &patch;
    }
    // Children go before their parents and the root last. The parameters are members, so they are
    // destroyed only after this body has deleted the panel and its controls.
    ~PanelRig()
    {
        delete panel;
        delete frame;
        delete window;
        root.Destroy();
    }
    // The first idle tick hands the display its first data; status texts show from then on.
    void FirstData() { panel->OnIdle(); }
    // A block of `output` ended as the render ends it while the editor is attached: EndProcess
    // hands a copy to the module's displays.
    void EndBlock()
    {
        // The output is attached only for the length of the call. Between blocks the machine holds
        // no pointer to the rig's buffer, so an idle tick has to live on the copy that EndProcess
        // made.
        machine.m_pOutput = &output;
        machine.EndProcess();
        machine.m_pOutput = nullptr;
    }
    // The vector owns the parameter. The returned pointer stays good when more are added, since
    // growing moves the unique_ptrs and not the parameters.
    CParam* Param(const char* name, float lo, float hi, float value, unsigned flags = kParamMidiScale)
    {
        params.emplace_back(new CParam);
        CParam* p = params.back().get();
        p->Init(name, int(flags), name, lo, hi, value);
        p->SetValue(value);
        return p;
    }
    // The status text without the blanks an empty line is drawn with.
    std::string Status() const
    {
        // Only trailing blanks are cut. Leading ones belong to the text, as in "     Overflow!".
        // The panel must have a display.
        std::string t = panel->m_pDisplay->m_pStatus->m_szText;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
};

// The status line reads "long name:value|tail". The value text is taken from the parameter at the
// time of the call, so call this after the change.
std::string Expected(CParam* p, const char* tail)
{
    return std::string(p->m_pszLongName) + ":" + p->GetValueText() + "|" + tail;
}

// Numbers are right-aligned in three columns, 7 giving "  7". The 16 bytes hold any 32-bit int
// with its sign.
std::string ThreeColumns(int v)
{
    char t[16];
    std::snprintf(t, sizeof t, "%3d", v);
    return t;
}

}   // namespace

// These tests need the real skin for fonts, pictures and metrics. Without it SetUp skips, and
// googletest then does not run the test body.
class PanelBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "the build has no skin Ivory";
    }
};

TEST_F(PanelBase, KnobWithoutAutomationWritesShowsAndMakesNoHostCall)
{
    PanelRig r;
    r.FirstData();
    CParam* p = (r.Param("Cutoff", 0, 1, 0.2f));
    CKnob* knob = new CKnob(100, 200, 6001, r.panel, r.panel);
    // The panel finds a control by its command id: 6001 is slot 1 of the knobs, 6021 slot 1 of the
    // combos, 6151 slot 1 of the switches. Id and slot must agree, or the notification finds no
    // control.
    r.panel->m_pKnobs[1] = knob;
    knob->SetParam(p);
    knob->SetValueNotify(0.75f);
    EXPECT_FLOAT_EQ(p->m_fValue, 0.75f);
    EXPECT_EQ(r.Status(), Expected(p, ThreeColumns(p->GetValue()).c_str()));
    EXPECT_TRUE(r.server.calls.empty());
    EXPECT_EQ(r.panel->m_pCurrentControl, knob);
}

TEST_F(PanelBase, CombosReportWithoutStatusAndSwitchesShowWithoutReport)
{
    PanelRig r;
    r.FirstData();
    CParam* mode = (r.Param("Mode", 0, 2, 0, kParamKindSwitch));
    CParam* sync = (r.Param("Sync", 0, 1, 0, kParamKindSwitch));
    for (CParam* p : {mode, sync}) {
        p->m_bHasControl = 1;
        p->m_iAutomationIndex = p == mode ? 5 : 6;
    }
    CCombo* combo = new CCombo("Mode", 20, 250, -1, 6021, r.panel, r.window);
    r.panel->m_pCombos[1] = combo;
    for (const char* item : {"A", "B", "C"}) combo->m_pMenu->AddItem(item);
    combo->SetParam(mode);
    CSwitch* sw = new CSwitch("Sync", 300, 250, 0, 0, 6151, r.panel);
    r.panel->m_pSwitches[1] = sw;
    sw->SetParam(sync);

    const std::string before = r.Status();
    // The host gets the value scaled to 0..1, so item 2 of the range 0..2 is reported as 1.
    combo->SetValueNotify(2);
    EXPECT_FLOAT_EQ(mode->m_fValue, 2.0f);
    ASSERT_EQ(r.server.calls.size(), 1u);
    EXPECT_EQ(r.server.calls[0], "PerformEdit(5, 1)");
    EXPECT_EQ(r.Status(), before);

    struct {
        int state;
        const char* tail;
    } steps[] = {{1, " ON"}, {0, "OFF"}};
    for (const auto& s : steps) {
        // The button's state is set first, because the panel's handler reads the new value from
        // it. Both tails fill three columns, like the numbers of a knob.
        sw->m_pButton->SetState(s.state);
        r.panel->OnSwitchCommand(6151);
        EXPECT_FLOAT_EQ(sync->m_fValue, float(s.state));
        EXPECT_EQ(r.Status(), Expected(sync, s.tail));
    }
    EXPECT_EQ(r.server.calls.size(), 1u);   // still only the combo's report
    EXPECT_EQ(r.panel->m_pCurrentControl, combo);   // a switch does not become current
}

// While one side of a pair is edited, the label names that side. The value text is passed in and
// used as it stands: the parameter is at 0, yet "1.0" appears. The part after the bar is empty
// here.
TEST_F(PanelBase, LabelsOfSplitSides)
{
    PanelRig r;
    CParam* p = (r.Param("Pan", -1, 1, 0, kParamStereoPair));
    CKnob* knob = new CKnob(100, 200, 6002, r.panel, r.panel);
    r.panel->m_pKnobs[2] = knob;
    knob->SetParam(p);
    const char* value = "1.0";
    struct {
        int side;
        std::string text;
    } cases[] = {{0, "Pan:1.0|"}, {1, "Pan(L):1.0|"}, {2, "Pan(R):1.0|"}};
    for (const auto& c : cases) {
        p->m_iEditSide = uint8_t(c.side);
        EXPECT_EQ(CStandardComponent::FormatParamLabel(knob, value), c.text);
    }
}

TEST_F(PanelBase, HostReportFollowsTheAutomationControlRange)
{
    struct Case {
        float lo, hi, value;
        const char* call;
    } cases[] = {
        {0.25f, 0.75f, 0.5f, "PerformEdit(3, 0.5)"}, {0.25f, 0.75f, 0.1f, "PerformEdit(3, 0)"},
        {0.25f, 0.75f, 0.9f, "PerformEdit(3, 1)"},   {0.0f, 1.0f, 0.3f, "PerformEdit(3, 0.3)"},
        {0.5f, 0.5f, 0.3f, "PerformEdit(3, 0)"},   // an empty range divides by nothing
    };
    for (const Case& c : cases) {
        PanelRig r;
        r.window->hasControlPanel = true;
        r.window->controls[3].m_fRangeMin = c.lo;
        r.window->controls[3].m_fRangeMax = c.hi;
        CParam* p = (r.Param("Level", 0, 1, 0));
        p->m_bHasControl = 1;
        p->m_iAutomationIndex = 3;
        CKnob* knob = new CKnob(100, 200, 6003, r.panel, r.panel);
        r.panel->m_pKnobs[3] = knob;
        knob->SetParam(p);
        // SetValueNotify alone does not count as the user's touch, so the test sets the mark. The
        // panel clears it with the report, and a later change without a touch stays silent.
        p->m_bUserChanged = 1;   // a drag or wheel step marks it
        knob->SetValueNotify(c.value);
        ASSERT_EQ(r.server.calls.size(), 1u);
        EXPECT_EQ(r.server.calls[0], c.call);
        EXPECT_EQ(p->m_bUserChanged, 0);   // one report per touch
    }
}

// All three conditions are needed: a linked parameter, a slot within 0..127 and a touch. The rig
// has no control panel here and the first case still reports, so the limits of the slot are
// checked apart from the lookup of the automation control.
TEST_F(PanelBase, HostReportNeedsAValidSlotAndATouch)
{
    struct Case {
        int index;
        uint8_t linked, touched;
        size_t calls;
    } cases[] = {{3, 1, 1, 1}, {3, 1, 0, 0}, {3, 0, 1, 0}, {-1, 1, 1, 0}, {128, 1, 1, 0}, {100000, 1, 1, 0}};
    for (const Case& c : cases) {
        PanelRig r;
        CParam* p = (r.Param("Level", 0, 1, 0));
        CKnob* knob = new CKnob(100, 200, 6004, r.panel, r.panel);
        r.panel->m_pKnobs[4] = knob;
        knob->SetParam(p);
        p->m_bHasControl = c.linked;
        p->m_iAutomationIndex = c.index;
        p->m_bUserChanged = c.touched;
        knob->SetValueNotify(0.5f);
        EXPECT_EQ(r.server.calls.size(), c.calls) << "index " << c.index;
    }
}

TEST_F(PanelBase, OnControlChangeSuppressesStatusAndReport)
{
    PanelRig r;
    r.FirstData();
    r.panel->answer = true;
    CParam* p = (r.Param("Level", 0, 1, 0));
    // The parameter is linked and, further down, touched, so a report would be due. Only the
    // panel's answer holds it back.
    p->m_bHasControl = 1;
    p->m_iAutomationIndex = 2;
    CKnob* knob = new CKnob(100, 200, 6005, r.panel, r.panel);
    r.panel->m_pKnobs[5] = knob;
    knob->SetParam(p);
    const std::string before = r.Status();
    p->m_bUserChanged = 1;
    knob->SetValueNotify(0.6f);
    EXPECT_FLOAT_EQ(p->m_fValue, 0.6f);
    EXPECT_TRUE(r.server.calls.empty());
    EXPECT_EQ(r.Status(), before);
}

TEST_F(PanelBase, EmptySlotsAndUnboundControlsAreIgnored)
{
    PanelRig r;
    r.FirstData();
    CKnob* unbound = new CKnob(100, 200, 6006, r.panel, r.panel);
    r.panel->m_pKnobs[6] = unbound;
    // 6006 leads to the knob that has no parameter; the test puts no control behind the other ids.
    // The panel has to pass over both without making anything current.
    for (uint32_t id : {6001u, 6006u, 6019u, 6021u, 6029u, 6151u, 6168u, 6172u, 6189u})
        CCmdTarget::DispatchCommand(r.panel, id);
    EXPECT_EQ(r.panel->m_pCurrentControl, nullptr);
    EXPECT_TRUE(r.server.calls.empty());
}

// The status line sends several kinds of mouse event through the same notification, so the handler
// must look at m_iMouseEvent. A plain press does nothing; a double-click and the expand button
// both send 10003 and then 10001, in that order.
TEST_F(PanelBase, StatusDoubleClickAndExpandButtonRebuildThePanel)
{
    PanelRig r;
    CTextControl* status = r.panel->m_pDisplay->m_pStatus;
    status->m_iMouseEvent = kTextMouseDown;
    status->NotifyOwner(0);
    EXPECT_TRUE(r.frame->commands.empty());
    status->m_iMouseEvent = kTextDoubleClick;
    status->NotifyOwner(0);
    EXPECT_EQ(r.frame->commands, (std::vector<uint32_t>{10003, 10001}));
    r.frame->commands.clear();
    r.panel->m_pDisplay->m_pExpand->NotifyOwner(0);
    EXPECT_EQ(r.frame->commands, (std::vector<uint32_t>{10003, 10001}));
}

TEST_F(PanelBase, NoDisplayButABackBuffer)
{
    PanelRig r(-1);
    EXPECT_EQ(r.panel->m_pDisplay, nullptr);
    EXPECT_EQ(r.panel->m_pSliders[1], nullptr);
    ASSERT_NE(r.panel->m_pBackBuffer, nullptr);
    EXPECT_EQ(r.panel->m_pBackBuffer->m_iWidth, 600);
    // The idle handler has to check for the display, as it is null for such a panel.
    r.panel->OnIdle();   // no display: nothing to refresh
}

TEST_F(PanelBase, DisplayWithOutputSlider)
{
    PanelRig r;
    ASSERT_NE(r.panel->m_pDisplay, nullptr);
    ASSERT_NE(r.panel->m_pSliders[1], nullptr);
    EXPECT_EQ(r.panel->m_pSliders[1]->m_uCommandId, 6171u);
    ASSERT_NE(r.panel->m_pDisplay->m_pWave, nullptr);
    // Text area, a border on both sides and the column of buttons add up to the full width.
    EXPECT_EQ(r.panel->m_pDisplay->m_iWidth,
              SkinMetrics::DisplayTextWidth + 2 * SkinMetrics::WaveDisplayPost[7] + SkinMetrics::DisplayButtonsWidth);
}

// ---------------------------------------------------------------------------------------
// The display.

TEST_F(PanelBase, StatusBeforeTheFirstDataIsDropped)
{
    PanelRig r;
    // The clock is a global that all tests share, so the ones that move it put the old value back.
    int64_t saved = g_lGuiClockMs;
    r.panel->m_pDisplay->SetText("early");
    EXPECT_EQ(r.Status(), "");
    r.FirstData();
    r.panel->m_pDisplay->SetTextF("%s", "later");
    EXPECT_EQ(r.Status(), "later");
    g_lGuiClockMs += 5999;
    r.panel->OnIdle();
    EXPECT_EQ(r.Status(), "later");
    g_lGuiClockMs += 2;
    r.panel->OnIdle();
    EXPECT_EQ(r.Status(), "");
    g_lGuiClockMs = saved;
}

TEST_F(PanelBase, OverflowStaysWhileTheFlagIsSet)
{
    PanelRig r;
    r.FirstData();
    int64_t saved = g_lGuiClockMs;
    // The flag travels with the block: EndBlock copies it for the display and the next idle tick
    // shows it. Setting it on the buffer alone would have no effect.
    r.output.m_bBroken = 1;
    r.EndBlock();
    r.panel->OnIdle();
    EXPECT_EQ(r.Status(), "     Overflow!");
    r.panel->m_pDisplay->SetText("Cutoff:1|");
    // 7000 ms is beyond the life of an ordinary text. The idle tick drops the label but brings the
    // overflow back, since the last block still carries the flag.
    g_lGuiClockMs += 7000;
    r.panel->OnIdle();
    EXPECT_EQ(r.Status(), "     Overflow!");
    r.output.m_bBroken = 0;
    r.EndBlock();
    // The clock has not moved since the last idle tick. The overflow goes because the new block
    // came without the flag.
    r.panel->OnIdle();
    EXPECT_EQ(r.Status(), "");
    g_lGuiClockMs = saved;
}

// A collapsed display has neither wave view nor mode switches, so their pointers are null and
// SetMode has to do without them. It still keeps the mode, here 2. The height is one text line
// plus the border above and below.
TEST_F(PanelBase, CollapsedDisplayIsOneLine)
{
    PanelRig r(0, false);
    CDisplay* d = r.panel->m_pDisplay;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_pWave, nullptr);
    for (CSwitchControl* s : d->m_pModeSwitches) EXPECT_EQ(s, nullptr);
    EXPECT_EQ(d->m_rcCreated.Height(), d->m_pFont->m_iCellHeight + 2 * SkinMetrics::WaveDisplayPost[8]);
    d->SetMode(2);
    EXPECT_EQ(d->m_iMode, 2);
}

TEST_F(PanelBase, FrequencyButtonShowsItsNameAndStoresTheMode)
{
    PanelRig r;
    int64_t saved = g_lGuiClockMs;
    CDisplay* d = r.panel->m_pDisplay;
    // No first data is needed here: a button's name shows at once, while SetText is dropped until
    // then. The press also moves the lit frame from switch 0 to switch 1.
    d->m_pModeSwitches[1]->NotifyOwner(0);
    EXPECT_EQ(r.Status(), "Frequency");
    EXPECT_EQ(d->m_pModeSwitches[0]->m_iFrame, 0);
    EXPECT_EQ(d->m_pModeSwitches[1]->m_iFrame, 1);
    // The mode is held in the view, the panel and the machine, and the three have to agree after
    // each press.
    EXPECT_EQ(d->m_pWave->m_iMode, 1);
    EXPECT_EQ(r.panel->m_iDisplayMode, 1);
    EXPECT_EQ(r.machine.m_iDisplayMode, 1);
    EXPECT_EQ(r.frame->commands, (std::vector<uint32_t>{10010}));
    g_lGuiClockMs += 5999;
    // The status control is ticked directly and still expires its text, so the 6000 ms are counted
    // in the control and not by the panel.
    d->m_pStatus->OnIdle();
    EXPECT_EQ(r.Status(), "Frequency");
    g_lGuiClockMs += 2;
    d->m_pStatus->OnIdle();
    EXPECT_EQ(r.Status(), "");
    g_lGuiClockMs = saved;
}

TEST_F(PanelBase, IdleHandsTheOutputAndCurrentControlToTheView)
{
    PanelRig r;
    r.FirstData();
    // Only 200 of the 256 samples belong to the block. The copy has to carry this length along,
    // and the view has to take it over.
    r.output.m_iLength = 200;
    for (int i = 0; i < 256; i++) r.output.m_pChannel[0][i] = 0.001f * float(i);
    r.EndBlock();
    // The render goes on with the next block, which the view must not show.
    for (int i = 0; i < 256; i++) r.output.m_pChannel[0][i] = 1.0f;
    CKnob* knob = new CKnob(100, 200, 6007, r.panel, r.panel);
    r.panel->m_pKnobs[7] = knob;
    r.panel->m_pCurrentControl = knob;
    // A gain other than 1 is set beforehand to show that the idle tick resets it.
    r.panel->m_pDisplay->m_pWave->m_fGain = 3.0f;
    r.panel->OnIdle();
    CWaveControl* v = r.panel->m_pDisplay->m_pWave;
    ASSERT_NE(v->m_pData, nullptr);
    EXPECT_NE(v->m_pData, &r.output);   // a copy of the finished block, never the live one
    EXPECT_EQ(v->m_pData->m_iLength, 200);
    EXPECT_EQ(v->m_iLength, 200);
    int capacity = 0;
    // The samples of the copy are read by pages, and the capacity tells how many values the page
    // holds. It is checked before the loop so that index 199 is within it. The values must match
    // exactly, as copying does no arithmetic.
    const float* page = WavePage(v->m_pData, 0, &capacity);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(capacity, 200);
    for (int i = 0; i < 200; i++) ASSERT_EQ(page[i], 0.001f * float(i)) << i;
    EXPECT_EQ(v->m_pCurrentControl, knob);
    EXPECT_FLOAT_EQ(v->m_fGain, 1.0f);
}

// The value moves by its place in the range, not as a number: 5 in 0..10 is the middle, which is 0
// in -1..1. The automation slot is moved and not shared. The source ends with index -1 and no
// link, so slot 9 drives one parameter only.
TEST_F(PanelBase, CopyParamSettingsMovesTheSlot)
{
    PanelRig r;
    CParam* source = (r.Param("A", 0, 10, 5, kParamKnob));
    CParam* target = (r.Param("B", -1, 1, 0, kParamKnob));
    source->m_iAutomationIndex = 9;
    source->m_bHasControl = 1;
    r.panel->CopyParamSettings(target, source);
    EXPECT_FLOAT_EQ(target->m_fValue, 0.0f);   // the middle of the range in both
    EXPECT_EQ(target->m_iAutomationIndex, 9);
    EXPECT_EQ(target->m_bHasControl, 1);
    EXPECT_EQ(source->m_iAutomationIndex, -1);
    EXPECT_EQ(source->m_bHasControl, 0);
    EXPECT_EQ(r.window->cleared, 1);
}

TEST_F(PanelBase, ScopeDisplayAlwaysHasAPhaseView)
{
    PanelRig r(-1);
    // Declared after the rig, the display is deleted before the panel that owns its notifications.
    // The 2 in the flags selects the starting mode, which the view and the lit switch below
    // confirm.
    std::unique_ptr<CScopeDisplay> d(new CScopeDisplay(10, 10, 300, 120, false, 0x140 | 2, 6400, r.panel));
    ASSERT_NE(d->m_pWave, nullptr);
    EXPECT_EQ(d->m_pWave->m_bPhase, 1);
    EXPECT_EQ(d->m_pWave->m_iMode, 2);
    EXPECT_EQ(d->m_pModeSwitches[2]->m_iFrame, 1);
    EXPECT_EQ(d->m_pExpand->m_iFrame, 1);   // on while the panel is collapsed
    // Mode 2 is already active, and pressing its button again still shows the name.
    d->m_pModeSwitches[2]->NotifyOwner(0);
    std::string status = d->m_pStatus->m_szText;
    EXPECT_EQ(status, "Phase");
}

TEST_F(PanelBase, KeyboardDisplayColoursHeldKeysInOnePass)
{
    PanelRig r(-1);
    std::unique_ptr<CKeyboardDisplay> d(new CKeyboardDisplay(10, 10, 300, 60, true, 0x140, 6400, r.panel));
    EXPECT_EQ(d->m_pWave, nullptr);
    EXPECT_EQ(d->m_uKeyState[0], 0xFF);
    // A held note packs the key into the low byte and its strength into the next one: key 60 at
    // 100, key 64 at 20. The entries are in rising key order, which the single pass depends on.
    d->m_uHeld[0] = 60 | 100 << 8;
    d->m_uHeld[1] = 64 | 20 << 8;
    d->m_iHeldCount = 2;
    const uint32_t plain = 0x123456;
    // The cursor is kept between calls and moves forward through the held list, so the keys have
    // to be asked for from low to high. It must start again at 0 for each new pass.
    int cursor = 0;
    std::vector<uint32_t> colours;
    for (int note = 58; note <= 66; note++) {
        uint32_t c = plain;
        // The colour is changed only for a held key. For others the caller's own colour stays, so
        // it is set to plain before each call.
        d->GetKeyColor(&c, &cursor, note);
        colours.push_back(c);
    }
    const uint32_t loud = g_pResource->GetThemeColor(5, 4, 65, 65, 65),
                   soft = g_pResource->GetThemeColor(5, 4, 45, 45, 45);
    // The list runs from key 58 to 66, so index 2 is key 60 and index 6 is key 64.
    const std::vector<uint32_t> expected = {plain, plain, loud, plain, plain, plain, soft, plain, plain};
    EXPECT_EQ(colours, expected);
    d->m_iHeldCount = 100000;   // a count beyond the list stops at its end
    cursor = 0;
    uint32_t c = plain;
    // Key 127 lies above both held keys, so the cursor runs on past them. It has to stop at the
    // end of the array and not at the count.
    d->GetKeyColor(&c, &cursor, 127);
    EXPECT_LE(cursor, CKeyboardDisplay::kMaxHeldNotes);
}
