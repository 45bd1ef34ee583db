#include "FilterRig.h"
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
double Damping(double c, double r, int resoOption) {
    double k = 0.984252;
    if (resoOption != 0) k = c * c * 0.492126 / (c * c * 0.99 + 0.00999999) + 0.492126;
    return 2.0 - 2.0 * (double)root4a((float)(r * k));
}

// Gain in dB of the analogue state-variable prototype at w = f / fc, one stage or two.
double PrototypeDb(int mode, double w, double q, bool twoStages) {
    std::complex<double> s(0.0, w);
    std::complex<double> d = s * s + q * s + 1.0;
    std::complex<double> h = mode == LP ? 1.0 / d : mode == HP ? s * s / d : mode == BP ? s / d
                                                                                          : (s * s + 1.0) / d;
    double g = std::abs(h);
    return ToDb(twoStages ? g * g : g);
}

// Steady-state gain (dB) of a sine at hz through a fresh kernel.
double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 24000) {
    StatevarFilter k;
    k.SetMode(mode);
    const size_t n = settle + 8192;
    std::vector<float> y = Render(k, Sine(hz, n), c);
    return ToDb(ToneAmplitude(y.data() + settle, 8192, hz, kRate));
}

bool AllFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

// One row per mode, type and resonance: the measured gain at frequencies around the cutoff
// against the analogue prototype of the filter (12 dB/octave per stage, peak 1/q at the cutoff).
TEST(StatevarFilter, ResponseFollowsThePrototype) {
    struct Row { int mode; int type; float reso; int resoOption; float position; double w; double tolDb; };
    const Row rows[] = {
        // two poles, no resonance: -6 dB at the cutoff in every pass mode
        {LP, 0, 0.0f, 1, 0.5f, 1.0, 0.1}, {HP, 0, 0.0f, 1, 0.5f, 1.0, 0.1}, {BP, 0, 0.0f, 1, 0.5f, 1.0, 0.1},
        // pass band and stop band two and three octaves away: 12 dB per octave
        {LP, 0, 0.0f, 1, 0.5f, 0.25, 0.1}, {LP, 0, 0.0f, 1, 0.5f, 4.0, 0.25}, {LP, 0, 0.0f, 1, 0.5f, 8.0, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 4.0, 0.25}, {HP, 0, 0.0f, 1, 0.5f, 0.25, 0.1}, {HP, 0, 0.0f, 1, 0.5f, 0.125, 0.1},
        {BP, 0, 0.0f, 1, 0.5f, 0.25, 0.1}, {BP, 0, 0.0f, 1, 0.5f, 4.0, 0.25},
        {NOTCH, 0, 0.0f, 1, 0.5f, 0.25, 0.1}, {NOTCH, 0, 0.0f, 1, 0.5f, 4.0, 0.25},
        // resonance raises the peak at the cutoff to 1/q
        {LP, 0, 0.5f, 0, 0.5f, 1.0, 0.1}, {HP, 0, 0.5f, 0, 0.5f, 1.0, 0.1}, {BP, 0, 0.5f, 0, 0.5f, 1.0, 0.1},
        {LP, 0, 0.9f, 1, 0.5f, 1.0, 0.1}, {BP, 0, 0.9f, 1, 0.5f, 1.0, 0.1},
        {LP, 0, 1.0f, 0, 0.5f, 1.0, 0.3},
        // "Analog Q" gives less resonance at low cutoffs than "Fixed Q"
        {LP, 0, 1.0f, 1, 0.2f, 1.0, 0.1}, {LP, 0, 0.9f, 0, 0.2f, 1.0, 0.1}, {BP, 0, 0.7f, 1, 0.8f, 1.0, 0.4},
        // four poles: 24 dB per octave; "4 Pole" (type 1) scales the resonance by 2/3, types 2...10 do not
        {LP, 1, 0.0f, 1, 0.5f, 1.0, 0.1}, {LP, 1, 0.0f, 1, 0.5f, 4.0, 0.3}, {HP, 1, 0.0f, 1, 0.5f, 0.25, 0.1},
        {BP, 1, 0.0f, 1, 0.5f, 1.0, 0.1}, {LP, 1, 0.6f, 0, 0.5f, 1.0, 0.1}, {LP, 2, 0.6f, 0, 0.5f, 1.0, 0.1},
        {LP, 10, 0.6f, 0, 0.5f, 1.0, 0.1}, {NOTCH, 1, 0.0f, 1, 0.5f, 0.25, 0.1},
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
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option "
            << r.resoOption << " position " << r.position << " at " << r.w << " x cutoff";
    }
}

TEST(StatevarFilter, NotchIsDeepAtTheCutoff) {
    struct Row { float position; int type; float reso; } rows[] = {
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

TEST(StatevarFilter, QuadraticMapPlacesTheCutoffAtPositionSquaredTimesMaximum) {
    Controls c;
    c.mapMode = 0;
    c.cutoff = 0.2f;   // 0.04 x 22000 = 880 Hz
    EXPECT_NEAR(MeasureDb(LP, 880.0, c), -6.02, 0.3);
    EXPECT_NEAR(MeasureDb(LP, 880.0 * 4, c), PrototypeDb(LP, 4.0, 2.0, false), 0.5);
}

TEST(StatevarFilter, CutoffsAtOrAboveHalfTheRateAreHeld) {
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
    c.cutoff = 0.85f;  // 15895 Hz, just below: a different filter
    StatevarFilter d;
    std::vector<float> yd = Render(d, x, c);
    g_iSampleRate = savedRate;
    EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
    EXPECT_NE(0, std::memcmp(ya.data(), yd.data(), ya.size() * sizeof(float)));
}

TEST(StatevarFilter, StaysFiniteAndBoundedAtTheExtremes) {
    // Loud noise with clicks through every mode at the lowest and highest cutoffs, at full
    // resonance, with and without saturation, also with absurd modulation.
    std::vector<float> x(44100);
    uint32_t seed = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        seed = seed * 196314165u + 907633515u;
        x[i] = (float)((int32_t)seed) * (1.0f / 2147483648.0f);
        if (i % 5000 == 0) x[i] = 1.0f;
    }
    struct Row { float cutoff; int type; int option; float sat; float drive; float mod; };
    const Row rows[] = {
        {0.0f, 0, 0, 0.0f, 0.0f, 0.0f}, {1.0f, 0, 0, 0.0f, 0.0f, 0.0f}, {0.0f, 2, 0, 0.0f, 0.0f, 0.0f},
        {1.0f, 2, 0, 0.0f, 0.0f, 0.0f}, {0.0f, 0, 0, 1.0f, 1.0f, 0.0f}, {1.0f, 1, 1, 1.0f, 0.0f, 0.0f},
        {0.5f, 0, 0, 1.0f, 1.0f, 1e9f}, {0.5f, 2, 0, 0.0f, 0.0f, -1e9f}, {0.5f, 0, 0, 0.5f, 1.0f, NAN},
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
