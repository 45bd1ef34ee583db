// "LFO" measured from its rendered signal: free and tempo-synced rates (also with a host that
// has set no tempo), the wave shapes and output mapping, the random waveforms' stepping, the
// fade-in, phase offsets, note restarts with legato and "all notes off", key tracking, voice
// clones with and without "Random Poly Phase", the right channel of the twin, and loading
// (older versions, a round trip, damaged values).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FastMath.h"
#include "HostTiming.h"
#include "ModRig.h"
#include "Param.h"
#include "Storage.h"
#include "modules/modulators/Lfo.h"

using testsupport::ModuleHarness;
using namespace modtest;

namespace {

class LfoTest : public ::testing::Test {
protected:
    void SetUp() override { BuildTables(); }
};

// A free-running sine LFO of amplitude 1 at a rate position.
CLfo* SineLfo(float rate)
{
    CLfo* l = new CLfo;
    l->m_pRate->SetValue(rate);
    l->m_pAmount->SetValue(1.0f);
    l->m_pTrigger->SetValue(0.0f);
    return l;
}

// Frequency of a free-running sine LFO over at least `cycles` cycles of `expected` Hz.
double MeasureRate(ModuleHarness& h, double expected, double cycles = 3.0)
{
    long frames = (long)(cycles / expected * h.SampleRate()) + 4096;
    h.RenderUntil(frames);
    return CrossingFrequency(h.Left(), 1024, h.Frames(), h.SampleRate());
}

// Slope per frame of a rising saw, from a window inside one of its ramps.
double SawFrequency(const std::vector<float>& x, size_t from, size_t window, double amount, double rate)
{
    // Start after the last wrap before `from` is passed.
    size_t a = from;
    while (a + window + 1 < x.size() && (x[a + window] - x[a]) <= 0.0f) a += window / 4 + 1;
    for (size_t i = a + 1; i <= a + window && i < x.size(); i++)
        if (x[i] < x[i - 1] - 0.01f) a = i + 32;   // a wrap inside the window: start after it
    double slope = (x[a + window] - x[a]) / (double)window;
    return slope * rate / (2.0 * amount);
}

// ---------------------------------------------------------------------------------------
// Rates.

struct RateCase {
    float rate;
    int sampleRate;
    double hz;
};

class LfoFreeRate : public LfoTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(LfoFreeRate, SineRunsAtTheCurveRate)
{
    const RateCase& c = GetParam();
    ModuleHarness h(SineLfo(c.rate), c.sampleRate);
    double f = MeasureRate(h, c.hz);
    EXPECT_NEAR(f, c.hz, c.hz * 0.001) << "rate " << c.rate << " at " << c.sampleRate;
    EXPECT_NEAR(f, 100.0 * RateCurve(c.rate), c.hz * 0.001);
}

const RateCase kFreeRates[] = {
    {0.25f, 44100, 0.2141}, {0.5f, 44100, 1.7962}, {0.75f, 44100, 13.487},
    {1.0f, 44100, 99.966},  {0.5f, 48000, 1.7962}, {1.0f, 22050, 99.966},
};
INSTANTIATE_TEST_SUITE_P(Rates, LfoFreeRate, ::testing::ValuesIn(kFreeRates),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return "case" + std::to_string(i.index); });

struct SyncCase {
    const char* name;
    float rate;
    int tempo;   // 0 with a step length of 0: the host has set neither
    double hz;
};

const SyncCase kSyncRates[] = {
    {"TwoBeats", 0.5f, 120, 1.0},   // 1.7962 Hz < 2 Hz (one cycle per beat): 2 beats
    {"SixPerBeat", 0.75f, 120, 12.0},   // 13.487 Hz: 6 whole cycles per beat
    {"TenBeats", 0.25f, 120, 0.2},   // 0.2141 Hz: ceil(9.34) = 10 beats
    {"OnePerBeatAt100", 0.5f, 100, 100.0 / 60.0},
    {"UnsetHost", 0.5f, 0, 1.0},   // counts as 120 BPM
    {"Fastest", 1.0f, 120, 98.0},   // 49 cycles per beat
};

class LfoSyncRate : public LfoTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(LfoSyncRate, SnapsToTheBeat)
{
    const SyncCase& c = GetParam();
    CLfo* l = SineLfo(c.rate);
    l->m_pSync->SetValue(1.0f);
    ModuleHarness h(l);
    if (c.tempo > 0)
        h.SetTempo(c.tempo);
    else
        h.SetTimingWords(0, 0.0f);
    EXPECT_NEAR(MeasureRate(h, c.hz), c.hz, c.hz * 0.001) << c.name;
    EXPECT_EQ(l->m_pRate->m_iPower, 1);   // the rate text shows the tempo sync
}

INSTANTIATE_TEST_SUITE_P(Tempo, LfoSyncRate, ::testing::ValuesIn(kSyncRates),
                         [](const ::testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

TEST_F(LfoTest, SlowestSyncedRateIsOneCyclePer64Beats)
{
    // Rate 0 holds the wave still when free; synced it becomes the 64-beat cycle (1/32 Hz).
    CLfo* l = SineLfo(0.0f);
    l->m_pWaveform->SetValue((float)CLfo::kSaw);
    l->m_pSync->SetValue(1.0f);
    ModuleHarness h(l);
    h.Render(200);
    EXPECT_NEAR(SawFrequency(h.Left(), 4096, 40000, 1.0, 44100.0), 2.0 / 64.0, 1e-4);

    CLfo* free = SineLfo(0.0f);
    free->m_pWaveform->SetValue((float)CLfo::kSaw);
    ModuleHarness g(free);
    g.Render(200);
    EXPECT_NEAR(g.Left()[1000], g.Left().back(), 1e-5);   // practically still
}

// ---------------------------------------------------------------------------------------
// Shapes and output mapping.

struct ShapeCase {
    int waveform;
    double (*ideal)(double t);   // t = cycles since the restart
};

double IdealSine(double t)
{
    return std::sin(2.0 * M_PI * t);
}
double IdealTri(double t)
{
    t -= std::floor(t);
    return t < 0.25 ? 4.0 * t : (t < 0.75 ? 2.0 - 4.0 * t : 4.0 * t - 4.0);
}
double IdealSqr(double t)
{
    return t - std::floor(t) < 0.5 ? -1.0 : 1.0;
}
double IdealSaw(double t)
{
    return (t - std::floor(t) - 0.5) * 2.0;
}

const ShapeCase kShapes[] = {{0, IdealSine}, {1, IdealTri}, {2, IdealSqr}, {3, IdealSaw}};

class LfoShape : public LfoTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(LfoShape, FollowsTheTableFromTheRestart)
{
    const ShapeCase& c = GetParam();
    CLfo* l = new CLfo;
    l->m_pRate->SetValue(0.5f);
    l->m_pAmount->SetValue(1.0f);
    l->m_pWaveform->SetValue((float)c.waveform);
    ModuleHarness h(l);
    const long note = 3000;
    const double f = 100.0 * RateCurve(0.5);
    h.NoteOn(note, 60, 100);
    h.RenderUntil(note + (long)(2.0 * 44100 / f));
    for (double t = 0.02; t < 1.98; t += 0.02) {
        double frac = t - std::floor(t);
        if (std::fabs(frac - 0.5) < 0.01 || frac < 0.01 || frac > 0.99) continue;   // steps of Sqr and Saw
        long frame = note + std::lround(t * 44100 / f);
        EXPECT_NEAR(h.Left()[(size_t)frame], c.ideal(t), 0.01) << "waveform " << c.waveform << " at " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Waveforms, LfoShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) {
                             return "wave" + std::to_string(i.param.waveform);
                         });

TEST_F(LfoTest, DefaultsStandStillAndSwingAtAFasterRate)
{
    ModuleHarness still(new CLfo);
    still.NoteOn(500, 60, 100);
    still.Render(40);
    EXPECT_LT(PeakOf(still.Left(), 0, still.Frames()), 1e-4);

    CLfo* l = new CLfo;
    l->m_pRate->SetValue(0.5f);
    ModuleHarness h(l);
    h.Render(200);
    EXPECT_NEAR(*std::max_element(h.Left().begin(), h.Left().end()), 0.2, 0.002);
    EXPECT_NEAR(*std::min_element(h.Left().begin(), h.Left().end()), -0.2, 0.002);
}

TEST_F(LfoTest, UnipolarAndInvertedRanges)
{
    struct Case {
        bool invert;
        double atTop;   // output at the sine's maximum
    } cases[] = {{false, 0.0}, {true, -0.5}};
    for (const Case& c : cases) {
        CLfo* l = new CLfo;
        l->m_pRate->SetValue(0.5f);
        l->m_pAmount->SetValue(0.5f);
        l->m_pBipolar->SetValue(0.0f);
        l->m_pInv->SetValue(c.invert ? 1.0f : 0.0f);
        ModuleHarness h(l);
        h.NoteOn(0, 60, 100);
        const double f = 100.0 * RateCurve(0.5);
        h.RenderUntil((long)(1.5 * 44100 / f));
        EXPECT_NEAR(*std::max_element(h.Left().begin() + 100, h.Left().end()), 0.0, 0.002);
        EXPECT_NEAR(*std::min_element(h.Left().begin() + 100, h.Left().end()), -0.5, 0.002);
        EXPECT_NEAR(h.Left()[(size_t)std::lround(0.25 * 44100 / f)], c.atTop, 0.002) << "invert " << c.invert;
    }
}

// ---------------------------------------------------------------------------------------
// Random waveforms.

TEST_F(LfoTest, RandomWaveformsStepTwiceOr32TimesPerCycle)
{
    struct Case {
        int waveform;
        double perCycle;
    } cases[] = {{CLfo::kRnd, 2.0}, {CLfo::kRnd16, 32.0}};
    for (const Case& c : cases) {
        CLfo* l = SineLfo(0.75f);
        l->m_pWaveform->SetValue((float)c.waveform);
        ModuleHarness h(l);
        const double f = 100.0 * RateCurve(0.75);
        h.RenderUntil((long)(6.0 * 44100 / f));
        // A step starts where the smoothed output moves after holding still.
        std::vector<size_t> steps;
        const std::vector<float>& x = h.Left();
        for (size_t i = 2; i < x.size(); i++)
            if (std::fabs(x[i] - x[i - 1]) > 1e-4f && std::fabs(x[i - 1] - x[i - 2]) < 1e-7f) steps.push_back(i);
        ASSERT_GE(steps.size(), 8u);
        std::vector<size_t> gaps;
        for (size_t k = 1; k < steps.size(); k++) gaps.push_back(steps[k] - steps[k - 1]);
        std::sort(gaps.begin(), gaps.end());
        EXPECT_NEAR((double)gaps[gaps.size() / 2], 44100.0 / f / c.perCycle, 1.5) << "waveform " << c.waveform;
        EXPECT_LT(PeakOf(x, 0, x.size()), 1.0);
        EXPECT_GT(RmsOf(x, 0, x.size()), 0.3);   // uniform in -1..1: RMS 0.577
    }
}

TEST_F(LfoTest, NoteRestartsTheRandomSequence)
{
    // The same note draw seeds the same sequence, whenever the note comes.
    std::vector<float> after[2];
    const long notes[2] = {1000, 7000};
    for (int k = 0; k < 2; k++) {
        CLfo* l = new CLfo;
        l->m_pRate->SetValue(0.8f);
        l->m_pAmount->SetValue(1.0f);
        l->m_pWaveform->SetValue((float)CLfo::kRnd16);
        ModuleHarness h(l);
        h.NoteOn(notes[k], 60, 100);
        h.RenderUntil(notes[k] + 30000);
        after[k].assign(h.Left().begin() + notes[k] + 200, h.Left().begin() + notes[k] + 30000);
    }
    ASSERT_EQ(after[0].size(), after[1].size());
    for (size_t i = 0; i < after[0].size(); i++) ASSERT_NEAR(after[0][i], after[1][i], 1e-5) << "frame " << i;
    EXPECT_GT(RmsOf(after[0], 0, after[0].size()), 0.3);
}

// ---------------------------------------------------------------------------------------
// Fade, phase offsets, restarts.

TEST_F(LfoTest, FadeInIsLinearOverPointOneOverOneMinusFadeSeconds)
{
    // Rate 0 and Phase 0.25 hold the sine at its top, so the output is the fade gain.
    for (int sampleRate : {44100, 48000}) {
        CLfo* l = new CLfo;
        l->m_pAmount->SetValue(1.0f);
        l->m_pPhase->SetValue(0.25f);
        l->m_pFade->SetValue(0.5f);
        ModuleHarness h(l, sampleRate);
        const long note = 1000;
        const double length = 0.2 * sampleRate;
        h.NoteOn(note, 60, 100);
        h.RenderUntil(note + (long)length + 1000);
        for (double x : {0.25, 0.5, 0.75})
            EXPECT_NEAR(h.Left()[(size_t)(note + std::lround(x * length))], x, 0.002) << sampleRate << " at " << x;
        EXPECT_NEAR(h.Left()[(size_t)(note + (long)length + 200)], 1.0, 1e-4);
    }
}

TEST_F(LfoTest, PhaseKnobAndVoicePhaseOffset)
{
    struct Case {
        float phase, voicePhase;
        bool enable;
        double out;   // sine held at (voice phase + Phase) cycles
    } cases[] = {
        {0.25f, 0.0f, true, 1.0},  {0.0f, 0.25f, true, 1.0},   {0.0f, 0.25f, false, 0.0},
        {0.5f, 0.25f, true, -1.0}, {0.75f, 0.0f, false, -1.0},
    };
    for (const Case& c : cases) {
        CLfo* l = new CLfo;
        l->m_pAmount->SetValue(1.0f);
        l->m_pPhase->SetValue(c.phase);
        if (!c.enable) l->m_pPhase->m_iFlags2 &= ~CLfo::kEnablePhaseOffset;
        l->m_fVoiceContext[0] = c.voicePhase;
        ModuleHarness h(l);
        h.Render(8);
        EXPECT_NEAR(h.Left().back(), c.out, 1e-3) << c.phase << " " << c.voicePhase << " " << c.enable;
    }
}

// Restarts of a saw after frame 1000: the output falls back to the bottom of the wave. (A
// restart fades in from 0, so the fall shows one frame after the note.)
std::vector<size_t> SawRestarts(const std::vector<float>& x)
{
    std::vector<size_t> at;
    for (size_t i = 1000; i < x.size(); i++)
        if (x[i] < x[i - 1] - 0.05f && (at.empty() || i - at.back() > 100)) at.push_back(i);
    return at;
}

void ExpectRestarts(const std::vector<size_t>& got, const std::vector<long>& notes, const char* what)
{
    ASSERT_EQ(got.size(), notes.size()) << what;
    for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR((double)got[k], (double)notes[k] + 1.0, 1.0) << what;
}

TEST_F(LfoTest, NoteOnsRestartThePhase)
{
    struct Ev {
        long frame;
        int velocity, voice;
        bool legato;
    };
    struct Case {
        const char* what;
        bool trigger;
        int voiceNumber;
        std::vector<Ev> events;
        std::vector<long> restarts;
    } cases[] = {
        {"host note", true, -1, {{5000, 100, -1, false}}, {5000}},
        {"trigger off", false, -1, {{5000, 100, -1, false}}, {}},
        {"own voice", true, 2, {{5000, 100, 2, false}}, {5000}},
        {"other voice", true, 2, {{5000, 100, 1, false}}, {}},
        {"legato while held", true, 0, {{5000, 100, 0, false}, {9000, 100, 0, true}}, {5000}},
        {"legato after release",
         true,
         0,
         {{5000, 100, 0, false}, {7000, 0, 0, false}, {9000, 100, 0, true}},
         {5000, 9000}},
        {"second note", true, 0, {{5000, 100, 0, false}, {9000, 100, 0, false}}, {5000, 9000}},
    };
    for (const Case& c : cases) {
        CLfo* l = new CLfo;
        l->m_pRate->SetValue(0.5f);   // 24552 frames per cycle: no wrap in the test window
        l->m_pAmount->SetValue(1.0f);
        l->m_pWaveform->SetValue((float)CLfo::kSaw);
        l->m_pTrigger->SetValue(c.trigger ? 1.0f : 0.0f);
        ModuleHarness h(l);
        h.SetVoiceNumber(c.voiceNumber);
        for (const Ev& e : c.events) {
            if (e.velocity > 0)
                h.NoteOn(e.frame, 60 + (int)e.frame % 7, e.velocity, e.voice, e.legato);
            else
                h.NoteOff(e.frame, 60 + 5000 % 7, e.voice);
        }
        h.RenderUntil(20000);
        std::vector<size_t> got = SawRestarts(h.Left());
        ExpectRestarts(got, c.restarts, c.what);
        for (size_t at : got) EXPECT_NEAR(h.Left()[at + 20], -1.0 + 2.0 * 20 / 24552, 0.01) << c.what;
    }
}

TEST_F(LfoTest, AllNotesOffRestartsTheFadeAndForgetsHeldNotes)
{
    CLfo* l = new CLfo;
    l->m_pAmount->SetValue(1.0f);
    l->m_pPhase->SetValue(0.25f);   // held at the top: the output is the fade gain
    l->m_pFade->SetValue(0.5f);
    ModuleHarness h(l);
    h.NoteOn(0, 60, 100);
    h.Controller(20000, 123, 0);
    h.RenderUntil(30000);
    EXPECT_NEAR(h.Left()[19990], 1.0, 1e-4);
    EXPECT_NEAR(h.Left()[20000 + 4410], 0.5, 0.002);   // fades in again from 0

    // After "all notes off" a legato note is no continuation: it restarts.
    CLfo* s = new CLfo;
    s->m_pRate->SetValue(0.5f);
    s->m_pAmount->SetValue(1.0f);
    s->m_pWaveform->SetValue((float)CLfo::kSaw);
    ModuleHarness g(s);
    g.SetVoiceNumber(0);
    g.NoteOn(0, 60, 100, 0);
    g.Controller(5000, 123, 0);
    g.NoteOn(9000, 62, 100, 0, true);
    g.RenderUntil(20000);
    ExpectRestarts(SawRestarts(g.Left()), {5000, 9000}, "all notes off");
}

// ---------------------------------------------------------------------------------------
// Key tracking.

struct KeyCase {
    float kybd;
    int octave;   // "Base Octave" index (0 = C1)
    double factor;   // of the free rate, for a voice at C2
};

class LfoKeyTrack : public LfoTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LfoKeyTrack, RateFollowsTheVoicePitch)
{
    const KeyCase& c = GetParam();
    CLfo* l = SineLfo(0.5f);
    l->m_pKybd->SetValue(c.kybd);
    l->m_pKybd->m_iPower = c.octave;
    ModuleHarness h(l);
    h.SetPitchHz(65.406f);
    const double hz = 100.0 * RateCurve(0.5) * c.factor;
    EXPECT_NEAR(MeasureRate(h, hz), hz, hz * 0.002) << "Kybd " << c.kybd;
}

const KeyCase kKeys[] = {{1.0f, 0, 2.0},   {0.5f, 0, 1.5}, {-1.0f, 0, 0.5}, {2.0f, 0, 4.0},
                         {-2.0f, 0, 0.25}, {1.0f, 1, 1.0}, {0.0f, 0, 1.0}};
INSTANTIATE_TEST_SUITE_P(Kybd, LfoKeyTrack, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return "case" + std::to_string(i.index); });

// ---------------------------------------------------------------------------------------
// Voices and the second channel.

TEST_F(LfoTest, FreeRunningVoicesFollowTheMaster)
{
    CLfo* l = SineLfo(0.7f);
    VoiceRig rig(l, 3);
    rig.Render(60);
    for (int k = 0; k < 3; k++) EXPECT_EQ(rig.voice[k], rig.h.Left()) << "clone " << k;
}

TEST_F(LfoTest, RandomPolyPhaseGivesEachCloneItsOwnStart)
{
    // Rate 0 holds each voice at its start position: sin(2 pi p), p = (u + 1) / 2 with u the
    // first draw of the generator seeded 1303 x voice index.
    CLfo* l = SineLfo(0.0f);
    l->m_pPhase->m_iFlags2 |= CLfo::kRandomPolyPhase;
    VoiceRig rig(l, 3);
    rig.Render(4);
    EXPECT_NEAR(rig.h.Left().back(), 0.0, 1e-4);   // the master starts at 0
    std::vector<double> outs;
    for (int k = 0; k < 3; k++) {
        float u = LcgFloat(Lcg(1303u * (uint32_t)k)) - 3.0f;
        double p = std::floor(4096.0 * (u + 1.0)) / 8192.0;
        EXPECT_NEAR(rig.voice[k].back(), std::sin(2.0 * M_PI * p), 2e-3) << "clone " << k;
        outs.push_back(rig.voice[k].back());
    }
    EXPECT_GT(std::fabs(outs[0] - outs[1]) + std::fabs(outs[1] - outs[2]), 0.1);
}

TEST_F(LfoTest, TwinRendersTheRightChannelFromTheSecondValues)
{
    CLfo* l = SineLfo(0.5f);
    l->m_iChannels = 2;
    ModuleHarness h(l);
    l->m_pRate->m_fValue2 = 0.75f;
    h.Render(400);
    ASSERT_NE(l->m_pTwin, nullptr);
    EXPECT_NEAR(CrossingFrequency(h.Left(), 1024, h.Frames(), 44100), 1.7962, 0.002);
    EXPECT_NEAR(CrossingFrequency(h.Right(), 1024, h.Frames(), 44100), 13.487, 0.014);

    // Equal values: both channels are the same signal.
    CLfo* m = SineLfo(0.6f);
    m->m_iChannels = 2;
    m->m_pTrigger->SetValue(1.0f);
    ModuleHarness g(m);
    g.NoteOn(3000, 60, 100);
    g.Render(100);
    EXPECT_EQ(g.Left(), g.Right());
}

// ---------------------------------------------------------------------------------------
// Loading.

struct LoadCase {
    int version;
    float waveform, loadedWaveform;
    bool phaseOffsetStored, phaseOffsetLoaded;
    bool rateConverted;
};

const LoadCase kLoads[] = {
    {0, 4.0f, 5.0f, false, true, true},  {0, 3.0f, 3.0f, false, true, true},   {1, 4.0f, 4.0f, false, true, true},
    {3, 4.0f, 4.0f, false, true, false}, {4, 4.0f, 4.0f, false, false, false}, {4, 1.0f, 1.0f, true, true, false},
};

class LfoLoad : public LfoTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LfoLoad, VersionFixUps)
{
    const LoadCase& c = GetParam();
    CLfo src;
    src.m_pWaveform->SetValue(c.waveform);
    src.m_pRate->SetValue(0.5f);
    if (c.phaseOffsetStored)
        src.m_pPhase->m_iFlags2 |= CLfo::kEnablePhaseOffset;
    else
        src.m_pPhase->m_iFlags2 &= ~CLfo::kEnablePhaseOffset;
    CStorage s;
    int word = c.version;
    s.WriteInt(&word);
    src.SaveParams(&s);
    s.Rewind();

    CLfo dst;
    dst.Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst.m_iLoadedVersion, c.version);
    EXPECT_FLOAT_EQ(dst.m_pWaveform->m_fValue, c.loadedWaveform);
    EXPECT_EQ((dst.m_pPhase->m_iFlags2 & CLfo::kEnablePhaseOffset) != 0, c.phaseOffsetLoaded);
    if (!c.rateConverted) {
        EXPECT_FLOAT_EQ(dst.m_pRate->m_fValue, 0.5f);
        return;
    }
    // The old rate as an increment at 44100 Hz, and the two power-of-two cycle lengths (in
    // sixteenths at 120 BPM) around it.
    const double L = 5512.5;
    const float S = 18.575964f * (float)RateCurve(0.5);
    const float e = log2a(8192.0f / ((float)L * S));
    const double d1 = 8192.0 / (L * std::ldexp(1.0, (int)std::ceil(e)));
    const double d2 = 8192.0 / (L * std::ldexp(1.0, (int)std::floor(e)));
    const double c1 = std::log((d1 + d2) * 0.026916504 + RateEntry(0)) * 0.125 + 1.0;
    EXPECT_NEAR(dst.m_pRate->m_fValue, c1, 1e-5);
    // It now plays the mean frequency of the two cycle lengths.
    const double mean = (d1 + d2) / 2.0 * 44100.0 / 8192.0;
    dst.m_pTrigger->SetValue(0.0f);
    dst.m_pAmount->SetValue(1.0f);
    dst.m_pWaveform->SetValue(0.0f);
    CLfo* play = new CLfo;
    play->CopyParams(&dst);
    ModuleHarness h(play);
    EXPECT_NEAR(MeasureRate(h, mean), mean, mean * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Versions, LfoLoad, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadCase>& i) {
                             return "v" + std::to_string(i.param.version) + "_case" + std::to_string(i.index);
                         });

TEST_F(LfoTest, SavedModuleRendersTheSame)
{
    CLfo* src = new CLfo;
    src->m_pRate->SetValue(0.62f);
    src->m_pWaveform->SetValue(5.0f);
    src->m_pFade->SetValue(0.3f);
    src->m_pKybd->SetValue(0.7f);
    src->m_pKybd->m_iRangeIndex = 9;
    src->m_pKybd->m_iPower = 2;
    src->m_pPhase->m_iFlags2 |= CLfo::kRandomPolyPhase;
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CLfo* dst = new CLfo;
    dst->Load(&s);
    EXPECT_EQ(dst->m_iLoadedVersion, CLfo::kDataVersion);
    EXPECT_EQ(dst->m_pKybd->m_iRangeIndex, 9);
    EXPECT_EQ(dst->m_pKybd->m_iPower, 2);
    EXPECT_EQ(dst->m_pPhase->m_iFlags2, src->m_pPhase->m_iFlags2);

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->SetPitchHz(220.0f);
        h->NoteOn(100, 60, 100);
        h->NoteOn(30000, 64, 100);
        h->Render(200);
    }
    EXPECT_EQ(a.Left(), b.Left());
}

TEST_F(LfoTest, DamagedValuesAndTimingStayBounded)
{
    // Values a damaged patch or an unset host can hold: every block renders finite values
    // within the amplitude.
    struct Case {
        const char* what;
        float waveform, rate, phase, fade, kybd;
        int key, octave;
        float step;   // the step length word
    } cases[] = {
        {"huge waveform", 1e9f, 0.5f, 0.0f, 0.0f, 0.0f, 0, 0, 5512.5f},
        {"negative waveform", -7.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0, 0, 5512.5f},
        {"rate beyond the table", 3.0f, 40.0f, 0.0f, 0.0f, 0.0f, 0, 0, 5512.5f},
        {"negative rate", 0.0f, -3.0f, 0.0f, 0.0f, 0.0f, 0, 0, 5512.5f},
        {"huge phase", 0.0f, 0.5f, -1e30f, 0.0f, 0.0f, 0, 0, 5512.5f},
        {"fade above 1", 0.0f, 0.5f, 0.0f, 5.0f, 0.0f, 0, 0, 5512.5f},
        {"key options", 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 200, -9, 5512.5f},
        {"key tracking beyond range", 4.0f, 0.5f, 0.0f, 0.0f, -1e20f, 11, 7, 5512.5f},
        {"step length 0", 2.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0, 0, 0.0f},
        {"step length NaN", 3.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0, 0, std::numeric_limits<float>::quiet_NaN()},
        {"tiny step length", 5.0f, 0.9f, 0.0f, 0.0f, 1.0f, 0, 0, 1e-30f},
        {"huge step length", 4.0f, 0.9f, 0.0f, 0.0f, -2.0f, 0, 0, 1e30f},
    };
    for (const Case& c : cases) {
        CLfo* src = new CLfo;
        src->m_pWaveform->SetValue(c.waveform);
        src->m_pRate->SetValue(c.rate);
        src->m_pPhase->SetValue(c.phase);
        src->m_pFade->SetValue(c.fade);
        src->m_pKybd->SetValue(c.kybd);
        src->m_pKybd->m_iRangeIndex = c.key;
        src->m_pKybd->m_iPower = c.octave;
        src->m_pSync->SetValue(1.0f);
        src->m_pAmount->SetValue(1.0f);
        CStorage s;
        src->Save(&s);
        delete src;
        s.Rewind();
        CLfo* l = new CLfo;
        l->Load(&s);
        ModuleHarness h(l);
        h.SetTimingWords(120, c.step);
        h.SetPitchHz(440.0f);
        h.NoteOn(300, 60, 100);
        h.Render(40);
        EXPECT_EQ(h.NullBlocks(), 0) << c.what;
        EXPECT_FALSE(l->m_bBroken) << c.what;
        bool finite = true;
        for (float v : h.Left()) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite) << c.what;
        EXPECT_LE(PeakOf(h.Left(), 0, h.Frames()), 1.0 + 1e-5) << c.what;
    }
}

}   // namespace
