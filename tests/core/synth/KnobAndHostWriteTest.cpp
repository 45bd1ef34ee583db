// A control panel knob turned on the main thread while the render's thread applies host writes
// to the same automation control: the re-entry guard turns neither edit away. The host writes
// values below the middle of the control's travel, the knob values above it, two in a row
// never the same; right after each edit its own thread reads the target. Only the render's
// thread ever gives the target a value of the lower half and only the main thread one of the
// upper half (the knob hands the control the value it shows, which the test set), each one
// edit at a time: so a value of the reader's own half that is not the one it just gave can
// only be there because its own edit did not land. Any value of the other half is the other
// thread's later edit (the last writer stands) and says nothing. A host write counts only
// once the render's thread has rendered: before that a host write from it waits for the next
// block, by design. Label "tsan": run in the ThreadSanitizer tree too.
//
// The MPE settings set by two threads at once (the host's MIDI intake and the editor) while a
// third reads them: a reader only ever sees one writer's whole settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "BuiltEngine.h"
#include "EventControl.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "SawVoiceEditor.h"
#include "WaitFor.h"
#include "editor/ControlPanel.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"

namespace {

constexpr int kSlot = 0;   // the control panel's first slot knob
constexpr uint32_t kSlotKnobId = kPanelMasterKnob + 1;

// The i-th value of a side: host writes within [0.05, 0.45], knob values within [0.55, 0.95];
// two values in a row always differ.
float SideValue(bool knob, long i)
{
    const float f = 0.05f + 0.4f * float((i * 37) % 1000) / 1000.0f;
    return knob ? f + 0.5f : f;
}

// Where the control puts its target for x (SetControlValue, range 0..1).
float TargetFor(const CParam* p, float x)
{
    return p->m_fMin + (p->m_fMax - p->m_fMin) * x;
}

bool KnobSide(const CParam* p, float v)
{
    return (v - p->m_fMin) / (p->m_fMax - p->m_fMin) > 0.5f;
}

}   // namespace

TEST(KnobAndHostWrite, NeitherEditIsLostWhenTheyMeetOnOneControl)
{
    testsupport::SawVoiceEditor saw;
    ASSERT_NO_FATAL_FAILURE(saw.Open());
    KSynth* synth = saw.synth;
    CInstrumentWindowComponent* w = saw.window;
    CInstrument* inst = saw.inst;
    CParam* target = saw.freq;
    ASSERT_LT(target->m_fMin, target->m_fMax);
    w->Edit().UnlinkSlot(kSlot, nullptr);
    w->Edit().LinkControl(target, kSlot, nullptr);
    ASSERT_EQ(inst->m_Controls[kSlot].m_iTargetCount, 1);
    ASSERT_NE(w->m_pControlPanel, nullptr);
    CControlPanel* panel = w->m_pControlPanel;
    panel->ShowPage(0);
    CKnob* knob = panel->SlotKnob(kSlot);
    ASSERT_TRUE(knob && knob->m_pInner);
    ASSERT_EQ(knob->GetParam(), inst->m_Controls[kSlot].m_pParam);
    // No edit of the target's own knob waits for its report (which would hold the control off it).
    target->m_bUserChanged = 0;

    std::atomic<long> hostSent{0}, hostLost{0}, hostSeen{0};
    // The render's thread: once it has rendered, host writes made on it apply at once
    // (SetParameter); a block now and then.
    bool rendered = false;   // this thread's own
    testsupport::AudioThread audio([&](int call) {
        for (int k = 0; k < 256; k++) {
            const long i = hostSent.load(std::memory_order_relaxed);
            const float x = SideValue(false, i);
            synth->SetParameter(kSlot, x);
            hostSent.store(i + 1, std::memory_order_relaxed);
            const float v = target->m_fValue;
            if (v == TargetFor(target, x))
                hostSeen.fetch_add(1, std::memory_order_relaxed);
            else if (rendered && !KnobSide(target, v))
                hostLost.fetch_add(1, std::memory_order_relaxed);
        }
        rendered |= testsupport::ShellProcess(synth, call, {48, 64, 32}).rendered;
        return rendered;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return audio.Rendered() >= 2; })) << "the render did not start";

    long knobSent = 0, knobLost = 0, knobSeen = 0, knobMoved = 0;
    const auto end = std::chrono::steady_clock::now() +
        std::chrono::seconds(testsupport::StressSeconds("MERVANE_KNOB_HOST_WRITE_SECONDS", 3));
    while (std::chrono::steady_clock::now() < end || knobSent < 1000) {
        const float x = SideValue(true, knobSent);
        knob->m_pInner->SetValue(x);
        panel->OnKnobCommand(kSlotKnobId);
        knobSent++;
        const float v = target->m_fValue;
        // The knob still shows the value it was given (nothing on this thread moved it): the
        // value the control handed the targets.
        if (knob->m_pInner->GetValue() != x) knobMoved++;
        if (v == TargetFor(target, x))
            knobSeen++;
        else if (KnobSide(target, v))
            knobLost++;
    }
    const long sentSoFar = hostSent.load();
    EXPECT_TRUE(testsupport::WaitFor([&] { return hostSent.load() >= sentSoFar + 256; })) << "the render stopped";
    audio.Stop();

    std::printf("host writes: %ld sent, %ld seen applied, %ld lost; knob edits: %ld sent, %ld seen applied, %ld lost\n",
                hostSent.load(), hostSeen.load(), hostLost.load(), knobSent, knobSeen, knobLost);
    EXPECT_EQ(knobMoved, 0) << "the knob showed another value than the one it was given";
    EXPECT_EQ(hostLost.load(), 0) << "of " << hostSent.load() << " host writes";
    EXPECT_EQ(knobLost, 0) << "of " << knobSent << " knob edits";
    EXPECT_GT(hostSeen.load(), 0);
    EXPECT_GT(knobSeen, 0);
    // Alone again, each side's last edit stands.
    synth->SetParameter(kSlot, 0.2f);
    synth->EditorIdle();
    knob->m_pInner->SetValue(0.8f);
    panel->OnKnobCommand(kSlotKnobId);
    EXPECT_FLOAT_EQ(target->m_fValue, TargetFor(target, 0.8f));
}

TEST(MpeSettings, TwoWritersAndAReaderNeverMix)
{
    testsupport::BuiltEngine engine("Velmora Bass", 0);
    ASSERT_FALSE(HasFailure());
    KSynth* synth = engine.synth;
    CInstrument* inst = synth->GetInstrument();
    ASSERT_NE(inst, nullptr);
    // The MIDI intake switches MPE on with 15 member channels, the editor off; each writer's
    // settings are consistent, a mix of them is not.
    struct Setting {
        bool on;
        int value, channels;
    };
    constexpr Setting kMidi{true, 3, 15}, kEditor{false, 0, 0};
    auto known = [&](const MpeSettings& s) {
        for (const Setting& k : {kMidi, kEditor})
            if (s.on == k.on && s.value == k.value && s.channels == k.channels) return true;
        return false;
    };
    synth->SetMPE(kEditor.on, kEditor.value, kEditor.channels);
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    auto writer = [&](Setting s) {
        while (!stop.load(std::memory_order_relaxed)) {
            synth->SetMPE(s.on, s.value, s.channels);
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread midi(writer, kMidi), editor(writer, kEditor);
    long reads = 0, mixed = 0, on = 0;
    // A second of reads at least, and on until both writers' settings have been read: a loaded
    // machine may keep one writer waiting for long; within the bound a test waits for a thread.
    const auto start = std::chrono::steady_clock::now();
    const auto least = start + std::chrono::seconds(1), bound = start + testsupport::kWaitBound;
    for (auto now = start; (now < least || reads < 100000 || on == 0 || on == reads) && now < bound;
         now = std::chrono::steady_clock::now()) {
        const MpeSettings s = inst->Mpe();
        if (!known(s)) mixed++;
        if (s.on) on++;
        reads++;
    }
    stop.store(true);
    midi.join();
    editor.join();
    std::printf("%ld reads (%ld with MPE on), %ld writes, %ld mixed\n", reads, on, writes.load(), mixed);
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_GT(on, 0);
    EXPECT_LT(on, reads);
    // The packing keeps every value a host can send.
    for (const Setting& k :
         {Setting{true, -1, 16}, Setting{false, 2147483647, -5}, Setting{true, -2147483647 - 1, 1073741823}}) {
        const MpeSettings s = MpeSettings::Unpack(MpeSettings{k.on, k.value, k.channels}.Pack());
        EXPECT_EQ(s.on, k.on);
        EXPECT_EQ(s.value, k.value);
        EXPECT_EQ(s.channels, k.channels);
    }
}
