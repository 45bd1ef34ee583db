// The "Pattern" panel: pattern slots made on demand under the patch-edit lock, stored selectors
// held to what they index, the knobs' two parameter sets, the "Arp Mode" combo's range, the
// whole-pattern buttons with the shared clipboard, and tap and step recording as the module
// starts and ends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CReg.h"
#include "Containers.h"
#include "EngineLock.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "editor/ControlPanel.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/controllers/Pattern.h"
#include "panels/PatternOps.h"
#include "panels/controllers/PatternPanel.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

struct PatternRigPanel {
    PanelRig rig;
    CNotePatternComponent* panel = nullptr;
    CNotePattern* module = nullptr;
    CEnvelopeControl* editor = nullptr;

    bool Open()
    {
        if (!rig.Open("Controller", "Pattern")) return false;
        panel = dynamic_cast<CNotePatternComponent*>(rig.Panel());
        module = dynamic_cast<CNotePattern*>(rig.Module());
        editor = panel ? panel->Editor() : nullptr;
        return panel && module && editor;
    }
    // The "Ptn" combo set to an item, as a choice in its list would.
    void ChooseSlot(int item)
    {
        panel->ControlOf(6023)->SetValueNotify(float(item));
    }
    // A text button pressed: a toggle lights first, as its click does.
    void Press(uint32_t id, bool light = false)
    {
        if (light) panel->LightButton(id, true);
        rig.Command(id);
    }
};

bool IsDefaultStep(const CEnvelopeContainer& c, int i)
{
    const float* p = c.m_Points[i];
    return p[0] == float(i) / 64.0f && p[1] == 0.5f && p[2] == 1.0f && p[3] == 1.0f;
}

}   // namespace

// Choosing a slot the module has not made creates it (64 default steps and the closing point)
// under the patch-edit lock and shows it; choosing it again makes nothing new. Inside another
// edit, the slot's edit leaves the outer hold of the lock in place.
TEST(PatternPanel, ChoosingAMissingSlotMakesItUnderTheLock)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PatternRigPanel r;
    ASSERT_TRUE(r.Open());
    ASSERT_EQ(r.module->PatternAt(2), nullptr);
    r.ChooseSlot(2);
    CEnvelopeContainer* made = r.module->PatternAt(2);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_iCount, 64);
    for (int i = 0; i < 64; i++) EXPECT_TRUE(IsDefaultStep(*made, i)) << i;
    EXPECT_EQ(made->m_Points[64][0], 1.0f);
    EXPECT_EQ(made->m_Points[64][1], 0.5f);
    EXPECT_EQ(made->m_Points[64][2], 1.0f);
    EXPECT_EQ(made->m_Points[64][3], 1.0f);
    EXPECT_EQ(r.editor->m_pContainer, made);
    EXPECT_EQ(r.module->m_pPattern->m_fValue, 2.0f);
    EXPECT_FALSE(EngineLockHeld());

    r.ChooseSlot(0);
    r.ChooseSlot(2);
    EXPECT_EQ(r.module->PatternAt(2), made);
    EXPECT_EQ(r.editor->m_pContainer, made);

    EngineLockTake();
    r.ChooseSlot(5);
    EXPECT_NE(r.module->PatternAt(5), nullptr);
    EXPECT_TRUE(EngineLockHeld());
    EXPECT_TRUE(EngineLockRelease());
    EXPECT_FALSE(EngineLockHeld());
}

// "Pattern", "Steps" and "Oct" as stored (by a host, a patch or a damaged file) are held to the
// slots, steps and grids there are before they index or size anything.
TEST(PatternPanel, StoredSelectorsAreHeldToTheirRanges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        int slot, steps, rows;
    } cases[] = {
        {0.0f, 0, 1, 13},     {1.0f, 1, 1, 25},    {3.9f, 3, 3, 49},   {7.0f, 7, 7, 49},    {9.0f, 7, 9, 49},
        {-1.0f, 0, 1, 13},    {-0.5f, 0, 1, 13},   {nan, 0, 1, 13},    {inf, 7, 32, 49},    {-inf, 0, 1, 13},
        {1e9f, 7, 32, 49},    {16.0f, 7, 16, 49},  {32.5f, 7, 32, 49},
    };
    for (const auto& c : cases) {
        CParam p;
        p.m_fValue = c.value;
        EXPECT_EQ(CNotePatternComponent::PatternSlot(&p), c.slot) << c.value;
        EXPECT_EQ(CNotePatternComponent::StepCount(&p), c.steps) << c.value;
        EXPECT_EQ(CNotePatternComponent::GridRows(&p), c.rows) << c.value;
    }

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PatternRigPanel r;
    ASSERT_TRUE(r.Open());
    r.ChooseSlot(7);
    const struct {
        float stored;
        int shown;
    } shown[] = {{9.0f, 7}, {-1.0f, 0}, {1e9f, 7}, {nan, 0}, {7.5f, 7}, {-inf, 0}};
    for (const auto& s : shown) {
        r.module->m_pPattern->m_fValue = s.stored;
        r.rig.Tick();
        EXPECT_EQ(r.editor->m_pContainer, r.module->PatternAt(s.shown)) << s.stored;
        EXPECT_EQ(r.panel->m_iShownPattern, s.shown) << s.stored;
    }
}

// Through guishot: a new slot shows with its default steps, and choosing it again makes nothing.
TEST(PatternPanel, SlotsAsTheUserSeesThem)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Pattern", "--combo", "6023=2", "--ticks", "1", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "pattern shown"), "pattern shown 2 rows 25 base 36 steps 16");
    EXPECT_EQ(Line(r.dump, "pattern slots"), "pattern slots 0 2");
    EXPECT_EQ(Line(r.dump, "pattern step"), "pattern step 0.5 1 1 count 64");
    EXPECT_EQ(Control(r, 6023).tail, " item \"3\"");
    GuiShotResult again;
    ASSERT_EQ(Shoot({"--module", "Pattern", "--combo", "6023=2", "--combo", "6023=0", "--combo", "6023=2", "--ticks",
                     "1", "--dump-panel"},
                    &again),
              0)
        << again.error;
    EXPECT_EQ(Line(again.dump, "pattern slots"), "pattern slots 0 2");
    EXPECT_EQ(Line(again.dump, "pattern shown"), "pattern shown 2 rows 25 base 36 steps 16");
}

// "MinMax" moves the four knobs to "Step", "Velocity", "Min" and "Max", in fine steps; turning
// the first knob then shows the standard number, not a note name.
TEST(PatternPanel, MinMaxSwitchesTheKnobs)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> args;
        const char* params[4];
    } cases[] = {
        {{}, {"\"Note\"", "\"Octave\"", "\"Porta\"", "\"Steps\""}},
        {{"--click", "6154"}, {"\"Step\"", "\"Velocity\"", "\"Min\"", "\"Max\""}},
        {{"--click", "6154", "--click", "6154"}, {"\"Note\"", "\"Octave\"", "\"Porta\"", "\"Steps\""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--module", "Pattern"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--ticks", "1", "--touch", "6001", "--dump-panel"});
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        for (int k = 0; k < 4; k++) EXPECT_EQ(Control(r, 6001 + k).param, c.params[k]) << k;
        const std::string status = StatusOf(r);
        if (c.args.size() == 2) {
            EXPECT_EQ(status, "Steptime:|127") << status;
        } else {
            EXPECT_EQ(status, "Basenote:|C-3") << status;
        }
    }

    // A base note below 0 has no name: the label alone.
    GuiShotResult low;
    ASSERT_EQ(Shoot({"--module", "Pattern", "--set", "Note=-12", "--set", "Octave=0", "--ticks", "1", "--touch", "6001",
                     "--dump-panel"},
                    &low),
              0)
        << low.error;
    EXPECT_EQ(StatusOf(low), "Basenote:|");

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PatternRigPanel r;
    ASSERT_TRUE(r.Open());
    // The LEDs carry the panel's captions, not their parameters' names.
    const struct {
        int id;
        const char* caption;
    } leds[] = {{6151, "trigger"}, {6152, "loop"}, {6153, "hold"}, {6154, "MinMax"}};
    for (const auto& l : leds) {
        auto* s = dynamic_cast<CSwitch*>(r.panel->ControlOf(l.id));
        ASSERT_TRUE(s && s->m_pCaption) << l.id;
        EXPECT_STREQ(s->m_pCaption->m_szText, l.caption);
    }
    EXPECT_TRUE(r.panel->ControlOf(6001)->m_bStepped);
    EXPECT_TRUE(r.panel->ControlOf(6002)->m_bStepped);
    r.panel->LightButton(6154, true);
    r.rig.Command(6154);
    EXPECT_EQ(r.module->m_pRange->m_fValue, 1.0f);
    EXPECT_FALSE(r.panel->ControlOf(6001)->m_bStepped);
    EXPECT_FALSE(r.panel->ControlOf(6002)->m_bStepped);
    EXPECT_EQ(r.panel->ControlOf(6004)->GetParam(), r.module->m_pMax);
}

// "Arp Mode" offers seven items and "Mode" covers them all: "Down/Up" writes 6, reaches the
// host as 1.0, and 1.0 from the host brings 6 back.
TEST(PatternPanel, ArpModeComboCoversItsRange)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Pattern", "--patch-line", "control 1 Controller1 Mode", "--combo", "6025=6",
                     "--dump-panel", "--calls"},
                    &r),
              0)
        << r.error;
    EXPECT_FLOAT_EQ(Control(r, 6025).value, 6.0f);
    EXPECT_EQ(Control(r, 6025).tail, " item \"Down/Up\"");
    const auto calls = HostCalls(r);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "PerformEdit(1, 1)"), calls.end());

    CNotePattern pattern;
    CEventControl slot;
    slot.InitSlot(1);
    ASSERT_TRUE(slot.AddControlLink(1, pattern.m_pMode));
    for (float x : {1.0f, 0.0f, 0.5f}) {
        slot.SetControlValue(x);
        EXPECT_FLOAT_EQ(pattern.m_pMode->m_fValue, 6.0f * x) << x;
    }
}

// Paste takes the shared clipboard once a Copy filled it, and until then the panel's own copy,
// the pattern as the panel was opened.
TEST(PatternPanel, PasteBeforeAnyCopyRestoresThePatternAsOpened)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PatternClipboard().m_iCount = 0;
    PatternRigPanel r;
    ASSERT_TRUE(r.Open());
    CEnvelopeContainer* c = r.editor->m_pContainer;
    ASSERT_NE(c, nullptr);
    float opened[64][4];
    std::memcpy(opened, c->m_Points, sizeof opened);
    r.Press(kPatternRandomId);
    ASSERT_NE(std::memcmp(opened, c->m_Points, sizeof opened), 0);
    r.Press(kPatternPasteId);
    EXPECT_EQ(std::memcmp(opened, c->m_Points, sizeof opened), 0);

    // Copy on one panel, Paste on another panel's pattern.
    r.Press(kPatternMirrorId);
    c->m_Points[3][1] = 0.75f;
    float copied[64][4];
    std::memcpy(copied, c->m_Points, sizeof copied);
    r.Press(kPatternCopyId);
    EXPECT_EQ(PatternClipboard().m_iCount, 64);
    PatternRigPanel other;
    ASSERT_TRUE(other.Open());
    CEnvelopeContainer* d = other.editor->m_pContainer;
    ASSERT_NE(d, c);
    other.Press(kPatternPasteId);
    EXPECT_EQ(std::memcmp(copied, d->m_Points, sizeof copied), 0);
    PatternClipboard().m_iCount = 0;
}

// "Random" released with Shift held takes the last random change back.
TEST(PatternPanel, ShiftReleasedRandomStepsBack)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult once, back;
    ASSERT_EQ(Shoot({"--module", "Pattern", "--click", "6158", "--dump-panel"}, &once), 0) << once.error;
    EXPECT_NE(Line(once.dump, "pattern step"), "pattern step 0.5 1 1 count 64");
    ASSERT_EQ(Shoot({"--module", "Pattern", "--click", "6158", "--do", "press 6158 shift", "--dump-panel"}, &back), 0)
        << back.error;
    EXPECT_EQ(Line(back.dump, "pattern step"), "pattern step 0.5 1 1 count 64");
    // A push button springs back.
    EXPECT_EQ(Control(back, 6158).tail, " led off");
}

// Tap and Record light their buttons and ask the module to stop at its next block (the panel
// writes none of the fields the render is using); when the module ends the recording (record
// position -1) the lit button goes dark on the next tick, its flag clears and the sequencer is
// stopped again.
TEST(PatternPanel, RecordingStartsAndEndsWithTheModule)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult shot;
    ASSERT_EQ(Shoot({"--module", "Pattern", "--click", "6165", "--dump-panel"}, &shot), 0) << shot.error;
    EXPECT_EQ(Control(shot, 6165).tail, " led on");
    EXPECT_EQ(Control(shot, 6168).tail, " led off");

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        uint32_t id;
        RelaxedWord<uint8_t> CNotePattern::*flag;
        uint8_t request;
    } cases[] = {
        {kPatternTapId, &CNotePattern::m_bLiveRecord, CNotePattern::kStopPattern},
        {kPatternRecordId, &CNotePattern::m_bStepRecord,
         uint8_t(CNotePattern::kStopPattern | CNotePattern::kStopClearRecord)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        PatternRigPanel r;
        ASSERT_TRUE(r.Open());
        CNotePattern* m = r.module;
        m->m_bRunning = 1;
        m->m_iStep = 5;
        m->m_iRecPos = 9;
        r.Press(c.id, true);
        EXPECT_EQ(m->m_bStopRequest.load(), c.request);
        EXPECT_EQ(m->m_bRunning, 1);   // the module's own block stops it
        EXPECT_EQ(m->*c.flag, 1);
        EXPECT_EQ(m->m_iRecPos, 0);
        EXPECT_EQ(r.rig.Lit(r.panel->ControlOf(int(c.id))), 1);

        m->m_bStopRequest.store(0);
        m->m_bRunning = 0;
        m->m_iRecPos = 3;
        r.rig.Tick();
        EXPECT_EQ(r.rig.Lit(r.panel->ControlOf(int(c.id))), 1);
        EXPECT_EQ(m->*c.flag, 1);
        m->m_iRecPos = -1;
        r.rig.Tick();
        EXPECT_EQ(r.rig.Lit(r.panel->ControlOf(int(c.id))), 0);
        EXPECT_EQ(m->*c.flag, 0);
        EXPECT_EQ(m->m_bStopRequest.load(), CNotePattern::kStopPattern);
        // Pressed again (dark): recording stays off.
        r.Press(c.id);
        EXPECT_EQ(m->*c.flag, 0);
    }
}

// The sustain switch of the display sets "Sustain" and says so; the AutoTranspose box (6600)
// sets "AutoTrans".
TEST(PatternPanel, DisplaySwitchesSetTheirParameters)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PatternRigPanel r;
    ASSERT_TRUE(r.Open());
    CNotePatternDisplay* d = r.panel->m_pPattern;
    ASSERT_NE(d, nullptr);
    CSwitchControl* s = nullptr;
    for (CSwitchControl* b : d->m_pButtons)
        if (b && b->m_uCommandId == kSustainButtonId) s = b;
    ASSERT_NE(s, nullptr);
    for (const bool on : {true, false}) {
        s->SetState(on ? 1 : 0);
        r.panel->OnCallback(int(kSustainButtonId), 0);
        EXPECT_EQ(r.module->m_pSustain->m_fValue, on ? 1.0f : 0.0f);
        EXPECT_STREQ(d->m_pStatus->m_szText, on ? "Sustain ON" : "Sustain OFF");
        d->m_bAutoTranspose = on ? 1 : 0;
        r.panel->OnCallback(int(kPatternDisplayId), 0);
        EXPECT_EQ(r.module->m_pAutoTrans->m_fValue, on ? 1.0f : 0.0f);
    }
    // Both come back with the panel.
    r.module->m_pSustain->m_fValue = 1.0f;
    r.module->m_pAutoTrans->m_fValue = 1.0f;
    r.rig.Rebuild();
    r.panel = dynamic_cast<CNotePatternComponent*>(r.rig.Panel());
    ASSERT_TRUE(r.panel && r.panel->m_pPattern);
    EXPECT_EQ(r.panel->m_pPattern->m_bAutoTranspose, 1);
    for (CSwitchControl* b : r.panel->m_pPattern->m_pButtons)
        if (b && b->m_uCommandId == kSustainButtonId) {
            EXPECT_EQ(b->m_iFrame, 1);
        }
}

// Notes played through the module leave a trail of the steps they played in the editor, brighter
// the later they played; without notes nothing lights.
TEST(PatternPanel, PlayedStepsLeaveATrail)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const std::vector<std::string> chain = {
        "--module",     "Pattern",           "--patch-line", "box Generator Osc 1",
        "--patch-line", "at Generator1 0 14", "--patch-line", "box Output",
        "--patch-line", "at Output1 12 14",   "--patch-line", "wire Generator1 -> Controller1",
        "--patch-line", "wire Controller1 -> Output1"};
    std::vector<std::string> args = chain;
    args.insert(args.end(), {"--note", "60@0"});
    for (int i = 0; i < 10; i++) args.insert(args.end(), {"--blocks", "8", "--ticks", "1"});
    args.push_back("--dump-panel");
    GuiShotResult r;
    ASSERT_EQ(Shoot(args, &r), 0) << r.error;
    // 80 blocks of 256 frames at 120 BPM: steps 0 to 3 played, step 0 before the trail began.
    EXPECT_EQ(Line(r.dump, "pattern trail"), "pattern trail 1:127 2:175 3:223");
    std::vector<std::string> quietArgs = chain;
    for (int i = 0; i < 10; i++) quietArgs.insert(quietArgs.end(), {"--blocks", "8", "--ticks", "1"});
    quietArgs.push_back("--dump-panel");
    GuiShotResult quiet;
    ASSERT_EQ(Shoot(quietArgs, &quiet), 0) << quiet.error;
    EXPECT_EQ(Line(quiet.dump, "pattern trail"), "pattern trail");
}
