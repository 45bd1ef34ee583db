// The built-in step patterns: their lengths, the rows the editors rely on, how a pattern lands
// in a container as a note pattern and as a step sequence, and that no two are alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "Containers.h"
#include "PresetPatterns.h"

namespace {

std::vector<float> Column(int p, int k)
{
    std::vector<float> v;
    const PresetPatternRecord* r = PresetPatternRecords(p);
    for (int i = 0; i < PresetPatternLength(p); i++)
        v.push_back(k == 0 ? r[i].note : k == 1 ? r[i].steptime : r[i].third);
    return v;
}

// Pattern p as the editors build it, from a container whose points hold junk.
CEnvelopeContainer Built(int p, bool steps, int levels, bool bipolar = false)
{
    CEnvelopeContainer c;
    for (int i = 0; i < kEnvelopeMaxPoints; i++)
        for (int k = 0; k < 4; k++) c.m_Points[i][k] = 7.0f;
    c.m_iMarker1 = 0;
    c.SetPresetPattern(p, steps, levels, bipolar);
    return c;
}

}   // namespace

TEST(PresetPatterns, TheTableHoldsItsTellingRows)
{
    for (int p = 0; p < kPresetPatternCount; p++) {
        const int expected = p <= 34 ? 16 : (p == 38 ? 7 : 8);
        EXPECT_EQ(PresetPatternLength(p), expected) << p;
    }
    EXPECT_EQ(PresetPatternLength(-1), 0);
    EXPECT_EQ(PresetPatternLength(40), 0);
    EXPECT_EQ(PresetPatternRecords(40), nullptr);

    EXPECT_EQ(Column(0, 0), std::vector<float>(16, 0.5f));
    EXPECT_EQ(Column(0, 1), std::vector<float>(16, 1.0f));
    EXPECT_EQ(Column(0, 2), std::vector<float>(16, 1.0f));

    EXPECT_EQ(Column(1, 0), std::vector<float>(16, 0.52f));
    const std::vector<float> times = Column(1, 1), thirds = Column(1, 2);
    const float groove[4] = {0.331f, 0.323f, 1.0f, 0.51f}, pairs[4] = {0.362f, 0.362f, 0.496f, 0.496f};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(times[size_t(i)], groove[i % 4]) << i;
        EXPECT_EQ(thirds[size_t(i)], pairs[i % 4]) << i;
    }

    const std::set<int> rests = {2, 4, 7, 9, 11, 12, 14, 15, 16};   // counted from 1
    const PresetPatternRecord* nine = PresetPatternRecords(9);
    for (int i = 0; i < 16; i++) {
        if (rests.count(i + 1)) {
            EXPECT_EQ(nine[i].note, 0.0f) << i;
            EXPECT_EQ(nine[i].steptime, 1.0f) << i;
            EXPECT_EQ(nine[i].third, 1.0f) << i;
        } else {
            EXPECT_EQ(nine[i].note, 0.52f) << i;
        }
    }

    EXPECT_EQ(Column(37, 0), std::vector<float>(8, 0.5f));
    EXPECT_EQ(Column(37, 1), std::vector<float>(8, 1.0f));
    EXPECT_EQ(Column(37, 2), (std::vector<float>{1, -1, -1, 1, -1, -1, 1, -1}));

    const std::set<float> fixed = {0.5f, 0.86f, 0.9f, 0.98f, 0.02f};
    for (int p = 34; p < 40; p++)
        for (float n : Column(p, 0)) EXPECT_TRUE(fixed.count(n)) << p << " " << n;
}

TEST(PresetPatterns, AContainerTakesThePatternAsNotesOrSteps)
{
    // Note pattern, 37 levels: notes land on the level grid, rests on the middle level with
    // a third of -1; the step time is the fourth; 32 points written, 64 in use, loop end the
    // pattern's length, loop start kept.
    CEnvelopeContainer notes = Built(9, false, 37);
    EXPECT_EQ(notes.m_iCount, 64);
    EXPECT_EQ(notes.m_iMarker2, 16);
    EXPECT_EQ(notes.m_iMarker1, 0);
    const float middle = float((19 - 6) - 18 - 1) / 37.0f + 0.5f;   // level of note 0.5
    for (int i = 0; i < 32; i++) {
        const PresetPatternRecord& r = PresetPatternRecords(9)[i % 16];
        EXPECT_EQ(notes.m_Points[i][0], float(i) / 64.0f) << i;
        EXPECT_EQ(notes.m_Points[i][3], r.steptime) << i;
        if (r.note == 0.0f) {
            EXPECT_EQ(notes.m_Points[i][1], middle) << i;
            EXPECT_EQ(notes.m_Points[i][2], -1.0f) << i;
        } else {
            EXPECT_NEAR(notes.m_Points[i][1], middle, 1.0f / 37.0f + 1e-6f) << i;
            EXPECT_EQ(notes.m_Points[i][2], r.third) << i;
        }
    }
    for (int i = 32; i < 64; i++) EXPECT_EQ(notes.m_Points[i][0], 7.0f) << "point " << i << " is not written";

    // Step sequences, 24 levels: every note of 0.5 or 0.52 is a full step, every rest 0.
    for (int p : {0, 1, 9, 37}) {
        CEnvelopeContainer steps = Built(p, true, 24);
        for (int i = 0; i < 32; i++) {
            const PresetPatternRecord& r = PresetPatternRecords(p)[i % PresetPatternLength(p)];
            const bool rest = r.note == 0.0f || r.third < 0.0f;
            EXPECT_EQ(steps.m_Points[i][1], rest ? 0.0f : 1.0f) << p << " step " << i;
            EXPECT_EQ(steps.m_Points[i][2], rest && r.note == 0.0f ? -1.0f : r.third) << p << " step " << i;
        }
    }
    // Bipolar steps double instead: 0.5 at 24 levels is level 0.25, so 0.5.
    EXPECT_EQ(Built(0, true, 24, true).m_Points[0][1], 0.5f);

    // Pattern 38 repeats its seven records over the 32 points: point 7 is point 0, and so on.
    const CEnvelopeContainer seven = Built(38, false, 37);
    EXPECT_EQ(seven.m_iMarker2, 7);
    for (int i = 0; i + 7 < 32; i++)
        EXPECT_EQ(std::memcmp(&seven.m_Points[i + 7][1], &seven.m_Points[i][1], 3 * sizeof(float)), 0) << i;
    EXPECT_NE(std::memcmp(&seven.m_Points[8][1], &seven.m_Points[0][1], 3 * sizeof(float)), 0);
}

TEST(PresetPatterns, EveryPatternDiffersSoOneMenuItemIsChecked)
{
    // The pattern menu checks the item whose pattern equals the first 32 points byte for byte.
    struct Form {
        bool steps;
        int levels;
    } forms[] = {{true, 24}, {false, 37}, {false, 24}};
    for (const Form& f : forms) {
        std::vector<CEnvelopeContainer> built;
        for (int p = 0; p < kPresetPatternCount; p++) built.push_back(Built(p, f.steps, f.levels));
        for (int a = 0; a < kPresetPatternCount; a++)
            for (int b = 0; b < a; b++)
                EXPECT_NE(std::memcmp(built[size_t(a)].m_Points, built[size_t(b)].m_Points, 32 * 4 * sizeof(float)), 0)
                    << "patterns " << a << " and " << b << (f.steps ? " as steps" : " as notes") << " at " << f.levels;
    }
}

TEST(PresetPatterns, APatternOutsideTheTableChangesNothing)
{
    for (int p : {-1, 40, 1 << 30}) {
        CEnvelopeContainer c;
        c.m_iCount = 3;
        c.m_iMarker1 = 1;
        c.m_iMarker2 = 2;
        c.SetPresetPattern(p, true, 24, false);
        EXPECT_EQ(c.m_iCount, 3) << p;
        EXPECT_EQ(c.m_iMarker2, 2) << p;
        for (int i = 0; i < 32; i++) EXPECT_EQ(c.m_Points[i][1], 0.0f) << p;
    }
    // No level count gives no division by zero: one level, every value finite.
    CEnvelopeContainer c;
    c.SetPresetPattern(7, false, 0, false);
    for (int i = 0; i < 32; i++) EXPECT_TRUE(std::isfinite(c.m_Points[i][1])) << i;
}
