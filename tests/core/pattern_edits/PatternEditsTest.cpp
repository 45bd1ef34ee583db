// The "Pattern" panel and the parameter menu while the host's audio thread plays the pattern:
// the "Arpeggio" program's "Pattern" sequences held keys through "Osc 1" and the "Amplifier"
// while the main thread presses every button of the panel's row (the whole-pattern operations,
// "Copy" and "Paste", "Tap" and "Record" armed and disarmed), picks the note-pattern display's
// presets, transpositions and scale masks, runs the panel's idle (play position, note activity,
// record position) and paints the window with the pattern's step display, and makes the
// parameter menu's range (curve), scale, response, option, modulation-mode and expression edits
// on the sequencer's and the oscillator's and amplifier's parameters. Meant for ThreadSanitizer
// (every report fails the run): whatever the render writes that the panel reads, and whatever
// the panel and the menu change that the render reads, is handed over or changed with the
// render held off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "BuiltEngine.h"
#include "Containers.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "ParamKinds.h"
#include "PluginEditor.h"
#include "WaitFor.h"
#include "editor/CommandIds.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"
#include "gui/KGUI.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/controllers/Pattern.h"
#include "panels/controllers/PatternPanel.h"

namespace {

CParam* Named(CMachine* m, const char* name)
{
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    return nullptr;
}

// The control of the box's panel bound to the parameter.
CControl* ControlOf(CInstrumentWindowComponent* w, CBox* box, const CParam* p)
{
    CFrame* f = w->FindFrame(box);
    CComponent* panel = f ? f->m_pComponent : nullptr;
    for (int k = 0; panel && k < 40; k++) {
        CControl* c = k < 20 ? panel->m_pKnobs[k] : panel->m_pSliders[k - 20];
        if (c && c->GetParam() == p) return c;
    }
    return nullptr;
}

// Right click on the control: the parameter menu opens on its parameter.
void OpenMenu(CControl* c)
{
    CModControl* composite = dynamic_cast<CModControl*>(c);
    CControl* clicked = composite && composite->m_pInner ? composite->m_pInner : c;
    clicked->OnRButtonDown(0, CPoint{2, 2});
}

// The menu commands a parameter's menu offers, the k-th of them in turn: the modulation mode,
// the response curve, each range and scale item, each option switch and an expression depth.
uint32_t MenuChoice(const CParam* p, int k)
{
    uint32_t ids[96];
    int n = 0;
    ids[n++] = kCmdModModeLinear;
    ids[n++] = kCmdModModeRangeScaled;
    ids[n++] = kCmdResponseCurveFirst + uint32_t(k % 3);
    if (p->m_iFlags & kParamRangeIndex) {
        const int items = RangeKindItemCount(p->m_iRangeKind, p->m_iRangeLimit);
        for (int i = 0; i < items && i < 8; i++) ids[n++] = kCmdRangeSelectionFirst + uint32_t(i);
    }
    if (p->m_iFlags & kParamPower) {
        const int items = ScaleKindChoices(p->m_iUnits).count;
        for (int i = 0; i < items && i < 8; i++) ids[n++] = kCmdScaleValueFirst + uint32_t(i);
    }
    for (int position = 3; position < 3 + kParamOptionSwitchCount; position++)
        ids[n++] = kCmdParamOptionFirst + uint32_t(position);
    if (p->m_iFlags & kParamMidiAmounts) ids[n++] = 9092 + 64 * 2 + uint32_t(k % 17);   // a velocity depth
    return ids[k % n];
}

}   // namespace

TEST(PatternEdits, PanelButtonsPaintAndParameterMenuWhileAThreadPlaysThePattern)
{
    ASSERT_TRUE(testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Factory"})) << "the built data is missing";
    // "Arpeggio": Osc 1 -> Amplifier -> Pattern ("Mode" "Up") -> Output.
    testsupport::BuiltEngine engine("Factory", 4);
    ASSERT_FALSE(HasFailure());
    KSynth* synth = engine.synth;
    engine.OpenEditor();
    CInstrumentWindowComponent* w = synth->PatchWindow();
    ASSERT_NE(w, nullptr);
    KGUI* root = synth->GetGUI();
    ASSERT_NE(root, nullptr);
    CInstrument* inst = synth->GetInstrument();
    ASSERT_NE(inst, nullptr);
    CBox* patternBox = inst->FindBox("Controller1");
    CBox* oscBox = inst->FindBox("Generator1");
    CBox* ampBox = inst->FindBox("Amplifier1");
    ASSERT_TRUE(patternBox && oscBox && ampBox);
    CNotePattern* module = dynamic_cast<CNotePattern*>(patternBox->m_pMachine);
    ASSERT_NE(module, nullptr);
    // The pattern's panel open, as a click on its caption leaves it.
    patternBox->m_bPanelOpen = 1;
    w->RebuildFromPatch(w->GetProgramBox());
    CFrame* frame = w->FindFrame(patternBox);
    ASSERT_NE(frame, nullptr);
    CNotePatternComponent* panel = dynamic_cast<CNotePatternComponent*>(frame->m_pComponent);
    ASSERT_TRUE(panel && panel->m_pPattern && panel->Editor());

    // The parameters whose menus are used, with the controls they open on.
    struct MenuTarget {
        CParam* param;
        CControl* control;
    } targets[] = {
        {Named(module, "Note"), nullptr},
        {Named(module, "Porta"), nullptr},
        {Named(oscBox->m_pMachine, "Freq"), nullptr},
        {Named(ampBox->m_pMachine, "Amp"), nullptr},
    };
    for (MenuTarget& t : targets) {
        ASSERT_NE(t.param, nullptr);
        t.control = ControlOf(w,
                              t.param == targets[0].param || t.param == targets[1].param ? patternBox
                                  : t.param == targets[2].param                          ? oscBox
                                                                                         : ampBox,
                              t.param);
        ASSERT_NE(t.control, nullptr) << t.param->m_pszName;
    }

    // The host's audio thread: note 48 held for 48 blocks of every 64, the sequencer playing it.
    testsupport::AudioThread audio([&](int block) {
        return testsupport::ShellProcess(synth, block, {48, 64, 48}).rendered;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return audio.Rendered() >= 2; })) << "the render did not start";

    constexpr uint32_t kButtons[] = {kPatternResetId,  kPatternRandomId, kPatternLeftId,    kPatternRightId,
                                     kPatternMirrorId, kPatternFlipId,   kPatternShuffleId, kPatternFillId,
                                     kPatternTapId,    kPatternCopyId,   kPatternPasteId,   kPatternRecordId};
    constexpr int kButtonCount = int(sizeof kButtons / sizeof kButtons[0]);
    const auto end = std::chrono::steady_clock::now() +
        std::chrono::seconds(testsupport::StressSeconds("MERVANE_PATTERN_EDITS_SECONDS", 3));
    int rounds = 0, presses = 0, menuEdits = 0, paints = 0, running = 0;
    while (std::chrono::steady_clock::now() < end || rounds < 4 * kButtonCount || audio.Rendered() < 100 ||
           running == 0) {
        // A button of the row; "Tap" and "Record" light on one press and go dark on the next,
        // as their clicks leave them.
        const uint32_t id = kButtons[rounds % kButtonCount];
        if (id == kPatternTapId || id == kPatternRecordId) panel->LightButton(id, !panel->ButtonLit(id));
        CCmdTarget::DispatchCommand(panel, id);
        presses++;
        // The note-pattern display's menu: a preset, a transposition, in "Note Mask" a scale or
        // a shift of the mask.
        switch (rounds % 6) {
        case 1: panel->OnDisplayCommand(CEnvelopeControl::kFirstMenuId + uint32_t(rounds / 6 % 40)); break;
        case 2:
            panel->OnDisplayCommand(rounds / 6 % 2 ? CEnvelopeControl::kNoteSemiUpId
                                                   : CEnvelopeControl::kNoteSemiDownId);
            break;
        case 3:
            panel->OnDisplayCommand(kEditorButtonFirstId + 1);
            panel->OnDisplayCommand(rounds / 6 % 2 ? CEnvelopeControl::kFirstScaleId + uint32_t(rounds / 12 % 30)
                                                   : CEnvelopeControl::kFirstMenuId + uint32_t(rounds / 6 % 2));
            panel->OnDisplayCommand(kEditorButtonFirstId);
            break;
        default: break;
        }
        // A parameter menu edit.
        MenuTarget& t = targets[rounds % 4];
        OpenMenu(t.control);
        w->SendCommand(MenuChoice(t.param, rounds / 4));
        menuEdits++;
        // What the editor shows: the idle ticks follow the play position, the window paints.
        synth->EditorIdle();
        panel->OnIdle();
        if (module->m_bRunning) running++;
        if (rounds % 2 == 0) {
            PaintWindowTree(root, CRect{0, 0, root->m_iWidth, root->m_iHeight});
            paints++;
        }
        rounds++;
        std::this_thread::yield();
    }
    EXPECT_TRUE(audio.GoesOn()) << "the render stopped";
    audio.Stop();

    EXPECT_GE(audio.Rendered(), 100);
    EXPECT_GT(running, 0) << "the sequencer never ran while the panel looked";
    EXPECT_GE(presses, 4 * kButtonCount);
    std::printf("%d rounds: %d button presses, %d menu edits, %d paints; %d blocks rendered, %d with the "
                "sequencer seen running\n",
                rounds, presses, menuEdits, paints, audio.Rendered(), running);
}
