// "Distortion" measured from rendered blocks: the shapers' levels, the reducer's steps and hold,
// the dry path, and the choice between shared and per-channel values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "ParamKinds.h"
#include "modules/effects-dynamics/Distortion.h"

using testsupport::MeanOf;
using testsupport::ModuleHarness;
using testsupport::PeakOf;
using testsupport::RmsOf;
using testsupport::Signal;
using testsupport::ToneOf;

namespace {

using Prep = std::function<void(CDistortion*)>;

// Output of one render, held by value so that it outlives the module and harness that produced it.
struct Rendered {
    std::vector<float> left, right;
};

// Renders `blocks` blocks of a stereo module fed with left/right.
Rendered Play(const Prep& setup, const Signal& left, const Signal& right, int blocks = 8, int channels = 2)
{
    BuildTables();
    CDistortion* d = new CDistortion;
    ModuleHarness h(d);
    // The channel count comes before the input, and the setup runs last, just ahead of the first
    // block, so a test's values act from frame 0. An empty setup leaves the defaults.
    d->m_iChannels = channels;
    h.SetInput(left, right);
    if (setup) setup(d);
    h.Render(blocks);
    return {h.Left(), h.Right()};
}

// Amplitude ratio to decibels: 2 gives 6.02 and 4 gives 12.04. The ratio must be above 0 for a
// finite result.
double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

}   // namespace

// Levels of the shapers, measured after the first block.
TEST(Distortion, ShaperLevels)
{
    // Small enough to measure a shaper's slope near zero rather than its curve: at the defaults
    // the slope is 2, while a full-scale peak reaches only 1.333.
    const float quiet = 0.01f;   // -40 dBFS
    struct Case {
        const char* what;
        Prep setup;
        Signal in;
        enum { kPeak, kGainDb, kRms, kMean } measure;
        double expected, tolerance;
    } cases[] = {
        {"defaults: full-scale sine peaks at 2 / 1.5", nullptr, Signal::Sine(100.0, 1.0f), Case::kPeak, 1.3333, 0.001},
        {"defaults: a quiet sine gains 6.02 dB", nullptr, Signal::Sine(1000.0, quiet), Case::kGainDb, 6.02, 0.02},
        {"Hardfuzz at Drive 1 gives only +-1",
         [](CDistortion* d) {
             d->m_pType->SetValue(4);
             // An RMS of 1 fits an output that sits at +1 or -1 throughout; the input sine's own
             // RMS is only about 0.21.
             d->m_pDrive->SetValue(1);
         },
         Signal::Sine(300.0, 0.3f), Case::kRms, 1.0, 1e-6},
        {"Hardtube on silence is 1.1", [](CDistortion* d) { d->m_pType->SetValue(6); }, Signal::Silence(), Case::kMean,
         1.1, 1e-6},
        {"Hardtube on silence at Out 0.5 is 0.55",
         [](CDistortion* d) {
             d->m_pType->SetValue(6);
             // "Out" scales the shaper's constant offset as well: 1.1 x 0.5 = 0.55.
             d->m_pOut->SetValue(0.5f);
         },
         Signal::Silence(), Case::kMean, 0.55, 1e-6},
        {"type 8 at Drive 0: a quiet sine gains 1/0.9", [](CDistortion* d) { d->m_pType->SetValue(8); },
         Signal::Sine(1000.0, quiet), Case::kGainDb, Db(1 / 0.9), 0.02},
        {"Hard, HQ: a quiet sine gains 4 (12.04 dB) through the filters",
         [](CDistortion* d) {
             d->m_pType->SetValue(1);
             d->m_pHQ->SetValue(1);
         },
         Signal::Sine(1000.0, quiet), Case::kGainDb, 12.04, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rendered r = Play(c.setup, c.in, c.in);
        // Skipping the first block leaves 7 x 256 = 1792 frames, about four periods of the 100 Hz
        // sine, so its peak is certain to be met.
        const size_t from = 256, to = r.left.size();
        for (const std::vector<float>* ch : {&r.left, &r.right}) {
            double v = 0;
            switch (c.measure) {
            case Case::kPeak: v = PeakOf(*ch, from, to); break;
            case Case::kRms: v = RmsOf(*ch, from, to); break;
            case Case::kMean: v = MeanOf(*ch, from, to); break;
            // The level at the input's own frequency over the input's amplitude: 0.02 out for 0.01
            // in is a ratio of 2, or 6.02 dB.
            case Case::kGainDb: v = Db(ToneOf(*ch, from, to, c.in.frequency, 44100.0) / c.in.amplitude); break;
            }
            EXPECT_NEAR(v, c.expected, c.tolerance);
        }
    }
}

// "Amount" 0 passes the input (times "Out") for every shaper, with and without HQ.
TEST(Distortion, AmountZeroPassesTheInput)
{
    const Signal in = Signal::Sine(2500.0, 0.8f);
    // The 1024 samples must match the 4 blocks rendered below, because the comparison loop indexes
    // the output by this length.
    const std::vector<float> x = testsupport::Generate(in, 0, 4 * 256, 44100.0);
    for (int type = 0; type < CDistortion::kTypes; type++) {
        for (int hq = 0; hq < 2; hq++) {
            SCOPED_TRACE(testing::Message() << "type " << type << " HQ " << hq);
            Rendered r = Play(
                [&](CDistortion* d) {
                    d->m_pType->SetValue((float)type);
                    d->m_pHQ->SetValue((float)hq);
                    // A high Drive makes the shaped signal differ clearly from the input, so a
                    // trace of it in the mix would exceed the tolerance. "Out" keeps its default,
                    // and the comparison with unscaled x relies on that being a gain of 1.
                    d->m_pDrive->SetValue(0.7f);
                    d->m_pAmount->SetValue(0.0f);
                },
                in, in, 4);
            double worst = 0;
            // Compared from frame 0: the dry path may have neither a settling time nor a delay,
            // even with HQ on.
            for (size_t i = 0; i < x.size(); i++) {
                worst = std::fmax(worst, std::fabs(r.left[i] - x[i]));
                worst = std::fmax(worst, std::fabs(r.right[i] - x[i]));
            }
            EXPECT_LE(worst, 1e-6);
        }
    }
}

// The reducer on DC inputs: expected reduced samples seen through the "Soft" shaper at Drive 0.
TEST(Distortion, ReducerSteps)
{
    // The reduced values are what the shaper receives, not the final output. They fit floor(in /
    // step + offset) x step with offset 0.5: for one bit the step is 0.5, so 0.3 gives floor(1.1)
    // = 1 step and -0.3 gives floor(-0.1) = -1 step. With Antiphase, 0.2 gives floor(1.15) = 1
    // step left and floor(0.65) = 0 right.
    struct Case {
        const char* what;
        float bits;
        bool antiphase;
        float in;
        float reducedLeft, reducedRight;
    } cases[] = {
        {"one bit rounds 0.3 up to 0.5", 0.0f, false, 0.3f, 0.5f, 0.5f},
        {"one bit rounds 0.2 down to 0", 0.0f, false, 0.2f, 0.0f, 0.0f},
        {"one bit rounds -0.3 to -0.5", 0.0f, false, -0.3f, -0.5f, -0.5f},
        {"Antiphase: left offset 0.75, right 0.25", 0.0f, true, 0.2f, 0.5f, 0.0f},
        {"Antiphase: 0.4 splits the other way round", 0.0f, true, -0.2f, 0.0f, -0.5f},
        {"three bits (Bits 2/31): steps of 1/8", 2.0f / 31.0f, false, 0.3f, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rendered r = Play(
            [&](CDistortion* d) {
                d->m_pBits->SetValue(c.bits);
                if (c.antiphase) d->m_pBits->m_iFlags2 |= kParamOptionAntiphase;
            },
            Signal::DC(c.in), Signal::DC(c.in), 2);
        // The type is left at its default, which has to be shaper 0 for this to hold. On DC the
        // output is constant, so the mean of the second block is the level of each sample.
        EXPECT_NEAR(MeanOf(r.left, 256, 512), CDistortion::Shape(0, c.reducedLeft, 0.0f), 1e-6);
        EXPECT_NEAR(MeanOf(r.right, 256, 512), CDistortion::Shape(0, c.reducedRight, 0.0f), 1e-6);
    }
}

// "Rate" 0 takes a new sample every 127 frames; Rate 1 with fewer bits every frame.
TEST(Distortion, HoldRate)
{
    struct Case {
        float rate, bits;
        int run;
    } cases[] = {{0.0f, 1.0f, 127}, {1.0f, 0.9f, 1}, {0.5f, 1.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Rate " << c.rate);
        // A slow ramp, so that every new sample differs from the held one.
        Rendered r = Play(
            [&](CDistortion* d) {
                d->m_pRate->SetValue(c.rate);
                d->m_pBits->SetValue(c.bits);
                // Two different held samples must not be shaped to the same output, or their runs
                // would merge into one. The 12 blocks cover 3072 frames, well inside the sine's
                // rising quarter of 11025.
                d->m_pType->SetValue(8);   // strictly increasing
            },
            Signal::Sine(1.0, 0.5f), Signal::Sine(1.0, 0.5f), 12);
        std::vector<int> runs;
        int run = 1;
        // Run lengths are counted by exact equality with the previous frame, starting in the
        // second block. The run still open at the end is never stored, as its length is unknown.
        for (size_t i = 257; i < r.left.size(); i++) {
            if (r.left[i] == r.left[i - 1]) {
                run++;
            } else {
                runs.push_back(run);
                run = 1;
            }
        }
        // Guards against the loop below passing with nothing to check; at 127 frames a run, 2816
        // frames hold about 22.
        ASSERT_GT(runs.size(), 3u);
        // Run 0 is left out because it may have begun before frame 256 and so be counted short.
        for (size_t k = 1; k < runs.size(); k++) EXPECT_EQ(runs[k], c.run) << "run " << k;
    }
}

// A two-channel modulation source on Drive alone makes the channels apart; a one-channel
// source, or equal values, keeps them together. Split values alone do too.
TEST(Distortion, PerChannelMode)
{
    struct Case {
        const char* what;
        bool source, stereoSource, split;
        bool apart;
    } cases[] = {
        {"no modulation, equal values", false, false, false, false},
        {"split Drive values", false, false, true, true},
        {"mono source on Drive", true, false, false, false},
        {"stereo source on Drive", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildTables();
        CDistortion* d = new CDistortion;
        ModuleHarness h(d);
        d->m_iChannels = 2;
        // Both channels get the same input, so a difference in the output can come only from the
        // Drive values.
        const Signal in = Signal::Sine(500.0, 0.5f);
        h.SetInput(in, in);
        d->m_pType->SetValue(2);   // "Variable": strongly driven by Drive
        // The source holds -1 on the left and +1 on the right, which pushes Drive in opposite
        // directions when it is stereo.
        CFeed feed(Signal::DC(-1.0f), Signal::DC(1.0f), c.stereoSource);
        feed.m_pInstrument = d->m_pInstrument;
        if (c.source) {
            d->m_pDrive->SetModSource(0, &feed.m_Box, 1.0f);
            d->m_pDrive->m_iSourceCount = 1;
        }
        if (c.split) {
            // Side 2 is selected before the second value is set, which changes the right Drive and
            // leaves the left at its default.
            d->m_pDrive->m_iEditSide = 2;
            d->m_pDrive->SetSecondValue(1.0f);
        }
        h.Render(6);
        double diff = 0;
        // The first two blocks are ignored; the largest gap in the remaining 1024 frames decides.
        // Channels that stay together must match exactly, not just closely.
        for (size_t i = 512; i < h.Frames(); i++) diff = std::fmax(diff, std::fabs(h.Left()[i] - h.Right()[i]));
        if (c.apart)
            EXPECT_GT(diff, 0.05);
        else
            EXPECT_EQ(diff, 0.0);
        // The feed is declared after the harness and is therefore destroyed first, so the
        // parameter must let go of the feed's box before this scope ends.
        d->m_pDrive->SetModSource(-1, nullptr, 0.0f);
        d->m_pDrive->m_iSourceCount = 0;
    }
}

// A mono output processes only the left channel, with the left values.
TEST(Distortion, MonoOutputUsesTheLeftValues)
{
    Rendered r = Play(
        [](CDistortion* d) {
            // The right side differs in both input (0.9) and Drive (1), so using either in the
            // mono output would move the level away from the shaped 0.25.
            d->m_pDrive->m_iEditSide = 2;
            d->m_pDrive->SetSecondValue(1.0f);
        },
        Signal::DC(0.25f), Signal::DC(0.9f), 2, 1);
    EXPECT_NEAR(MeanOf(r.left, 256, 512), CDistortion::Shape(0, 0.25f, 0.0f), 1e-6);
}

// Stored selectors out of range are bounded: the type to 0..8, HQ by "not zero".
TEST(Distortion, StoredSelectorsAreBounded)
{
    EXPECT_EQ(CDistortion::TypeOf(-3.0f), 0);
    EXPECT_EQ(CDistortion::TypeOf(8.9f), 8);
    // Converting a float beyond int's range, or NaN, to int is undefined in C++, so the bound has
    // to be applied before the conversion.
    EXPECT_EQ(CDistortion::TypeOf(1e30f), 8);
    EXPECT_EQ(CDistortion::TypeOf(std::nanf("")), 0);
    for (float stored : {-5.0f, 100.0f, 1e30f}) {
        SCOPED_TRACE(stored);
        Rendered r = Play(
            [&](CDistortion* d) {
                // Writing the field directly bypasses SetValue, so the module meets the raw number
                // while rendering.
                d->m_pType->m_fValue = stored;
                d->m_pHQ->m_fValue = stored;
                d->m_pDrive->m_fValue = stored;
                d->m_pBits->m_fValue = stored;
                d->m_pRate->m_fValue = stored;
            },
            Signal::Sine(700.0, 0.9f), Signal::Sine(900.0, 0.9f), 4);
        for (float v : r.left) ASSERT_TRUE(std::isfinite(v));
        // Finite output alone would also be met by silence; the 0.9 sine has an RMS of about 0.64,
        // so 0.1 leaves ample room for shaping and reduction.
        EXPECT_GT(RmsOf(r.left, 256, r.left.size()), 0.1) << "still sounds";
    }
}
