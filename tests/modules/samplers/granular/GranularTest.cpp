// The "Granular" as sound: grain length, spacing and gain, the beat-locked spacing, the pan law,
// the sample choice, the manual position and the reproducible random sequence, measured from
// rendered buffers of generated float samples; and reads that stay inside short samples.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "VoiceRig.h"
#include "WavFixture.h"
#include "modules/samplers/Granular.h"

using testsupport::ModuleHarness;
using testsupport::WavFixture;

namespace {

constexpr int kRate = 44100;

std::vector<float> Constant(float v, size_t frames)
{
    return std::vector<float>(frames, v);
}

// A module holding the given float samples (mono, 44.1 kHz, root 36), set up as the tests
// start: "Trigger" off (it starts by itself), "Mode" "Auto", the random start switch off.
CGranular* WithSamples(const std::vector<std::vector<float>>& samples, int channels = 1)
{
    CGranular* g = new CGranular;
    for (size_t i = 0; i < samples.size(); ++i) {
        WavFixture w;
        w.bits = 32;
        w.channels = channels;
        w.rate = kRate;
        const std::vector<uint8_t> image = w.Image(samples[i]);
        EXPECT_TRUE(g->LoadSampleImage((int)i, image.data(), image.size(), "fixture"));
    }
    g->m_pTrigger->SetValue(0.0f);
    g->m_pMode->SetValue(0.0f);
    g->m_pRandPos->SetValue(0.0f);
    return g;
}

CGranular* TenSecondsOfHalf()
{
    return WithSamples({Constant(0.5f, 10 * kRate)});
}

// Frames at which the output turns non-zero after at least `gap` zero frames.
std::vector<size_t> Onsets(const std::vector<float>& x, size_t gap)
{
    std::vector<size_t> at;
    size_t quiet = gap;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] != 0.0f) {
            if (quiet >= gap) at.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return at;
}

double Triangle(double m, double length)
{
    if (m < 0 || m >= length) return 0.0;
    const double w = 1.0 - std::fabs(2.0 * m / length - 1.0);
    return w < 0 ? 0 : (w > 1 ? 1 : w);
}

}   // namespace

TEST(Granular, GrainLengthSpacingAndGainShapeTheOutput)
{
    // Size 0.5, Rate 0.5 at 44.1 kHz: grains of 4432 samples every 1395 samples, each with the
    // gain 1.53013, triangles over a constant 0.5; the output is their sum.
    ModuleHarness h(TenSecondsOfHalf(), kRate);
    h.RenderUntil(kRate);
    const std::vector<float>& x = h.Left();
    double worst = 0.0;
    size_t at = 0;
    for (size_t t = 0; t < (size_t)kRate; ++t) {
        double model = 0.0;
        for (long k = 0; k * 1395 <= (long)t; ++k) model += 1.53013 * 0.5 * Triangle((double)t - k * 1395.0, 4432.0);
        const double e = std::fabs(x[t] - model);
        if (e > worst) {
            worst = e;
            at = t;
        }
    }
    EXPECT_LT(worst, 2e-3) << "at frame " << at;
}

TEST(Granular, SparseGrainsAreSingleTriangularBursts)
{
    // Rate 0, Size 0: one 44-sample triangle per second, peak 0.5 x 2 = 1.0.
    ModuleHarness h(TenSecondsOfHalf(), kRate);
    auto* g = static_cast<CGranular*>(h.Module());
    g->m_pRate->SetValue(0.0f);
    g->m_pSize->SetValue(0.0f);
    h.RenderUntil(3 * kRate + 256);
    const std::vector<float>& x = h.Left();
    const std::vector<size_t> on = Onsets(x, 1000);
    ASSERT_EQ(on.size(), 4u);
    for (size_t i = 0; i < on.size(); ++i) EXPECT_EQ(on[i], (size_t)kRate * i + 1);
    EXPECT_NEAR(testsupport::PeakOf(x, kRate, kRate + 441), 1.0, 0.01);
    EXPECT_EQ(testsupport::PeakOf(x, kRate / 2, kRate * 95 / 100), 0.0);
    EXPECT_EQ(testsupport::PeakOf(x, kRate + 44, 2 * kRate), 0.0);
}

TEST(Granular, OversampledAndHqRendersKeepTheBurstsInTimeAndLevel)
{
    // The Rate 0, Size 0 bursts rendered at 2, 16 and 32 internal samples per output sample
    // ("HQ", a 16 times oversampled pitch signal, both): the grain length, the interval and the
    // decimation all follow, so the bursts stay one second apart with their peak of 1.0.
    for (int oversampling : {1, 16}) {
        for (int hq : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "pitch x" << oversampling << ", HQ " << hq);
            testsupport::VoiceRig<CGranular> rig(oversampling, 0, 65.406f);
            CGranular* g = rig.osc;
            WavFixture w;
            w.bits = 32;
            const std::vector<uint8_t> image = w.Image(Constant(0.5f, 3 * kRate));
            ASSERT_TRUE(g->LoadSampleImage(0, image.data(), image.size(), "fixture"));
            g->m_pTrigger->SetValue(0.0f);
            g->m_pRandPos->SetValue(0.0f);
            g->m_pRate->SetValue(0.0f);
            g->m_pSize->SetValue(0.0f);
            g->m_pHQ->SetValue((float)hq);
            const std::vector<float> x = rig.Render(2 * kRate / 256 + 4);
            std::vector<size_t> loud;
            for (size_t i = 0; i < x.size(); ++i)
                if (std::fabs(x[i]) > 0.5f && (loud.empty() || i > loud.back() + 1000)) loud.push_back(i);
            ASSERT_EQ(loud.size(), 3u);
            EXPECT_NEAR((double)(loud[1] - loud[0]), (double)kRate, 1.0);
            EXPECT_NEAR((double)(loud[2] - loud[1]), (double)kRate, 1.0);
            EXPECT_NEAR(testsupport::PeakOf(x, loud[1] - 50, loud[1] + 100), 1.0, 0.03);
            EXPECT_LT(testsupport::PeakOf(x, kRate / 2, kRate * 95 / 100), 1e-3);
        }
    }
}

TEST(Granular, SyncSpacesGrainsByBeatDivisions)
{
    // A beat of 24000 samples and an interval near 10000 samples: grains every 12001 samples.
    ModuleHarness h(TenSecondsOfHalf(), kRate);
    h.SetTimingWords(110, 6000.0f);
    auto* g = static_cast<CGranular*>(h.Module());
    g->m_pSync->SetValue(1.0f);
    g->m_pSize->SetValue(0.0f);
    g->m_pRate->SetValue(std::log2(4.41f) / 9.965784f);
    h.RenderUntil(5 * 12001 + 256);
    const std::vector<size_t> on = Onsets(h.Left(), 1000);
    ASSERT_GE(on.size(), 5u);
    for (size_t i = 1; i < on.size(); ++i) EXPECT_EQ(on[i] - on[i - 1], 12001u) << i;
}

TEST(Granular, PanSampleChoiceAndManualPosition)
{
    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (float)i / 1000.0f;
    struct Case {
        const char* what;
        std::vector<std::vector<float>> samples;
        float pan;
        float sampleIndex;
        bool manual;
        double left, right;   // burst peaks
    };
    const std::vector<Case> cases = {
        {"pan centre", {Constant(0.5f, kRate)}, 0.0f, 0, false, 1.0, 1.0},
        {"pan right", {Constant(0.5f, kRate)}, 1.0f, 0, false, 0.0, 4.0 / 3.0},
        {"pan left", {Constant(0.5f, kRate)}, -1.0f, 0, false, 4.0 / 3.0, 0.0},
        {"index 5 of 3",
         {Constant(0.1f, kRate), Constant(0.2f, kRate), Constant(0.3f, kRate)},
         0.0f,
         5,
         false,
         0.6,
         0.6},
        {"index 1 of 3",
         {Constant(0.1f, kRate), Constant(0.2f, kRate), Constant(0.3f, kRate)},
         0.0f,
         1,
         false,
         0.4,
         0.4},
        {"manual at the end", {ramp}, 0.0f, 0, true, 2.0 * 0.998, 2.0 * 0.998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleHarness h(WithSamples(c.samples), kRate);
        auto* g = static_cast<CGranular*>(h.Module());
        g->m_iChannels = 2;
        g->m_pRate->SetValue(0.0f);
        g->m_pSize->SetValue(0.0f);
        g->m_pPan->SetValue(c.pan);
        g->m_pSample->SetValue(c.sampleIndex);
        if (c.manual) {
            g->m_pMode->SetValue(1.0f);
            g->m_pPos->SetValue(1.0f);
        }
        h.Render(4);
        EXPECT_NEAR(testsupport::PeakOf(h.Left(), 0, h.Frames()), c.left, 1e-3);
        EXPECT_NEAR(testsupport::PeakOf(h.Right(), 0, h.Frames()), c.right, 1e-3);
    }
}

TEST(Granular, MultisampleChoiceHoldsUntilTheNextNote)
{
    // Sample 0 covers keys 0..60, sample 1 keys 61..119; a note at 440 Hz (key 69) picks
    // sample 1, and its grains keep playing it block after block.
    ModuleHarness h(WithSamples({Constant(0.1f, 10 * kRate), Constant(0.3f, 10 * kRate)}), kRate);
    auto* g = static_cast<CGranular*>(h.Module());
    g->m_pSamples[0]->m_nKeyLow = 0;
    g->m_pSamples[0]->m_nKeyHigh = 60;
    g->m_pSamples[1]->m_nKeyLow = 61;
    g->m_pSamples[1]->m_nKeyHigh = 119;
    g->BuildKeyMap();
    g->m_pTrigger->SetValue(1.0f);
    g->m_pMulti->SetValue(1.0f);
    g->m_pSize->SetValue(0.0f);
    h.SetPitchHz(440.0f);
    h.NoteOn(0, 69, 127);
    h.Render(40);
    EXPECT_NEAR(testsupport::PeakOf(h.Left(), 256 * 20, h.Frames()), 0.6, 1e-3);
    EXPECT_EQ(g->m_iCurSample, 1);
}

TEST(Granular, RandomGrainsRepeatAfterReset)
{
    ModuleHarness h(TenSecondsOfHalf(), kRate);
    auto* g = static_cast<CGranular*>(h.Module());
    g->m_iChannels = 2;
    g->m_pTrigger->SetValue(1.0f);
    g->m_pRate->SetValue(0.8f);
    for (CParam* p : {g->m_pRandPos, g->m_pRandFreq, g->m_pRandSize, g->m_pRandPan}) p->SetValue(1.0f);
    h.SetPitchHz(130.0f);
    std::vector<float> first[2];
    for (int run = 0; run < 2; ++run) {
        h.Restart();
        h.NoteOn(0, 48, 100);
        h.Render(40);
        first[run] = h.Right();
    }
    ASSERT_EQ(first[0].size(), first[1].size());
    EXPECT_EQ(first[0], first[1]);
    EXPECT_GT(testsupport::PeakOf(first[0], 0, first[0].size()), 0.1);
}

TEST(Granular, ShortSamplesAndOddPitchesStayInsideTheSample)
{
    // Samples of one to four frames (and the empty entry of a new module), both modes, the
    // start and end positions, negative and zero pitches, spread both ways, "HQ": every grain
    // reads inside the sample, so the output stays within 4/3 x gain x the largest value.
    struct Case {
        int frames;
        bool manual;
        float pos, hz, spread, hq;
    };
    std::vector<Case> cases;
    for (int frames : {0, 1, 2, 3, 4})
        for (bool manual : {false, true})
            for (float hz : {65.406f, -440.0f, 0.0f, 20000.0f})
                cases.push_back(
                    {frames, manual, manual ? 1.0f : 0.0f, hz, hz < 0 ? -1.0f : 1.0f, hz == 0 ? 1.0f : 0.0f});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, manual " << c.manual << ", " << c.hz << " Hz");
        CGranular* m = c.frames ? WithSamples({Constant(0.25f, (size_t)c.frames * 2)}, 2) : new CGranular;
        ModuleHarness h(m, kRate);
        m->m_iChannels = 2;
        m->m_pTrigger->SetValue(0.0f);
        m->m_pMode->SetValue(c.manual ? 1.0f : 0.0f);
        m->m_pPos->SetValue(c.pos);
        m->m_pSpread->SetValue(c.spread);
        m->m_pHQ->SetValue(c.hq);
        m->m_pRate->SetValue(1.0f);
        m->m_pRandPos->SetValue(1.0f);
        h.SetPitchHz(c.hz);
        h.Render(4);
        double peak = 0.0;
        for (const std::vector<float>* x : {&h.Left(), &h.Right()})
            for (float v : *x) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, (double)std::fabs(v));
            }
        if (c.frames == 0) {
            EXPECT_EQ(peak, 0.0);
        } else if (!c.hq) {
            EXPECT_LE(peak, 2.0 * 0.25 * 4.0 / 3.0 * 200.0);   // at most 200 grains overlap
        }
    }
}

TEST(Granular, FetchFourPointsHoldsTheSecondToLastFrame)
{
    const float stereo[] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
    struct Case {
        const float* data;
        int64_t n, frames;
        int s, ch;
        float want[4];
    };
    const Case cases[] = {
        {stereo, 0, 5, 1, 0, {1, 2, 3, 4}},  {stereo, 2, 5, 1, 1, {-3, -4, -4, -4}}, {stereo, 7, 5, 1, 0, {4, 4, 4, 4}},
        {stereo, -3, 5, 1, 0, {1, 1, 1, 1}}, {stereo, 0, 1, 0, 0, {1, 1, 1, 1}},     {stereo, 5, 2, 0, 0, {1, 1, 1, 1}},
        {nullptr, 0, 0, 0, 0, {0, 0, 0, 0}}, {stereo, 0, 0, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        float out[4];
        CGranular::FetchFourPoints(c.data, c.n, c.frames, c.s, c.ch, out);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(out[j], c.want[j]) << "n " << c.n << " frames " << c.frames << " j " << j;
    }
}

TEST(Granular, RecordingWithoutFreshInputIsSilent)
{
    ModuleHarness h(TenSecondsOfHalf(), kRate);
    auto* g = static_cast<CGranular*>(h.Module());
    h.Render(2);
    ASSERT_GT(testsupport::PeakOf(h.Left(), 0, h.Frames()), 0.0);
    ASSERT_TRUE(g->BeginRecording());
    g->m_nRecordState = 3;
    const size_t from = h.Frames();
    h.Render(2);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), from, h.Frames()), 0.0);
}

TEST(Granular, SampleIndexRangeIsNeverEmpty)
{
    std::unique_ptr<CGranular> g(new CGranular);
    EXPECT_EQ(g->m_pSample->m_fMin, 0.0f);
    EXPECT_GT(g->m_pSample->m_fMax, g->m_pSample->m_fMin);
}
