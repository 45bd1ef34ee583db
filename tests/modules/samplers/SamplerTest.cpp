// The "Sampler" as sound: pitch and level of a played sample, the step, loop regions, the
// sustain loop, tempo sync and the stereo output, measured from rendered buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "HostTiming.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "ParamKinds.h"
#include "TestSupport.h"
#include "VoiceRig.h"
#include "WavFixture.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"

using testsupport::ModuleHarness;
using testsupport::WavFixture;

namespace {

// A float entry of the given values (one channel unless stereo), loaded as a WAV image.
CSampler* WithSample(const std::vector<float>& values, int rate, int root, int channels = 1, int bits = 32)
{
    WavFixture w;
    w.bits = bits;
    w.channels = channels;
    w.rate = rate;
    const std::vector<uint8_t> image = w.Image(values);
    CSampler* s = new CSampler;
    EXPECT_TRUE(s->LoadSampleImage(0, image.data(), image.size(), "fixture"));
    s->m_pSamples[0]->m_nRootKey = (uint8_t)root;
    return s;
}

std::vector<float> Slice(const std::vector<float>& x, size_t from, size_t to)
{
    return std::vector<float>(x.begin() + (long)from, x.begin() + (long)std::min(to, x.size()));
}

}   // namespace

TEST(Sampler, PlaysASampleAnOctaveUpAtAnyRateAndInHq)
{
    // A 16-bit 44.1 kHz 440 Hz sine of amplitude 0.5 with root 69, played at 880 Hz.
    const std::vector<float> sine = testsupport::SineSamples(440.0, 0.5, 44100, 44100.0);
    for (int rate : {44100, 48000}) {
        for (int hq : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, HQ " << hq);
            ModuleHarness h(WithSample(sine, 44100, 69, 1, 16), rate);
            h.Set("HQ", (float)hq);
            h.SetPitchHz(880.0f);
            h.NoteOn(0, 81, 127);
            h.RenderUntil((long)(0.4 * rate));
            const std::vector<float> x = Slice(h.Left(), (size_t)(0.05 * rate), (size_t)(0.4 * rate));
            EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), rate), 880.0, 0.5);
            // Full scale is 2.0: peak 2 x amplitude x output level.
            EXPECT_NEAR(testsupport::Peak(x), 1.0, 0.01);
            auto* s = static_cast<CSampler*>(h.Module());
            const double expected = 2.0 * 44100.0 / rate * 4294967296.0 / (hq ? 2 : 1);
            EXPECT_NEAR((double)s->m_lStep, expected, expected * 1e-6);
        }
    }
}

TEST(Sampler, StepIsOneFrameAtTheRootAndHalfInHq)
{
    const std::vector<float> sine = testsupport::SineSamples(440.0, 0.5, 4410, 44100.0);
    for (int hq : {0, 1}) {
        ModuleHarness h(WithSample(sine, 44100, 69), 44100);
        h.Set("HQ", (float)hq);
        h.Set("Ramp", 0.0f);   // the first note starts at full level
        h.SetPitchHz(440.0f);
        h.NoteOn(0, 69, 127);
        h.Render(2);
        auto* s = static_cast<CSampler*>(h.Module());
        EXPECT_EQ(s->m_lStep, hq ? (1LL << 31) : (1LL << 32));
        // At the root the output is the sample itself at full scale 2 (read one frame ahead; the
        // very first sample holds, as the voice had no direction before its first note).
        if (!hq) {
            for (int i = 1; i < 400; ++i) ASSERT_NEAR(h.Left()[(size_t)i], 2.0f * sine[(size_t)i], 1e-6f);
        }
    }
}

TEST(Sampler, PlaybackInfoOfA16BitEntry)
{
    const std::vector<float> sine = testsupport::SineSamples(440.0, 0.5, 100, 44100.0);
    std::unique_ptr<CSampler> s(WithSample(sine, 44100, 69, 1, 16));
    CSampler::SampleView view;
    CSampler::Voice voice{};
    const double base = s->GetPlaybackInfo(0, 88200.0f, &view, &voice);
    EXPECT_EQ(view.scale, 0.00006103515625f);
    EXPECT_EQ(view.rateRatio, 2.0f);
    EXPECT_NEAR(base, 88200.0 / 440.0, 1e-3);
    EXPECT_EQ(voice.index, 0);
}

TEST(Sampler, ForwardLoopRepeatsTheRegion)
{
    // Frame f holds f / 1000; "Start" 0.25 and "Length" 0.5 cut out frames 250..749.
    std::vector<float> ramp(1000);
    for (int i = 0; i < 1000; ++i) ramp[(size_t)i] = (float)i / 1000.0f;
    ModuleHarness h(WithSample(ramp, 44100, 60), 44100);
    h.Set("Trigger", 0.0f);   // starts by itself, one frame per sample without a pitch signal
    h.Set("Ramp", 0.0f);
    h.Set("Loop", 1.0f);
    h.Set("Start", 0.25f);
    h.Set("Length", 0.5f);
    h.Render(8);
    const std::vector<float>& x = h.Left();
    EXPECT_NEAR(x[0], 2.0f * 0.251f, 1e-5f);
    double lo = 10, hi = -10;
    for (size_t i = 1; i + 500 < x.size(); ++i) {
        ASSERT_NEAR(x[i + 500], x[i], 1e-5f) << i;
        lo = std::min(lo, (double)x[i]);
        hi = std::max(hi, (double)x[i]);
    }
    EXPECT_NEAR(lo, 2.0 * 0.25, 1e-3);
    EXPECT_NEAR(hi, 2.0 * 0.75, 2e-3);
}

TEST(Sampler, NoneStopsAtTheEndAndPingpongTurns)
{
    std::vector<float> ramp(1000);
    for (int i = 0; i < 1000; ++i) ramp[(size_t)i] = (float)i / 1000.0f;
    {
        ModuleHarness h(WithSample(ramp, 44100, 60), 44100);
        h.Set("Trigger", 0.0f);
        h.Render(8);
        auto* s = static_cast<CSampler*>(h.Module());
        EXPECT_FALSE(s->m_Voice.playing);
        EXPECT_EQ(testsupport::Peak(Slice(h.Left(), 1000, h.Frames())), 0.0);
    }
    {
        ModuleHarness h(WithSample(ramp, 44100, 60), 44100);
        h.Set("Trigger", 0.0f);
        h.Set("Loop", 2.0f);
        h.Set("Ramp", 0.0f);
        h.Render(16);
        const std::vector<float>& x = h.Left();
        // Rising to the end frame, then falling to the start: it turns about every 1000 samples.
        int turns = 0, direction = 0;
        for (size_t i = 1; i < x.size(); ++i) {
            const int d = x[i] > x[i - 1] ? 1 : (x[i] < x[i - 1] ? -1 : 0);
            if (d && direction && d != direction) ++turns;
            if (d) direction = d;
        }
        EXPECT_GE(turns, 3);
        EXPECT_LE(turns, 5);
        EXPECT_LE(testsupport::Peak(x), 2.0 * 0.9995);
    }
}

TEST(Sampler, SustainLoopHoldsWhileTheNoteIsHeld)
{
    // Frame f holds 0.1 + f / 20000; the file's loop covers frames 1000..1999.
    std::vector<float> ramp(4000);
    for (int i = 0; i < 4000; ++i) ramp[(size_t)i] = 0.1f + (float)i / 20000.0f;
    WavFixture w;
    w.bits = 32;
    w.loop = true;
    w.loopStart = 1000;
    w.loopEnd = 1999;
    const std::vector<uint8_t> image = w.Image(ramp);
    auto* s = new CSampler;
    ASSERT_TRUE(s->LoadSampleImage(0, image.data(), image.size(), "loop"));
    s->m_pSamples[0]->m_nRootKey = 69;
    ModuleHarness h(s, 44100);
    h.SetPitchHz(440.0f);
    h.NoteOn(0, 69, 127);
    h.NoteOff(20000, 69);
    h.Render(120);
    const std::vector<float>& x = h.Left();
    // Held: never past the loop's end.
    EXPECT_LE(testsupport::Peak(Slice(x, 0, 19900)), 2.0 * (0.1 + 2000.0 / 20000.0) + 1e-3);
    EXPECT_GE(testsupport::Peak(Slice(x, 10000, 19900)), 2.0 * (0.1 + 1990.0 / 20000.0) - 1e-3);
    // Released: it plays on to the end of the sample and stops.
    EXPECT_GT(testsupport::Peak(Slice(x, 20000, 24000)), 2.0 * (0.1 + 3900.0 / 20000.0));
    EXPECT_EQ(testsupport::Peak(Slice(x, 25000, x.size())), 0.0);
}

TEST(Sampler, TempoSyncPlaysAPowerOfTwoBeats)
{
    // A 3 s sample (6 beats at 120 bpm) lasts 8 beats with "Delta" 0 and 1 beat with "Delta" 1.
    const std::vector<float> dc(13230, 0.5f);
    for (float delta : {0.0f, 1.0f}) {
        SCOPED_TRACE(delta);
        ModuleHarness h(WithSample(dc, 4410, 60), 44100);
        h.SetTempo(120);
        h.Set("Trigger", 0.0f);
        h.Set("Delta", delta);
        h.SetOptionBits("Delta", kParamOptionTempoSync, true);
        h.RenderUntil(5 * 44100);
        size_t last = 0;
        for (size_t i = 0; i < h.Frames(); ++i)
            if (h.Left()[i] > 0.5f) last = i;
        const double seconds = (double)(last + 1) / 44100.0;
        EXPECT_NEAR(seconds, delta == 0.0f ? 4.0 : 0.5, 0.002);
    }
}

TEST(Sampler, AStereoEntryMakesTheOutputStereoAndMonoSoundsOnBoth)
{
    std::vector<float> st(2000);
    for (int i = 0; i < 1000; ++i) {
        st[(size_t)(2 * i)] = 0.25f;
        st[(size_t)(2 * i + 1)] = -0.25f;
    }
    WavFixture w;
    w.bits = 32;
    w.channels = 2;
    const std::vector<uint8_t> image = w.Image(st);
    auto* s = WithSample(std::vector<float>(1000, 0.125f), 44100, 60);
    ASSERT_TRUE(s->LoadSampleImage(1, image.data(), image.size(), "stereo"));
    s->SetSampleRange();
    ModuleHarness h(s, 44100);
    h.Set("Trigger", 0.0f);
    h.Set("Ramp", 0.0f);
    h.Render(1);
    EXPECT_EQ(s->m_pOutput->m_iChannels, 2);
    EXPECT_NEAR(h.Left()[100], 0.25f, 1e-6f);
    EXPECT_NEAR(h.Right()[100], 0.25f, 1e-6f);
    h.Set("Sample", 2.0f);
    h.Set("SmpTrig", 1.0f);
    h.Set("Ramp", 0.0f);
    h.Render(1);
    EXPECT_NEAR(h.Left()[256 + 100], 0.5f, 1e-6f);
    EXPECT_NEAR(h.Right()[256 + 100], -0.5f, 1e-6f);
}

TEST(Sampler, AnEmptyListRendersSilence)
{
    ModuleHarness h(new CSampler, 44100);
    h.SetPitchHz(440.0f);
    h.NoteOn(0, 60, 100);
    h.Render(4);
    EXPECT_EQ(testsupport::Peak(h.Left()), 0.0);
}

// A looping voice at a pitch near 400 kHz steps up to 2^20 frames at a time: on an entry
// without frames, or a region shorter than a step, its position must stay inside the sample
// (it once stepped on until the 64-bit position overflowed).
TEST(Sampler, AHugeStepKeepsThePositionInsideTheSample)
{
    struct Case {
        const char* what;
        size_t frames;   // 0: the empty list
        float start, length;
        float loop;
    };
    const Case cases[] = {
        {"empty list, forward loop", 0, 0.0f, 1.0f, 1.0f},
        {"empty list, backward", 0, 0.0f, 1.0f, 3.0f},
        {"region of one frame, forward loop", 8, 0.5f, 0.01f, 1.0f},
        {"region of one frame, ping-pong", 8, 0.5f, 0.01f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSampler* m = c.frames ? WithSample(std::vector<float>(c.frames, 0.5f), 44100, 0) : new CSampler;
        ModuleHarness h(m, 44100);
        h.Set("Trigger", 0.0f);
        h.Set("Ramp", 0.0f);
        h.Set("Loop", c.loop);
        h.Set("Start", c.start);
        h.Set("Length", c.length);
        h.SetPitchHz(400000.0f);
        for (int block = 0; block < 40; ++block) {
            h.Render(1);
            const int64_t pos = m->m_Voice.pos;
            ASSERT_GE(pos, 0) << block;
            ASSERT_LE(pos >> 32, (int64_t)(c.frames ? c.frames : 1)) << block;
        }
        for (float v : h.Left()) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Sampler, SixteenTimesOversampledSignalsAreDecimatedToThePitch)
{
    // Driven with a 16 times oversampled pitch signal the voice renders 16 samples per output
    // sample and the decimator brings them back: the same pitch and level as at the engine rate.
    const std::vector<float> sine = testsupport::SineSamples(440.0, 0.5, 44100, 44100.0);
    for (int hq : {0, 1}) {
        SCOPED_TRACE(hq);
        testsupport::VoiceRig<CSampler> rig(16, 16, 880.0f);
        WavFixture w;
        const std::vector<uint8_t> image = w.Image(sine);
        ASSERT_TRUE(rig.osc->LoadSampleImage(0, image.data(), image.size(), "sine"));
        rig.osc->m_pSamples[0]->m_nRootKey = 69;
        rig.osc->m_pHQ->SetValue((float)hq);
        rig.osc->m_pTrigger->SetValue(0.0f);
        std::vector<float> out;
        for (int b = 0; b < 60; ++b) {
            rig.NextBlock();
            const float* x = rig.Pull(0);
            ASSERT_NE(x, nullptr);
            out.insert(out.end(), x, x + 256);
        }
        const std::vector<float> x = Slice(out, 2000, out.size());
        EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), 44100.0), 880.0, 0.5);
        EXPECT_NEAR(testsupport::Peak(x), 1.0, 0.02);
        EXPECT_EQ(rig.osc->m_Down[0].m_iRingIndex, 0);
    }
}

// "Ramp": a retrigger fades the old voice out and the new one in over 10 ms, each with the
// exponential curve, so on a steady sample the sum dips to about 2 e^-4 halfway; without
// "Ramp" the level never moves.
TEST(Sampler, RampCrossfadesARetriggerAlongTheExpCurve)
{
    static const bool tables = g_LookupTables.Build();   // the curve, as an engine builds it
    ASSERT_TRUE(tables);
    const std::vector<float> dc(44100, 0.5f);
    const int fade = 441;   // 10 ms at 44.1 kHz
    for (float ramp : {1.0f, 0.0f}) {
        SCOPED_TRACE(ramp);
        ModuleHarness h(WithSample(dc, 44100, 69), 44100);
        h.Set("Ramp", ramp);
        h.SetPitchHz(440.0f);
        h.NoteOn(0, 69, 127);
        h.NoteOn(10000, 69, 127);
        h.RenderUntil(12000);
        const std::vector<float>& x = h.Left();
        size_t at = 10000;
        for (size_t i = 10000; i < 10000 + fade; ++i)
            if (x[i] < x[at]) at = i;
        if (ramp == 0.0f) {
            EXPECT_NEAR(x[at], 1.0f, 1e-6f);
            EXPECT_NEAR(x[5], 1.0f, 1e-6f);
            continue;
        }
        EXPECT_NEAR(x[at], 2.0 * std::exp(-4.0), 0.004);
        EXPECT_NEAR((double)(at - 10000), fade / 2.0, 3.0);
        // Back at full level once the fade is over, and the old voice gone.
        EXPECT_NEAR(x[10000 + fade + 5], 1.0f, 1e-6f);
        // The first note crossfades from the idle voice, which rests on frame 0: a quarter and
        // three quarters of the way the two curves give e^-6 + e^-2.
        EXPECT_NEAR(x[fade / 4], std::exp(-6.0) + std::exp(-2.0), 0.01);
        EXPECT_NEAR(x[3 * fade / 4], std::exp(-6.0) + std::exp(-2.0), 0.01);
        EXPECT_NEAR(x[fade + 5], 1.0f, 1e-6f);
    }
}

// "Multi": each note takes the first key-map entry whose velocity range holds its velocity; a
// velocity no entry holds keeps the sample that was playing.
TEST(Sampler, MultisamplePicksTheEntryByVelocity)
{
    CSampler* s = WithSample(std::vector<float>(44100, 0.25f), 44100, 69);
    WavFixture w;
    w.bits = 32;
    const std::vector<uint8_t> image = w.Image(std::vector<float>(44100, 0.5f));
    ASSERT_TRUE(s->LoadSampleImage(1, image.data(), image.size(), "loud"));
    s->m_pSamples[1]->m_nRootKey = 69;
    s->m_pSamples[0]->m_nVelLow = 0;
    s->m_pSamples[0]->m_nVelHigh = 63;
    s->m_pSamples[1]->m_nVelLow = 64;
    s->m_pSamples[1]->m_nVelHigh = 126;
    s->BuildKeyMap();
    ModuleHarness h(s, 44100);
    h.Set("Multi", 1.0f);
    h.Set("Ramp", 0.0f);
    h.SetPitchHz(440.0f);
    struct Step {
        long frame;
        int velocity;
        float level;   // output level after the note: 2 x the entry's value
    };
    const Step steps[] = {{0, 40, 0.5f},     {2000, 100, 1.0f}, {4000, 63, 0.5f},  {6000, 64, 1.0f},
                          {8000, 127, 1.0f}, {10000, 1, 0.5f},  {12000, 127, 0.5f}};
    for (const Step& st : steps) h.NoteOn(st.frame, 69, st.velocity);
    h.RenderUntil(14000);
    for (const Step& st : steps)
        EXPECT_NEAR(h.Left()[(size_t)st.frame + 1000], st.level, 1e-6f) << "velocity " << st.velocity;
}

// What the panels show is what a block left when it ended, published by the render: the held
// key with its velocity while the note is held and none once it is released; the "Granular"
// also its entry, playhead and restarts.
TEST(SamplePlayers, EachBlockPublishesTheHeldKeyAndThePlayback)
{
    const std::vector<float> sine = testsupport::SineSamples(440.0, 0.5, 44100, 44100.0);
    WavFixture w;
    w.bits = 32;
    const std::vector<uint8_t> image = w.Image(sine);
    for (const bool granular : {false, true}) {
        SCOPED_TRACE(granular ? "Granular" : "Sampler");
        CSamplePlayer* p = granular ? static_cast<CSamplePlayer*>(new CGranular) : new CSampler;
        ASSERT_TRUE(p->LoadSampleImage(0, image.data(), image.size(), "fixture"));
        p->m_pSamples[0]->m_nRootKey = 69;
        ModuleHarness h(p, 44100);
        h.SetPitchHz(440.0f);
        EXPECT_EQ(int(p->m_iShownKeys[0]), -1);
        h.NoteOn(0, 69, 100);
        h.NoteOff(4 * 256, 69);
        h.Render(2);
        EXPECT_EQ(int(p->m_iShownKeys[0]), 69 | 100 << 8);
        EXPECT_EQ(int(p->m_iShownVoices), 0);
        if (auto* g = dynamic_cast<CGranular*>(p)) {
            EXPECT_EQ(int(g->m_iShownSample), g->m_iCurSample);
            EXPECT_GT(g->m_lPlayhead, 0);
            EXPECT_EQ(int64_t(g->m_lShownPlayhead), g->m_lPlayhead);
            EXPECT_EQ(int64_t(g->m_lShownBase), g->m_lPosBase);
            EXPECT_EQ(g->m_iShownTriggers.load(), g->m_iTriggerCount);
            EXPECT_GE(g->m_iTriggerCount, 1);
        }
        h.Render(4);
        EXPECT_EQ(int(p->m_iShownKeys[0]), -1) << "the released key is still shown";
    }
}
