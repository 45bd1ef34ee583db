// "Step": loop cycles locked to the host tempo (exact whole-frame cycles with a carried
// remainder, fractional and unset tempos), step values, the gate and the glide after it,
// "Smooth", "Snap", looping and the single pass, retriggers and legato, the free-running mode
// and the host transport, voices, patterns created on selection, and saved data (round trip,
// version 0, damaged counts, markers, flags and selectors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "Instrument.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/modulators/Step.h"

using testsupport::ModuleHarness;

namespace {

// A harness whose output reads back as the step value: unipolar, Amp 1, "Out" 1, no smoothing.
struct Seq {
    explicit Seq(int rate = 44100) : step(new CStep), h(step, rate) { h.Set("Clk", 1.0f); }
    double Level(long frame) const { return h.Left().at((size_t)frame) / 2.0 + 1.0; }
    CEnvelopeContainer& Pattern(int slot = 0) { return *step->m_pPatterns[slot]; }
    // Step i: level, glide exponent, gate.
    void SetStep(int i, float value, float curve = 1.0f, float gate = 0.75f, int slot = 0)
    {
        Pattern(slot).m_Points[i][1] = value;
        Pattern(slot).m_Points[i][2] = curve;
        Pattern(slot).m_Points[i][3] = gate;
    }
    CStep* step;
    ModuleHarness h;
};

// ---------------------------------------------------------------------------------------
// Loop cycles against the host timing words.

struct CycleCase {
    const char* name;
    int rate;
    int steps, tempoIndex;
    int tempoWord;   // the host's tempo word
    double stepBpm;   // the tempo its step length carries (0: step length 0)
    double cycle;   // exact frames per cycle
};

const CycleCase kCycles[] = {
    {"Default8Quarter120", 44100, 8, 2, 120, 120.0, 44100.0},
    {"Three6th100", 44100, 3, 7, 100, 100.0, 13230.0},
    {"Seven12th130", 44100, 7, 8, 130, 130.0, 44100.0 * 7 * 60 / (130.0 * 12)},   // 11873.08
    {"Five3_16th97", 48000, 5, 6, 97, 97.0, 48000.0 * 5 * 3 * 60 / (97.0 * 16)},
    {"Two32nd180", 44100, 2, 11, 180, 180.0, 44100.0 * 2 * 60 / (180.0 * 32)},
    // A fractional host tempo reaches the module through the step length.
    {"Fractional127_5", 44100, 4, 3, 127, 127.5, 44100.0 * 4 * 60 / (127.5 * 8)},
    // A host that has not set its timing: 120 BPM, no division by zero.
    {"UnsetTiming", 44100, 8, 2, 0, 0.0, 44100.0},
};

class StepCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(StepCycle, LoopJumpsKeepStepWithTheTempo)
{
    const CycleCase& c = GetParam();
    Seq s(c.rate);
    s.h.SetTimingWords(c.tempoWord, c.stepBpm > 0 ? (float)(c.rate * 60.0 / (c.stepBpm * 4.0)) : 0.0f);
    s.h.Set("Steps", (float)c.steps);
    s.h.Set("Tempo", (float)c.tempoIndex);
    // Step 0 has a level of its own; every step holds its level to the end.
    for (int i = 0; i < 32; i++) s.SetStep(i, i == 0 ? 0.25f : 0.75f, 40.0f, 0.99f);
    const long on = 1000;
    s.h.NoteOn(on, 60, 100);
    const int cycles = 40;
    s.h.RenderUntil(on + (long)(c.cycle * (cycles + 0.5)));

    std::vector<long> starts;
    for (long f = on; f < (long)s.h.Frames(); f++)
        if (s.Level(f) == 0.25 && (f == on || s.Level(f - 1) != 0.25)) starts.push_back(f);
    ASSERT_EQ(starts.size(), (size_t)cycles + 1) << c.name;
    EXPECT_EQ(starts[0], on);
    for (size_t k = 1; k < starts.size(); k++) {
        // Every cycle is a whole number of frames next to the exact length, and the cycles
        // never drift from the tempo grid.
        EXPECT_LE(std::fabs((double)(starts[k] - starts[k - 1]) - c.cycle), 1.5) << c.name << " cycle " << k;
        EXPECT_LE(std::fabs((double)(starts[k] - on) - c.cycle * (double)k), 1.5) << c.name << " cycle " << k;
    }
    // A whole number of frames per cycle is kept exactly (a float position may land a frame
    // late on a boundary and is pulled back by the next cycle).
    if (c.cycle == std::floor(c.cycle)) {
        int exact = 0;
        for (size_t k = 1; k < starts.size(); k++) exact += (double)(starts[k] - starts[k - 1]) == c.cycle;
        EXPECT_GE(exact, cycles - 4) << c.name;
    }
    // Step boundaries inside the first cycle.
    const double stepFrames = c.cycle / c.steps;
    if (c.steps > 1) {
        EXPECT_NEAR(s.Level(on + (long)(stepFrames * 0.5)), 0.25, 1e-6);
        EXPECT_NEAR(s.Level(on + (long)(stepFrames * 1.5)), 0.75, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Tempi, StepCycle, ::testing::ValuesIn(kCycles),
                         [](const ::testing::TestParamInfo<CycleCase>& i) { return std::string(i.param.name); });

TEST(Step, WholeFrameCyclesCarryTheRemainder)
{
    // 7 steps of 1/12 at 130 BPM: w / m = 11873 remainder 120 of 1560, so after thirteen
    // cycles of 11873 frames one of 11874 follows, and so on every thirteenth cycle.
    int64_t w = 0, m = 0;
    const int saved = g_iSampleRate;
    const float savedStep = g_fStepLength;
    g_iSampleRate = 44100;
    g_fStepLength = DefaultStepLength(44100, 130);
    CStep::CycleWords(7, 8, &w, &m);
    g_iSampleRate = saved;
    g_fStepLength = savedStep;
    EXPECT_EQ(w / m, 11873);
    EXPECT_EQ((w % m) * 1560 / m, 120);

    Seq s;
    s.h.SetTempo(130);
    s.h.Set("Steps", 7.0f);
    s.h.Set("Tempo", 8.0f);
    s.h.Set("Trigger", 0.0f);
    std::vector<int64_t> lengths;
    int64_t previousCarry = s.step->m_iCycleCarry;
    int64_t into = 0;
    for (int block = 0; block < 1400; block++) {
        s.h.Render(1);
        if (s.step->m_lFramesIntoCycle < into) lengths.push_back(11873 + previousCarry);
        previousCarry = s.step->m_iCycleCarry;
        into = s.step->m_lFramesIntoCycle;
    }
    ASSERT_GE(lengths.size(), 28u);
    int longOnes = 0;
    for (size_t k = 0; k < 27; k++) longOnes += lengths[k] == 11874;
    EXPECT_EQ(longOnes, 2);
    EXPECT_EQ(lengths[13], 11874);
    EXPECT_EQ(lengths[26], 11874);
}

// ---------------------------------------------------------------------------------------
// Step values: gate and glide.

struct GlideCase {
    const char* name;
    float steptime, slope;
    float curve;
    double (*shape)(double u);   // the part of the way to 0 after the gate
    double gate;
};

const GlideCase kGlides[] = {
    {"DefaultLinear", 0.0f, 0.0f, 1.0f, [](double u) { return u; }, 0.75},
    {"SteptimeLonger", 0.2f, 0.0f, 1.0f, [](double u) { return u; }, 0.95},
    {"SteptimeShorter", -0.5f, 0.0f, 1.0f, [](double u) { return u; }, 0.25},
    {"SteptimeClampedHigh", 1.0f, 0.0f, 1.0f, [](double u) { return u; }, 0.99},
    {"SlopeSquares", 0.0f, 0.1f, 1.0f, [](double u) { return u * u; }, 0.75},   // H = 1
    {"SlopeNegative", 0.0f, -0.5f, 1.0f, [](double u) { return std::sqrt(u); }, 0.75},   // H = -0.5
    {"CurveThree", 0.0f, 0.0f, 3.0f, [](double u) { return u * u * u; }, 0.75},
    {"CurveZeroJumps", 0.0f, 0.0f, 0.0f, [](double) { return 1.0; }, 0.75},
};

class StepGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P(StepGlide, HoldThenFallToZero)
{
    const GlideCase& c = GetParam();
    Seq s;
    s.SetStep(0, 0.8f, c.curve, 0.75f);
    s.h.Set("Steptime", c.steptime);
    s.h.Set("Slope", c.slope);
    const long on = 512;
    s.h.NoteOn(on, 60, 100);
    s.h.RenderUntil(on + 6000);
    const double frames = 5512.5;   // one quarter beat at 120 BPM
    for (double f : {0.1, 0.5, 0.7, 0.8, 0.9, 0.97}) {
        long k = std::lround(f * frames);
        double x = (double)k / frames;
        double expected = x < c.gate ? 0.8 : 0.8 * (1.0 - c.shape((x - c.gate) / (1.0 - c.gate)));
        if (std::fabs(x - c.gate) < 0.003) continue;   // the frame at the gate itself
        EXPECT_NEAR(s.Level(on + k), expected, 0.01) << c.name << " at " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Gates, StepGlide, ::testing::ValuesIn(kGlides),
                         [](const ::testing::TestParamInfo<GlideCase>& i) { return std::string(i.param.name); });

TEST(Step, SmoothGlidesToTheNextStepAndFromTheLastToTheFirst)
{
    Seq s;
    s.h.Set("Smooth", 1.0f);
    s.h.Set("Steps", 3.0f);
    s.SetStep(0, 0.2f);
    s.SetStep(1, 0.6f);
    s.SetStep(2, 1.0f);
    s.SetStep(3, 0.0f);   // past the loop end: never the target
    const long on = 256;
    s.h.NoteOn(on, 60, 100);
    s.h.RenderUntil(on + 3 * 5513 + 10);
    const double frames = 5512.5;
    auto at = [&](int step, double f) { return s.Level(on + std::lround((step + f) * frames)); };
    EXPECT_NEAR(at(0, 0.5), 0.2, 1e-6);
    EXPECT_NEAR(at(0, 0.875), 0.4, 0.01);   // half way from 0.2 to 0.6
    EXPECT_NEAR(at(1, 0.875), 0.8, 0.01);
    EXPECT_NEAR(at(2, 0.5), 1.0, 1e-6);
    EXPECT_NEAR(at(2, 0.875), 0.6, 0.01);   // the last step heads for step 0
    EXPECT_NEAR(at(2, 0.99), 0.2 + 0.8 * (1 - 0.96), 0.01);
}

TEST(Step, SnapQuantisesForTheModulatedRange)
{
    struct {
        float snap, targetMax;
        float value;
        double expected;
    } cases[] = {
        {1, 12.0f, 0.3f, 7.0 / 24.0},   // grid 24
        {1, 12.0f, 0.99f, 24.0 / 24.0}, {1, 2.0f, 0.3f, 1.0 / 4.0},   // grid 4
        {0, 12.0f, 0.3f, 0.3},   // "Snap" off
        {1, 1.0f, 0.3f, 0.3},   // a range up to 1: nothing to quantise
    };
    for (auto c : cases) {
        Seq s;
        s.h.Set("Snap", c.snap);
        s.step->m_fTargetMax = c.targetMax;
        s.SetStep(0, c.value);
        s.h.NoteOn(0, 60, 100);
        s.h.Render(4);
        EXPECT_NEAR(s.Level(1000), c.expected, 1e-6) << c.targetMax << " " << c.value;
        EXPECT_FLOAT_EQ(s.Pattern().m_fGrid, c.snap && c.targetMax > 1 ? 2 * c.targetMax : -1.0f);
    }
}

TEST(Step, WithoutLoopPlaysOnceAndHoldsAtTheEndOfTheLastStep)
{
    for (float smooth : {0.0f, 1.0f}) {
        Seq s;
        s.h.Set("Loop", 0.0f);
        s.h.Set("Steps", 2.0f);
        s.h.Set("Smooth", smooth);
        s.SetStep(0, 0.5f);
        s.SetStep(1, 0.9f);
        s.SetStep(2, 0.1f);
        const long on = 0;
        s.h.NoteOn(on, 60, 100);
        s.h.RenderUntil(60000);
        EXPECT_NEAR(s.Level(8000), 0.9, 1e-6);   // step 1
        // Past the second step: the end of its glide (to 0, or with "Smooth" to step 0's level).
        double held = smooth ? 0.5 : 0.0;
        EXPECT_NEAR(s.Level(11500), held, 0.01);
        EXPECT_NEAR(s.Level(59999), held, 0.01);
        EXPECT_EQ(s.step->m_iSegment, 1);
    }
}

// ---------------------------------------------------------------------------------------
// Notes.

TEST(Step, NoteRestartsAndLegatoContinues)
{
    struct {
        const char* name;
        long second;   // frame of the second note-on
        bool legato;
        bool restart;
    } cases[] = {
        {"PlainRestarts", 7000, false, true},
        {"LegatoContinues", 7000, true, false},
        {"LegatoOnTheLastStepRestarts", 3 * 5513 + 2000, true, true},
    };
    for (auto c : cases) {
        Seq s;
        s.h.Set("Steps", 4.0f);
        for (int i = 0; i < 4; i++) s.SetStep(i, 0.2f * (float)(i + 1), 40.0f, 0.99f);
        s.h.SetVoiceNumber(0);
        s.h.NoteOn(0, 60, 100, 0);
        s.h.NoteOn(c.second, 62, 100, 0, c.legato);
        s.h.RenderUntil(c.second + 3000);
        EXPECT_EQ(std::fabs(s.Level(c.second) - 0.2) < 1e-6, c.restart) << c.name;
        if (c.restart) {
            EXPECT_NEAR(s.Level(c.second + 2000), 0.2, 1e-6) << c.name;
        }
        EXPECT_EQ(s.step->m_iHeldCount, 2);
    }
}

TEST(Step, NoteOffsAndAllNotesOff)
{
    Seq s;
    s.h.NoteOn(0, 60, 100);
    s.h.NoteOff(1000, 61);   // never held: nothing changes
    s.h.NoteOff(2000, 60);   // the pattern keeps running
    s.h.Controller(30000, 123, 0);
    s.h.RenderUntil(32000);
    EXPECT_EQ(s.step->m_iHeldCount, 0);
    EXPECT_NEAR(s.Level(8000), 1.0, 1e-6);   // step 1, still playing
    // After "all notes off" the pattern counts as finished: the last point's level.
    EXPECT_EQ(s.step->m_iSegment, 63);
    EXPECT_FALSE(s.step->m_bLooping);
}

struct VoiceCase {
    const char* name;
    int kind, flags;
    bool taken;
};

const VoiceCase kVoices[] = {
    {"OwnVoice", 3, 2, true},
    {"OtherVoice", 2, 2, false},
    {"HostNote", -1, 0, true},
    {"HostOtherKind", -2, 0, false},
};

class StepVoice : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(StepVoice, NoteReachesVoice)
{
    const VoiceCase& c = GetParam();
    Seq s;
    s.SetStep(0, 0.3f);
    s.SetStep(63, 0.9f);   // the finished pattern's level
    s.h.SetVoiceNumber(2);
    s.h.AddEvent(300, 0x90, 60, 100, c.kind, c.flags);
    s.h.Render(8);
    EXPECT_NEAR(s.Level(1500), c.taken ? 0.3 : 0.9, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, StepVoice, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

TEST(Step, VoiceClonePlaysItsMastersPatternAndCreatesNone)
{
    std::unique_ptr<CStep> master(new CStep);
    master->m_pClick->SetValue(1.0f);
    master->m_pPatterns[0]->m_Points[0][1] = 0.35f;
    CStep* voice = static_cast<CStep*>(master->CreateVoice(master.get(), 0));
    ASSERT_NE(voice, nullptr);
    {
        ModuleHarness h(voice);
        h.SetVoiceNumber(0);
        h.NoteOn(0, 60, 100, 0);
        h.Render(4);
        EXPECT_FLOAT_EQ(h.Left()[500], 2.0f * (0.35f - 1.0f));
        // A pattern the master has not created: the voice rests at 0 and creates nothing.
        master->m_pPattern->SetValue(5.0f);
        h.Render(2);
        EXPECT_EQ(master->m_pPatterns[5], nullptr);
        EXPECT_EQ(voice->m_pPatterns[5], nullptr);
        EXPECT_FLOAT_EQ(h.Left()[1500], -2.0f);
    }
}

// ---------------------------------------------------------------------------------------
// Free-running mode and the host transport.

TEST(Step, FreeRunningStartsAtOnceAndIgnoresNotes)
{
    Seq s;
    s.h.Set("Trigger", 0.0f);
    s.h.Set("Steps", 2.0f);
    s.SetStep(0, 0.3f, 40.0f, 0.99f);
    s.SetStep(1, 0.6f, 40.0f, 0.99f);
    s.h.NoteOn(3000, 60, 100);   // not read
    s.h.RenderUntil(30000);
    EXPECT_NEAR(s.Level(0), 0.3, 1e-6);
    EXPECT_NEAR(s.Level(3000), 0.3, 1e-6);
    EXPECT_NEAR(s.Level(8000), 0.6, 1e-6);
    EXPECT_NEAR(s.Level(11025), 0.3, 1e-6);   // the second cycle
    // A transport stop ends the loop: the pattern plays to the end of its last step and holds
    // there, 1e-6 before the step's end (1/64 of the pass in 64e-6 steps): the glide of
    // exponent 40 after a gate of 0.99 has left 1 - 0.9936^40 of the way to 0.
    s.step->TransportStop();
    s.h.RenderUntil(60000);
    const double held = 0.6 * (1.0 - std::pow((1.0 - 64e-6 - 0.99) / 0.01, 40.0));
    EXPECT_NEAR(s.Level(59999), held, 0.02);
    EXPECT_EQ(s.Level(59999), s.Level(50000));
}

TEST(Step, TransportStartRestartsAtStepZero)
{
    Seq s;
    s.SetStep(0, 0.3f);
    s.SetStep(63, 0.9f);
    s.h.Render(4);
    EXPECT_NEAR(s.Level(1000), 0.9, 1e-6);   // no note yet: finished
    CInstrument* patch = s.step->m_pInstrument;
    patch->m_bStarting = 1;
    s.step->TransportStart();
    s.step->Reset();
    patch->m_bStarting = 0;
    s.h.Render(4);
    EXPECT_NEAR(s.Level(1024), 0.3, 1e-6);
    EXPECT_TRUE(s.step->m_bLooping);
}

// ---------------------------------------------------------------------------------------
// Patterns and selectors.

TEST(Step, SelectingAPatternCreatesItAndMarksThePlayedSteps)
{
    Seq s;
    EXPECT_EQ(s.step->m_pPatterns[3], nullptr);
    s.h.Set("Pattern", 3.0f);
    s.h.Set("Steps", 5.0f);
    s.h.Render(1);
    ASSERT_NE(s.step->m_pPatterns[3], nullptr);
    const CEnvelopeContainer& p = *s.step->m_pPatterns[3];
    EXPECT_EQ(p.m_iCount, 64);
    EXPECT_EQ(p.m_iMarker1, 0);
    EXPECT_EQ(p.m_iMarker2, 5);
    EXPECT_FLOAT_EQ(p.m_Points[10][0], 10.0f / 64.0f);
    EXPECT_EQ(p.m_Points[64][0], 1.0f);
    EXPECT_EQ(p.m_Points[64][1], 0.0f);
    // The "Steptime" text spans a sixteenth note (125 ms at 120 BPM).
    EXPECT_FLOAT_EQ(s.step->m_pSteptime->m_fDisplayMax, 125.0f);
    EXPECT_EQ(s.step->m_pSteptime->m_iDisplay, 0x12);
}

TEST(Step, SelectorsOutsideTheirListsAreBounded)
{
    struct {
        float pattern, tempo, steps;
        int slot;
        double cycle;
    } cases[] = {
        {-3.0f, 2.0f, 8.0f, 0, 44100.0},
        {99.0f, 2.0f, 8.0f, 7, 44100.0},
        {0.0f, 50.0f, 1.0f, 0, 22050.0 / 32.0},   // "Tempo" taken to " 1/32"
        {0.0f, -4.0f, 1.0f, 0, 88200.0 / 4.0},   // taken to " 1/1"
        {0.0f, 2.0f, 200.0f, 0, 22050.0 / 4.0 * 32},   // "Steps" taken to 32
        {0.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0, 22050.0 / 4.0},
    };
    for (auto c : cases) {
        Seq s;
        CStep* m = s.step;
        m->m_pPattern->m_fValue = c.pattern;
        m->m_pTempo->m_fValue = c.tempo;
        m->m_pSteps->m_fValue = c.steps;
        s.h.NoteOn(0, 60, 100);
        s.h.Render(2);
        EXPECT_EQ(s.h.NullBlocks(), 0);
        EXPECT_NE(m->m_pPatterns[c.slot], nullptr);
        EXPECT_NEAR(m->m_fCycleLength, c.cycle, 0.01) << c.pattern << " " << c.tempo << " " << c.steps;
    }
}

TEST(Step, DamagedPatternPointsStayBounded)
{
    struct {
        int count;
    } cases[] = {{0}, {1}, {3}, {-5}, {1000}};
    for (auto c : cases) {
        Seq s;
        s.Pattern().m_iCount = c.count;
        s.h.Set("Steps", 32.0f);
        s.h.Set("Loop", c.count == 3 ? 0.0f : 1.0f);
        s.h.NoteOn(0, 60, 100);
        s.h.RenderUntil(200000);
        EXPECT_EQ(s.h.NullBlocks(), 0);
        for (float x : s.h.Left()) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 2.0f) << c.count;
        if (c.count <= 0) {
            EXPECT_NEAR(s.Level(1000), 0.0, 1e-6);
        }
    }
}

TEST(Step, StereoOutputCarriesTheSameSignal)
{
    CStep* step = new CStep;
    ModuleHarness h(step);
    step->m_iChannels = 2;
    h.NoteOn(300, 60, 100);
    h.Render(100);
    ASSERT_EQ(step->m_pOutput->m_iChannels, 2);
    EXPECT_EQ(h.Left(), h.Right());
}

// ---------------------------------------------------------------------------------------
// Saved data.

TEST(Step, SaveAndLoadKeepsEveryPattern)
{
    CStep* src = new CStep;
    src->m_pPatterns[0]->m_Points[2][1] = 0.1f;
    src->m_pPatterns[3] = new CEnvelopeContainer;
    CStep::InitPattern(*src->m_pPatterns[3]);
    src->m_pPatterns[3]->m_Points[1][1] = 0.4f;
    src->m_pPatterns[7] = new CEnvelopeContainer;
    CStep::InitPattern(*src->m_pPatterns[7]);
    src->m_pPatterns[7]->m_iCount = 12;
    src->m_pPattern->SetValue(3.0f);
    src->m_pSteps->SetValue(5.0f);
    src->m_pSmooth->SetValue(1.0f);
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CStep* dst = new CStep;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_iLoadedVersion, 1);
    for (int i = 0; i < CStep::kPatternSlots; i++)
        EXPECT_EQ(dst->m_pPatterns[i] != nullptr, i == 0 || i == 3 || i == 7) << i;
    EXPECT_EQ(dst->m_pPatterns[0]->m_Points[2][1], 0.1f);
    EXPECT_EQ(dst->m_pPatterns[3]->m_Points[1][1], 0.4f);
    EXPECT_EQ(dst->m_pPatterns[7]->m_iCount, 12);

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->NoteOn(100, 60, 100);
        h->Render(200);
    }
    EXPECT_EQ(a.Left(), b.Left());
}

TEST(Step, CopyParamsReplacesThePatterns)
{
    CStep a, b;
    a.m_pPatterns[0]->m_Points[4][1] = 0.2f;
    a.m_pPatterns[2] = new CEnvelopeContainer;
    CStep::InitPattern(*a.m_pPatterns[2]);
    b.m_pPatterns[5] = new CEnvelopeContainer;
    b.CopyParams(&a);
    EXPECT_EQ(b.m_pPatterns[0]->m_Points[4][1], 0.2f);
    ASSERT_NE(b.m_pPatterns[2], nullptr);
    EXPECT_NE(b.m_pPatterns[2], a.m_pPatterns[2]);
    EXPECT_EQ(b.m_pPatterns[2]->m_iCount, 64);
    EXPECT_EQ(b.m_pPatterns[5], nullptr);
}

TEST(Step, VersionZeroCarriesOnePattern)
{
    CStep src;
    src.m_pPatterns[0]->m_Points[0][1] = 0.6f;
    CStorage s;
    src.m_pPatterns[0]->Save(&s);
    int word = 0;
    s.WriteInt(&word);
    src.SaveParams(&s);
    int present = 1;   // what a newer writer would add: not read for version 0
    s.WriteInt(&present);
    s.Rewind();
    CStep dst;
    dst.m_pPatterns[4] = new CEnvelopeContainer;
    dst.Load(&s);
    EXPECT_EQ(dst.m_iLoadedVersion, 0);
    EXPECT_EQ(dst.m_pPatterns[0]->m_Points[0][1], 0.6f);
    for (int i = 1; i < CStep::kPatternSlots; i++) EXPECT_EQ(dst.m_pPatterns[i], nullptr) << i;
}

TEST(Step, DamagedSavedDataIsBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Pattern 0 with a count past the array, markers outside, NaN levels; then the module;
    // then slot flags that are not 0/1 and a truncated pattern.
    CStorage s;
    int head[] = {5, -9, 900, 300, 1, -1};
    for (int w : head) s.WriteInt(&w);
    for (int i = 0; i < 300; i++) {
        float p[4] = {(float)i / 64.0f, i % 2 ? nan : 0.5f, 1.0f, 0.75f};
        for (float& x : p) s.WriteFloat(&x);
    }
    CStep module;
    module.CMachine::Save(&s);
    int flag = 77;
    s.WriteInt(&flag);
    int partial[] = {5, 0, 3};   // a pattern header cut short
    for (int w : partial) s.WriteInt(&w);
    std::vector<uint8_t> bytes(s.m_pBuffer, s.m_pBuffer + s.m_nPos);

    CStep* dst = new CStep;
    CStorage r;
    r.SetBuffer(bytes.data(), (unsigned)bytes.size());
    dst->Load(&r);
    ASSERT_NE(dst->m_pPatterns[0], nullptr);
    EXPECT_EQ(dst->m_pPatterns[0]->m_iCount, kEnvelopeMaxPoints);
    for (int i = 0; i < kEnvelopeMaxPoints; i++) ASSERT_TRUE(std::isfinite(dst->m_pPatterns[0]->m_Points[i][1]));
    ModuleHarness h(dst);
    h.NoteOn(0, 60, 100);
    h.Render(400);
    EXPECT_EQ(h.NullBlocks(), 0);
    for (float x : h.Left()) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 2.0f);
}

}   // namespace
