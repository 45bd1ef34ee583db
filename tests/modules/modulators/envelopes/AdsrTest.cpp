// "ADSR": the four curve shapes of attack, decay and release measured from the rendered
// signal, time ranges, held notes, legato and "Analog" retriggers, voice addressing, the output
// mapping and click smoothing, the free-running mode, bad option values and the load fix-ups of
// older patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/modulators/Envelope.h"
#include "HostTiming.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "Storage.h"

using testsupport::ModuleHarness;

namespace {

constexpr double kRate = 44100.0;
constexpr int kRange200 = 3;   // "200 ms": a knob at 1 gives 50 ms

// Frames of a time knob at value v with range index i (the knob at 2 gives the whole range).
double KnobFrames(double v, int rangeIndex)
{
    return v * v * CEnvelope::kTimeRangesMs[rangeIndex] / 4.0 * kRate / 1000.0;
}

// The envelope level behind a unipolar output with multiplier 2 and no smoothing.
double Level(const ModuleHarness& h, long frame)
{
    return h.Left()[(size_t)frame] / 2.0 + 1.0;
}

// A harness with an exactly readable level: no click smoothing, unipolar, "Out" x 2.
struct Adsr {
    explicit Adsr(int curve = CEnvelope::kCurveLinear) : env(new CEnvelope), h(env)
    {
        h.Set("Clk", 1.0f);
        h.Set("Curve", (float)curve);
        for (const char* k : {"A", "D", "R"}) h.SetOption(k, kRange200);
    }
    CEnvelope* env;
    ModuleHarness h;
};

double Hermite(double x)
{
    return 3 * x * x - 2 * x * x * x;
}

// ---------------------------------------------------------------------------------------
// Shapes: the level at fractions x of a stage's time, for every curve.

enum Phase { kAttack, kDecay, kRelease };

struct ShapeCase {
    const char* name;
    int curve;
    Phase phase;
    double (*shape)(double x);   // attack: the level; decay: the fall from 1 towards S as 0..1;
        // release: the level relative to the release start
};

const ShapeCase kShapes[] = {
    {"LinearAttack", CEnvelope::kCurveLinear, kAttack, [](double x) { return x; }},
    {"ExpAttack", CEnvelope::kCurveExp, kAttack, [](double x) { return 1.25 * (1 - std::exp(-1.4285715 * x)); }},
    {"LogAttack", CEnvelope::kCurveLog, kAttack, [](double x) { return x * x; }},
    {"HermiteAttack", CEnvelope::kCurveHermite, kAttack, Hermite},
    {"LinearDecay", CEnvelope::kCurveLinear, kDecay, [](double x) { return x; }},
    {"ExpDecay", CEnvelope::kCurveExp, kDecay, [](double x) { return 1 - std::exp(-5 * x); }},
    {"LogDecay", CEnvelope::kCurveLog, kDecay, [](double x) { return x * x; }},
    {"HermiteDecay", CEnvelope::kCurveHermite, kDecay, Hermite},
    {"LinearRelease", CEnvelope::kCurveLinear, kRelease, [](double x) { return 1 - x; }},
    {"ExpRelease", CEnvelope::kCurveExp, kRelease, [](double x) { return std::exp(-5 * x); }},
    {"LogRelease", CEnvelope::kCurveLog, kRelease, [](double x) { return 1 - x * x; }},
    {"HermiteRelease", CEnvelope::kCurveHermite, kRelease, [](double x) { return 1 - Hermite(x); }},
};

class AdsrShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(AdsrShape, LevelAlongTheStage)
{
    const ShapeCase& c = GetParam();
    Adsr a(c.curve);
    const double s = 0.5;
    const long noteAt = 1000, offAt = 12000;
    a.h.Set("S", (float)s);
    a.h.Set("A", c.phase == kAttack ? 1.0f : 0.0f);
    a.h.Set("D", c.phase == kDecay ? 1.0f : 0.0f);
    a.h.Set("R", 1.0f);
    a.h.NoteOn(noteAt, 60, 100);
    a.h.NoteOff(offAt, 60);
    a.h.RenderUntil(offAt + 4000);
    ASSERT_EQ(a.h.NullBlocks(), 0);

    const double t = KnobFrames(1.0, kRange200);   // 2205 frames
    EXPECT_DOUBLE_EQ(Level(a.h, noteAt - 1), -1.0);   // at rest before the first note
    for (double x : {0.1, 0.25, 0.5, 0.75, 0.95}) {
        long k = std::lround(x * t);
        double xk = (double)k / t;
        long frame;
        double expected;
        switch (c.phase) {
        case kAttack:   // the note frame starts the stage, each later frame adds 1/t
            frame = noteAt + k;
            expected = c.shape(xk);
            break;
        case kDecay:   // an instant attack takes one frame, then the decay runs
            frame = noteAt + 1 + k;
            expected = 1.0 + (s - 1.0) * c.shape(xk);
            break;
        default:   // the note-off frame is the release's first step
            frame = offAt + k;
            expected = s * c.shape((double)(k + 1) / t);
            break;
        }
        EXPECT_NEAR(Level(a.h, frame), expected, 0.01) << c.name << " at x = " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, AdsrShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Stage lengths over the time ranges ("Linear": the stage ends exactly when its time is up).

struct RangeCase {
    const char* knob;
    int option;   // stored option index (out-of-list values come from damaged patches)
    int effective;   // the range that applies
};

const RangeCase kRanges[] = {
    {"A", 0, 0}, {"A", 1, 1},  {"A", 2, 2},  {"A", 3, 3}, {"A", 4, 4}, {"A", 5, 5}, {"A", 6, 6}, {"A", 7, 7},
    {"A", 8, 8}, {"A", 99, 8}, {"A", -5, 0}, {"D", 0, 0}, {"D", 4, 4}, {"R", 2, 2}, {"R", 8, 8},
};

class AdsrRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AdsrRange, KnobAtTwoGivesTheWholeRange)
{
    const RangeCase& c = GetParam();
    Adsr a;
    a.h.Set("A", 0.0f);
    a.h.Set("D", 0.0f);
    a.h.Set("S", 1.0f);
    a.h.Set(c.knob, 2.0f);
    a.h.SetOption(c.knob, c.option);
    if (c.knob[0] == 'D') a.h.Set("S", 0.0f);
    const double frames = CEnvelope::kTimeRangesMs[c.effective] * kRate / 1000.0;
    const long noteAt = 100;
    const long offAt = c.knob[0] == 'R' ? 1000 : (long)(frames * 3) + 5000;
    a.h.NoteOn(noteAt, 60, 100);
    a.h.NoteOff(offAt, 60);
    long start = c.knob[0] == 'A' ? noteAt : (c.knob[0] == 'D' ? noteAt + 1 : offAt - 1);
    a.h.RenderUntil(start + (long)(frames * 1.2) + 300);

    // The first frame at which the stage has reached its end value.
    double target = c.knob[0] == 'A' ? 1.0 : 0.0;
    long end = -1;
    for (long f = start + 1; f < (long)a.h.Frames(); f++) {
        if (Level(a.h, f) == target) {
            end = f;
            break;
        }
    }
    ASSERT_GE(end, 0);
    // Single-precision steps of 1/frames run up to 0.2 % long over the longest stages.
    EXPECT_NEAR((double)(end - start), frames, std::max(2.0, frames * 0.002)) << c.knob << " option " << c.option;
    // The knob text follows the chosen range.
    EXPECT_FLOAT_EQ(a.h.Param(c.knob)->m_fDisplayMax, CEnvelope::kTimeRangesMs[c.effective] / 4.0f);
}

INSTANTIATE_TEST_SUITE_P(Ranges, AdsrRange, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& i) {
                             return std::string(i.param.knob) + "_option" + std::to_string(i.index);
                         });

// ---------------------------------------------------------------------------------------

TEST(Adsr, DefaultsRestSustainAndReturn)
{
    // Default values: "Exp" curve, click smoothing on, "Out" x 2. Before the first note the
    // level rests at -1 (output -4), at the sustain level 0.5 the output is -1, and after the
    // release it is at -2.
    ModuleHarness h(new CEnvelope);
    h.NoteOn(1000, 60, 100);
    h.NoteOff(30000, 60);
    h.RenderUntil(60000);
    EXPECT_NEAR(h.Left()[900], -4.0, 1e-3);
    EXPECT_NEAR(h.Left()[29000], -1.0, 1e-3);
    EXPECT_NEAR(h.Left()[59000], -2.0, 1e-3);
    // The instant attack brings the output close to 0 before the decay pulls it down.
    float top = *std::max_element(h.Left().begin() + 1000, h.Left().begin() + 3000);
    EXPECT_GT(top, -0.1f);
    EXPECT_LE(top, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Held notes, legato and "Analog".

struct NoteCase {
    const char* name;
    bool analogChecked;
    bool legato;   // the second note-on carries the legato bit
    bool releaseFirst;   // the first note ends before the second note-on
    bool expectRestart;   // the level drops to 0 at the second note-on
    bool expectFromLevel;   // the attack starts from the level reached (no drop)
};

const NoteCase kNotes[] = {
    {"RetriggerFromZero", false, false, false, true, false},
    {"LegatoWhileHeld", false, true, false, false, false},
    {"LegatoAfterRelease", false, true, true, true, false},
    {"AnalogFromLevel", true, false, false, false, true},
};

class AdsrNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(AdsrNotes, SecondNote)
{
    const NoteCase& c = GetParam();
    Adsr a;
    a.h.Set("A", 1.0f);   // 2205 frames
    a.h.Set("D", 1.0f);
    a.h.Set("S", 0.5f);
    a.h.Set("R", 1.0f);
    a.h.SetOptionBits("A", CEnvelope::kAnalogOffBit, !c.analogChecked);
    a.h.SetVoiceNumber(0);
    const long second = 3000;   // in the decay, or in the release when the first note ended
    a.h.NoteOn(100, 60, 100, 0);
    if (c.releaseFirst) a.h.NoteOff(2800, 60, 0);
    a.h.NoteOn(second, 64, 100, 0, c.legato);
    a.h.RenderUntil(8000);

    double before = Level(a.h, second - 1);
    double at = Level(a.h, second);
    ASSERT_GT(before, 0.3);
    if (c.expectRestart) {
        EXPECT_EQ(at, 0.0) << c.name;
        EXPECT_NEAR(Level(a.h, second + 1102), 0.5, 0.01) << c.name;   // a fresh attack
    } else if (c.expectFromLevel) {
        EXPECT_NEAR(at, before, 1e-6) << c.name;
        // The attack climbs from there at its usual rate and peaks after the rest of its time.
        long peak = -1;
        for (long f = second; f < second + 2205 && peak < 0; f++)
            if (Level(a.h, f) == 1.0) peak = f;
        EXPECT_NEAR((double)(peak - second), 2205 * (1 - before), 3.0) << c.name;
    } else {   // legato: the decay goes on
        EXPECT_LT(at, before);
        EXPECT_NEAR(at, before, 1e-3) << c.name;
        EXPECT_NEAR(Level(a.h, 7000), 0.5, 1e-6) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Retrigger, AdsrNotes, ::testing::ValuesIn(kNotes),
                         [](const ::testing::TestParamInfo<NoteCase>& i) { return std::string(i.param.name); });

TEST(Adsr, ReleasesOnlyWhenTheLastHeldNoteEnds)
{
    Adsr a;
    a.h.Set("A", 0.0f);
    a.h.Set("D", 0.0f);
    a.h.Set("S", 0.7f);
    a.h.Set("R", 1.0f);
    a.h.NoteOn(100, 60, 100);
    a.h.NoteOn(200, 64, 100);
    a.h.NoteOff(1000, 60);
    a.h.NoteOff(1100, 60);   // the same note again: not held any more, nothing changes
    a.h.NoteOff(3000, 64);
    a.h.RenderUntil(6000);
    EXPECT_NEAR(Level(a.h, 2999), 0.7, 1e-6);
    EXPECT_LT(Level(a.h, 3000), 0.7);
    EXPECT_NEAR(Level(a.h, 3000 + 1102), 0.7 * (1 - 1103.0 / 2205.0), 1e-3);
    EXPECT_EQ(Level(a.h, 5300), 0.0);
}

// ---------------------------------------------------------------------------------------
// Which note events reach a voice.

struct VoiceCase {
    const char* name;
    int kind, flags;
    bool taken;
};

const VoiceCase kVoices[] = {
    {"OwnVoice", 3, 2, true},   // voice number 2, marked by an allocator
    {"OtherVoice", 2, 2, false},     {"HostNote", -1, 0, true},
    {"HostOtherKind", -2, 0, false}, {"VoiceKindWithoutMark", 3, 0, false},
};

class AdsrVoice : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(AdsrVoice, NoteReachesVoice)
{
    const VoiceCase& c = GetParam();
    Adsr a;
    a.h.Set("A", 0.0f);
    a.h.Set("D", 0.0f);
    a.h.Set("S", 1.0f);
    a.h.SetVoiceNumber(2);
    a.h.AddEvent(300, 0x90, 60, 100, c.kind, c.flags);
    a.h.Render(4);
    EXPECT_EQ(Level(a.h, 900), c.taken ? 1.0 : -1.0) << c.name;   // a skipped note leaves it at rest
}

INSTANTIATE_TEST_SUITE_P(Events, AdsrVoice, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

TEST(Adsr, ChildListOfAnAllocator)
{
    Adsr a;
    a.h.Set("A", 0.0f);
    a.h.Set("D", 0.0f);
    a.h.Set("S", 1.0f);
    a.h.UseChildList(5);
    a.h.SetVoiceNumber(0);
    a.h.NoteOn(300, 60, 100, 0);
    a.h.Render(4);
    EXPECT_EQ(Level(a.h, 900), 1.0);
}

TEST(Adsr, RestAndAllNotesOff)
{
    // Before any note and after controller 123 the level rests at -1: -2 (unipolar) or -3
    // (bipolar) times the multiplier 2.
    for (float bipolar : {0.0f, 1.0f}) {
        Adsr a;
        a.h.Set("Bipolar", bipolar);
        a.h.Set("A", 0.0f);
        a.h.Set("D", 0.0f);
        a.h.Set("S", 1.0f);
        a.h.NoteOn(1000, 60, 100);
        a.h.Controller(2000, 123, 0, 1);   // another channel: ignored
        a.h.Controller(3000, 123, 0);
        a.h.NoteOff(3500, 60);   // no longer held: nothing to release
        a.h.NoteOn(5000, 62, 100);
        a.h.RenderUntil(6000);
        const float rest = bipolar ? -6.0f : -4.0f;
        EXPECT_EQ(a.h.Left()[500], rest);
        EXPECT_EQ(a.h.Left()[2500], bipolar ? 2.0f : 0.0f);
        EXPECT_EQ(a.h.Left()[3000], rest);
        EXPECT_EQ(a.h.Left()[4000], rest);
        EXPECT_EQ(a.h.Left()[5500], bipolar ? 2.0f : 0.0f);
        EXPECT_EQ(a.env->m_iHeldCount, 1);
    }
}

// ---------------------------------------------------------------------------------------
// Output mapping: polarity, inversion, multiplier and level.

struct MapCase {
    float bipolar, invert, sustain;
    int outOption;
    float out;
    float expected;   // at the sustain level
};

const MapCase kMaps[] = {
    {0, 0, 0.5f, 1, 1.0f, -1.0f},   {1, 0, 0.5f, 1, 1.0f, 0.0f},  {0, 1, 0.75f, 1, 1.0f, -1.5f},
    {1, 1, 0.75f, 1, 1.0f, -1.0f},  {0, 0, 0.5f, 0, 1.0f, -0.5f}, {0, 0, 0.5f, 1, 0.5f, -0.5f},
    {0, 0, 0.5f, 99, 1.0f, -16.0f},   // a stored index past the list: the largest multiplier
    {0, 0, 0.5f, -3, 1.0f, -0.5f},
};

class AdsrMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(AdsrMapping, SustainOutput)
{
    const MapCase& c = GetParam();
    Adsr a;
    a.h.Set("A", 0.0f);
    a.h.Set("D", 0.0f);
    a.h.Set("S", c.sustain);
    a.h.Set("Bipolar", c.bipolar);
    a.h.Set("Inv", c.invert);
    a.h.Set("Out", c.out);
    a.h.SetOption("Out", c.outOption);
    a.h.NoteOn(100, 60, 100);
    a.h.Render(4);
    EXPECT_NEAR(a.h.Left()[900], c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Outputs, AdsrMapping, ::testing::ValuesIn(kMaps),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return "case" + std::to_string(i.index); });

TEST(Adsr, ClickSmoothingCorner)
{
    // A level step reaches the output through a one-pole low-pass at the chosen corner: the
    // output covers 1 - 1/e of the step after sr / (2 pi f) frames.
    for (int option = 0; option < CEnvelope::kSmoothingCount; option++) {
        ModuleHarness h(new CEnvelope);
        h.Set("Curve", 0.0f);
        h.Set("A", 0.0f);
        h.Set("D", 0.0f);
        h.Set("S", 1.0f);
        h.Set("R", 0.0f);
        h.SetSecondOption("A", option);
        // A first note ends at once, so the output has settled at the released level -2
        // (level 0) when the measured note starts.
        h.NoteOn(100, 60, 100);
        h.NoteOff(101, 60);
        h.NoteOn(20000, 60, 100);
        h.RenderUntil(32000);
        const long step = 20002;   // the level jumps to S here
        long crossing = -1;
        for (long f = step; f < (long)h.Frames(); f++) {
            if (h.Left()[(size_t)f] >= -2.0 + 2.0 * (1 - std::exp(-1.0))) {
                crossing = f;
                break;
            }
        }
        double expected = kRate / (2 * M_PI * CEnvelope::kSmoothingHz[option]);
        ASSERT_GE(crossing, 0);
        EXPECT_NEAR((double)(crossing - step + 1), expected, std::max(1.5, expected * 0.01)) << "option " << option;
        EXPECT_LT(h.Left()[(size_t)step - 1], -1.999);
    }
}

TEST(Adsr, FreeRunningWithoutTrigger)
{
    Adsr a;
    a.h.Set("Trigger", 0.0f);
    a.h.Set("A", 1.0f);
    a.h.Set("D", 1.0f);
    a.h.Set("S", 0.4f);
    a.h.NoteOn(6000, 60, 100);   // notes are not read
    a.h.NoteOff(7000, 60);
    a.h.RenderUntil(10000);
    EXPECT_NEAR(Level(a.h, 1102), 0.5, 0.01);
    EXPECT_NEAR(Level(a.h, 5000), 0.4, 1e-6);
    EXPECT_NEAR(Level(a.h, 9999), 0.4, 1e-6);

    // A block with "Trigger" on, then off again: one more attack from 0.
    a.h.Set("Trigger", 1.0f);
    a.h.Render(1);
    a.h.Set("Trigger", 0.0f);
    size_t start = a.h.Frames();
    a.h.Render(20);
    EXPECT_EQ(Level(a.h, (long)start), 0.0);
    EXPECT_NEAR(Level(a.h, (long)start + 1102), 0.5, 0.01);
}

// ---------------------------------------------------------------------------------------
// Damaged values: a curve outside the four shapes renders the nearest one, never nothing.

TEST(Adsr, CurveOutsideTheShapes)
{
    struct {
        float stored;
        int applied;
    } cases[] = {{3.0f, 3}, {4.0f, 3}, {1e9f, 3}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto c : cases) {
        Adsr bad(0), good(c.applied);
        bad.h.Set("Curve", c.stored);
        for (Adsr* a : {&bad, &good}) {
            a->h.Set("A", 0.7f);
            a->h.NoteOn(100, 60, 100);
            a->h.NoteOff(4000, 60);
            a->h.Render(30);
        }
        EXPECT_EQ(bad.h.NullBlocks(), 0);
        EXPECT_EQ(bad.h.Left(), good.h.Left()) << "stored curve " << c.stored;
    }
}

TEST(Adsr, UnsetSampleRateCountsAsDefault)
{
    Adsr a, ref;
    for (Adsr* x : {&a, &ref}) {
        x->h.Set("A", 0.5f);
        x->h.NoteOn(100, 60, 100);
    }
    g_iSampleRate2 = 0;
    a.h.Render(20);
    g_iSampleRate2 = 44100;
    ref.h.Render(20);
    EXPECT_EQ(a.h.Left(), ref.h.Left());
}

// ---------------------------------------------------------------------------------------
// Loading older patches.

struct LoadCase {
    int version;
    bool storedAnalogOff;
    int storedOut;
    bool analogOff;   // after loading
    int out;
};

const LoadCase kLoads[] = {
    {0, false, 0, true, 1},  {1, false, 0, false, 1}, {1, true, 3, true, 1},
    {2, false, 0, false, 0}, {2, true, 1, true, 1},
};

class AdsrLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AdsrLoad, VersionFixUps)
{
    const LoadCase& c = GetParam();
    CEnvelope src;
    src.m_pA->SetValue(1.25f);
    src.m_pA->m_iRangeIndex = 4;
    src.m_pA->m_iPower = 3;
    if (c.storedAnalogOff)
        src.m_pA->m_iFlags2 |= CEnvelope::kAnalogOffBit;
    else
        src.m_pA->m_iFlags2 &= ~CEnvelope::kAnalogOffBit;
    src.m_pOut->m_iRangeIndex = c.storedOut;
    src.m_pS->SetValue(0.3f);

    CStorage s;
    int word = c.version;
    s.WriteInt(&word);
    src.SaveParams(&s);
    s.Rewind();

    CEnvelope dst;
    dst.Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst.m_iLoadedVersion, c.version);
    EXPECT_EQ((dst.m_pA->m_iFlags2 & CEnvelope::kAnalogOffBit) != 0, c.analogOff);
    EXPECT_EQ(dst.m_pOut->m_iRangeIndex, c.out);
    EXPECT_FLOAT_EQ(dst.m_pA->m_fValue, 1.25f);
    EXPECT_EQ(dst.m_pA->m_iRangeIndex, 4);
    EXPECT_EQ(dst.m_pA->m_iPower, 3);
    EXPECT_FLOAT_EQ(dst.m_pS->m_fValue, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Versions, AdsrLoad, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadCase>& i) {
                             return "v" + std::to_string(i.param.version) + "_case" + std::to_string(i.index);
                         });

TEST(Adsr, SavedModuleRendersTheSame)
{
    CEnvelope* src = new CEnvelope;
    src->m_pA->SetValue(0.8f);
    src->m_pCurve->SetValue(2.0f);
    src->m_pR->m_iRangeIndex = 5;
    src->m_pA->m_iFlags2 &= ~CEnvelope::kAnalogOffBit;
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CEnvelope* dst = new CEnvelope;
    dst->Load(&s);
    EXPECT_EQ(dst->m_iLoadedVersion, 2);

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->NoteOn(100, 60, 100);
        h->NoteOff(20000, 60);
        h->Render(120);
    }
    EXPECT_EQ(a.Left(), b.Left());
}

}   // namespace

namespace {

TEST(Adsr, StereoOutputThroughTheTwin)
{
    // With a two-channel output the right channel comes from the twin, which reads the same
    // notes and parameters.
    CEnvelope* e = new CEnvelope;
    ModuleHarness h(e);
    e->m_iChannels = 2;
    h.Set("A", 0.1f);   // 25 ms
    h.NoteOn(300, 60, 100);
    h.NoteOff(9000, 60);
    h.Render(60);
    ASSERT_NE(e->m_pTwin, nullptr);
    EXPECT_EQ(h.Left(), h.Right());
    float top = *std::max_element(h.Left().begin(), h.Left().end());
    EXPECT_GT(top, -0.2f);   // the attack's peak
    EXPECT_LE(top, 0.0f);
}

}   // namespace
