// "Envelope": the breakpoint curve measured from the rendered signal: the default curve with its
// sustain point, pass lengths free and tempo-synced against the host timing words, the four
// interpolation modes, sustain loops and release, retriggers, held notes and voices, the
// free-running pass, the output mapping and smoothing, and saved data (round trip, older
// versions, damaged counts and markers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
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
#include "modules/modulators/BreakpointEnvelope.h"

using testsupport::ModuleHarness;

namespace {

struct Point {
    float t, v, c, s;
};

void SetCurve(CEnvelope2* e, std::initializer_list<Point> points, int mode, int loopStart = 0, int loopEnd = 0)
{
    CEnvelopeContainer& c = e->m_Container;
    int i = 0;
    for (const Point& p : points) {
        c.m_Points[i][0] = p.t;
        c.m_Points[i][1] = p.v;
        c.m_Points[i][2] = p.c;
        c.m_Points[i][3] = p.s;
        i++;
    }
    c.m_iCount = i;
    c.m_iFlag = mode;
    c.m_iMarker1 = loopStart;
    c.m_iMarker2 = loopEnd;
}

// A harness whose output reads back as the curve value: unipolar, Amp 1, "Out" 1, no smoothing.
struct Env {
    Env() : env(new CEnvelope2), h(env) { h.Set("Clk", 1.0f); }
    // The curve value behind the output at a frame.
    double Level(long frame) const { return h.Left().at((size_t)frame) / 2.0 + 1.0; }
    // The first frame from `from` on whose level is at least `level`, or -1.
    long FirstAtLeast(double level, long from) const
    {
        for (long f = from; f < (long)h.Frames(); f++)
            if (Level(f) >= level) return f;
        return -1;
    }
    CEnvelope2* env;
    ModuleHarness h;
};

constexpr double kRate = 44100.0;

// ---------------------------------------------------------------------------------------
// The default curve: rise over 15 % of the pass, fall towards the sustain point 0.5, hold while
// the note is held, then fall to 0 and stay there.

TEST(Envelope, DefaultCurveHoldsAtTheSustainPointAndReleases)
{
    Env e;
    const long on = 1000, off = 60000;
    e.h.NoteOn(on, 60, 100);
    e.h.NoteOff(off, 60);
    e.h.RenderUntil(off + 20000);
    ASSERT_EQ(e.h.NullBlocks(), 0);

    const double pass = 0.25 * 0.25 * kRate * 15.0;   // 41343.75 frames
    EXPECT_NEAR(e.Level(on - 1), 0.0, 1e-6);   // at rest: the last point
    // Segment 0: nearly linear from 0 to 1.
    for (double x : {0.02, 0.05, 0.1, 0.14}) {
        long f = on + std::lround(x * pass);
        EXPECT_NEAR(e.Level(f), x / 0.15, 0.01) << "rise at " << x;
    }
    // Segment 1: 1 - 0.5 (1 - (1 - f)^4).
    for (double x : {0.2, 0.3, 0.45, 0.6}) {
        double f = (x - 0.15) / 0.5;
        long frame = on + std::lround(x * pass);
        EXPECT_NEAR(e.Level(frame), 1.0 - 0.5 * (1.0 - std::pow(1.0 - f, 4.0)), 0.01) << "fall at " << x;
    }
    // The sustain point holds exactly until the note ends.
    long reach = on + (long)std::ceil(0.65 * pass) + 2;
    for (long f = reach; f < off; f += 997) EXPECT_EQ(e.Level(f), 0.5) << f;
    // The release: 0.5 (1 - f)^2 ... over the last 35 % of the pass.
    for (double x : {0.1, 0.4, 0.7, 0.9}) {
        long frame = off + std::lround(x * 0.35 * pass);
        EXPECT_NEAR(e.Level(frame), 0.5 * std::pow(1.0 - x, 2.0), 0.01) << "release at " << x;
    }
    long end = off + (long)std::ceil(0.35 * pass) + 2;
    EXPECT_EQ(e.Level(end), 0.0);
    EXPECT_EQ(e.Level((long)e.h.Frames() - 1), 0.0);
    EXPECT_EQ(e.env->m_iHeldCount, 0);
}

// ---------------------------------------------------------------------------------------
// Pass lengths: a linear ramp 0 -> 1 shows the frames from the start to the end of the pass.

struct LengthCase {
    const char* name;
    float duration;
    int multiplier;   // second option index k
    bool sync;
    int tempo;   // host tempo (with its step length)
    double frames;   // expected pass length
};

const LengthCase kLengths[] = {
    {"Free_0_25", 0.25f, 0, false, 120, 0.0625 * 661500.0},
    {"Free_0_5_x2", 0.5f, 1, false, 120, 0.25 * 661500.0 * 2.0},
    {"Free_0_1_x8", 0.1f, 3, false, 120, 0.01 * 661500.0 * 8.0},
    {"Free_stored_k_99", 0.1f, 99, false, 120, 0.01 * 661500.0 * 8.0},   // taken to "8"
    {"SyncHalfIsOneBeat", 0.5f, 0, true, 120, 22050.0},
    {"SyncThreeQuarters", 0.75f, 0, true, 120, 2.0 * 22050.0},   // raw 2.5 beats
    {"SyncFull", 1.0f, 0, true, 120, 4.0 * 22050.0},
    {"SyncFull_x2", 1.0f, 1, true, 120, 8.0 * 22050.0},
    {"SyncZeroIsQuarterBeat", 0.0f, 0, true, 120, 22050.0 / 4.0},
    {"SyncQuarterIsThirdBeat", 0.25f, 0, true, 120, 22050.0 / 3.0},   // raw beat / 2.5
    {"SyncTempo90", 0.5f, 0, true, 90, 29400.0},
    {"SyncTempo90_x4", 0.85f, 2, true, 90, 11.0 * 29400.0},   // raw 11.5 beats
};

class EnvelopeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(EnvelopeLength, PassFrames)
{
    const LengthCase& c = GetParam();
    Env e;
    e.h.SetTempo(c.tempo);
    SetCurve(e.env, {{0, 0, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    e.h.Set("Sustain", 0.0f);
    e.h.Set("Duration", c.duration);
    e.h.SetSecondOption("Duration", c.multiplier);
    e.h.SetOptionBits("Duration", CEnvelope2::kTempoSyncBit, c.sync);
    const long on = 300;
    e.h.NoteOn(on, 60, 100);
    e.h.RenderUntil(on + (long)(c.frames * 1.01) + 600);

    // The level is the position: it rises by 1/frames per frame and ends at 1.
    long mid = on + (long)(c.frames / 2);
    EXPECT_NEAR(e.Level(mid), (double)(mid - on) / c.frames, 0.003) << c.name;
    long end = e.FirstAtLeast(1.0, on);
    ASSERT_GE(end, 0) << c.name;
    EXPECT_NEAR((double)(end - on), c.frames, std::max(2.0, c.frames * 0.003)) << c.name;
    EXPECT_FLOAT_EQ(
        CEnvelope2::PassFrames(c.duration, c.multiplier, c.sync, 44100.0f, DefaultStepLength(44100, c.tempo)),
        (float)c.frames);
}

INSTANTIATE_TEST_SUITE_P(Durations, EnvelopeLength, ::testing::ValuesIn(kLengths),
                         [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

TEST(Envelope, ZeroDurationEndsAfterOneFrame)
{
    Env e;
    SetCurve(e.env, {{0, 0.25f, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    e.h.Set("Sustain", 0.0f);
    e.h.Set("Duration", 0.0f);
    e.h.NoteOn(500, 60, 100);
    e.h.Render(4);
    EXPECT_EQ(e.Level(500), 0.25);
    EXPECT_EQ(e.Level(501), 1.0);
}

TEST(Envelope, UnsetHostTimingSyncsToTheDefaultTempo)
{
    // A shell that has not set its timing words yet: the synced pass is one beat at 120 BPM,
    // not a division by zero.
    Env e, ref;
    for (Env* x : {&e, &ref}) {
        SetCurve(x->env, {{0, 0, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
        x->h.Set("Sustain", 0.0f);
        x->h.Set("Duration", 0.5f);
        x->h.SetOptionBits("Duration", CEnvelope2::kTempoSyncBit, true);
        x->h.NoteOn(100, 60, 100);
    }
    e.h.SetTimingWords(0, 0.0f);
    e.h.Render(100);
    ref.h.SetTempo(120);
    ref.h.Render(100);
    EXPECT_EQ(e.h.Left(), ref.h.Left());
    EXPECT_NEAR((double)(e.FirstAtLeast(1.0, 100) - 100), 22050.0, 3.0);
}

// ---------------------------------------------------------------------------------------
// Interpolation modes: values inside a segment from 0 to 1 (or a curve of more points).

struct ShapeCase {
    const char* name;
    int mode;
    float curve, tension;   // of the segment's first point
    float slope;
    float curveParam;   // "Curve": 1 squares a positive Slope
    double (*shape)(double f);
    double tolerance;
};

const ShapeCase kShapes[] = {
    {"Linear", CEnvelope2::kLinear, 5.0f, 0.3f, 0.5f, 1.0f, [](double f) { return f; }, 1e-4},
    {"ExpPowerTwo", CEnvelope2::kExponential, 2.0f, 1.0f, 0.0f, 1.0f, [](double f) { return f * f; }, 0.015},
    {"ExpNegativeThree", CEnvelope2::kExponential, -3.0f, 1.0f, 0.0f, 1.0f,
     [](double f) { return 1.0 - std::pow(1.0 - f, 3.0); }, 0.015},
    // Slope 0.1 with "Curve" 1: H = (10 x 0.1)^2 = 1 doubles the exponent.
    {"ExpSlopeSquared", CEnvelope2::kExponential, 1.5f, 1.0f, 0.1f, 1.0f, [](double f) { return f * f * f; }, 0.015},
    // The same Slope with another "Curve" value: H = 0.1.
    {"ExpSlopePlain", CEnvelope2::kExponential, 2.0f, 1.0f, 0.1f, 0.0f, [](double f) { return std::pow(f, 2.2); },
     0.015},
    {"ExpCurveZeroJumps", CEnvelope2::kExponential, 0.0f, 1.0f, 0.0f, 1.0f, [](double) { return 1.0; }, 1e-6},
    // Cubic: tension 1 at H = 0 gives a = 0.5, a straight line; tension 0 gives f^8.
    {"CubicTensionOne", CEnvelope2::kCubic, 1.0f, 1.0f, 0.0f, 0.0f, [](double f) { return f; }, 1e-4},
    {"CubicTensionZero", CEnvelope2::kCubic, 1.0f, 0.0f, 0.0f, 0.0f, [](double f) { return std::pow(f, 8.0); }, 1e-3},
    // Hermite between two points: P0 = y0 and P3 = y1; a = 0.5 (tension 1, H 0): w = f and
    // the cubic d w + c2 w^2 + c3 w^3 with d = 1/2, c3 = -1.5, c2 = 2.
    {"HermiteTwoPoints", CEnvelope2::kHermite, 1.0f, 1.0f, 0.0f, 0.0f,
     [](double f) { return 0.5 * f + 2.0 * f * f - 1.5 * f * f * f; }, 1e-4},
};

class EnvelopeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(EnvelopeShape, ValueAlongTheSegment)
{
    const ShapeCase& c = GetParam();
    Env e;
    SetCurve(e.env, {{0, 0, c.curve, c.tension}, {1, 1, 0, 1}}, c.mode, 1, 1);
    e.h.Set("Sustain", 0.0f);
    e.h.Set("Slope", c.slope);
    e.h.Set("Curve", c.curveParam);
    e.h.Set("Duration", 0.1f);   // 6615 frames
    const long on = 256;   // a block start: the position advances from there
    e.h.NoteOn(on, 60, 100);
    e.h.RenderUntil(on + 7000);
    const double pass = 0.01 * 661500.0;
    for (double x : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        long k = std::lround(x * pass);
        double f = (double)k / pass;
        EXPECT_NEAR(e.Level(on + k), c.shape(f), c.tolerance) << c.name << " at " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EnvelopeShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

TEST(Envelope, HermiteUsesNeighbourPointsExceptAfterTheSecondToLastSegment)
{
    // Five points with H = 1 ("Curve" 1, Slope 0.1: a = 0, w = f^2, Catmull-Rom in w). The
    // segment 0.25..0.5 reads its neighbours; the segment 0.5..0.75 (the second to last)
    // takes its end value in place of the last point.
    const double y[5] = {0.0, 0.2, 0.6, 1.0, 0.2};
    Env e;
    SetCurve(e.env, {{0, 0, 0, 1}, {0.25f, 0.2f, 0, 1}, {0.5f, 0.6f, 0, 1}, {0.75f, 1.0f, 0, 1}, {1, 0.2f, 0, 1}},
             CEnvelope2::kHermite, 4, 4);
    e.h.Set("Sustain", 0.0f);
    e.h.Set("Curve", 1.0f);
    e.h.Set("Slope", 0.1f);
    e.h.Set("Duration", 0.1f);
    const long on = 256;
    e.h.NoteOn(on, 60, 100);
    e.h.RenderUntil(on + 7000);
    const double pass = 6615.0;
    auto cr = [](double p0, double y0, double y1, double p3, double w) {
        double d = (y1 - p0) / 2, c3 = (p3 - p0) / 2 + (y0 - y1) * 1.5, c2 = p0 - y0 + d - c3;
        return ((c3 * w + c2) * w + d) * w + y0;
    };
    for (double f : {0.3, 0.6, 0.9}) {
        long k1 = std::lround((0.25 + 0.25 * f) * pass), k2 = std::lround((0.5 + 0.25 * f) * pass);
        double f1 = ((double)k1 / pass - 0.25) / 0.25, f2 = ((double)k2 / pass - 0.5) / 0.25;
        EXPECT_NEAR(e.Level(on + k1), cr(y[0], y[1], y[2], y[3], f1 * f1), 2e-4) << f;
        EXPECT_NEAR(e.Level(on + k2), cr(y[1], y[2], y[3], y[3], f2 * f2), 2e-4) << f;
    }
}

// ---------------------------------------------------------------------------------------
// Sustain loop and release.

TEST(Envelope, SustainLoopRepeatsWhileHeldThenRunsToTheEnd)
{
    // A triangle 0.5 -> 1 -> 0.5 between the markers (points 1 and 3) repeats every half pass.
    Env e;
    SetCurve(e.env, {{0, 0, 0, 1}, {0.25f, 0.5f, 0, 1}, {0.5f, 1, 0, 1}, {0.75f, 0.5f, 0, 1}, {1, 0, 0, 1}},
             CEnvelope2::kLinear, 1, 3);
    e.h.Set("Duration", 0.1f);   // 6615 frames per pass, the loop 3307.5
    const long on = 1000, off = 30000;
    e.h.NoteOn(on, 60, 100);
    e.h.NoteOff(off, 60);
    e.h.RenderUntil(off + 8000);

    // Loop jumps: frames where the level falls back to 0.5 from above.
    std::vector<long> jumps;
    for (long f = on + 1; f < off; f++)
        if (e.Level(f) == 0.5 && e.Level(f - 1) > 0.5) jumps.push_back(f);
    ASSERT_GE(jumps.size(), 6u);
    for (size_t i = 1; i < jumps.size(); i++) EXPECT_NEAR((double)(jumps[i] - jumps[i - 1]), 3307.5, 1.5);
    EXPECT_NEAR((double)(jumps[0] - on), 0.75 * 6615.0, 2.0);
    EXPECT_EQ(e.env->m_iRestartCount, 1 + (int)jumps.size());
    // Peaks of 1 inside the loop.
    EXPECT_NEAR(e.Level(jumps[2] + 1654), 1.0, 0.002);
    // After the note ends: no more jumps, the level reaches 0 at the end and stays.
    long end = -1;
    for (long f = off; f < (long)e.h.Frames(); f++)
        if (e.Level(f) == 0.0) {
            end = f;
            break;
        }
    ASSERT_GE(end, 0);
    EXPECT_LT(end - off, 6615 / 2 + 3400);
    EXPECT_EQ(e.Level((long)e.h.Frames() - 1), 0.0);
}

TEST(Envelope, SustainOffPassesThroughTheLoop)
{
    Env e;
    e.h.Set("Sustain", 0.0f);
    e.h.NoteOn(1000, 60, 100);   // held throughout
    e.h.RenderUntil(50000);
    const double pass = 41343.75;
    EXPECT_NEAR(e.Level(1000 + std::lround(0.8 * pass)), 0.5 * std::pow(1.0 - 0.15 / 0.35, 2.0), 0.01);
    EXPECT_EQ(e.Level(1000 + (long)pass + 3), 0.0);
}

TEST(Envelope, ReleasesOnlyWhenTheLastHeldNoteEnds)
{
    Env e;
    e.h.Set("Duration", 0.1f);   // the sustain point is reached after 4300 frames
    e.h.NoteOn(100, 60, 100);
    e.h.NoteOn(200, 64, 100, -1, false);
    e.h.NoteOff(8000, 60);
    e.h.NoteOff(8100, 60);   // not held any more: nothing changes
    e.h.NoteOff(9000, 71);   // never held
    e.h.NoteOff(12000, 64);
    e.h.RenderUntil(16000);
    EXPECT_EQ(e.Level(11999), 0.5);
    EXPECT_LT(e.Level(12100), 0.5);
    EXPECT_EQ(e.Level(15999), 0.0);
    // The second note restarted the curve at frame 200.
    EXPECT_GT(e.Level(199), 0.05);
    EXPECT_EQ(e.Level(200), 0.0);
}

TEST(Envelope, LegatoNoteKeepsTheCurveGoing)
{
    struct {
        bool legato;
        bool restarted;
    } cases[] = {{false, true}, {true, false}};
    for (auto c : cases) {
        Env e;
        SetCurve(e.env, {{0, 0, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
        e.h.Set("Sustain", 0.0f);
        e.h.Set("Duration", 0.1f);
        e.h.SetVoiceNumber(0);
        e.h.NoteOn(100, 60, 100, 0);
        e.h.NoteOn(3000, 62, 100, 0, c.legato);
        e.h.Render(16);
        EXPECT_EQ(e.Level(3000) < 0.01, c.restarted) << c.legato;
        EXPECT_NEAR(e.Level(3000), c.restarted ? 0.0 : 2900.0 / 6615.0, 1e-3);
    }
}

TEST(Envelope, OffsetIsWhereARestartBegins)
{
    Env e;
    SetCurve(e.env, {{0, 0, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    e.h.Set("Sustain", 0.0f);
    e.h.Set("Duration", 0.1f);
    e.h.Set("Offset", 0.4f);
    e.h.NoteOn(1000, 60, 100);
    e.h.Render(20);
    EXPECT_NEAR(e.Level(1000), 0.4, 1e-6);
    EXPECT_NEAR(e.Level(1000 + 3000), 0.4 + 3000.0 / 6615.0, 1e-3);
    EXPECT_NEAR(e.env->m_fRestartPosition, 0.4f, 1e-6);
}

TEST(Envelope, AllNotesOffResets)
{
    Env e;
    e.h.Set("Duration", 0.1f);
    e.h.NoteOn(100, 60, 100);
    e.h.Controller(5000, 123, 0, 1);   // another channel: ignored
    e.h.Controller(6000, 123, 0);
    e.h.NoteOff(7000, 60);
    e.h.Render(32);
    EXPECT_EQ(e.Level(5999), 0.5);
    EXPECT_EQ(e.Level(6000), 0.0);   // back at the end of the curve
    EXPECT_EQ(e.Level(8000), 0.0);
    EXPECT_EQ(e.env->m_iHeldCount, 0);
}

// ---------------------------------------------------------------------------------------
// Voices.

struct VoiceCase {
    const char* name;
    int kind, flags;
    bool taken;
};

const VoiceCase kVoices[] = {
    {"OwnVoice", 3, 2, true},        {"OtherVoice", 2, 2, false},           {"HostNote", -1, 0, true},
    {"HostOtherKind", -2, 0, false}, {"VoiceKindWithoutMark", 3, 0, false},
};

class EnvelopeVoice : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(EnvelopeVoice, NoteReachesVoice)
{
    const VoiceCase& c = GetParam();
    Env e;
    e.h.Set("Duration", 0.05f);
    e.h.SetVoiceNumber(2);
    e.h.AddEvent(300, 0x90, 60, 100, c.kind, c.flags);
    e.h.Render(16);
    EXPECT_EQ(e.Level(3800), c.taken ? 0.5 : 0.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, EnvelopeVoice, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

TEST(Envelope, VoiceClonePlaysItsMastersCurve)
{
    std::unique_ptr<CEnvelope2> master(new CEnvelope2);
    SetCurve(master.get(), {{0, 0.3f, 0, 1}, {1, 0.3f, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    master->m_pClick->SetValue(1.0f);
    CEnvelope2* voice = static_cast<CEnvelope2*>(master->CreateVoice(master.get(), 0));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->m_pCurveSource, &master->m_Container);
    ModuleHarness h(voice);
    h.SetVoiceNumber(0);
    h.NoteOn(100, 60, 100, 0);
    h.Render(2);
    EXPECT_FLOAT_EQ(h.Left()[300], 2.0f * (0.3f - 1.0f));
    // An edit of the master's curve reaches the voice.
    master->m_Container.m_Points[0][1] = master->m_Container.m_Points[1][1] = 0.8f;
    h.Render(1);
    EXPECT_FLOAT_EQ(h.Left()[600], 2.0f * (0.8f - 1.0f));
}

TEST(Envelope, CopyParamsCopiesTheCurve)
{
    CEnvelope2 a, b;
    SetCurve(&a, {{0, 0.1f, 2, 1}, {0.5f, 0.9f, -1, 1}, {1, 0.2f, 0, 1}}, CEnvelope2::kCubic, 0, 1);
    a.m_pDuration->SetValue(0.7f);
    b.CopyParams(&a);
    EXPECT_EQ(b.m_Container.m_iCount, 3);
    EXPECT_EQ(b.m_Container.m_iFlag, CEnvelope2::kCubic);
    EXPECT_EQ(b.m_Container.m_iMarker2, 1);
    EXPECT_EQ(b.m_Container.m_Points[1][1], 0.9f);
    EXPECT_FLOAT_EQ(b.m_pDuration->m_fValue, 0.7f);
    EXPECT_EQ(b.m_pCurveSource, &b.m_Container);
}

// ---------------------------------------------------------------------------------------
// Free-running pass and the host transport.

TEST(Envelope, FreeRunningPassStartsAtOnceAndIgnoresNotes)
{
    Env e;
    SetCurve(e.env, {{0, 0, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    e.h.Set("Sustain", 0.0f);
    e.h.Set("Trigger", 0.0f);
    e.h.Set("Duration", 0.1f);
    e.h.NoteOn(3000, 60, 100);   // not read
    e.h.Render(40);
    EXPECT_EQ(e.Level(0), 0.0);
    EXPECT_NEAR(e.Level(3300), 3300.0 / 6615.0, 1e-3);
    EXPECT_EQ(e.Level(9000), 1.0);
}

TEST(Envelope, TransportStopEndsTheFreeRunningLoop)
{
    Env e;
    e.h.Set("Trigger", 0.0f);
    e.h.Set("Duration", 0.1f);
    e.h.Render(40);   // holds the sustain point of the default curve
    EXPECT_EQ(e.Level(9000), 0.5);
    e.env->TransportStop();
    e.h.Render(40);
    EXPECT_EQ(e.Level(20000), 0.0);
    // With "Trigger" on a transport stop leaves a held note's loop alone.
    Env t;
    t.h.Set("Duration", 0.1f);
    t.h.NoteOn(0, 60, 100);
    t.h.Render(20);
    t.env->TransportStop();
    t.h.Render(20);
    EXPECT_EQ(t.Level(9000), 0.5);
}

// ---------------------------------------------------------------------------------------
// Output mapping and smoothing.

struct MapCase {
    float bipolar, invert, amp, out;
    float value;
    float expected;
};

const MapCase kMaps[] = {
    {0, 0, 1, 1, 0.25f, -1.5f},     {1, 0, 1, 1, 0.25f, -1.0f},     {0, 1, 1, 1, 0.25f, -0.5f},
    {1, 1, 1, 1, 0.25f, 1.0f},      {0, 0, 0.5f, 1, 0.25f, -0.75f}, {0, 0, 1, -0.5f, 0.25f, 0.75f},
    {1, 0, 0.5f, 0.5f, 1.0f, 0.5f},
};

class EnvelopeMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(EnvelopeMapping, ConstantCurve)
{
    const MapCase& c = GetParam();
    Env e;
    SetCurve(e.env, {{0, c.value, 0, 1}, {1, c.value, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    e.h.Set("Bipolar", c.bipolar);
    e.h.Set("Inv", c.invert);
    e.h.Set("Amp", c.amp);
    e.h.Set("Out", c.out);
    e.h.Render(2);
    EXPECT_FLOAT_EQ(e.h.Left()[400], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, EnvelopeMapping, ::testing::ValuesIn(kMaps),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return "case" + std::to_string(i.index); });

TEST(Envelope, ClickSmoothingTakesOneSixteenthPerFrame)
{
    ModuleHarness h(new CEnvelope2);
    SetCurve(static_cast<CEnvelope2*>(h.Module()), {{0, 1, 0, 1}, {1, 1, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    h.Render(4);   // the held last point: output 0 from the first frame
    EXPECT_NEAR(h.Left()[1000], 0.0, 1e-6);
    SetCurve(static_cast<CEnvelope2*>(h.Module()), {{0, 0, 0, 1}, {1, 0, 0, 1}}, CEnvelope2::kLinear, 1, 1);
    h.Render(1);   // a step to -2: 1 - (15/16)^k of the way after k frames
    for (int k : {1, 4, 16, 48}) EXPECT_NEAR(h.Left()[1023 + k], -2.0 * (1.0 - std::pow(15.0 / 16.0, k)), 1e-4) << k;
}

TEST(Envelope, StereoOutputCarriesTheSameSignal)
{
    CEnvelope2* env = new CEnvelope2;
    ModuleHarness h(env);
    env->m_iChannels = 2;
    h.NoteOn(300, 60, 100);
    h.Render(30);
    ASSERT_EQ(env->m_pOutput->m_iChannels, 2);
    EXPECT_EQ(h.Left(), h.Right());
    EXPECT_GT(*std::max_element(h.Left().begin(), h.Left().end()), -0.1f);
}

// ---------------------------------------------------------------------------------------
// Curves no editor makes: empty, markers and counts out of range, an unknown mode.

TEST(Envelope, EmptyCurveRestsAtZero)
{
    Env e;
    e.env->m_Container.m_iCount = 0;
    e.h.NoteOn(100, 60, 100);
    e.h.Render(4);
    EXPECT_EQ(e.h.NullBlocks(), 0);
    for (size_t f = 0; f < e.h.Frames(); f += 97) EXPECT_EQ(e.Level((long)f), 0.0);
}

TEST(Envelope, CountAndMarkersOutOfRangeStayInsideThePoints)
{
    struct {
        int count, m1, m2;
    } cases[] = {{500, 2, 2}, {-3, 2, 2}, {4, 90, 99}, {4, -7, -1}, {100, 150, 3}, {4, 3, 1}};
    for (auto c : cases) {
        Env e;
        e.env->m_Container.m_iCount = c.count;
        e.env->m_Container.m_iMarker1 = c.m1;
        e.env->m_Container.m_iMarker2 = c.m2;
        e.h.Set("Duration", 0.05f);
        e.h.NoteOn(100, 60, 100);
        e.h.NoteOff(3000, 60);
        e.h.NoteOn(4000, 60, 100);
        e.h.Render(30);
        EXPECT_EQ(e.h.NullBlocks(), 0);
        for (float x : e.h.Left()) ASSERT_TRUE(std::isfinite(x) && x >= -2.0f && x <= 2.0f) << c.count;
    }
}

TEST(Envelope, UnknownInterpolationModeHoldsTheLastValue)
{
    Env e;
    e.h.Set("Duration", 0.05f);
    e.h.NoteOn(0, 60, 100);
    e.h.Render(10);
    const float last = e.h.Left().back();
    e.env->m_Container.m_iFlag = 7;
    e.h.Render(4);
    EXPECT_EQ(e.h.NullBlocks(), 0);
    for (size_t f = 2560; f < e.h.Frames(); f++) EXPECT_EQ(e.h.Left()[f], last);
}

// ---------------------------------------------------------------------------------------
// Saved data.

TEST(Envelope, SaveAndLoadRendersTheSame)
{
    CEnvelope2* src = new CEnvelope2;
    SetCurve(src, {{0, 0, -2, 1}, {0.2f, 1, 3, 0.5f}, {0.4f, 0.3f, 1, 2}, {0.7f, 0.6f, -1, 1}, {1, 0, 0, 1}},
             CEnvelope2::kCubic, 1, 3);
    src->m_pDuration->SetValue(0.2f);
    src->m_pDuration->m_iPower = 1;
    src->m_pDuration->m_iFlags2 |= CEnvelope2::kTempoSyncBit;
    src->m_pSlope->SetValue(-0.3f);
    src->m_pBipolar->SetValue(1.0f);
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CEnvelope2* dst = new CEnvelope2;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_iLoadedVersion, 2);
    EXPECT_EQ(dst->m_Container.m_iCount, 5);
    EXPECT_EQ(dst->m_pDuration->m_iPower, 1);
    EXPECT_FLOAT_EQ(dst->m_pCurve->m_fValue, (float)CEnvelope2::kCubic);   // follows the container

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->NoteOn(100, 60, 100);
        h->NoteOff(30000, 60);
        h->Render(200);
    }
    EXPECT_EQ(a.Left(), b.Left());
}

TEST(Envelope, VersionZeroPlaysFourTimesAsLong)
{
    CEnvelope2 src;
    src.m_pDuration->m_iPower = 0;
    CStorage s;
    src.m_Container.Save(&s);
    int word = 0;   // module word of version 0
    s.WriteInt(&word);
    src.SaveParams(&s);
    s.Rewind();
    CEnvelope2 dst;
    dst.Load(&s);
    EXPECT_EQ(dst.m_iLoadedVersion, 0);
    EXPECT_EQ(dst.m_pDuration->m_iPower, 2);
}

// Stored bytes of a container followed by a module saved normally.
std::vector<uint8_t> StoredWith(const std::vector<int>& containerWords, const std::vector<float>& points)
{
    CStorage s;
    for (int w : containerWords) s.WriteInt(&w);
    for (float p : points) s.WriteFloat(&p);
    CEnvelope2 m;
    m.CMachine::Save(&s);
    return std::vector<uint8_t>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

TEST(Envelope, DamagedContainerDataIsBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<int> words;   // version, marker 1, marker 2, count, mode, mask
        std::vector<float> points;
        int count;   // after loading
    } cases[] = {
        {"NaNAndInfPoints", {5, 1, 1, 2, 0, -1}, {0, nan, 0, 1, inf, 1, -inf, nan}, 2},
        {"MarkersOutside", {5, -40, 4000, 2, 1, -1}, {0, 0, 0, 1, 1, 1, 0, 1}, 2},
        {"ModeOutside", {5, 0, 0, 2, 99, -1}, {0, 0.5f, 0, 1, 1, 0.5f, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = StoredWith(c.words, c.points);
        CEnvelope2* env = new CEnvelope2;
        CStorage s;
        s.SetBuffer(bytes.data(), (unsigned)bytes.size());
        env->Load(&s);
        EXPECT_EQ(env->m_Container.m_iCount, c.count) << c.name;
        for (int i = 0; i < kEnvelopeMaxPoints; i++)
            for (int k = 0; k < 4; k++) ASSERT_TRUE(std::isfinite(env->m_Container.m_Points[i][k])) << c.name;
        ModuleHarness h(env);
        h.NoteOn(10, 60, 100);
        h.NoteOff(5000, 60);
        h.Render(40);
        EXPECT_EQ(h.NullBlocks(), 0);
        for (float x : h.Left()) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 2.0f) << c.name;
    }
}

TEST(Envelope, OverlongPointCountIsCutAndItsPointsSkipped)
{
    // 150 stored points: 100 are kept, the rest stepped over, and the module's parameters
    // after them still load.
    CStorage s;
    int words[] = {5, 1, 1, 150, 0, -1};
    for (int w : words) s.WriteInt(&w);
    for (int i = 0; i < 150; i++) {
        float p[4] = {(float)i / 149.0f, 0.5f, 0.0f, 1.0f};
        for (float& x : p) s.WriteFloat(&x);
    }
    CEnvelope2 src;
    src.m_pAmp->SetValue(0.25f);
    src.CMachine::Save(&s);
    s.Rewind();
    CEnvelope2 dst;
    dst.Load(&s);
    EXPECT_EQ(dst.m_Container.m_iCount, kEnvelopeMaxPoints);
    EXPECT_FLOAT_EQ(dst.m_pAmp->m_fValue, 0.25f);
}

TEST(Envelope, TruncatedDataKeepsTheCurve)
{
    CEnvelope2 src;
    SetCurve(&src, {{0, 0.1f, 0, 1}, {1, 0.9f, 0, 1}}, CEnvelope2::kLinear, 0, 1);
    CStorage full;
    src.Save(&full);
    std::vector<uint8_t> bytes(full.m_pBuffer, full.m_pBuffer + 20);   // cut inside the header
    CEnvelope2 dst;
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    dst.Load(&s);
    EXPECT_EQ(dst.m_Container.m_iCount, 4);   // the default curve stays
    EXPECT_EQ(dst.m_Container.m_Points[1][1], 1.0f);
}

}   // namespace
