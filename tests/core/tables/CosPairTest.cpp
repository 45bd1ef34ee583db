// The two-lane cosine: within a few units in the last place of std::cos over the range it
// computes itself (both quadrant signs, negative arguments, lanes apart), std::cos beyond.
#include "CosPair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

void Cos2(double a, double b, double* ca, double* cb)
{
    alignas(16) double v[2];
    _mm_store_pd(v, CosPair(_mm_set_pd(b, a)));
    *ca = v[0];
    *cb = v[1];
}

TEST(CosPair, MatchesTheLibraryWithinItsLastPlaces)
{
    double worst = 0.0;
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1664525u + 1013904223u;
        const double scale = i < 100000 ? 8.0 : 9.0e4;   // the fold's phases, then the whole range
        const double a = ((double)seed / 4294967296.0 * 2.0 - 1.0) * scale;
        const double b = -0.37 * a + 0.1;
        double ca, cb;
        Cos2(a, b, &ca, &cb);
        worst = std::fmax(worst, std::fabs(ca - std::cos(a)));
        worst = std::fmax(worst, std::fabs(cb - std::cos(b)));
    }
    EXPECT_LT(worst, 1e-15);
    // Exact quadrant points and their neighbours.
    for (int k = -8; k <= 8; k++) {
        const double x = k * 1.5707963267948966;
        for (double d : {-1e-9, 0.0, 1e-9, 0.785398, -0.785398}) {
            double c, unused;
            Cos2(x + d, 0.0, &c, &unused);
            EXPECT_NEAR(c, std::cos(x + d), 1e-15) << k << " " << d;
            EXPECT_EQ(unused, 1.0);
        }
    }
}

TEST(CosPair, LargeAndNonFiniteArgumentsTakeTheLibrary)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double big : {1.0e5, -3.0e7, 1.0e300}) {
        double c, d;
        Cos2(big, 0.5, &c, &d);
        EXPECT_EQ(c, std::cos(big));
        EXPECT_EQ(d, std::cos(0.5));
    }
    double c, d;
    Cos2(inf, std::nan(""), &c, &d);
    EXPECT_TRUE(std::isnan(c));
    EXPECT_TRUE(std::isnan(d));
}

}   // namespace
