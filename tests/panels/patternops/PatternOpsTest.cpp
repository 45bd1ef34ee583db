// The shared step-pattern edits, on a pattern whose steps are all different and sit off the grid
// by dyadic offsets (so that moved times compare exactly).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Containers.h"
#include "panels/PatternOps.h"

namespace {

// Drives the step-pattern edits on a container filled by hand and compares each result with a map
// or value worked out in the test. MakePattern gives every step a recognisable set of four
// numbers, so Origin can tell from a point alone which step landed there, and SentinelIntact shows
// whether an edit ran past the steps. Undo goes through the container's own seed and history, so
// those tests must call the edits with +1 and then -1 on the same container or on a copy of it.
constexpr int kSteps = 64;

// Neighbours get different offsets (0, 1/1024, 2/1024, then 0 again), so a step moved by one place
// without its offset shows up in its time.
float Offset(int i) { return (float)(i % 3) / 1024.0f; }

// Step i: time i/64 + offset, value (i + 1)/128, curve i, fourth 0.5 + i/256; points 64..99
// hold a sentinel that no operation may touch (except the count).
void MakePattern(CEnvelopeContainer& c, int steps)
{
    for (int i = 0; i < kEnvelopeMaxPoints; i++) {
        float* p = c.m_Points[i];
        if (i < kSteps) {
            p[0] = (float)i / 64.0f + Offset(i);
            p[1] = (float)(i + 1) / 128.0f;
            p[2] = (float)i;
            p[3] = 0.5f + (float)i / 256.0f;
        } else {
            p[0] = p[1] = p[2] = p[3] = 7.0f + (float)i;
        }
    }
    // Deliberately not 64: the tests expect 64 after an edit, which then proves that the edit set
    // the count itself.
    c.m_iCount = 10;
    c.m_iMarker1 = 0;
    // The second marker is the pattern's step count; it is stored unbounded, so a test can pass -5
    // or 1000000.
    c.m_iMarker2 = steps;
    c.m_iSeed = 12345;
}

// Index of the original step that now sits at index i (found by its curve, which is unique),
// and checks that it kept its offset from the grid.
int Origin(const CEnvelopeContainer& c, int i)
{
    const int j = (int)c.m_Points[i][2];
    EXPECT_EQ(c.m_Points[i][0], (float)i / 64.0f + Offset(j)) << "step " << i << " from " << j;
    EXPECT_EQ(c.m_Points[i][1], (float)(j + 1) / 128.0f) << "step " << i;
    EXPECT_EQ(c.m_Points[i][3], 0.5f + (float)j / 256.0f) << "step " << i;
    return j;
}

// Point 64 must still hold 71 in all four fields, point 65 holds 72, and so on; these small whole
// numbers are exact in a float, so plain comparison works.
bool SentinelIntact(const CEnvelopeContainer& c)
{
    for (int i = kSteps; i < kEnvelopeMaxPoints; i++)
        for (int k = 0; k < 4; k++)
            if (c.m_Points[i][k] != 7.0f + (float)i) return false;
    return true;
}

struct MoveCase {
    const char* name;
    int steps;
    std::function<void(CEnvelopeContainer&)> op;
    // Reads from destination to source: after "Left 8" index 0 holds step 1, so origin(0) is 1,
    // and index 7 holds step 0. From index 8 on the map is the identity.
    std::function<int(int)> origin;   // which original step index i must hold
};

TEST(PatternOps, MovesKeepOffsetsAndLeaveTheRestAlone)
{
    const std::vector<MoveCase> cases = {
        {"Left 8", 8, [](CEnvelopeContainer& c) { RotatePattern(c, +1); },
         [](int i) { return i < 7 ? i + 1 : (i == 7 ? 0 : i); }},
        {"Right 8", 8, [](CEnvelopeContainer& c) { RotatePattern(c, -1); },
         [](int i) { return i == 0 ? 7 : (i < 8 ? i - 1 : i); }},
        {"Left then Right 8", 8, [](CEnvelopeContainer& c) { RotatePattern(c, +1); RotatePattern(c, -1); },
         [](int i) { return i; }},
        {"Mirror 1", 1, [](CEnvelopeContainer& c) { MirrorPattern(c); }, [](int i) { return i; }},
        {"Mirror 5", 5, [](CEnvelopeContainer& c) { MirrorPattern(c); },
         [](int i) { return i < 5 ? 4 - i : i; }},
        {"Fill 3", 3, [](CEnvelopeContainer& c) { FillPattern(c); }, [](int i) { return i % 3; }},
        {"Fill 32", 32, [](CEnvelopeContainer& c) { FillPattern(c); }, [](int i) { return i % 32; }},
        // Stored step counts out of range: bounded to 0..64, a fill covers at least one step.
        {"Fill 0", 0, [](CEnvelopeContainer& c) { FillPattern(c); }, [](int) { return 0; }},
        {"Fill -1", -1, [](CEnvelopeContainer& c) { FillPattern(c); }, [](int) { return 0; }},
        {"Fill 1e6", 1000000, [](CEnvelopeContainer& c) { FillPattern(c); }, [](int i) { return i; }},
        {"Left 1e6", 1000000, [](CEnvelopeContainer& c) { RotatePattern(c, +1); },
         [](int i) { return i < 63 ? i + 1 : 0; }},
        {"Right -1", -1, [](CEnvelopeContainer& c) { RotatePattern(c, -1); }, [](int i) { return i; }},
        {"Mirror 1e6", 1000000, [](CEnvelopeContainer& c) { MirrorPattern(c); }, [](int i) { return 63 - i; }},
        {"Shuffle -5", -5, [](CEnvelopeContainer& c) { ShufflePattern(c, +1); }, [](int i) { return i; }},
    };
    for (const MoveCase& k : cases) {
        SCOPED_TRACE(k.name);
        CEnvelopeContainer c;
        MakePattern(c, k.steps);
        k.op(c);
        // Expected even where no step moves, as in "Mirror 1" or "Shuffle -5".
        EXPECT_EQ(c.m_iCount, 64);
        for (int i = 0; i < kSteps; i++) EXPECT_EQ(Origin(c, i), k.origin(i)) << "index " << i;
        EXPECT_TRUE(SentinelIntact(c));
    }
}

TEST(PatternOps, FlipInvertsOnlyTheCoveredValues)
{
    for (int steps : {4, 0, -3, 1000000}) {
        SCOPED_TRACE(steps);
        CEnvelopeContainer c;
        MakePattern(c, steps);
        FlipPattern(c);
        // The same bounding the edit must apply: -3 covers no step and 1000000 covers 64. With 4
        // steps, index 0 goes from 1/128 to 127/128 while index 4 stays at 5/128.
        const int n = steps < 0 ? 0 : (steps > 64 ? 64 : steps);
        EXPECT_EQ(c.m_iCount, 64);
        for (int i = 0; i < kSteps; i++) {
            const float v = (float)(i + 1) / 128.0f;
            EXPECT_EQ(c.m_Points[i][1], i < n ? 1.0f - v : v) << i;
            EXPECT_EQ(c.m_Points[i][2], (float)i);
        }
        EXPECT_TRUE(SentinelIntact(c));
    }
}

TEST(PatternOps, RandomIsUndoneAndAnEmptyHistoryChangesNothing)
{
    CEnvelopeContainer c;
    MakePattern(c, 16);
    RandomizePattern(c, +1);
    int moved = 0;
    for (int i = 0; i < kSteps; i++) {
        const float v = c.m_Points[i][1];
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        // A random offset may by chance leave a value almost where it was, so the check below asks
        // for more than 56 of the 64 and not for all. The pattern has only 16 steps, so passing
        // also shows that the steps beyond them are changed.
        if (std::fabs(v - (float)(i + 1) / 128.0f) > 1e-3f) moved++;
    }
    EXPECT_GT(moved, 56) << "every step value gets an offset";
    EXPECT_EQ(c.m_iHistoryDepth, 1);

    RandomizePattern(c, -1);
    // Adding an offset and taking it away again rounds in float, hence a tolerance here and not
    // equality.
    for (int i = 0; i < kSteps; i++) EXPECT_NEAR(c.m_Points[i][1], (float)(i + 1) / 128.0f, 1e-6) << i;
    EXPECT_EQ(c.m_iHistoryDepth, 0);
    EXPECT_EQ(c.m_iSeed, 12345) << "the popped seed, so the same offsets come again";

    CEnvelopeContainer before;
    std::memcpy(before.m_Points, c.m_Points, sizeof c.m_Points);
    const int seed = c.m_iSeed;
    RandomizePattern(c, -1);
    // With nothing to undo, the points must stay identical byte for byte; a tolerance would hide
    // an offset applied and removed again.
    EXPECT_EQ(std::memcmp(before.m_Points, c.m_Points, sizeof c.m_Points), 0);
    EXPECT_EQ(c.m_iSeed, seed);
    EXPECT_EQ(c.m_iHistoryDepth, 0);
    EXPECT_TRUE(SentinelIntact(c));
}

// Full steps (1) and rests (0) wrap onto the same value; taking the change back still gives
// each its own end.
TEST(PatternOps, RandomUndoKeepsFullStepsAndRests)
{
    for (int seed : {1, 777, -5, 123456789}) {
        SCOPED_TRACE(seed);
        CEnvelopeContainer c;
        ResetPattern(c, 1, 0);   // every step at 1.0
        // Every third step becomes a rest and the others stay at 1.0, so both ends of the range
        // are in the same pattern. Exact equality is asked for below, since an end that comes back
        // as the other one would swap rests and full steps.
        for (int i = 0; i < kSteps; i += 3) c.m_Points[i][1] = 0.0f;
        c.m_iSeed = seed;
        CEnvelopeContainer before;
        std::memcpy(before.m_Points, c.m_Points, sizeof c.m_Points);
        for (int r = 0; r < 3; r++) RandomizePattern(c, +1);
        for (int r = 0; r < 3; r++) RandomizePattern(c, -1);
        for (int i = 0; i < kSteps; i++) EXPECT_EQ(c.m_Points[i][1], before.m_Points[i][1]) << i;
    }
}

TEST(PatternOps, SixtyFourRandomsAllowSixtyThreeUndos)
{
    CEnvelopeContainer c;
    MakePattern(c, 16);
    std::vector<std::vector<float>> values;   // values before each Random
    for (int r = 0; r < 64; r++) {
        std::vector<float> v;
        for (int i = 0; i < kSteps; i++) v.push_back(c.m_Points[i][1]);
        values.push_back(v);
        RandomizePattern(c, +1);
    }
    // The history holds 63 entries, so the 64th Random drops the oldest one and values[0] can no
    // longer be reached.
    EXPECT_EQ(c.m_iHistoryDepth, 63);
    // values[u] was taken before Random number u, counted from 0, so the first undo returns to
    // values[63] and the 63rd to values[1].
    for (int u = 63; u >= 1; u--) {
        RandomizePattern(c, -1);
        // The tolerance is wider than for a single undo because rounding adds up over as many as
        // 63 of them.
        for (int i = 0; i < kSteps; i++) ASSERT_NEAR(c.m_Points[i][1], values[u][i], 1e-5) << "undo to " << u;
    }
    EXPECT_EQ(c.m_iHistoryDepth, 0);
    const std::vector<float> last = values[1];
    RandomizePattern(c, -1);
    for (int i = 0; i < kSteps; i++) EXPECT_NEAR(c.m_Points[i][1], last[i], 1e-5) << "a 64th undo changes nothing";
}

TEST(PatternOps, ShuffleIsUndoneExactly)
{
    for (int steps : {32, 2, 1}) {
        SCOPED_TRACE(steps);
        CEnvelopeContainer c;
        MakePattern(c, steps);
        CEnvelopeContainer original;
        std::memcpy(original.m_Points, c.m_Points, sizeof c.m_Points);
        for (int r = 0; r < 5; r++) ShufflePattern(c, +1);
        if (steps == 32) {
            int moved = 0;
            // Adds 1 for each displaced step; Origin also checks that the step's four fields
            // stayed together.
            for (int i = 0; i < 32; i++) moved += Origin(c, i) != i;
            EXPECT_GT(moved, 8);
        }
        for (int i = steps; i < kSteps; i++) EXPECT_EQ(Origin(c, i), i);
        for (int r = 0; r < 5; r++) ShufflePattern(c, -1);
        // Shuffling only moves steps, and their times are exact in float, so the undo must restore
        // every byte, unlike that of Random.
        EXPECT_EQ(std::memcmp(original.m_Points, c.m_Points, sizeof c.m_Points), 0);
        EXPECT_EQ(c.m_iSeed, 12345);
        ShufflePattern(c, -1);   // empty history: only the count
        EXPECT_EQ(std::memcmp(original.m_Points, c.m_Points, sizeof c.m_Points), 0);
        EXPECT_EQ(c.m_iCount, 64);
    }
}

TEST(PatternOps, HistoryTravelsWithACopy)
{
    CEnvelopeContainer a;
    MakePattern(a, 16);
    RandomizePattern(a, +1);
    CEnvelopeContainer b;
    CopyPatternContent(b, a);
    RandomizePattern(b, -1);
    for (int i = 0; i < kSteps; i++) EXPECT_NEAR(b.m_Points[i][1], (float)(i + 1) / 128.0f, 1e-6);
    // The undo on the copy must not use up the source's entry, so the two histories cannot be
    // shared.
    EXPECT_EQ(a.m_iHistoryDepth, 1) << "the source keeps its own history";
    CEnvelopeContainer fresh;
    EXPECT_EQ(fresh.m_iHistoryDepth, 0);
    EXPECT_EQ(fresh.m_iHistoryWrite, 0);
}

TEST(PatternOps, PasteTakesStepsAndScaleOnly)
{
    CEnvelopeContainer src, dst;
    MakePattern(src, 8);
    src.m_iScaleMask = 0x2 | 0x10;   // C and D#
    // Assigning the mask does not refresh the table derived from it, so this must follow before
    // the tables are compared.
    src.UpdateScaleTable();
    ResetPattern(dst, 1, 0);
    // These markers differ from the source's 0 and 8, so a paste that carried them over would be
    // noticed.
    dst.m_iMarker1 = 1;
    dst.m_iMarker2 = 5;
    PastePattern(dst, src);
    // Compares 64 points only: point 64 of the source holds the sentinel 71, while the target must
    // keep the 1.0 that the reset gave it.
    EXPECT_EQ(std::memcmp(dst.m_Points, src.m_Points, sizeof(float) * 4 * 64), 0);
    EXPECT_EQ(dst.m_Points[64][0], 1.0f) << "the closing point stays";
    EXPECT_EQ(dst.m_iScaleMask, src.m_iScaleMask);
    EXPECT_EQ(std::memcmp(dst.m_iScaleTable, src.m_iScaleTable, sizeof dst.m_iScaleTable), 0);
    EXPECT_EQ(dst.m_iCount, 64);
    EXPECT_EQ(dst.m_iMarker1, 1);
    EXPECT_EQ(dst.m_iMarker2, 5);
}

TEST(PatternOps, ResetModes)
{
    struct Case { int mode, range; float value, fourth, last; };
    const Case cases[] = {
        {1, 0, 1.0f, 0.75f, 0.0f},
        {0, 25, 0.5f, 1.0f, 0.5f},                        // (25 - 1) / 12 = 2: the middle
        {0, 13, -6.0f / 13.0f + 0.5f, 1.0f, 0.5f},         // odd: the centre note of 13
        {0, 37, (12.0f - 18.0f) / 37.0f + 0.5f, 1.0f, 0.5f},
        {0, 0, 0.5f, 1.0f, 0.5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.range);
        CEnvelopeContainer c;
        // Starting from a filled pattern means the reset has to overwrite the offsets, curves and
        // values, and the sentinel in point 64 as well.
        MakePattern(c, 8);
        ResetPattern(c, k.mode, k.range);
        EXPECT_EQ(c.m_iCount, 64);
        for (int i = 0; i < kSteps; i++) {
            EXPECT_EQ(c.m_Points[i][0], (float)i / 64.0f);
            EXPECT_FLOAT_EQ(c.m_Points[i][1], k.value);
            EXPECT_EQ(c.m_Points[i][2], 1.0f);
            EXPECT_EQ(c.m_Points[i][3], k.fourth);
        }
        EXPECT_EQ(c.m_Points[64][0], 1.0f);
        EXPECT_EQ(c.m_Points[64][1], k.last);
    }
}

TEST(PatternOps, GeneratorIsUniformInMinusOneToOne)
{
    EXPECT_EQ(PatternNextSeed(0), 907633515u);
    // One step multiplies by 196314165 and adds 907633515 in unsigned 32-bit arithmetic, which
    // wraps; seed 0 therefore yields the addend alone.
    EXPECT_EQ(PatternNextSeed(1), 196314165u + 907633515u);
    EXPECT_EQ(PatternRandomValue(0), -1.0f);
    // The largest seed stays 2^-22 below 1, so the range includes -1 but not 1.
    EXPECT_EQ(PatternRandomValue(0xffffffffu), 1.0f - std::ldexp(1.0f, -22));
    uint32_t s = 1;
    double sum = 0.0;
    int above = 0;
    for (int i = 0; i < 100000; i++) {
        s = PatternNextSeed(s);
        const float v = PatternRandomValue(s);
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
        sum += v;
        above += v > 0.0f;
    }
    // The run starts from a fixed seed and so repeats exactly. Both margins are more than five
    // standard deviations wide for 100000 uniform values: about 0.0018 for the mean and 158 for
    // the count.
    EXPECT_NEAR(sum / 100000.0, 0.0, 0.01);
    EXPECT_NEAR(above, 50000, 1000);
}

TEST(PatternOps, ClipboardStartsEmpty)
{
    // The clipboard is one object shared by all callers, so this holds only while nothing run
    // earlier in the same process has stored a pattern in it.
    EXPECT_EQ(StepClipboard().m_iCount, 0);
    EXPECT_EQ(&StepClipboard(), &StepClipboard());
}

}  // namespace
