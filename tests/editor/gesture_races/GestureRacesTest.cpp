// The patch window's own gestures while a host saves the state on a thread of its own and the
// host's audio thread plays notes: the oscillator's frame dragged by its title bar, and the
// wire-amount popup opened on an audio wire and on a modulation wire, dragged and painted.
// Meant for ThreadSanitizer (every report fails the run): the box's place, which the save
// reads, changes under the engine lock, and a connection's amount, which the render reads and
// the save writes out, changes only in the drag, inside the patch window's edit scope; the
// popup's painting reads. In every tree: the frame and the amounts end where the gestures put
// them, and the notes sound on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PluginEditor.h"
#include "SawVoiceEditor.h"
#include "Storage.h"
#include "WaitFor.h"
#include "WindowAccess.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"

namespace {

constexpr uint32_t kHeld = kMouseButtonHeld;

CRect AreaOf(const CWnd* w)
{
    const CPoint corner = w->RootOffset();
    return CRect{corner.x, corner.y, corner.x + w->m_rcClient.Width(), corner.y + w->m_rcClient.Height()};
}

// The wire into `box` from `source` (a modulation wire of `param` when it is set); -1.
int WireOf(CInstrumentWindowComponent* w, CBox* box, CBox* source, CParam* param)
{
    for (int i = 0; i < w->m_iWireCount; i++) {
        const CanvasWire& c = w->m_Wires[i];
        if (c.source == source && c.param == param && (param || c.box == box)) return i;
    }
    return -1;
}

// The popup opened by a click on the wire's arrow, dragged `dy` pixels down in steps and painted
// after each, then released; the value it ended at (NaN when it did not open).
float DragAmount(CInstrumentWindowComponent* w, KGUI* root, int wire, int dy)
{
    const CanvasWire c = w->m_Wires[wire];
    w->OnLButtonDown(0, CPoint{c.arrow[0], c.arrow[1]});
    CPopupVolumeControl* popup = CInstrumentWindowTestAccess(w).m_pAmountPopup;
    if (!popup) return std::nanf("");
    // The press lies at (12, 50) of the popup.
    const CRect area = AreaOf(popup);
    PaintWindowTree(root, area);
    for (int k = 1; k <= 4; k++) {
        popup->OnMouseMove(kHeld, CPoint{12, 50 + dy * k / 4});
        PaintWindowTree(root, area);
    }
    const float value = popup->m_fValue;
    popup->OnLButtonUp(0, CPoint{12, 50 + dy});
    return value;
}

}   // namespace

TEST(GestureRaces, FrameDragsAndAmountPopupsWhileAHostThreadSavesAndAThreadPlays)
{
    testsupport::SawVoiceEditor saw;
    ASSERT_NO_FATAL_FAILURE(saw.Open());
    KSynth* synth = saw.synth;
    CInstrumentWindowComponent* w = saw.window;
    KGUI* root = saw.root;

    // An LFO on the oscillator's "Freq": a modulation wire beside the audio wires.
    CBox* lfo = testsupport::AddModulator(w, "LFO", saw.osc, saw.freq);
    ASSERT_NE(lfo, nullptr);
    w->RebuildFromPatch(w->GetProgramBox());
    const CRect whole = AreaOf(w);
    PaintWindowTree(root, whole);   // the wires and their arrows
    CBox* amp = saw.inst->FindBox("Amplifier1");
    ASSERT_NE(amp, nullptr);
    ASSERT_GE(WireOf(w, amp, saw.osc, nullptr), 0);
    ASSERT_GE(WireOf(w, nullptr, lfo, saw.freq), 0);
    CFrame* frame = w->FindFrame(saw.osc);
    ASSERT_TRUE(frame && frame->m_pCaption);
    CCaption* caption = frame->m_pCaption;

    testsupport::SoundingThread audio(synth, {45, 32, 24});
    ASSERT_TRUE(testsupport::WaitFor([&] { return audio.Sounding() >= 4; })) << "the program does not sound";
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        while (!stop.load()) {
            CStorage* storage = synth->NewStorage();
            if (storage && synth->GetChunk(0, 0, storage)) saves.fetch_add(1);
            synth->DeleteStorage(storage);
            std::this_thread::yield();
        }
    });

    const auto end = std::chrono::steady_clock::now() +
        std::chrono::seconds(testsupport::StressSeconds("MERVANE_GESTURE_RACES_SECONDS", 3));
    int rounds = 0, wrongPlaces = 0, wrongAmounts = 0;
    while (std::chrono::steady_clock::now() < end || rounds < 12) {
        // The frame dragged right and down by its title bar and back most of the way.
        const CPoint grip{40, 5};
        const int dx = 20 + 10 * (rounds % 3), dy = 10 + 10 * (rounds % 2);
        caption->OnLButtonDown(0, grip);
        for (int k = 1; k <= 4; k++) caption->OnMouseMove(kHeld, CPoint{grip.x + dx * k / 4, grip.y + dy * k / 4});
        caption->OnMouseMove(kHeld, CPoint{grip.x + dx / 2, grip.y + dy / 2});
        caption->OnLButtonUp(0, CPoint{grip.x + dx / 2, grip.y + dy / 2});
        if (saw.osc->m_iX != frame->m_rcWindow.left || saw.osc->m_iY != frame->m_rcWindow.top) wrongPlaces++;
        PaintWindowTree(root, whole);

        // The amount of the oscillator into the amplifier, and the LFO's depth on "Freq".
        const int audioWire = WireOf(w, amp, saw.osc, nullptr), modWire = WireOf(w, nullptr, lfo, saw.freq);
        if (audioWire < 0 || modWire < 0) {
            ADD_FAILURE() << "a wire is gone";
            break;
        }
        const float level = DragAmount(w, root, audioWire, rounds % 2 ? 20 : -20);
        if (!(saw.osc == amp->m_pInputBoxes[0] && amp->m_fInputAmounts[0] == level &&
              amp->m_pMachine->m_fAmounts[0] == level))
            wrongAmounts++;
        const float depth = DragAmount(w, root, modWire, rounds % 2 ? 8 : -8);
        if (!(saw.freq->m_fAmounts[0] == depth)) wrongAmounts++;
        synth->EditorIdle();
        rounds++;
        std::this_thread::yield();
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return saves.load() >= 4; })) << "the host thread saved nothing";
    stop.store(true);
    saver.join();
    EXPECT_TRUE(audio.GoesOn(4)) << "the audio thread stopped";
    const int sounding = audio.Sounding();
    audio.Stop();

    EXPECT_EQ(wrongPlaces, 0) << "the box is not where its frame was dragged";
    EXPECT_EQ(wrongAmounts, 0) << "a connection is not at the amount its popup was dragged to";
    EXPECT_GT(sounding, 20);
    std::printf("%d rounds, %d saves, %d blocks rendered (%d sounding)\n", rounds, saves.load(), audio.Rendered(),
                sounding);
}
