// "S&H" measured from its rendered signal: the clock rate free and on the tempo grid, the
// staircase of held input values, the glide curves and directions, the glide phase, the
// Amount mix, ticks forced by notes, silence without an input, the twin sampling the right
// channel, and loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ModRig.h"
#include "Param.h"
#include "Storage.h"
#include "modules/modulators/SampleHold.h"

using testsupport::Generate;
using testsupport::ModuleHarness;
using testsupport::Signal;
using namespace modtest;

namespace {

class SampleHoldTest : public ::testing::Test {
protected:
    // The tables must exist before a module renders or a RateCurve value is compared with it. The
    // static in BuildTables makes the build run once per process, however many tests call SetUp.
    void SetUp() override { BuildTables(); }
};

// Returns a raw pointer that the callers hand to a ModuleHarness. Only "Rate" and "Slew" are set,
// so Curve, Amount, Phase, Sync and Trigger keep the constructor's defaults unless the test
// changes them.
CSampleHold* Holder(float rate, int slew)
{
    CSampleHold* s = new CSampleHold;
    s->m_pRate->SetValue(rate);
    s->m_pSlew->SetValue((float)slew);
    return s;
}

// The input the harness plays, for the rendered frames.
std::vector<float> InputOf(const ModuleHarness& h, const Signal& in)
{
    // Regenerates the signal from frame 0, so index i lines up with h.Left()[i]. Call it after
    // rendering, because the length is the number of frames rendered so far.
    return Generate(in, 0, h.Frames(), h.SampleRate());
}

// Ticks of a module without glide ("Slew" "None"): the frames at which the output changes.
std::vector<size_t> Ticks(ModuleHarness& h, long frames)
{
    // The input has to differ from tick to tick, which is why callers play noise: a tick that
    // samples the value already held leaves no change and is not counted.
    h.RenderUntil(frames);
    return Changes(h.Left());
}

// ---------------------------------------------------------------------------------------
// Clock.

struct ClockCase {
    const char* name;
    float rate;
    int sampleRate;
    int tempo;   // 0: free; -1: synced with a host that set no tempo
    double hz;
};

const ClockCase kClocks[] = {
    {"Default", 0.25f, 44100, 0, 2.1409},
    {"Default48k", 0.25f, 48000, 0, 2.1409},
    {"Half", 0.5f, 44100, 0, 17.962},
    {"Full", 1.0f, 44100, 0, 999.66},
    {"Full96k", 1.0f, 96000, 0, 999.66},
    {"SyncOnePerBeat", 0.25f, 44100, 120, 2.0},
    {"SyncEightPerBeat", 0.5f, 44100, 120, 16.0},
    {"SyncUnsetHost", 0.5f, 44100, -1, 16.0},
    {"ElevenPerBeatAt90", 0.5f, 44100, 90, 16.5},   // floor(17.962 / 1.5) = 11 ticks per beat
};

class SampleHoldClock : public SampleHoldTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SampleHoldClock, TickRate)
{
    const ClockCase& c = GetParam();
    CSampleHold* s = Holder(c.rate, CSampleHold::kSlewNone);
    if (c.tempo != 0) s->m_pSync->SetValue(1.0f);
    ModuleHarness h(s, c.sampleRate);
    if (c.tempo > 0) h.SetTempo(c.tempo);
    if (c.tempo < 0) h.SetTimingWords(0, 0.0f);
    h.SetInput(Signal::Noise());
    const double period = c.sampleRate / c.hz;
    // Six and a half periods are enough for the slow clocks. The extra 1024 frames matter for the
    // fast ones: at 44.1 frames per tick they raise the count from 6 to about 29, which averages
    // out the rounding of ticks to whole frames.
    std::vector<size_t> ticks = Ticks(h, (long)(period * 6.5) + 1024);
    ASSERT_GE(ticks.size(), 5u) << c.name;
    // The tolerance has a relative part for slow clocks and 0.05 frame for fast ones, where
    // whole-frame ticks put up to about 1/28 frame of error on the mean.
    EXPECT_NEAR(MeanSpacing(ticks), period, period * 5e-4 + 0.05) << c.name;
    EXPECT_EQ(s->m_pRate->m_iPower, c.tempo != 0 ? 1 : 0);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rates, SampleHoldClock, ::testing::ValuesIn(kClocks),
                         [](const ::testing::TestParamInfo<ClockCase>& i) { return std::string(i.param.name); });

TEST_F(SampleHoldTest, SlowSyncedClockTicksOncePerSevenBeats)
{
    // 0.3 Hz: one cycle per beat is 2 Hz, ceil(2 / 0.3) = 7 beats per tick.
    const float rate = (float)((std::log(0.0003 + RateEntry(0)) + 8.0) / 8.0) + 0.0002f;
    // The rate above inverts the curve; its added 0.0002 is about 1.6 table entries and offsets
    // the truncation to an index. It lands on entry 655, about 0.3005 Hz, and 2 / 0.3005 = 6.66
    // still rounds up to 7 beats.
    ASSERT_NEAR(1000.0 * RateCurve(rate), 0.3, 0.01);
    CSampleHold* s = Holder(rate, CSampleHold::kSlewNone);
    s->m_pSync->SetValue(1.0f);
    ModuleHarness h(s);
    h.SetInput(Signal::Noise());
    // Seven beats of 22050 frames are 154350 frames per tick, so this covers three periods and a
    // margin.
    std::vector<size_t> ticks = Ticks(h, 3 * 154350 + 1024);
    ASSERT_GE(ticks.size(), 3u);
    // The float clock phase drifts by about 0.1 % at so small a step.
    EXPECT_NEAR(MeanSpacing(ticks), 7 * 22050.0, 7 * 22050.0 * 2e-3);
}

// ---------------------------------------------------------------------------------------
// Held values and glides.

TEST_F(SampleHoldTest, DefaultsHoldAStaircaseOfInputValues)
{
    const Signal in = Signal::Noise(1.0f, 7);
    // A second module without glide finds the tick frames. The module under test glides, so its
    // output may change on more frames than the ticks; equal rate and input keep both on the same
    // clock.
    ModuleHarness ref(Holder(0.5f, CSampleHold::kSlewNone));
    ref.SetInput(in);
    std::vector<size_t> ticks = Ticks(ref, 30000);
    ASSERT_GE(ticks.size(), 10u);

    CSampleHold* s = new CSampleHold;   // Curve -1, "Both", Amount 1
    s->m_pRate->SetValue(0.5f);
    ModuleHarness h(s);
    h.SetInput(in);
    h.RenderUntil(30000);
    const std::vector<float> x = InputOf(h, in);
    for (size_t t : ticks) {
        if (t + 1000 >= h.Frames()) break;
        EXPECT_FLOAT_EQ(ref.Left()[t], x[t]);   // the sample of the tick's own frame
        // With the formula in CurveShapesTheGlide, Curve -1 gives c = 0 and S = 0, so g = R / R =
        // 1 as soon as the phase leaves 0.
        EXPECT_NEAR(h.Left()[t + 2], x[t], 5e-3);   // the steep glide is done within two frames
        EXPECT_NEAR(h.Left()[t + 1000], x[t], 1e-5);
    }
}

TEST_F(SampleHoldTest, GlideDirections)
{
    // Curve 0: linear from the previous output to the new sample over one clock period.
    struct Case {
        int slew;
        bool glideUp, glideDown;
    } cases[] = {{CSampleHold::kSlewBoth, true, true},
                 {CSampleHold::kSlewUp, true, false},
                 {CSampleHold::kSlewDown, false, true},
                 {CSampleHold::kSlewNone, false, false}};
    const Signal in = Signal::Noise(1.0f, 3);
    ModuleHarness ref(Holder(0.5f, CSampleHold::kSlewNone));
    ref.SetInput(in);
    std::vector<size_t> ticks = Ticks(ref, 40000);
    const double period = 44100.0 / 17.962;
    for (const Case& c : cases) {
        CSampleHold* s = Holder(0.5f, c.slew);
        s->m_pCurve->SetValue(0.0f);
        ModuleHarness h(s);
        h.SetInput(in);
        h.RenderUntil(40000);
        const std::vector<float> x = InputOf(h, in);
        int checked = 0;
        // Starts at 1 because a step needs the tick before it, and stops one short of the end so
        // that the midpoint lies before a known next tick.
        for (size_t k = 1; k + 1 < ticks.size(); k++) {
            // A glide lasts one full clock period, so the output has reached the previous sample
            // when the next tick comes. That lets the input at the two ticks stand for both ends
            // of the step.
            const double from = x[ticks[k - 1]], to = x[ticks[k]];
            const bool glides = to > from ? c.glideUp : c.glideDown;
            const size_t mid = ticks[k] + (size_t)(period / 2);
            // A step from 0.2 to 0.6 reads 0.4 at mid period when upward steps glide, and already
            // 0.6 when they jump.
            const double want = glides ? (from + to) / 2.0 : to;
            EXPECT_NEAR(h.Left()[mid], want, 0.01) << "slew " << c.slew << " tick " << k;
            checked++;
        }
        // Keeps the test from passing with too few steps compared.
        EXPECT_GE(checked, 8);
    }
}

TEST_F(SampleHoldTest, CurveShapesTheGlide)
{
    // A step from 0 to 1 at the first tick: the glide g(R) = R / (R - S + R S), S = c / (c - 1).
    for (float curve : {-0.5f, 0.5f}) {
        CSampleHold* s = Holder(0.5f, CSampleHold::kSlewBoth);
        s->m_pCurve->SetValue(curve);
        ModuleHarness h(s);
        // A constant input makes the first tick the one step, from the initial 0 to 1, so the
        // output equals g itself.
        h.SetInput(Signal::DC(1.0f));
        h.RenderUntil(8000);
        std::vector<size_t> moves = Changes(h.Left());
        ASSERT_FALSE(moves.empty());
        const size_t tick = moves.front();
        // Curve -0.5 gives c = 0.25 and S = -1/3, so g(0.5) = 0.75, a fast start. Curve 0.5 gives
        // c = 0.75 and S = -3, so g(0.5) = 0.25, a slow one. Curve 0 would give S = -1 and g(R) =
        // R.
        const double c = curve * 0.5 + 0.5, S = c / (c - 1.0);
        const double inc = 17.962 / 44100.0;
        for (double R : {0.25, 0.5, 0.75}) {
            // One period is about 2455 frames, so R = 0.25 is read 614 frames after the tick.
            const size_t f = tick + (size_t)std::lround(R / inc);
            const double r = inc * (double)(f - tick) + inc / 2.0;   // the clock phase at frame f, within inc / 2
            EXPECT_NEAR(h.Left()[f], r / (r - S + r * S), 0.003) << "curve " << curve << " R " << R;
        }
    }
}

TEST_F(SampleHoldTest, GlidePhaseOne)
{
    // Phase 1, Curve 0, "Both": half way at the tick, the sample half a period later, back to
    // the value at the tick when the glide position wraps, half way again by the next tick.
    const Signal in = Signal::Noise(1.0f, 11);
    ModuleHarness ref(Holder(0.5f, CSampleHold::kSlewNone));
    ref.SetInput(in);
    std::vector<size_t> ticks = Ticks(ref, 40000);
    CSampleHold* s = Holder(0.5f, CSampleHold::kSlewBoth);
    s->m_pCurve->SetValue(0.0f);
    s->m_pPhase->SetValue(1.0f);
    ModuleHarness h(s);
    h.SetInput(in);
    h.RenderUntil(40000);
    const double half = 44100.0 / 17.962 / 2.0;
    for (size_t k = 2; k + 1 < ticks.size(); k++) {
        const size_t t = ticks[k];
        // With this phase a glide does not end on its sample, so the start is read from the output
        // just before the tick and not from the previous held value. The target comes from the
        // module without glide.
        const double start = h.Left()[t - 1], target = ref.Left()[t];
        EXPECT_NEAR(h.Left()[t], (start + target) / 2.0, 0.01) << k;
        // Half a period is 1227.6 frames. Reading 3 frames before and after it straddles the wrap
        // without depending on its exact frame. From 0 to 0.8 the four readings are 0.4, 0.8, 0
        // and 0.4.
        EXPECT_NEAR(h.Left()[t + (size_t)half - 3], target, 0.01) << k;
        EXPECT_NEAR(h.Left()[t + (size_t)half + 3], start, 0.01) << k;
        EXPECT_NEAR(h.Left()[ticks[k + 1] - 2], (start + target) / 2.0, 0.01) << k;
    }
}

TEST_F(SampleHoldTest, AmountMixesHeldAndInput)
{
    // A moving input keeps the held and direct parts apart. At Amount 0.5 a held 0.6 and an input
    // of 0.2 give 0.4; at Amount 0 the input passes alone.
    const Signal in = Signal::Sine(50.0, 0.8f);
    for (float amount : {0.0f, 0.5f}) {
        ModuleHarness ref(Holder(0.5f, CSampleHold::kSlewNone));
        ref.SetInput(in);
        ref.RenderUntil(10000);
        CSampleHold* s = Holder(0.5f, CSampleHold::kSlewNone);
        s->m_pAmount->SetValue(amount);
        ModuleHarness h(s);
        h.SetInput(in);
        h.RenderUntil(10000);
        const std::vector<float> x = InputOf(h, in);
        for (size_t i = 100; i < 10000; i += 37)
            EXPECT_NEAR(h.Left()[i], ref.Left()[i] * amount + x[i] * (1.0f - amount), 1e-5) << amount << " " << i;
    }
}

// ---------------------------------------------------------------------------------------
// Notes.

TEST_F(SampleHoldTest, NoteOnsForceATick)
{
    // An event with velocity 0 is played as a note off.
    struct Ev {
        long frame;
        int velocity;
        bool legato;
    };
    // A plain note on ticks even while another note is held; a legato one ticks only when no note
    // is down, as after the release at 7000. With "Trigger" off, notes have no effect on the
    // clock.
    struct Case {
        const char* what;
        bool trigger;
        std::vector<Ev> events;
        std::vector<size_t> ticks;
    } cases[] = {
        {"note", true, {{5000, 100, false}}, {5000}},
        {"trigger off", false, {{5000, 100, false}}, {}},
        {"legato while held", true, {{5000, 100, false}, {9000, 100, true}}, {5000}},
        {"legato after release", true, {{5000, 100, false}, {7000, 0, false}, {9000, 100, true}}, {5000, 9000}},
        {"second note", true, {{5000, 100, false}, {9000, 100, false}}, {5000, 9000}},
    };
    for (const Case& c : cases) {
        CSampleHold* s = Holder(0.0f, CSampleHold::kSlewNone);   // the clock itself never ticks
        s->m_pTrigger->SetValue(c.trigger ? 1.0f : 0.0f);
        ModuleHarness h(s);
        h.SetVoiceNumber(0);
        h.SetInput(Signal::Noise(1.0f, 5));
        for (const Ev& e : c.events) {
            if (e.velocity > 0)
                h.NoteOn(e.frame, 60, e.velocity, 0, e.legato);
            else
                h.NoteOff(e.frame, 60, 0);
        }
        h.RenderUntil(12000);
        // Compares whole lists, so a tick one frame late or an additional one fails as well as a
        // missing one.
        EXPECT_EQ(Changes(h.Left()), c.ticks) << c.what;
    }
}

TEST_F(SampleHoldTest, AllNotesOffClearsTheHeldValue)
{
    CSampleHold* s = Holder(0.0f, CSampleHold::kSlewNone);
    s->m_pTrigger->SetValue(1.0f);
    ModuleHarness h(s);
    h.SetInput(Signal::DC(0.7f));
    h.NoteOn(1000, 60, 100);
    // Controller 123 is MIDI's All Notes Off. At rate 0 no clock tick can refill the value, so the
    // output stays at 0 until the note at 5000 samples again.
    h.Controller(3000, 123, 0);
    h.NoteOn(5000, 62, 100, -1);
    h.RenderUntil(6000);
    EXPECT_FLOAT_EQ(h.Left()[2000], 0.7f);
    EXPECT_FLOAT_EQ(h.Left()[4000], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[5500], 0.7f);
}

// ---------------------------------------------------------------------------------------
// Input, channels, loading.

TEST_F(SampleHoldTest, SilentWithoutInput)
{
    ModuleHarness h(new CSampleHold);
    h.Render(10);
    EXPECT_EQ(PeakOf(h.Left(), 0, h.Frames()), 0.0);
    EXPECT_EQ(h.NullBlocks(), 0);
}

TEST_F(SampleHoldTest, TwinSamplesTheRightChannel)
{
    // The channels get different noise, so a twin that sampled or copied the left channel would
    // fail the comparison.
    const Signal left = Signal::Noise(1.0f, 21), right = Signal::Noise(0.5f, 22);
    CSampleHold* s = Holder(0.6f, CSampleHold::kSlewNone);
    s->m_iChannels = 2;
    ModuleHarness h(s);
    h.SetInput(left, right);
    h.RenderUntil(20000);
    ASSERT_NE(s->m_pTwin, nullptr);
    const std::vector<float> xl = InputOf(h, left), xr = InputOf(h, right);
    std::vector<size_t> tl = Changes(h.Left()), tr = Changes(h.Right());
    ASSERT_GE(tl.size(), 10u);
    EXPECT_EQ(tl, tr);   // one clock for both channels
    for (size_t t : tl) {
        EXPECT_FLOAT_EQ(h.Left()[t], xl[t]);
        EXPECT_FLOAT_EQ(h.Right()[t], xr[t]);
    }
}

TEST_F(SampleHoldTest, SavedModuleRendersTheSame)
{
    // The settings differ from the values a new module starts with, where those are known here
    // (Curve -1, "Both", Amount 1), so losing one in Save or Load would alter the render.
    CSampleHold* src = Holder(0.45f, CSampleHold::kSlewUp);
    src->m_pCurve->SetValue(0.3f);
    src->m_pPhase->SetValue(-0.4f);
    src->m_pAmount->SetValue(0.8f);
    src->m_pSync->SetValue(1.0f);
    CStorage st;
    src->Save(&st);
    // Save leaves the storage positioned after its data; Load has to read from the start.
    st.Rewind();
    CSampleHold* dst = new CSampleHold;
    dst->Load(&st);
    EXPECT_FALSE(st.m_bError);
    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->SetInput(Signal::Noise(1.0f, 9));
        h->Render(100);
    }
    // Exact equality is meant: same settings, same noise and same block count must give identical
    // samples.
    EXPECT_EQ(a.Left(), b.Left());
}

TEST_F(SampleHoldTest, DamagedValuesStayBounded)
{
    // Each case puts one kind of extreme value into an otherwise ordinary setup. The step of
    // 5512.5 frames is a quarter of the 22050-frame beat at 120 BPM and 44.1 kHz.
    struct Case {
        const char* what;
        float rate, curve, phase, amount, slew;
        float step;
    } cases[] = {
        {"rate beyond the table", 50.0f, 0.0f, 0.0f, 1.0f, 2.0f, 5512.5f},
        {"negative rate", -5.0f, 0.0f, 0.0f, 1.0f, 2.0f, 5512.5f},
        {"curve and phase far out", 0.7f, 1e20f, -1e20f, 1.0f, 2.0f, 5512.5f},
        {"slew far out", 0.7f, 0.0f, 0.5f, 1.0f, 1e9f, 5512.5f},
        {"negative slew", 0.7f, 0.0f, 0.5f, 1.0f, -4.0f, 5512.5f},
        {"amount far out", 0.7f, 0.0f, 0.5f, -30.0f, 2.0f, 5512.5f},
        {"step length 0", 0.7f, 0.0f, 0.5f, 1.0f, 2.0f, 0.0f},
        {"tiny step length", 0.7f, 0.0f, 0.5f, 1.0f, 2.0f, 1e-30f},
        {"huge step length", 0.7f, 0.0f, 0.5f, 1.0f, 2.0f, 1e30f},
    };
    for (const Case& c : cases) {
        CSampleHold* src = new CSampleHold;
        src->m_pRate->SetValue(c.rate);
        src->m_pCurve->SetValue(c.curve);
        src->m_pPhase->SetValue(c.phase);
        src->m_pAmount->SetValue(c.amount);
        src->m_pSlew->SetValue(c.slew);
        // Sync is on so that the step length given to the harness below takes part in the clock.
        src->m_pSync->SetValue(1.0f);
        CStorage st;
        src->Save(&st);
        // No harness receives this module, so the test deletes it; the loaded copy goes to the
        // harness instead.
        delete src;
        st.Rewind();
        CSampleHold* s = new CSampleHold;
        s->Load(&st);
        ModuleHarness h(s);
        h.SetTimingWords(120, c.step);
        h.SetInput(Signal::Noise());
        h.Render(40);
        EXPECT_FALSE(s->m_bBroken) << c.what;
        bool finite = true;
        for (float v : h.Left()) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite) << c.what;
        // Gliding or mixing between values within -1 and 1 cannot leave that range. An Amount of
        // -30 used as it stands could: held 0.5 and input -0.5 would give -15 - 15.5 = -30.5.
        EXPECT_LE(PeakOf(h.Left(), 0, h.Frames()), 1.0 + 1e-5) << c.what;
    }
}

}   // namespace
