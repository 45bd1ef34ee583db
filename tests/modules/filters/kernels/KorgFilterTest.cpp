// The MS-20 filter kernel measured as sound: its response against the two-pole prototype of
// its loop (Q = 1 / (2 - K)) at four times the rate with the input held, the saturator in the
// loop, the "4 Pole" cascade, and stability at the extremes of cutoff, resonance and rate.
#include "FilterKernelRig.h"
#include "HeldInputResponse.h"
#include "HostTiming.h"
#include "TestSupport.h"
#include "modules/filters/kernels/KorgFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace filtertest;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1 };

// The loop gain K of a cutoff position and resonance: Reso x 1.988, shaped by "Analog Q",
// scaled by 0.86 for "4 Pole", at least 0.001 (Lowpass) or 0.1 (Highpass).
double LoopGain(int mode, int type, double c, double reso, int resoOption)
{
    double r = reso * (type != 0 ? 0.86 : 1.0);
    r = r < 0 ? 0 : r > 1 ? 1 : r;
    double curve = 1.0;
    if (resoOption != 0) curve = c * c * 0.5 / (c * c * 0.99 + 0.00999999) + 0.5;
    const double K = r * 1.988 * curve;
    const double floor = mode == LP ? 0.001 : 0.1;
    return K < floor ? floor : K;
}

double ExpectedDb(int mode, int type, double hz, double position, double K, double rate = kRate)
{
    const double fc = PositionHz((float)position);
    const Complex g = HeldInputResponse(4, hz, rate, fc, [&](Complex s) { return TwoPole(mode, s, 2.0 - K); });
    const double a = std::abs(g);
    return ToDb(type != 0 ? a * a : a);
}

double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 44100, double amp = 1.0)
{
    return KernelToneDb<KorgFilter>(mode, hz, c, settle, amp);
}

std::vector<float> Noise(size_t n, float amp = 1.0f)
{
    return KernelNoise(n, 5, amp);
}

// Restores the engine's sample rate when a test is done with another one.
struct RateScope {
    explicit RateScope(int rate) : saved(g_iSampleRate) { g_iSampleRate = rate; }
    ~RateScope() { g_iSampleRate = saved; }
    int saved;
};

}   // namespace

// Per mode, type, resonance and cutoff: the gain at the cutoff, in the pass band and in the stop
// band (12 dB per octave, 24 with "4 Pole") against the prototype.
TEST(KorgFilter, ResponseIsTheTwoPoleLoopAtFourTimesTheRate)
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
        {LP, 0, 0.0f, 1, 0.5f, 0.5},
        {LP, 0, 0.0f, 1, 0.5f, 1.0},
        {LP, 0, 0.0f, 1, 0.5f, 2.0},
        {LP, 0, 0.0f, 1, 0.5f, 4.0},
        {LP, 0, 0.0f, 1, 0.5f, 8.0},
        {HP, 0, 0.0f, 1, 0.5f, 1.0},
        {HP, 0, 0.0f, 1, 0.5f, 0.5},
        {HP, 0, 0.0f, 1, 0.5f, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 0.125},
        {HP, 0, 0.0f, 1, 0.5f, 4.0},
        // resonance: the loop gain raises the peak at the cutoff to 1 / (2 - K)
        {LP, 0, 0.5f, 0, 0.5f, 1.0},
        {LP, 0, 0.9f, 0, 0.5f, 1.0},
        {LP, 0, 1.0f, 0, 0.5f, 1.0},
        {LP, 0, 1.0f, 0, 0.5f, 0.9},
        {LP, 0, 1.0f, 1, 0.3f, 1.0},
        {HP, 0, 1.0f, 0, 0.5f, 1.0},
        {HP, 0, 0.7f, 1, 0.6f, 1.0},
        {HP, 0, 0.7f, 1, 0.6f, 0.25},
        // high and low cutoffs
        {LP, 0, 0.0f, 1, 0.9f, 1.0},
        {LP, 0, 0.5f, 0, 0.9f, 0.5},
        {HP, 0, 0.5f, 0, 0.9f, 1.0},
        {LP, 0, 0.5f, 0, 0.2f, 1.0},
        {HP, 0, 0.5f, 0, 0.25f, 4.0},
        // "4 Pole": the square of one stage with 0.86 of the resonance, any type but 0
        {LP, 1, 0.0f, 1, 0.5f, 1.0},
        {LP, 1, 0.0f, 1, 0.5f, 4.0},
        {HP, 1, 0.0f, 1, 0.5f, 0.25},
        {LP, 1, 1.0f, 0, 0.5f, 1.0},
        {HP, 1, 1.0f, 0, 0.5f, 1.0},
        {LP, 7, 0.6f, 1, 0.5f, 1.0},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.option;
        c.type = r.type;
        const double K = LoopGain(r.mode, r.type, r.position, r.reso, r.option);
        const double hz = PositionHz(r.position) * r.w;
        EXPECT_NEAR(MeasureDb(r.mode, hz, c), ExpectedDb(r.mode, r.type, hz, r.position, K), 0.05)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.option << " position "
            << r.position << " at " << r.w << " x cutoff";
    }
}

// The figures a player hears: unity in the pass band, -6 dB at the cutoff without resonance,
// 12 dB per octave above it (24 with "4 Pole"), and a peak of about +38 dB at full "Fixed Q"
// resonance (K = 1.988, Q = 83), +11 dB with "4 Pole" (K = 1.71 per stage, squared).
TEST(KorgFilter, GainAtAndAroundTheCutoff)
{
    const float pos = 0.5f;
    const double fc = PositionHz(pos);
    Controls c;
    c.cutoff = pos;
    EXPECT_NEAR(MeasureDb(LP, fc / 20.0, c), 0.0, 0.05);
    EXPECT_NEAR(MeasureDb(LP, fc, c), -6.0, 0.1);
    EXPECT_NEAR(MeasureDb(LP, fc * 4.0, c) - MeasureDb(LP, fc * 8.0, c), 12.0, 0.5);
    EXPECT_NEAR(MeasureDb(HP, fc * 8.0, c), 0.0, 0.2);   // the high pass's K floor 0.1: Q 0.53
    EXPECT_NEAR(MeasureDb(HP, fc / 4.0, c) - MeasureDb(HP, fc / 8.0, c), 12.0, 0.5);
    c.type = 1;
    EXPECT_NEAR(MeasureDb(LP, fc * 4.0, c) - MeasureDb(LP, fc * 8.0, c), 24.0, 1.0);
    c.reso = 1.0f;
    c.resoOption = 0;
    EXPECT_NEAR(MeasureDb(LP, fc, c), 20.0 * std::log10(1.0 / (2.0 - 0.86 * 1.988)) * 2.0, 0.5);
    c.type = 0;
    const double peak = MeasureDb(LP, fc, c, 88200, 0.01);
    EXPECT_NEAR(peak, 20.0 * std::log10(1.0 / (2.0 - 1.988)), 0.5);
    EXPECT_GT(peak, 37.5);
}

// "Sat" shapes the loop input: small signals gain 1 + (0.495 dr^2 - 1) Sat (dr = 1.5 + 0.75
// Drive), large ones are held near 0.495 dr; with Sat 0 the filter stays linear at any drive.
TEST(KorgFilter, SaturatorInTheLoop)
{
    Controls c;
    c.cutoff = 0.5f;
    const double lo = PositionHz(0.5f) / 20.0;
    const double linear = MeasureDb(LP, lo, c, 44100, 0.001);
    struct Row {
        float sat, drive;
        double gain;
    };
    const Row rows[] = {
        {1.0f, 0.0f, 0.495 * 2.25},   // Drive 0: +0.94 dB
        {1.0f, 1.0f, 0.495 * 2.25 * 2.25},   // +7.98 dB
        {0.5f, 0.0f, 1.0 + (0.495 * 2.25 - 1.0) * 0.5},
        {0.5f, 0.5f, 1.0 + (0.495 * 1.875 * 1.875 - 1.0) * 0.5},
    };
    for (const Row& r : rows) {
        c.sat = r.sat;
        c.drive = r.drive;
        EXPECT_NEAR(MeasureDb(LP, lo, c, 44100, 0.001) - linear, ToDb(r.gain), 0.01)
            << "sat " << r.sat << " drive " << r.drive;
    }

    // A loud constant input: the output settles at the shaper's limit 0.495 dr T(2 dr u).
    for (float drive : {0.0f, 1.0f}) {
        Controls d;
        d.cutoff = 0.5f;
        d.sat = 1.0f;
        d.drive = drive;
        KorgFilter k;
        const std::vector<float> y = Render(k, std::vector<float>(8192, 10.0f), d);
        const float dr = 1.5f + 0.75f * drive;
        EXPECT_NEAR(y.back(), 0.495f * dr * SatShaper(2.0f * dr * 10.0f), 0.01) << "drive " << drive;
    }
    // Sat 0: linear whatever the drive, bit for bit.
    const std::vector<float> x = Noise(8192);
    Controls a, b;
    a.cutoff = b.cutoff = 0.6f;
    a.reso = b.reso = 0.8f;
    b.drive = 1.0f;
    KorgFilter ka, kb;
    const std::vector<float> ya = Render(ka, x, a), yb = Render(kb, x, b);
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
}

// Full resonance with the saturator's small-signal gain above 1 lifts the loop past 2: the
// filter keeps ringing at its cutoff after the input stops, at a level the saturator holds.
TEST(KorgFilter, SelfOscillatesWithSaturationAndStaysBounded)
{
    const float pos = 0.45f;
    Controls c;
    c.cutoff = pos;
    c.reso = 1.0f;
    c.resoOption = 0;
    c.sat = 1.0f;
    c.drive = 1.0f;
    std::vector<float> x(88200, 0.0f);
    x[0] = 1.0f;
    KorgFilter k;
    const std::vector<float> y = Render(k, x, c);
    ASSERT_TRUE(AllFinite(y));
    const double late = testsupport::Rms(y.data() + 66150, 22050);
    EXPECT_GT(late, 0.1);
    EXPECT_LT(testsupport::Peak(y), 3.0);
    // The saturated loop rings a little below the cutoff.
    const double f = testsupport::DominantFrequency(y.data() + 66150, 16384, kRate);
    EXPECT_GT(f, PositionHz(pos) * 0.8);
    EXPECT_LT(f, PositionHz(pos) * 1.05);
    // Without saturation the same loop decays.
    c.sat = 0.0f;
    KorgFilter lin;
    const std::vector<float> z = Render(lin, x, c);
    EXPECT_LT(testsupport::Rms(z.data() + 66150, 22050), 1e-4);
}

// Key tracking moves the cutoff an octave per octave of pitch from the base note.
TEST(KorgFilter, KeyTrackingMovesTheCutoff)
{
    Controls c;
    c.cutoff = 0.4f;
    c.kybd = 1.0f;
    c.pitch.assign(44100 + 8192, 65.406f);   // C2, an octave above the base note C1
    EXPECT_NEAR(MeasureDb(LP, PositionHz(0.4f) * 2.0, c), -6.0, 0.15);
}

// "4 Pole": the first stage's saturation fades out while the second stage's follows Sat.
TEST(KorgFilter, FourPoleSaturatesInTheSecondStage)
{
    Controls c;
    c.cutoff = 0.5f;
    c.sat = 0.8f;
    c.drive = 0.4f;
    KorgFilter k;
    const std::vector<float> x = Noise(4096, 0.3f);
    Render(k, x, c);
    EXPECT_FLOAT_EQ(k.m_Stage[0].util.m_Ramp[2].m_fValue, 0.8f);
    EXPECT_EQ(k.m_Stage[1].util.m_Ramp[2].m_fValue, 0.0f);
    c.type = 1;
    Render(k, x, c);
    EXPECT_EQ(k.m_Stage[0].util.m_Ramp[2].m_fValue, 0.0f);
    EXPECT_EQ(k.m_Stage[0].util.m_Ramp[3].m_fValue, 0.0f);
    EXPECT_FLOAT_EQ(k.m_Stage[1].util.m_Ramp[2].m_fValue, 0.8f);
    EXPECT_FLOAT_EQ(k.m_Stage[1].util.m_Ramp[3].m_fValue, 0.4f);
    EXPECT_FLOAT_EQ(k.m_Stage[1].K, k.m_Stage[0].K);
    EXPECT_FLOAT_EQ(k.m_Stage[1].alpha0, k.m_Stage[0].alpha0);
}

// Every cutoff, full resonance, both modes and types, hostile modulation and sample rates from
// 8 kHz to 192 kHz: the output stays finite and within the resonance peak.
TEST(KorgFilter, StaysFiniteAndBoundedAtTheExtremes)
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
        {11025, 1.0f, 0.0f, 0.0f},     {22050, 1.0f, 0.0f, 0.0f},  {96000, 0.0f, 0.0f, 0.0f},
        {192000, 1.0f, 0.0f, 1.0f},    {192000, 0.0f, 0.0f, 0.0f},
    };
    const std::vector<float> x = Noise(22050);
    for (const Row& r : rows)
        for (int mode = 0; mode < 2; ++mode)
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
                    if (r.mod != 0.0f || std::isnan(r.mod)) {
                        c.cutoffMod.assign(x.size(), r.mod);
                        c.resoMod.assign(x.size(), r.mod);
                        c.satMod.assign(x.size(), r.mod);
                        c.driveMod.assign(x.size(), r.mod);
                    }
                    KorgFilter k;
                    k.SetMode(mode);
                    const std::vector<float> y = Render(k, x, c);
                    EXPECT_TRUE(AllFinite(y)) << "rate " << r.rate << " cutoff " << r.cutoff << " mod " << r.mod
                                              << " mode " << mode << " type " << type << " map " << map;
                    // Peak of one stage at K = 1.988 is about 83; the noise adds at most a few times that.
                    EXPECT_LT(testsupport::Peak(y), 2000.0) << "rate " << r.rate << " cutoff " << r.cutoff << " mod "
                                                            << r.mod << " mode " << mode << " type " << type;
                }
}

// Beyond twice the sample rate the pre-warp tangent would pass pi/2: such cutoffs act as the
// highest one below it.
TEST(KorgFilter, CutoffsBeyondTwiceTheRateAreHeld)
{
    RateScope rate(8000);
    const std::vector<float> x = Noise(8192);
    Controls c;
    c.mapMode = 0;
    c.cutoff = 0.9f;   // 17820 Hz
    KorgFilter a, b, d;
    const std::vector<float> ya = Render(a, x, c);
    c.cutoff = 1.0f;   // 22000 Hz
    const std::vector<float> yb = Render(b, x, c);
    c.cutoff = 0.5f;   // 5500 Hz
    const std::vector<float> yd = Render(d, x, c);
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
    EXPECT_NE(0, std::memcmp(ya.data(), yd.data(), ya.size() * sizeof(float)));
}

TEST(KorgFilter, NamesModesResetAndClone)
{
    KorgFilter k;
    EXPECT_STREQ(k.m_szName, "Korg");
    EXPECT_EQ(k.m_iMode, 0);
    k.SetMode(HP);
    EXPECT_STREQ(k.m_szName, "Highpass");
    k.SetMode(LP);
    EXPECT_STREQ(k.m_szName, "Lowpass");
    std::unique_ptr<FilterCode> clone(k.Clone());
    ASSERT_NE(dynamic_cast<KorgFilter*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, LP);
    EXPECT_STREQ(clone->m_szName, "Lowpass");
    EXPECT_EQ(clone->GetFilterUtil(), &static_cast<KorgFilter*>(clone.get())->m_Stage[0].util);

    // A mode it does not name keeps the name and filters as the high pass.
    const std::vector<float> x = Noise(4096);
    Controls c;
    c.cutoff = 0.55f;
    c.reso = 0.4f;
    KorgFilter odd, hp;
    odd.SetMode(5);
    hp.SetMode(HP);
    EXPECT_EQ(odd.m_iMode, 5);
    EXPECT_STREQ(odd.m_szName, "Korg");
    const std::vector<float> yo = Render(odd, x, c), yh = Render(hp, x, c);
    EXPECT_EQ(0, std::memcmp(yo.data(), yh.data(), yo.size() * sizeof(float)));

    // The states ring on across blocks until a reset; a fresh clone starts from zero.
    c.reso = 1.0f;
    const std::vector<float> burst = Sine(PositionHz(0.55f), 2048), silence(2048, 0.0f);
    KorgFilter r;
    Render(r, burst, c);
    EXPECT_GT(testsupport::Peak(Render(r, silence, c)), 1e-3);
    Render(r, burst, c);
    r.Reset();
    EXPECT_EQ(r.m_Stage[0].util.m_iLastModeIndex, -1);
    EXPECT_EQ(testsupport::Peak(Render(r, silence, c)), 0.0);
    std::unique_ptr<FilterCode> fresh(r.Clone());
    KorgFilter ref;
    const std::vector<float> y1 = Render(*fresh, burst, c), y2 = Render(ref, burst, c);
    EXPECT_EQ(0, std::memcmp(y1.data(), y2.data(), y1.size() * sizeof(float)));
}

// A block of no samples builds the map and the key-tracking reference and writes nothing.
TEST(KorgFilter, EmptyBlockBuildsTheMapOnly)
{
    KorgFilter k;
    KFilterParam cutoff, reso, kybd;
    k.m_pCutoffParam = &cutoff;
    k.m_pResoParam = &reso;
    k.m_pKybdParam = &kybd;
    k.m_iMapMode = 1;
    float in[4] = {1, 1, 1, 1}, out[4] = {7, 7, 7, 7};
    KFilterSignal si, so;
    si.m_pLeft = si.m_pRight = in;
    so.m_pLeft = so.m_pRight = out;
    k.ProcessDrive(0, &si, &so, 0, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(k.m_Stage[0].util.m_iMapMode, 1);
    EXPECT_EQ(k.m_Stage[1].util.m_iMapMode, 1);
    EXPECT_NEAR(k.m_Stage[0].util.m_fRefPosition, HzPosition(32.7032f), 1e-4);
    for (float v : out) EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(so.m_uBlockPeak[0], 0u);
}
