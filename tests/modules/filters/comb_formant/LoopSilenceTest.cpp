// The comb's and the allpass's loop across digital silence: a short burst into an otherwise
// silent input keeps echoing for as long as the loop holds it (the silence gate must not stop
// the module while its line still rings), and the module does stop once the echoes have died
// away.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "PlainFilterRig.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/CombFilter.h"

namespace {

using plainrig::Make;
using testsupport::ModuleHarness;
using testsupport::RmsOf;
using testsupport::Signal;

constexpr long kBurstAt = 300;   // inside the second block
constexpr long kBurstFrames = 100;
constexpr double kBurstHz = 1000.0;
constexpr float kBurstLevel = 0.5f;

// The write position of the module's delay line (channel 0): it moves only while the loop runs.
int LineWrite(CMachine* m, bool comb)
{
    CFilter* f = static_cast<CFilter*>(m);
    FilterCode* k = f->Kernel(0, 0);
    return comb ? static_cast<CombFilter*>(k)->m_pLine->m_iWrite : static_cast<AllpassFilter*>(k)->m_pLine->m_iWrite;
}

// The energy (sum of squares) of the burst played from frame `at`.
double BurstEnergy(long at)
{
    double e = 0.0;
    for (float x :
         testsupport::Generate(Signal::Burst(at, kBurstFrames, kBurstHz, kBurstLevel), at, kBurstFrames, 44100.0))
        e += (double)x * x;
    return e;
}

// The level of the echo found at `onset`, relative to the burst played from burstAt: the
// square root of their energies (the echo's taken a few frames wider, for the first zero
// sample and the interpolation's spread).
double EchoLevel(const std::vector<float>& y, long onset, long burstAt = kBurstAt)
{
    double e = 0.0;
    for (long i = onset - 3; i < onset + kBurstFrames + 3; i++)
        if (i >= 0 && i < (long)y.size()) e += (double)y[(size_t)i] * y[(size_t)i];
    return std::sqrt(e / BurstEnergy(burstAt));
}

// The first frame from `from` on whose magnitude exceeds `threshold`, or -1.
long Onset(const std::vector<float>& x, size_t from, double threshold)
{
    for (size_t i = from; i < x.size(); i++)
        if (std::fabs(x[i]) > threshold) return (long)i;
    return -1;
}

struct EchoCase {
    const char* type;
    double direct;   // the burst's level in the output at once
    double firstEcho;   // the first echo's level
    double ratio;   // each further echo's level over the one before (its sign: polarity)
};

class LoopEchoes : public ::testing::TestWithParam<EchoCase> {};

// Freq 0 asks for 10 Hz, held at the longest loop the line allows (about 2001 samples at 44.1 kHz,
// far longer than the 256-frame gate); Fback 0.9. Ten echoes are heard at one loop apart, each at
// Fback times the one before.
TEST_P(LoopEchoes, BurstInSilenceEchoesAtTheLoopPeriod)
{
    const EchoCase& c = GetParam();
    SCOPED_TRACE(c.type);
    ModuleHarness h(Make(c.type));
    ASSERT_NE(h.Module(), nullptr);
    h.Set("Freq", 0.0f);
    h.Set("Fback", 0.9f);
    h.Set("Damp", 0.0f);
    h.SetInput(Signal::Burst(kBurstAt, kBurstFrames, kBurstHz, kBurstLevel));
    h.RenderUntil(kBurstAt + 12 * 2001 + 1024);
    const std::vector<float>& y = h.Left();

    // The direct part.
    EXPECT_NEAR(EchoLevel(y, kBurstAt), c.direct, 0.01);

    // Echo onsets one loop apart, at levels falling by the ratio, each with the sign the ratio gives.
    const double loop = 44100.0 / (44100.0 * 0.00049975014);   // the longest loop, in samples
    long first = -1, previous = -1;
    double expected = c.firstEcho;
    for (int k = 1; k <= 10; k++) {
        SCOPED_TRACE(k);
        const long from = previous < 0 ? kBurstAt + kBurstFrames : previous + kBurstFrames;
        const long onset = Onset(y, (size_t)from, 1e-4);
        ASSERT_GT(onset, 0) << "echo lost";
        EXPECT_NEAR((double)(onset - (previous < 0 ? kBurstAt : previous)), loop, 2.0);
        EXPECT_NEAR(EchoLevel(y, onset), std::fabs(expected), std::fabs(expected) * 0.01 + 1e-4);
        if (first < 0) {
            first = onset;
        } else {
            double dot = 0.0;
            for (long i = 0; i < kBurstFrames; i++) dot += (double)y[(size_t)(onset + i)] * y[(size_t)(first + i)];
            EXPECT_EQ(dot > 0.0, expected * c.firstEcho > 0.0);
        }
        previous = onset;
        expected *= c.ratio;
    }
    // Between the echoes the output stays silent.
    EXPECT_LT(RmsOf(y, (size_t)previous + kBurstFrames + 20, (size_t)previous + 1900), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(CombAndAllpass, LoopEchoes,
                         ::testing::Values(EchoCase{"Comb", 0.0, 1.0, 0.9}, EchoCase{"Allpass", 0.9, 0.19, -0.9}),
                         [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.type); });

// Once the echoes have decayed below the silence level the module stops rendering (its line no
// longer moves) and its output is digital silence; a new burst afterwards comes out with no
// trace of the old one.
TEST(LoopEchoes, LoopGoesQuietAfterTheEchoesDecay)
{
    for (const char* type : {"Comb", "Allpass"}) {
        SCOPED_TRACE(type);
        const bool comb = std::string(type) == "Comb";
        ModuleHarness h(Make(type));
        h.Set("Freq", 0.0f);
        h.Set("Fback", 0.5f);
        h.Set("Damp", 0.0f);
        h.SetInput(Signal::Burst(kBurstAt, kBurstFrames, kBurstHz, kBurstLevel));

        // 0.5 per loop of about 2001 samples: below 1e-30 after about 100 loops.
        const long frames = 140L * 2001;
        long stopped = -1;
        int lastWrite = LineWrite(h.Module(), comb);
        while ((long)h.Frames() < frames) {
            h.Render(1);
            const int w = LineWrite(h.Module(), comb);
            if (w == lastWrite && stopped < 0 && (long)h.Frames() > kBurstAt + kBurstFrames) stopped = (long)h.Frames();
            if (w != lastWrite) stopped = -1;
            lastWrite = w;
        }
        const std::vector<float>& y = h.Left();
        long lastSound = -1;
        for (size_t i = 0; i < y.size(); i++)
            if (std::fabs(y[i]) >= 1e-30f) lastSound = (long)i;
        ASSERT_GT(lastSound, 90L * 2001) << "the echoes ended early";
        ASSERT_GT(stopped, 0) << "the module never went quiet";
        // It stops after the last audible echo plus the line's length (and a block or two).
        EXPECT_GT(stopped, lastSound);
        EXPECT_LE(stopped, lastSound + kDelayLoopLength + 3 * ModuleHarness::kBlock);
        EXPECT_EQ(RmsOf(y, (size_t)stopped, y.size()), 0.0);

        // A new burst: its first echo comes out clean, with nothing of the old line in it.
        const long again = (long)h.Frames() + 1000;
        h.SetInput(Signal::Burst(again, kBurstFrames, kBurstHz, kBurstLevel));
        h.RenderUntil(again + 2 * 2001);
        const long onset = Onset(y, (size_t)(again + kBurstFrames), 1e-4);
        ASSERT_GT(onset, 0);
        EXPECT_NEAR(EchoLevel(y, onset, again), comb ? 1.0 : 0.75, 0.01);
        EXPECT_LT(RmsOf(y, (size_t)stopped, (size_t)again), 1e-30);
    }
}

}   // namespace
