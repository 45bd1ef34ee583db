// The two-lane sine and cosine: within a few units in the last place of the library's over the
// range they compute themselves (every quadrant, negative arguments, lanes apart), the library's
// beyond.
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

// Sine, cosine and the joint pair of lanes a and b.
struct Pair {
    double sinA, sinB, cosA, cosB, jointSinA, jointSinB, jointCosA, jointCosB;
};
Pair SinCos2(double a, double b)
{
    const __m128d x = _mm_set_pd(b, a);
    alignas(16) double s[2], c[2], js[2], jc[2];
    _mm_store_pd(s, SinPair(x));
    _mm_store_pd(c, CosPair(x));
    __m128d vs, vc;
    SinCosPair(x, &vs, &vc);
    _mm_store_pd(js, vs);
    _mm_store_pd(jc, vc);
    return {s[0], s[1], c[0], c[1], js[0], js[1], jc[0], jc[1]};
}

TEST(SinPair, MatchesTheLibraryOverPhasesAndLargeArguments)
{
    // Angles 2 pi (phase + offset) as an oscillator forms them (phase in [0, 1), offsets up to a
    // few cycles either way), then the whole computed range.
    double worst = 0.0;
    uint32_t seed = 777;
    for (int i = 0; i < 300000; i++) {
        seed = seed * 1664525u + 1013904223u;
        const double u = (double)seed / 4294967296.0;
        const double a = i < 200000 ? 2.0 * 3.14159265358979323846 * ((double)(float)u + (double)(float)(4.0 * u - 2.0))
                                    : (u * 2.0 - 1.0) * 9.9e4;
        const double b = i % 3 == 0 ? -a : a * 0.61 + 1.0;
        const Pair p = SinCos2(a, b);
        for (double d : {p.sinA - std::sin(a), p.sinB - std::sin(b), p.cosA - std::cos(a), p.cosB - std::cos(b)})
            worst = std::fmax(worst, std::fabs(d));
        // The joint pair is the two single ones, bit for bit.
        ASSERT_EQ(p.jointSinA, p.sinA);
        ASSERT_EQ(p.jointSinB, p.sinB);
        ASSERT_EQ(p.jointCosA, p.cosA);
        ASSERT_EQ(p.jointCosB, p.cosB);
    }
    EXPECT_LT(worst, 1e-15);
    // Each quadrant's points and their neighbours, where the sine is 0 or +-1.
    for (int k = -9; k <= 9; k++) {
        const double x = k * 1.5707963267948966;
        for (double d : {-1e-9, 0.0, 1e-9, 0.785398, -0.785398}) {
            const Pair p = SinCos2(x + d, -(x + d));
            EXPECT_NEAR(p.sinA, std::sin(x + d), 1e-15) << k << " " << d;
            EXPECT_NEAR(p.sinB, std::sin(-(x + d)), 1e-15) << k << " " << d;
        }
    }
}

TEST(SinPair, LargeAndNonFiniteArgumentsTakeTheLibrary)
{
    for (double big : {1.0e5, -3.0e7, 1.0e300}) {
        const Pair p = SinCos2(big, 0.5);
        EXPECT_EQ(p.sinA, std::sin(big));
        EXPECT_EQ(p.sinB, std::sin(0.5));
        EXPECT_EQ(p.jointCosA, std::cos(big));
    }
    const Pair p = SinCos2(std::numeric_limits<double>::infinity(), std::nan(""));
    EXPECT_TRUE(std::isnan(p.sinA));
    EXPECT_TRUE(std::isnan(p.sinB));
    EXPECT_TRUE(std::isnan(p.jointCosA));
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
