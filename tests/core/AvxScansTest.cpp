// The AVX forms of the block scans against the plain sample-by-sample reading: every block
// length up to past two 32-value steps, the odd value at every position (in the whole steps and
// in the rest before them), values that differ in their bits only.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "AvxScans.h"

namespace {

uint32_t ScanBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

int PlainScanTail(const std::vector<float>& x, int n)
{
    if (n < 1) return 0;
    int i = n - 1;
    while (i > 0 && ScanBits(x[size_t(i - 1)]) == ScanBits(x[size_t(n - 1)])) i--;
    return i;
}

bool PlainScanSteady(const std::vector<float>& x, int n)
{
    for (int i = 1; i < n; i++)
        if (ScanBits(x[size_t(i)]) != ScanBits(x[0])) return false;
    return true;
}

const float kScanNaN = std::numeric_limits<float>::quiet_NaN();
const float kScanInf = std::numeric_limits<float>::infinity();

struct ScanCase {
    float base, odd;
};
// Zeros of both signs, one unit in the last place, not a number (a base that is not a number
// must still compare equal to itself), infinities of both signs.
const ScanCase kScanCases[] = {
    {0.0f, -0.0f}, {0.25f, std::nextafter(0.25f, 1.0f)}, {-3.0f, 3.0f}, {1.0f, kScanNaN}, {kScanNaN, 1.0f}, {kScanInf, -kScanInf},
};
constexpr int kScanMaxLength = 80;

TEST(AvxScans, TheProcessorsAnswerChoosesTheForm)
{
    EXPECT_EQ(avxscans::g_bEnabled, CpuHasAvx());
}

TEST(AvxScans, SteadyTailAgreesWithThePlainReading)
{
    if (!CpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    for (const ScanCase& c : kScanCases) {
        for (int n = 0; n <= kScanMaxLength; n++) {
            for (int at = -1; at < n; at++) {   // -1: no odd value
                std::vector<float> x(size_t(n) + 1, c.base);
                x[size_t(n)] = c.odd;   // past the block: never read
                if (at >= 0) x[size_t(at)] = c.odd;
                SCOPED_TRACE(testing::Message() << "base " << c.base << " odd " << c.odd << " n " << n << " at " << at);
                ASSERT_EQ(avxscans::SteadyTail(x.data(), n), PlainScanTail(x, n));
                // A second odd value further back changes nothing once the first is found.
                if (at > 0) {
                    x[0] = c.odd;
                    ASSERT_EQ(avxscans::SteadyTail(x.data(), n), PlainScanTail(x, n));
                }
            }
        }
    }
    std::vector<float> ramp(256);
    for (int i = 0; i < 256; i++) ramp[size_t(i)] = i < 200 ? float(i) : 200.0f;
    EXPECT_EQ(avxscans::SteadyTail(ramp.data(), 256), 200);
    EXPECT_EQ(avxscans::SteadyTail(nullptr, 256), 0);
    EXPECT_EQ(SteadyTailFast(ramp.data(), 256), 200);
}

TEST(AvxScans, FillWhileSteadyFillsTheBlockAndFindsAnyMove)
{
    if (!CpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    for (const ScanCase& c : kScanCases) {
        for (int n = 1; n <= kScanMaxLength; n++) {
            for (int at = -1; at < n; at++) {
                std::vector<float> x(size_t(n) + 1, c.base);
                x[size_t(n)] = c.odd;   // past the block: never read
                if (at >= 0) x[size_t(at)] = c.odd;
                std::vector<float> o(size_t(n) + 1, 5.0f);
                o[0] = -0.0f;
                SCOPED_TRACE(testing::Message() << "base " << c.base << " odd " << c.odd << " n " << n << " at " << at);
                const bool steady = avxscans::FillWhileSteady(o.data(), x.data(), n);
                ASSERT_EQ(steady, PlainScanSteady(x, n));
                if (steady) {
                    for (int i = 0; i < n; i++) ASSERT_EQ(ScanBits(o[size_t(i)]), ScanBits(-0.0f)) << i;
                }
                ASSERT_EQ(ScanBits(o[size_t(n)]), ScanBits(5.0f));   // nothing written past the block
            }
        }
    }
}

TEST(AvxScans, ProductsAreTheSingleMultiplications)
{
    if (!CpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    const float odd[] = {-0.0f, 3.5f, kScanNaN, -kScanInf, 1e-40f, -1e30f, 1e30f};
    for (int n = 0; n <= kScanMaxLength; n++) {
        for (int at = -1; at < n; at++) {
            for (float v : odd) {
                std::vector<float> a(size_t(n) + 1), b(size_t(n) + 1), out(size_t(n) + 1, 9.0f);
                for (int i = 0; i < n; i++) {
                    a[size_t(i)] = 0.001f * float(i * 37 % 11) - 0.004f;
                    b[size_t(i)] = float(i % 5) - 2.0f + 1e-3f * float(i);
                }
                if (at >= 0) a[size_t(at)] = v;
                SCOPED_TRACE(testing::Message() << "n " << n << " at " << at << " value " << v);
                avxscans::MultiplyBlock(out.data(), a.data(), b.data(), n);
                for (int i = 0; i < n; i++) ASSERT_EQ(ScanBits(out[size_t(i)]), ScanBits(a[size_t(i)] * b[size_t(i)])) << i;
                ASSERT_EQ(ScanBits(out[size_t(n)]), ScanBits(9.0f));   // nothing written past the block
            }
        }
    }
}

// The block times one gain: every product is the single multiplication, in place too, for
// gains and values whose products round, vanish, overflow or are not numbers.
TEST(AvxScans, ScaledBlocksAreTheSingleMultiplications)
{
    if (!CpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    const float odd[] = {-0.0f, 3.5f, kScanNaN, -kScanInf, 1e-40f, -1e30f, 1e30f};
    const float gains[] = {0.15f, 1.0f, -0.0f, -2.75f, 1e-30f, 3e38f, kScanNaN};
    for (int n = 0; n <= kScanMaxLength; n++) {
        for (int at = -1; at < n; at++) {
            for (float v : odd) {
                std::vector<float> x(size_t(n) + 1);
                for (int i = 0; i < n; i++) x[size_t(i)] = 0.001f * float(i * 37 % 11) - 0.004f + 1e-3f * float(i);
                if (at >= 0) x[size_t(at)] = v;
                for (float g : gains) {
                    SCOPED_TRACE(testing::Message() << "n " << n << " at " << at << " value " << v << " gain " << g);
                    std::vector<float> out(size_t(n) + 1, 9.0f), own = x;
                    avxscans::ScaleBlock(out.data(), x.data(), n, g);
                    avxscans::ScaleBlock(own.data(), own.data(), n, g);
                    for (int i = 0; i < n; i++) {
                        ASSERT_EQ(ScanBits(out[size_t(i)]), ScanBits(x[size_t(i)] * g)) << i;
                        ASSERT_EQ(ScanBits(own[size_t(i)]), ScanBits(x[size_t(i)] * g)) << i;
                    }
                    ASSERT_EQ(ScanBits(out[size_t(n)]), ScanBits(9.0f));   // nothing written past the block
                }
            }
        }
    }
}

}   // namespace

namespace {

// The stretches cleared by their OR hold no value above the limit, and the first stretch that
// holds one is never cleared.
TEST(AvxScans, LimitScreenClearsOnlyStretchesWithinTheLimit)
{
    if (!CpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    const float limit = 10000.0f;
    const uint32_t bits = ScanBits(limit);
    const float odd[] = {std::nextafter(limit, kScanInf), -std::nextafter(limit, kScanInf), kScanNaN, -kScanNaN,
                         kScanInf, -kScanInf, -20000.0f};
    for (int n : {0, 1, 63, 64, 65, 127, 128, 200, 256}) {
        std::vector<float> x(size_t(n) + 1, -0.75f);
        x[size_t(n)] = kScanNaN;   // past the block: never read
        EXPECT_EQ(avxscans::WithinLimitByOr(x.data(), n, bits), n / 64 * 64) << n;
        for (int at = 0; at < n; at++) {
            for (float v : odd) {
                x[size_t(at)] = v;
                SCOPED_TRACE(testing::Message() << "n " << n << " at " << at << " value " << v);
                const int cleared = avxscans::WithinLimitByOr(x.data(), n, bits);
                ASSERT_EQ(cleared % 64, 0);
                ASSERT_LE(cleared, at);
                ASSERT_EQ(cleared, at / 64 * 64);
            }
            x[size_t(at)] = -0.75f;
        }
        std::vector<float> edge(size_t(n) + 1, limit);   // at the limit, of either sign: within
        for (int i = 0; i < n; i += 3) edge[size_t(i)] = -limit;
        edge[size_t(n)] = kScanNaN;
        EXPECT_EQ(avxscans::WithinLimitByOr(edge.data(), n, bits), n / 64 * 64) << n;
    }
}

}   // namespace

namespace {

TEST(AvxScans, PeakIsTheLargestMagnitudeOfAnyLengthAndPosition)
{
    EXPECT_EQ(avxscans::g_bAvx2, CpuHasAvx2());
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // Values whose bits order differently as signed numbers, as floats and as magnitudes.
    const float odd[] = {-0.0f, 3.5f, -7.25f, kScanNaN, -kScanNaN, -kScanInf, 1e-40f, -1e-40f, -1e30f, 0.0f};
    for (int n = 0; n <= kScanMaxLength; n++) {
        for (int at = -1; at < n; at++) {
            for (float v : odd) {
                std::vector<float> x(size_t(n) + 1);
                for (int i = 0; i < n; i++) x[size_t(i)] = 0.001f * float(i * 37 % 11) - 0.004f;
                x[size_t(n)] = kScanNaN;   // past the block: never read
                if (at >= 0) x[size_t(at)] = v;
                uint32_t peak = 0;
                for (int i = 0; i < n; i++) peak = std::max(peak, ScanBits(x[size_t(i)]) & 0x7FFFFFFFu);
                SCOPED_TRACE(testing::Message() << "n " << n << " at " << at << " value " << v);
                ASSERT_EQ(avxscans::MaxMagnitudeBits(x.data(), n), peak);
                ASSERT_EQ(MaxMagnitudeBitsFast(x.data(), n), peak);
            }
        }
    }
    EXPECT_EQ(avxscans::MaxMagnitudeBits(nullptr, 256), 0u);
}

}   // namespace

namespace {

TEST(AvxScans, FillWritesExactlyTheTail)
{
    if (!CpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
    for (int n = 0; n <= kScanMaxLength; n++) {
        for (int from = -1; from <= n + 1; from++) {
            std::vector<float> x(size_t(n) + 2, 7.0f);
            avxscans::FillTail(x.data(), from, n, -0.0f);
            for (int i = 0; i < n + 2; i++) {
                const bool filled = i >= (from < 0 ? 0 : from) && i < n;
                SCOPED_TRACE(testing::Message() << "n " << n << " from " << from << " at " << i);
                ASSERT_EQ(ScanBits(x[size_t(i)]), filled ? ScanBits(-0.0f) : ScanBits(7.0f));
            }
        }
    }
    avxscans::FillTail(nullptr, 0, 256, 1.0f);   // nothing to write
}

}   // namespace
