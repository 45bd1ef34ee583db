// The delay-line and oscillator primitives of the effects, driven sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/effects/DelayLines.h"

namespace {

// The line's output for an input whose sample k is k + 1 (so a value names its sample).
std::vector<float> RampThrough(KDLine& line, int n)
{
    std::vector<float> out;
    for (int k = 0; k < n; ++k) out.push_back(line.Process(float(k + 1)));
    return out;
}

}   // namespace

// The read lies D samples behind the write: linear between the samples ceil(D) and ceil(D) - 1
// old, with D = 0 the sample just written; delays outside the line are held inside it.
TEST(DelayLines, KDLineReadsAtItsFractionalDelay)
{
    const struct {
        float delay;
        double expected;   // output at sample 20 (input 21)
    } cases[] = {
        {0.0f, 21.0},   // the sample just written
        {1.0f, 20.0},   {2.25f, 0.25 * 18 + 0.75 * 19},   // 3 old and 2 old
        {7.5f, 13.5},   {31.0f, 0.0},   // longest: 31 samples back is before the first sample
        {-3.0f, 21.0},   // held to 0
        {1000.0f, 0.0},   // held to 31
        {NAN, 21.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        KDLine line;
        ASSERT_TRUE(line.Init(32));
        line.SetDelay(c.delay);
        const std::vector<float> out = RampThrough(line, 21);
        EXPECT_NEAR(out[20], c.expected, 1e-5);
        EXPECT_EQ(line.m_fLastOutput, out[20]);
    }
}

// The diffuser: the direct path 1 + g, then the loop, whose feedback is the delayed value of
// the previous sample: echoes of the delayed part every D + 1 samples, each -g times the last,
// followed one sample later by g times its feedback.
TEST(DelayLines, KAllpassFeedsBackThePreviousDelayedValue)
{
    KAllpass ap(16);
    ap.SetDelay(4.0f);
    std::vector<float> out;
    for (int k = 0; k < 16; ++k) out.push_back(ap.Process(k == 0 ? 1.0f : 0.0f));
    const float g = ap.m_fCoefficient;
    const std::vector<float> expected = {1.0f + g, 0,  0,         0, 1.0f, -g * g, 0,     0,
                                         0,        -g, g * g * g, 0, 0,    0,      g * g, -g * g * g * g};
    EXPECT_EQ(out, expected);
}

// Tap(d) is the sample written d before the last, also across the wrap of the buffer; the
// same size keeps the block and its contents, a new size keeps what fits and zeroes the rest.
TEST(DelayLines, MDelayLineTapsAndResizes)
{
    MDelayLine line;
    line.SetLength(5);   // 16 samples
    ASSERT_EQ(line.m_lLength, 16);
    for (int k = 1; k <= 40; ++k) line.Write(float(k));
    for (int d : {0, 1, 7, 15}) EXPECT_EQ(line.Tap(d), float(40 - d)) << d;
    EXPECT_EQ(line.Tap(-1), 40.0f);   // held inside the line
    EXPECT_EQ(line.Tap(99), 25.0f);
    EXPECT_EQ(line.GetSizeBytes(), 64);

    float* before = line.m_pBuffer;
    EXPECT_TRUE(MDelayLine::ResizeBuffer(line.m_pBuffer, 64));
    EXPECT_EQ(line.m_pBuffer, before);
    const float first = line.m_pBuffer[0];
    EXPECT_TRUE(MDelayLine::ResizeBuffer(line.m_pBuffer, 128));
    EXPECT_EQ(line.m_pBuffer[0], first);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(line.m_pBuffer[i], 0.0f);
    EXPECT_TRUE(MDelayLine::ResizeBuffer(line.m_pBuffer, 0));
    EXPECT_EQ(line.m_pBuffer, nullptr);
}

// The modulated line reads base - depth x v behind the write at every oscillator step; a depth
// that is not below the base delay is refused and changes nothing.
TEST(DelayLines, ModulatedLineFollowsTheOscillator)
{
    const struct {
        int depth;
        float phase;   // a still oscillator (frequency 0) holds sin(phase)
        int delay;   // where an impulse comes out
    } cases[] = {{0, 90.0f, 10}, {3, 90.0f, 7}, {3, -90.0f, 13}, {10, 90.0f, 10}, {12, 90.0f, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        KSineLfo lfo;
        lfo.Init();
        lfo.SetRate(0.0f, 44100.0f, c.phase);
        MSVRAP1ModDelayLine line;
        line.SetDelay(10);
        line.SetLfo(&lfo);
        const int64_t length = line.m_lLength;
        float* buffer = line.m_pBuffer;
        line.SetModDepth(c.depth);
        if (c.depth >= 10) {
            EXPECT_EQ(line.m_iDepth, 0);
            EXPECT_EQ(line.m_lLength, length);
            EXPECT_EQ(line.m_pBuffer, buffer);
        }
        int at = -1;
        for (int k = 0; k < 40; ++k) {
            line.Write(k == 0 ? 1.0f : 0.0f);
            const float y = line.Read();
            if (y != 0.0f) {
                EXPECT_EQ(at, -1) << "one echo only";
                EXPECT_FLOAT_EQ(y, 1.0f);
                at = k;
            }
        }
        EXPECT_EQ(at, c.delay);
    }
    // Unmodulated, the read stands base + depth behind the write.
    MSVRAP1ModDelayLine line;
    line.SetDelay(10);
    line.SetModDepth(4);
    for (int k = 0; k < 20; ++k) {
        line.Write(float(k + 1));
        const float y = line.ReadUnmodulated();
        EXPECT_EQ(y, k >= 14 ? float(k + 1 - 14) : 0.0f) << k;
    }
}

// The oscillator: at 90 degrees its first value is cos w; it follows a sine of its frequency and
// never leaves [-1, 1], landing on exactly 1 and -1 where it would cross them.
TEST(DelayLines, SineOscillatorStaysOnTheUnitSine)
{
    const struct {
        float frequency, rate;
    } cases[] = {{0.5f, 44100.0f}, {3.0f, 48000.0f}, {1000.0f, 44100.0f}, {11025.0f, 44100.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        KSineLfo lfo;
        lfo.Init();
        lfo.SetRate(c.frequency, c.rate, 90.0f);
        const double w = 2.0 * M_PI * c.frequency / c.rate;
        EXPECT_NEAR(lfo.Step(), std::cos(w), 1e-12);
        double worstError = 0.0;
        const int steps = int(3.0 * c.rate / c.frequency);
        for (int k = 2; k <= steps && k < 2000000; ++k) {
            const double v = lfo.Step();
            ASSERT_LE(std::fabs(v), 1.0) << k;
            worstError = std::max(worstError, std::fabs(v - std::cos(w * k)));
        }
        EXPECT_LT(worstError, 1e-6);
    }
    // A frequency of a quarter of the rate reaches the peaks exactly.
    KSineLfo lfo;
    lfo.Init();
    lfo.SetRate(1.0f, 4.0f, 0.0f);
    const double expected[8] = {1, 0, -1, 0, 1, 0, -1, 0};
    for (double e : expected) EXPECT_NEAR(lfo.Step(), e, 1e-12);
}
