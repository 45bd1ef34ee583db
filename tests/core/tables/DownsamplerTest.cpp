// The halfband decimator: state after Init, timing, DC, and its response measured from tones,
// compared with the response its allpass coefficients imply.
#include "Downsampler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const double kRate = 44100.0;   // output rate

const std::vector<double> kCoef1 = {0.10717216666456461, 0.5309043503319031};
const std::vector<double> kCoef2 = {0.05574868081130205, 0.24305119574153072, 0.646699131192682};
const std::vector<double> kCoef3 = {0.04189399199765617, 0.168903482439952, 0.39056077292116603, 0.7438957482684793};
const std::vector<double> kCoef4 = {0.036681502163648017, 0.13654762463195794, 0.27463175937945444, 0.4231386174365671,
                                    0.5610986978791953,   0.6775400499741618,  0.769741833863227,   0.8398896248496389,
                                    0.892260818003879,    0.9315419599631839,  0.9620945483780842,  0.9878163707328959};

// Magnitude of one two-path halfband stage at w (radians per input sample): the path of the
// earlier sample of each pair holds the odd-numbered coefficients and one sample of delay, the
// other the even-numbered ones; each coefficient a is the allpass (a + z^-2) / (1 + a z^-2).
double StageGain(const std::vector<double>& c, double w)
{
    std::complex<double> earlier = 1, later = 1;
    const std::complex<double> z2 = std::polar(1.0, -2 * w);
    for (size_t i = 0; i < c.size(); ++i) {
        std::complex<double> ap = (c[i] + z2) / (1.0 + c[i] * z2);
        if (i & 1)
            earlier *= ap;
        else
            later *= ap;
    }
    return std::abs(0.5 * (std::polar(1.0, -w) * earlier + later));
}

// Gain of the cascade for a tone of hz (below the output rate) at 16 or 8 times the rate.
double CascadeGain(double hz, int factor)
{
    double g = 1;
    if (factor == 16) g *= StageGain(kCoef1, 2 * kPi * hz / (16 * kRate));
    g *= StageGain(kCoef2, 2 * kPi * hz / (8 * kRate));
    g *= StageGain(kCoef3, 2 * kPi * hz / (4 * kRate));
    g *= StageGain(kCoef4, 2 * kPi * hz / (2 * kRate));
    return g;
}

// Decimates one second of a sine of hz rendered at factor times the rate.
std::vector<float> Decimate(double hz, int factor)
{
    KDownsampler d;
    d.Init();
    std::vector<float> out;
    const int n = factor * (int)kRate;
    for (int i = 0; i < n; ++i) {
        float x = (float)std::sin(2 * kPi * hz * i / (factor * kRate));
        float y;
        if (factor == 16 ? d.Put16(x, &y) : d.Put8(x, &y)) out.push_back(y);
    }
    return out;
}

TEST(Downsampler, InitLoadsTheCoefficientsIntoTheirLanes)
{
    KDownsampler d;
    std::memset((void*)&d, 0x5a, sizeof d);
    d.Init();
    auto lanes = [](const KFloat4& v, float a, float b, float c, float e) {
        EXPECT_EQ(v[0], a);
        EXPECT_EQ(v[1], b);
        EXPECT_EQ(v[2], c);
        EXPECT_EQ(v[3], e);
    };
    auto f = [](double x) { return (float)x; };
    lanes(d.m_vStage4[1], f(kCoef4[1]), f(kCoef4[0]), f(kCoef4[3]), f(kCoef4[2]));
    lanes(d.m_vStage4[3], f(kCoef4[5]), f(kCoef4[4]), f(kCoef4[7]), f(kCoef4[6]));
    lanes(d.m_vStage4[5], f(kCoef4[9]), f(kCoef4[8]), f(kCoef4[11]), f(kCoef4[10]));
    lanes(d.m_vStage3[1], f(kCoef3[1]), f(kCoef3[0]), f(kCoef3[3]), f(kCoef3[2]));
    lanes(d.m_vStage2[1], f(kCoef2[1]), f(kCoef2[0]), 1.0f, f(kCoef2[2]));
    lanes(d.m_vStage1[1], f(kCoef1[1]), f(kCoef1[0]), 0.0f, 0.0f);
    for (const KFloat4* m : {&d.m_vStage4[0], &d.m_vStage4[2], &d.m_vStage4[4], &d.m_vStage4[6], &d.m_vStage3[0],
                             &d.m_vStage3[2], &d.m_vStage2[0], &d.m_vStage2[2], &d.m_vStage1[0], &d.m_vStage1[2]})
        lanes(*m, 0, 0, 0, 0);
    EXPECT_EQ(d.m_pRing, d.m_fRing);
    EXPECT_EQ(d.m_iRingIndex, 0);
    for (float v : d.m_fRing) EXPECT_EQ(v, 0.0f);

    // The second initialiser gives the same state.
    KDownsampler e;
    std::memset((void*)&e, 0x33, sizeof e);
    e.Init8();
    const size_t state = (size_t)((const char*)&d.m_pRing - (const char*)&d);   // everything before the ring pointer
    EXPECT_EQ(std::memcmp((const void*)&d, (const void*)&e, state), 0);
    EXPECT_EQ(e.m_pRing, e.m_fRing);
    EXPECT_EQ(e.m_iRingIndex, 0);
}

TEST(Downsampler, OneOutputPerBlockOfInputs)
{
    for (int factor : {16, 8}) {
        SCOPED_TRACE(factor);
        KDownsampler d;
        d.Init();
        int outputs = 0;
        for (int i = 0; i < factor * 37; ++i) {
            float y = 99;
            bool produced = factor == 16 ? d.Put16(0.0f, &y) : d.Put8(0.0f, &y);
            EXPECT_EQ(produced, (i + 1) % factor == 0) << i;
            if (produced) {
                ++outputs;
                EXPECT_EQ(y, 0.0f);   // zeros decimate to zeros
            }
        }
        EXPECT_EQ(outputs, 37);
        EXPECT_EQ(d.m_iRingIndex, 0);
    }
}

TEST(Downsampler, ConstantSettlesToItself)
{
    for (int factor : {16, 8}) {
        for (float level : {1.0f, -0.25f}) {
            SCOPED_TRACE(factor * 10 + level);
            KDownsampler d;
            d.Init();
            float y = 0;
            for (int i = 0; i < factor * 2000; ++i) factor == 16 ? d.Put16(level, &y) : d.Put8(level, &y);
            EXPECT_NEAR(y, level, 1e-5);
        }
    }
}

TEST(Downsampler, DecimateMatchesRingCalls)
{
    // Decimate16 on a filled ring and Put16 sample by sample are the same filter.
    KDownsampler a, b;
    a.Init();
    b.Init();
    for (int block = 0; block < 50; ++block) {
        float y = 0;
        for (int j = 0; j < 16; ++j) {
            float x = (float)std::sin(0.37 * (block * 16 + j));
            a.Put16(x, &y);
            b.m_pRing[j] = x;
        }
        EXPECT_EQ(y, b.Decimate16());
    }
}

TEST(Downsampler, ResponseFollowsTheCoefficients)
{
    // Tones as fractions of the output rate. Below half the rate they pass; above it they fold
    // back to rate - hz, attenuated as the cascade of allpass pairs implies (over 100 dB).
    struct Case {
        int factor;
        double fraction;
    } cases[] = {
        {16, 0.05}, {16, 0.2},  {16, 0.4}, {16, 0.45}, {16, 0.55}, {16, 0.6}, {16, 0.7},
        {16, 0.8},  {16, 0.95}, {8, 0.1},  {8, 0.4},   {8, 0.6},   {8, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor * 1000 + c.fraction);
        const double hz = c.fraction * kRate;
        const double expected = CascadeGain(hz, c.factor);
        std::vector<float> out = Decimate(hz, c.factor);
        ASSERT_EQ(out.size(), (size_t)kRate);
        const double heard = c.fraction < 0.5 ? hz : kRate - hz;
        const double measured = testsupport::ToneAmplitude(out.data() + 4096, out.size() - 4096, heard, kRate);
        const double expectedDb = 20 * std::log10(expected), measuredDb = 20 * std::log10(measured);
        if (c.fraction < 0.5) {
            EXPECT_NEAR(measuredDb, expectedDb, 0.02);
            EXPECT_GT(measuredDb, -0.01);
        } else {
            EXPECT_NEAR(measuredDb, expectedDb, 1.5);
            EXPECT_LT(measuredDb, -100.0);
        }
    }
}

}   // namespace
