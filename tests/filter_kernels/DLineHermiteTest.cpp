#include "modules/filters/kernels/KDLine_Hermite.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
// Writes 1, 2, 3, ... so that a read tells from its value which sample it returned.
void WriteRamp(KDLine_Hermite& d, int n) {
    for (int i = 1; i <= n; ++i) d.Write((float)i);
}
}  // namespace

TEST(DLineHermite, NewLineReadsSilenceAtEveryDelay) {
    KDLine_Hermite d;
    d.SetLength(6000);
    for (float delay : {0.0f, 0.25f, 1.0f, 2.5f, 100.0f, 5999.5f, 6000.0f}) {
        d.m_fDelay = delay;
        EXPECT_EQ(d.Read(), 0.0f) << delay;
    }
}

TEST(DLineHermite, ReadsFollowTheDelayInSamples) {
    // After writing 1 ... 40 into a line of 64 the newest sample is 40.
    struct Case { float delay; float expected; } cases[] = {
        {1.0f, 40.0f},   // the sample just written
        {2.0f, 39.0f},
        {11.0f, 30.0f},
        {2.5f, 38.5f},   // halfway between the samples written one and two before the newest
        {10.25f, 30.75f},
    };
    KDLine_Hermite d;
    d.SetLength(64);
    WriteRamp(d, 40);
    for (const auto& c : cases) {
        d.m_fDelay = c.delay;
        EXPECT_NEAR(d.Read(), c.expected, 1e-4) << c.delay;
    }
}

TEST(DLineHermite, FullDelayAndZeroDelayReturnTheOldestSample) {
    KDLine_Hermite d;
    d.SetLength(8);
    WriteRamp(d, 11);   // the line holds 4 ... 11, oldest 4
    for (float delay : {0.0f, 8.0f}) {
        d.m_fDelay = delay;
        EXPECT_FLOAT_EQ(d.Read(), 4.0f) << delay;
    }
}

TEST(DLineHermite, FractionalReadWrapsAroundTheEnd) {
    KDLine_Hermite d;
    d.SetLength(16);
    for (int i = 0; i < 16; ++i) d.Write(std::sin(0.3f * (float)i));   // write index back at 0
    ASSERT_EQ(d.m_iWrite, 0);
    d.m_fDelay = 0.25f;   // r = L - 0.25: reads across the end into buffer[0] and buffer[1]
    const float* b = d.m_pBuffer;
    const float xm1 = b[14], x0 = b[15], x1 = b[0], x2 = b[1], t = 0.75f;
    const float c1 = 0.5f * (x1 - xm1), c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    const float c2 = xm1 - x0 + c1 - c3;
    EXPECT_NEAR(d.Read(), ((c3 * t + c2) * t + c1) * t + x0, 1e-6);
}

TEST(DLineHermite, DelaysOutsideTheLineAreHeldAtItsEnds) {
    KDLine_Hermite d;
    d.SetLength(8);
    WriteRamp(d, 11);
    struct Case { float delay; float expected; } cases[] = {
        {-3.0f, 4.0f}, {1e9f, 4.0f}, {NAN, 4.0f}, {INFINITY, 4.0f}, {-INFINITY, 4.0f},
    };
    for (const auto& c : cases) {
        d.m_fDelay = c.delay;
        EXPECT_FLOAT_EQ(d.Read(), c.expected) << c.delay;
    }
}

TEST(DLineHermite, ClearKeepsPositionAndSetLengthStartsOver) {
    KDLine_Hermite d;
    d.SetLength(32);
    WriteRamp(d, 5);
    d.m_fDelay = 3.0f;
    d.Clear();
    EXPECT_EQ(d.m_iWrite, 5);
    EXPECT_EQ(d.m_fDelay, 3.0f);
    EXPECT_EQ(d.Read(), 0.0f);
    WriteRamp(d, 5);
    d.SetLength(32);   // same length: still cleared, index and delay back to 0
    EXPECT_EQ(d.m_iWrite, 0);
    EXPECT_EQ(d.m_fDelay, 0.0f);
    for (int i = 0; i < 32 + 10; ++i) EXPECT_EQ(d.m_pBuffer[i], 0.0f);
}

TEST(DLineHermite, EmptyAndTinyLinesAreSafe) {
    KDLine_Hermite d;
    d.Write(1.0f);                 // unsized: ignored
    EXPECT_EQ(d.Read(), 0.0f);
    d.Clear();
    d.SetLength(-5);
    EXPECT_EQ(d.m_iLength, 0);
    EXPECT_EQ(d.m_pBuffer, nullptr);
    d.SetLength(1);                // every read index wraps onto the one slot
    d.Write(2.0f);
    for (float delay : {0.0f, 0.5f, 1.0f}) {
        d.m_fDelay = delay;
        EXPECT_FLOAT_EQ(d.Read(), 2.0f) << delay;
    }
}
