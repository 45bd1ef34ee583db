// "Osc 1" restarts and phases, measured from rendered sound: the restart fade, note-on
// retriggering with legato and voice matching, phase offsets from the parameter, the phase
// signal and the voice context, "Phase Init Only" and "Random Poly Phase".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GeneratorRig.h"
#include "TestSupport.h"

using namespace osc_test;

// The first samples after a restart at phase 0 with increment 0.01: the fade-in over the
// four-sample delay, then the delayed naive waveform.
TEST(Osc1Restart, FadeInAfterARestart)
{
    struct Case {
        int waveform;
        float expected[7];
    } cases[] = {
        {0, {0.0f, -0.49f, -0.735f, -0.8575f, -0.98f, -0.96f, -0.94f}},
        {3, {0.0f, 0.49f, 0.735f, 0.8575f, 0.98f, 0.96f, 0.94f}},
        {4, {0.0f, 0.031395f, 0.047093f, 0.054941f, 0.062791f, 0.125333f, 0.187381f}},
    };
    for (const Case& c : cases) {
        OscRig rig;
        rig.SetPitch(441.0f);
        rig.Param(kWaveform, (float)c.waveform);
        const std::vector<float> x = rig.Render(1);
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(x[k], c.expected[k], 2e-5) << "waveform " << c.waveform << " sample " << k;
        EXPECT_EQ(x[0], 0.0f);
    }
}

// With "Trigger" on, a note-on of this voice restarts the phase (with the fade-in) at its
// sample; legato notes while a note is held, notes of other voices and "Trigger" off do not.
TEST(Osc1Restart, NoteOnsRetriggerTheirVoice)
{
    struct Case {
        const char* what;
        bool trigger;
        int voiceNumber;
        std::vector<NoteEv> events;
        std::vector<int> restarts;
    } cases[] = {
        {"trigger off", false, -1, {{100, 100, -1, 0, 0x90}}, {}},
        {"host note", true, -1, {{100, 100, -1, 0, 0x90}}, {100}},
        {"host note on channel 5", true, -1, {{100, 100, -1, 0, 0x95}}, {100}},
        {"two notes", true, -1, {{50, 100, -1, 0, 0x90}, {150, 90, -1, 0, 0x90}}, {50, 150}},
        {"legato while held", true, -1, {{50, 100, -1, 0, 0x90}, {150, 90, -1, 1, 0x90}}, {50}},
        {"legato first note", true, -1, {{120, 100, -1, 1, 0x90}}, {120}},
        {"legato after velocity 0",
         true,
         -1,
         {{50, 100, -1, 0, 0x90}, {100, 0, -1, 0, 0x90}, {150, 90, -1, 1, 0x90}},
         {50, 150}},
        {"note-off status keeps the note held",
         true,
         -1,
         {{50, 100, -1, 0, 0x90}, {100, 64, -1, 0, 0x80}, {150, 90, -1, 1, 0x90}},
         {50}},
        {"legato in the same sample", true, -1, {{100, 100, -1, 0, 0x90}, {100, 100, -1, 1, 0x90}}, {100}},
        {"note of this voice", true, 2, {{100, 100, 3, 2, 0x90}}, {100}},
        {"legato note of this voice", true, 2, {{30, 100, 3, 2, 0x90}, {100, 100, 3, 3, 0x90}}, {30}},
        {"note of another voice", true, 1, {{100, 100, 3, 2, 0x90}}, {}},
        {"host note for a voice module", true, 2, {{100, 100, -1, 0, 0x90}}, {100}},
        {"other host event", true, -1, {{100, 100, -2, 0, 0x90}}, {}},
        {"controller", true, -1, {{100, 100, -1, 0, 0xB0}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestartsAfterNotes<OscRig>(c.trigger, c.voiceNumber, c.events, kTrigger), c.restarts) << c.what;
}

// Restarts happen at the note's sample also when rendering 16 times oversampled: after a note
// at sample 128 of block 5, the saw runs in phase with one that started at that sample.
TEST(Osc1Restart, OversampledRestartFollowsTheNote)
{
    for (int offset : {0, 128, 255}) {
        OscRig rig(16), fresh(16);
        rig.SetPitch(441.0f);
        fresh.SetPitch(441.0f);
        rig.Param(kTrigger, 1.0f);
        std::vector<float> x = rig.Render(4);
        rig.NextBlock();
        rig.Note(offset, 100);
        const float* b = rig.Pull();
        ASSERT_NE(b, nullptr);
        x.insert(x.end(), b, b + kBlock);
        rig.Render(40, x);
        const std::vector<float> y = fresh.Render(40);
        const size_t start = 4 * kBlock + (size_t)offset;
        const double d = PhaseDiff(ComponentPhase(x.data() + start + 2000, 8000, 441.0),
                                   ComponentPhase(y.data() + 2000, 8000, 441.0));
        EXPECT_NEAR(d, 0.0, 0.003) << "note at " << offset;
    }
}

// A phase offset from the parameter, from the received phase signal or from the voice
// context shifts the waveform by that many cycles; the three add up.
TEST(Osc1Phase, OffsetsShiftTheWaveform)
{
    struct Case {
        const char* what;
        int oversampling;
        float param, signal, context;
        double shift;
    } cases[] = {
        {"parameter", 1, 0.25f, 0.0f, 0.0f, 0.25},         {"signal", 1, 0.0f, 0.25f, 0.0f, 0.25},
        {"voice context", 1, 0.0f, 0.0f, 0.25f, 0.25},     {"all three", 1, 0.1f, 0.2f, 0.3f, -0.4},
        {"oversampled signal", 16, 0.0f, 0.4f, 0.0f, 0.4}, {"oversampled parameter", 16, 0.3f, 0.0f, 0.0f, 0.3},
    };
    for (const Case& c : cases) {
        OscRig base(c.oversampling), rig(c.oversampling);
        for (OscRig* r : {&base, &rig}) {
            r->SetPitch(441.0f);
            r->withPhase = true;
        }
        rig.Param(kPhase, c.param);
        rig.SetPhaseSignal(c.signal);
        rig.drivers[0].m_fVoiceContext[0] = c.context;
        const double d = PhaseDiff(TailPhase(rig.Render(60)), TailPhase(base.Render(60)));
        EXPECT_NEAR(d, c.shift, 0.003) << c.what;
    }
}

// "Phase Init Only": the Phase value sets only where a restart starts; changing it later does
// not move the running phase. Without the option a change glides the phase over.
TEST(Osc1Phase, PhaseInitOnlySetsOnlyTheRestartPhase)
{
    for (bool initOnly : {true, false}) {
        OscRig base, rig;
        for (OscRig* r : {&base, &rig}) {
            r->SetPitch(441.0f);
            r->Param(kTrigger, 1.0f);
            if (initOnly) r->osc->m_pPhase->m_iFlags2 |= kPhaseInitOnly;
            r->Render(2);
            r->NextBlock();
            r->Note(10, 100);
            r->Pull();
        }
        // The Phase glide covers an eighth of the way per block: 80 blocks reach the value.
        base.Render(80);
        rig.Param(kPhase, 0.25f);   // for the option: only the next restart takes it
        rig.Render(80);
        for (OscRig* r : {&base, &rig}) {
            r->NextBlock();
            r->Note(10, 100);
            r->Pull();
        }
        const double first = PhaseDiff(TailPhase(rig.Render(60)), TailPhase(base.Render(60)));
        EXPECT_NEAR(first, 0.25, 0.003) << (initOnly ? "init only" : "continuous");

        rig.Param(kPhase, 0.5f);
        const double later = PhaseDiff(TailPhase(rig.Render(120)), TailPhase(base.Render(120)));
        EXPECT_NEAR(std::fabs(later), initOnly ? 0.25 : 0.5, 0.003) << (initOnly ? "init only" : "continuous");
    }
}

// "Random Poly Phase": every voice clone starts at a phase of its own, drawn from the engine's
// random step seeded with 1303 x its index; the master keeps phase 0; each restart of a clone
// draws the next value of its sequence.
TEST(Osc1Phase, RandomPolyPhaseGivesEachCloneItsOwnPhase)
{
    OscRig rig;
    rig.SetPitch(441.0f);
    rig.osc->m_pPhase->m_iFlags2 |= kRandomPolyPhase;
    rig.osc->SetVoiceCount(2);
    ASSERT_NE(rig.Voice(1), nullptr);
    ASSERT_NE(rig.Voice(2), nullptr);
    std::vector<float> voice[3];
    for (int b = 0; b < 60; ++b) {
        rig.NextBlock();
        for (int v = 0; v < 3; ++v) {
            const float* x = rig.Pull(v);
            ASSERT_NE(x, nullptr);
            voice[v].insert(voice[v].end(), x, x + kBlock);
        }
    }
    EXPECT_EQ(rig.Voice(0)->m_fRandomPhase, 0.0f);
    EXPECT_NEAR(rig.Voice(1)->m_fRandomPhase, 0.2170984f, 1e-6f);
    EXPECT_NEAR(rig.Voice(2)->m_fRandomPhase, 0.7634124f, 1e-6f);
    EXPECT_FLOAT_EQ(rig.Voice(1)->m_fRandomPhase, ExpectedRandomPhase(907633515u));
    EXPECT_FLOAT_EQ(rig.Voice(2)->m_fRandomPhase, ExpectedRandomPhase(1303u * 196314165u + 907633515u));
    const double master = TailPhase(voice[0]);
    EXPECT_NEAR(PhaseDiff(TailPhase(voice[1]), master), 0.2170984, 0.003);
    EXPECT_NEAR(PhaseDiff(TailPhase(voice[2]), master), 0.7634124 - 1.0, 0.003);

    // A note restarting clone 0 draws its next value; clone 1 keeps its own.
    rig.osc->m_pParams[kTrigger]->SetValue(1.0f);
    rig.NextBlock();
    rig.Note(0, 100, 1, 2);   // voice 1 = clone 0
    for (int v = 0; v < 3; ++v) rig.Pull(v);
    const uint32_t second = 907633515u * 196314165u + 907633515u;
    EXPECT_FLOAT_EQ(rig.Voice(1)->m_fRandomPhase, ExpectedRandomPhase(second));
    EXPECT_NEAR(rig.Voice(2)->m_fRandomPhase, 0.7634124f, 1e-6f);

    // Switching the option off puts every clone back in phase with the master.
    rig.osc->m_pParams[kTrigger]->SetValue(0.0f);
    rig.osc->m_pPhase->m_iFlags2 &= ~kRandomPolyPhase;
    for (int b = 0; b < 60; ++b) {
        rig.NextBlock();
        for (int v = 0; v < 3; ++v) {
            const float* x = rig.Pull(v);
            voice[v].insert(voice[v].end(), x, x + kBlock);
        }
    }
    EXPECT_EQ(rig.Voice(1)->m_fRandomPhase, 0.0f);
    EXPECT_NEAR(PhaseDiff(TailPhase(voice[2]), TailPhase(voice[0])), 0.0, 0.003);
}

// A fresh voice clone renders its first block with its master's waveform and phase.
TEST(Osc1Phase, FreshCloneSoundsLikeItsMaster)
{
    OscRig rig;
    rig.Param(kWaveform, 4.0f);
    rig.osc->SetVoiceCount(1);
    rig.NextBlock();
    const float* m = rig.Pull(0);
    ASSERT_NE(m, nullptr);
    const std::vector<float> master(m, m + kBlock);
    const float* clone = rig.Pull(1);
    ASSERT_NE(clone, nullptr);
    for (int k = 0; k < kBlock; ++k) ASSERT_EQ(clone[k], master[k]) << k;
}
