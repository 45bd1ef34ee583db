// "Limiter": levels below the knee pass bit for bit, steady levels get the knee's gain, a
// full-scale sine peaks where the knee puts it, the stereo link, a mono input into two
// channels, the monitor, the silence gate and the threshold's text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>
#include <algorithm>

#include "DynamicsRig.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "modules/effects-dynamics/Limiter.h"

using dynamicstest::Db;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kRate = 44100.0;

TEST(Limiter, SineBelowTheKneePassesBitForBit)
{
    // -10 dBFS lies below T - H = -3.46 - 5 dB at the defaults.
    const Signal s = Signal::Sine(1000.0, 0.31622777f);
    ModuleHarness h(new CLimiter);
    h.SetInput(s);
    h.RenderUntil(long(kRate));
    EXPECT_EQ(dynamicstest::FirstDifference(h.Left(), s, 0, kRate), -1);
}

// The limiter at its defaults, worked out sample by sample in double precision: attack
// 0.1^2 x 499 + 1 ms, release 0.5^2 x 999 + 1 ms, threshold 20 x 105/127 - 20 dB, knee 0.5
// (10 dB wide). Returns the gains.
std::vector<double> ReferenceGains(const std::vector<float>& x)
{
    const double attack = 1.0 - std::exp(-1.0 / (5.99 * 0.001 * kRate));
    const double release = std::exp(-1.0 / (250.75 * 0.001 * kRate));
    const double t = 20.0 * (105.0 / 127.0) - 20.0, hw = 5.0, w = 10.0;
    double env = 0.0;
    std::vector<double> g(x.size());
    for (size_t i = 0; i < x.size(); i++) {
        const double a = std::fabs(x[i]);
        env = a > env ? env + (a - env) * attack : a + (env - a) * release;
        const double s = 20.0 * std::log10(env + 1e-6);
        const double db = (s < t + hw && s > t - hw) ? -(s - t + hw) * (s - t + hw) / (2.0 * w) : std::min(t - s, 0.0);
        g[i] = std::pow(10.0, db / 20.0);
    }
    return g;
}

TEST(Limiter, FullScaleSinePeaksInsideTheKnee)
{
    // The envelope of a 1 kHz sine settles a little below its peak (about 0.95), where the
    // knee takes about 3.2 dB off.
    const Signal s = Signal::Sine(1000.0, 1.0f);
    ModuleHarness h(new CLimiter);
    h.SetInput(s);
    h.RenderUntil(long(2 * kRate));
    const std::vector<float> x = testsupport::Generate(s, 0, h.Frames(), kRate);
    const std::vector<double> g = ReferenceGains(x);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); i++) y[i] = float(x[i] * g[i]);
    for (double t = 0.5; t < 2.0; t += 0.1) {
        const size_t a = size_t(t * kRate), b = size_t((t + 0.1) * kRate);
        const double p = testsupport::PeakOf(h.Left(), a, b);
        EXPECT_NEAR(p, testsupport::PeakOf(y, a, b), 0.002) << t;
        EXPECT_NEAR(p, 0.68, 0.02) << t;
    }
}

// The gain the limiter gives a steady level, in dB.
double LimiterDb(double level, float thres, float knee)
{
    const double s = Db(level + 1e-6), t = 20.0 * thres - 20.0, hw = 10.0 * knee, w = 20.0 * knee;
    if (s < t + hw && w > 0.0 && s > t - hw) return -(s - t + hw) * (s - t + hw) / (2.0 * w);
    return std::min(t - s, 0.0);
}

struct SteadyCase {
    const char* name;
    float level, thres, knee;
};

const SteadyCase kSteady[] = {
    {"HardKneeAbove", 0.9f, 0.5f, 0.0f}, {"HardKneeBelow", 0.2f, 0.5f, 0.0f}, {"InsideKnee", 0.5f, 0.9f, 0.5f},
    {"AboveWideKnee", 1.0f, 0.2f, 0.3f}, {"WideKneeLow", 0.3f, 0.9f, 1.0f},
};

TEST(Limiter, SteadyLevelsGetTheKneesGain)
{
    for (const SteadyCase& c : kSteady) {
        ModuleHarness h(new CLimiter);
        h.SetInput(Signal::DC(c.level));
        h.Set("Attack", 0.0f);
        h.Set("Thres", c.thres);
        h.Set("Knee", c.knee);
        h.Render(20);
        EXPECT_NEAR(Db(h.Left().back() / c.level), LimiterDb(c.level, c.thres, c.knee), 1e-3) << c.name;
    }
}

TEST(Limiter, LinkSharesTheLouderChannelsGain)
{
    const Signal loud = Signal::Sine(1000.0, 1.0f), soft = Signal::Sine(440.0, 0.1f);
    for (float link : {0.0f, 1.0f}) {
        ModuleHarness h(new CLimiter);
        h.Module()->m_iChannels = 2;
        h.SetInput(loud, soft);
        h.Set("Link", link);
        h.RenderUntil(long(kRate));
        if (link == 0.0f) {
            EXPECT_EQ(dynamicstest::FirstDifference(h.Right(), soft, 0, kRate), -1);
        } else {
            const double r =
                Db(testsupport::RmsOf(h.Right(), size_t(0.5 * kRate), size_t(kRate)) / (0.1 * std::sqrt(0.5)));
            // The right channel takes the left's gain, about 3.2 dB off.
            const std::vector<double> g = ReferenceGains(testsupport::Generate(loud, 0, h.Frames(), kRate));
            double mean = 0.0;
            for (size_t i = size_t(0.5 * kRate); i < size_t(kRate); i++) mean += g[i] * g[i];
            EXPECT_NEAR(r, 10.0 * std::log10(mean / (0.5 * kRate)), 0.05);
            EXPECT_NEAR(r, -3.2, 0.3);
        }
    }
}

TEST(Limiter, MonoInputIntoTwoChannelsGetsTheSameGainOnBoth)
{
    ModuleHarness h(new CLimiter);
    h.Module()->m_iChannels = 2;
    h.SetInput(Signal::Sine(1000.0, 1.0f));
    h.Render(20);
    EXPECT_EQ(h.Left(), h.Right());
    EXPECT_LT(testsupport::PeakOf(h.Left(), 2560, h.Frames()), 0.75);
}

TEST(Limiter, MonitorHoldsThePreviousGainsTimes3Point99)
{
    for (float link : {0.0f, 1.0f}) {
        ModuleHarness h(new CLimiter);
        h.Module()->m_iChannels = 2;
        h.SetInput(Signal::DC(0.9f), Signal::DC(0.2f));
        h.Set("Attack", 0.0f);
        h.Set("Monitor", 1.0f);
        h.Set("Link", link);
        h.Render(20);
        auto* l = static_cast<CLimiter*>(h.Module());
        EXPECT_EQ(l->m_Monitor.m_iChannels, link ? 1 : 2);
        EXPECT_FLOAT_EQ(l->m_Monitor.m_pLeft[255], l->m_Channel[0].m_fGain * 3.99f);
        if (!link) {
            EXPECT_FLOAT_EQ(l->m_Monitor.m_pRight[255], 3.99f);
        }
    }
}

TEST(Limiter, SilenceAfterALoudPassageEndsRenderingOnceTheGainIsBack)
{
    ModuleHarness h(new CLimiter);
    h.SetInput(Signal::Burst(0, 22050, 1000.0, 1.0f));
    h.Set("Release", 0.1f);
    h.Render(200);
    auto* l = static_cast<CLimiter*>(h.Module());
    EXPECT_GE(l->m_iRun[0], 256);
    EXPECT_TRUE(l->m_pOutput->m_bSilent);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), 22050, h.Frames()), 0.0);
}

TEST(Limiter, TextsShowTheThresholdAndTheRange)
{
    ModuleHarness h(new CLimiter);
    EXPECT_STREQ(h.Param("Thres")->GetValueText(), "-3.46dB");
    h.Set("Thres", 0.0f);
    EXPECT_STREQ(h.Param("Thres")->GetValueText(), "-20.00dB");
    h.SetOption("Attack", 0);
    h.Set("Attack", 1.0f);
    h.SetInput(Signal::Sine(1000.0, 0.5f));
    h.Render(1);
    EXPECT_STREQ(h.Param("Attack")->GetValueText(), "10.0ms");
}

}   // namespace
