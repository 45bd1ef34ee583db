// The Sallen-Key filter kernel measured as sound: its response against the two-pole prototype
// (damping 2 - k) at twice the rate with the input held, its feedback values, the saturation of
// the second state, the linear "4 Pole" stage, and stability at the extremes.
#include "FilterKernelRig.h"
#include "HeldInputResponse.h"
#include "HostTiming.h"
#include "TestSupport.h"
#include "modules/filters/kernels/SallenKeyFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace filtertest;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };

// Feedback k of a cutoff position and resonance: 2 x 0.99 x root4a(Reso), shaped by "Analog Q".
double Feedback(double c, double reso, int resoOption)
{
    double comp = 1.0;
    if (resoOption == 1) comp = c * c * 0.5 / (c * c * 0.99 + 0.00999999) + 0.5;
    return 2.0 * (double)root4a((float)reso) * 0.99 * comp;
}

double ExpectedDb(int mode, int type, double hz, double position, double k, double rate = kRate)
{
    const double fc = PositionHz((float)position);
    double a = std::abs(HeldInputResponse(2, hz, rate, fc, [&](Complex s) { return TwoPole(mode, s, 2.0 - k); }));
    if (type != 0)
        a *= std::abs(HeldInputResponse(2, hz, rate, fc, [&](Complex s) { return TwoPole(mode, s, 2.0 - 0.707 * k); }));
    return ToDb(a);
}

double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 44100, double amp = 1.0)
{
    return KernelToneDb<SallenKeyFilter>(mode, hz, c, settle, amp);
}

std::vector<float> Noise(size_t n, float amp = 1.0f)
{
    return KernelNoise(n, 9, amp);
}

bool Same(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct RateScope {
    explicit RateScope(int rate) : saved(g_iSampleRate) { g_iSampleRate = rate; }
    ~RateScope() { g_iSampleRate = saved; }
    int saved;
};

}   // namespace

// Per mode, type, resonance and cutoff: the gain around the cutoff against the prototype.
TEST(SallenKeyFilter, ResponseIsTheTwoPolePrototypeAtTwiceTheRate)
{
    struct Row {
        int mode, type;
        float reso;
        int option;
        float position;
        double w;
    };
    const Row rows[] = {
        {LP, 0, 0.0f, 1, 0.5f, 0.05},
        {LP, 0, 0.0f, 1, 0.5f, 1.0},
        {LP, 0, 0.0f, 1, 0.5f, 2.0},
        {LP, 0, 0.0f, 1, 0.5f, 4.0},
        {LP, 0, 0.0f, 1, 0.5f, 8.0},
        {HP, 0, 0.0f, 1, 0.5f, 1.0},
        {HP, 0, 0.0f, 1, 0.5f, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 4.0},
        {BP, 0, 0.0f, 1, 0.5f, 1.0},
        {BP, 0, 0.0f, 1, 0.5f, 0.25},
        {BP, 0, 0.0f, 1, 0.5f, 4.0},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.25},
        {NOTCH, 0, 0.0f, 1, 0.5f, 4.0},
        {NOTCH, 0, 0.5f, 0, 0.5f, 0.7},
        // resonance raises the peak towards 1 / (2 - k), 50 at full "Fixed Q"
        {LP, 0, 0.5f, 0, 0.5f, 1.0},
        {LP, 0, 1.0f, 0, 0.5f, 1.0},
        {LP, 0, 1.0f, 0, 0.5f, 0.9},
        {HP, 0, 1.0f, 0, 0.5f, 1.0},
        {BP, 0, 1.0f, 0, 0.5f, 1.0},
        {BP, 0, 0.8f, 1, 0.3f, 1.0},
        {LP, 0, 1.0f, 1, 0.2f, 1.0},
        // high cutoffs, where the held input shapes the top octave
        {LP, 0, 0.0f, 1, 0.9f, 1.0},
        {LP, 0, 0.7f, 0, 0.9f, 0.5},
        {HP, 0, 0.7f, 0, 0.9f, 1.0},
        {BP, 0, 0.7f, 0, 0.95f, 1.0},
        // "4 Pole": a second, linear stage with 0.707 k; any type but 0
        {LP, 1, 0.0f, 1, 0.5f, 1.0},
        {LP, 1, 0.0f, 1, 0.5f, 4.0},
        {HP, 1, 0.0f, 1, 0.5f, 0.25},
        {LP, 1, 1.0f, 0, 0.5f, 1.0},
        {BP, 1, 1.0f, 0, 0.5f, 1.0},
        {NOTCH, 1, 0.3f, 1, 0.5f, 0.5},
        {HP, 4, 0.9f, 0, 0.6f, 1.0},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.option;
        c.type = r.type;
        const double k = Feedback(r.position, r.reso, r.option);
        const double hz = PositionHz(r.position) * r.w;
        EXPECT_NEAR(MeasureDb(r.mode, hz, c), ExpectedDb(r.mode, r.type, hz, r.position, k), 0.05)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.option << " position "
            << r.position << " at " << r.w << " x cutoff";
    }
}

// Without resonance the low pass passes a constant with gain 1, the high and band passes
// settle to 0, and at the cutoff low, high and band pass each give about half; 12 dB per
// octave above the cutoff, 24 with "4 Pole"; +34 dB at full "Fixed Q" resonance (k = 1.98).
TEST(SallenKeyFilter, GainAtAndAroundTheCutoff)
{
    const float pos = 0.5f;
    const double fc = PositionHz(pos);
    Controls c;
    c.cutoff = pos;
    const std::vector<float> dc(16384, 0.5f);
    for (int mode : {LP, HP, BP}) {
        SallenKeyFilter k;
        k.SetMode(mode);
        const std::vector<float> y = Render(k, dc, c);
        EXPECT_NEAR(y.back(), mode == LP ? 0.5 : 0.0, 1e-6) << "mode " << mode;
        EXPECT_NEAR(MeasureDb(mode, fc, c), -6.02, 0.1) << "mode " << mode;
    }
    EXPECT_NEAR(MeasureDb(LP, fc * 4.0, c) - MeasureDb(LP, fc * 8.0, c), 12.0, 0.5);
    EXPECT_LT(MeasureDb(NOTCH, fc, c), -40.0);
    c.type = 1;
    EXPECT_NEAR(MeasureDb(LP, fc * 4.0, c) - MeasureDb(LP, fc * 8.0, c), 24.0, 1.0);
    c.type = 0;
    c.reso = 1.0f;
    c.resoOption = 0;
    const double peak = MeasureDb(LP, fc, c, 88200, 0.01);
    EXPECT_NEAR(peak, ToDb(1.0 / (2.0 - 1.98)), 0.3);
}

// The feedback the coefficients are built from, as the resonance and its option give it.
TEST(SallenKeyFilter, FeedbackValues)
{
    struct Row {
        float reso;
        int option;
        float cutoff;
        int type;
        double k1, k2;
    };
    const Row rows[] = {
        {1.0f, 0, 0.5f, 1, 1.98, 1.98 * 0.707},   // second stage 1.39986
        {0.0f, 0, 0.5f, 0, 5.8e-10, 0.0},       {1.0f, 1, 1.0f, 0, 1.98, 0.0},   // "Analog Q" at the top: comp 1
        {1.0f, 1, 1e-7f, 0, 0.99, 0.0},   // at the bottom (held at 1e-6): comp 0.5
        {1.0f, 1, -3.0f, 0, 0.99, 0.0},         {5.0f, 0, 0.5f, 0, 1.98, 0.0},   // above 1 is 1
        {-2.0f, 0, 0.5f, 0, 5.8e-10, 0.0},   // below 0 is 0
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.cutoff;
        c.reso = r.reso;
        c.resoOption = r.option;
        c.type = r.type;
        SallenKeyFilter k;
        Render(k, Noise(512), c);
        EXPECT_NEAR(k.m_Stage[0].k, r.k1, r.k1 * 0.05) << "reso " << r.reso << " cutoff " << r.cutoff;
        if (r.type != 0) {
            EXPECT_NEAR(k.m_Stage[1].k, r.k2, 1e-5);
        }
    }
    SallenKeyFilter k;
    Controls c;
    c.reso = 1.0f;
    c.resoOption = 0;
    c.type = 1;
    Render(k, Noise(512), c);
    EXPECT_FLOAT_EQ(k.m_Stage[0].k, 1.98f);
    EXPECT_FLOAT_EQ(k.m_Stage[1].k, 1.39986f);
}

// "Sat" pulls the second state towards a soft-clipped copy: the resonance peak of a loud tone
// drops, a negative level saturates as its square, and Sat 0 is linear at any drive.
TEST(SallenKeyFilter, SaturationOfTheSecondState)
{
    const float pos = 0.5f;
    const double fc = PositionHz(pos);
    Controls c;
    c.cutoff = pos;
    c.reso = 1.0f;
    c.resoOption = 0;
    const double linear = MeasureDb(LP, fc, c, 44100, 0.5);
    c.sat = 1.0f;
    const double sat = MeasureDb(LP, fc, c, 44100, 0.5);
    c.drive = 1.0f;
    const double driven = MeasureDb(LP, fc, c, 44100, 0.5);
    EXPECT_GT(linear, 30.0);
    EXPECT_LT(sat, linear - 6.0);
    EXPECT_LT(driven, sat);

    const std::vector<float> x = Noise(16384, 2.0f);
    Controls p, n, z, d;
    p.cutoff = n.cutoff = z.cutoff = d.cutoff = 0.7f;
    p.reso = n.reso = z.reso = d.reso = 0.9f;
    p.sat = 0.6f;
    n.satMod.assign(x.size(), -0.6f);
    d.drive = 1.0f;
    SallenKeyFilter kp, kn, kz, kd;
    const std::vector<float> yp = Render(kp, x, p), yn = Render(kn, x, n), yz = Render(kz, x, z), yd = Render(kd, x, d);
    EXPECT_TRUE(Same(yp, yn));
    EXPECT_FALSE(Same(yp, yz));
    EXPECT_TRUE(Same(yz, yd));
}

// Every cutoff, full resonance, all modes and both types, hostile modulation and sample rates
// from 8 kHz to 192 kHz: the output stays finite and within the resonance peak.
TEST(SallenKeyFilter, StaysFiniteAndBoundedAtTheExtremes)
{
    struct Row {
        int rate;
        float cutoff;
        float mod;
        float sat;
    };
    const Row rows[] = {
        {44100, 0.0f, 0.0f, 0.0f},     {44100, 1.0f, 0.0f, 0.0f},  {44100, 1.0f, 0.0f, 1.0f},
        {44100, 0.5f, 1e9f, 0.0f},     {44100, 0.5f, -1e9f, 1.0f}, {44100, 0.5f, NAN, 0.5f},
        {44100, 0.5f, INFINITY, 0.0f}, {8000, 1.0f, 0.0f, 0.0f},   {8000, 1.0f, 0.0f, 1.0f},
        {22050, 1.0f, 0.0f, 1.0f},     {22050, 1.0f, 0.0f, 0.0f},  {96000, 0.0f, 0.0f, 0.0f},
        {192000, 1.0f, 0.0f, 1.0f},    {192000, 0.0f, 0.0f, 0.0f},
    };
    const std::vector<float> x = Noise(22050);
    for (const Row& r : rows)
        for (int mode = 0; mode < 4; ++mode)
            for (int type = 0; type < 2; ++type)
                for (int map = 0; map < 2; ++map) {
                    RateScope rate(r.rate);
                    Controls c;
                    c.cutoff = r.cutoff;
                    c.reso = 1.0f;
                    c.resoOption = 0;
                    c.type = type;
                    c.mapMode = map;
                    c.sat = r.sat;
                    c.drive = 1.0f;
                    if (r.mod != 0.0f || std::isnan(r.mod)) {
                        c.cutoffMod.assign(x.size(), r.mod);
                        c.resoMod.assign(x.size(), r.mod);
                        c.satMod.assign(x.size(), r.mod);
                        c.driveMod.assign(x.size(), r.mod);
                    }
                    SallenKeyFilter k;
                    k.SetMode(mode);
                    const std::vector<float> y = Render(k, x, c);
                    EXPECT_TRUE(AllFinite(y)) << "rate " << r.rate << " cutoff " << r.cutoff << " mod " << r.mod
                                              << " mode " << mode << " type " << type << " map " << map;
                    EXPECT_LT(testsupport::Peak(y), 2000.0) << "rate " << r.rate << " cutoff " << r.cutoff << " mod "
                                                            << r.mod << " mode " << mode << " type " << type;
                }
}

// Above half the sample rate the saturated filter could run away: such cutoffs act as half the
// rate, and stay bounded at full resonance and saturation.
TEST(SallenKeyFilter, CutoffsAboveHalfTheRateAreHeld)
{
    RateScope rate(8000);
    const std::vector<float> x = Noise(8192);
    Controls c;
    c.mapMode = 0;
    c.reso = 0.5f;
    c.resoOption = 0;   // "Analog Q" would follow the position
    c.cutoff = 0.9f;   // 17820 Hz
    SallenKeyFilter a, b, d;
    const std::vector<float> ya = Render(a, x, c);
    c.cutoff = 1.0f;   // 22000 Hz
    const std::vector<float> yb = Render(b, x, c);
    c.cutoff = 0.3f;   // 1980 Hz
    const std::vector<float> yd = Render(d, x, c);
    EXPECT_TRUE(Same(ya, yb));
    EXPECT_FALSE(Same(ya, yd));
    c.cutoff = 1.0f;
    c.reso = 1.0f;
    c.sat = 1.0f;
    c.drive = 1.0f;
    for (float amp : {0.01f, 1.0f, 100.0f}) {
        std::vector<float> loud(x);
        for (float& v : loud) v *= amp;
        SallenKeyFilter s;
        const std::vector<float> y = Render(s, loud, c);
        EXPECT_TRUE(AllFinite(y)) << amp;
        EXPECT_LT(testsupport::Peak(y), 100.0 * amp) << amp;
    }
}

TEST(SallenKeyFilter, NamesModesResetAndClone)
{
    SallenKeyFilter k;
    EXPECT_STREQ(k.m_szName, "SallenKey");
    const char* names[] = {"Lowpass", "Highpass", "Bandpass", "Notch"};
    for (int m = 0; m < 4; ++m) {
        k.SetMode(m);
        EXPECT_STREQ(k.m_szName, names[m]);
    }
    k.SetMode(BP);
    std::unique_ptr<FilterCode> clone(k.Clone());
    ASSERT_NE(dynamic_cast<SallenKeyFilter*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, BP);
    EXPECT_STREQ(clone->m_szName, "Bandpass");

    // A mode beyond the four is stored alone and writes nothing.
    SallenKeyFilter odd;
    odd.SetMode(4);
    EXPECT_EQ(odd.m_iMode, 4);
    EXPECT_STREQ(odd.m_szName, "SallenKey");
    std::vector<float> in(256, 0.5f), out(256, 7.0f);
    KFilterParam cutoff, reso, kybd;
    odd.m_pCutoffParam = &cutoff;
    odd.m_pResoParam = &reso;
    odd.m_pKybdParam = &kybd;
    KFilterSignal si, so;
    si.m_pLeft = si.m_pRight = in.data();
    so.m_pLeft = so.m_pRight = out.data();
    odd.ProcessDrive(0, &si, &so, 256, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (float v : out) ASSERT_EQ(v, 7.0f);
    EXPECT_EQ(odd.m_Stage[0].util.m_iMapMode, -1);
    // A block of no samples builds the map only.
    SallenKeyFilter empty;
    empty.m_pCutoffParam = &cutoff;
    empty.m_pResoParam = &reso;
    empty.m_pKybdParam = &kybd;
    empty.m_iMapMode = 1;
    empty.ProcessDrive(0, &si, &so, 0, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.m_Stage[0].util.m_iMapMode, 1);
    EXPECT_EQ(empty.m_Stage[1].util.m_iMapMode, 1);
    for (float v : out) ASSERT_EQ(v, 7.0f);

    // The states ring on across blocks until a reset; a clone starts fresh.
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 1.0f;
    c.resoOption = 0;
    c.type = 1;
    const std::vector<float> burst = Sine(PositionHz(0.5f), 2048), silence(2048, 0.0f);
    SallenKeyFilter r;
    r.SetMode(BP);
    Render(r, burst, c);
    EXPECT_GT(testsupport::Peak(Render(r, silence, c)), 1e-3);
    Render(r, burst, c);
    r.Reset();
    EXPECT_EQ(r.m_Stage[0].s2, 0.0);
    EXPECT_EQ(r.m_Stage[1].s2, 0.0);
    EXPECT_EQ(testsupport::Peak(Render(r, silence, c)), 0.0);
    std::unique_ptr<FilterCode> fresh(r.Clone());
    SallenKeyFilter ref;
    ref.SetMode(BP);
    EXPECT_TRUE(Same(Render(*fresh, burst, c), Render(ref, burst, c)));
}

// Key tracking moves the cutoff an octave per octave of pitch from the base note.
TEST(SallenKeyFilter, KeyTrackingMovesTheCutoff)
{
    Controls c;
    c.cutoff = 0.4f;
    c.kybd = -1.0f;
    c.pitch.assign(44100 + 8192, 65.406f);   // an octave above C1: the cutoff an octave down
    EXPECT_NEAR(MeasureDb(LP, PositionHz(0.4f) / 2.0, c), -6.02, 0.15);
}
