#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "HostTiming.h"
#include "modules/filters/kernels/StatevarFilter.h"

#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };

// Damping of the filter for a cutoff position c and resonance r (after the "4 Pole" scaling):
// q = 2 - 2 (r k)^(1/4), with k = 0.984252 ("Fixed Q") or growing with c ("Analog Q").
double Damping(double c, double r, int resoOption)
{
    double k = 0.984252;
    if (resoOption != 0) k = c * c * 0.492126 / (c * c * 0.99 + 0.00999999) + 0.492126;
    return 2.0 - 2.0 * (double)root4a((float)(r * k));
}

// Gain in dB of the analogue state-variable prototype at w = f / fc, one stage or two.
double PrototypeDb(int mode, double w, double q, bool twoStages)
{
    std::complex<double> s(0.0, w);
    std::complex<double> d = s * s + q * s + 1.0;
    std::complex<double> h = mode == LP ? 1.0 / d : mode == HP ? s * s / d : mode == BP ? s / d : (s * s + 1.0) / d;
    double g = std::abs(h);
    return ToDb(twoStages ? g * g : g);
}

// Steady-state gain (dB) of a sine at hz through a fresh kernel.
double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 24000)
{
    return KernelToneDb<StatevarFilter>(mode, hz, c, settle);
}

}   // namespace

// One row per mode, type and resonance: the measured gain at frequencies around the cutoff
// against the analogue prototype of the filter (12 dB/octave per stage, peak 1/q at the cutoff).
TEST(StatevarFilter, ResponseFollowsThePrototype)
{
    struct Row {
        int mode;
        int type;
        float reso;
        int resoOption;
        float position;
        double w;
        double tolDb;
    };
    const Row rows[] = {
        // two poles, no resonance: -6 dB at the cutoff in every pass mode
        {LP, 0, 0.0f, 1, 0.5f, 1.0, 0.1},
        {HP, 0, 0.0f, 1, 0.5f, 1.0, 0.1},
        {BP, 0, 0.0f, 1, 0.5f, 1.0, 0.1},
        // pass band and stop band two and three octaves away: 12 dB per octave
        {LP, 0, 0.0f, 1, 0.5f, 0.25, 0.1},
        {LP, 0, 0.0f, 1, 0.5f, 4.0, 0.25},
        {LP, 0, 0.0f, 1, 0.5f, 8.0, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 4.0, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 0.25, 0.1},
        {HP, 0, 0.0f, 1, 0.5f, 0.125, 0.1},
        {BP, 0, 0.0f, 1, 0.5f, 0.25, 0.1},
        {BP, 0, 0.0f, 1, 0.5f, 4.0, 0.25},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.25, 0.1},
        {NOTCH, 0, 0.0f, 1, 0.5f, 4.0, 0.25},
        // resonance raises the peak at the cutoff to 1/q
        {LP, 0, 0.5f, 0, 0.5f, 1.0, 0.1},
        {HP, 0, 0.5f, 0, 0.5f, 1.0, 0.1},
        {BP, 0, 0.5f, 0, 0.5f, 1.0, 0.1},
        {LP, 0, 0.9f, 1, 0.5f, 1.0, 0.1},
        {BP, 0, 0.9f, 1, 0.5f, 1.0, 0.1},
        {LP, 0, 1.0f, 0, 0.5f, 1.0, 0.3},
        // "Analog Q" gives less resonance at low cutoffs than "Fixed Q"
        {LP, 0, 1.0f, 1, 0.2f, 1.0, 0.1},
        {LP, 0, 0.9f, 0, 0.2f, 1.0, 0.1},
        {BP, 0, 0.7f, 1, 0.8f, 1.0, 0.4},
        // four poles: 24 dB per octave; "4 Pole" (type 1) scales the resonance by 2/3, types 2...10 do not
        {LP, 1, 0.0f, 1, 0.5f, 1.0, 0.1},
        {LP, 1, 0.0f, 1, 0.5f, 4.0, 0.3},
        {HP, 1, 0.0f, 1, 0.5f, 0.25, 0.1},
        {BP, 1, 0.0f, 1, 0.5f, 1.0, 0.1},
        {LP, 1, 0.6f, 0, 0.5f, 1.0, 0.1},
        {LP, 2, 0.6f, 0, 0.5f, 1.0, 0.1},
        {LP, 10, 0.6f, 0, 0.5f, 1.0, 0.1},
        {NOTCH, 1, 0.0f, 1, 0.5f, 0.25, 0.1},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.resoOption;
        c.type = r.type;
        const double q = Damping(r.position, r.type == 1 ? r.reso * 0.6666667 : r.reso, r.resoOption);
        const double expected = PrototypeDb(r.mode, r.w, q, r.type != 0);
        const double got = MeasureDb(r.mode, PositionHz(r.position) * r.w, c, 30000);
        EXPECT_NEAR(got, expected, r.tolDb)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.resoOption
            << " position " << r.position << " at " << r.w << " x cutoff";
    }
}

TEST(StatevarFilter, NotchIsDeepAtTheCutoff)
{
    struct Row {
        float position;
        int type;
        float reso;
    } rows[] = {
        {0.3f, 0, 0.0f}, {0.5f, 0, 0.0f}, {0.7f, 0, 0.0f}, {0.5f, 0, 0.8f}, {0.5f, 1, 0.0f},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.type = r.type;
        EXPECT_LT(MeasureDb(NOTCH, PositionHz(r.position), c), -40.0)
            << "position " << r.position << " type " << r.type << " reso " << r.reso;
    }
}

TEST(StatevarFilter, QuadraticMapPlacesTheCutoffAtPositionSquaredTimesMaximum)
{
    Controls c;
    c.mapMode = 0;
    c.cutoff = 0.2f;   // 0.04 x 22000 = 880 Hz
    EXPECT_NEAR(MeasureDb(LP, 880.0, c), -6.02, 0.1);
    EXPECT_NEAR(MeasureDb(LP, 880.0 * 4, c), PrototypeDb(LP, 4.0, 2.0, false), 0.25);
}

TEST(StatevarFilter, MapIsBuiltOnTheFirstBlockAndRebuiltWhenTheCurveChanges)
{
    StatevarFilter k;
    EXPECT_EQ(k.GetFilterUtil()->m_iMapMode, -1);
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 0.9f;
    Render(k, Sine(460.0, 2048), c);
    EXPECT_EQ(k.GetFilterUtil()->m_iMapMode, 1);
    EXPECT_FLOAT_EQ(k.GetFilterUtil()->m_fLogRange, 11.1066256f);
    // Switching to the quadratic curve rebuilds the map; the filter keeps ringing meanwhile.
    c.mapMode = 0;
    std::vector<float> tail = Render(k, std::vector<float>(512, 0.0f), c);
    EXPECT_EQ(k.GetFilterUtil()->m_iMapMode, 0);
    EXPECT_FLOAT_EQ(k.GetFilterUtil()->PositionToFreq(0.5f), 5500.0f);
    EXPECT_GT(testsupport::Peak(tail), 1e-3);
}

TEST(StatevarFilter, CutoffsAtOrAboveHalfTheRateAreHeld)
{
    // At 32 kHz, positions whose Hz reach half the rate all act as the same filter.
    const int savedRate = g_iSampleRate;
    g_iSampleRate = 32000;
    const std::vector<float> x = Sine(5000.0, 8192);
    StatevarFilter a, b;
    Controls c;
    c.mapMode = 0;
    c.cutoff = 0.9f;   // 17820 Hz
    std::vector<float> ya = Render(a, x, c);
    c.cutoff = 1.0f;   // 22000 Hz
    std::vector<float> yb = Render(b, x, c);
    c.cutoff = 0.85f;   // 15895 Hz, just below: a different filter
    StatevarFilter d;
    std::vector<float> yd = Render(d, x, c);
    g_iSampleRate = savedRate;
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
    EXPECT_NE(0, std::memcmp(ya.data(), yd.data(), ya.size() * sizeof(float)));
}

TEST(StatevarFilter, StaysFiniteAndBoundedAtTheExtremes)
{
    // Loud noise with clicks through every mode at the lowest and highest cutoffs, at full
    // resonance, with and without saturation, also with absurd modulation.
    std::vector<float> x(44100);
    uint32_t seed = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        seed = seed * 196314165u + 907633515u;
        x[i] = (float)((int32_t)seed) * (1.0f / 2147483648.0f);
        if (i % 5000 == 0) x[i] = 1.0f;
    }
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
        {0.5f, 0, 0, 1.0f, 1.0f, 1e9f},     {0.5f, 2, 0, 0.0f, 0.0f, -1e9f}, {0.5f, 0, 0, 0.5f, 1.0f, NAN},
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
            StatevarFilter k;
            k.SetMode(mode);
            std::vector<float> y = Render(k, x, c);
            EXPECT_TRUE(AllFinite(y)) << "mode " << mode << " cutoff " << r.cutoff << " mod " << r.mod;
            // Full resonance peaks at about 1/0.0079 per stage; nothing grows beyond that.
            const double bound = r.type ? 126.0 * 126.0 * 2 : 126.0 * 2;
            EXPECT_LT(testsupport::Peak(y), bound) << "mode " << mode << " cutoff " << r.cutoff;
        }
}

TEST(StatevarFilter, CutoffFollowsItsModulationSampleBySample)
{
    // Highpass three octaves above a 1.7 kHz tone. In the second half of every block the
    // cutoff signal moves the cutoff down to the tone, which then passes at -6 dB.
    const double tone = 1700.0;
    const float base = HzPosition((float)tone * 8.0f);
    const float down = -3.0f / 11.1066256f;   // three octaves on the exponential map
    const size_t n = 64 * 256;
    Controls c;
    c.cutoff = base;
    c.cutoffMod.resize(n);
    for (size_t i = 0; i < n; ++i) c.cutoffMod[i] = (i % 256) >= 128 ? down : 0.0f;
    StatevarFilter k;
    k.SetMode(HP);
    std::vector<float> y = Render(k, Sine(tone, n), c);
    // Amplitude of each half block, late in the render, from its RMS.
    double closed = 0, open = 0;
    for (size_t b = 32; b < 64; ++b) {
        closed += testsupport::Rms(y.data() + b * 256 + 32, 96) * std::sqrt(2.0) / 32.0;
        open += testsupport::Rms(y.data() + b * 256 + 160, 96) * std::sqrt(2.0) / 32.0;
    }
    // Each half matches the steady filter at its cutoff (the closed one far below the tone).
    Controls steady;
    steady.cutoff = base;
    const double closedDb = MeasureDb(HP, tone, steady);
    EXPECT_LT(closedDb, -30.0);
    EXPECT_NEAR(ToDb(closed), closedDb, 1.0);
    EXPECT_NEAR(ToDb(open), -6.02, 0.5);

    // A block offset without a signal moves the cutoff for the whole block.
    Controls d;
    d.cutoff = base;
    d.cutoffOffset = down;
    EXPECT_NEAR(MeasureDb(HP, tone, d), -6.02, 0.2);

    // A resonance signal adds to the Reso value sample by sample: 0.3 + 0.5 peaks as 0.8.
    Controls r;
    r.cutoff = HzPosition((float)tone);
    r.reso = 0.3f;
    r.resoOption = 0;
    r.resoMod.assign(32768, 0.5f);
    EXPECT_NEAR(MeasureDb(BP, tone, r), ToDb(1.0 / Damping(r.cutoff, 0.8, 0)), 0.15);
}

TEST(StatevarFilter, KeyTrackingMovesTheCutoffWithThePitch)
{
    struct Row {
        float kybd;
        double pitch;
        int key;
        int octave;
        int oversampling;
        double octaves;
    };
    const Row rows[] = {
        {1.0f, 65.406, 0, 0, 1, 1.0},   // one octave above the base note C1: one octave up
        {0.5f, 130.81, 0, 0, 1, 1.0},   // two octaves at half strength
        {-1.0f, 65.406, 0, 0, 1, -1.0},   // negative tracking
        {1.0f, 130.81, 0, 3, 1, -1.0},   // base C4: an octave below it
        {1.0f, 220.0, 9, 1, 1, 1.0},   // base A2 (110 Hz)
        {1.0f, 123.47, 99, -5, 1, 1.0},   // options out of their lists: base key B, octave 1
        {1.0f, 65.406, 0, 0, 16, 1.0},   // a pitch signal at 16 times the rate
        {0.0f, 261.63, 0, 0, 1, 0.0},   // no tracking amount
    };
    const float base = 0.4f;
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = base;
        c.kybd = r.kybd;
        c.baseKey = r.key;
        c.baseOctave = r.octave;
        c.pitchOversampling = r.oversampling;
        c.pitch.assign(32768, (float)r.pitch);
        const double fc = PositionHz(base) * std::pow(2.0, r.octaves);
        EXPECT_NEAR(MeasureDb(LP, fc, c), -6.02, 0.3)
            << "kybd " << r.kybd << " pitch " << r.pitch << " key " << r.key << " octave " << r.octave;
    }
    // A Kybd signal replaces the block amount.
    {
        Controls c;
        c.cutoff = base;
        c.kybdMod.assign(32768, 1.0f);
        c.pitch.assign(32768, 65.406f);
        EXPECT_NEAR(MeasureDb(LP, PositionHz(base) * 2.0, c), -6.02, 0.3);
    }
    // Without a pitch signal the amount does nothing.
    Controls c;
    c.cutoff = base;
    c.kybd = 1.0f;
    EXPECT_NEAR(MeasureDb(LP, PositionHz(base), c), -6.02, 0.1);
    // Pitches beyond the map read its last entry: the cutoff opens fully, as at position 1.
    const std::vector<float> x = Sine(5000.0, 4096);
    Controls open;
    open.cutoff = 1.0f;
    StatevarFilter a, b;
    const std::vector<float> ref = Render(a, x, open);
    for (float p : {1e30f, -1e30f, INFINITY, 23000.0f}) {
        c.pitch.assign(x.size(), p);
        std::vector<float> y = Render(b, x, c);
        b.Reset();
        EXPECT_EQ(0, std::memcmp(y.data(), ref.data(), y.size() * sizeof(float))) << p;
    }
}

TEST(StatevarFilter, ResetClearsTheStateAndCloneStartsFresh)
{
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 0.9f;
    const std::vector<float> burst = Sine(460.0, 2048), silence(2048, 0.0f);
    auto rings = [](const std::vector<float>& y) { return testsupport::Peak(y) > 1e-3; };

    StatevarFilter k;
    k.SetMode(BP);
    k.m_iType = 2;
    Render(k, burst, c);
    std::unique_ptr<FilterCode> clone(k.Clone());
    EXPECT_TRUE(rings(Render(k, silence, c)));   // the resonance rings on
    Render(k, burst, c);
    k.Reset();
    EXPECT_EQ(testsupport::Peak(Render(k, silence, c)), 0.0);

    // The clone has the class and mode of its kernel, not its state or settings.
    ASSERT_NE(dynamic_cast<StatevarFilter*>(clone.get()), nullptr);
    EXPECT_EQ(clone->m_iMode, BP);
    EXPECT_STREQ(clone->m_szName, "Bandpass");
    EXPECT_EQ(clone->m_iType, 0);
    EXPECT_EQ(testsupport::Peak(Render(*clone, silence, c)), 0.0);
    // Kernel and clone run apart: the clone renders the same as a fresh band-pass kernel.
    StatevarFilter fresh;
    fresh.SetMode(BP);
    std::vector<float> a = Render(*clone, burst, c), b = Render(fresh, burst, c);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(StatevarFilter, ModesNamesAndOutOfRangeModes)
{
    const char* names[] = {"Lowpass", "Highpass", "Bandpass", "Notch"};
    KFilterParam p;
    for (int m = 0; m < 4; ++m) {
        StatevarFilter k;
        EXPECT_STREQ(k.m_szName, "Statevar");
        k.m_pCutoffParam = k.m_pResoParam = k.m_pKybdParam = &p;
        k.SetMode(m);
        EXPECT_STREQ(k.m_szName, names[m]);
        EXPECT_EQ(k.m_pCutoffParam, nullptr);
        EXPECT_EQ(k.m_pKybdParam, nullptr);
    }
    // A mode no table names is stored as it is, keeps the name and filters as "Lowpass".
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 0.3f;
    const std::vector<float> x = Sine(900.0, 4096);
    StatevarFilter lp;
    const std::vector<float> ref = Render(lp, x, c);
    for (int m : {-1, 4, 99, -2147483647 - 1}) {
        StatevarFilter k;
        k.SetMode(m);
        EXPECT_EQ(k.m_iMode, m);
        EXPECT_STREQ(k.m_szName, "Statevar");
        std::vector<float> y = Render(k, x, c);
        EXPECT_EQ(0, std::memcmp(y.data(), ref.data(), y.size() * sizeof(float))) << "mode " << m;
    }
}

TEST(StatevarFilter, ChangingTheModeClearsTheFirstStage)
{
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 0.9f;
    const std::vector<float> burst = Sine(460.0, 2048), silence(512, 0.0f);
    StatevarFilter k;
    Render(k, burst, c);
    k.SetMode(HP);   // the next block starts from a cleared filter with the high-pass tap
    EXPECT_EQ(testsupport::Peak(Render(k, silence, c)), 0.0);
    // Same mode again: nothing is cleared, the filter rings on.
    Render(k, burst, c);
    k.SetMode(HP);
    EXPECT_GT(testsupport::Peak(Render(k, silence, c)), 1e-3);
}

TEST(StatevarFilter, SaturationShapesOnlyWhenSatIsOn)
{
    // A loud 200 Hz tone through a wide-open resonant lowpass: with Sat off the output holds no
    // third harmonic and Drive changes nothing; with Sat on the band-pass integrator clips.
    const double f0 = 200.0;
    const std::vector<float> x = Sine(f0, 32768, 4.0);
    auto third = [&](const Controls& c, std::vector<float>* keep) {
        StatevarFilter k;
        std::vector<float> y = Render(k, x, c);
        if (keep) *keep = y;
        return ToDb(ToneAmplitude(y.data() + 16384, 16384, 3 * f0, kRate) /
                    ToneAmplitude(y.data() + 16384, 16384, f0, kRate));
    };
    Controls c;
    c.cutoff = 0.7f;
    c.reso = 0.5f;
    std::vector<float> plain, driven;
    EXPECT_LT(third(c, &plain), -90.0);
    c.drive = 1.0f;
    third(c, &driven);
    EXPECT_EQ(0, std::memcmp(plain.data(), driven.data(), plain.size() * sizeof(float)));
    c.sat = 1.0f;
    c.drive = 0.0f;
    const double soft = third(c, nullptr);
    c.drive = 1.0f;
    const double hard = third(c, nullptr);
    EXPECT_GT(soft, -50.0);
    EXPECT_GT(hard, soft);   // more drive, harder clipping
    // A per-sample Sat signal replaces the block value.
    Controls s = c;
    s.sat = 0.0f;
    s.satMod.assign(x.size(), 1.0f);
    EXPECT_NEAR(third(s, nullptr), hard, 0.01);
}

TEST(StatevarFilter, ChannelsSecondValuesAndPeaks)
{
    // Stereo in: the clone (channel 1) reads and writes the right channel with the Cutoff's
    // second value; a one-channel signal is read at channel 0 by both.
    const size_t n = 256;
    std::vector<float> left = Sine(300.0, n), right = Sine(5000.0, n), outL(n, 7.0f), outR(n, 7.0f);
    KFilterSignal in, out;
    in.m_pLeft = left.data();
    in.m_pRight = right.data();
    in.m_iChannels = 2;
    out.m_pLeft = outL.data();
    out.m_pRight = outR.data();
    out.m_iChannels = 2;
    KFilterParam cutoff, reso, kybd;
    cutoff.m_fValue = 1.0f;
    cutoff.m_fValue2 = 0.0f;   // second value: closed
    StatevarFilter k;
    k.m_pCutoffParam = &cutoff;
    k.m_pResoParam = &reso;
    k.m_pKybdParam = &kybd;
    k.m_iMapMode = 1;
    out.m_uBlockPeak[1] = 0;
    k.ProcessDrive(1, &in, &out, (int)n, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(outL[10], 7.0f);   // left untouched
    EXPECT_LT(testsupport::Peak(outR), 0.01);   // 5 kHz through a 10 Hz lowpass
    float peak;
    std::memcpy(&peak, &out.m_uBlockPeak[1], 4);
    EXPECT_FLOAT_EQ(peak, (float)testsupport::Peak(outR));
    EXPECT_EQ(out.m_uBlockPeak[0], 0u);

    // The peak only rises.
    out.m_uBlockPeak[1] = 0x7f000000u;
    k.ProcessDrive(1, &in, &out, (int)n, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(out.m_uBlockPeak[1], 0x7f000000u);

    // Mono in and out: channel 1 reads and writes channel 0 and raises peak 0.
    in.m_iChannels = out.m_iChannels = 1;
    std::fill(outL.begin(), outL.end(), 0.0f);
    StatevarFilter m;
    m.m_pCutoffParam = &cutoff;
    m.m_pResoParam = &reso;
    m.m_pKybdParam = &kybd;
    m.m_iMapMode = 1;
    m.ProcessDrive(1, &in, &out, (int)n, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_GT(testsupport::Peak(outL), 0.0);
    EXPECT_LT(testsupport::Peak(outL), 0.1);   // 300 Hz through the closed second value
    EXPECT_GT(out.m_uBlockPeak[0], 0u);
}

TEST(StatevarFilter, OddCallsAreHarmless)
{
    std::vector<float> x(1024, 0.5f), y(1024, 3.0f);
    KFilterSignal in, out;
    in.m_pLeft = in.m_pRight = x.data();
    out.m_pLeft = out.m_pRight = y.data();
    StatevarFilter k;   // no parameter records: the cutoff and resonance read 0
    k.ProcessDrive(0, &in, &out, 0, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    k.ProcessDrive(0, &in, &out, -5, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(y[0], 3.0f);
    k.ProcessDrive(0, &in, nullptr, 256, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    k.ProcessDrive(0, nullptr, &out, 1024, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(y[0], 0.0f);   // no input reads as silence
    EXPECT_EQ(y[255], 0.0f);
    EXPECT_EQ(y[256], 3.0f);   // at most one block of 256 samples
}

// Filters of several voices side by side: a block that stops at its steady rest and has the
// rests of all filters run together gives every output bit, the end states and the block peaks of
// each filter run alone. Each filter's cutoff moves up to a sample of its own in every block, so
// the rests start at different samples; one row has a filter without input. In the last rows the
// cutoff of the first filters moves all through every block, so their whole blocks run side by
// side with coefficients per sample (among filters that settle).
TEST(StatevarFilter, SteadyRestsSideBySideMatchOneFilterAtATime)
{
    struct Row {
        int mode;
        int type;
        int filters;
        bool firstWithoutInput;
        int moving;   // filters whose cutoff never settles
    };
    const Row rows[] = {{LP, 0, 4, false, 0},    {HP, 0, 3, false, 0}, {BP, 1, 6, false, 0},   {NOTCH, 1, 5, false, 0},
                        {LP, 1, 2, true, 0},     {HP, 0, 1, false, 0}, {LP, 0, 7, false, 5},   {BP, 1, 4, true, 4},
                        {NOTCH, 0, 6, false, 2}, {HP, 1, 1, false, 1}, {LP, 0, 16, false, 16}, {BP, 1, 11, true, 9},
                        {HP, 0, 9, false, 9}};
    const int blocks = 8;
    const size_t n = 256 * blocks;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " type " << row.type << " filters " << row.filters
                                        << " moving " << row.moving);
        const int count = row.filters;
        std::vector<std::unique_ptr<StatevarFilter>> alone, together;
        std::vector<std::vector<float>> x(count), mod(count), yAlone(count, std::vector<float>(n)),
            yTogether(count, std::vector<float>(n));
        std::vector<CParam> cutoff(count), reso(count), kybd(count);
        for (int f = 0; f < count; ++f) {
            for (auto* set : {&alone, &together}) {
                set->emplace_back(new StatevarFilter);
                set->back()->SetMode(row.mode);
            }
            x[f] = Sine(97.0 * (f + 1), n, 0.8);
            mod[f].resize(n);
            const size_t stop = f < row.moving ? 256 : size_t(13 + 41 * f) % 256;
            const float sweep = f < row.moving ? 0.1f : 0.0f;
            for (size_t i = 0; i < n; ++i)
                mod[f][i] = (i % 256) < stop
                    ? 0.01f * float(i % 9) + sweep * float(std::sin(0.003 * double(i + 50 * f)))
                    : 0.0f;
            cutoff[f].m_fValue = cutoff[f].m_fValue2 = 0.35f + 0.07f * float(f % 7) - 0.02f * float(f / 7);
            reso[f].m_fValue = reso[f].m_fValue2 = 0.15f * f;
        }
        int sharedBlocks = 0;
        for (int b = 0; b < blocks; ++b) {
            const size_t pos = size_t(b) * 256;
            std::vector<CSignalBuffer> in(count), cm(count), outA(count), outB(count);
            std::vector<StatevarFilter*> rests;
            for (int f = 0; f < count; ++f) {
                const bool input = !(row.firstWithoutInput && f == 0);
                in[f].m_pLeft = in[f].m_pRight = x[f].data() + pos;
                cm[f].m_pLeft = cm[f].m_pRight = mod[f].data() + pos;
                outA[f].m_pLeft = outA[f].m_pRight = yAlone[f].data() + pos;
                outB[f].m_pLeft = outB[f].m_pRight = yTogether[f].data() + pos;
                for (int side = 0; side < 2; ++side) {
                    StatevarFilter& k = side == 0 ? *alone[f] : *together[f];
                    k.m_pCutoffParam = &cutoff[f];
                    k.m_pResoParam = &reso[f];
                    k.m_pKybdParam = &kybd[f];
                    k.m_iType = (uint8_t)row.type;
                    k.m_iMapMode = 1;
                    k.m_iResoOption = 1;
                    k.m_bDeferSteady = side == 1;
                    CSignalBuffer& out = side == 0 ? outA[f] : outB[f];
                    out.m_uBlockPeak[0] = out.m_uBlockPeak[1] = 0;
                    k.ProcessDrive(0, input ? &in[f] : nullptr, &out, 256, &cm[f], cm[f].m_pLeft[0], 0.0f, 0.0f, 0.0f,
                                   0.0f, nullptr, nullptr, nullptr, nullptr, nullptr);
                    k.m_bDeferSteady = 0;
                }
                if (together[f]->m_bHasSteadyRest) rests.push_back(together[f].get());
            }
            if (rests.size() > 1) ++sharedBlocks;
            StatevarFilter::RunSteadyRests(rests.data(), (int)rests.size());
            for (int f = 0; f < count; ++f) {
                SCOPED_TRACE(testing::Message() << "block " << b << " filter " << f);
                EXPECT_EQ(0, std::memcmp(yAlone[f].data() + pos, yTogether[f].data() + pos, 256 * sizeof(float)));
                EXPECT_EQ(outA[f].m_uBlockPeak[0], outB[f].m_uBlockPeak[0]);
                EXPECT_FALSE(together[f]->m_bHasSteadyRest);
                for (int s = 0; s < 2; ++s) {
                    const StatevarFilter::Stage& a = alone[f]->m_Stage[s];
                    const StatevarFilter::Stage& t = together[f]->m_Stage[s];
                    const float va[6] = {a.notch, a.low, a.high, a.band, a.f, a.q};
                    const float vt[6] = {t.notch, t.low, t.high, t.band, t.f, t.q};
                    EXPECT_EQ(0, std::memcmp(va, vt, sizeof va));
                }
            }
        }
        // The rows with several filters did run rests side by side.
        if (count > 1) {
            EXPECT_GT(sharedBlocks, blocks / 2);
        }
        EXPECT_GT(testsupport::Peak(yAlone[count - 1].data(), n), 0.01);
    }
}

namespace {

// What a set of filters gave over some blocks: every output sample, each block's peaks and the
// end states of both stages of every filter.
struct SvfRun {
    std::vector<std::vector<float>> y;
    std::vector<uint32_t> peaks;
    std::vector<float> states;
};

struct SvfRunRow {
    int mode;
    int type;
    int filters;
    int moving;   // filters whose cutoff never settles
    bool firstWithoutInput;
    float sat;   // "Sat" and "Drive"; with saturation each filter runs its rest itself
    bool deferred;   // the rests run side by side (RunSteadyRests) rather than in each filter
};

// The filters of a row over eight blocks, each with a sine and a cutoff modulation of its own that
// stops at a sample of its own in every block (or never, for the moving ones).
SvfRun RenderSvfRow(const SvfRunRow& row)
{
    const int blocks = 8;
    const size_t n = 256 * blocks;
    const int count = row.filters;
    std::vector<std::unique_ptr<StatevarFilter>> k;
    std::vector<std::vector<float>> x(count), mod(count);
    std::vector<CParam> cutoff(count), reso(count), kybd(count);
    SvfRun run;
    run.y.assign(count, std::vector<float>(n));
    for (int f = 0; f < count; ++f) {
        k.emplace_back(new StatevarFilter);
        k.back()->SetMode(row.mode);
        x[f] = Sine(83.0 * (f + 1), n, 0.9);
        mod[f].resize(n);
        const size_t stop = f < row.moving ? 256 : size_t(7 + 37 * f) % 256;
        for (size_t i = 0; i < n; ++i)
            mod[f][i] = (i % 256) < stop ? 0.012f * float(i % 7) + (f < row.moving ? 0.1f : 0.0f) *
                                                                       float(std::sin(0.004 * double(i + 40 * f)))
                                         : 0.0f;
        cutoff[f].m_fValue = cutoff[f].m_fValue2 = 0.3f + 0.06f * float(f % 8) - 0.03f * float(f / 8);
        reso[f].m_fValue = reso[f].m_fValue2 = 0.9f * float(f) / float(count);
    }
    for (int b = 0; b < blocks; ++b) {
        const size_t pos = size_t(b) * 256;
        std::vector<CSignalBuffer> in(count), cm(count), out(count);
        std::vector<StatevarFilter*> rests;
        for (int f = 0; f < count; ++f) {
            const bool input = !(row.firstWithoutInput && f == 0);
            in[f].m_pLeft = in[f].m_pRight = x[f].data() + pos;
            cm[f].m_pLeft = cm[f].m_pRight = mod[f].data() + pos;
            out[f].m_pLeft = out[f].m_pRight = run.y[f].data() + pos;
            out[f].m_uBlockPeak[0] = out[f].m_uBlockPeak[1] = 0;
            StatevarFilter& kf = *k[f];
            kf.m_pCutoffParam = &cutoff[f];
            kf.m_pResoParam = &reso[f];
            kf.m_pKybdParam = &kybd[f];
            kf.m_iType = (uint8_t)row.type;
            kf.m_iMapMode = 1;
            kf.m_iResoOption = 1;
            kf.m_bDeferSteady = row.deferred;
            kf.ProcessDrive(0, input ? &in[f] : nullptr, &out[f], 256, &cm[f], cm[f].m_pLeft[0], 0.0f, 0.0f, row.sat,
                            row.sat, nullptr, nullptr, nullptr, nullptr, nullptr);
            kf.m_bDeferSteady = 0;
            if (kf.m_bHasSteadyRest) rests.push_back(&kf);
        }
        StatevarFilter::RunSteadyRests(rests.data(), (int)rests.size());
        for (int f = 0; f < count; ++f) run.peaks.push_back(out[f].m_uBlockPeak[0]);
    }
    for (int f = 0; f < count; ++f)
        for (const StatevarFilter::Stage& st : k[f]->m_Stage)
            run.states.insert(run.states.end(), {st.notch, st.low, st.high, st.band, st.f, st.q});
    return run;
}

}   // namespace

// The steady rests run as AVX code where the processor has it (eight filters per instruction
// side by side, and the one-filter loop) and as SSE2 code elsewhere: both give every output
// bit, block peak and end state the same, for one filter and for one or two groups of eight,
// with the cutoff settling at a sample of its own or moving all through, with and without
// input, one and two stages, every tap, and with saturation.
TEST(StatevarFilter, AvxAndSse2RestsGiveTheSameBits)
{
    // The processor's AVX is used when it has it.
    EXPECT_EQ(StatevarFilter::AvxSupported(), StatevarFilter::s_bAvx);
    if (!StatevarFilter::AvxSupported()) GTEST_SKIP() << "this processor has no AVX";
    struct Restore {
        bool avx = StatevarFilter::s_bAvx;
        ~Restore() { StatevarFilter::s_bAvx = avx; }
    } restore;
    const SvfRunRow rows[] = {
        {LP, 0, 16, 0, false, 0.0f, true},   {LP, 0, 16, 16, false, 0.0f, true}, {BP, 1, 11, 3, true, 0.0f, true},
        {HP, 0, 9, 0, false, 0.0f, true},    {NOTCH, 1, 8, 8, false, 0.0f, true}, {HP, 1, 5, 0, true, 0.0f, true},
        {NOTCH, 0, 3, 1, false, 0.0f, true}, {LP, 1, 2, 0, false, 0.0f, true},   {BP, 0, 1, 0, false, 0.0f, true},
        {LP, 1, 1, 1, false, 0.0f, true},    {HP, 0, 3, 0, false, 0.0f, false},  {LP, 0, 2, 0, false, 0.6f, false},
        {BP, 1, 2, 1, false, 0.4f, false},   {NOTCH, 0, 1, 0, true, 0.8f, false},
    };
    for (const SvfRunRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " type " << row.type << " filters " << row.filters
                                        << " moving " << row.moving << " sat " << row.sat);
        StatevarFilter::s_bAvx = false;
        const SvfRun sse = RenderSvfRow(row);
        StatevarFilter::s_bAvx = true;
        const SvfRun avx = RenderSvfRow(row);
        for (int f = 0; f < row.filters; ++f) {
            SCOPED_TRACE(testing::Message() << "filter " << f);
            ASSERT_EQ(sse.y[f].size(), avx.y[f].size());
            EXPECT_EQ(0, std::memcmp(sse.y[f].data(), avx.y[f].data(), sse.y[f].size() * sizeof(float)));
            if (!(row.firstWithoutInput && f == 0)) {
                EXPECT_GT(testsupport::Peak(avx.y[f]), 0.001);
            }
        }
        EXPECT_EQ(sse.peaks, avx.peaks);
        ASSERT_EQ(sse.states.size(), avx.states.size());
        EXPECT_EQ(0, std::memcmp(sse.states.data(), avx.states.data(), sse.states.size() * sizeof(float)));
    }
}

namespace {

// The coefficients of a list of cutoff positions, worked out four at a time in SIMD lanes, are
// bit for bit those of one position at a time (the scalar formula), over the whole range and
// beyond it, both resonance options, both maps and several sample rates: positions near 0 and 1,
// cutoffs above a quarter of the rate, resonance 0 and 1.
TEST(StatevarFilter, CoefficientListMatchesOnePositionAtATime)
{
    const int savedRate = g_iSampleRate;
    std::vector<float> positions;
    for (int i = 0; i <= 4000; ++i) positions.push_back(1e-6f + float(i) * (1.2f / 4000.0f));
    for (float c : {1e-6f, 2e-6f, 0.5f, 0.9999999f, 1.0f, 1.0000001f, 0.25f, 0.75f, 0.0999f}) positions.push_back(c);
    const size_t n = positions.size();
    int compared = 0;
    for (int rate : {48000, 44100, 8000, 192000}) {
        g_iSampleRate = rate;
        for (int mapMode : {1, 0}) {
            for (int resoOption : {0, 1}) {
                for (float reso : {0.0f, 0.35f, 0.6666667f, 1.0f}) {
                    SCOPED_TRACE(testing::Message() << "rate " << rate << " map " << mapMode << " option " << resoOption
                                                    << " reso " << reso);
                    StatevarFilter k;
                    CParam cutoff, res, kybd;
                    cutoff.m_fValue = cutoff.m_fValue2 = 0.5f;
                    k.m_pCutoffParam = &cutoff;
                    k.m_pResoParam = &res;
                    k.m_pKybdParam = &kybd;
                    k.m_iMapMode = mapMode;
                    k.m_iResoOption = resoOption;
                    std::vector<float> x(256, 0.0f), y(256);
                    KFilterSignal in, out;
                    in.m_pLeft = in.m_pRight = x.data();
                    out.m_pLeft = out.m_pRight = y.data();
                    // One block prepares the map of the chosen mode.
                    k.ProcessDrive(0, &in, &out, 256, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
                    std::vector<float> f(n), q(n);
                    k.ComputeCoefficientList(positions.data(), reso, int(n), f.data(), q.data());
                    for (size_t i = 0; i < n; ++i) {
                        float f1 = 0.0f, q1 = 0.0f;
                        k.ComputeCoefficientList(&positions[i], reso, 1, &f1, &q1);
                        ASSERT_EQ(0, std::memcmp(&f1, &f[i], sizeof f1)) << "position " << positions[i];
                        ASSERT_EQ(0, std::memcmp(&q1, &q[i], sizeof q1)) << "position " << positions[i];
                        ++compared;
                    }
                    EXPECT_GT(f[n / 2], 0.0f);
                }
            }
        }
    }
    g_iSampleRate = savedRate;
    EXPECT_GT(compared, 200000);
}

}   // namespace
