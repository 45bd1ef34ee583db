// The "PanSpread" stereo widener: neutral settings pass the input, the band widths and gains
// measured from rendered stereo sines, the band modes, the crossover texts, and stored values
// out of their range played within it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "TestSupport.h"
#include "modules/effects-dynamics/StereoEnhancer.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using testsupport::ToneOf;

namespace {

constexpr int kRate = 48000;

struct Settings {
    float low, hi, freq, amount, mode;
};

void Apply(ModuleHarness& h, const Settings& s)
{
    h.Set("Low", s.low);
    h.Set("Hi", s.hi);
    h.Set("Freq", s.freq);
    h.Set("Amount", s.amount);
    h.Set("Mode", s.mode);
}

// The largest difference between the output channels and the input channels from `from` on.
double LargestDifference(const ModuleHarness& h, const Signal& left, const Signal& right, size_t from)
{
    const std::vector<float> l = testsupport::Generate(left, 0, h.Frames(), kRate);
    const std::vector<float> r = testsupport::Generate(right, 0, h.Frames(), kRate);
    double worst = 0.0;
    for (size_t i = from; i < h.Frames(); i++) {
        worst = std::fmax(worst, std::fabs((double)h.Left()[i] - l[i]));
        worst = std::fmax(worst, std::fabs((double)h.Right()[i] - r[i]));
    }
    return worst;
}

// The steady-state output of a sine through the widener, worked out in the frequency domain:
// complex input amplitudes of both channels in, complex output amplitudes out. The lowpass is
// the one-pole (1 - N) / (1 - N z^-1) with N = exp(-2 pi f / rate).
struct Tone {
    std::complex<double> left, right;
};
Tone Expected(const Settings& s, double hz, std::complex<double> inL, std::complex<double> inR)
{
    const double f = 20.0 * std::pow(2.0, 9.965784 * std::fmin(s.freq, 1.0));
    const double pole = std::exp(-2.0 * M_PI * f / kRate);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    const std::complex<double> lp = (1.0 - pole) / (1.0 - pole * z);
    auto width = [](double v) { return 2.0 * v <= 1.0 ? v : 3.0 * v - 1.0; };
    const double wL = width((s.low * s.amount + 1.0 - s.amount) * 0.5);
    const double wH = width((s.hi * s.amount + 1.0 - s.amount) * 0.5);
    const int mode = (int)s.mode;
    const double gL = (mode < 2 ? 1.0 : 0.0) / std::fmax(wL, 1.0);
    const double gH = (mode == 1 ? 0.0 : 1.0) / std::fmax(wH, 1.0);
    const std::complex<double> lL = lp * inL, lR = lp * inR, hL = inL - lL, hR = inR - lR;
    const std::complex<double> mL = (lL + lR) * 0.5, dL = lL - lR, mH = (hL + hR) * 0.5, dH = hL - hR;
    return {(mL + wL * dL) * gL + (mH + wH * dH) * gH, (mL - wL * dL) * gL + (mH - wH * dH) * gH};
}

}   // namespace

// The defaults, and "Amount" 0 whatever the spreads, pass a stereo signal unchanged.
TEST(PanSpread, NeutralSettingsPassTheInput)
{
    const Settings cases[] = {
        {1.0f, 1.0f, 0.5f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.1f, 0.3f, 0.0f}, {0.0f, 2.0f, 0.3f, 0.0f, 0.0f},
        {2.0f, 0.0f, 0.9f, 0.0f, 0.0f}, {2.0f, 2.0f, 0.0f, 0.0f, 0.0f},
    };
    const Signal left = Signal::Noise(0.8f, 11), right = Signal::Sine(300.0, 0.7f);
    for (const Settings& s : cases) {
        ModuleHarness h(new CStereoEnhancer, kRate);
        h.Module()->m_iChannels = 2;
        Apply(h, s);
        h.SetInput(left, right);
        h.Render(8);
        EXPECT_LT(LargestDifference(h, left, right, 0), 1e-6)
            << "Low " << s.low << " Hi " << s.hi << " Freq " << s.freq << " Amount " << s.amount;
    }
}

// Widths and band gains measured on sines far from the crossover (about 159 Hz at "Freq" 0.3),
// against the frequency-domain result above; the figures in the table are the ideal split
// (each band leaks a few per cent into the other at 10 Hz and 15 kHz): a left-only 15 kHz sine
// through "Hi" 2 comes out at 1.25 left and -0.75 right (width 2, gain 1/2); the same through
// "Low" 2 is unchanged; a 10 Hz side signal through "Low" 0 goes mono (cancelled); a mono
// input through width 2 drops to half; the modes mute a band.
TEST(PanSpread, BandWidthsAndModes)
{
    struct Case {
        const char* what;
        Settings s;
        double hz;
        float inL, inR;   // amplitudes (negative: inverted)
        double outL, outR;   // expected output amplitude per unit input
    } cases[] = {
        {"high band wide", {1.0f, 2.0f, 0.3f, 1.0f, 0.0f}, 15000.0, 1.0f, 0.0f, 1.25, 0.75},
        {"low spread leaves the high band", {2.0f, 1.0f, 0.3f, 1.0f, 0.0f}, 15000.0, 1.0f, 0.0f, 1.0, 0.0},
        {"low band wide", {2.0f, 1.0f, 0.3f, 1.0f, 0.0f}, 10.0, 1.0f, 0.0f, 1.25, 0.75},
        {"low band mono", {0.0f, 1.0f, 0.3f, 1.0f, 0.0f}, 10.0, 0.5f, -0.5f, 0.0, 0.0},
        {"mono input lowered", {1.0f, 2.0f, 0.3f, 1.0f, 0.0f}, 15000.0, 0.5f, 0.5f, 0.5, 0.5},
        {"half amount", {1.0f, 2.0f, 0.3f, 0.5f, 0.0f}, 15000.0, 1.0f, 0.0f, 1.4, 0.6},
        {"low only mutes highs", {1.0f, 1.0f, 0.3f, 1.0f, 1.0f}, 15000.0, 0.5f, 0.5f, 0.0, 0.0},
        {"low only keeps lows", {1.0f, 1.0f, 0.3f, 1.0f, 1.0f}, 10.0, 0.5f, 0.5f, 1.0, 1.0},
        {"hi only mutes lows", {1.0f, 1.0f, 0.3f, 1.0f, 2.0f}, 10.0, 0.5f, 0.5f, 0.0, 0.0},
        {"hi only keeps highs", {1.0f, 1.0f, 0.3f, 1.0f, 2.0f}, 15000.0, 0.5f, 0.5f, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        ModuleHarness h(new CStereoEnhancer, kRate);
        h.Module()->m_iChannels = 2;
        Apply(h, c.s);
        Signal l = Signal::Sine(c.hz, std::fabs(c.inL)), r = Signal::Sine(c.hz, std::fabs(c.inR));
        if (c.inL < 0.0f) l.phase = M_PI;
        if (c.inR < 0.0f) r.phase = M_PI;
        h.SetInput(l, r);
        h.Render(c.hz < 100.0 ? 200 : 24);
        const size_t from = h.Frames() / 2;
        const double scale = std::fmax(std::fabs(c.inL), std::fabs(c.inR));
        const double gotL = ToneOf(h.Left(), from, h.Frames(), c.hz, kRate) / scale;
        const double gotR = ToneOf(h.Right(), from, h.Frames(), c.hz, kRate) / scale;
        const Tone want = Expected(c.s, c.hz, c.inL / scale, c.inR / scale);
        // Within 1 % of the expected level (and of the ideal figure within 3 %, or 0.07 of the input).
        EXPECT_NEAR(gotL, std::abs(want.left), 0.01 * std::abs(want.left) + 1e-3) << c.what << " (left)";
        EXPECT_NEAR(gotR, std::abs(want.right), 0.01 * std::abs(want.right) + 1e-3) << c.what << " (right)";
        EXPECT_NEAR(gotL, c.outL, 0.03 * c.outL + 0.07) << c.what << " (left, ideal)";
        EXPECT_NEAR(gotR, c.outR, 0.03 * c.outR + 0.07) << c.what << " (right, ideal)";
    }
}

// The widener measured as levels: a left-only 15 kHz sine, "Hi" 2, "Freq" 0.3: left 1.25 and
// right 0.75 times the input RMS.
TEST(PanSpread, WidenerLevels)
{
    ModuleHarness h(new CStereoEnhancer, kRate);
    h.Module()->m_iChannels = 2;
    Apply(h, {1.0f, 2.0f, 0.3f, 1.0f, 0.0f});
    h.SetInput(Signal::Sine(15000.0, 0.5f), Signal::Silence());
    h.Render(24);
    const size_t from = h.Frames() / 2;
    const double in = 0.5 / std::sqrt(2.0);
    const Tone want = Expected({1.0f, 2.0f, 0.3f, 1.0f, 0.0f}, 15000.0, 1.0, 0.0);
    EXPECT_NEAR(testsupport::RmsOf(h.Left(), from, h.Frames()) / in, std::abs(want.left), 0.02 * std::abs(want.left));
    EXPECT_NEAR(testsupport::RmsOf(h.Right(), from, h.Frames()) / in, std::abs(want.right),
                0.02 * std::abs(want.right));
    EXPECT_NEAR(testsupport::RmsOf(h.Left(), from, h.Frames()) / in, 1.25, 0.025);
    EXPECT_NEAR(testsupport::RmsOf(h.Right(), from, h.Frames()) / in, 0.75, 0.015);
}

// Crossover texts at both ends, and the spread texts of the two-segment map.
TEST(PanSpread, ValueTexts)
{
    std::unique_ptr<CStereoEnhancer> m(new CStereoEnhancer);
    struct Case {
        CParam* p;
        float v;
        const char* text;
    } cases[] = {
        {m->m_pFreq, 0.0f, "20.0Hz"}, {m->m_pFreq, 1.0f, "20000.0Hz"}, {m->m_pFreq, 0.5f, "632.5Hz"},
        {m->m_pLow, 0.5f, "50$"},     {m->m_pLow, 1.0f, "100$"},       {m->m_pHi, 2.0f, "400$"},
    };
    for (const Case& c : cases) {
        c.p->SetValue(c.v);
        EXPECT_STREQ(c.p->GetValueText(), c.text) << c.p->m_pszName << " " << c.v;
    }
}

// Stored values outside their range play as the nearest end: "Mode" 7 as "Hi Only", a spread
// of 50 as 2; the module writes its data version 1.
TEST(PanSpread, StoredValuesBounded)
{
    std::unique_ptr<CStereoEnhancer> src(new CStereoEnhancer);
    src->m_pMode->m_fValue = src->m_pMode->m_fValue2 = 7.0f;
    src->m_pHi->m_fValue = src->m_pHi->m_fValue2 = 50.0f;
    CStorage s;
    s.WriteObject(src.get());
    ASSERT_GE(s.m_nPos, 4u);

    ModuleHarness loaded(new CStereoEnhancer, kRate);
    CStorage r;
    r.SetBuffer(s.m_pBuffer, s.m_nPos);
    ASSERT_TRUE(r.ReadObject(loaded.Module()));
    EXPECT_EQ(loaded.Module()->m_iLoadedVersion, 1);
    loaded.Module()->m_iChannels = 2;
    ModuleHarness ref(new CStereoEnhancer, kRate);
    ref.Module()->m_iChannels = 2;
    Apply(ref, {1.0f, 2.0f, 0.5f, 1.0f, 2.0f});
    for (ModuleHarness* h : {&loaded, &ref}) {
        h->SetInput(Signal::Noise(0.5f, 4), Signal::Sine(5000.0, 0.4f));
        h->Render(6);
    }
    EXPECT_EQ(loaded.Left(), ref.Left());
    EXPECT_EQ(loaded.Right(), ref.Right());
}
