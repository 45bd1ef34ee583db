// One sample of an "Osc 2" oscillator on a bare MinBlepSync record: which naive level the step
// leaves and which band-limited steps and corners it adds to the ring (compared with a twin
// record given the expected calls), the restart time and the hard sync.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "modules/generators/BlepTables.h"
#include "HostTiming.h"
#include "modules/generators/Oscillator2Step.h"

namespace {

struct Rec {
    std::unique_ptr<MinBlepSync> o = std::make_unique<MinBlepSync>();
    std::unique_ptr<MinBlepSync> ref = std::make_unique<MinBlepSync>();   // gets the expected calls

    // A record at `phase` with the given waveform, increment and pulse target, the naive
    // level and segment set as the waveform has them there.
    Rec(int waveform, float phase, float inc, float pw = 0.5f, float level = 0.5f, int segment = 0)
    {
        for (MinBlepSync* r : {o.get(), ref.get()}) {
            r->m_iWaveform = waveform;
            r->m_fIncrement = inc;
            r->m_fPulseTarget = pw;
            r->Restart(phase, false);
            r->m_fLevel = level;
            r->m_iSegment = segment;
        }
    }
    // The ring of the record equals the twin's, bit for bit.
    ::testing::AssertionResult SameRing() const
    {
        for (int k = 0; k < MinBlepSync::kRingSize; ++k)
            if (std::memcmp(&o->m_fRing[k], &ref->m_fRing[k], sizeof(float)) != 0)
                return ::testing::AssertionFailure()
                    << "ring entry " << k << ": " << o->m_fRing[k] << " instead of " << ref->m_fRing[k];
        return ::testing::AssertionSuccess();
    }
    // Advance and the free-running step; returns the wrap direction.
    int Step()
    {
        const int w = o->Advance();
        Osc2WaveStep(*o, w);
        return w;
    }
};

// The ring entry a band-limited step of amplitude 1 writes first at table position pos.
float BlepAt(float pos)
{
    const int i = (int)pos;
    return g_BlepTable[i][0] + g_BlepTable[i][1] * (pos - (float)i);
}

}   // namespace

TEST(Osc2Step, SawWrapAddsAUnitStepAtTheWrapDistance)
{
    ASSERT_EQ(g_iSampleRate, 44100);
    Rec r(kOsc2Saw, 0.994f, 0.01f);
    EXPECT_EQ(r.Step(), 1);
    EXPECT_NEAR(r.o->m_fPhase, 0.004f, 1e-6f);
    EXPECT_NEAR(r.o->m_fLevel, 0.496f, 1e-6f);
    r.ref->AddBlep(r.o->m_fPhase, 1.0f);
    EXPECT_TRUE(r.SameRing());
    EXPECT_NEAR(r.o->m_fRing[0], BlepAt(25.6f), 2e-5f);   // position 25.6 entries at D = 64
    EXPECT_NEAR(Osc2RestartTime(*r.o, 1), 0.4f, 1e-4f);
    EXPECT_GT(Osc2RestartTime(*r.o, 1), 0.0f);

    // Without a wrap the level falls by the increment and nothing is added; the restart time is 0.
    Rec s(kOsc2Ramp, 0.3f, 0.01f);
    EXPECT_EQ(s.Step(), 0);
    EXPECT_NEAR(s.o->m_fLevel, 0.19f, 1e-6f);
    EXPECT_TRUE(s.SameRing());
    EXPECT_EQ(Osc2RestartTime(*s.o, 0), 0.0f);
    EXPECT_FALSE(Osc2SyncDue(Osc2RestartTime(*s.o, 0)));

    // A downward wrap is a step of -1 at the distance 1 - phase.
    Rec d(kOsc2Saw, 0.004f, -0.01f);
    EXPECT_EQ(d.Step(), -1);
    d.ref->AddBlep(1.0f - d.o->m_fPhase, -1.0f);
    EXPECT_TRUE(d.SameRing());
    EXPECT_NEAR(d.o->m_fLevel, 0.5f - 0.994f, 1e-6f);
}

TEST(Osc2Step, SquareStepsAtThePulseWidthAndTheWrap)
{
    // Upward over the pulse width: a step of -1 at distance 0.005, then low.
    Rec up(kOsc2Square, 0.495f, 0.01f, 0.5f, 0.5f, 0);
    EXPECT_EQ(up.Step(), 0);
    EXPECT_EQ(up.o->m_fLevel, -0.5f);
    EXPECT_EQ(up.o->m_iSegment, 1);
    up.ref->AddBlep(up.o->m_fPhase - 0.5f, -1.0f);
    EXPECT_TRUE(up.SameRing());
    EXPECT_NEAR(up.o->m_fPhase - 0.5f, 0.005f, 1e-6f);

    // A downward wrap from the high part to the low part: a step of -1 at distance 0.006.
    Rec down(kOsc2Square, 0.004f, -0.01f, 0.5f, 0.5f, 0);
    EXPECT_EQ(down.Step(), -1);
    EXPECT_EQ(down.o->m_fLevel, -0.5f);
    EXPECT_EQ(down.o->m_iSegment, 1);
    down.ref->AddBlep(1.0f - down.o->m_fPhase, -1.0f);
    EXPECT_TRUE(down.SameRing());
    EXPECT_NEAR(1.0f - down.o->m_fPhase, 0.006f, 1e-6f);

    // The upward wrap back to the high part: +1 at the phase past the wrap.
    Rec wrap(kOsc2Square, 0.995f, 0.01f, 0.5f, -0.5f, 1);
    EXPECT_EQ(wrap.Step(), 1);
    EXPECT_EQ(wrap.o->m_fLevel, 0.5f);
    EXPECT_EQ(wrap.o->m_iSegment, 0);
    wrap.ref->AddBlep(wrap.o->m_fPhase, 1.0f);
    EXPECT_TRUE(wrap.SameRing());

    // Backward over the pulse width into the high part: +1 at 1 - (phase - pw reduced).
    Rec back(kOsc2Square, 0.505f, -0.01f, 0.5f, -0.5f, 1);
    EXPECT_EQ(back.Step(), 0);
    EXPECT_EQ(back.o->m_fLevel, 0.5f);
    back.ref->AddBlep(1.0f - Osc2Reduce(back.o->m_fPhase - 0.5f), 1.0f);
    EXPECT_TRUE(back.SameRing());

    // Within a part nothing happens.
    Rec still(kOsc2Square, 0.2f, 0.01f, 0.5f, 0.5f, 0);
    EXPECT_EQ(still.Step(), 0);
    EXPECT_EQ(still.o->m_fLevel, 0.5f);
    EXPECT_TRUE(still.SameRing());
}

TEST(Osc2Step, TriangleCornersScaleWithTheSlopeChange)
{
    // Pulse width 0.5, increment 0.01: the corner is 4 x 0.01.
    Rec peak(kOsc2Tri, 0.495f, 0.01f, 0.5f, 0.49f, 0);
    EXPECT_FLOAT_EQ(Osc2Corner(*peak.o), 0.04f);
    EXPECT_EQ(peak.Step(), 0);
    EXPECT_EQ(peak.o->m_iSegment, 1);
    const float x = peak.o->m_fPhase - 0.5f;
    EXPECT_FLOAT_EQ(peak.o->m_fLevel, 0.5f - x * 2.0f);
    peak.ref->AddBlamp(x, -0.04f);
    EXPECT_TRUE(peak.SameRing());

    Rec trough(kOsc2Tri, 0.995f, 0.01f, 0.5f, -0.49f, 1);
    EXPECT_EQ(trough.Step(), 1);
    EXPECT_EQ(trough.o->m_iSegment, 0);
    EXPECT_FLOAT_EQ(trough.o->m_fLevel, trough.o->m_fPhase * 2.0f - 0.5f);
    trough.ref->AddBlamp(trough.o->m_fPhase, 0.04f);
    EXPECT_TRUE(trough.SameRing());

    // Backward over the peak: -c at pw - phase, rising again.
    Rec back(kOsc2Tri, 0.505f, -0.01f, 0.5f, 0.49f, 1);
    EXPECT_EQ(back.Step(), 0);
    EXPECT_EQ(back.o->m_iSegment, 0);
    back.ref->AddBlamp(0.5f - back.o->m_fPhase, -0.04f);
    EXPECT_TRUE(back.SameRing());

    // Pulse width 0.1, increment 0.02: (10 + 1.1111112) x 0.02.
    Rec narrow(kOsc2Tri, 0.3f, 0.02f, 0.1f, 0.0f, 1);
    EXPECT_EQ(narrow.o->m_fPulseWidth, 0.1f);
    EXPECT_NEAR(Osc2Corner(*narrow.o), 0.2222222f, 1e-6f);
    // A full-scale corner is limited to 1.
    Rec steep(kOsc2Tri, 0.3f, 0.5f, 0.5f, 0.0f, 0);
    EXPECT_EQ(Osc2Corner(*steep.o), 1.0f);
}

TEST(Osc2Step, SineAddsNothingToTheRing)
{
    Rec r(kOsc2Sine, 0.0f, 0.05f);
    for (int k = 1; k <= 40; ++k) {
        r.Step();
        ASSERT_NEAR(r.o->m_fLevel, 0.5 * std::sin(2.0 * M_PI * 0.05 * k), 2e-5) << k;
        ASSERT_TRUE(r.SameRing()) << k;
    }
    Rec five(kOsc2LastWaveform, 0.25f, 0.0f);   // 5 is the sine as well
    five.Step();
    EXPECT_NEAR(five.o->m_fLevel, 0.5f, 1e-6f);
}

TEST(Osc2Step, RestartTimeMarksEveryWrap)
{
    // A wrap exactly at phase 0 still gives a restart time that is due.
    Rec r(kOsc2Saw, 0.75f, 0.25f);
    EXPECT_EQ(r.Step(), 1);
    EXPECT_EQ(r.o->m_fPhase, 0.0f);
    const float t = Osc2RestartTime(*r.o, 1);
    EXPECT_EQ(t, kOsc2SyncMark);
    EXPECT_TRUE(Osc2SyncDue(t));

    struct Case {
        float time;
        bool due;
    } cases[] = {{0.0f, false}, {9e-21f, false}, {1e-20f, true}, {0.4f, true}, {-0.5f, true}, {-0.0f, true}};
    for (const Case& c : cases) EXPECT_EQ(Osc2SyncDue(c.time), c.due) << c.time;
}

TEST(Osc2Step, HardSyncRestartsTheSawFromTheMastersWrap)
{
    // r = 0.4 (+1e-20), inc2 = 0.03, advanced phase 0.5: s = 0.012, b = 0.488.
    Rec r(kOsc2Saw, 0.47f, 0.03f);
    const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
    const int w = r.o->Advance();
    const float sync = 0.4f + kOsc2SyncMark;
    ASSERT_TRUE(Osc2SyncDue(sync));
    Osc2SyncStep(*r.o, w, q, sync);
    const float s = 0.4f * 0.03f, b = q - s;
    EXPECT_NEAR(b, 0.488f, 1e-6f);
    EXPECT_FLOAT_EQ(r.o->m_fPhase, s);
    EXPECT_FLOAT_EQ(r.o->m_fLevel, 0.5f - s);
    r.ref->AddBlep(b, b - s);
    EXPECT_TRUE(r.SameRing());
    EXPECT_NEAR(r.o->m_fRing[0], BlepAt(63.99f) * 0.476f, 1e-6f);   // at the cap: position 63.99

    // The oscillator passed its own wrap before the restart: both jumps are placed.
    Rec twice(kOsc2Saw, 0.99f, 0.03f, 0.5f, -0.49f);
    const float q2 = twice.o->m_fPhaseOffset + twice.o->m_fIncrement + twice.o->m_fPhase;
    const int w2 = twice.o->Advance();
    EXPECT_EQ(w2, 1);
    Osc2SyncStep(*twice.o, w2, q2, 0.1f);
    const float s2 = 0.1f * 0.03f, past = Osc2Reduce(q2 - s2);
    EXPECT_FLOAT_EQ(twice.o->m_fPhase, s2);
    twice.ref->AddBlep(past + s2, 1.0f);
    twice.ref->AddBlep(past, past - s2);
    EXPECT_TRUE(twice.SameRing());
}

TEST(Osc2Step, HardSyncOfTriangleSineAndSquare)
{
    const float inc = 0.03f, sync = 0.4f + kOsc2SyncMark, s = 0.4f * 0.03f;

    // Triangle rising before the restart: only the jump of the value, placed like the saw's.
    {
        Rec r(kOsc2Tri, 0.17f, inc, 0.5f, 0.17f * 2.0f - 0.5f, 0);
        const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
        const float l0 = r.o->m_fLevel;
        Osc2SyncStep(*r.o, r.o->Advance(), q, sync);
        const float level = s * 2.0f - 0.5f;
        EXPECT_FLOAT_EQ(r.o->m_fPhase, s);
        EXPECT_FLOAT_EQ(r.o->m_fLevel, level);
        EXPECT_EQ(r.o->m_iSegment, 0);
        r.ref->AddBlep(q - sync * inc, level - l0);
        EXPECT_TRUE(r.SameRing());
    }
    // Triangle falling at the restart: the corner back to rising at the restart instant.
    {
        Rec r(kOsc2Tri, 0.67f, inc, 0.5f, (0.5f - 0.67f) * 2.0f + 0.5f, 1);
        const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
        const float l0 = r.o->m_fLevel;
        Osc2SyncStep(*r.o, r.o->Advance(), q, sync);
        const float level = s * 2.0f - 0.5f;
        EXPECT_EQ(r.o->m_iSegment, 0);
        EXPECT_FLOAT_EQ(r.o->m_fLevel, level);
        r.ref->AddBlamp(sync * inc, 4.0f * inc);
        r.ref->AddBlep(q - sync * inc, level - l0);
        EXPECT_TRUE(r.SameRing());
    }
    // Sine: restarts at the phase run since the master's wrap; the jump of the value is placed.
    {
        Rec r(kOsc2Sine, 0.3f, inc, 0.5f, 0.5f * std::sin(2.0f * (float)M_PI * 0.3f));
        const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
        const float l0 = r.o->m_fLevel;
        const int w = r.o->Advance();
        Osc2SyncStep(*r.o, w, q, sync);
        EXPECT_FLOAT_EQ(r.o->m_fPhase, s);
        const float level = 0.5f * sinf(s * 6.283185f);
        EXPECT_EQ(r.o->m_fLevel, level);
        r.ref->AddBlep(Osc2Reduce(q - s), level - l0);
        EXPECT_TRUE(r.SameRing());
    }
    // Square in its low part: the restart jumps to the high part at the restart instant.
    {
        Rec r(kOsc2Square, 0.67f, inc, 0.5f, -0.5f, 1);
        const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
        Osc2SyncStep(*r.o, r.o->Advance(), q, sync);
        EXPECT_FLOAT_EQ(r.o->m_fPhase, s);
        EXPECT_EQ(r.o->m_fLevel, 0.5f);
        EXPECT_EQ(r.o->m_iSegment, 0);
        r.ref->AddBlep(s, 1.0f);
        EXPECT_TRUE(r.SameRing());
    }
    // Square that passed its pulse edge in this sample before the restart: down, then up again.
    {
        Rec r(kOsc2Square, 0.49f, inc, 0.5f, 0.5f, 0);
        const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
        Osc2SyncStep(*r.o, r.o->Advance(), q, 0.1f);
        const float s1 = 0.1f * inc, before = Osc2Reduce(q - s1);
        EXPECT_EQ(r.o->m_fLevel, 0.5f);
        r.ref->AddBlep(std::fabs(before - 0.5f) + s1, -1.0f);
        r.ref->AddBlep(s1, 1.0f);
        EXPECT_TRUE(r.SameRing());
    }
}

// Any restart time, phase or increment (not numbers, infinite, huge, negative) leaves the
// record in [0, 1) with finite levels and ring entries.
TEST(Osc2Step, ExtremeValuesStayBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 1e-30f, -0.0f, 0.0f, 0.7f, -0.3f, 1.0f};
    for (float v : values) {
        const float red = Osc2Reduce(v);
        EXPECT_TRUE(red >= 0.0f && red < 1.0f) << v;
    }
    for (int waveform = 0; waveform <= 5; ++waveform)
        for (float sync : {nan, inf, -inf, 1e30f, -1e30f, 5.0f, -0.4f})
            for (float inc : {0.03f, -0.03f, 0.0f, 0.5f})
                for (float offset : {0.0f, 0.9f, 1e20f}) {
                    Rec r(waveform, 0.2f, inc, 0.5f, 0.5f, 0);
                    r.o->m_fPhaseOffset = offset;
                    const float q = r.o->m_fPhaseOffset + r.o->m_fIncrement + r.o->m_fPhase;
                    Osc2SyncStep(*r.o, r.o->Advance(), q, sync);
                    EXPECT_TRUE(r.o->m_fPhase >= 0.0f && r.o->m_fPhase < 1.0f)
                        << "waveform " << waveform << " sync " << sync << " inc " << inc << " offset " << offset;
                    EXPECT_TRUE(std::isfinite(r.o->m_fLevel)) << waveform << " " << sync;
                    for (int k = 0; k < 200; ++k)
                        ASSERT_TRUE(std::isfinite(r.o->m_fRing[k])) << waveform << " " << sync;
                }
}
