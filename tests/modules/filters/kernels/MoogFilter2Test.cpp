#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "HostTiming.h"
#include "modules/filters/kernels/MoogFilter2.h"

#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;
using testsupport::Peak;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };
using cd = std::complex<double>;

struct RateScope {
    explicit RateScope(int rate) : saved(g_iSampleRate) { g_iSampleRate = rate; }
    ~RateScope() { g_iSampleRate = saved; }
    int saved;
};

// Feedback amount and output gain of the kernel's design.
double FeedbackOf(float position, float reso, int resoOption)
{
    const float c = position < 0 ? 0 : (position > 1 ? 1 : position);
    const float r = reso < 0 ? 0 : (reso > 1 ? 1 : reso);
    float curve = 1.0f;
    if (resoOption) curve = c * c * 0.5f / (c * c * 0.99f + 0.00999999f) + 0.5f;
    return r * 3.95f * curve + 1e-6f;
}
double OutputGain(double K, int type)
{
    double g = type == 0 ? sqrta((float)(1.0 / (0.5 * K * K + 1.0))) : 2.0 * sqrta((float)(1.0 / (K * K + 1.0)));
    return g > 1.0 ? 1.0 : g;
}

// The kernel's transfer function without saturation: each section the bilinear one-pole
// g (1 + z^-1) / ((1 + g) - (1 - g) z^-1), g = tan(pi fc / rate); the loop input
// u = (1 + K) x / (1 + K H^4); the output sum of m0 u and m_i H^i u times the output gain.
cd Response(int mode, int type, float position, float reso, int resoOption, double hz, double rate = kRate)
{
    double fc = PositionHz(position < 0 ? 0 : (position > 1 ? 1 : position));
    if (fc > 0.499 * rate) fc = 0.499 * rate;
    const double g = std::tan((float)(fc * 3.1415925 / rate));
    const cd z1 = std::exp(cd(0.0, -2.0 * M_PI * hz / rate));
    const cd H = g * (1.0 + z1) / ((1.0 + g) - (1.0 - g) * z1);
    const double K = FeedbackOf(position, reso, resoOption);
    const cd u = (1.0 + K) / (1.0 + K * std::pow(H, 4));
    const float* m = MoogFilter2::kTapWeights[mode][type == 0 ? 0 : 1];
    const cd y = (double)m[0] + (double)m[1] * H + (double)m[2] * H * H + (double)m[3] * std::pow(H, 3) +
        (double)m[4] * std::pow(H, 4);
    return y * u * OutputGain(K, type);
}

double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 40000)
{
    return KernelToneDb<MoogFilter2>(mode, hz, c, settle);
}

std::vector<float> Noise(size_t n, uint32_t seed = 9)
{
    return KernelNoise(n, seed);
}

}   // namespace

TEST(MoogFilter2, ResponseFollowsTheZeroDelayLadder)
{
    struct Row {
        int mode;
        int type;
        float reso;
        int option;
        float position;
        double w;
    };
    const Row rows[] = {
        {LP, 0, 0.0f, 1, 0.5f, 0.25},   {LP, 0, 0.0f, 1, 0.5f, 1.0},
        {LP, 0, 0.0f, 1, 0.5f, 4.0},    {LP, 1, 0.0f, 1, 0.5f, 0.25},
        {LP, 1, 0.0f, 1, 0.5f, 1.0},    {LP, 1, 0.0f, 1, 0.5f, 4.0},
        {LP, 1, 0.9f, 0, 0.5f, 1.0},    {LP, 1, 1.0f, 0, 0.5f, 1.0},
        {LP, 1, 1.0f, 1, 0.3f, 1.0},    {LP, 0, 0.9f, 0, 0.5f, 1.0},
        {LP, 1, 0.6f, 0, 0.9f, 1.0},    {HP, 0, 0.0f, 1, 0.5f, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 4.0},    {HP, 1, 0.0f, 1, 0.5f, 0.5},
        {HP, 1, 0.7f, 0, 0.5f, 1.0},    {BP, 0, 0.0f, 1, 0.5f, 1.0},
        {BP, 1, 0.0f, 1, 0.5f, 1.0},    {BP, 1, 0.7f, 0, 0.5f, 0.5},
        {BP, 0, 0.7f, 0, 0.5f, 2.0},    {NOTCH, 0, 0.3f, 0, 0.5f, 1.0},
        {NOTCH, 0, 0.3f, 0, 0.5f, 0.5}, {NOTCH, 1, 0.3f, 0, 0.5f, 1.0},
        {NOTCH, 1, 0.0f, 1, 0.5f, 2.0}, {LP, 7, 0.5f, 0, 0.5f, 1.0},   // every type but 0 is "4 Pole"
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.option;
        c.type = r.type;
        const double hz = PositionHz(r.position) * r.w;
        EXPECT_NEAR(MeasureDb(r.mode, hz, c),
                    ToDb(std::abs(Response(r.mode, r.type, r.position, r.reso, r.option, hz))), 0.05)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.option << " position "
            << r.position << " at " << r.w << " x cutoff";
    }
}

// As sound: unity gain below the cutoff, -3 dB per section at the cutoff, 12 and 24 dB per
// octave, the full-resonance peak just below oscillation, and a true notch for "2 Pole".
TEST(MoogFilter2, GainsSlopesResonanceAndNotch)
{
    Controls c;
    c.cutoff = HzPosition(100.0f);
    const double fc = PositionHz(c.cutoff);
    for (int type : {0, 1}) {
        c.type = type;
        MoogFilter2 dc;
        EXPECT_NEAR(Render(dc, std::vector<float>(88200, 1.0f), c).back(), 1.0, 1e-4) << type;
        EXPECT_NEAR(MeasureDb(LP, fc, c), type == 0 ? -6.02 : -12.04, 0.1) << type;
        EXPECT_NEAR(MeasureDb(LP, 8 * fc, c) - MeasureDb(LP, 16 * fc, c), type == 0 ? 11.9 : 23.8, 0.3) << type;
        EXPECT_NEAR(MeasureDb(HP, 16 * fc, c), 0.0, 0.3) << type;
        EXPECT_NEAR(MeasureDb(HP, fc / 16, c), type == 0 ? -48.2 : -96.3, 1.0) << type;
    }
    // Resonance 1 with "Fixed Q": K = 3.95, a peak of about (1 + K) / (1 - K / 4) = 396 times
    // (52 dB) over the pass band at the cutoff, before the output gain.
    c.type = 1;
    c.reso = 1.0f;
    c.resoOption = 0;
    const double K = FeedbackOf(c.cutoff, 1.0f, 0);
    EXPECT_NEAR(K, 3.95, 1e-5);
    const double peak = MeasureDb(LP, fc, c, 200000) - ToDb(OutputGain(K, 1));
    EXPECT_NEAR(peak, ToDb((1 + K) / (1 - K / 4) / 4.0), 0.5);   // LP4 at the cutoff has |H|^4 = 1/4
    // "2 Pole" notch: nothing at the cutoff; "4 Pole" notch: the 4-pole highpass plus the
    // 4-pole lowpass, a dip of about 6 dB there.
    c.reso = 0.0f;
    c.resoOption = 1;
    c.type = 0;
    EXPECT_LT(MeasureDb(NOTCH, fc, c), -50.0);
    c.type = 1;
    EXPECT_NEAR(MeasureDb(NOTCH, fc, c), -6.0, 0.3);
}

// The saturation compresses the loop's error and raises the loop gain: quiet signals pass as
// with a higher resonance, loud ones are limited; with Sat 0 the drive does nothing.
TEST(MoogFilter2, SaturationCompressesAndRaisesTheLoopGain)
{
    const double f0 = 300.0;
    Controls c;
    c.cutoff = HzPosition(1200.0f);
    c.reso = 0.3f;
    c.resoOption = 0;
    c.type = 1;
    auto render = [&](double amp) {
        MoogFilter2 k;
        return Render(k, Sine(f0, 40000, amp), c);
    };
    auto third = [&](const std::vector<float>& y) {
        return ToDb(ToneAmplitude(y.data() + 20000, 16384, 3 * f0, kRate) /
                    ToneAmplitude(y.data() + 20000, 16384, f0, kRate));
    };
    const std::vector<float> plain = render(4.0);
    EXPECT_LT(third(plain), -90.0);
    c.drive = 1.0f;
    const std::vector<float> driven = render(4.0);
    EXPECT_EQ(0, std::memcmp(plain.data(), driven.data(), plain.size() * sizeof(float)));
    c.sat = 0.5f;
    c.drive = 0.0f;
    const double soft = third(render(4.0));
    c.drive = 1.0f;
    const double hard = third(render(4.0));
    EXPECT_GT(soft, -40.0);
    EXPECT_GT(hard, -40.0);
    EXPECT_GT(std::fabs(hard - soft), 1.0);   // the drive now changes the shaping
    // Quietly the shaper is linear, and the loop gain K + Sat lifts the resonance at the
    // cutoff.
    auto atCutoff = [&](float sat) {
        Controls q = c;
        q.sat = sat;
        MoogFilter2 k;
        const std::vector<float> y = Render(k, Sine(1200.0, 40000, 0.0001), q);
        EXPECT_TRUE(AllFinite(y));
        return ToDb(ToneAmplitude(y.data() + 20000, 16384, 1200.0, kRate));
    };
    EXPECT_GT(atCutoff(0.5f) - atCutoff(0.0f), 3.0);
}

TEST(MoogFilter2, StaysFiniteAndBoundedAtTheExtremes)
{
    const std::vector<float> x = Noise(22050);
    for (int rate : {22050, 32000, 44100, 96000, 192000})
        for (float cutoff : {0.0f, 0.5f, 0.95f, 1.0f})
            for (int type : {0, 1})
                for (float sat : {0.0f, 0.04f, 1.0f})
                    for (float reso : {0.0f, 1.0f})
                        for (int mode = 0; mode < 4; ++mode) {
                            RateScope rs(rate);
                            Controls c;
                            c.cutoff = cutoff;
                            c.type = type;
                            c.reso = reso;
                            c.resoOption = 0;
                            c.sat = sat;
                            c.drive = 1.0f;
                            MoogFilter2 k;
                            k.SetMode(mode);
                            const std::vector<float> y = Render(k, x, c);
                            EXPECT_TRUE(AllFinite(y));
                            EXPECT_LT(Peak(y), 500.0) << rate << " cutoff " << cutoff << " type " << type << " sat "
                                                      << sat << " reso " << reso << " mode " << mode;
                        }
    // Hostile modulation values are held at the ends.
    for (float mod : {NAN, INFINITY, -INFINITY, 1e30f}) {
        Controls c;
        c.cutoffMod.assign(x.size(), mod);
        c.resoMod.assign(x.size(), mod);
        c.satMod.assign(x.size(), mod);
        c.driveMod.assign(x.size(), mod);
        MoogFilter2 k;
        const std::vector<float> y = Render(k, x, c);
        EXPECT_TRUE(AllFinite(y)) << mod;
        EXPECT_LT(Peak(y), 500.0) << mod;
    }
}

// At 32 kHz the top of the map (22000 Hz) lies beyond half the rate: the section gain is
// designed just below it instead of with a negative tangent.
TEST(MoogFilter2, CutoffsBeyondHalfTheRateAreHeld)
{
    RateScope rs(32000);
    const std::vector<float> x = Noise(16384);
    Controls c;
    c.reso = 1.0f;
    c.resoOption = 0;
    c.cutoff = 1.0f;
    MoogFilter2 a, b;
    const std::vector<float> ya = Render(a, x, c);
    EXPECT_GT(a.m_Stage.sec[0].G, 0.99);
    EXPECT_LT(a.m_Stage.sec[0].G, 1.0);
    c.cutoff = 0.98f;   // 20290 Hz, also beyond
    const std::vector<float> yb = Render(b, x, c);
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
    EXPECT_TRUE(AllFinite(ya));
    EXPECT_LT(Peak(ya), 50.0);
}

TEST(MoogFilter2, ControlsResetModeAndClone)
{
    // Cutoff below 0 is taken as 0 (the map's bottom), resonance within 0 ... 1.
    Controls c;
    c.cutoffMod.assign(512, -2.0f);
    c.resoMod.assign(512, 3.0f);
    c.cutoff = 0.0f;
    MoogFilter2 low;
    Render(low, Noise(512), c);
    EXPECT_EQ(low.m_Stage.util.m_Ramp[0].m_fValue, 0.0f);
    EXPECT_EQ(low.m_Stage.util.m_Ramp[1].m_fValue, 1.0f);
    EXPECT_NEAR(low.m_Stage.sec[0].G, std::tan(10.0 * M_PI / kRate), 1e-6);

    // Reset clears the states only; the smoothing ramps go on.
    Controls d;
    d.cutoff = 0.5f;
    d.reso = 0.9f;
    d.resoOption = 0;
    d.type = 1;
    const std::vector<float> burst = Sine(PositionHz(0.5f), 2048), silence(2048, 0.0f);
    MoogFilter2 k;
    k.SetMode(BP);
    Render(k, burst, d);
    EXPECT_GT(Peak(Render(k, silence, d)), 1e-3);
    Render(k, burst, d);
    k.Reset();
    EXPECT_EQ(Peak(Render(k, silence, d)), 0.0);
    d.cutoff = 0.9f;   // a jump after the reset still glides over 64 samples
    Render(k, std::vector<float>(32, 0.0f), d);
    EXPECT_LT(k.m_Stage.util.m_Ramp[0].m_fValue, 0.8f);
    EXPECT_GT(k.m_Stage.util.m_Ramp[0].m_fValue, 0.6f);

    // A mode change keeps the states: the new tap reads the ringing sections.
    MoogFilter2 m;
    m.SetMode(LP);
    d.cutoff = 0.5f;
    Render(m, burst, d);
    m.SetMode(HP);
    EXPECT_GT(Peak(Render(m, silence, d)), 1e-3);
    EXPECT_EQ(m.m_Stage.m[0], 1.0f);
    EXPECT_EQ(m.m_Stage.m[2], 6.0f);
    // A mode above 3 keeps the last weights.
    m.SetMode(9);
    Render(m, silence, d);
    EXPECT_EQ(m.m_Stage.m[2], 6.0f);
    EXPECT_STREQ(m.m_szName, "Highpass");

    std::unique_ptr<FilterCode> clone(k.Clone());
    ASSERT_NE(dynamic_cast<MoogFilter2*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, BP);
    MoogFilter2 fresh;
    fresh.SetMode(BP);
    const std::vector<float> a = Render(*clone, burst, d), b = Render(fresh, burst, d);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    MoogFilter2 unnamed;
    EXPECT_STREQ(unnamed.m_szName, "Moog");
}
