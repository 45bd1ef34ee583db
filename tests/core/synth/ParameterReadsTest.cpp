// Host parameter reads from a host's threads. An Audio Unit host asks for parameter values,
// names and value texts on threads of its own, while its main thread loads programs (which
// replace the patch those reads walk) and its audio thread renders. Four reader threads walk
// all 128 host parameters against rapid "Factory" program loads, against loads that the open
// editor completes and against the editor opening and closing. Meant for ThreadSanitizer too
// (every report fails the run); in every tree a read of a patch being replaced crashes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "AudioThread.h"
#include "BuiltEngine.h"
#include "EventControl.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PatchBoxes.h"

namespace {

using Clock = std::chrono::steady_clock;

bool HaveBuiltData()
{
    return testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Factory"});
}

int StressSeconds()
{
    return testsupport::StressSeconds("MERVANE_PARAMETER_READS_SECONDS", 5);
}

constexpr int kReaders = 4;
constexpr int kParams = 128;
// "Factory" programs 0-7 are loaded in turn.
constexpr int kPrograms = 8;

// An engine on "Factory" whose data folder links to the built banks and skins.
struct Engine : testsupport::BuiltEngine {
    Engine() : BuiltEngine("Factory", 0) {}
};

// What the reader threads saw: reads made, reads that found a linked parameter, and answers
// no patch can give.
struct ReadCounts {
    std::atomic<long> reads{0}, linked{0}, wrong{0};
};

// One walk over every host parameter: its value, name and value text, as an Audio Unit host
// asks for them (GetParameter, GetParameterInfo) and a VST 3 host shows them; then the
// program number and the MPE bend range.
void ReadAll(KSynth* synth, ReadCounts& counts)
{
    long reads = 0, linked = 0, wrong = 0;
    for (int i = 0; i < kParams; ++i) {
        const float v = synth->GetParameter(i);
        if (!std::isfinite(v) || v < -1e-4f || v > 1.0001f) ++wrong;
        char name[64];
        std::memset(name, 0x7F, sizeof name);
        synth->GetParameterName(i, name);
        if (std::memchr(name, 0, sizeof name) == nullptr)
            ++wrong;
        else if (name[0] && std::strcmp(name, "-") != 0)
            ++linked;
        char display[64];
        std::memset(display, 0x7F, sizeof display);
        synth->GetParameterDisplay(i, display);
        if (std::memchr(display, 0, sizeof display) == nullptr) ++wrong;
        reads += 3;
    }
    // The program number, as an Audio Unit host's state save asks for it.
    const int program = synth->GetProgram();
    if (program < -1 || program >= kPrograms) ++wrong;
    // The MPE bend range of the patch's "NotePitch" (48 without one).
    const int range = synth->GetMPEPitchBendRange();
    if (range < 0 || range > 96) ++wrong;
    counts.reads.fetch_add(reads, std::memory_order_relaxed);
    counts.linked.fetch_add(linked, std::memory_order_relaxed);
    counts.wrong.fetch_add(wrong, std::memory_order_relaxed);
}

// One host process call as the shells make it: a parameter change, then announce, ask whether
// the engine is busy and render a 256-frame block with a note now and then.
bool Process(KSynth* synth, int call)
{
    // The call's parameter changes and the MIDI intake's MPE bend range come before the render
    // is announced, as a VST 3 host's do: the changes move the values the readers read.
    synth->SetParameter(call % kParams, float(call % 101) / 100.0f);
    if (call % 16 == 0) synth->SetMPEPitchBendRange(48);
    return testsupport::ShellProcess(synth, call, {48 + call / 32 % 24, 32, 20}).rendered;
}

// Runs the readers and the render thread while `mainThread` (called with the round number)
// replaces the patch, for the stress time and at least `minRounds` rounds.
template <typename Fn>
void RunStress(Engine& e, int minRounds, Fn mainThread)
{
    std::atomic<bool> stop{false};
    ReadCounts counts;
    testsupport::AudioThread audio([&](int call) {
        const bool rendered = Process(e.synth, call);
        std::this_thread::yield();
        return rendered;
    });
    std::thread readers[kReaders];
    for (std::thread& t : readers)
        t = std::thread([&] {
            while (!stop.load()) ReadAll(e.synth, counts);
        });

    const Clock::time_point end = Clock::now() + std::chrono::seconds(StressSeconds());
    int round = 0;
    while (Clock::now() < end || round < minRounds) {
        mainThread(round);
        ++round;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The readers and the render go on after the last round.
    const long readsSeen = counts.reads.load();
    const int renderedSeen = audio.Rendered();
    const Clock::time_point bound = Clock::now() + std::chrono::seconds(60);
    while ((counts.reads.load() < readsSeen + 3 * kParams * kReaders || audio.Rendered() < renderedSeen + 2) &&
           Clock::now() < bound)
        std::this_thread::yield();
    stop.store(true);
    audio.Stop();
    for (std::thread& t : readers) t.join();

    EXPECT_GE(counts.reads.load(), readsSeen + 3 * kParams * kReaders) << "the readers stopped";
    EXPECT_GE(audio.Rendered(), renderedSeen + 2) << "the render stopped";
    EXPECT_EQ(counts.wrong.load(), 0) << "of " << counts.reads.load() << " reads";
    EXPECT_GT(counts.linked.load(), 0) << "no read found a linked parameter";
    EXPECT_FALSE(e.synth->IsBusy());
    std::printf("%d main-thread rounds, %ld reads (%ld of linked parameters), %d blocks rendered\n", round,
                counts.reads.load(), counts.linked.load(), audio.Rendered());
}

}   // namespace

TEST(ParameterReads, FromHostThreadsAgainstProgramLoads)
{
    ASSERT_TRUE(HaveBuiltData()) << "the built bank \"Factory\" and the skins are missing";
    Engine e;
    RunStress(e, 30, [&](int round) { e.synth->LoadProgram(0, round % kPrograms); });
}

TEST(ParameterReads, FromHostThreadsAgainstEditorLoadsAndTheEditorClosing)
{
    ASSERT_TRUE(HaveBuiltData()) << "the built bank \"Factory\" and the skins are missing";
    Engine e;
    e.OpenEditor();
    RunStress(e, 12, [&](int round) {
        // The open editor completes a host's program load at its idle; now and then the editor
        // closes (its pending load completed then) and opens again on the loaded program.
        e.synth->LoadProgram(0, round % kPrograms);
        if (round % 6 == 5) {
            e.CloseEditor();
            e.OpenEditor();
        }
        for (int k = 0; k < 3; ++k) e.synth->EditorIdle();
    });
}

// While a load or edit holds the engine busy, reads answer at once without touching the patch:
// 0 for a value, empty texts for the name and the value text.
TEST(ParameterReads, AnswerTheBusyAnswersWhileBusy)
{
    ASSERT_TRUE(HaveBuiltData()) << "the built bank \"Factory\" and the skins are missing";
    Engine e;
    CInstrument* patch = e.synth->Bank()->GetCurrentBox()->GetInstrument();
    ASSERT_NE(patch, nullptr);
    // Host parameter 3 drives the first parameter of the first module found; 4 drives none.
    constexpr int linked = 3, unlinked = 4;
    static const int kOrder[kBoxCategories] = {kCatGenerator, kCatFilter, kCatController,
                                               kCatAmplifier, kCatEffect, kCatModulator};
    CParam* target = nullptr;
    patch->ForEachBox(kOrder, [&](CBox* box) {
        CMachine* m = box->m_pMachine;
        if (!target && m && m->m_iParamCount > 0) target = m->m_pParams[0];
    });
    ASSERT_NE(target, nullptr);
    patch->m_Controls[linked].Clear();
    patch->m_Controls[unlinked].Clear();
    patch->m_Controls[linked].AddControlLink(linked, target);

    struct Answers {
        float value;
        std::string name, display;
    };
    auto read = [&](int i) {
        char name[64] = "x", display[64] = "x";
        const float v = e.synth->GetParameter(i);
        e.synth->GetParameterName(i, name);
        e.synth->GetParameterDisplay(i, display);
        return Answers{v, name, display};
    };

    const Answers idleLinked = read(linked), idleUnlinked = read(unlinked);
    EXPECT_NE(idleLinked.name, "-");
    EXPECT_FALSE(idleLinked.name.empty());
    EXPECT_FALSE(idleLinked.display.empty());
    EXPECT_FLOAT_EQ(idleUnlinked.value, 0.5f);
    EXPECT_EQ(idleUnlinked.name, "-");
    EXPECT_EQ(idleUnlinked.display, "0");

    e.synth->SetBusy(true);
    for (int i : {linked, unlinked, 0, kParams - 1}) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        const Answers busy = read(i);
        EXPECT_EQ(busy.value, 0.0f);
        EXPECT_EQ(busy.name, "");
        EXPECT_EQ(busy.display, "");
    }
    e.synth->SetBusy(false);

    const Answers after = read(linked);
    EXPECT_EQ(after.value, idleLinked.value);
    EXPECT_EQ(after.name, idleLinked.name);
    EXPECT_EQ(after.display, idleLinked.display);
}
