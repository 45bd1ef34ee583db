#include "TestSupport.h"
#include "modules/filters/kernels/KDLine_Hermite.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Writes 1, 2, 3, ... so that a read tells from its value which sample it returned.
void WriteRamp(KDLine_Hermite& d, int n)
{
    for (int i = 1; i <= n; ++i) d.Write((float)i);
}
}   // namespace

TEST(DLineHermite, NewLineReadsSilenceAtEveryDelay)
{
    KDLine_Hermite d;
    d.SetLength(6000);
    for (float delay : {0.0f, 0.25f, 1.0f, 2.5f, 100.0f, 5999.5f, 6000.0f}) {
        d.m_fDelay = delay;
        EXPECT_EQ(d.Read(), 0.0f) << delay;
    }
}

TEST(DLineHermite, ReadsFollowTheDelayInSamples)
{
    // After writing 1 ... 40 into a line of 64 the newest sample is 40.
    struct Case {
        float delay;
        float expected;
    } cases[] = {
        {1.0f, 40.0f},   // the sample just written
        {2.0f, 39.0f},    {11.0f, 30.0f},
        {2.5f, 38.5f},   // halfway between the samples written one and two before the newest
        {10.25f, 30.75f},
    };
    KDLine_Hermite d;
    d.SetLength(64);
    WriteRamp(d, 40);
    for (const auto& c : cases) {
        d.m_fDelay = c.delay;
        EXPECT_NEAR(d.Read(), c.expected, 1e-4) << c.delay;
    }
}

TEST(DLineHermite, FullDelayAndZeroDelayReturnTheOldestSample)
{
    KDLine_Hermite d;
    d.SetLength(8);
    WriteRamp(d, 11);   // the line holds 4 ... 11, oldest 4
    for (float delay : {0.0f, 8.0f}) {
        d.m_fDelay = delay;
        EXPECT_FLOAT_EQ(d.Read(), 4.0f) << delay;
    }
}

TEST(DLineHermite, FractionalReadWrapsAroundTheEnd)
{
    KDLine_Hermite d;
    d.SetLength(16);
    for (int i = 0; i < 16; ++i) d.Write(std::sin(0.3f * (float)i));   // write index back at 0
    ASSERT_EQ(d.m_iWrite, 0);
    d.m_fDelay = 0.25f;   // r = L - 0.25: reads across the end into buffer[0] and buffer[1]
    const float* b = d.m_pBuffer;
    const float xm1 = b[14], x0 = b[15], x1 = b[0], x2 = b[1], t = 0.75f;
    const float c1 = 0.5f * (x1 - xm1), c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    const float c2 = xm1 - x0 + c1 - c3;
    EXPECT_NEAR(d.Read(), ((c3 * t + c2) * t + c1) * t + x0, 1e-6);
}

TEST(DLineHermite, DelaysOutsideTheLineAreHeldAtItsEnds)
{
    KDLine_Hermite d;
    d.SetLength(8);
    WriteRamp(d, 11);
    struct Case {
        float delay;
        float expected;
    } cases[] = {
        {-3.0f, 4.0f}, {1e9f, 4.0f}, {NAN, 4.0f}, {INFINITY, 4.0f}, {-INFINITY, 4.0f},
    };
    for (const auto& c : cases) {
        d.m_fDelay = c.delay;
        EXPECT_FLOAT_EQ(d.Read(), c.expected) << c.delay;
    }
}

TEST(DLineHermite, ClearKeepsPositionAndSetLengthStartsOver)
{
    KDLine_Hermite d;
    d.SetLength(32);
    WriteRamp(d, 5);
    d.m_fDelay = 3.0f;
    d.Clear();
    EXPECT_EQ(d.m_iWrite, 5);
    EXPECT_EQ(d.m_fDelay, 3.0f);
    EXPECT_EQ(d.Read(), 0.0f);
    WriteRamp(d, 5);
    d.SetLength(32);   // same length: still cleared, index and delay back to 0
    EXPECT_EQ(d.m_iWrite, 0);
    EXPECT_EQ(d.m_fDelay, 0.0f);
    for (int i = 0; i < 32 + 10; ++i) EXPECT_EQ(d.m_pBuffer[i], 0.0f);
}

TEST(DLineHermite, EmptyAndTinyLinesAreSafe)
{
    KDLine_Hermite d;
    d.Write(1.0f);   // unsized: ignored
    EXPECT_EQ(d.Read(), 0.0f);
    d.Clear();
    d.SetLength(-5);
    EXPECT_EQ(d.m_iLength, 0);
    EXPECT_EQ(d.m_pBuffer, nullptr);
    d.SetLength(1);   // every read index wraps onto the one slot
    d.Write(2.0f);
    for (float delay : {0.0f, 0.5f, 1.0f}) {
        d.m_fDelay = delay;
        EXPECT_FLOAT_EQ(d.Read(), 2.0f) << delay;
    }
}

namespace {
// Steady-state gain in dB of a sine at hz through a loop (of the kernels' 6000-sample size).
template <class Loop>
double LoopGainDb(Loop& loop, double hz)
{
    const size_t settle = 30000, n = 8192;
    std::vector<float> y(settle + n);
    for (size_t i = 0; i < y.size(); ++i) y[i] = loop.Process((float)std::sin(2.0 * M_PI * hz * (double)i / 44100.0));
    return testsupport::ToDb(testsupport::ToneAmplitude(y.data() + settle, n, hz, 44100.0));
}
}   // namespace

TEST(DelayLoops, StartValues)
{
    KAllpass2 ap(6000);
    KComb2 comb(6000);
    EXPECT_EQ(ap.m_iLength, 6000);
    EXPECT_EQ(comb.m_iLength, 6000);
    EXPECT_FLOAT_EQ(ap.m_fFeedback, 0.5f);
    EXPECT_FLOAT_EQ(comb.m_fFeedback, 0.3f);
    EXPECT_FLOAT_EQ(comb.m_fDamp, 1.0f);
    EXPECT_EQ(ap.m_iMapMode, -1);   // the owner's map is built later
    EXPECT_EQ(comb.m_iMapMode, -1);
}

TEST(DelayLoops, CombWithOneSampleDelayAnswersAtOnce)
{
    KComb2 comb(6000);
    comb.m_fDelay = 1.0f;
    comb.m_fFeedback = 0.5f;
    float z = 0, y = 0;
    const float x[] = {1.0f, 0.0f, -0.5f, 0.25f, 0.0f};
    for (float v : x) {
        z = z + 1.0f * (y - z);
        y = v + 0.5f * z;   // x + g z, no delay
        EXPECT_FLOAT_EQ(comb.Process(v), y);
    }
}

TEST(DelayLoops, CombPeaksAtTheLoopFrequency)
{
    // D = 44100 / 440: peaks of 1/(1 - g) at multiples of 440 Hz, dips of 1/(1 + g) between.
    // Damping puts a one-pole lowpass a / (1 - (1 - a) z^-1) into the loop, which lowers the
    // high peaks: |H| = 1 / |1 - g a z^-D / (1 - (1 - a) z^-1)|.
    auto damped = [](double a, double hz) {
        const double w = 2.0 * M_PI * hz / 44100.0, D = 44100.0 / 440.0;
        const std::complex<double> z1 = std::polar(1.0, -w), zD = std::polar(1.0, -w * D);
        return testsupport::ToDb(1.0 / std::abs(1.0 - 0.5 * a * zD / (1.0 - (1.0 - a) * z1)));
    };
    struct Row {
        float damp;
        double hz;
        double expectedDb;
        double tol;
    } rows[] = {
        {1.0f, 440.0, 6.02, 0.1},
        {1.0f, 880.0, 6.02, 0.1},
        {1.0f, 660.0, -3.52, 0.1},
        {1.0f, 220.0, -3.52, 0.1},
        {1.0f, 4400.0, 6.02, 0.2},
        {0.3f, 440.0, damped(0.3, 440.0), 0.1},
        {0.3f, 4400.0, damped(0.3, 4400.0), 0.2},
        {0.3f, 4510.0, damped(0.3, 4510.0), 0.2},
    };
    for (const Row& r : rows) {
        KComb2 comb(6000);
        comb.m_fDelay = 44100.0f / 440.0f;
        comb.m_fFeedback = 0.5f;
        comb.m_fDamp = r.damp;
        EXPECT_NEAR(LoopGainDb(comb, r.hz), r.expectedDb, r.tol) << r.hz << " Hz, damp " << r.damp;
    }
}

TEST(DelayLoops, AllpassIsFlatWithTheLoopPeriodOfItsDelay)
{
    // Impulse response of an allpass of delay D: g, then 1 - g^2 at D, then -g (1 - g^2) at 2D.
    KAllpass2 ap(6000);
    ap.m_fDelay = 50.0f;
    std::vector<float> h(151);
    for (size_t i = 0; i < h.size(); ++i) h[i] = ap.Process(i == 0 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(h[0], 0.5f);
    EXPECT_FLOAT_EQ(h[50], 0.75f);
    EXPECT_FLOAT_EQ(h[100], -0.375f);
    EXPECT_FLOAT_EQ(h[150], 0.1875f);
    for (size_t i = 1; i < h.size(); ++i)
        if (i % 50) {
            EXPECT_EQ(h[i], 0.0f) << i;
        }

    // Every frequency passes at unit gain, also with negative feedback; a fractional delay
    // only loses what the interpolation loses towards high frequencies.
    for (float delay : {100.0f, 44100.0f / 440.0f})
        for (float g : {0.5f, -0.7f})
            for (double hz : {100.0, 440.0, 660.0, 2500.0, 7000.0, 15000.0}) {
                if (delay != 100.0f && hz > 7000.0) continue;
                KAllpass2 loop(6000);
                loop.m_fDelay = delay;
                loop.m_fFeedback = g;
                EXPECT_NEAR(LoopGainDb(loop, hz), 0.0, delay == 100.0f ? 0.01 : 0.2)
                    << hz << " Hz, g " << g << ", delay " << delay;
            }
}

TEST(DelayLoops, ClearSilencesTheLoopButKeepsItsPlace)
{
    KComb2 comb(6000);
    KAllpass2 ap(6000);
    comb.m_fDelay = ap.m_fDelay = 30.0f;
    comb.m_fFeedback = 0.9f;
    for (int i = 0; i < 100; ++i) {
        comb.Process(1.0f);
        ap.Process(1.0f);
    }
    comb.Clear();
    ap.Clear();
    EXPECT_EQ(comb.m_iWrite, 100);
    EXPECT_EQ(ap.m_fDelay, 30.0f);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(comb.Process(0.0f), 0.0f);
        EXPECT_EQ(ap.Process(0.0f), 0.0f);
    }
}
