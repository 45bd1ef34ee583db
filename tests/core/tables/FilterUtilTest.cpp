// Parameter ramps, the fast approximations, the filter frequency map and the shelf section.
#include "FilterUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------
// KRamp

TEST(Ramp, IdleTakesTheFirstTargetAtOnce)
{
    KRamp r;
    r.Init(64);
    EXPECT_TRUE(r.IsIdle());
    r.SetTarget(0.8f);
    EXPECT_EQ(r.m_fValue, 0.8f);
    EXPECT_TRUE(r.IsIdle());
    r.SetTarget(0.3f);   // still idle: no advance yet
    EXPECT_EQ(r.m_fValue, 0.3f);
    r.Advance();   // now at rest: further changes glide
    EXPECT_EQ(r.m_iRemaining, 0);
    EXPECT_EQ(r.m_fValue, 0.3f);
}

TEST(Ramp, GlidesOverItsStepsAndLandsExactly)
{
    struct Case {
        int steps;
        float from, to;
    } cases[] = {
        {64, 0.0f, 0.5f},
        {256, 1.0f, 0.1f},
        {1, 0.2f, 0.9f},
        {1024, -3.0f, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        KRamp r;
        r.Init(c.steps);
        r.SetTarget(c.from);
        r.Advance();
        r.SetTarget(c.to);
        EXPECT_TRUE(r.IsRunning());
        for (int i = 1; i < c.steps; ++i) {
            r.Advance();
            EXPECT_NE(r.m_fValue, c.to);
            // Linear: each sample one step further.
            EXPECT_NEAR(r.m_fValue, c.from + (c.to - c.from) * i / c.steps, 1e-5 * (1 + std::fabs(c.to - c.from)));
        }
        r.Advance();
        EXPECT_EQ(r.m_fValue, c.to);
        EXPECT_EQ(r.m_iRemaining, 0);
        r.Advance();
        EXPECT_EQ(r.m_fValue, c.to);
    }
}

TEST(Ramp, SmallChangesSnapAndEqualTargetsStop)
{
    KRamp r;
    r.Init(64);
    r.SetTarget(0.5f);
    r.Advance();
    r.SetTarget(0.50005f);   // within 1e-4: snaps, idle again
    EXPECT_EQ(r.m_fValue, 0.50005f);
    EXPECT_TRUE(r.IsIdle());

    r.Advance();
    r.SetTarget(1.0f);
    for (int i = 0; i < 10; ++i) r.Advance();
    const float mid = r.m_fValue;
    r.SetTarget(mid);   // exactly the current value: the ramp stops where it is
    EXPECT_EQ(r.m_iRemaining, 0);
    EXPECT_EQ(r.m_fIncrement, 0.0f);
    r.Advance();
    EXPECT_EQ(r.m_fValue, mid);

    // A new length applies to the next glide, not to the one running.
    r.SetTarget(0.0f);
    const int left = r.m_iRemaining;
    r.SetSteps(8);
    EXPECT_EQ(r.m_iRemaining, left);
    EXPECT_EQ(r.m_fStepRecip, 0.125f);
}

// ---------------------------------------------------------------------------------------
// Fast approximations against the library functions, within the errors their formulas imply.

TEST(FastMath, Exp2WithinItsError)
{
    double worst = 0;
    for (double x = -30; x < 30; x += 0.00123) {
        float a = exp2a((float)x);
        worst = std::max(worst, std::fabs(a / std::exp2((double)(float)x) - 1.0));
    }
    EXPECT_LT(worst, 0.003);
    EXPECT_GT(worst, 0.001);   // it is an approximation, not the library function
    for (int i = -126; i < 128; ++i) EXPECT_EQ(exp2a((float)i), std::ldexp(1.0f, i)) << i;
    EXPECT_TRUE(std::isinf(exp2a(1000.0f)));
    EXPECT_GT(exp2a(-1000.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(exp2a(NAN)));
}

TEST(FastMath, Log2WithinItsError)
{
    double worst = 0;
    for (double x = 1e-8; x < 1e8; x *= 1.000137) {
        worst = std::max(worst, std::fabs(log2a((float)x) - std::log2((double)(float)x)));
    }
    EXPECT_LT(worst, 0.008);
    EXPECT_GT(worst, 0.002);
    for (int i = -30; i <= 30; ++i) EXPECT_EQ(log2a(std::ldexp(1.0f, i)), (float)i) << i;
    // exp2a and log2a undo each other closely.
    for (float x = -10; x < 10; x += 0.37f) EXPECT_NEAR(log2a(exp2a(x)), x, 0.015) << x;
}

TEST(FastMath, RootsWithinTheirError)
{
    double worstSqrt = 0, worstRoot4 = 0;
    for (double x = 1e-10; x < 1e10; x *= 1.00071) {
        float f = (float)x;
        worstSqrt = std::max(worstSqrt, std::fabs(sqrta(f) / std::sqrt((double)f) - 1.0));
        worstRoot4 = std::max(worstRoot4, std::fabs(root4a(f) / std::pow((double)f, 0.25) - 1.0));
    }
    EXPECT_LT(worstSqrt, 0.062);
    EXPECT_LT(worstRoot4, 0.062);
    struct Case {
        float x, sqrt, root4;
    } exact[] = {{1, 1, 1}, {4, 2, 1.5f}, {16, 4, 2}, {0.25f, 0.5f, 0.75f}, {2, 1.5f, 1.25f}};
    for (const Case& c : exact) {
        EXPECT_EQ(sqrta(c.x), c.sqrt) << c.x;
        EXPECT_EQ(root4a(c.x), c.root4) << c.x;
    }
    EXPECT_EQ(sqrta(-1.0f), 0.0f);
    EXPECT_EQ(root4a(-1.0f), 0.0f);
}

TEST(FastMath, SaturationCurve)
{
    struct Case {
        float y, t;
    } cases[] = {
        {0.0f, 0.0f}, {1.0f, 10.0f / 22.0f}, {-2.0f, -32.0f / 44.0f}, {1e30f, 1.0f}, {-1e30f, -1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(SatShaper(c.y), c.t) << c.y;
    EXPECT_NEAR(SatShaper(1e-3f) / 1e-3f, 0.5, 1e-3);
    EXPECT_EQ(SatShaper(INFINITY), 1.0f);
    for (float y = 0.01f; y < 1e6f; y *= 1.7f) {
        EXPECT_EQ(SatShaper(-y), -SatShaper(y));
        EXPECT_LE(SatShaper(y), 1.000001f);   // within rounding of its limit
        if (y < 10.0f) {
            EXPECT_GT(SatShaper(y * 1.7f), SatShaper(y));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Frequency map

TEST(FilterUtil, InitLeavesTheMapUnbuilt)
{
    KFilterUtil u;
    EXPECT_EQ(u.m_iMapMode, -1);
    EXPECT_EQ(u.m_fMinFreq, -1.0f);
    EXPECT_EQ(u.m_fMaxFreq, -1.0f);
    EXPECT_EQ(u.m_fLogRange, 1.0f);
    EXPECT_EQ(u.m_fQuadRange, 1.0f);
    EXPECT_EQ(u.m_iResoOption, 1);
    EXPECT_EQ(u.m_iModeIndex, 0);
    EXPECT_EQ(u.m_iLastModeIndex, -1);
    EXPECT_EQ(u.m_bChanged, 1);
    const int steps[4] = {64, 64, 256, 64};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u.m_Ramp[i].m_iSteps, steps[i]);
        EXPECT_TRUE(u.m_Ramp[i].IsIdle());
    }
    EXPECT_EQ(u.PositionToFreq(0.5f), 0.0f);
}

TEST(FilterUtil, ExponentialMapOfTheEngineLimits)
{
    KShelfSection s;
    EXPECT_EQ(s.m_iMapMode, 1);
    EXPECT_EQ(s.m_fMinFreq, 10.0f);
    EXPECT_EQ(s.m_fMaxFreq, 22000.0f);
    EXPECT_FLOAT_EQ(s.m_fLogRange, 11.1066256f);
    EXPECT_EQ((int)(exp2a(s.m_fLogRange) * 10.0f), 22000);
    EXPECT_EQ(s.m_fQuadOffset, 10.0f);
    EXPECT_EQ(s.m_fQuadRange, 21990.0f);
    EXPECT_EQ(s.FreqTableEntry(0), 10.0f);
    EXPECT_EQ(s.FreqTableEntry(1022), 22000.0f);
    EXPECT_EQ(s.FreqTableEntry(1023), s.FreqTableEntry(1022));
    EXPECT_EQ(s.ParamTableEntry(0), 0.0f);
    EXPECT_EQ(s.ParamTableEntry(1023), s.ParamTableEntry(1022));
    EXPECT_FLOAT_EQ(s.m_fParamScale, 1022.0f / 22000.0f);
    EXPECT_FLOAT_EQ(s.m_fRefPosition, log2a(32.7032f / 10.0f) / s.m_fLogRange);

    // Positions and frequencies.
    EXPECT_NEAR(s.PositionToFreq(0.5f), 470.0, 1.0);
    EXPECT_NEAR(s.FreqToPosition(-1, 1000.0f), 0.5985, 5e-4);
    EXPECT_EQ(s.PositionToFreq(1.7f), 22000.0f);
    EXPECT_EQ(s.PositionToFreq(-0.5f), 10.0f);
    for (int i = 0; i <= 1022; ++i) {
        float p = i * 0.0009784736f;
        // The table follows the formula and the inverse table undoes it (within log2a's error).
        EXPECT_NEAR(s.FreqTableEntry(i), s.PositionToFreq(p), s.FreqTableEntry(i) * 1e-5) << i;
        EXPECT_NEAR(s.FreqToPosition(-1, s.PositionToFreq(p)), p, 1.5e-3) << i;
        if (i > 0) {
            EXPECT_GT(s.FreqTableEntry(i), s.FreqTableEntry(i - 1)) << i;
        }
    }
    // Exponential: equal steps of position are equal musical intervals (about 11.1 octaves).
    EXPECT_NEAR(std::log2(s.PositionToFreq(0.7f) / s.PositionToFreq(0.6f)), 1.1107, 0.01);
}

TEST(FilterUtil, RebuildSwitchesTheCurve)
{
    KFilterUtil u;
    u.RebuildMap(KFilterUtil::MapQuadratic, false);   // offset 0, range = maximum
    EXPECT_EQ(u.m_iMapMode, 0);
    EXPECT_EQ(u.m_fQuadOffset, 0.0f);
    EXPECT_EQ(u.m_fQuadRange, 22000.0f);
    EXPECT_EQ(u.PositionToFreq(0.5f), 5500.0f);
    EXPECT_NEAR(u.FreqTableEntry(511), 22000.0 * std::pow(511 * 0.0009784736, 2), 0.05);
    EXPECT_NEAR(u.FreqToPosition(-1, 5500.0f), 0.5, 0.5 * 0.062);
    EXPECT_NEAR(u.ParamTableEntry(511), std::sqrt(511 / 1022.0), 0.05);
    EXPECT_EQ(u.m_bChanged, 1);

    u.RebuildMap(KFilterUtil::MapQuadratic, true);   // offset = minimum
    EXPECT_EQ(u.m_fQuadOffset, 10.0f);
    EXPECT_EQ(u.m_fQuadRange, 21990.0f);
    EXPECT_EQ(u.PositionToFreq(0.0f), 10.0f);
    EXPECT_EQ(u.ParamTableEntry(0), 0.0f);   // below the offset: position 0

    u.RebuildMap(KFilterUtil::MapExponential, true);
    EXPECT_FLOAT_EQ(u.m_fLogRange, 11.1066256f);
    EXPECT_EQ(u.FreqTableEntry(1022), 22000.0f);

    u.RebuildMap(7, true);   // no such curve: everything maps to 0
    EXPECT_EQ(u.PositionToFreq(0.5f), 0.0f);
    EXPECT_EQ(u.FreqToPosition(-1, 1000.0f), 0.0f);
    for (int i = 0; i < kFreqMapSize; ++i) {
        EXPECT_EQ(u.FreqTableEntry(i), 0.0f);
        EXPECT_EQ(u.ParamTableEntry(i), 0.0f);
    }
}

TEST(FilterUtil, KeyTrackingMovesOneOctavePerOctave)
{
    KFilterUtil u;
    u.RebuildMap(KFilterUtil::MapExponential, true);
    u.m_fRefPosition = u.FreqToPosition(-1, 32.7032f);
    const float octave = 1.0f / u.m_fLogRange;
    for (float hz : {220.0f, 440.0f, 1000.0f, 5000.0f}) {
        float step = u.KeyTrackOffset(2 * hz) - u.KeyTrackOffset(hz);
        EXPECT_NEAR(step, octave, octave * 0.03) << hz;
    }
    EXPECT_NEAR(u.KeyTrackOffset(523.25f), 4 * octave, octave * 0.05);   // C5, four octaves above C1
    EXPECT_NEAR(u.KeyTrackOffset(-523.25f), u.KeyTrackOffset(523.25f), 1e-7);
    // Above the maximum the last entry holds; odd pitches stay finite.
    const float top = u.ParamTableEntry(1022) - u.m_fRefPosition;
    for (float hz : {22000.0f, 30000.0f, 1e12f, (float)INFINITY, (float)NAN})
        EXPECT_EQ(u.KeyTrackOffset(hz), top) << hz;
}

// The stages share the tables of a map: every map of the engine's limits reads one shared
// table, and a map of other limits computes the same entries as the table would hold; key
// tracking reads the same values either way.
TEST(FilterUtil, StagesShareTheTablesOfAMap)
{
    struct Case {
        int mode;
        bool atMinimum;
    };
    const Case cases[] = {{KFilterUtil::MapExponential, true}, {KFilterUtil::MapExponential, false},
                          {KFilterUtil::MapQuadratic, true}, {KFilterUtil::MapQuadratic, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.atMinimum ? " offset at minimum" : ""));
        KFilterUtil a, b;
        a.RebuildMap(c.mode, c.atMinimum);
        b.RebuildMap(c.mode, c.atMinimum);
        ASSERT_NE(a.m_pParamTable, nullptr);
        EXPECT_EQ(a.m_pParamTable, b.m_pParamTable);
        // The same map with limits other than the engine's has no shared table; put back at
        // the engine's limits, its entries are the shared ones, bit for bit.
        KFilterUtil own;
        const float minimum = g_fMinFilterFreq;
        g_fMinFilterFreq = 20.0f;
        own.RebuildMap(c.mode, c.atMinimum);
        g_fMinFilterFreq = minimum;
        EXPECT_EQ(own.m_pParamTable, nullptr);
        EXPECT_EQ(own.m_fMinFreq, 20.0f);
        own.m_fMinFreq = a.m_fMinFreq;
        own.m_fTableMin = a.m_fTableMin;
        own.m_fQuadOffset = own.m_fTableQuadOffset = a.m_fTableQuadOffset;
        own.m_fQuadRange = own.m_fTableQuadRange = a.m_fTableQuadRange;
        own.m_fLogRange = own.m_fTableLogRange = a.m_fTableLogRange;
        own.m_fRefPosition = a.m_fRefPosition = 0.1f;
        for (int i = 0; i < kFreqMapSize; ++i) {
            ASSERT_EQ(own.ParamTableEntry(i), a.m_pParamTable[i]) << i;
            ASSERT_EQ(own.FreqTableEntry(i), a.FreqTableEntry(i)) << i;
        }
        for (float hz : {0.0f, 32.7f, 440.0f, 1234.5f, 21999.0f, 1e9f})
            EXPECT_EQ(own.KeyTrackOffset(hz), a.KeyTrackOffset(hz)) << hz;
    }
    // Before a map is built, and for a mode the map does not know, the tables read 0.
    KFilterUtil none;
    EXPECT_EQ(none.ParamTableEntry(500), 0.0f);
    none.RebuildMap(5, false);
    EXPECT_EQ(none.m_pParamTable, nullptr);
    EXPECT_EQ(none.ParamTableEntry(500), 0.0f);
    EXPECT_EQ(none.FreqTableEntry(500), 0.0f);
    // A stage no longer carries its own tables.
    EXPECT_LT(sizeof(KFilterUtil), 512u);
}

// ---------------------------------------------------------------------------------------
// Shelf section, measured as sound

// Amplitude of a sine of `hz` after the section (steady state).
double ShelfGain(KShelfSection& s, double hz)
{
    const int rate = 44100, n = 16384;
    s.ClearHistory();
    std::vector<float> out(n);
    for (int i = 0; i < n; ++i) out[i] = s.Process((float)std::sin(2 * kPi * hz * i / rate));
    return testsupport::ToneAmplitude(out.data() + 4096, n - 4096, hz, rate);
}

TEST(ShelfSection, DefaultsAfterInit)
{
    KShelfSection s;
    EXPECT_EQ(s.m_Ramp[0].m_fValue, 0.5f);
    EXPECT_EQ(s.m_Ramp[0].m_iSteps, 256);
    EXPECT_EQ(s.m_Ramp[1].m_fValue, 0.70710677f);
    EXPECT_EQ(s.m_GainRamp.m_iSteps, 256);
    EXPECT_EQ(s.m_GainRamp.m_fValue, 0.0f);
    EXPECT_EQ(s.m_iSampleRate, 0);
    EXPECT_EQ(s.m_bChanged, 0);
    EXPECT_EQ(s.m_iModeIndex, 0);
    EXPECT_EQ(s.m_iLastModeIndex, -1);
    EXPECT_EQ(s.m_fB0, 0.0f);
    EXPECT_EQ(s.Process(1.0f), 0.0f);   // no coefficients yet: silence, not noise
}

TEST(ShelfSection, ShelvesByItsGainOnItsSide)
{
    struct Case {
        int type;   // 0 low shelf, 1 high shelf
        float gain;   // A
        double lowHz, lowGain, highHz, highGain, tolerance;
    } cases[] = {
        {0, 0.25f, 30, 0.25, 12000, 1.0, 0.03}, {1, 0.25f, 30, 1.0, 12000, 0.25, 0.03},
        {0, 1.0f, 30, 1.0, 12000, 1.0, 0.01},   {1, 1.0f, 30, 1.0, 12000, 1.0, 0.01},
        {0, 0.0f, 30, 0.0, 12000, 1.0, 0.01},   // gain 0: the low shelf is a highpass
        {1, 0.0f, 30, 1.0, 12000, 0.0, 0.01},   // and the high shelf a lowpass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.gain);
        KShelfSection s;
        s.m_iSampleRate = 44100;
        s.m_iModeIndex = c.type;
        EXPECT_TRUE(s.CheckType());
        EXPECT_FALSE(s.CheckType());
        s.m_Ramp[0].m_fValue = s.FreqToPosition(-1, 1000.0f);   // corner near 1 kHz
        s.m_GainRamp.m_fValue = c.gain;
        s.UpdateCoefficients();
        EXPECT_NEAR(ShelfGain(s, c.lowHz), c.lowGain, c.tolerance);
        EXPECT_NEAR(ShelfGain(s, c.highHz), c.highGain, c.tolerance);
    }
}

TEST(ShelfSection, ChangingTypeClearsTheHistory)
{
    KShelfSection s;
    s.m_iSampleRate = 48000;
    s.CheckType();
    s.m_GainRamp.m_fValue = 0.5f;
    s.UpdateCoefficients();
    for (int i = 0; i < 100; ++i) s.Process(1.0f);
    EXPECT_NE(s.m_fY1, 0.0f);
    s.m_iModeIndex = 1;
    EXPECT_TRUE(s.CheckType());
    EXPECT_EQ(s.m_iLastModeIndex, 1);
    EXPECT_EQ(s.m_fX1, 0.0f);
    EXPECT_EQ(s.m_fX2, 0.0f);
    EXPECT_EQ(s.m_fY1, 0.0f);
    EXPECT_EQ(s.m_fY2, 0.0f);
}

TEST(ShelfSection, OddSettingsStayFinite)
{
    struct Case {
        float position, gain;
        int rate;
    } cases[] = {
        {0.5f, 0.5f, 0},   // no rate yet
        {7.0f, 1.0f, 44100},   // position beyond the map
        {-3.0f, 1.0f, 44100}, {(float)NAN, (float)NAN, 44100},
        {1.0f, 1e-30f, 8000},   // corner above the Nyquist frequency of a low rate
    };
    for (const Case& c : cases) {
        for (int type = 0; type < 2; ++type) {
            KShelfSection s;
            s.m_iModeIndex = type;
            s.m_iSampleRate = c.rate;
            s.m_Ramp[0].m_fValue = c.position;
            s.m_GainRamp.m_fValue = c.gain;
            s.UpdateCoefficients();
            for (float v : {s.m_fNorm, s.m_fA1, s.m_fA2, s.m_fB0, s.m_fB1, s.m_fB2})
                EXPECT_TRUE(std::isfinite(v)) << c.position << " " << type;
        }
    }
}

}   // namespace
