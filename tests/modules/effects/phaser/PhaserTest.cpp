// The "Phaser" module on the module harness: its response measured from rendered tones against
// the allpass chain's own transfer function, the dry path, the stereo forms and the stored
// values it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects/Phaser.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct Setting {
    const char* name;
    float value;
};

struct PhaserRig {
    ModuleHarness h;
    CPhaser* phaser;
    explicit PhaserRig(std::vector<Setting> settings, int rate = 44100, int channels = 2)
        : h(new CPhaser, rate), phaser(static_cast<CPhaser*>(h.Module()))
    {
        phaser->m_iChannels = channels;
        for (const Setting& s : settings) EXPECT_TRUE(h.Set(s.name, s.value)) << s.name;
    }
};

// |1 + amount x C / (1 - feedback x z^-1 x C)| with C the chain of `stages` first-order allpasses
// (z^-1 - a) / (1 - a z^-1), a = (1 - f) / (1 + f), f the corner of the sweep position.
double ExpectedGain(int stages, float d, double feedback, double amount, double hz, double rate)
{
    const double lower = 220.0 / 44100.0, upper = 1750.0 / rate;
    double f = (0.5 * d + 0.5) * (upper - lower) + lower;
    if (f < 1e-5) f = 1e-5;
    const double a = (1.0 - f) / (1.0 + f);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
    const std::complex<double> h = (z1 - a) / (1.0 - a * z1);
    std::complex<double> chain = 1.0;
    for (int k = 0; k < stages; ++k) chain *= h;
    // The feedback enters the chain one sample late.
    return std::abs(1.0 + amount * chain / (1.0 - feedback * z1 * chain));
}

double Db(double x)
{
    return 20.0 * std::log10(x);
}

}   // namespace

// Two stages at +1 put the notch where both turn the phase by 90 degrees: tan(pi f / rate) =
// 1750 / rate, 557 Hz at 44.1 kHz; at -1 the corner is 220 / 44100 of the rate, so the notch
// sits at 70 Hz at 44.1 kHz, 76.2 Hz at 48 kHz and 152.4 Hz at 96 kHz. Elsewhere the measured
// gain follows the chain's transfer function, with feedback, sign and stage count.
TEST(Phaser, ResponseFollowsTheAllpassChain)
{
    const struct {
        float type, d, fback, amount, neg;
        int rate;
        double hz;
    } cases[] = {
        {1, 1.0f, 0.0f, 1.0f, 0, 44100, 557.0},   // the notch
        {1, -1.0f, 0.0f, 1.0f, 0, 44100, 70.0},  {1, -1.0f, 0.0f, 1.0f, 0, 48000, 76.2},
        {1, -1.0f, 0.0f, 1.0f, 0, 96000, 152.4}, {1, -1.0f, 0.0f, 1.0f, 0, 96000, 70.0},
        {1, 1.0f, 0.0f, 1.0f, 0, 44100, 200.0},  {1, 1.0f, 0.0f, 1.0f, 0, 44100, 3000.0},
        {0, 0.0f, 0.0f, 1.0f, 0, 44100, 1000.0}, {3, 0.3f, 0.0f, 1.0f, 0, 44100, 1500.0},
        {7, -0.5f, 0.0f, 0.5f, 0, 44100, 800.0}, {1, 0.5f, 0.7f, 1.0f, 0, 44100, 300.0},   // feedback
        {1, 0.5f, 0.7f, 1.0f, 1, 44100, 300.0},   // negated feedback
        {5, 0.0f, 0.5f, 0.8f, 0, 48000, 2500.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " d " + std::to_string(c.d) + " at " + std::to_string(c.hz) +
                     " Hz, " + std::to_string(c.rate));
        PhaserRig rig({{"Type", c.type},
                       {"LDelay", c.d},
                       {"RDelay", c.d},
                       {"AntiPhase", 0.0f},
                       {"Fback", c.fback},
                       {"Amount", c.amount},
                       {"Neg FBack", c.neg}},
                      c.rate);
        const double gain = Db(rig.h.GainAt(c.hz, 48, 64));
        const double sign = c.neg ? -1.0 : 1.0;
        const double expected = Db(ExpectedGain(int(c.type) + 1, c.d, sign * c.fback, c.amount, c.hz, c.rate));
        if (expected < -30.0)
            EXPECT_LT(gain, -30.0);
        else
            EXPECT_NEAR(gain, expected, 0.1);
    }
}

// The impulse response at 96 kHz, sample for sample against the chain written out from its
// equations in 32-bit corners: lower corner 0.004988662 of the rate (not 220 Hz), upper corner
// 3500 x 0.5 / rate, u = last x feedback + x, each stage y = s - a u, s = a y + u, output
// amount x last + x.
TEST(Phaser, ImpulseResponseAt96kHzFollowsTheEquations)
{
    constexpr int kRate = 96000;
    const struct {
        float type, d, fback, amount, neg;
    } cases[] = {
        {1, -1.0f, 0.3f, 1.0f, 0}, {7, -1.0f, 0.9f, 0.8f, 1}, {3, 0.5f, 0.5f, 1.0f, 0}, {0, -0.2f, 0.0f, 0.6f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " d " + std::to_string(c.d) + " fback " +
                     std::to_string(c.fback));
        PhaserRig rig({{"Type", c.type},
                       {"LDelay", c.d},
                       {"RDelay", c.d},
                       {"AntiPhase", 0.0f},
                       {"Fback", c.fback},
                       {"Amount", c.amount},
                       {"Neg FBack", c.neg}},
                      kRate);
        rig.h.SetInput(Signal::Impulse(0, 1.0f));
        rig.h.Render(24);
        const float lower = 0.004988662f, upper = 3500.0f * 0.5f / (float)kRate;
        const float f = (0.5f * c.d + 0.5f) * (upper - lower) + lower;
        const double a = (1.0f - f) / (1.0f + f);
        const double feedback = c.neg ? -c.fback : c.fback;
        const int stages = int(c.type) + 1;
        double s[8] = {}, last = 0.0, worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < rig.h.Frames(); ++i) {
            const double x = i == 0 ? 1.0 : 0.0;
            double y = last * feedback + x;
            for (int k = 0; k < stages; ++k) {
                const double o = s[k] - a * y;
                s[k] = a * o + y;
                y = o;
            }
            last = y;
            const double want = c.amount * y + x;
            worst = std::fmax(worst, std::fabs(rig.h.Left()[i] - want));
            worst = std::fmax(worst, std::fabs(rig.h.Right()[i] - want));
            peak = std::fmax(peak, std::fabs(want));
        }
        EXPECT_LT(worst, 1e-6 * peak);
    }
}

// "Amount" 0 returns the input unchanged while the chain and its feedback run on.
TEST(Phaser, AmountZeroIsTheDryInput)
{
    PhaserRig rig({{"Amount", 0.0f}, {"Fback", 0.9f}, {"LDelay", -0.3f}});
    rig.h.SetInput(Signal::Noise(0.5f));
    rig.h.Render(40);
    const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f), 0, rig.h.Frames(), 44100);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(rig.h.Left()[i], in[i]) << i;
        ASSERT_EQ(rig.h.Right()[i], in[i]) << i;
    }
    EXPECT_NE(rig.phaser->m_Channel[0].m_dFeedback, 0.0);
}

// The stage count is the integer part of "Type" plus one, held to 1 ... 8 whatever is stored.
TEST(Phaser, StageCountStaysInsideTheChain)
{
    const struct {
        float type;
        int stages;
    } cases[] = {{0.0f, 1}, {1.9f, 2}, {7.0f, 8}, {50.0f, 8}, {1e30f, 8}, {-3.0f, 1}, {std::nanf(""), 1}};
    for (const auto& c : cases) EXPECT_EQ(CPhaser::StagesOf(c.type), c.stages) << c.type;

    // Stored "Type" 50 renders exactly as eight stages.
    PhaserRig eight({{"Type", 7.0f}, {"LDelay", 0.2f}});
    PhaserRig stored({{"LDelay", 0.2f}});
    stored.h.Param("Type")->m_fValue = 50.0f;
    for (PhaserRig* r : {&eight, &stored}) {
        r->h.SetInput(Signal::Noise(0.5f));
        r->h.Render(8);
    }
    EXPECT_EQ(stored.phaser->m_Channel[0].m_iStages, 8);
    EXPECT_EQ(eight.h.Left(), stored.h.Left());
}

// Sweep positions far outside -1 ... 1 (modulation, stored values, NaN) keep the allpass
// stable: the coefficient stays below 1 and the output finite and unbroken.
TEST(Phaser, ExtremeSweepPositionsStayStable)
{
    const float values[] = {-1.2f, -3.0f, -1e30f, 1e30f, 40.0f, std::nanf(""), INFINITY, -INFINITY};
    for (float d : values) {
        SCOPED_TRACE(d);
        PhaserRig rig({{"Fback", 0.9f}, {"Type", 7.0f}});
        rig.h.Param("LDelay")->m_fValue = d;
        rig.h.Param("RDelay")->m_fValue = d;
        rig.h.SetInput(Signal::Noise(0.5f));
        rig.h.Render(40);
        const float a = rig.phaser->m_Channel[0].m_fCoefficient;
        EXPECT_LT(a, 1.0f);
        EXPECT_GT(a, -1.0f);
        EXPECT_EQ(rig.phaser->m_bBroken, 0);
        const double peak = testsupport::PeakOf(rig.h.Left(), 0, rig.h.Frames());
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_GT(peak, 0.1);
    }
    // Just below -1 still extrapolates: the corner goes on falling below 220 Hz.
    PhaserRig at({{"LDelay", -1.0f}}), below({{"LDelay", -1.05f}});
    for (PhaserRig* r : {&at, &below}) {
        r->h.SetInput(Signal::Noise(0.5f));
        r->h.Render(1);
    }
    EXPECT_GT(below.phaser->m_Channel[0].m_fCoefficient, at.phaser->m_Channel[0].m_fCoefficient);
}

// The right channel: its own sweep, negated with "AntiPhase"; split feedback values give each
// channel its own; a mono box runs the left chain only.
TEST(Phaser, StereoFormsAndAntiPhase)
{
    auto render = [](std::vector<Setting> s, int channels = 2) {
        PhaserRig rig(s, 44100, channels);
        rig.h.SetInput(Signal::Noise(0.5f));
        rig.h.Render(12);
        return std::make_pair(rig.h.Left(), rig.h.Right());
    };
    const auto anti = render({{"LDelay", 0.5f}, {"RDelay", 0.4f}, {"AntiPhase", 1.0f}});
    const auto plain = render({{"LDelay", -0.4f}, {"RDelay", -0.4f}, {"AntiPhase", 0.0f}});
    EXPECT_EQ(anti.second, plain.first);   // right at -0.4
    const auto left = render({{"LDelay", 0.5f}, {"AntiPhase", 0.0f}});
    EXPECT_EQ(anti.first, left.first);

    // Split feedback: the right channel sounds as a phaser with the right value.
    PhaserRig split({{"Fback", 0.2f}, {"AntiPhase", 0.0f}});
    split.h.Param("Fback")->SetSecondValue(0.8f);
    split.h.SetInput(Signal::Noise(0.5f));
    split.h.Render(12);
    const auto high = render({{"Fback", 0.8f}, {"AntiPhase", 0.0f}});
    const auto low = render({{"Fback", 0.2f}, {"AntiPhase", 0.0f}});
    EXPECT_EQ(split.h.Left(), low.first);
    EXPECT_EQ(split.h.Right(), high.second);
    EXPECT_NE(low.first, high.first);

    // Mono: the output has one channel, the right record stays untouched.
    PhaserRig mono({{"RDelay", 0.9f}}, 44100, 1);
    mono.h.SetInput(Signal::Noise(0.5f));
    mono.h.Render(4);
    EXPECT_EQ(mono.phaser->m_pOutput->m_iChannels, 1);
    EXPECT_EQ(mono.phaser->m_Channel[1].m_dFeedback, 0.0);
    const auto stereo = render({{"RDelay", 0.9f}});
    EXPECT_TRUE(std::equal(mono.h.Left().begin(), mono.h.Left().end(), stereo.first.begin()));
}

// The tail plays out until the output falls silent; then blocks are skipped. A later change of
// "Amount" glides over 64 samples, the first block takes it at once.
TEST(Phaser, TailGateAndRamps)
{
    PhaserRig rig({{"Fback", 0.9f}});
    rig.h.SetInput(Signal::Burst(0, 256, 1000.0));
    rig.h.Render(4);
    EXPECT_GT(testsupport::PeakOf(rig.h.Left(), 256, 1024), 1e-3);   // the feedback tail
    rig.h.Render(400);
    EXPECT_EQ(rig.phaser->m_pOutput->m_bSilent, 1);
    const double state = rig.phaser->m_Channel[0].m_dState[0];
    rig.h.Render(2);
    EXPECT_EQ(rig.phaser->m_Channel[0].m_dState[0], state) << "skipped blocks leave the chain alone";

    PhaserRig ramp({{"Amount", 1.0f}, {"Fback", 0.0f}});
    ramp.h.SetInput(Signal::Noise(0.5f));
    ramp.h.Render(1);
    EXPECT_EQ(ramp.phaser->m_Amount.m_fValue, 1.0f);
    ramp.h.Set("Amount", 0.0f);
    ramp.h.Render(1);
    EXPECT_EQ(ramp.phaser->m_Amount.m_fValue, 0.0f);
    // The wet share falls over 64 samples, then the output is the input itself.
    const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f), 0, 512, 44100);
    const std::vector<float>& x = ramp.h.Left();
    EXPECT_GT(std::fabs(x[256 + 40] - in[256 + 40]), 1e-6);
    for (size_t i = 256 + 64; i < 512; ++i) ASSERT_EQ(x[i], in[i]) << i;
}
