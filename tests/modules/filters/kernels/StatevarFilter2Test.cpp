#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "HostTiming.h"
#include "modules/filters/kernels/StatevarFilter2.h"

#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };

// Damping k = 2 - 2 (0.984252 r A)^(1/4), A = 1 ("Fixed Q") or growing with c ("Analog Q").
double Damping(double c, double r, int resoOption)
{
    double A = 1.0;
    if (resoOption != 0) A = c * c * 0.5 / (c * c * 0.99 + 0.00999999) + 0.5;
    return 2.0 - 2.0 * (double)root4a((float)(r * 0.984252 * A));
}

// Gain in dB of the filter: the analogue state-variable prototype taken through the bilinear
// transform with the cutoff pre-warped, so w = tan(pi f / rate) / tan(pi fc / rate).
double ExpectedDb(int mode, double hz, double fc, double k, bool twoStages, double rate = kRate)
{
    const double w = std::tan(M_PI * hz / rate) / std::tan(M_PI * fc / rate);
    std::complex<double> s(0.0, w);
    std::complex<double> d = s * s + k * s + 1.0;
    std::complex<double> h = mode == LP ? 1.0 / d : mode == HP ? s * s / d : mode == BP ? s / d : (s * s + 1.0) / d;
    double g = std::abs(h);
    return ToDb(twoStages ? g * g : g);
}

double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 30000)
{
    return KernelToneDb<StatevarFilter2>(mode, hz, c, settle);
}

std::vector<float> Noise(size_t n)
{
    return KernelNoise(n, 7, 1.0f, 5000);
}

}   // namespace

// Per mode, type and resonance: the gain at the cutoff and one and two octaves away.
TEST(StatevarFilter2, ResponseIsThePrewarpedPrototype)
{
    struct Row {
        int mode;
        int type;
        float reso;
        int resoOption;
        float position;
        double w;
    };
    const Row rows[] = {
        // no resonance: critically damped, -6 dB at the cutoff in the pass modes
        {LP, 0, 0.0f, 1, 0.5f, 1.0},
        {HP, 0, 0.0f, 1, 0.5f, 1.0},
        {BP, 0, 0.0f, 1, 0.5f, 1.0},
        {LP, 0, 0.0f, 1, 0.5f, 0.25},
        {LP, 0, 0.0f, 1, 0.5f, 2.0},
        {LP, 0, 0.0f, 1, 0.5f, 4.0},
        {HP, 0, 0.0f, 1, 0.5f, 4.0},
        {HP, 0, 0.0f, 1, 0.5f, 0.5},
        {HP, 0, 0.0f, 1, 0.5f, 0.25},
        {BP, 0, 0.0f, 1, 0.5f, 0.25},
        {BP, 0, 0.0f, 1, 0.5f, 4.0},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.25},
        {NOTCH, 0, 0.0f, 1, 0.5f, 4.0},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.5},
        // high cutoffs: the pre-warping keeps the cutoff where the map puts it
        {LP, 0, 0.0f, 1, 0.9f, 1.0},
        {LP, 0, 0.0f, 1, 0.9f, 0.25},
        {HP, 0, 0.5f, 0, 0.95f, 1.0},
        // resonance: peak 1/k at the cutoff
        {LP, 0, 0.5f, 0, 0.5f, 1.0},
        {HP, 0, 0.5f, 0, 0.5f, 1.0},
        {BP, 0, 0.5f, 0, 0.5f, 1.0},
        {LP, 0, 0.9f, 1, 0.5f, 1.0},
        {BP, 0, 0.9f, 1, 0.5f, 2.0},
        {LP, 0, 1.0f, 0, 0.5f, 1.0},
        // "Analog Q" resonates less at low cutoffs
        {LP, 0, 1.0f, 1, 0.2f, 1.0},
        {LP, 0, 0.9f, 0, 0.2f, 1.0},
        // four poles: "4 Pole" scales the resonance by 0.5263158, types 2 ... 10 do not
        {LP, 1, 0.0f, 1, 0.5f, 1.0},
        {LP, 1, 0.0f, 1, 0.5f, 2.0},
        {LP, 1, 0.0f, 1, 0.5f, 4.0},
        {HP, 1, 0.0f, 1, 0.5f, 0.25},
        {BP, 1, 0.0f, 1, 0.5f, 1.0},
        {NOTCH, 1, 0.0f, 1, 0.5f, 0.25},
        {LP, 1, 0.8f, 0, 0.5f, 1.0},
        {LP, 2, 0.8f, 0, 0.5f, 1.0},
        {BP, 10, 0.6f, 0, 0.5f, 1.0},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.resoOption;
        c.type = r.type;
        const double k = Damping(r.position, r.type == 1 ? r.reso * 0.5263158 : r.reso, r.resoOption);
        const double fc = PositionHz(r.position);
        const double expected = ExpectedDb(r.mode, fc * r.w, fc, k, r.type != 0);
        EXPECT_NEAR(MeasureDb(r.mode, fc * r.w, c), expected, 0.1)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.resoOption
            << " position " << r.position << " at " << r.w << " x cutoff";
    }
    // The anchors of the formula: -6.02 dB at the cutoff, a peak of 1/k with resonance.
    Controls c;
    c.cutoff = 0.5f;
    EXPECT_NEAR(MeasureDb(LP, PositionHz(0.5f), c), -6.02, 0.1);
    c.reso = 1.0f;
    c.resoOption = 0;
    EXPECT_GT(MeasureDb(LP, PositionHz(0.5f), c), 40.0);   // k = 0.0079: +42 dB
}

TEST(StatevarFilter2, NotchIsDeepAtTheCutoff)
{
    for (float position : {0.3f, 0.5f, 0.8f})
        for (int type : {0, 1}) {
            Controls c;
            c.cutoff = position;
            c.type = type;
            c.reso = 0.5f;
            EXPECT_LT(MeasureDb(NOTCH, PositionHz(position), c), -50.0) << position << " type " << type;
        }
}

TEST(StatevarFilter2, CutoffsAtOrAboveHalfTheRateAreHeld)
{
    // At 32 kHz, positions whose Hz reach half the rate act as one filter just below it and
    // stay stable at full resonance.
    const int savedRate = g_iSampleRate;
    g_iSampleRate = 32000;
    const std::vector<float> x = Noise(16384);
    Controls c;
    c.mapMode = 0;
    c.reso = 1.0f;
    c.resoOption = 0;
    c.cutoff = 0.9f;   // 17820 Hz
    StatevarFilter2 a, b, d;
    std::vector<float> ya = Render(a, x, c);
    c.cutoff = 1.0f;   // 22000 Hz
    std::vector<float> yb = Render(b, x, c);
    c.cutoff = 0.85f;   // 15895 Hz: below half the rate, a different filter
    std::vector<float> yd = Render(d, x, c);
    g_iSampleRate = savedRate;
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
    EXPECT_NE(0, std::memcmp(ya.data(), yd.data(), ya.size() * sizeof(float)));
    EXPECT_LT(testsupport::Peak(ya), 300.0);
}

TEST(StatevarFilter2, StaysFiniteAndBoundedAtTheExtremes)
{
    const std::vector<float> x = Noise(44100);
    struct Row {
        float cutoff;
        int type;
        int option;
        float sat;
        float drive;
        float mod;
    };
    const Row rows[] = {
        {0.0f, 0, 0, 0.0f, 0.0f, 0.0f},     {1.0f, 0, 0, 0.0f, 0.0f, 0.0f},  {0.0f, 2, 0, 0.0f, 0.0f, 0.0f},
        {1.0f, 2, 0, 0.0f, 0.0f, 0.0f},     {0.0f, 0, 0, 1.0f, 1.0f, 0.0f},  {1.0f, 1, 1, 1.0f, 0.0f, 0.0f},
        {0.5f, 2, 0, 1.0f, 1.0f, 1e9f},     {0.5f, 2, 0, 0.0f, 0.0f, -1e9f}, {0.5f, 0, 0, 0.5f, 1.0f, NAN},
        {0.5f, 0, 1, 0.0f, 0.0f, INFINITY},
    };
    for (const Row& r : rows)
        for (int mode = 0; mode < 4; ++mode) {
            Controls c;
            c.cutoff = r.cutoff;
            c.reso = 1.0f;
            c.resoOption = r.option;
            c.type = r.type;
            c.sat = r.sat;
            c.drive = r.drive;
            if (r.mod != 0.0f || std::isnan(r.mod)) {
                c.cutoffMod.assign(x.size(), r.mod);
                c.resoMod.assign(x.size(), r.mod);
            }
            StatevarFilter2 k;
            k.SetMode(mode);
            std::vector<float> y = Render(k, x, c);
            bool finite = true;
            for (float v : y) finite = finite && std::isfinite(v);
            EXPECT_TRUE(finite) << "mode " << mode << " cutoff " << r.cutoff << " mod " << r.mod;
            // Full resonance peaks at 1/k = 127 per stage; nothing grows beyond that.
            const double bound = r.type ? 127.0 * 127.0 * 2 : 127.0 * 2;
            EXPECT_LT(testsupport::Peak(y), bound) << "mode " << mode << " cutoff " << r.cutoff;
        }
}

TEST(StatevarFilter2, SaturationShapesOnlyWhenSatIsOn)
{
    const double f0 = 200.0;
    auto render = [&](const Controls& c, double amp) {
        StatevarFilter2 k;
        k.SetMode(BP);
        return Render(k, Sine(f0, 32768, amp), c);
    };
    auto third = [&](const std::vector<float>& y) {
        return ToDb(ToneAmplitude(y.data() + 16384, 16384, 3 * f0, kRate) /
                    ToneAmplitude(y.data() + 16384, 16384, f0, kRate));
    };
    Controls c;
    c.cutoff = HzPosition((float)f0);
    c.reso = 0.5f;
    const std::vector<float> plain = render(c, 4.0);
    EXPECT_LT(third(plain), -90.0);
    c.drive = 1.0f;   // Drive alone changes nothing
    const std::vector<float> driven = render(c, 4.0);
    EXPECT_EQ(0, std::memcmp(plain.data(), driven.data(), plain.size() * sizeof(float)));
    c.sat = 1.0f;
    c.drive = 0.0f;
    const double soft = third(render(c, 4.0));
    c.drive = 1.0f;
    const double hard = third(render(c, 4.0));
    EXPECT_GT(soft, -40.0);
    EXPECT_GT(hard, soft);
    // Quiet signals pass the saturator nearly unchanged.
    Controls q = c;
    q.sat = 0.0f;
    const std::vector<float> a = render(q, 0.001), b = render(c, 0.001);
    EXPECT_NEAR(
        ToDb(ToneAmplitude(b.data() + 16384, 16384, f0, kRate) / ToneAmplitude(a.data() + 16384, 16384, f0, kRate)),
        0.0, 0.2);
}

TEST(StatevarFilter2, ResetModeChangeAndClone)
{
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 0.9f;
    c.type = 2;
    const std::vector<float> burst = Sine(460.0, 2048), silence(2048, 0.0f);
    StatevarFilter2 k;
    k.SetMode(BP);
    Render(k, burst, c);
    std::unique_ptr<FilterCode> clone(k.Clone());
    EXPECT_GT(testsupport::Peak(Render(k, silence, c)), 1e-3);   // rings on across blocks
    Render(k, burst, c);
    k.Reset();
    EXPECT_EQ(testsupport::Peak(Render(k, silence, c)), 0.0);

    ASSERT_NE(dynamic_cast<StatevarFilter2*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, BP);
    EXPECT_STREQ(clone->m_szName, "Bandpass");
    StatevarFilter2 fresh;
    fresh.SetMode(BP);
    std::vector<float> a = Render(*clone, burst, c), b = Render(fresh, burst, c);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));

    // A mode change clears the first stage only: with one stage the filter falls silent.
    c.type = 0;
    StatevarFilter2 m;
    Render(m, burst, c);
    m.SetMode(HP);
    EXPECT_EQ(testsupport::Peak(Render(m, silence, c)), 0.0);
    StatevarFilter2 unnamed;
    EXPECT_STREQ(unnamed.m_szName, "Statevar2");
}
