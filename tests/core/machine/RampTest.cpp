#include <gtest/gtest.h>

#include <cmath>

#include "Ramp.h"

// A ramp of N steps from a value to a target lands on the target bit for bit after exactly
// N advances, passing through evenly spaced values; a change below 1e-4 snaps.
TEST(RampRecord, ReachesTargetExactly)
{
    struct Case {
        int steps;
        float from, to;
        bool glides;
    } cases[] = {
        {64, 1.0f, 0.5f, true},         {64, 0.0f, 0.3f, true},      {256, 0.2f, 0.9f, true},
        {4096, -1.0f, 1.0f, true},      {1, 0.0f, 1.0f, true},       {64, 0.0f, 1e-4f, true},
        {64, 0.0f, 0.99999e-4f, false}, {64, 0.5f, 0.50009f, false}, {64, 0.5f, 0.49995f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps " << c.from << " -> " << c.to);
        KRamp r;
        r.Init(c.steps);
        r.SetTarget(c.from);   // idle: taken at once
        EXPECT_EQ(r.m_fValue, c.from);
        EXPECT_EQ(r.m_iRemaining, -1);
        r.Advance();   // at rest from now on
        EXPECT_EQ(r.m_iRemaining, 0);
        r.SetTarget(c.to);
        if (!c.glides) {
            EXPECT_EQ(r.m_fValue, c.to);
            EXPECT_TRUE(r.IsIdle());
            continue;
        }
        float step = (c.to - c.from) / (float)c.steps;
        for (int i = 1; i < c.steps; i++) {
            r.Advance();
            ASSERT_NEAR(r.m_fValue, c.from + step * (float)i, 1e-5f * (1.0f + std::fabs(c.to - c.from)));
        }
        r.Advance();
        EXPECT_TRUE(KRamp::SameBits(r.m_fValue, c.to));
        EXPECT_EQ(r.m_iRemaining, 0);
        r.Advance();
        EXPECT_TRUE(KRamp::SameBits(r.m_fValue, c.to));
    }
}

TEST(RampRecord, SameTargetStopsAndNewTargetRestartsFromCurrentValue)
{
    KRamp r;
    r.Init(64);
    r.SetTarget(0.0f);
    r.Advance();
    r.SetTarget(1.0f);
    for (int i = 0; i < 16; i++) r.Advance();
    float mid = r.m_fValue;
    EXPECT_NEAR(mid, 0.25f, 1e-6f);
    r.SetTarget(mid);   // same bits: stops where it stands
    EXPECT_EQ(r.m_iRemaining, 0);
    r.Advance();
    EXPECT_EQ(r.m_fValue, mid);
    r.SetTarget(0.0f);   // glides back over the full length
    EXPECT_EQ(r.m_iRemaining, 64);
    for (int i = 0; i < 64; i++) r.Advance();
    EXPECT_EQ(r.m_fValue, 0.0f);
}

// RestsOn: exactly the records that SetTarget(t) and Advance() leave unchanged at rest.
TEST(RampRecord, RestsOnlyOnItsTargetBitForBit)
{
    const float nan = std::nanf("");
    struct Row {
        const char* name;
        int remaining;
        float increment, target, value, t;
        bool rests;
    };
    const Row rows[] = {
        {"at rest", 0, 0.0f, 0.3f, 0.3f, 0.3f, true},
        {"at rest on -0", 0, 0.0f, -0.0f, -0.0f, -0.0f, true},
        {"+0 asked of -0", 0, 0.0f, -0.0f, -0.0f, 0.0f, false},
        {"the next float up", 0, 0.0f, 0.3f, 0.3f, std::nextafter(0.3f, 1.0f), false},
        {"value off target", 0, 0.0f, 0.3f, 0.2f, 0.3f, false},
        {"target off value", 0, 0.0f, 0.2f, 0.3f, 0.3f, false},
        {"-0 increment", 0, -0.0f, 0.3f, 0.3f, 0.3f, false},
        {"idle", -1, 0.0f, 0.3f, 0.3f, 0.3f, false},
        {"running", 5, 0.01f, 0.3f, 0.3f, 0.3f, false},
        {"NaN on NaN", 0, 0.0f, nan, nan, nan, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRamp r;
        r.Init(64);
        r.m_iRemaining = row.remaining;
        r.m_fIncrement = row.increment;
        r.m_fTarget = row.target;
        r.m_fValue = row.value;
        EXPECT_EQ(r.RestsOn(row.t), row.rests);
    }
}
