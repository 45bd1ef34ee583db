#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "HostTiming.h"
#include "modules/filters/kernels/ZFilter.h"

#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };
using cd = std::complex<double>;

// Resonance K of the biquad for a cutoff position, Reso value, mode and type.
double Resonance(int mode, int type, double c, double r, int resoOption)
{
    double F = r * (type == 1 ? (mode < 2 ? 0.2222222 : 0.3535) : 0.5);
    F = F < 0 ? 0 : F > 1 ? 1 : F;
    double A = 1.0;
    if (resoOption != 0) A = c * c * 0.5 / (c * c * 0.99 + 0.00999999) + 0.5;
    return F * A;
}

// Expected gain (dB) at hz: the analogue prototype of the mode (Q = 20 K + 0.7 for the low and
// high pass, 10 K + 0.5 for the band pass with its gain that moves with the cutoff position,
// 1 - K for the notch) through the bilinear transform at twice the rate, with the input held
// for two sub-samples and the two outputs averaged:
// G(w) = cos^2(w/4) H(tan(w/4) / t) + sin^2(w/4) H(-cot(w/4) / t), w = 2 pi hz / rate.
double ExpectedDb(int mode, double hz, double position, double K, bool twoStages)
{
    const double fc = PositionHz((float)position);
    const double t = std::tan(M_PI * fc / (2.0 * kRate));
    const double Q = mode == BP ? 10 * K + 0.5 : mode == NOTCH ? 1.0000001 - K : 20 * K + 0.7;
    double bpGain = 1.0;
    if (mode == BP) {
        const double n = 1.0 / (1.0 + t * t + t / Q), I2 = position * position;
        bpGain = 1.0 / (I2 + n * (1.0 - I2));
    }
    auto H = [&](double w) {
        cd s(0.0, w);
        cd d = s * s + s / Q + 1.0;
        cd h = mode == LP ? 1.0 / d : mode == HP ? s * s / d : mode == BP ? bpGain * s / d : (s * s + 1.0) / d;
        return twoStages ? h * h : h;
    };
    const double q = M_PI * hz / (2.0 * kRate);   // w / 4
    const cd g =
        std::cos(q) * std::cos(q) * H(std::tan(q) / t) + std::sin(q) * std::sin(q) * H(-1.0 / (std::tan(q) * t));
    return ToDb(std::abs(g));
}

double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 30000)
{
    return KernelToneDb<ZFilter>(mode, hz, c, settle);
}

std::vector<float> Noise(size_t n)
{
    return KernelNoise(n, 11, 1.0f, 5000);
}

}   // namespace

// Per mode, type and resonance: the gain at the cutoff and one and two octaves away.
TEST(ZFilter, ResponseIsTheBilinearPrototypeAtTwiceTheRate)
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
        {LP, 0, 0.0f, 1, 0.5f, 1.0},
        {LP, 0, 0.0f, 1, 0.5f, 0.25},
        {LP, 0, 0.0f, 1, 0.5f, 2.0},
        {LP, 0, 0.0f, 1, 0.5f, 4.0},
        {HP, 0, 0.0f, 1, 0.5f, 1.0},
        {HP, 0, 0.0f, 1, 0.5f, 0.5},
        {HP, 0, 0.0f, 1, 0.5f, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 4.0},
        {BP, 0, 0.0f, 1, 0.5f, 1.0},
        {BP, 0, 0.0f, 1, 0.5f, 0.25},
        {BP, 0, 0.0f, 1, 0.5f, 4.0},
        {BP, 0, 0.0f, 1, 0.8f, 1.0},
        {BP, 0, 0.0f, 1, 0.2f, 1.0},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.25},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.5},
        {NOTCH, 0, 0.0f, 1, 0.5f, 4.0},
        // high cutoffs, where the held input and the averaging shape the top octave
        {LP, 0, 0.0f, 1, 0.9f, 1.0},
        {LP, 0, 0.0f, 1, 0.9f, 0.5},
        {HP, 0, 0.5f, 0, 0.9f, 1.0},
        // resonance raises the peak to Q at the cutoff
        {LP, 0, 0.5f, 0, 0.5f, 1.0},
        {LP, 0, 1.0f, 0, 0.5f, 1.0},
        {HP, 0, 1.0f, 0, 0.5f, 1.0},
        {BP, 0, 1.0f, 0, 0.5f, 1.0},
        {BP, 0, 1.0f, 0, 0.5f, 2.0},
        {NOTCH, 0, 1.0f, 0, 0.5f, 0.5},
        {LP, 0, 1.0f, 1, 0.2f, 1.0},
        {LP, 0, 1.0f, 0, 0.2f, 1.0},
        // "4 Pole" is type 1 only, with its own resonance scales; types 2 ... 10 are one biquad
        {LP, 1, 0.0f, 1, 0.5f, 1.0},
        {LP, 1, 0.0f, 1, 0.5f, 2.0},
        {HP, 1, 0.0f, 1, 0.5f, 0.25},
        {LP, 1, 1.0f, 0, 0.5f, 1.0},
        {BP, 1, 1.0f, 0, 0.5f, 1.0},
        {NOTCH, 1, 0.0f, 1, 0.5f, 0.25},
        {LP, 2, 1.0f, 0, 0.5f, 1.0},
        {BP, 10, 0.6f, 0, 0.5f, 1.0},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.resoOption;
        c.type = r.type;
        const double K = Resonance(r.mode, r.type, r.position, r.reso, r.resoOption);
        const double hz = PositionHz(r.position) * r.w;
        EXPECT_NEAR(MeasureDb(r.mode, hz, c), ExpectedDb(r.mode, hz, r.position, K, r.type == 1), 0.1)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.resoOption
            << " position " << r.position << " at " << r.w << " x cutoff";
    }
    // Anchors: about -3 dB at the cutoff without resonance (Q 0.7); +20.6 dB (Q 10.7) at full Reso.
    Controls c;
    c.cutoff = 0.5f;
    EXPECT_NEAR(MeasureDb(LP, PositionHz(0.5f), c), -3.1, 0.1);
    c.reso = 1.0f;
    c.resoOption = 0;
    EXPECT_NEAR(MeasureDb(LP, PositionHz(0.5f), c), 20.6, 0.1);
}

TEST(ZFilter, NotchIsDeepAtTheCutoff)
{
    // Up to the low kHz; higher up the held input's image fills the notch (the response table
    // covers that region).
    for (float position : {0.3f, 0.5f, 0.65f})
        for (int type : {0, 1}) {
            Controls c;
            c.cutoff = position;
            c.type = type;
            c.reso = 0.5f;
            EXPECT_LT(MeasureDb(NOTCH, PositionHz(position), c), -40.0) << position << " type " << type;
        }
}

TEST(ZFilter, SatAndDriveLeaveTheSoundUnchanged)
{
    const std::vector<float> x = Noise(16384);
    Controls c;
    c.cutoff = 0.6f;
    c.reso = 1.0f;
    ZFilter a, b, d;
    const std::vector<float> ref = Render(a, x, c);
    c.sat = 1.0f;
    c.drive = 1.0f;
    const std::vector<float> y = Render(b, x, c);
    EXPECT_EQ(0, std::memcmp(ref.data(), y.data(), y.size() * sizeof(float)));
    c.satMod.assign(x.size(), 0.3f);
    const std::vector<float> z = Render(d, x, c);
    EXPECT_EQ(0, std::memcmp(ref.data(), z.data(), z.size() * sizeof(float)));
}

TEST(ZFilter, CutoffGlidesOverTheSmoother)
{
    // A cutoff jump in the modulation signal reaches the coefficients over 64 samples: right
    // after the jump the output still differs from a filter that starts at the new cutoff,
    // and once the glide is over the two agree.
    const size_t n = 4096;
    const std::vector<float> x = Noise(n);
    Controls c;
    c.cutoff = 0.3f;
    c.cutoffMod.assign(n, 0.0f);
    for (size_t i = 2048; i < n; ++i) c.cutoffMod[i] = 0.4f;
    ZFilter k;
    const std::vector<float> y = Render(k, x, c);
    // Same filter starting at the high cutoff, fed only from the jump on after a long settle.
    double early = 0, late = 0;
    Controls h;
    h.cutoff = 0.7f;
    ZFilter ref;
    const std::vector<float> yr = Render(ref, x, h);
    for (size_t i = 2048; i < 2048 + 48; ++i) early = std::max(early, (double)std::fabs(y[i] - yr[i]));
    for (size_t i = 3000; i < n; ++i) late = std::max(late, (double)std::fabs(y[i] - yr[i]));
    EXPECT_GT(early, 0.05);
    EXPECT_LT(late, 1e-3);
}

TEST(ZFilter, FrequenciesAtOrAboveTheRateAreHeld)
{
    // At 8 kHz the map's 22000 Hz lies past the sample rate: such positions act as one
    // filter just below it and stay stable at full resonance.
    const int savedRate = g_iSampleRate;
    g_iSampleRate = 8000;
    const std::vector<float> x = Noise(16384);
    Controls c;
    c.mapMode = 0;
    c.reso = 1.0f;
    c.resoOption = 0;
    c.cutoff = 0.9f;   // 17821 Hz
    ZFilter a, b, d;
    std::vector<float> ya = Render(a, x, c);
    c.cutoff = 1.0f;   // 22000 Hz
    std::vector<float> yb = Render(b, x, c);
    c.cutoff = 0.5f;   // 5508 Hz: a different filter
    std::vector<float> yd = Render(d, x, c);
    g_iSampleRate = savedRate;
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
    EXPECT_NE(0, std::memcmp(ya.data(), yd.data(), ya.size() * sizeof(float)));
    for (const std::vector<float>* y : {&ya, &yb, &yd}) EXPECT_LT(testsupport::Peak(*y), 100.0);
}

TEST(ZFilter, StaysFiniteAndBoundedAtTheExtremes)
{
    const std::vector<float> x = Noise(44100);
    struct Row {
        float cutoff;
        int type;
        int option;
        float mod;
    };
    const Row rows[] = {
        {0.0f, 0, 0, 0.0f}, {1.0f, 0, 0, 0.0f},  {0.0f, 1, 0, 0.0f}, {1.0f, 1, 1, 0.0f},
        {0.5f, 1, 0, 1e9f}, {0.5f, 0, 0, -1e9f}, {0.5f, 0, 0, NAN},  {0.5f, 1, 1, INFINITY},
    };
    for (const Row& r : rows)
        for (int mode = 0; mode < 4; ++mode) {
            Controls c;
            c.cutoff = r.cutoff;
            c.reso = 1.0f;
            c.resoOption = r.option;
            c.type = r.type;
            if (r.mod != 0.0f || std::isnan(r.mod)) {
                c.cutoffMod.assign(x.size(), r.mod);
                c.resoMod.assign(x.size(), r.mod);
            }
            ZFilter k;
            k.SetMode(mode);
            std::vector<float> y = Render(k, x, c);
            bool finite = true;
            for (float v : y) finite = finite && std::isfinite(v);
            EXPECT_TRUE(finite) << "mode " << mode << " cutoff " << r.cutoff << " mod " << r.mod;
            // Full resonance peaks at Q = 10.7 per biquad.
            EXPECT_LT(testsupport::Peak(y), r.type == 1 ? 2 * 11.0 * 11.0 : 2 * 11.0)
                << "mode " << mode << " cutoff " << r.cutoff << " mod " << r.mod;
        }
}

TEST(ZFilter, ResetModeChangeAndClone)
{
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 1.0f;
    const std::vector<float> burst = Sine(460.0, 2048), silence(2048, 0.0f);
    ZFilter k;
    k.SetMode(BP);
    EXPECT_STREQ(ZFilter().m_szName, "Statevar");
    Render(k, burst, c);
    std::unique_ptr<FilterCode> clone(k.Clone());
    EXPECT_GT(testsupport::Peak(Render(k, silence, c)), 1e-3);   // rings on across blocks
    Render(k, burst, c);
    k.Reset();
    EXPECT_EQ(testsupport::Peak(Render(k, silence, c)), 0.0);

    ASSERT_NE(dynamic_cast<ZFilter*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, BP);
    EXPECT_STREQ(clone->m_szName, "Bandpass");
    ZFilter fresh;
    fresh.SetMode(BP);
    std::vector<float> a = Render(*clone, burst, c), b = Render(fresh, burst, c);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));

    // A mode change clears the first biquad.
    ZFilter m;
    Render(m, burst, c);
    m.SetMode(HP);
    EXPECT_EQ(testsupport::Peak(Render(m, silence, c)), 0.0);
}
