// Properties of the shipped residual tables: layout, closeness to the reference rows, and the
// frequency and phase response of the band-limited step they encode.
#include "Spectrum.h"
#include "modules/generators/BlepTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using blep_test::Fft;

namespace {

constexpr int kN = kBlepTableLength;
constexpr double kR = kBlepEntriesPerSample;

// The band-limited unit step encoded by the table, and its derivative per entry.
std::vector<double> Step()
{
    std::vector<double> s(kN);
    for (int n = 0; n < kN; ++n) s[n] = g_BlepTable[n][0] + (n >= kBlepStepEntry ? 1.0 : 0.0);
    return s;
}

std::vector<double> Derivative()
{
    const std::vector<double> s = Step();
    std::vector<double> h(kN + 1);
    h[0] = s[0];
    for (int n = 1; n < kN; ++n) h[n] = s[n] - s[n - 1];
    h[kN] = 1.0 - s[kN - 1];
    return h;
}

// Magnitude in dB of the derivative at f (units of the sample rate).
double ResponseDb(const std::vector<double>& h, double f)
{
    double re = 0, im = 0;
    for (size_t n = 0; n < h.size(); ++n) {
        const double a = -2.0 * M_PI * f * (double)n / kR;
        re += h[n] * std::cos(a);
        im += h[n] * std::sin(a);
    }
    return 20.0 * std::log10(std::hypot(re, im));
}

}   // namespace

TEST(BlepTables, LayoutZerosAndSlopes)
{
    for (int n = 0; n <= 38; ++n) {
        ASSERT_EQ(g_BlepTable[n][0], 0.0f) << n;
        if (n < 38) {   // the slope of 38 leads to the first non-zero value
            ASSERT_EQ(g_BlepTable[n][1], 0.0f) << n;
        }
        ASSERT_EQ(g_BlampTable[n], 0.0f) << n;
    }
    for (int n : {4606, 4607}) {
        EXPECT_EQ(g_BlepTable[n][0], 0.0f) << n;
        EXPECT_EQ(g_BlepTable[n][1], 0.0f) << n;
    }
    for (int n = 4513; n < kBlampTableLength; ++n) ASSERT_EQ(g_BlampTable[n], 0.0f) << n;
    // Slope = next value minus own value; at 255 the ideal step's jump is left out.
    for (int n = 0; n + 1 < kN; ++n) {
        const double jump = n == kBlepStepEntry - 1 ? 1.0 : 0.0;
        ASSERT_NEAR(g_BlepTable[n][1], (double)g_BlepTable[n + 1][0] + jump - g_BlepTable[n][0], 1e-7) << n;
    }
    // The step rises from 0 to exactly 1: its derivative totals 1.
    const std::vector<double> h = Derivative();
    double total = 0;
    for (double v : h) total += v;
    EXPECT_NEAR(total, 1.0, 1e-6);
    EXPECT_NEAR(g_BlepTable[255][0] - g_BlepTable[256][0], 1.0, 0.02);   // the ideal step sits between them
}

TEST(BlepTables, WithinOneHundredthOfReferenceRows)
{
    struct Row {
        int entry;
        double value, slope;
    };
    const Row blep[] = {{0, 0, 0},
                        {64, 0.0000010, 0.0000002},
                        {128, 0.0013967, 0.0001040},
                        {192, 0.0465080, 0.0019490},
                        {255, 0.3458572, 0.0081817},
                        {256, -0.6459611, 0.0082885},
                        {320, -0.0115580, 0.0089990},
                        {384, 0.1904140, -0.0033860},
                        {512, 0.0121620, 0.0041061},
                        {1024, 0.0335976, -0.0006917},
                        {2048, 0.0047984, -0.0002430},
                        {4096, 0.0000058, 0.0000002},
                        {4606, 0, 0},
                        {4607, 0, 0}};
    struct Ramp {
        int entry;
        double value;
    };
    const Ramp blamp[] = {{128, 0.000278},  {192, 0.015344},  {224, 0.061102}, {256, 0.183397},
                          {288, -0.063370}, {320, -0.146235}, {384, 0.014218}, {416, 0.071099},
                          {1024, 0.005098}, {2048, 0.001827}, {4000, 0.000003}};
    double devValue = 0, devSlope = 0, devRamp = 0;
    for (const Row& r : blep) {
        EXPECT_NEAR(g_BlepTable[r.entry][0], r.value, 0.01) << "step value at " << r.entry;
        EXPECT_NEAR(g_BlepTable[r.entry][1], r.slope, 0.01) << "step slope at " << r.entry;
        devValue = std::fmax(devValue, std::fabs(g_BlepTable[r.entry][0] - r.value));
        devSlope = std::fmax(devSlope, std::fabs(g_BlepTable[r.entry][1] - r.slope));
    }
    for (const Ramp& r : blamp) {
        EXPECT_NEAR(g_BlampTable[r.entry], r.value, 0.01) << "ramp value at " << r.entry;
        devRamp = std::fmax(devRamp, std::fabs(g_BlampTable[r.entry] - r.value));
    }
    // The ramp residual's extremes: largest at the corner, smallest about one period later.
    int hi = 0, lo = 0;
    for (int n = 0; n < kBlampTableLength; ++n) {
        if (g_BlampTable[n] > g_BlampTable[hi]) hi = n;
        if (g_BlampTable[n] < g_BlampTable[lo]) lo = n;
    }
    EXPECT_EQ(hi, 256);
    EXPECT_NEAR(lo, 321, 1);
    EXPECT_NEAR(g_BlampTable[hi], 0.1833968, 0.01);
    EXPECT_NEAR(g_BlampTable[lo], -0.1462750, 0.01);
    std::printf("reference rows: max deviation step value %.6f, step slope %.7f, ramp %.6f; "
                "ramp largest %.7f at %d, smallest %.7f at %d\n",
                devValue, devSlope, devRamp, g_BlampTable[hi], hi, g_BlampTable[lo], lo);
}

TEST(BlepTables, StepResponseIsFlatThenSteep)
{
    const std::vector<double> h = Derivative();
    double flat = 0;
    for (int i = 0; i <= 420; ++i) flat = std::fmax(flat, std::fabs(ResponseDb(h, i / 1000.0)));
    const double at45 = ResponseDb(h, 0.45), at48 = ResponseDb(h, 0.48);
    // Everything from half the sample rate up to the table's own Nyquist, densely.
    const size_t nf = (size_t)1 << 17;
    std::vector<double> re(nf, 0.0), im(nf, 0.0);
    for (size_t n = 0; n < h.size(); ++n) re[n] = h[n];
    Fft(re, im);
    double stop = 0;
    for (size_t k = (size_t)(0.5 / kR * nf); k <= nf / 2; ++k) stop = std::fmax(stop, std::hypot(re[k], im[k]));
    const double stopDb = 20 * std::log10(stop);
    std::printf("step response: flat within %.4f dB to 0.42, %.3f dB at 0.45, %.2f dB at 0.48, "
                "at most %.2f dB from 0.5 on\n",
                flat, at45, at48, stopDb);
    EXPECT_LT(flat, 0.1);
    EXPECT_NEAR(at45, -6.0, 0.5);
    EXPECT_NEAR(at48, -44.0, 1.5);
    EXPECT_LT(stopDb, -85.0);
}

// A minimum-phase response's phase is fixed by its magnitude (through the cepstrum); the
// table's step may differ from it only by a pure delay.
TEST(BlepTables, StepIsMinimumPhasePeakingJustAfterTheStep)
{
    const std::vector<double> h = Derivative();
    const size_t nf = (size_t)1 << 18;
    std::vector<double> xr(nf, 0.0), xi(nf, 0.0);
    for (size_t n = 0; n < h.size(); ++n) xr[n] = h[n];
    Fft(xr, xi);
    std::vector<double> cr(nf), ci(nf, 0.0);
    for (size_t k = 0; k < nf; ++k) cr[k] = std::log(std::fmax(std::hypot(xr[k], xi[k]), 1e-12));
    Fft(cr, ci, true);
    for (size_t n = 1; n < nf / 2; ++n) cr[n] *= 2;
    for (size_t n = nf / 2 + 1; n < nf; ++n) cr[n] = 0;
    for (size_t n = 0; n < nf; ++n) ci[n] = 0;
    Fft(cr, ci);   // ci: the minimum phase for this magnitude
    const size_t edge = (size_t)(0.45 / kR * nf);
    std::vector<double> diff(edge + 1);
    double prev = 0, unwrap = 0;
    for (size_t k = 0; k <= edge; ++k) {
        double d = std::atan2(xi[k], xr[k]) - ci[k];
        d = std::remainder(d, 2 * M_PI);
        double step = std::remainder(d - prev, 2 * M_PI);
        unwrap += step;
        prev = d;
        diff[k] = unwrap;
    }
    double num = 0, den = 0;
    for (size_t k = 0; k <= edge; ++k) {
        num += (double)k * diff[k];
        den += (double)k * k;
    }
    const double slope = num / den;
    double worst = 0;
    for (size_t k = 0; k <= edge; ++k) worst = std::fmax(worst, std::fabs(diff[k] - slope * (double)k));
    const double delay = -slope * nf / (2 * M_PI);
    std::printf("minimum phase: phase error %.2e rad up to 0.45 after a delay of %.3f entries\n", worst, delay);
    EXPECT_LT(worst, 0.01);
    EXPECT_GT(delay, 0.0);

    // Largest value of the derivative 0.58 periods after the ideal step (an entry's increment
    // belongs to the half entry before it).
    size_t peak = 1;
    for (size_t n = 1; n + 1 < h.size(); ++n)
        if (h[n] > h[peak]) peak = n;
    const double at =
        (double)peak - 0.5 + 0.5 * (h[peak - 1] - h[peak + 1]) / (h[peak - 1] - 2 * h[peak] + h[peak + 1]);
    std::printf("largest derivative %.3f sample periods after the step\n", (at - kBlepStepEntry) / kR);
    EXPECT_NEAR((at - kBlepStepEntry) / kR, 0.58, 0.02);
}

// The ramp residual is the running integral (in sample periods) of the step residual, read
// as the oscillator reads it (linear between entries, the step at entry 256), brought back
// to 0 at the table's end.
TEST(BlepTables, RampResidualIsTheIntegralOfTheStepResidual)
{
    double integral = 0, worst = 0, endWorst = 0;
    for (int n = 1; n < kBlampTableLength; ++n) {
        const double left = g_BlepTable[n - 1][0] + g_BlepTable[n - 1][1] * 0.5;   // mid-entry value
        integral += left / kR;
        const double err = std::fabs(g_BlampTable[n] - integral);
        if (n < 4000)
            worst = std::fmax(worst, err);
        else
            endWorst = std::fmax(endWorst, err);
    }
    std::printf("ramp vs integrated step residual: %.2e before entry 4000, %.2e after\n", worst, endWorst);
    EXPECT_LT(worst, 2e-6);
    EXPECT_LT(endWorst, 2e-5);
}
