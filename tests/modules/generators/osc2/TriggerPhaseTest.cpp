// "Osc 2" restarts and phases, measured from rendered sound: the restart fade of both
// oscillators, note-on retriggering with legato and voice matching, phase offsets, "Phase Init
// Only", "Random Poly Phase" and voice clones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GeneratorRig.h"
#include "TestSupport.h"

using namespace osc2_test;

namespace {

uint32_t Next(uint32_t s)
{
    return s * 196314165u + 907633515u;
}

}   // namespace

// The first samples after a restart at phase 0 with increment 0.01: each oscillator fades in
// over the four-sample delay (0, l/2, 3l/4, 7l/8), then plays its delayed waveform.
TEST(Osc2Restart, BothOscillatorsFadeInAfterARestart)
{
    struct Case {
        int waveform, waveform2;
        float expected[7];
    } cases[] = {
        {0, 0, {0.0f, -0.49f, -0.735f, -0.8575f, -0.98f, -0.96f, -0.94f}},
        {3, 3, {0.0f, 0.49f, 0.735f, 0.8575f, 0.98f, 0.96f, 0.94f}},
        {4, 4, {0.0f, 0.031395f, 0.047093f, 0.054941f, 0.062791f, 0.125333f, 0.187381f}},
        // Mix 0: the mean of a saw and a sine.
        {0, 4, {0.0f, -0.229302f, -0.343954f, -0.401279f, -0.458604f, -0.417333f, -0.376309f}},
    };
    for (const Case& c : cases) {
        Osc2Rig rig;
        rig.SetPitch(441.0f);
        rig.Param(kWaveform, (float)c.waveform);
        rig.Param(kWaveform2, (float)c.waveform2);
        const std::vector<float> x = rig.Render(1);
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(x[k], c.expected[k], 2e-5)
                << "waveforms " << c.waveform << "/" << c.waveform2 << " sample " << k;
        EXPECT_EQ(x[0], 0.0f);
    }
}

// With "Trigger" on, a note-on of this voice restarts both oscillators (with the fade-in) at
// its sample; legato notes while one is held, notes of other voices and "Trigger" off do not.
TEST(Osc2Restart, NoteOnsRetriggerTheirVoice)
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
        {"note of this voice", true, 2, {{100, 100, 3, 2, 0x90}}, {100}},
        {"legato note of this voice", true, 2, {{30, 100, 3, 2, 0x90}, {100, 100, 3, 3, 0x90}}, {30}},
        {"note of another voice", true, 1, {{100, 100, 3, 2, 0x90}}, {}},
        {"other host event", true, -1, {{100, 100, -2, 0, 0x90}}, {}},
        {"controller", true, -1, {{100, 100, -1, 0, 0xB0}}, {}},
        {"first and last sample", true, -1, {{0, 100, -1, 0, 0x90}, {252, 100, -1, 0, 0x90}}, {0, 252}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestartsAfterNotes<Osc2Rig>(c.trigger, c.voiceNumber, c.events, kTrigger), c.restarts) << c.what;
}

// A restart puts both oscillators back in phase: two oscillators an octave apart, oscillator 2
// detuned by Tune2, drift apart and meet again at each note.
TEST(Osc2Restart, ARestartRealignsBothOscillators)
{
    Osc2Rig rig, fresh;
    for (Osc2Rig* r : {&rig, &fresh}) {
        r->SetPitch(441.0f);
        r->Param(kTrigger, 1.0f);
        r->Param(kTune2, 0.37f);
        r->Param(kWaveform, 4.0f);
        r->Param(kWaveform2, 2.0f);
    }
    std::vector<float> x = rig.Render(30);
    rig.NextBlock();
    rig.Note(77, 100);
    const float* b = rig.Pull();
    ASSERT_NE(b, nullptr);
    x.insert(x.end(), b + 77, b + kBlock);
    rig.Render(10, x);
    fresh.NextBlock();
    fresh.Note(0, 100);
    std::vector<float> y;
    const float* f = fresh.Pull();
    y.insert(y.end(), f, f + kBlock);
    fresh.Render(10, y);
    const size_t start = 30 * kBlock;
    for (size_t k = 0; k < 2000; ++k) ASSERT_NEAR(x[start + k], y[k], 1e-4) << k;
}

// Restarts happen at the note's sample also when rendering 16 times oversampled.
TEST(Osc2Restart, OversampledRestartFollowsTheNote)
{
    for (int offset : {0, 128, 255}) {
        Osc2Rig rig(16), fresh(16);
        for (Osc2Rig* r : {&rig, &fresh}) {
            r->SetPitch(441.0f);
            r->Param(kFreq2, 0.25f);
            r->Param(kTune2, 0.5f);
        }
        rig.Param(kTrigger, 1.0f);
        std::vector<float> x = rig.Render(4);
        rig.NextBlock();
        rig.Note(offset, 100);
        const float* b = rig.Pull();
        ASSERT_NE(b, nullptr);
        x.insert(x.end(), b, b + kBlock);
        rig.Render(4, x);
        const std::vector<float> y = fresh.Render(4);
        const size_t start = 4 * kBlock + (size_t)offset;
        double worst = 0.0;
        for (size_t k = 300; k < 1000; ++k) worst = std::fmax(worst, std::fabs(x[start + k] - y[k]));
        EXPECT_LT(worst, 1e-3) << "note at " << offset;
    }
}

// A phase offset from the parameter, the received phase signal or the voice context shifts
// both oscillators by that many cycles; the three add up.
TEST(Osc2Phase, OffsetsShiftBothOscillators)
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
    for (const Case& c : cases)
        for (int oscillator : {1, 2}) {
            Osc2Rig base(c.oversampling), rig(c.oversampling);
            for (Osc2Rig* r : {&base, &rig}) {
                r->SetPitch(441.0f);
                r->withPhase = true;
                r->Solo(oscillator);
                r->Param(kWaveform2, 2.0f);
            }
            rig.Param(kPhase, c.param);
            rig.SetPhaseSignal(c.signal);
            rig.drivers[0].m_fVoiceContext[0] = c.context;
            const double d = PhaseDiff(TailPhase(rig.Render(60)), TailPhase(base.Render(60)));
            EXPECT_NEAR(d, c.shift, 0.003) << c.what << ", oscillator " << oscillator;
        }
}

// "Phase Init Only": the Phase value sets only where a restart starts; later changes do not
// move the running phase. Without the option a change glides the phase over.
TEST(Osc2Phase, PhaseInitOnlySetsOnlyTheRestartPhase)
{
    for (bool initOnly : {true, false}) {
        Osc2Rig base, rig;
        for (Osc2Rig* r : {&base, &rig}) {
            r->SetPitch(441.0f);
            r->Param(kTrigger, 1.0f);
            if (initOnly) r->osc->m_pPhase->m_iFlags2 |= kPhaseInitOnly;
            r->Render(2);
            r->NextBlock();
            r->Note(10, 100);
            r->Pull();
        }
        base.Render(80);
        rig.Param(kPhase, 0.25f);
        rig.Render(80);
        // The reset phase is taken at the first sample of a block: the note in the next block
        // after it starts there.
        for (Osc2Rig* r : {&base, &rig}) {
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

// "Random Poly Phase": each voice clone takes a random phase from the engine's random step
// seeded with 1303 x its index; after a reset its oscillators start at the generator's next two
// values. The master keeps phase 0. With "Phase Init Only" the clone's phase offset is the
// start phase alone; without it the random phase also shifts the running phase.
TEST(Osc2Phase, RandomPolyPhaseGivesEachCloneItsOwnPhases)
{
    const uint32_t a1 = Next(0u), a2 = Next(a1);   // clone 0
    const uint32_t b1 = Next(1303u), b2 = Next(b1);   // clone 1
    EXPECT_NEAR(ExpectedRandomPhase(a1), 0.21709836f, 1e-7f);
    EXPECT_NEAR(ExpectedRandomPhase(a2), 0.61267757f, 1e-7f);
    EXPECT_NEAR(ExpectedRandomPhase(b1), 0.76341236f, 1e-7f);
    EXPECT_NEAR(ExpectedRandomPhase(b2), 0.78319275f, 1e-7f);
    const double start[2][2] = {{ExpectedRandomPhase(a1), ExpectedRandomPhase(a2)},
                                {ExpectedRandomPhase(b1), ExpectedRandomPhase(b2)}};

    for (bool initOnly : {true, false})
        for (int oscillator : {1, 2}) {
            Osc2Rig rig;
            rig.SetPitch(441.0f);
            rig.Solo(oscillator);
            rig.osc->m_pPhase->m_iFlags2 |= kRandomPolyPhase | (initOnly ? kPhaseInitOnly : 0);
            rig.osc->SetVoiceCount(2);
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
            EXPECT_FLOAT_EQ(rig.Voice(1)->m_fRandomPhase, ExpectedRandomPhase(a1));
            EXPECT_FLOAT_EQ(rig.Voice(2)->m_fRandomPhase, ExpectedRandomPhase(b1));
            const double master = TailPhase(voice[0]);
            for (int clone = 0; clone < 2; ++clone) {
                double expected = start[clone][oscillator - 1];
                if (!initOnly) expected += start[clone][0];   // the random phase as a running offset
                EXPECT_NEAR(PhaseDiff(TailPhase(voice[clone + 1]), master), PhaseDiff(expected, 0.0), 0.003)
                    << "clone " << clone << ", oscillator " << oscillator << (initOnly ? ", init only" : "");
            }
        }
}

// A note restarting a clone draws the next random phase of its sequence; other clones keep
// theirs. Switching the option off puts every clone back in phase with the master.
TEST(Osc2Phase, RestartsDrawTheNextRandomPhase)
{
    Osc2Rig rig;
    rig.SetPitch(441.0f);
    rig.Solo(1);
    rig.osc->m_pPhase->m_iFlags2 |= kRandomPolyPhase;
    rig.Param(kTrigger, 1.0f);
    rig.osc->SetVoiceCount(2);
    for (int b = 0; b < 2; ++b) {
        rig.NextBlock();
        for (int v = 0; v < 3; ++v) rig.Pull(v);
    }
    rig.NextBlock();
    rig.Note(0, 100, 1, 2);   // voice 1 = clone 0
    for (int v = 0; v < 3; ++v) rig.Pull(v);
    EXPECT_FLOAT_EQ(rig.Voice(1)->m_fRandomPhase, ExpectedRandomPhase(Next(Next(0u))));
    EXPECT_FLOAT_EQ(rig.Voice(2)->m_fRandomPhase, ExpectedRandomPhase(Next(1303u)));
    EXPECT_EQ(rig.Voice(0)->m_fRandomPhase, 0.0f);

    rig.Param(kTrigger, 0.0f);
    rig.osc->m_pPhase->m_iFlags2 &= ~kRandomPolyPhase;
    std::vector<float> voice[3];
    for (int b = 0; b < 60; ++b) {
        rig.NextBlock();
        for (int v = 0; v < 3; ++v) {
            const float* x = rig.Pull(v);
            voice[v].insert(voice[v].end(), x, x + kBlock);
        }
    }
    EXPECT_EQ(rig.Voice(1)->m_fRandomPhase, 0.0f);
    // Clone 1 was never restarted after its random start: only its random offset is gone.
    EXPECT_NEAR(PhaseDiff(TailPhase(voice[2]), TailPhase(voice[0])), PhaseDiff(ExpectedRandomPhase(Next(1303u)), 0.0),
                0.003);
}

// A fresh voice clone sounds like its master and follows its master's settings every block.
TEST(Osc2Phase, ClonesFollowTheirMaster)
{
    Osc2Rig rig;
    rig.Param(kWaveform, 4.0f);
    rig.Param(kWaveform2, 1.0f);
    rig.Param(kFreq2, 0.3f);
    rig.Param(kHardSync, 1.0f);
    rig.osc->SetVoiceCount(1);
    ASSERT_NE(rig.Voice(1), nullptr);
    for (int block = 0; block < 6; ++block) {
        if (block == 3) {   // the clone takes the master's settings as its block begins
            rig.Param(kWaveform, 2.0f);
            rig.Param(kMix, 0.6f);
            rig.Param(kTune, 0.5f);
        }
        rig.NextBlock();
        const float* m = rig.Pull(0);
        ASSERT_NE(m, nullptr);
        const std::vector<float> master(m, m + kBlock);
        const float* c = rig.Pull(1);
        ASSERT_NE(c, nullptr);
        for (int k = 0; k < kBlock; ++k) ASSERT_EQ(c[k], master[k]) << "block " << block << " sample " << k;
    }
    EXPECT_EQ(rig.Voice(1)->m_Osc1.m_iWaveform, 2);
    EXPECT_EQ(rig.Voice(1)->m_pMaster, rig.osc);
}
