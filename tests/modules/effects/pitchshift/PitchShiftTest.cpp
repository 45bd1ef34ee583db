// The "PitchShift" module on the module harness: the pitch of rendered tones, the exact delay of
// the still shifter, the grain values it derives, its restarts and the values it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Measure.h"
#include "TestSupport.h"
#include "modules/effects/PitchShift.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct Setting {
    const char* name;
    float value;
};

struct ShiftRig {
    ModuleHarness h;
    CPitchShift* shifter;
    explicit ShiftRig(std::vector<Setting> settings, int rate = 44100, int channels = 2)
        : h(new CPitchShift, rate), shifter(static_cast<CPitchShift*>(h.Module()))
    {
        shifter->m_iChannels = channels;
        for (const Setting& s : settings) EXPECT_TRUE(h.Set(s.name, s.value)) << s.name;
    }
};

// The frequency whose period maximises the normalised autocorrelation of x[from, to), searched
// within a third of the expected period either way (parabolic refinement of the best lag).
double PeriodFrequency(const std::vector<float>& x, size_t from, size_t to, double expected, double rate)
{
    const double period = rate / expected;
    const int lo = int(period * 0.75), hi = int(period * 1.33) + 1;
    std::vector<double> r(size_t(hi + 2), -2.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i + size_t(lag) < to; ++i) {
            xy += double(x[i]) * x[i + size_t(lag)];
            xx += double(x[i]) * x[i];
            yy += double(x[i + size_t(lag)]) * x[i + size_t(lag)];
        }
        r[size_t(lag)] = xy / std::sqrt(xx * yy + 1e-30);
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[size_t(lag)] > r[size_t(best)]) best = lag;
    const double a = r[size_t(best - 1)], b = r[size_t(best)], cc = r[size_t(best + 1)];
    const double d = a - 2.0 * b + cc;
    const double offset = d != 0.0 ? 0.5 * (a - cc) / d : 0.0;
    return rate / (best + offset);
}

}   // namespace

// Grain, crossfade and countdown from the parameters: "Depth" 0 at 44.1 kHz is a grain of 661
// samples with a 529-sample crossfade; the countdown K = I - trunc(H n) - 2 never goes below 0.
TEST(PitchShift, DerivedGrainValues)
{
    const float nan = std::nanf("");
    const struct {
        float shift, depth, fback, rate;
        float h;
        int grain, fade, reload;
        float feedback;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 44100.0f, 0.0f, 661, 529, 659, 0.0f},
        {2.0f, 1.0f, 1.0f, 44100.0f, 1.0f, 1984, 529, 1984 - 529 - 2, 0.9f},
        {0.0f, 0.5f, 0.5f, 44100.0f, -0.5f, 1323, 529, 1323 + 264 - 2, 0.45f},
        {1.0f, 1.0f, 0.0f, 48000.0f, 0.0f, 2160, 576, 2158, 0.0f},
        {3.0f, 0.0f, 0.0f, 44100.0f, 2.0f, 661, 529, 0, 0.0f},   // K below 0 is held at 0
        {nan, nan, 0.0f, 44100.0f, 0.0f, 661, 529, 659, 0.0f},
        {1e30f, -1e30f, 0.0f, 44100.0f, 64.0f, 1, 529, 0, 0.0f},
        {-1e30f, 1e30f, 0.0f, 44100.0f, -64.0f, 1000000, 529, 1000000 + 33856 - 2, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shift) + " " + std::to_string(c.depth));
        const CPitchShift::Derived d = CPitchShift::Derive(c.shift, c.depth, c.fback, c.rate);
        EXPECT_EQ(d.shift, c.h);
        EXPECT_EQ(d.grain, c.grain);
        EXPECT_EQ(d.fade, c.fade);
        EXPECT_EQ(d.reload, c.reload);
        EXPECT_FLOAT_EQ(d.feedback, c.feedback);
    }
}

// "Shift" 1 with "Amount" 1 and no feedback: the heads follow the writer three samples behind,
// so an impulse comes out exactly at frame 3, on both channels, and nothing else.
TEST(PitchShift, StillShifterDelaysByThreeSamples)
{
    for (int rate : {44100, 96000}) {
        ShiftRig rig({{"Depth", 0.3f}}, rate);
        rig.h.SetInput(Signal::Impulse(0));
        rig.h.Render(80);
        for (const std::vector<float>* x : {&rig.h.Left(), &rig.h.Right()})
            for (size_t i = 0; i < x->size(); ++i) ASSERT_EQ((*x)[i], i == 3 ? 1.0f : 0.0f) << rate << " frame " << i;
    }
}

// An octave up and an octave down: the period of the output within its grains (the peak of its
// autocorrelation near the wanted period), and the shifted band standing well above the input's.
TEST(PitchShift, ShiftsAToneByAnOctave)
{
    const struct {
        float shift;
        double hz, tolerance;
        int rate;
    } cases[] = {
        {2.0f, 880.0, 5.0, 44100}, {0.0f, 220.0, 3.0, 44100}, {2.0f, 880.0, 5.0, 48000}, {1.5f, 660.0, 5.0, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shift) + " at " + std::to_string(c.rate));
        ShiftRig rig({{"Shift", c.shift}}, c.rate);
        rig.h.SetInput(Signal::Sine(440.0, 0.5f));
        rig.h.Render(200);
        const std::vector<float>& x = rig.h.Left();
        EXPECT_NEAR(PeriodFrequency(x, 8192, 40960, c.hz, c.rate), c.hz, c.tolerance);
        const std::vector<double> power = testsupport::PowerSpectrum(x, 8192, x.size());
        const double wanted = testsupport::BandDb(power, c.hz - 60.0, c.hz + 60.0, c.rate);
        const double input = testsupport::BandDb(power, 400.0, 480.0, c.rate);
        EXPECT_GT(wanted - input, 20.0);
    }
}

// "Amount" 0 is the dry input while the rings run on; a rising shift high above its range
// (reachable by modulation and stored values) keeps jumping back to the writer, so the output
// ends a grain and a crossfade after the input instead of reading the ring's old content.
TEST(PitchShift, DryMixAndFastShiftsKeepJumping)
{
    {
        ShiftRig rig({{"Amount", 0.0f}, {"Shift", 1.7f}, {"Fback", 0.8f}});
        rig.h.SetInput(Signal::Noise(0.5f));
        rig.h.Render(20);
        const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f), 0, rig.h.Frames(), 44100);
        EXPECT_EQ(rig.h.Left(), in);
        EXPECT_NE(rig.shifter->m_Unit[0].m_fLastOut, 0.0f);
    }
    for (float shift : {2.0f, 3.0f, 5.0f}) {
        SCOPED_TRACE(shift);
        ShiftRig rig({{"Depth", 0.0f}});
        rig.h.Param("Shift")->m_fValue = shift;
        rig.h.SetInput(Signal::Burst(0, 8192, 700.0));
        rig.h.Render(120);
        EXPECT_GT(testsupport::PeakOf(rig.h.Left(), 4096, 8192), 0.2);
        // A grain (661) and a crossfade (529) after the burst everything read is fresh silence.
        EXPECT_EQ(testsupport::PeakOf(rig.h.Left(), 8192 + 661 + 529 + 8, rig.h.Frames()), 0.0);
    }
}

// A change of the integer "Type" or of the channel count restarts both units with empty rings;
// the tables follow the rate the instance renders at.
TEST(PitchShift, RestartsAndTables)
{
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        ShiftRig rig({{"Shift", 1.3f}});
        rig.h.SetInput(Signal::Noise(0.5f));
        rig.h.Render(40);
        if (change == 0)
            rig.h.Param("Type")->m_fValue = 1.0f;
        else
            rig.shifter->m_iChannels = 1;
        rig.h.Render(1);
        const KShifterUnit& u = rig.shifter->m_Unit[0];
        EXPECT_EQ(u.m_iWrite, 256);
        int written = 0;
        ASSERT_NE(u.m_pRing, nullptr);
        for (int i = 0; i < KShifterUnit::kRing; i++) written += u.m_pRing[i] != 0.0f;
        EXPECT_LE(written, 256);
        rig.h.Render(1);
        EXPECT_EQ(u.m_iWrite, 512) << "no further restart";
    }
    ShiftRig fast({}, 48000);
    fast.h.SetInput(Signal::Noise(0.5f));
    fast.h.Render(1);
    EXPECT_EQ(fast.shifter->m_iTableRate, 48000);
    EXPECT_FLOAT_EQ(fast.shifter->m_fSine[575], std::sin(575.0f * 1.5707964f / 576.0f));
    EXPECT_FLOAT_EQ(fast.shifter->m_fCosine[1], std::cos(1.5707964f / 576.0f));
    // Stored garbage in "Type" counts as 0 and renders.
    ShiftRig odd({});
    odd.h.Param("Type")->m_fValue = std::nanf("");
    odd.h.SetInput(Signal::Impulse(0));
    odd.h.Render(1);
    EXPECT_EQ(odd.h.Left()[3], 1.0f);
}

// A voice clone has its own rings; Reset empties them.
TEST(PitchShift, ClonesAndReset)
{
    ShiftRig rig({{"Shift", 0.5f}});
    rig.h.SetInput(Signal::Noise(0.5f));
    rig.h.Render(10);
    CMachine* voice = rig.shifter->CreateVoice(rig.shifter, 0);
    ASSERT_NE(voice, nullptr);
    CPitchShift* clone = static_cast<CPitchShift*>(voice);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(clone) % 64, 0u);
    ASSERT_NE(clone->m_Unit[0].m_pRing, nullptr);
    ASSERT_NE(clone->m_Unit[0].m_pRing, rig.shifter->m_Unit[0].m_pRing);
    for (int i = 0; i < KShifterUnit::kRing; i++) ASSERT_EQ(clone->m_Unit[0].m_pRing[i], 0.0f);
    delete voice;
    rig.shifter->Reset();
    for (const KShifterUnit& u : rig.shifter->m_Unit) {
        ASSERT_NE(u.m_pRing, nullptr);
        for (int i = 0; i < KShifterUnit::kRing; i++) ASSERT_EQ(u.m_pRing[i], 0.0f);
    }
}

// The first rendered sample builds the tables and starts the left unit from that sample's own
// values at every rate, 44.1 kHz included: an octave up starts sounding after the same time at
// every rate (the rising head starts a grain behind the writer), and its first jump comes a
// countdown K + 1 = I - n - 1 samples in.
TEST(PitchShift, FirstBlockStartsTheLeftUnitAtEveryRate)
{
    double startAt44 = 0.0;
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        ShiftRig rig({{"Shift", 2.0f}, {"Depth", 1.0f}}, rate);
        EXPECT_EQ(rig.shifter->m_iTableRate, -1);
        rig.h.SetInput(Signal::Sine(440.0, 0.5f));
        rig.h.Render(1);
        const KShifterUnit& u = rig.shifter->m_Unit[0];
        const CPitchShift::Derived d = CPitchShift::Derive(2.0f, 1.0f, 0.0f, (float)rate);
        EXPECT_EQ(rig.shifter->m_iTableRate, rate);
        // After 256 samples at two ring steps a sample, from a grain behind the writer.
        EXPECT_EQ(u.m_iHead1, (8190 - d.grain + 2 * 256) & KShifterUnit::kMask);
        EXPECT_EQ(u.m_iCountdown, d.reload - 256);
        rig.h.Render(20);
        const std::vector<float>& x = rig.h.Left();
        size_t start = 0;
        while (start < x.size() && x[start] == 0.0f) ++start;
        ASSERT_LT(start, x.size());
        const double seconds = double(start) / rate;
        if (rate == 44100) startAt44 = seconds;
        EXPECT_NEAR(seconds, startAt44, 3.0 / 44100.0) << "frame " << start;
        EXPECT_NEAR(seconds, 0.0225, 0.001);   // half the 45 ms grain
    }
}
