/*
 * Checks the clock's nanosecond scale by timing a short sleep.
 */
#include "Platform.h"
#include <gtest/gtest.h>

TEST(Platform, ClockIsMonotonicNanosecondsAndSleepWaits)
{
    uint32_t n = 0, d = 0;
    KTimebase(&n, &d);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d, 1u);
    uint64_t a = KAbsoluteTime();
    KSleepMs(2);
    uint64_t b = KAbsoluteTime();
    EXPECT_GE(b - a, 2000000u);
    // A backward step would wrap to a huge unsigned difference and fail here.
    EXPECT_LT(b - a, 2000000000u);
}
