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
