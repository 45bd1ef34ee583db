// "Decay": the fall shapes, the delay, the loop period free and on the tempo grid (also with a
// host that has not set its tempo), which events restart it, controller 123 and the output
// mapping, all measured from the rendered signal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "ModuleHarness.h"
#include "modules/modulators/Decay.h"

using testsupport::ModuleHarness;

namespace {

// The smoothed level behind a unipolar, non-inverted output with "Amount" 2.
double Smoothed(const ModuleHarness& h, size_t frame)
{
    return h.Left()[frame] / 2.0 + 1.0;
}

// Frames at which a restart shows: the output climbs steeply after a flat or falling frame.
std::vector<size_t> Restarts(const std::vector<float>& x)
{
    std::vector<size_t> at;
    for (size_t i = 2; i < x.size(); i++)
        if (x[i] - x[i - 1] > 0.1f && !(x[i - 1] - x[i - 2] > 0.1f)) at.push_back(i);
    return at;
}

// ---------------------------------------------------------------------------------------

struct ShapeCase {
    float waveform;
    double exponent;   // level = 1 - x^exponent over the fall
};

const ShapeCase kShapes[] = {{0.0f, 1.0}, {1.0f, 0.5}, {2.0f, 2.0}, {3.0f, 2.0}, {4.0f, 2.0}, {1.7f, 0.5}};

class DecayShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DecayShape, FallFromFullLevel)
{
    const ShapeCase& c = GetParam();
    ModuleHarness h(new CDecay);
    h.Set("Waveform", c.waveform);
    const long note = 1000;
    const double fall = 0.25 * 0.25 * 2 * 44100;   // default Decay 0.25: 5512.5 frames
    h.NoteOn(note, 60, 100);
    h.RenderUntil(note + 8000);
    EXPECT_DOUBLE_EQ(Smoothed(h, note - 1), 0.0);
    for (double x : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        long k = std::lround(x * fall);
        EXPECT_NEAR(Smoothed(h, note + k), 1.0 - std::pow((double)k / fall, c.exponent), 0.01)
            << "waveform " << c.waveform << " at x = " << x;
    }
    EXPECT_NEAR(Smoothed(h, note + (long)fall + 100), 0.0, 0.005);
    EXPECT_NEAR(Smoothed(h, note + 7900), 0.0, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Waveforms, DecayShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return "case" + std::to_string(i.index); });

TEST(Decay, RisesThroughTheSmoothingAfterANote)
{
    ModuleHarness h(new CDecay);
    h.NoteOn(1000, 60, 100);
    h.Render(8);
    EXPECT_FLOAT_EQ(h.Left()[999], -2.0f);
    // One pole at 1000 Hz: half way after about 5 frames, near the top after 40.
    EXPECT_LT(Smoothed(h, 1003), 0.5);
    EXPECT_GT(Smoothed(h, 1006), 0.5);
    EXPECT_GT(Smoothed(h, 1040), 0.98);
}

TEST(Decay, DelayBeforeTheFall)
{
    for (float delay : {0.25f, 0.5f}) {
        ModuleHarness h(new CDecay);
        h.Set("Delay", delay);
        const long note = 1000;
        const double wait = delay * delay * 2 * 44100;
        h.NoteOn(note, 60, 100);
        h.RenderUntil(note + (long)wait + 2000);
        long rise = -1;
        for (long f = note; f < (long)h.Frames() && rise < 0; f++)
            if (Smoothed(h, (size_t)f) > 0.5) rise = f;
        ASSERT_GE(rise, 0);
        // The level jumps after the delay; the smoothing crosses half way 5 frames later.
        EXPECT_NEAR((double)(rise - note), wait + 5, std::max(3.0, wait * 0.002)) << "delay " << delay;
        EXPECT_LT(Smoothed(h, (size_t)(note + wait * 0.9)), 1e-6);
    }
}

// ---------------------------------------------------------------------------------------
// The loop period, free and on the tempo grid.

struct LoopCase {
    const char* name;
    float loop, sync;
    int tempo;   // 0: the host has not set tempo and step length yet
    double period;   // frames between restarts; 0 = no loop
};

const LoopCase kLoops[] = {
    {"FreeHalf", 0.5f, 0.0f, 120, 0.25 * 88200},
    {"FreeShort", 0.3f, 0.0f, 120, 0.09 * 88200},
    // Synced: a whole number of 1/16 steps, trunc(L^2 x trunc(2 sr / q)) x q with q = step / 16.
    {"Sync120", 0.6f, 1.0f, 120, 92 * 5512.5 / 16},
    {"Sync100", 0.5f, 1.0f, 100, 53 * 6615.0 / 16},
    {"SyncUnsetHost", 0.6f, 1.0f, 0, 92 * 5512.5 / 16},
    {"SyncBelowOneStep", 0.05f, 1.0f, 120, 0.0},
};

class DecayLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DecayLoop, RestartPeriod)
{
    const LoopCase& c = GetParam();
    ModuleHarness h(new CDecay);
    if (c.tempo > 0)
        h.SetTempo(c.tempo);
    else
        h.SetTimingWords(0, 0.0f);
    h.Set("Trigger", 0.0f);   // the loop runs in either trigger mode
    h.Set("Loop", c.loop);
    h.Set("Sync", c.sync);
    h.Render(c.period > 0 ? (int)(c.period * 3.5 / 256) + 4 : 300);
    for (float x : h.Left()) ASSERT_TRUE(std::isfinite(x));
    std::vector<size_t> r = Restarts(h.Left());
    if (c.period == 0.0) {
        EXPECT_TRUE(r.empty()) << c.name;
        return;
    }
    ASSERT_GE(r.size(), 3u) << c.name;
    for (size_t i = 1; i < r.size(); i++)   // a restart follows the frame at which the loop ran out
        EXPECT_NEAR((double)(r[i] - r[i - 1]), std::floor(c.period) + 1, std::max(2.0, c.period * 0.002)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Loops, DecayLoop, ::testing::ValuesIn(kLoops),
                         [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

TEST(Decay, FallNeverOutlastsTheLoop)
{
    // A 2 s fall in a 0.5 s loop finishes within each period; without the loop it is still
    // high at that time.
    for (float loop : {0.5f, 0.0f}) {
        ModuleHarness h(new CDecay);
        h.Set("Decay", 1.0f);
        h.Set("Loop", loop);
        h.Set("Sync", 0.0f);
        h.NoteOn(0, 60, 100);
        h.RenderUntil(30000);
        double late = Smoothed(h, 22040);
        if (loop > 0)
            EXPECT_LT(late, 0.01);
        else
            EXPECT_NEAR(late, 1.0 - 22040.0 / 88200.0, 0.01);
    }
}

// ---------------------------------------------------------------------------------------
// Which events restart it.

struct EventCase {
    const char* name;
    float trigger;
    int velocity, kind, flags;
    bool restarts;
};

const EventCase kEvents[] = {
    {"HostNote", 1.0f, 100, -1, 0, true},       {"TriggerHalf", 0.5f, 100, -1, 0, false},
    {"TriggerOff", 0.0f, 100, -1, 0, false},    {"NoteOff", 1.0f, 0, -1, 0, false},
    {"OwnVoice", 1.0f, 100, 3, 2, true},        {"OtherVoice", 1.0f, 100, 1, 2, false},
    {"HostOtherKind", 1.0f, 100, -2, 0, false},
};

class DecayEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(DecayEvents, Restart)
{
    const EventCase& c = GetParam();
    ModuleHarness h(new CDecay);
    h.Set("Trigger", c.trigger);
    h.SetVoiceNumber(2);
    h.AddEvent(500, 0x90, 60, c.velocity, c.kind, c.flags);
    h.Render(4);
    EXPECT_NEAR(Smoothed(h, 560), c.restarts ? 1.0 : 0.0, 0.02) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, DecayEvents, ::testing::ValuesIn(kEvents),
                         [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

TEST(Decay, AllNotesOffStopsTheFall)
{
    ModuleHarness h(new CDecay);
    h.Set("Decay", 1.0f);
    h.NoteOn(1000, 60, 100);
    h.Controller(2000, 123, 0, 1);   // not the first channel: ignored
    h.Controller(3000, 123, 0);
    h.Render(16);
    EXPECT_GT(Smoothed(h, 2500), 0.9);
    EXPECT_FLOAT_EQ(h.Left()[3000], -2.0f);
    EXPECT_FLOAT_EQ(h.Left()[4000], -2.0f);

    // A note right after the reset, in the same block, falls as usual (220.5 frames).
    h.Set("Decay", 0.05f);
    h.Controller(5900, 123, 0);
    h.NoteOn(5910, 60, 100);
    h.RenderUntil(7000);
    EXPECT_NEAR(Smoothed(h, 5910 + 100), 1.0 - (100.0 - 6.5) / 220.5, 0.02);
    EXPECT_NEAR(Smoothed(h, 5910 + 400), 0.0, 0.01);
}

// ---------------------------------------------------------------------------------------

struct MapCase {
    float bipolar, invert, amount, out;
    float rest, peak;
};

const MapCase kMaps[] = {
    {0, 0, 2, 1, -2, 0}, {1, 0, 2, 1, -2, 2},    {0, 1, 2, 1, 0, -2},       {1, 1, 2, 1, 2, -2},
    {0, 0, 1, 1, -1, 0}, {0, 0, 2, 0.5f, -1, 0}, {0.5f, 0.5f, 2, 1, 0, -2},   // only 1 is bipolar; any non-0 inverts
};

class DecayMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(DecayMapping, RestAndPeak)
{
    const MapCase& c = GetParam();
    ModuleHarness h(new CDecay);
    h.Set("Decay", 1.0f);
    h.Set("Bipolar", c.bipolar);
    h.Set("Inv", c.invert);
    h.Set("Amount", c.amount);
    h.Set("Out", c.out);
    h.NoteOn(1000, 60, 100);
    h.Render(5);
    EXPECT_NEAR(h.Left()[900], c.rest, 1e-6);
    EXPECT_NEAR(h.Left()[1080], c.peak, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Outputs, DecayMapping, ::testing::ValuesIn(kMaps),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return "case" + std::to_string(i.index); });

}   // namespace

namespace {

TEST(Decay, StereoOutputThroughTheTwin)
{
    CDecay* d = new CDecay;
    ModuleHarness h(d);
    d->m_iChannels = 2;
    h.NoteOn(300, 60, 100);
    h.Render(30);
    ASSERT_NE(d->m_pTwin, nullptr);
    EXPECT_EQ(h.Left(), h.Right());
    EXPECT_GT(Smoothed(h, 400), 0.9);
}

}   // namespace
