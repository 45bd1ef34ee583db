// MinBlepSync: rate set-up, phase stepping, placement of band-limited steps and corners in
// time, the restart fade, and the alias suppression of band-limited sawtooth and triangle
// waves rendered through it.
#include "Spectrum.h"
#include "AvxScans.h"
#include "HostTiming.h"
#include "modules/generators/MinBlepSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Sets the engine's sample rate for one test and puts the old one back.
class EngineRate {
public:
    explicit EngineRate(int rate) : m_saved(g_iSampleRate) { g_iSampleRate = rate; }
    ~EngineRate() { g_iSampleRate = m_saved; }

private:
    int m_saved;
};

std::unique_ptr<MinBlepSync> Record(float rate = 44100.0f)
{
    auto r = std::make_unique<MinBlepSync>();
    r->SetRate(rate);
    return r;
}

// Centre of gravity (in samples) of the first difference of y: where a smooth step lies.
double StepCentre(const std::vector<float>& y)
{
    double moment = 0, total = 0, prev = 0;
    for (size_t n = 0; n < y.size(); ++n) {
        const double d = y[n] - prev;
        moment += ((double)n - 0.5) * d;
        total += d;
        prev = y[n];
    }
    return moment / total;
}

}   // namespace

TEST(MinBlepSync, RateGivesShiftStrideAndDelay)
{
    struct Case {
        int engine;
        float rate;
        int shift, stride, delay;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {44100, 44100.0f, 0, 64, 4},
        {48000, 44100.0f, 0, 64, 4},   // below the engine rate
        {22050, 44100.0f, 1, 32, 8},
        {44100, 44100.0f * 16, 4, 4, 64},   // 16 times oversampling
        {48000, 48000.0f * 16, 4, 4, 64},
        {0, 44100.0f, 0, 64, 4},   // engine rate not set yet
        {44100, 44100.0f * 1024, 5, 2, 128},   // held where a residual still fits the ring
        {44100, nan, 0, 64, 4},
    };
    for (const Case& c : cases) {
        EngineRate engine(c.engine);
        MinBlepSync r;   // construction runs at 44100
        r.SetRate(c.rate);
        EXPECT_EQ(r.m_iRateShift, c.shift) << c.engine << " " << c.rate;
        EXPECT_EQ(r.Stride(), c.stride) << c.engine << " " << c.rate;
        EXPECT_EQ(r.m_iDelay, c.delay) << c.engine << " " << c.rate;
    }
    EngineRate engine(44100);
    auto r = Record(44100.0f * 16);
    r->AddBlep(0.0f, 1.0f);
    EXPECT_EQ(r->m_iPending, 1152);   // 72 engine-rate periods at 16 sub-samples each
}

TEST(MinBlepSync, UnitStepFromZeroRingsOutAndSettlesExactly)
{
    EngineRate engine(44100);
    auto r = Record();
    r->AddBlep(0.0f, 1.0f);
    EXPECT_EQ(r->m_iPending, 72);
    const double expected[] = {0, 0.0000010, 0.0013967, 0.0465080, 0.3540389, 0.9884421, 1.1904137};
    std::vector<float> out;
    for (int n = 0; n < 100; ++n) out.push_back(r->Output(1.0f));
    for (int n = 0; n < 7; ++n) EXPECT_NEAR(out[n], expected[n], 0.01) << n;
    for (int n = 72; n < 100; ++n) ASSERT_EQ(out[n], 1.0f) << n;
}

// A step of height h whose jump lies a fraction of a sample back: it is centred exactly that
// fraction before the delayed naive jump and ends on h exactly, at the engine rate and at
// 16 times oversampling.
TEST(MinBlepSync, StepIsPlacedBetweenSamplesAndEndsOnItsHeight)
{
    EngineRate engine(44100);
    for (int shift : {0, 4}) {
        for (float frac : {0.0f, 0.25f, 0.5f, 0.9f}) {
            for (float h : {1.0f, -0.476f}) {
                auto r = Record(44100.0f * (float)(1 << shift));
                r->m_fIncrement = 0.01f;
                r->AddBlep(frac * 0.01f, h);
                const int length = 72 << shift, delay = r->m_iDelay;
                std::vector<float> out;
                for (int n = 0; n < length + 50; ++n) out.push_back(r->Output(h));
                EXPECT_NEAR(StepCentre(out), delay - frac, 0.005) << shift << " " << frac << " " << h;
                for (int n = length; n < (int)out.size(); ++n) ASSERT_EQ(out[n], h) << shift << " " << n;
            }
        }
    }
}

// Steps and corners rendered at 16 times oversampling describe the same waveform as at the
// engine rate: every 16th sub-sample equals the engine-rate sample at the same time, for
// jumps and corners placed anywhere between engine-rate samples. A corner's amplitude is its
// slope change per sample of the rate it runs at. Afterwards the output is the naive
// waveform exactly.
TEST(MinBlepSync, StepsAndCornersAgreeAcrossRatesAndEndOnTheNaiveWave)
{
    EngineRate engine(44100);
    const int samples = 100;
    for (bool corner : {false, true}) {
        for (int sixteenths : {0, 4, 8, 13}) {
            for (float a : {0.04f, -0.2222222f}) {
                const float frac = (float)sixteenths / 16.0f;
                // Engine rate: the discontinuity lies frac of a sample before sample 0.
                auto r1 = Record(44100.0f);
                r1->m_fIncrement = 0.02f;
                if (corner)
                    r1->AddBlamp(frac * 0.02f, a);
                else
                    r1->AddBlep(frac * 0.02f, a);
                std::vector<float> out1, naive1;
                for (int n = 0; n < samples; ++n) {
                    naive1.push_back(corner ? a * ((float)n + frac) : a);
                    out1.push_back(r1->Output(naive1.back()));
                }
                // 16 times: it lies right at sub-sample 0, `sixteenths` sub-samples earlier.
                auto r16 = Record(44100.0f * 16);
                r16->m_fIncrement = 0.02f / 16;
                if (corner)
                    r16->AddBlamp(0.0f, a / 16);
                else
                    r16->AddBlep(0.0f, a);
                std::vector<float> out16;
                for (int j = 0; j < 16 * samples; ++j) out16.push_back(r16->Output(corner ? a / 16 * (float)j : a));
                for (int n = 0; n + 1 < samples; ++n)
                    ASSERT_NEAR(out1[n], out16[16 * n + sixteenths], 2e-5)
                        << corner << " " << frac << " " << a << " " << n;
                const int length = corner ? 71 : 72;
                for (int n = length; n < samples; ++n) ASSERT_EQ(out1[n], naive1[n - 4]) << corner << " " << n;
            }
        }
    }
}

// Jumps a whole sample or more back (phase-offset jumps), an increment of exactly -0.000001
// with a zero distance, negative distances and broken amplitudes all stay inside the table.
TEST(MinBlepSync, StepPositionIsClampedToTheTable)
{
    EngineRate engine(44100);
    auto render = [](float inc, float distance, float amplitude) {
        auto r = Record();
        r->m_fIncrement = inc;
        r->AddBlep(distance, amplitude);
        r->AddBlamp(distance, amplitude);
        std::vector<float> out;
        for (int n = 0; n < 80; ++n) out.push_back(r->Output(0.0f));
        return out;
    };
    // One whole sample back is held at 63.99 entries, like anything further back.
    const std::vector<float> whole = render(0.01f, 0.01f, 1.0f);
    EXPECT_NEAR(whole[0],
                g_BlepTable[63][0] + g_BlepTable[63][1] * 0.99 + g_BlampTable[63] +
                    (g_BlampTable[64] - g_BlampTable[63]) * 0.99,
                1e-6);
    for (float far : {0.5f, 3.0f, 1e30f, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(render(0.01f, far, 1.0f), whole) << far;
    // The undefined 0/0 and a negative distance start at entry 0, like a jump right at the sample.
    const std::vector<float> atSample = render(0.01f, 0.0f, 1.0f);
    EXPECT_EQ(render(-0.000001f, 0.0f, 1.0f), atSample);
    EXPECT_EQ(render(0.01f, -0.003f, 1.0f), atSample);
    EXPECT_EQ(render(0.01f, std::numeric_limits<float>::quiet_NaN(), 1.0f), atSample);
    // A broken amplitude adds nothing.
    const std::vector<float> silence(80, 0.0f);
    EXPECT_EQ(render(0.01f, 0.0f, std::numeric_limits<float>::quiet_NaN()), silence);
    EXPECT_EQ(render(0.01f, 0.0f, std::numeric_limits<float>::infinity()), silence);
}

// A step's residual lands in the ring entry by entry as the table gives it, wherever the ring
// stands: at any entry near the ring's end (where the residual goes on at its start), at the
// engine rate and oversampled, between any two table entries. Each entry gets exactly
// (value + slope x fraction) x amplitude added to what it held. Also in the form for code
// compiled for AVX (eight entries a step), where the processor has it.
TEST(MinBlepSync, StepResidualLandsEntryByEntryAcrossTheRingEnd)
{
    EngineRate engine(48000);
    int compared = 0;
    const int forms = CpuHasAvx() ? 2 : 1;
    for (int form = 0; form < forms; ++form)
    for (float rate : {48000.0f, 48000.0f * 4.0f}) {
        for (int at : {0, 1, 2, 3, 1000, 4020, 4021, 4022, 4023, 4024, 4060, 4089, 4090, 4091, 4092, 4093, 4094, 4095}) {
            for (float distance : {0.0f, 0.0013f, 0.0049f, 0.01f}) {
                SCOPED_TRACE(testing::Message() << "rate " << rate << " ring at " << at << " distance " << distance
                                                << (form ? " (AVX)" : ""));
                auto r = Record(rate);
                const float inc = 0.01f, amplitude = -0.75f;
                r->m_fIncrement = inc;
                r->m_iIndex = at;
                r->m_iPending = 3;
                std::vector<float> expect(MinBlepSync::kRingSize);
                for (int j = 0; j < MinBlepSync::kRingSize; ++j)
                    r->m_fRing[j] = expect[j] = 0.001f * float(j % 97) - 0.05f;
                // The entries as the one-entry formula adds them.
                const int stride = r->Stride();
                float pos = (float)stride * distance / std::fabs(inc + 0.000001f);
                const float last = (float)(stride - 1) + 0.99f;
                pos = !(pos > 0.0f) ? 0.0f : (pos < last ? pos : last);
                const int first = (int)pos;
                const float frac = pos - (float)first;
                int written = 0;
                for (int e = first; e < kBlepTableLength; e += stride, ++written)
                    expect[(at + written) & MinBlepSync::kRingMask] +=
                        (g_BlepTable[e][0] + g_BlepTable[e][1] * frac) * amplitude;
                if (form)
                    r->AddBlep<true>(distance, amplitude);
                else
                    r->AddBlep(distance, amplitude);
                ASSERT_EQ(0, std::memcmp(expect.data(), r->m_fRing, sizeof r->m_fRing));
                EXPECT_EQ(written, r->m_iPending);
                ++compared;
            }
        }
    }
    EXPECT_EQ(forms * 2 * 18 * 4, compared);
}

TEST(MinBlepSync, RestartFadeReplacesEverythingPending)
{
    EngineRate engine(44100);
    auto r = Record();
    for (int k = 0; k < 20; ++k) r->m_fRing[k] = 7.0f;   // stale naive values and tails
    r->m_iPending = 10;
    r->AddStep(1.0f);
    EXPECT_EQ(r->m_iPending, 0);
    std::vector<float> out;
    for (int n = 0; n < 16; ++n) out.push_back(r->Output(1.0f));
    const float fade[] = {0.0f, 0.5f, 0.75f, 0.875f};
    for (int n = 0; n < 4; ++n) EXPECT_EQ(out[n], fade[n]) << n;
    for (int n = 4; n < 14; ++n) EXPECT_EQ(out[n], 1.0f) << n;   // cleared, then the delayed naive level
    EXPECT_EQ(out[14], 8.0f);   // beyond delay + pending: left alone

    // At 16 times oversampling the fade runs over 64 sub-samples and still clears a whole step.
    auto o = Record(44100.0f * 16);
    o->AddBlep(0.0f, 1.0f);
    o->AddStep(0.5f);
    float last = -1.0f;
    for (int n = 0; n < 1300; ++n) {
        const float y = o->Output(0.5f);
        ASSERT_GE(y, last) << n;   // a monotone fade, no step residue
        ASSERT_LE(y, 0.5f) << n;
        last = y;
    }
    EXPECT_EQ(last, 0.5f);
}

TEST(MinBlepSync, PulseWidthKeepsAwayFromTheEdges)
{
    struct Case {
        float target, increment, pw;
    };
    const Case cases[] = {
        {0.0f, 0.02f, 0.02f}, {1.0f, 0.001f, 0.99f}, {0.3f, 0.001f, 0.3f},
        {0.1f, -0.3f, 0.3f},  {0.9f, 0.5f, 0.5f},    {-4.0f, 0.0f, 0.01f},
    };
    for (const Case& c : cases) {
        MinBlepSync r;
        r.m_fPulseTarget = c.target;
        r.m_fIncrement = c.increment;
        r.LatchPulseWidth();
        EXPECT_FLOAT_EQ(r.m_fPulseWidth, c.pw) << c.target << " " << c.increment;
        EXPECT_FLOAT_EQ(r.m_fInvPulseWidth, 1.0f / c.pw);
        EXPECT_FLOAT_EQ(r.m_fInvRestWidth, 1.0f / (1.0f - c.pw));
    }
    MinBlepSync r;   // a target that is not a number still gives a usable width
    r.m_fPulseTarget = std::numeric_limits<float>::quiet_NaN();
    r.m_fIncrement = std::numeric_limits<float>::quiet_NaN();
    r.LatchPulseWidth();
    EXPECT_GE(r.m_fPulseWidth, 0.01f);
    EXPECT_LE(r.m_fPulseWidth, 0.99f);
}

TEST(MinBlepSync, AdvanceWrapsIntoOneCycle)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float phase, increment, offset;
        int dir;
        float result;
    };
    const Case cases[] = {
        {0.5f, 0.1f, 0.0f, 0, 0.6f},      {0.75f, 0.25f, 0.0f, 1, 0.0f},   // exactly 1.0 wraps
        {-0.0f, -0.0f, -0.0f, 0, -0.0f},   // a negative zero is no wrap
        {0.25f, -0.3f, 0.0f, -1, 0.95f},  {0.5f, 0.25f, 2.5f, 1, 0.25f},   // several cycles at once
        {0.5f, 0.0f, -1000.0f, -1, 0.5f},   // far out: fractional part
        {0.5f, 0.0f, 1e30f, 1, 0.0f},     {0.5f, 0.0f, inf, 1, 0.0f},
        {0.5f, 0.0f, -inf, -1, 0.0f},     {0.5f, 0.0f, nan, 0, 0.0f},   // not a number: back to 0
    };
    for (const Case& c : cases) {
        MinBlepSync r;
        r.m_fPhase = c.phase;
        r.m_fIncrement = c.increment;
        r.m_fPhaseOffset = c.offset;
        r.m_fPulseTarget = 0.3f;
        r.m_fPulseWidth = 0.7f;
        EXPECT_EQ(r.Advance(), c.dir) << c.phase << " " << c.increment << " " << c.offset;
        EXPECT_FLOAT_EQ(r.m_fPhase, c.result) << c.phase << " " << c.increment << " " << c.offset;
        EXPECT_EQ(std::signbit(r.m_fPhase), std::signbit(c.result));
        EXPECT_EQ(r.m_fPulseWidth, c.dir ? 0.3f : 0.7f);   // latched by a wrap only
    }
}

TEST(MinBlepSync, PhaseOffsetAppliesPerSampleWithoutAccumulating)
{
    MinBlepSync r;
    r.Restart(0.0f, false);
    r.m_fIncrement = 0.1f;
    r.m_fPhaseOffset = 0.25f;
    for (int n = 1; n <= 30; ++n) {
        r.Advance();
        const double want = std::fmod(n * 0.1 + 0.25, 1.0);
        ASSERT_NEAR(r.m_fPhase, want, 1e-5) << n;
        r.Output(0.0f);
        EXPECT_NEAR(r.m_fPrevPhase, want, 1e-5);
    }
}

namespace {

constexpr double kRate = 44100.0;
constexpr int kWarm = 256, kLength = 1 << 16;

// "Saw" as the oscillators make it: naive level 0.5 - phase, a unit step at every wrap,
// output -2y (from -1 up to 1).
std::vector<float> Saw(double f0, bool correct)
{
    auto r = Record();
    r->m_fIncrement = (float)(f0 / kRate);
    r->Restart(0.0f, false);
    std::vector<float> out;
    for (int n = 0; n < kWarm + kLength; ++n) {
        if (r->Advance() > 0 && correct) r->AddBlep(r->m_fPhase, 1.0f);
        r->m_fLevel = 0.5f - r->m_fPhase;
        const float y = -2.0f * r->Output(r->m_fLevel);
        if (n >= kWarm) out.push_back(y);
    }
    return out;
}

// "Tri" with pulse width 0.5: rising to the peak at the pulse width, falling to the trough at
// the wrap; the slope change per sample at each corner is (1/pw + 1/(1 - pw)) x increment.
std::vector<float> Triangle(double f0)
{
    auto r = Record();
    r->m_fIncrement = (float)(f0 / kRate);
    r->m_fPulseTarget = 0.5f;
    r->Restart(0.0f, false);
    std::vector<float> out;
    for (int n = 0; n < kWarm + kLength; ++n) {
        const int wrap = r->Advance();
        const float p = r->m_fPhase, pw = r->m_fPulseWidth;
        const float c = std::fmin((r->m_fInvPulseWidth + r->m_fInvRestWidth) * std::fabs(r->m_fIncrement), 1.0f);
        if (r->m_iSegment == 1 && wrap > 0) {
            r->m_fLevel = p * r->m_fInvPulseWidth - 0.5f;
            r->AddBlamp(p, c);
            r->m_iSegment = 0;
        } else if (r->m_iSegment == 1) {
            r->m_fLevel = (pw - p) * r->m_fInvRestWidth + 0.5f;
        } else if (p >= pw) {
            const float x = p - pw;
            r->m_fLevel = 0.5f - x * r->m_fInvRestWidth;
            r->AddBlamp(x, -c);
            r->m_iSegment = 1;
        } else {
            r->m_fLevel = p * r->m_fInvPulseWidth - 0.5f;
        }
        const float y = 2.0f * r->Output(r->m_fLevel);
        if (n >= kWarm) out.push_back(y);
    }
    return out;
}

}   // namespace

// The strongest component below 20 kHz that is not a harmonic (an alias folded back from
// above half the sample rate), relative to the fundamental, from the rendered sound.
TEST(MinBlepSync, BandLimitedWavesKeepAliasesFarDown)
{
    EngineRate engine(44100);
    for (double f0 : {1000.0, 3500.0, 3520.0, 8000.0}) {
        double sawAt = 0, triAt = 0;
        const double saw = blep_test::WorstNonHarmonicDb(Saw(f0, true), kRate, f0, 20000.0, &sawAt);
        const double tri = blep_test::WorstNonHarmonicDb(Triangle(f0), kRate, f0, 20000.0, &triAt);
        const double naive = blep_test::WorstNonHarmonicDb(Saw(f0, false), kRate, f0, 20000.0);
        std::printf("%6.0f Hz: strongest non-harmonic below 20 kHz: saw %.1f dB (at %.0f Hz), "
                    "triangle %.1f dB (at %.0f Hz); uncorrected saw %.1f dB\n",
                    f0, saw, sawAt, tri, triAt, naive);
        EXPECT_LT(saw, -50.0) << f0;
        EXPECT_LT(tri, -50.0) << f0;
        EXPECT_GT(naive, -40.0) << f0;   // the measurement does see aliasing when it is there
    }
}
