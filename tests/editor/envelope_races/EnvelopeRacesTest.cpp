// The envelope editor while the host's audio thread plays notes: an "Envelope" and a "Step"
// module modulate the oscillator of a playing program, their panels open; the main thread drags
// the envelope's points, curves and loop markers, adds and deletes points, flips curves, drags
// the steps and picks the step editor's preset patterns, and runs the editor's idle (the panels'
// play markers) and paints the envelope display. Meant for ThreadSanitizer (every report fails the run): what the
// editor writes of a container the render plays changes inside the patch-edit scope, and the
// play position words the panels poll are relaxed words. In every tree: the edits take effect,
// and the sound goes on during a drag (the render is held only for each edit itself).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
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
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Step.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

constexpr uint32_t kHeld = kMouseButtonHeld;

// Where the editor draws point i of its container.
CPoint Handle(const CEnvelopeControl* e, int i)
{
    const float(*p)[4] = e->m_pContainer->m_Points;
    return CPoint{e->X(p[i][0]), int(std::trunc(e->Y(p[i][1])))};
}

// The row of value v (0..1) in the editor.
int RowOf(const CEnvelopeControl* e, float v)
{
    return int(std::trunc(e->Y(v)));
}

// The first column of the top band where the editor grabs a loop marker (2 start, 3 end); -1.
int MarkerColumn(const CEnvelopeControl* e, int marker)
{
    for (int x = 0; x < e->Width(); x++)
        if (e->MarkerAt(x, 1) == marker) return x;
    return -1;
}

}   // namespace

TEST(EnvelopeRaces, DragsPresetsAndPlayMarkersWhileAThreadPlaysNotes)
{
    testsupport::SawVoiceEditor saw;
    ASSERT_NO_FATAL_FAILURE(saw.Open());
    KSynth* synth = saw.synth;
    CInstrumentWindowComponent* w = saw.window;
    KGUI* root = saw.root;

    // The envelope and the step sequence move the oscillator's pitch.
    CBox* envBox = testsupport::AddModulator(w, "Envelope", saw.osc, saw.freq);
    ASSERT_NE(envBox, nullptr);
    CBox* stepBox = testsupport::AddModulator(w, "Step", saw.osc, saw.freq);
    ASSERT_NE(stepBox, nullptr);
    ASSERT_EQ(saw.freq->m_iSourceCount, 2);
    stepBox->m_iX = envBox->m_iX;   // below the envelope's frame
    stepBox->m_iY = envBox->m_iY + 320;
    w->RebuildFromPatch(w->GetProgramBox());
    auto* envelope = dynamic_cast<CEnvelope2*>(envBox->m_pMachine);
    auto* step = dynamic_cast<CStep*>(stepBox->m_pMachine);
    ASSERT_NE(envelope, nullptr);
    ASSERT_NE(step, nullptr);
    auto* envPanel = testsupport::PanelOf<CEnvelope2Component>(w, envBox);
    auto* stepPanel = testsupport::PanelOf<CStepComponent>(w, stepBox);
    ASSERT_NE(envPanel, nullptr);
    ASSERT_NE(stepPanel, nullptr);
    CEnvelopeControl* e = envPanel->Editor();
    CEnvelopeControl* s = stepPanel->Editor();
    ASSERT_TRUE(e && s);
    ASSERT_EQ(e->m_pContainer, &envelope->m_Container);
    ASSERT_EQ(s->m_pContainer, step->Pattern(0));
    ASSERT_TRUE(e->m_bShowMarkers) << "the sustain loop's markers are shown";
    CEnvelopeContainer& curve = envelope->m_Container;
    // What the paints cover: the envelope display. (The step display is left out: the "Step"
    // module writes its pattern's grid and loop markers on every block, which its painting
    // writes and reads too.)
    ASSERT_NE(envPanel->m_pEnvelopeDisplay, nullptr);
    const CPoint corner = envPanel->m_pEnvelopeDisplay->RootOffset();
    const CRect envArea{corner.x, corner.y, corner.x + envPanel->m_pEnvelopeDisplay->m_rcClient.Width(),
                        corner.y + envPanel->m_pEnvelopeDisplay->m_rcClient.Height()};
    ASSERT_NE(stepPanel->m_pStepDisplay, nullptr);
    ASSERT_GE(stepPanel->m_pStepDisplay->RootOffset().y, envArea.bottom) << "the step display lies below";
    CEnvelopeContainer& pattern = *step->Pattern(0);

    // The host's audio thread; a block whose peak passes 1e-3 sounds.
    testsupport::SoundingThread audio(synth, {45, 32, 24});
    ASSERT_TRUE(testsupport::WaitFor([&] { return audio.Sounding() >= 4; })) << "the program does not sound";

    // One long drag of point 1: the render goes on between its moves and the notes sound.
    {
        const int seenBlocks = audio.Rendered(), seenSounding = audio.Sounding();
        CPoint at = Handle(e, 1);
        e->OnLButtonDown(0, at);
        ASSERT_EQ(e->m_iSelection, 1);
        int moves = 0;
        EXPECT_TRUE(testsupport::WaitFor([&] {
            at.y = RowOf(e, 0.3f + 0.4f * float(moves % 16) / 16.0f);
            e->OnMouseMove(kHeld, at);
            moves++;
            return audio.Rendered() >= seenBlocks + 40 && audio.Sounding() >= seenSounding + 20;
        })) << "the render stopped during a drag: "
            << audio.Rendered() - seenBlocks << " blocks, " << audio.Sounding() - seenSounding << " sounding, " << moves
            << " moves";
        at.y = RowOf(e, 0.75f);
        e->OnMouseMove(kHeld, at);
        e->OnLButtonUp(0, at);
        EXPECT_FLOAT_EQ(curve.m_Points[1][1], e->ValueAt(at.y)) << "the drag moved the point";
    }

    const auto end = std::chrono::steady_clock::now() +
        std::chrono::seconds(testsupport::StressSeconds("MERVANE_ENVELOPE_RACES_SECONDS", 3));
    int rounds = 0, presets = 0, wrongPresets = 0, added = 0, deleted = 0, markerDrags = 0;
    CEnvelopeContainer expected;
    while (std::chrono::steady_clock::now() < end || rounds < 40 || presets < 40) {
        const int n = curve.m_iCount;
        // A point drag: an inner point over time and value.
        const int i = 1 + rounds % (n - 2);
        CPoint at = Handle(e, i);
        e->OnLButtonDown(0, at);
        for (int k = 0; k < 8; k++) {
            at.x += (k < 4 ? 1 : -1) * 2;
            at.y = RowOf(e, 0.2f + 0.08f * float(k));
            e->OnMouseMove(kHeld, at);
        }
        e->OnLButtonUp(0, at);
        // A curve drag on the segment after point 0, and its curve flipped.
        const CPoint a = Handle(e, 0), b = Handle(e, 1);
        CPoint mid{(a.x + b.x) / 2, RowOf(e, 0.9f)};
        if (e->PointAt(mid.x, mid.y) < 0) {
            e->OnLButtonDown(0, mid);
            for (int k = 0; k < 6; k++) {
                mid.y += k < 3 ? -3 : 3;
                e->OnMouseMove(kHeld, mid);
            }
            e->OnLButtonUp(0, mid);
            e->OnRButtonDblClk(0, mid);
        }
        // A loop marker dragged one point along and back.
        const int marker = rounds % 2 ? 3 : 2;
        const int x = MarkerColumn(e, marker);
        if (x >= 0) {
            e->OnLButtonDown(0, CPoint{x, 1});
            e->OnMouseMove(kHeld, CPoint{x + 12, 1});
            e->OnMouseMove(kHeld, CPoint{x, 1});
            e->OnLButtonUp(0, CPoint{x, 1});
            markerDrags++;
        }
        // A point added between the last two and deleted again.
        const CPoint last = Handle(e, n - 1), before = Handle(e, n - 2);
        const CPoint place{(last.x + before.x) / 2, RowOf(e, 0.6f)};
        e->OnLButtonDblClk(0, place);
        if (curve.m_iCount == n + 1) {
            added++;
            e->OnRButtonDown(0, Handle(e, n - 1));
            e->OnRButtonUp(0, Handle(e, n - 1));
            if (curve.m_iCount == n) deleted++;
        }
        // The step editor: a step's value dragged, then a preset pattern picked from its menu.
        const CPoint bar{s->X((float(rounds % 6) + 0.5f) / 64.0f), RowOf(s, 0.5f)};
        if (s->PointAt(bar.x, bar.y) < 0) {
            s->OnLButtonDown(0, bar);
            s->OnMouseMove(kHeld, CPoint{bar.x, RowOf(s, 0.8f)});
            s->OnLButtonUp(0, bar);
        }
        if (rounds % 3 == 0) {
            const int preset = presets % 40;
            CCmdTarget::DispatchCommand(s, CEnvelopeControl::kFirstMenuId + uint32_t(preset));
            // The pattern is the preset, as the menu's check finds it.
            expected.SetPresetPattern(preset, true, 24, s->m_bBipolar);
            if (std::memcmp(expected.m_Points, pattern.m_Points, 32 * sizeof expected.m_Points[0]) != 0) wrongPresets++;
            presets++;
        }
        // The editor's idle (both panels' play markers) and the envelope display painted.
        synth->EditorIdle();
        if (rounds % 2 == 0) PaintWindowTree(root, envArea);
        rounds++;
        std::this_thread::yield();
    }
    EXPECT_TRUE(audio.GoesOn(4)) << "the audio thread stopped";
    audio.Stop();

    EXPECT_GE(audio.Rendered(), 100);
    EXPECT_GT(markerDrags, 0);
    EXPECT_GT(added, 0);
    EXPECT_EQ(deleted, added);
    EXPECT_GE(presets, 40);
    EXPECT_EQ(wrongPresets, 0);
    // The panels' markers followed the render.
    EXPECT_GT(envelope->m_iRestartCount, 0);
    EXPECT_GT(step->m_iRestartCount, 0);
    std::printf("%d rounds, %d presets, %d points added and deleted, %d blocks rendered (%d sounding)\n", rounds,
                presets, added, audio.Rendered(), audio.Sounding());
}
