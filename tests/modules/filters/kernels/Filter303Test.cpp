#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "HostTiming.h"
#include "modules/filters/kernels/Filter303.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;
using testsupport::Peak;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1 };
using Acid = Filter303<K303Filter2>;

struct RateScope {
    explicit RateScope(int rate) : saved(g_iSampleRate) { g_iSampleRate = rate; }
    ~RateScope() { g_iSampleRate = saved; }
    int saved;
};

Controls At(double hz, float reso = 0.0f, int type = 0)
{
    Controls c;
    c.cutoff = HzPosition((float)hz);
    c.reso = reso;
    c.resoOption = 0;
    c.type = type;
    return c;
}

double MeasureDb(int mode, double hz, const Controls& c, double amp = 1.0, size_t settle = 40000)
{
    Acid k;
    k.SetMode(mode);
    const size_t n = settle + 8192;
    Controls cc = c;
    if (!cc.pitch.empty()) cc.pitch.assign(n, cc.pitch[0]);
    std::vector<float> y = Render(k, Sine(hz, n, amp), cc);
    return ToDb(ToneAmplitude(y.data() + settle, 8192, hz, kRate) / amp);
}

// The frequency and level of the largest response on a 2 % grid between lo and hi.
std::pair<double, double> PeakOf(const Controls& c, double lo, double hi)
{
    double best = -1e9, at = lo;
    for (double hz = lo; hz < hi; hz *= 1.02) {
        const double db = MeasureDb(LP, hz, c);
        if (db > best) best = db, at = hz;
    }
    return {at, best};
}

std::vector<float> Noise(size_t n, uint32_t seed = 3)
{
    return KernelNoise(n, seed);
}

}   // namespace

TEST(AcidFilter, CurveOfNestedSines)
{
    Acid k;
    const float* c = k.m_Stage[0].curve;
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_NEAR(c[1], 0.094892, 1e-6);
    EXPECT_NEAR(c[8], 0.656978, 1e-6);
    EXPECT_NEAR(c[32], 0.999781, 1e-6);
    EXPECT_EQ(c[64], 1.0f);
    for (int i = 1; i <= 64; ++i) EXPECT_GE(c[i], c[i - 1]) << i;   // rising, flat at 1 in the last entries
    EXPECT_GT(c[40], c[39]);
    EXPECT_EQ(0, std::memcmp(k.m_Stage[0].curve, k.m_Stage[1].curve, sizeof k.m_Stage[0].curve));
    EXPECT_STREQ(k.m_szName, "Lowpass1");
}

// A constant passes the lowpass with gain 1 and settles to 0 in the highpass, in both types.
TEST(AcidFilter, ConstantInput)
{
    for (int type : {0, 1})
        for (float reso : {0.0f, 1.0f}) {
            Controls c = At(800.0, reso, type);
            Acid lp, hp;
            hp.SetMode(HP);
            const std::vector<float> one(44100, 1.0f);
            EXPECT_NEAR(Render(lp, one, c).back(), 1.0, 1e-4) << type << " " << reso;
            EXPECT_NEAR(Render(hp, one, c).back(), 0.0, 1e-4) << type << " " << reso;
        }
}

// As sound at 44100 Hz: about -2 dB at the cutoff without resonance, 12 dB per octave above it
// (24 for "4 Pole"); the highpass, input minus lowpass, falls 6 dB per octave below it. Full
// resonance peaks at the cutoff, about 30 dB up.
TEST(AcidFilter, CutoffSlopeAndResonancePeak)
{
    for (double fc : {200.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(fc);
        Controls c = At(fc);
        EXPECT_NEAR(MeasureDb(LP, fc, c), -2.1, 0.35);
        EXPECT_NEAR(MeasureDb(LP, 2 * fc, c) - MeasureDb(LP, 4 * fc, c), 12.0, 0.5);
        EXPECT_NEAR(MeasureDb(HP, fc / 8, c) - MeasureDb(HP, fc / 16, c), 6.0, 0.3);
        EXPECT_NEAR(MeasureDb(HP, 8 * fc > 20000 ? 20000 : 8 * fc, c), 0.0, 0.6);
        c.type = 1;
        EXPECT_NEAR(MeasureDb(LP, fc, c), -4.1, 0.6);
        EXPECT_NEAR(MeasureDb(LP, 2 * fc, c) - MeasureDb(LP, 4 * fc, c), 24.0, 1.0);

        c = At(fc, 1.0f);
        const auto peak = PeakOf(c, fc * 0.7, fc * 1.4);
        EXPECT_NEAR(peak.first, fc, 0.05 * fc);
        EXPECT_GT(peak.second, 28.0);
        EXPECT_LT(peak.second, 36.0);
        c.reso = 0.5f;
        EXPECT_NEAR(PeakOf(c, fc * 0.5, fc * 1.4).second, 4.2, 0.4);
    }
    // "Analog Q" resonates less at low cutoffs: half the resonance at the bottom.
    Controls fixed = At(200.0, 1.0f), analog = At(200.0, 1.0f);
    analog.resoOption = 1;
    EXPECT_GT(PeakOf(fixed, 140, 280).second, PeakOf(analog, 140, 280).second + 5.0);
}

// The normalised cutoff does not involve the sample rate: it reaches 1 at 15528.2 Hz, and the
// same settings give the same samples at every rate.
TEST(AcidFilter, NormalisedCutoffIgnoresTheSampleRate)
{
    Acid a, b;
    Render(a, std::vector<float>(16, 0.0f), At(15528.2));
    Render(b, std::vector<float>(16, 0.0f), At(20000.0));
    EXPECT_FLOAT_EQ(a.m_Stage[0].cutoffNorm, 1.0f);
    EXPECT_FLOAT_EQ(b.m_Stage[0].cutoffNorm, 1.0f);
    Acid lower;
    const Controls c1k = At(1000.0);
    Render(lower, std::vector<float>(16, 0.0f), c1k);
    EXPECT_FLOAT_EQ(lower.m_Stage[0].cutoffNorm, PositionHz(c1k.cutoff) * 6.439909e-5f);

    const std::vector<float> x = Noise(8192);
    Controls c = At(2000.0, 0.8f);
    c.sat = 0.5f;
    Acid k44, k96;
    std::vector<float> y44, y96;
    {
        RateScope rs(44100);
        y44 = Render(k44, x, c);
    }
    {
        RateScope rs(96000);
        y96 = Render(k96, x, c);
    }
    EXPECT_EQ(0, std::memcmp(y44.data(), y96.data(), y44.size() * sizeof(float)));
}

TEST(AcidFilter, ResonanceCoefficient)
{
    struct Row {
        float reso;
        int option;
        int type;
        float cutoff;
        float resCoef;
    };
    const Row rows[] = {
        {0.0f, 0, 0, 0.5f, 0.29299998f},
        {1.0f, 0, 0, 0.5f, 1.0f},
        {1.0f, 0, 1, 0.5f, 0.8586f},
        {2.0f, 0, 0, 0.5f, 1.0f},
        {-1.0f, 0, 0, 0.5f, 0.29299998f},
        {1.0f, 1, 0, 1.0f, 1.0f},
        {1.0f, 1, 0, 1e-6f, 0.29299998f + 0.707f * 0.5f},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.cutoff;
        c.reso = r.reso;
        c.resoOption = r.option;
        c.type = r.type;
        Acid k;
        Render(k, std::vector<float>(16, 0.0f), c);
        EXPECT_NEAR(k.m_Stage[0].resCoef, r.resCoef, 2e-6) << r.reso << " " << r.option << " " << r.type;
    }
}

// With a voice pitch the damping grows with the pitch in Hz: the resonance peak falls. A pitch
// of 0 is the same as none.
TEST(AcidFilter, PitchDampsTheResonance)
{
    Controls c = At(1000.0, 1.0f);
    const double none = MeasureDb(LP, 1000.0, c);
    double last = 1e9;
    for (float pitch : {0.0f, 1000.0f, 5000.0f, 20000.0f}) {
        c.pitch.assign(1, pitch);
        const double db = MeasureDb(LP, 1000.0, c);
        if (pitch == 0.0f) {
            EXPECT_EQ(db, none);
        }
        EXPECT_LT(db, last - (pitch == 0.0f ? -1.0 : 3.0)) << pitch;
        last = db;
    }
    // A negative pitch acts as its magnitude; pitches beyond the engine's range as its top.
    c.pitch.assign(1, -5000.0f);
    const double negative = MeasureDb(LP, 1000.0, c);
    c.pitch.assign(1, 5000.0f);
    EXPECT_EQ(negative, MeasureDb(LP, 1000.0, c));
    c.pitch.assign(1, 1e9f);
    const double huge = MeasureDb(LP, 1000.0, c);
    c.pitch.assign(1, 22000.0f);
    EXPECT_EQ(huge, MeasureDb(LP, 1000.0, c));
}

// Sat 0: no shaping, whatever the drive. Sat above 0: both saturations of each stage run. The
// saturation and drive ramps move only on samples that recompute: one step per block while
// the cutoff and resonance hold still.
TEST(AcidFilter, SaturationAndItsRamp)
{
    const double f0 = 200.0;
    auto third = [&](const Controls& c) {
        Acid k;
        const std::vector<float> y = Render(k, Sine(f0, 40000, 3.0), c);
        return ToDb(ToneAmplitude(y.data() + 20000, 16384, 3 * f0, kRate) /
                    ToneAmplitude(y.data() + 20000, 16384, f0, kRate));
    };
    Controls c = At(400.0, 0.6f);
    c.drive = 1.0f;
    EXPECT_LT(third(c), -90.0);
    c.sat = 1.0f;
    c.drive = 0.0f;
    const double soft = third(c);
    c.drive = 1.0f;
    const double hard = third(c);
    EXPECT_GT(soft, -50.0);
    EXPECT_GT(hard, soft);

    Controls s = At(400.0, 0.6f);
    Acid k;
    Render(k, std::vector<float>(512, 0.0f), s);
    s.sat = 1.0f;
    Render(k, std::vector<float>(256, 0.0f), s);
    EXPECT_NEAR(k.m_Stage[0].util.m_Ramp[2].m_fValue, 1.0f / 256.0f, 1e-6);
    Render(k, std::vector<float>(256 * 9, 0.0f), s);
    EXPECT_GT(k.m_Stage[0].util.m_Ramp[2].m_fValue, 0.03f);
    EXPECT_LT(k.m_Stage[0].util.m_Ramp[2].m_fValue, 0.05f);
    // A moving cutoff recomputes every sample, and the ramp moves every sample with it.
    s.cutoffMod.resize(512);
    for (size_t i = 0; i < 512; ++i) s.cutoffMod[i] = 0.001f * (float)i;
    Render(k, std::vector<float>(512, 0.0f), s);
    EXPECT_GT(k.m_Stage[0].util.m_Ramp[2].m_fValue, 0.5f);
}

TEST(AcidFilter, ModesResetAndClone)
{
    const std::vector<float> x = Noise(4096), silence(2048, 0.0f);
    Controls c = At(700.0, 0.9f);
    // Every mode but 0 is the highpass.
    Acid hp, bp, notch;
    hp.SetMode(1);
    bp.SetMode(2);
    notch.SetMode(7);
    const std::vector<float> a = Render(hp, x, c), b = Render(bp, x, c), d = Render(notch, x, c);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(a.data(), d.data(), a.size() * sizeof(float)));
    EXPECT_STREQ(bp.m_szName, "Bandpass");
    EXPECT_STREQ(notch.m_szName, "Lowpass1");

    // Reset clears the first stage only: "4 Pole" rings on in the second.
    for (int type : {0, 1}) {
        c.type = type;
        Acid k;
        Render(k, x, c);
        k.Reset();
        const double after = Peak(Render(k, silence, c));
        if (type == 0)
            EXPECT_EQ(after, 0.0);
        else
            EXPECT_GT(after, 1e-4);
    }
    // Switching back to "4 Pole" continues the second stage from where it stopped.
    Acid t;
    c.type = 1;
    Render(t, x, c);
    const float held = t.m_Stage[1].s1;
    c.type = 0;
    Render(t, x, c);
    EXPECT_EQ(t.m_Stage[1].s1, held);

    Acid k;
    k.SetMode(HP);
    Render(k, x, c);
    std::unique_ptr<FilterCode> clone(k.Clone());
    ASSERT_NE(dynamic_cast<Acid*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, HP);
    EXPECT_STREQ(clone->m_szName, "Highpass");
    Acid fresh;
    fresh.SetMode(HP);
    const std::vector<float> y1 = Render(*clone, x, c), y2 = Render(fresh, x, c);
    EXPECT_EQ(0, std::memcmp(y1.data(), y2.data(), y1.size() * sizeof(float)));
}

TEST(AcidFilter, StaysFiniteAndBoundedAtTheExtremes)
{
    const std::vector<float> x = Noise(22050);
    for (float cutoff : {0.0f, 0.3f, 0.7f, 1.0f})
        for (int type : {0, 1})
            for (float reso : {0.0f, 1.0f})
                for (float sat : {0.0f, 1.0f})
                    for (float pitch : {-1.0f, 0.0f, 440.0f, -30000.0f, 1e30f, NAN})
                        for (int mode : {LP, HP}) {
                            Controls c;
                            c.cutoff = cutoff;
                            c.type = type;
                            c.reso = reso;
                            c.resoOption = 0;
                            c.sat = sat;
                            c.drive = 1.0f;
                            if (!(pitch == -1.0f)) c.pitch.assign(x.size(), pitch);
                            Acid k;
                            k.SetMode(mode);
                            const std::vector<float> y = Render(k, x, c);
                            EXPECT_TRUE(AllFinite(y));
                            EXPECT_LT(Peak(y), 60.0) << "cutoff " << cutoff << " type " << type << " reso " << reso
                                                     << " sat " << sat << " pitch " << pitch << " mode " << mode;
                        }
    for (float mod : {NAN, INFINITY, -INFINITY, 1e30f}) {
        Controls c;
        c.cutoffMod.assign(x.size(), mod);
        c.resoMod.assign(x.size(), mod);
        c.satMod.assign(x.size(), mod);
        c.driveMod.assign(x.size(), mod);
        Acid k;
        const std::vector<float> y = Render(k, x, c);
        EXPECT_TRUE(AllFinite(y)) << mod;
        EXPECT_LT(Peak(y), 60.0) << mod;
    }
}
