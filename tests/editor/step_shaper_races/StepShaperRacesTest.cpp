// The "Step" and "Shaper" panels while the host's audio thread plays notes: a "Step" module
// moves the octave of a playing program and feeds a "Shaper" that moves the oscillator's pitch,
// both panels open. The main thread presses the step panel's ten pattern buttons, picks preset
// patterns from its display's menu, turns "Steps" and sets "Snap", paints the step and shaper
// displays and runs the editor's idle (the step lights, the play and lookup markers). Meant for
// ThreadSanitizer (every report fails the run): what the panel writes of the pattern the render
// plays changes inside the patch-edit scope, and what the render writes that the panels read
// (the pattern's grid and loop markers, the lookup position) are relaxed words the render
// writes only when they change. In every tree: each button and preset did to the played pattern
// what it does to a copy, the render's grid follows "Snap", its loop end follows "Steps", and
// the lookup marker moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "Containers.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PatchEdit.h"
#include "PluginEditor.h"
#include "SawVoiceEditor.h"
#include "WaitFor.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/controllers/Pitch.h"
#include "modules/modulators/Shaper.h"
#include "modules/modulators/Step.h"
#include "panels/PatternOps.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

CRect AreaOf(CWnd* display)
{
    const CPoint corner = display->RootOffset();
    return CRect{corner.x, corner.y, corner.x + display->m_rcClient.Width(), corner.y + display->m_rcClient.Height()};
}

// The step panel's buttons and what each does to the pattern (n = the loop end, "Steps").
struct ButtonCase {
    uint32_t id;
    const char* name;
    void (*apply)(CEnvelopeContainer&);
};
const ButtonCase kButtons[] = {
    {6158, "Reset", [](CEnvelopeContainer& c) { ResetPattern(c, 1, 0); }},
    {6159, "Random", [](CEnvelopeContainer& c) { RandomizePattern(c, 1); }},
    {6160, "Left", [](CEnvelopeContainer& c) { RotatePattern(c, 1); }},
    {6161, "Right", [](CEnvelopeContainer& c) { RotatePattern(c, -1); }},
    {6162, "Mirror", [](CEnvelopeContainer& c) { MirrorPattern(c); }},
    {6163, "Flip", [](CEnvelopeContainer& c) { FlipPattern(c); }},
    {6164, "Shuffle", [](CEnvelopeContainer& c) { ShufflePattern(c, 1); }},
    {6165, "Fill", [](CEnvelopeContainer& c) { FillPattern(c); }},
    {6166, "Copy", [](CEnvelopeContainer&) {}},
    {6167, "Paste", [](CEnvelopeContainer& c) { PastePattern(c, StepClipboard()); }},
};

constexpr int kStepsKnob = 6004;

}   // namespace

TEST(StepShaperRaces, ButtonsPresetsAndMarkersWhileAThreadPlaysNotes)
{
    testsupport::SawVoiceEditor saw;
    ASSERT_NO_FATAL_FAILURE(saw.Open());
    KSynth* synth = saw.synth;
    CInstrumentWindowComponent* w = saw.window;
    KGUI* root = saw.root;
    CBox* pitchBox = nullptr;
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    saw.inst->ForEachBox(kAll, [&](CBox* b) {
        if (!pitchBox && dynamic_cast<CPitch*>(b->m_pMachine)) pitchBox = b;
    });
    ASSERT_NE(pitchBox, nullptr);
    CParam* octave = testsupport::ParamNamed(pitchBox->m_pMachine, "Octave");
    ASSERT_NE(octave, nullptr);
    ASSERT_GT(octave->m_fMax, 1.0f) << "snapped to whole octaves: the step's grid is 2 x the range's top";

    // The step sequence moves the octave (the range up to 9 gives it a grid with "Snap") and
    // feeds the shaper, which moves the oscillator's pitch.
    CBox* stepBox = testsupport::AddModulator(w, "Step", pitchBox, octave);
    ASSERT_NE(stepBox, nullptr);
    CBox* shaperBox = testsupport::AddModulator(w, "Shaper", saw.osc, saw.freq);
    ASSERT_NE(shaperBox, nullptr);
    w->Edit().ConnectInput(shaperBox->m_szName, stepBox->m_szName, 1.0f, nullptr);
    shaperBox->m_iX = stepBox->m_iX;   // below the step's frame
    shaperBox->m_iY = stepBox->m_iY + 320;
    w->RebuildFromPatch(w->GetProgramBox());
    auto* step = dynamic_cast<CStep*>(stepBox->m_pMachine);
    auto* shaper = dynamic_cast<CShaper*>(shaperBox->m_pMachine);
    ASSERT_NE(step, nullptr);
    ASSERT_NE(shaper, nullptr);
    auto* stepPanel = testsupport::PanelOf<CStepComponent>(w, stepBox);
    auto* shaperPanel = testsupport::PanelOf<CShaperComponent>(w, shaperBox);
    ASSERT_NE(stepPanel, nullptr);
    ASSERT_NE(shaperPanel, nullptr);
    CEnvelopeControl* s = stepPanel->Editor();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_pContainer, step->Pattern(0));
    CEnvelopeContainer& pattern = *step->Pattern(0);
    CControl* stepsKnob = stepPanel->ControlOf(kStepsKnob);
    ASSERT_NE(stepsKnob, nullptr);
    ASSERT_TRUE(stepPanel->m_pStepDisplay && shaperPanel->m_pEnvelopeDisplay);
    const CRect stepArea = AreaOf(stepPanel->m_pStepDisplay);
    const CRect shaperArea = AreaOf(shaperPanel->m_pEnvelopeDisplay);
    ASSERT_GE(shaperArea.top, stepArea.bottom) << "the shaper's display lies below";
    const CRect painted{stepArea.left < shaperArea.left ? stepArea.left : shaperArea.left, stepArea.top,
                        stepArea.right > shaperArea.right ? stepArea.right : shaperArea.right, shaperArea.bottom};

    // The host's audio thread; a block whose peak passes 1e-3 sounds.
    testsupport::SoundingThread audio(synth, {45, 32, 24});
    ASSERT_TRUE(testsupport::WaitFor([&] { return audio.Sounding() >= 4; })) << "the program does not sound";

    const auto end = std::chrono::steady_clock::now() +
        std::chrono::seconds(testsupport::StressSeconds("MERVANE_STEP_RACES_SECONDS", 3));
    int rounds = 0, presses = 0, wrongPresses = 0, presets = 0, wrongPresets = 0;
    int gridFollowed = 0, gridLost = 0, loopEndFollowed = 0, loopEndLost = 0;
    std::set<float> lookups;
    CEnvelopeContainer expected;
    const int kButtonCount = int(sizeof kButtons / sizeof kButtons[0]);
    while (std::chrono::steady_clock::now() < end || rounds < 3 * kButtonCount) {
        // A button: the pattern changes as a copy does under the same operation.
        const ButtonCase& b = kButtons[rounds % kButtonCount];
        CopyPatternContent(expected, pattern);
        expected.m_iMarker1 = 0;
        expected.m_iMarker2 = stepPanel->StepCount();
        b.apply(expected);
        stepPanel->OnSwitchCommand(b.id);
        if (std::memcmp(expected.m_Points, pattern.m_Points, (CStep::kPatternPoints + 1) * sizeof expected.m_Points[0]))
            wrongPresses++;
        presses++;
        // A preset pattern from the display's menu.
        if (rounds % 3 == 0) {
            const int preset = presets % 40;
            CCmdTarget::DispatchCommand(s, CEnvelopeControl::kFirstMenuId + uint32_t(preset));
            expected.SetPresetPattern(preset, true, 24, s->m_bBipolar);
            if (std::memcmp(expected.m_Points, pattern.m_Points, 32 * sizeof expected.m_Points[0]) != 0) wrongPresets++;
            presets++;
        }
        // "Snap" set (as the host's automation does): the render's grid for the pattern follows
        // (whole octaves: 2 x 9).
        if (rounds % 8 == 0) {
            const bool on = (rounds / 8) % 2 == 0;
            step->m_pSnap->SetValue(on ? 1.0f : 0.0f);
            const float grid = on ? 2.0f * octave->m_fMax : -1.0f;
            if (testsupport::WaitFor([&] { return pattern.m_fGrid == grid; }))
                gridFollowed++;
            else
                gridLost++;
        }
        // "Steps" turned: the render's loop end follows.
        if (rounds % 5 == 0) {
            const int steps = 4 + (rounds / 5) % 13;
            stepsKnob->SetValueNotify(float(steps));
            if (s->Steps() != steps) ADD_FAILURE() << "the step display was not told of " << steps << " steps";
            if (testsupport::WaitFor([&] { return pattern.m_iMarker2 == steps && pattern.m_iMarker1 == 0; }))
                loopEndFollowed++;
            else
                loopEndLost++;
        }
        // The editor's idle (the step lights, the play and lookup markers) and both displays.
        synth->EditorIdle();
        if (rounds % 2 == 0) PaintWindowTree(root, painted);
        lookups.insert(float(shaper->m_fLookup));
        rounds++;
        std::this_thread::yield();
    }
    EXPECT_TRUE(audio.GoesOn(4)) << "the audio thread stopped";
    audio.Stop();

    EXPECT_GE(audio.Rendered(), 100);
    EXPECT_GE(presses, 3 * kButtonCount);
    EXPECT_EQ(wrongPresses, 0);
    EXPECT_GE(presets, kButtonCount);
    EXPECT_EQ(wrongPresets, 0);
    EXPECT_GT(gridFollowed, 1);
    EXPECT_EQ(gridLost, 0);
    EXPECT_GT(loopEndFollowed, 1);
    EXPECT_EQ(loopEndLost, 0);
    EXPECT_GT(step->m_iRestartCount, 0) << "the step's play marker followed the render";
    EXPECT_GE(lookups.size(), 2u) << "the shaper's lookup marker moved";
    std::printf("%d rounds, %d presses, %d presets, %zu lookup positions, %d blocks rendered (%d sounding)\n", rounds,
                presses, presets, lookups.size(), audio.Rendered(), audio.Sounding());
}
