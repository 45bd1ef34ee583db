// "ADSR" at rest: before the first note and after "all notes off" the level rests at -1, one
// unit under where a finished release ends, measured on the rendered output; and where an
// attack started from there goes with "Analog" unchecked and checked, for every curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "ModuleHarness.h"
#include "modules/modulators/Envelope.h"

using testsupport::ModuleHarness;

namespace {

constexpr int kRange200 = 3;   // "200 ms": a knob at 1 gives 50 ms
constexpr double kAttack = 2205.0;   // frames of A = 1 in that range at 44.1 kHz

struct Rest {
    explicit Rest(int curve, bool clickOn = true) : env(new CEnvelope), h(env)
    {
        h.Set("Clk", clickOn ? 1.0f : 0.0f);
        h.Set("Curve", (float)curve);
        for (const char* k : {"A", "D", "R"}) h.SetOption(k, kRange200);
    }
    // The level behind a unipolar output with "Out" x 2 and no smoothing.
    double Level(long frame) const { return h.Left()[(size_t)frame] / 2.0 + 1.0; }
    CEnvelope* env;
    ModuleHarness h;
};

// Before any note: -2 unipolar, -3 bipolar, times the multiplier 2; the same after controller
// 123, while a finished release rests at -1 (unipolar) or -1 ... +1 mapped from level 0.
TEST(AdsrRest, RestLevelBeforeNotesAfterAllNotesOffAndAfterRelease)
{
    for (bool bipolar : {false, true}) {
        SCOPED_TRACE(bipolar ? "bipolar" : "unipolar");
        Rest r(CEnvelope::kCurveLinear);
        r.h.Set("Bipolar", bipolar ? 1.0f : 0.0f);
        r.h.Set("A", 0.0f);
        r.h.Set("D", 0.0f);
        r.h.Set("S", 1.0f);
        r.h.Set("R", 0.1f);   // 22 frames
        r.h.NoteOn(1000, 60, 100);
        r.h.NoteOff(2000, 60);
        r.h.NoteOn(3000, 60, 100);
        r.h.Controller(4000, 123, 0);
        r.h.RenderUntil(5000);
        const float rest = bipolar ? -6.0f : -4.0f;
        const float released = -2.0f;   // level 0: (0 or 2 x 0) - 1, times 2
        EXPECT_EQ(r.h.Left()[0], rest);
        EXPECT_EQ(r.h.Left()[999], rest);
        EXPECT_EQ(r.h.Left()[1500], bipolar ? 2.0f : 0.0f);
        EXPECT_EQ(r.h.Left()[2500], released);
        EXPECT_EQ(r.h.Left()[3500], bipolar ? 2.0f : 0.0f);
        EXPECT_EQ(r.h.Left()[4000], rest);
        EXPECT_EQ(r.h.Left()[4999], rest);
    }
}

// With smoothing on, the rest is reached from the click state -1 through the one-pole low-pass
// ("Fast": 453 Hz): the first frame lies between -1 and -2 (times 2), the rest is there after a
// few milliseconds.
TEST(AdsrRest, SmoothedRestStartsFromMinusOne)
{
    Rest r(CEnvelope::kCurveLinear, false);
    r.h.Render(4);
    const double keep = std::exp(-2.0 * M_PI * 453.0 / 44100.0);
    EXPECT_NEAR(r.h.Left()[0], 2.0 * (-2.0 + keep), 1e-5);
    EXPECT_NEAR(r.h.Left()[9], 2.0 * (-2.0 + std::pow(keep, 10.0)), 1e-4);
    EXPECT_NEAR(r.h.Left()[1000], -4.0, 1e-5);
}

struct AttackCase {
    const char* name;
    int curve;
    bool analogChecked;
    double levelAtHalf;   // the level half an attack time after the note
    double levelAt1_5;   // one and a half attack times after the note (-9: not checked)
};

// From rest, "Analog" unchecked: the attack starts from 0. Checked: it starts from progress
// -1: "Linear" and "Hermite" stay at 0 for one attack time and then rise over a second; "Exp"
// climbs from -1; "Log" starts from 0.
const AttackCase kAttacks[] = {
    {"LinearFromZero", CEnvelope::kCurveLinear, false, 0.5, -9},
    {"LinearAnalog", CEnvelope::kCurveLinear, true, 0.0, 0.5},
    {"HermiteAnalog", CEnvelope::kCurveHermite, true, 0.0, 0.5},
    {"ExpFromZero", CEnvelope::kCurveExp, false, 1.25 * (1.0 - std::exp(-1.4285715 * 0.5)), -9},
    {"ExpAnalog", CEnvelope::kCurveExp, true, -1.0 + 2.25 * (1.0 - std::exp(-1.4285715 * 0.5)), -9},
    {"LogAnalog", CEnvelope::kCurveLog, true, 0.25, -9},
};

class AdsrAttackFromRest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(AdsrAttackFromRest, LevelAlongTheAttack)
{
    const AttackCase& c = GetParam();
    Rest r(c.curve);
    r.h.Set("A", 1.0f);
    r.h.Set("D", 1.0f);
    r.h.Set("S", 1.0f);
    r.h.SetOptionBits("A", CEnvelope::kAnalogOffBit, !c.analogChecked);
    const long note = 1000;
    r.h.NoteOn(note, 60, 100);
    r.h.RenderUntil(note + 4 * (long)kAttack);
    EXPECT_EQ(r.Level(note - 1), -1.0);
    // The note's own frame (the start stage) keeps the level where it was.
    EXPECT_EQ(r.Level(note), c.analogChecked ? -1.0 : 0.0);
    EXPECT_NEAR(r.Level(note + (long)(kAttack / 2)), c.levelAtHalf, 0.01);
    if (c.levelAt1_5 > -9) {
        EXPECT_NEAR(r.Level(note + (long)(kAttack * 1.5)), c.levelAt1_5, 0.01);
    }
    // Every attack reaches the top.
    double top = -2.0;
    for (long f = note; f < note + 4 * (long)kAttack; f++) top = std::max(top, r.Level(f));
    EXPECT_NEAR(top, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Curves, AdsrAttackFromRest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<AttackCase>& i) { return std::string(i.param.name); });

// The "Exp" release ends (the stage at rest, the level 0) once the level leaves the normal
// floats, whether or not the processor flushes denormals: left unflushed, the product of a
// denormal level and the release factor rounds back to itself and the release would never end
// (nor the voice rest). With denormals flushed, as the engine renders, it ends in the same block.
TEST(AdsrRest, ExpReleaseEndsWithAndWithoutDenormalsFlushed)
{
    int ended[2] = {-1, -1};   // the block after the release's that the release ended in
    for (int flushed = 0; flushed < 2; flushed++) {
        SCOPED_TRACE(flushed ? "flushed" : "not flushed");
#if defined(__SSE__)
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(flushed ? saved | 0x8040u : saved & ~0x8040u);
#else
        if (flushed) continue;
#endif
        Rest r(CEnvelope::kCurveExp);
        r.h.Set("A", 0.0f);
        r.h.Set("D", 0.0f);
        r.h.Set("S", 1.0f);
        r.h.Set("R", 0.1f);   // 22 frames to -5 time constants (x 0.797 a frame)
        r.h.NoteOn(0, 60, 100);
        r.h.NoteOff(256, 60);
        r.h.Render(2);   // the note, then the block the release starts in
        for (int b = 0; b < 40 && r.env->m_iStage != CEnvelope::kStageIdle; b++) {
            r.h.Render(1);
            ended[flushed] = b;
        }
        const bool idle = r.env->m_iStage == CEnvelope::kStageIdle;
        r.h.Render(2);
#if defined(__SSE__)
        _mm_setcsr(saved);
#endif
        EXPECT_TRUE(idle);
        EXPECT_EQ(r.env->m_iStage, CEnvelope::kStageIdle);
        EXPECT_EQ(r.h.Left().back(), -2.0f);   // level 0, unipolar, times 2
        // From 1 down to the smallest normal float at 0.797 a frame takes about 385 frames.
        EXPECT_LE(ended[flushed], 1);
    }
#if defined(__SSE__)
    EXPECT_EQ(ended[0], ended[1]);
#endif
}

}   // namespace
