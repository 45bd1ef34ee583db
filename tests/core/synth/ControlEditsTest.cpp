// The control panel's knob menu edits a linked automation control (rename, Set Max, Set Min,
// clear the range) and the MIDI intake switches MPE on and off while a thread renders a playing
// program that applies the control's value every block, and a host thread reads the parameter
// names, values and value texts. Meant for ThreadSanitizer (every report fails the run); in every
// tree a name read while it is being written shows up as a name no edit gave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "SawVoiceEditor.h"
#include "WaitFor.h"
#include "editor/CommandIds.h"
#include "editor/ControlPanel.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"
#include "gui/KGUI.h"

namespace {

constexpr int kSlot = 0;   // the control the knob menu edits: the control panel's first knob
constexpr char kCustomName[] = "Cutoff Sweep";

// The name the string dialog answers: the custom name and the empty text (back to the
// target's name) in turn.
std::atomic<int> g_renames{0};
int AnswerRename(const char*, const char*, char* text, void*)
{
    std::snprintf(text, kAppTextSize, "%s", g_renames.fetch_add(1) % 2 == 0 ? kCustomName : "");
    return 1;
}

}   // namespace

TEST(ControlEdits, RenameRangeAndMpeWhileAThreadRendersAndAHostReadsNames)
{
    testsupport::SawVoiceEditor saw;
    ASSERT_NO_FATAL_FAILURE(saw.Open());
    KSynth* synth = saw.synth;
    CInstrumentWindowComponent* w = saw.window;
    KGUI* root = saw.root;
    root->AppDialogGetString = AnswerRename;
    g_renames.store(0);

    // The oscillator's frequency drives the control (its only target).
    CInstrument* inst = saw.inst;
    w->Edit().UnlinkSlot(kSlot, nullptr);
    w->Edit().LinkControl(saw.freq, kSlot, nullptr);
    CEventControl& slot = inst->m_Controls[kSlot];
    ASSERT_EQ(slot.m_iTargetCount, 1);
    const std::string targetName = slot.m_szShortName;
    ASSERT_FALSE(targetName.empty());
    // The knob menu opens on the control panel's first knob.
    ASSERT_NE(w->m_pControlPanel, nullptr);
    CKnob* knob = w->m_pControlPanel->SlotKnob(kSlot);
    ASSERT_TRUE(knob && knob->m_pInner);
    knob->m_pInner->OnRButtonDown(0, CPoint{2, 2});

    std::atomic<bool> stop{false};
    std::atomic<long> names{0}, customNames{0}, wrong{0}, mpeCalls{0};
    // The host's audio thread: each call hands the control a value before the block (the block
    // moves the target within the control's range), then renders with a note now and then.
    testsupport::AudioThread audio([synth](int call) {
        synth->SetParameter(kSlot, float(call % 64) / 63.0f);
        const bool rendered = testsupport::ShellProcess(synth, call, {40 + call / 32 % 12, 32, 24}).rendered;
        std::this_thread::yield();
        return rendered;
    });
    // A host thread reads the control as a host shows it: its name, value and value text. A
    // name is the custom one, the target's, or empty while an edit holds the engine busy.
    std::thread reader([&] {
        while (!stop.load()) {
            char name[64], display[64];
            synth->GetParameterName(kSlot, name);
            const float v = synth->GetParameter(kSlot);
            synth->GetParameterDisplay(kSlot, display);
            if (name[0] && targetName != name && std::strcmp(name, kCustomName) != 0) wrong.fetch_add(1);
            if (!std::isfinite(v) || v < -1e-4f || v > 1.0001f) wrong.fetch_add(1);
            if (std::strcmp(name, kCustomName) == 0) customNames.fetch_add(1);
            names.fetch_add(1);
        }
    });
    // The host's MIDI intake: MPE on (15 member channels) and off in turn, as RPN 6 sets it.
    std::thread midi([&] {
        for (int n = 0; !stop.load(); n++) {
            synth->SetMPE(n % 2 == 0, 0, n % 2 == 0 ? 15 : 0);
            (void)synth->GetMPE();
            mpeCalls.fetch_add(1);
            std::this_thread::yield();
        }
    });

    // The person's edits: the knob stands at 0.75 for Set Max and at 0.25 for Set Min (placed
    // without a notice, as a menu finds it), then the range is cleared and the control renamed.
    CControl* inner = knob->m_pInner;
    const auto end = std::chrono::steady_clock::now() +
        std::chrono::seconds(testsupport::StressSeconds("MERVANE_PARAMETER_READS_SECONDS", 3));
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end || rounds < 40 || rounds % 4 != 0) {
        switch (rounds % 4) {
        case 0:
            inner->SetValue(0.75f);
            w->SendCommand(kCmdSetControlMax);
            break;
        case 1:
            inner->SetValue(0.25f);
            w->SendCommand(kCmdSetControlMin);
            break;
        case 2: w->SendCommand(kCmdClearControlRange); break;
        default: w->SendCommand(kCmdRenameControl); break;
        }
        synth->EditorIdle();
        rounds++;
        std::this_thread::yield();
    }
    // The threads go on after the last edit.
    const long renderedSeen = audio.Rendered(), namesSeen = names.load(), mpeSeen = mpeCalls.load();
    EXPECT_TRUE(testsupport::WaitFor([&] {
        return audio.Rendered() >= renderedSeen + 4 && names.load() >= namesSeen + 4 && mpeCalls.load() >= mpeSeen + 4;
    })) << "a thread stopped";
    stop.store(true);
    audio.Stop();
    reader.join();
    midi.join();

    EXPECT_EQ(wrong.load(), 0) << "of " << names.load() << " reads";
    EXPECT_GT(customNames.load(), 0) << "no read saw the custom name";
    EXPECT_GE(g_renames.load(), 10);
    // The last round renamed, after a cleared range; the edits still take effect.
    EXPECT_EQ(slot.m_fRangeMin, 0.0f);
    EXPECT_EQ(slot.m_fRangeMax, 1.0f);
    inner->SetValue(0.75f);
    w->SendCommand(kCmdSetControlMax);
    EXPECT_FLOAT_EQ(slot.m_fRangeMax, 0.75f);
    g_renames.store(0);
    w->SendCommand(kCmdRenameControl);
    EXPECT_STREQ(slot.m_szShortName, kCustomName);
    EXPECT_EQ(slot.m_bCustomName, 1);
    synth->SetMPE(true, 0, 7);
    EXPECT_TRUE(synth->GetMPE());
    EXPECT_TRUE(inst->Mpe().on);
    EXPECT_EQ(inst->Mpe().channels, 7);
    std::printf("%d edits, %d blocks rendered, %ld name reads (%ld custom), %ld MPE changes\n", rounds,
                audio.Rendered(), names.load(), customNames.load(), mpeCalls.load());
}
