// "Compressor": the gain it gives known levels (peak detector on steady levels against the
// soft-knee curve in decibels), the level of sines at the defaults, the side-chain, one gain
// for both channels, attack ranges, the silence gate, the value texts, and the time constants
// of the block's own rate whatever is constructed meanwhile.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "DynamicsRig.h"
#include "EnvelopeDetector.h"
#include "FastMath.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/modulators/EnvFollow.h"

using dynamicstest::Db;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kRate = 44100.0;

// The gain the compressor's curve gives a steady level, in dB, from the knob values.
double CurveDb(double level, float ratio, float thres, float knee)
{
    const double t = 30.0 * thres - 30.0;
    const double k = 9.5 * knee + 0.5;
    const double j = 0.05 * exp2a(8.629977f * ratio);
    const double s = j / (1.0 + j);
    const double lv = Db(level);
    if (lv <= t - k) return 0.0;
    if (lv >= t + k) return s * (t - lv);
    return -s * (lv - t + k) * (lv - t + k) / (4.0 * k);
}

struct CurveCase {
    const char* name;
    float level;   // a steady input (peak detector)
    float ratio, thres, knee, gain;
};

const CurveCase kCurve[] = {
    {"AboveKneeDefaults", 0.5f, 0.2f, 0.33333334f, 0.6f, 0.0f},
    {"AboveKneeHighRatio", 0.5f, 1.0f, 0.33333334f, 0.6f, 0.0f},
    {"MakeUp", 0.5f, 0.2f, 0.33333334f, 0.6f, 0.5f},
    {"InsideKnee", 0.1f, 0.5f, 0.33333334f, 0.6f, 0.0f},
    {"InsideNarrowKnee", 0.45f, 0.8f, 0.8f, 0.1f, 0.0f},
    {"HardKneeAbove", 0.9f, 0.7f, 0.8f, 0.0f, 0.0f},
    {"BelowKnee", 0.03f, 0.9f, 0.33333334f, 0.6f, 0.0f},
};

class CompressorCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CompressorCurve, SteadyLevelGetsTheCurvesGain)
{
    const CurveCase& c = GetParam();
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::DC(c.level));
    h.Set("Mode", 0.0f);   // peak: the envelope settles on the level itself
    h.Set("Attack", 0.0f);
    h.Set("Ratio", c.ratio);
    h.Set("Thres", c.thres);
    h.Set("Knee", c.knee);
    h.Set("Gain", c.gain);
    h.Render(40);
    const double expected = CurveDb(c.level, c.ratio, c.thres, c.knee) + Db(9.0 * c.gain + 1.0);
    const double got = Db(h.Left().back() / c.level);
    EXPECT_NEAR(got, expected, 0.03) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressorCurve, ::testing::ValuesIn(kCurve),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Compressor, DefaultsLowerAFullScaleSineAbout2Point4Db)
{
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::Sine(1000.0, 1.0f));
    h.RenderUntil(long(3 * kRate));
    const double out = testsupport::RmsOf(h.Left(), size_t(2 * kRate), size_t(3 * kRate));
    EXPECT_NEAR(Db(out / std::sqrt(0.5)), -2.4, 0.2);
}

TEST(Compressor, QuietSineBelowTheKneePassesBitForBit)
{
    // -30 dBFS lies below T - K = -26.2 dB: once the gain has reached 1 it stays exactly 1.
    const Signal quiet = Signal::Sine(1000.0, 0.031622777f);
    ModuleHarness h(new CCompressor);
    h.SetInput(quiet);
    h.RenderUntil(long(kRate));
    EXPECT_EQ(dynamicstest::FirstDifference(h.Left(), quiet, size_t(0.1 * kRate), kRate), -1);
    // The first samples after the reset fade in.
    EXPECT_LT(std::fabs(h.Left()[1]), std::fabs(quiet.amplitude * std::sin(2.0 * M_PI * 1000.0 / kRate)));
}

TEST(Compressor, SideChainDucksAQuietInput)
{
    const Signal quiet = Signal::Sine(1000.0, 0.031622777f);
    {
        // Mix 1: the detector hears only the side-chain, here a full-scale sine.
        ModuleHarness h(new CCompressor);
        h.SetInput(quiet);
        h.Set("Mix", 1.0f);
        dynamicstest::Modulation side(h, "Sidechain", new dynamicstest::CSineSource(1000.0, 1.0f, kRate));
        h.RenderUntil(long(3 * kRate));
        const double out = testsupport::RmsOf(h.Left(), size_t(2 * kRate), size_t(3 * kRate));
        EXPECT_NEAR(Db(out / (quiet.amplitude * std::sqrt(0.5))), -2.4, 0.3);
    }
    {
        // Without a side-chain signal the detector hears silence: the input passes.
        ModuleHarness h(new CCompressor);
        h.SetInput(Signal::Sine(1000.0, 1.0f));
        h.Set("Mix", 1.0f);
        h.RenderUntil(long(kRate));
        EXPECT_EQ(dynamicstest::FirstDifference(h.Left(), Signal::Sine(1000.0, 1.0f), size_t(0.1 * kRate), kRate), -1);
    }
}

TEST(Compressor, OneGainForBothChannels)
{
    ModuleHarness h(new CCompressor);
    h.Module()->m_iChannels = 2;
    const Signal loud = Signal::Sine(1000.0, 1.0f), soft = Signal::Sine(300.0, 0.1f);
    h.SetInput(loud, soft);
    h.RenderUntil(long(2 * kRate));
    const size_t a = size_t(kRate), b = size_t(2 * kRate);
    const double left = Db(testsupport::RmsOf(h.Left(), a, b) / std::sqrt(0.5));
    const double right = Db(testsupport::RmsOf(h.Right(), a, b) / (0.1 * std::sqrt(0.5)));
    EXPECT_LT(left, -1.0);
    EXPECT_NEAR(right, left, 0.02);
}

// Frames until the output of a step to a steady level has covered 90 % of its way down.
long SettleFrames(int attackRange)
{
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::DC(0.5f));
    h.Set("Mode", 0.0f);
    h.Set("Ratio", 1.0f);
    h.Set("Attack", 1.0f);
    h.SetOption("Attack", attackRange);
    h.Render(200);
    const double final = h.Left().back();
    for (size_t i = 64; i < h.Frames(); i++)
        if (h.Left()[i] <= final + 0.1 * (0.5 - final)) return long(i);
    return -1;
}

TEST(Compressor, AttackRangeScalesTheAttackTime)
{
    // Attack 1 with the ranges 10 ms and 100 ms: time constants of table entries 6 and 52.
    const long fast = SettleFrames(0), slow = SettleFrames(2);
    ASSERT_GT(fast, 0);
    ASSERT_GT(slow, 0);
    EXPECT_NEAR(double(slow) / double(fast), 52.0 / 6.0, 0.1 * 52.0 / 6.0);
}

TEST(Compressor, SilenceAfterALoudPassageEndsRenderingOnceTheGainHasRecovered)
{
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::Burst(0, 22050, 1000.0, 1.0f));
    h.Set("Release", 0.05f);   // 50 ms
    h.Render(200);
    auto* c = static_cast<CCompressor*>(h.Module());
    EXPECT_EQ(c->m_fGain, 1.0f);
    EXPECT_GE(c->m_iUnityRun, 256);
    EXPECT_TRUE(c->m_pOutput->m_bSilent);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), 22050 + 256, h.Frames()), 0.0);
}

TEST(Compressor, MonitorHoldsTheGainTimes3Point99)
{
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::DC(0.5f));
    h.Set("Mode", 0.0f);
    h.Set("Attack", 0.0f);
    h.Set("Monitor", 1.0f);
    h.Render(20);
    auto* c = static_cast<CCompressor*>(h.Module());
    const CSignalBuffer& m = c->m_Monitor;
    ASSERT_TRUE(c->m_bMonitorMade);
    ASSERT_EQ(m.m_iLength, 256);
    const float* read = m.m_pHistory[0] + size_t(m.m_iReadBlock) * size_t(m.m_iCapacity);
    EXPECT_NEAR(read[255], c->m_fGain * 3.99f, 1e-6);
    EXPECT_NEAR(read[255] / 3.99 * 0.5, h.Left().back(), 1e-6);
}

TEST(Compressor, NonFiniteInputLeavesNoStuckState)
{
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::DC(std::nanf("")));
    h.Render(2);
    h.SetInput(Signal::Sine(1000.0, 0.031622777f));
    h.Module()->Reset();   // a broken output stays silent until a reset
    h.Render(40);
    auto* c = static_cast<CCompressor*>(h.Module());
    EXPECT_TRUE(std::isfinite(c->m_Detector.m_fEnvelope));
    EXPECT_EQ(c->m_fGain, 1.0f);
}

// ---------------------------------------------------------------------------------------
// Time constants.

TEST(DynamicsTimeConstants, ConstructionLeavesTheThreadsTableAlone)
{
    // Voice clones are constructed on the audio thread in the middle of a block.
    BuildTimeConstantTable(48000.0f);
    std::unique_ptr<CCompressor> c(new CCompressor);
    std::unique_ptr<CMultiComp> m(new CMultiComp);
    std::unique_ptr<CEnvFollow> e(new CEnvFollow);
    EXPECT_EQ(TimeConstantTableRate(), 48000.0f);
    BuildTimeConstantTable(44100.0f);
}

TEST(DynamicsTimeConstants, HandleReadsItsOwnRateEvenWhenTheTablesRunOut)
{
    BuildTimeConstantTable(44100.0f);
    // More rates than the process keeps tables for: a handle then computes its entries.
    for (int k = 0; k < 40; k++) {
        const float rate = 9000.0f + 977.0f * (float)k;
        const TimeConstants t = TimeConstantsFor(rate);
        LevelDetector d;
        SetEnvelopeCoefficients(&d, 10.0f, 1000.0f, t);
        ASSERT_EQ(d.m_fAttack, std::exp(-511.0f / (6.0f * rate))) << rate;
        ASSERT_EQ(d.m_fRelease, std::exp(-511.0f / (511.0f * rate))) << rate;
        // Above 1000 ms both come from the direct formula at the handle's rate.
        SetEnvelopeCoefficients(&d, 10.0f, 2000.0f, t);
        ASSERT_EQ(d.m_fAttack, std::exp(-1999.9999f / (10.5f * rate))) << rate;
    }
    EXPECT_EQ(TimeConstantTableRate(), 44100.0f);   // the thread's table never moved
}

TEST(DynamicsTimeConstants, CoefficientsComeFromTheBlocksRate)
{
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        BuildTimeConstantTable(22050.0f);   // another engine's table on this thread
        ModuleHarness h(new CCompressor, rate);
        h.SetInput(Signal::Sine(1000.0, 0.5f));
        h.Render(2);
        auto* c = static_cast<CCompressor*>(h.Module());
        // Attack 0.1 x 500 ms and release 0.3 x 1000 ms: table entries 26 and 154.
        EXPECT_EQ(c->m_Detector.m_fAttack, std::exp(-511.0f / (26.0f * (float)rate)));
        EXPECT_EQ(c->m_Detector.m_fRelease, std::exp(-511.0f / (154.0f * (float)rate)));
    }
    BuildTimeConstantTable(44100.0f);
}

// ---------------------------------------------------------------------------------------
// Value texts: the time knobs show the time the detector uses.

struct TextCase {
    const char* param;
    float value;
    int option;   // -1: the default option
    const char* text;
};

const TextCase kTexts[] = {
    {"Ratio", 0.2f, -1, "1.17:1"},    {"Ratio", 1.0f, -1, "20.00:1"},   {"Thres", 0.33333334f, -1, "-20.00dB"},
    {"Knee", 0.6f, -1, "12.40dB"},    {"Mix", 0.3f, -1, "INP/SC"},      {"Gain", 1.0f, -1, "20.0dB"},
    {"Attack", 0.1f, -1, "50.0ms"},   {"Release", 0.3f, -1, "300.0ms"}, {"Attack", 0.5f, 0, "5.0ms"},
    {"Release", 0.5f, 8, "5000.0ms"},
};

TEST(Compressor, ValueTextsShowTheValuesUsed)
{
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(std::string(c.param) + " " + c.text);
        ModuleHarness h(new CCompressor);
        h.Set(c.param, c.value);
        if (c.option >= 0) h.SetOption(c.param, c.option);
        if (c.option < 0) {
            EXPECT_STREQ(h.Param(c.param)->GetValueText(), c.text);   // as constructed
        }
        h.SetInput(Signal::Sine(1000.0, 0.1f));
        h.Render(1);
        EXPECT_STREQ(h.Param(c.param)->GetValueText(), c.text);
    }
}

TEST(Compressor, StoredOptionIndicesOutsideTheListAreBounded)
{
    ModuleHarness h(new CCompressor);
    h.SetInput(Signal::Sine(1000.0, 1.0f));
    h.Param("Attack")->m_iRangeIndex = 1000000;
    h.Param("Release")->m_iRangeIndex = -5;
    h.Param("Mode")->m_fValue = 77.0f;
    h.Param("Knee")->m_fValue = -0.0526315f;   // a knee width of 0 dB
    h.Render(8);
    EXPECT_TRUE(dynamicstest::AllFinite(h.Left()));
    auto* c = static_cast<CCompressor*>(h.Module());
    EXPECT_EQ(c->m_fAttackRange, 10000.0f);
    EXPECT_EQ(c->m_fReleaseRange, 10.0f);
}

}   // namespace

// A knob change reaches the gain while it glides whenever any parameter is modulated, the
// side-chain included: with "Sidechain" fed (a silent side-chain, "Mix" 0) a loud tone under a
// threshold of 0 dB passes at unity; "Thres" turned down to -30 dB between two blocks brings the
// tone down by about 23 dB within the next block already, as a modulated "Attack" does.
TEST(Compressor, SideChainedKnobChangeReachesTheGainInTheSameBlock)
{
    for (const char* moved : {"Sidechain", "Mix", "Attack"}) {
        SCOPED_TRACE(moved);
        ModuleHarness h(new CCompressor);
        h.Set("Mode", 0.0f);   // peak detector
        h.Set("Knee", 0.0f);
        h.Set("Ratio", 1.0f);
        h.Set("Thres", 1.0f);
        h.SetInput(Signal::Sine(1000.0, 0.5f));
        // A silent source: the parameter's signal is its own value.
        dynamicstest::Modulation m(h, moved, new dynamicstest::CSineSource(1000.0, 0.0f, kRate));
        h.RenderUntil(long(kRate / 2));
        const size_t before = h.Frames();
        EXPECT_NEAR(Db(testsupport::RmsOf(h.Left(), before - 256, before) / (0.5 * std::sqrt(0.5))), 0.0, 0.1);
        h.Set("Thres", 0.0f);
        h.RenderUntil(long(before + 256));
        const double late = Db(testsupport::RmsOf(h.Left(), before + 128, before + 256) / (0.5 * std::sqrt(0.5)));
        EXPECT_LT(late, -18.0);
    }
}
