// The shared level detector: the time-constant table, the coefficients of attack and release
// times, the time constants the follower then shows at several sample rates, and the RMS
// window, measured on the detector record itself.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <string>
#include <thread>

#include "EnvelopeDetector.h"
#include "HostTiming.h"

namespace {

// Sets the engine rate words for a test and puts them back.
class RateGuard {
public:
    explicit RateGuard(int rate) : m_iRate(g_iSampleRate), m_iRate2(g_iSampleRate2)
    {
        g_iSampleRate = g_iSampleRate2 = rate;
        BuildTimeConstantTable((float)rate);
    }
    ~RateGuard()
    {
        g_iSampleRate = m_iRate;
        g_iSampleRate2 = m_iRate2;
    }

private:
    int m_iRate, m_iRate2;
};

// The time constant (s) a time in ms gets: table entry i is a time constant of i/511 s, the
// direct formula one of (t + 0.5)/2000 s once either time exceeds 1000 ms.
double TimeConstant(double ms, double otherMs)
{
    if (ms > 1000.0 || otherMs > 1000.0) return (ms + 0.5) / 2000.0;
    return (1 + (int)(ms * 0.51000005)) / 511.0;
}

// Frames the follower needs to cover 1 - 1/e of a step of the level, rising (attack) or
// falling (release).
long FramesToSettle(LevelDetector& d, bool rising)
{
    d.Clear();
    d.m_fEnvelope = rising ? 0.0f : 1.0f;
    const float target = rising ? (float)(1.0 - std::exp(-1.0)) : (float)std::exp(-1.0);
    for (long i = 1; i < 10000000; i++) {
        d.m_fLevel = rising ? 1.0f : 0.0f;
        d.Follow();
        if (rising ? d.m_fEnvelope >= target : d.m_fEnvelope <= target) return i;
    }
    return -1;
}

TEST(TimeConstantTable, EntriesAndRebuilds)
{
    BuildTimeConstantTable(44100.0f);
    EXPECT_TRUE(TimeConstantTableBuilt());
    EXPECT_EQ(TimeConstantTableRate(), 44100.0f);
    EXPECT_EQ(TimeConstantEntry(0), 1.0f);
    EXPECT_NEAR(TimeConstantEntry(1), 0.98848, 1e-5);
    EXPECT_NEAR(TimeConstantEntry(511), 0.9999773, 1e-7);
    for (int i = 1; i < kTimeConstantEntries; i++)
        ASSERT_EQ(TimeConstantEntry(i), std::exp(-511.0f / ((float)i * 44100.0f))) << i;

    BuildTimeConstantTable(48000.0f);
    EXPECT_EQ(TimeConstantTableRate(), 48000.0f);
    EXPECT_EQ(TimeConstantEntry(1), std::exp(-511.0f / 48000.0f));
    // Out-of-table indices stay inside the table.
    EXPECT_EQ(TimeConstantEntry(9999), TimeConstantEntry(511));

    // A rate that is not a positive number builds the 44100 Hz table.
    BuildTimeConstantTable(0.0f);
    EXPECT_EQ(TimeConstantTableRate(), 44100.0f);
    BuildTimeConstantTable(std::nanf(""));
    EXPECT_EQ(TimeConstantTableRate(), 44100.0f);
    EXPECT_EQ(TimeConstantEntry(1), std::exp(-511.0f / 44100.0f));
}

TEST(TimeConstantTable, ManyRatesKeepExactEntries)
{
    // More distinct rates than the process keeps tables for: the entries stay exact.
    for (int k = 0; k < 40; k++) {
        float rate = 8000.0f + 1000.0f * (float)k;
        BuildTimeConstantTable(rate);
        ASSERT_EQ(TimeConstantTableRate(), rate);
        ASSERT_EQ(TimeConstantEntry(7), std::exp(-511.0f / (7.0f * rate))) << rate;
    }
    BuildTimeConstantTable(44100.0f);
    EXPECT_EQ(TimeConstantEntry(7), std::exp(-511.0f / (7.0f * 44100.0f)));
}

TEST(TimeConstantTable, EnginesAtTwoRatesNeverReadAHalfBuiltTable)
{
    // Two engines at different rates switch the table every block on their own threads; every
    // coefficient either of them reads is an entry of one of the two rates' tables.
    const float rates[2] = {44100.0f, 48000.0f};
    std::atomic<int> bad{0};
    auto engine = [&](int which) {
        LevelDetector d;
        for (int block = 0; block < 20000; block++) {
            BuildTimeConstantTable(rates[(block + which) & 1]);
            SetEnvelopeCoefficients(&d, 100.0f, 1000.0f);
            bool attack = false, release = false;
            for (float r : rates) {
                attack = attack || d.m_fAttack == std::exp(-511.0f / (52.0f * r));
                release = release || d.m_fRelease == std::exp(-511.0f / (511.0f * r));
            }
            if (!attack || !release) bad++;
        }
    };
    std::thread a(engine, 0), b(engine, 1);
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    BuildTimeConstantTable(44100.0f);
}

TEST(TimeConstantTable, EnginesAtTwoRatesEachReadTheirOwnRate)
{
    // Two engines at fixed, different rates on their own threads: each block selects the
    // engine's table and sets coefficients from it. Whatever the other engine does meanwhile,
    // each reads the coefficients of its own rate only.
    const float rates[2] = {44100.0f, 96000.0f};
    std::atomic<int> foreign[2] = {{0}, {0}};
    std::atomic<int> ready{0};
    auto engine = [&](int which) {
        const float rate = rates[which];
        const float attack = std::exp(-511.0f / (52.0f * rate));
        const float release = std::exp(-511.0f / (511.0f * rate));
        LevelDetector d;
        // Both start together, so that their blocks interleave.
        ready++;
        while (ready.load() < 2) std::this_thread::yield();
        for (int block = 0; block < 20000; block++) {
            BuildTimeConstantTable(rate);
            // The follower renders its input between selecting the table and reading it.
            for (int i = 0; i < 256; i++) d.MeasureRms(float(i & 7) * 0.01f);
            SetEnvelopeCoefficients(&d, 100.0f, 1000.0f);
            if (d.m_fAttack != attack || d.m_fRelease != release || TimeConstantTableRate() != rate) foreign[which]++;
        }
    };
    std::thread a(engine, 0), b(engine, 1);
    a.join();
    b.join();
    EXPECT_EQ(foreign[0].load(), 0);
    EXPECT_EQ(foreign[1].load(), 0);
}

struct CoefficientCase {
    const char* name;
    float attack, release;
    int attackEntry, releaseEntry;   // 0: the direct formula
};

const CoefficientCase kCoefficients[] = {
    {"Zero", 0.0f, 0.0f, 1, 1},
    {"TenAndThousand", 10.0f, 1000.0f, 6, 511},
    {"TenAndJustAbove", 10.0f, 1001.0f, 0, 0},
    {"Hundred", 100.0f, 500.0f, 52, 256},
    {"NegativeCountsAsZero", -50.0f, -1.0f, 1, 1},
    {"NaNCountsAsZero", std::nanf(""), 20.0f, 1, 11},
    {"BothLong", 2000.0f, 10000.0f, 0, 0},
};

class Coefficients : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(Coefficients, TableEntryOrDirect)
{
    const CoefficientCase& c = GetParam();
    RateGuard rate(44100);
    LevelDetector d;
    SetEnvelopeCoefficients(&d, c.attack, c.release);
    auto direct = [](float t) { return std::exp(-1999.9999f / ((t + 0.5f) * 44100.0f)); };
    EXPECT_EQ(d.m_fAttack, c.attackEntry ? TimeConstantEntry(c.attackEntry) : direct(c.attack));
    EXPECT_EQ(d.m_fRelease, c.releaseEntry ? TimeConstantEntry(c.releaseEntry) : direct(c.release));
    EXPECT_TRUE(std::isfinite(d.m_fAttack) && d.m_fAttack > 0.0f && d.m_fAttack <= 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Times, Coefficients, ::testing::ValuesIn(kCoefficients),
                         [](const ::testing::TestParamInfo<CoefficientCase>& i) { return std::string(i.param.name); });

TEST(Coefficients, InfiniteTimeHoldsTheEnvelope)
{
    RateGuard rate(44100);
    LevelDetector d;
    SetEnvelopeCoefficients(&d, INFINITY, INFINITY);
    EXPECT_EQ(d.m_fAttack, 1.0f);
    EXPECT_EQ(d.m_fRelease, 1.0f);
}

// ---------------------------------------------------------------------------------------
// Time constants of the follower, measured in frames at several rates.

struct TimingCase {
    float attack, release;   // ms
};

const TimingCase kTimings[] = {{0.0f, 0.0f},     {10.0f, 50.0f},   {100.0f, 500.0f},   {1000.0f, 250.0f},
                               {1500.0f, 20.0f}, {20.0f, 3000.0f}, {5000.0f, 10000.0f}};

class FollowerTiming : public ::testing::TestWithParam<std::tuple<int, TimingCase>> {};

TEST_P(FollowerTiming, ReachesOneMinusOneOverE)
{
    const int sr = std::get<0>(GetParam());
    const TimingCase& c = std::get<1>(GetParam());
    RateGuard rate(sr);
    LevelDetector d;
    SetEnvelopeCoefficients(&d, c.attack, c.release);
    const double attack = TimeConstant(c.attack, c.release) * sr;
    const double release = TimeConstant(c.release, c.attack) * sr;
    // Single-precision coefficients close to 1 step in units of 6e-8: allow a few of them.
    auto tolerance = [](double frames) { return 1.0 + frames * (1e-3 + frames * 2.4e-8); };
    EXPECT_NEAR((double)FramesToSettle(d, true), attack, tolerance(attack)) << c.attack << " ms at " << sr;
    EXPECT_NEAR((double)FramesToSettle(d, false), release, tolerance(release)) << c.release << " ms at " << sr;
}

INSTANTIATE_TEST_SUITE_P(Rates, FollowerTiming,
                         ::testing::Combine(::testing::Values(22050, 44100, 48000, 96000),
                                            ::testing::ValuesIn(kTimings)),
                         [](const ::testing::TestParamInfo<std::tuple<int, TimingCase>>& i) {
                             return std::to_string(std::get<0>(i.param)) + "_" + std::to_string(i.index);
                         });

// ---------------------------------------------------------------------------------------
// The RMS window.

TEST(RmsWindow, ConstantInputAndSilence)
{
    LevelDetector d;
    d.Clear();
    // The level changes only on every fourth frame.
    for (int i = 0; i < 256; i++) {
        float before = d.m_fLevel;
        d.MeasureRms(1.0f);
        if (i % 4 != 3) {
            ASSERT_EQ(d.m_fLevel, before) << i;
        } else {
            // After g groups of mean square 1 the window mean is g/64.
            ASSERT_NEAR(d.m_fLevel, std::sqrt((i / 4 + 1) / 64.0), 1e-4) << i;
        }
    }
    EXPECT_NEAR(d.m_fLevel, 1.0f, 1e-4);
    EXPECT_NEAR(d.m_fWindowSum, 64.0f, 1e-3);
    for (int i = 0; i < 256; i++) d.MeasureRms(0.0f);
    EXPECT_EQ(d.m_fWindowSum, 0.0f);
    EXPECT_EQ(d.m_fLevel, 0.0f);
}

TEST(RmsWindow, SineRmsOverTheWindow)
{
    // Six cycles in 256 frames: the window holds a whole number of cycles.
    for (double amplitude : {0.01, 0.5, 2.0}) {
        LevelDetector d;
        d.Clear();
        double maxError = 0.0;
        for (int i = 0; i < 4096; i++) {
            float x = (float)(amplitude * std::sin(2.0 * M_PI * 6.0 * i / 256.0 + 0.3));
            d.MeasureRms(x * x);
            if (i >= 256 && i % 4 == 3)
                maxError = std::max(maxError, std::fabs(d.m_fLevel - amplitude / std::sqrt(2.0)) / amplitude);
        }
        EXPECT_LT(maxError, 2e-3) << amplitude;
    }
}

}   // namespace
