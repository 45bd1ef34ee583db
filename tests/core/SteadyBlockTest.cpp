// The block-wide scans behind the steady paths and the broken-signal check: checked against a
// plain sample-by-sample reading for every block length up to past two vector groups, with the
// odd value at every position (inside the vector groups and in the rest after them).
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "SteadyBlock.h"

namespace {

// Comparing patterns instead of values lets a NaN equal itself and keeps 0.0f apart from -0.0f; a
// plain == would get both the other way round.
uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// With n of 0 or 1 the loop has nothing to compare, so such a block counts as steady.
bool PlainSteady(const std::vector<float>& x, int n)
{
    for (int i = 1; i < n; i++)
        if (Bits(x[i]) != Bits(x[0])) return false;
    return true;
}

// Gives the index where the closing run of bit-equal samples begins. For {1, 2, 2} the index
// starts at 2, steps to 1 and stops there because x[0] differs, so the result is 1. A fully steady
// block gives 0, and so does an empty one.
int PlainTail(const std::vector<float>& x, int n)
{
    if (n < 1) return 0;
    int i = n - 1;
    while (i > 0 && Bits(x[i - 1]) == Bits(x[n - 1])) i--;
    return i;
}

bool PlainAbove(const std::vector<float>& x, int n, uint32_t limit)
{
    // With the sign bit masked off, float patterns sort as integers in the order of their
    // magnitudes. Infinity and NaN have all exponent bits set, so they land above any finite limit
    // without a case of their own.
    for (int i = 0; i < n; i++)
        if ((Bits(x[i]) & 0x7FFFFFFFu) > limit) return true;
    return false;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(SteadyBlock, ScansAgreeWithThePlainReadingAtEveryLengthAndPosition)
{
    struct Case {
        float base, odd;
    };
    // The odd value differs from the base in its bits only (zeros of both signs), by one unit
    // in the last place, or is not a number; a base that is not a number must compare equal
    // to itself.
    const Case cases[] = {
        {0.0f, -0.0f}, {0.25f, std::nextafter(0.25f, 1.0f)}, {-3.0f, 3.0f}, {1.0f, kNaN}, {kNaN, 1.0f}, {kInf, -kInf},
    };
    for (const Case& c : cases) {
        for (int n = 0; n <= 21; n++) {
            for (int at = -1; at < n; at++) {   // -1: no odd value
                // The extra element keeps x[0] real storage when n is 0.
                std::vector<float> x(size_t(n) + 1, c.base);
                if (at >= 0) x[size_t(at)] = c.odd;
                SCOPED_TRACE(testing::Message() << "base " << c.base << " odd " << c.odd << " n " << n << " at " << at);
                EXPECT_EQ(IsSteadyBlock(x.data(), n), PlainSteady(x, n));
                EXPECT_EQ(SteadyTail(x.data(), n), PlainTail(x, n));
            }
        }
    }
    std::vector<float> ramp(256);
    // Samples 0 to 199 each hold their own index, and from 200 on the value stays 200, so the
    // steady tail must begin exactly at 200.
    for (int i = 0; i < 256; i++) ramp[size_t(i)] = i < 200 ? float(i) : 200.0f;
    EXPECT_FALSE(IsSteadyBlock(ramp.data(), 256));
    EXPECT_EQ(SteadyTail(ramp.data(), 256), 200);
    // A null pointer stands for a block with no changes whatever its length: it is steady and its
    // tail starts at 0.
    EXPECT_TRUE(IsSteadyBlock(nullptr, 256));
    EXPECT_EQ(SteadyTail(nullptr, 256), 0);
}

TEST(SteadyBlock, MagnitudeScanFindsValuesAboveTheLimitNotFiniteOrNegative)
{
    const float limit = 10000.0f;
    const uint32_t bits = Bits(limit);
    // The limit itself, with either sign, must not count as above it, while the next float beyond
    // it must. This pins the comparison as strict and blind to sign.
    const float odd[] = {
        limit, std::nextafter(limit, kInf), -std::nextafter(limit, kInf), kNaN, -kNaN, kInf, -kInf, -limit, 1e-30f};
    for (float v : odd) {
        for (int n = 0; n <= 21; n++) {
            for (int at = -1; at < n; at++) {
                std::vector<float> x(size_t(n) + 1, 0.5f);
                // If a scan read this element it would report true where the plain loop says
                // false.
                x[size_t(n)] = kNaN;   // past the block: never read
                if (at >= 0) x[size_t(at)] = v;
                SCOPED_TRACE(testing::Message() << "value " << v << " n " << n << " at " << at);
                EXPECT_EQ(AnyMagnitudeAbove(x.data(), n, bits), PlainAbove(x, n, bits));
            }
        }
    }
    std::vector<float> block(256, -9999.0f);
    EXPECT_FALSE(AnyMagnitudeAbove(block.data(), 256, bits));
    block[131] = -10001.0f;
    EXPECT_TRUE(AnyMagnitudeAbove(block.data(), 256, bits));
    EXPECT_FALSE(AnyMagnitudeAbove(nullptr, 256, bits));
}

TEST(SteadyBlock, FillWritesExactlyTheTail)
{
    for (int n = 0; n <= 21; n++) {
        // Starts outside the block are legal: a negative one fills from 0, and one at or past n
        // writes nothing. With n 3, from -1 fills samples 0 to 2 and from 4 fills none.
        for (int from = -1; from <= n + 1; from++) {
            // Two elements past the block keep their 7.0f only if the fill stops at n.
            std::vector<float> x(size_t(n) + 2, 7.0f);
            FillTail(x.data(), from, n, -0.0f);
            for (int i = 0; i < n + 2; i++) {
                const bool filled = i >= (from < 0 ? 0 : from) && i < n;
                SCOPED_TRACE(testing::Message() << "n " << n << " from " << from << " at " << i);
                EXPECT_EQ(Bits(x[size_t(i)]), filled ? Bits(-0.0f) : Bits(7.0f));
            }
        }
    }
}

TEST(SteadyBlock, PeakAndProductsMatchThePlainLoops)
{
    const float odd[] = {-0.0f, 3.5f, -7.25f, kNaN, -kInf, 1e-40f, -1e30f};
    for (int n = 0; n <= 21; n++) {
        for (int at = -1; at < n; at++) {
            for (float v : odd) {
                std::vector<float> a(size_t(n) + 1), b(size_t(n) + 1), out(size_t(n) + 1, 9.0f);
                for (int i = 0; i < n; i++) {
                    // The remainder runs from 0 to 10, so the samples lie between about -0.004 and
                    // 0.006 and have both signs. The other factor cycles from -2 to 2 and passes
                    // through 0, so an infinite sample can also meet a zero and give NaN.
                    a[size_t(i)] = 0.001f * float(i * 37 % 11) - 0.004f;
                    b[size_t(i)] = float(i % 5) - 2.0f;
                }
                if (at >= 0) a[size_t(at)] = v;
                // The peak is kept as masked bits, so a NaN wins over every finite sample, and an
                // empty block gives 0.
                uint32_t peak = 0;
                for (int i = 0; i < n; i++) peak = std::max(peak, Bits(a[size_t(i)]) & 0x7FFFFFFFu);
                SCOPED_TRACE(testing::Message() << "n " << n << " at " << at << " value " << v);
                EXPECT_EQ(MaxMagnitudeBits(a.data(), n), peak);
                MultiplyBlock(out.data(), a.data(), b.data(), n);
                for (int i = 0; i < n; i++) EXPECT_EQ(Bits(out[size_t(i)]), Bits(a[size_t(i)] * b[size_t(i)]));
                EXPECT_EQ(Bits(out[size_t(n)]), Bits(9.0f));   // nothing written past the block
                // The negative zero gain checks the sign of zero results, and the NaN gain must
                // spread to every sample.
                for (float g : {0.15f, -0.0f, -3.0f, kNaN}) {
                    std::vector<float> scaled(size_t(n) + 1, 9.0f);
                    ScaleBlock(scaled.data(), a.data(), n, g);
                    for (int i = 0; i < n; i++) EXPECT_EQ(Bits(scaled[size_t(i)]), Bits(a[size_t(i)] * g)) << g;
                    EXPECT_EQ(Bits(scaled[size_t(n)]), Bits(9.0f));
                }
            }
        }
    }
}

}   // namespace
