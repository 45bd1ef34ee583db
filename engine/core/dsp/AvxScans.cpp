/*
 * Scans, fills and multiplies blocks of floats, with AVX code on x86 builds and plain loops
 * elsewhere. Two flags, set from the processor's features during start-up, steer the inline
 * wrappers of the header to one form or the other. The x86 functions here do not look at the flags
 * themselves, so a direct call needs a processor with the matching feature. Loads and stores are
 * unaligned, so blocks may start at any float.
 */
#include "AvxScans.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SCANS_AVX 1
#include <immintrin.h>
// Enables AVX for the marked functions alone, so the rest of the file still runs on processors
// without it.
#define SCANS_AVX_FN __attribute__((target("avx")))
#else
#define SCANS_AVX 0
#endif

bool CpuHasAvx()
{
#if SCANS_AVX
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

bool CpuHasAvx2()
{
#if SCANS_AVX
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

namespace avxscans {

// Both flags are false until these initialisers run, so a wrapper called earlier during start-up
// takes the plain form.
bool g_bEnabled = CpuHasAvx();
bool g_bAvx2 = CpuHasAvx2();

#if SCANS_AVX

namespace {
// Comparing bits instead of floats makes 0.0 and -0.0 differ and lets a NaN equal an identical
// NaN.
inline uint32_t Bits(const float* x)
{
    uint32_t b;
    std::memcpy(&b, x, sizeof b);
    return b;
}
}   // namespace

// From the end backwards, 32 values a step: a step whose values all hold the last one's bits
// (their XOR with it is zero) moves on; the step that does not, and the values before the
// first whole step, are walked one by one.
SCANS_AVX_FN int SteadyTail(const float* x, int n)
{
    if (!x || n < 1) return 0;
    const uint32_t last = Bits(x + n - 1);
    const __m256 f = _mm256_broadcast_ss(x + n - 1);
    int i = n;
    // With n = 40 and the last ten values equal, the step over 8..39 finds a difference and leaves
    // i at 40; the single steps then walk down to 30, which is returned.
    while (i >= 32) {
        const float* p = x + i - 32;
        const __m256 a = _mm256_xor_ps(_mm256_loadu_ps(p), f);
        const __m256 b = _mm256_xor_ps(_mm256_loadu_ps(p + 8), f);
        const __m256 c = _mm256_xor_ps(_mm256_loadu_ps(p + 16), f);
        const __m256 d = _mm256_xor_ps(_mm256_loadu_ps(p + 24), f);
        const __m256i any = _mm256_castps_si256(_mm256_or_ps(_mm256_or_ps(a, b), _mm256_or_ps(c, d)));
        if (!_mm256_testz_si256(any, any)) break;
        i -= 32;
    }
    while (i > 0 && Bits(x + i - 1) == last) i--;
    return i;
}

// Writes o[0] into o[0] .. o[n - 1] and returns whether x[0] .. x[n - 1] hold one value.
SCANS_AVX_FN bool FillWhileSteady(float* o, const float* x, int n)
{
    // o[0] and x[0] are read before n is looked at, so both blocks must hold at least one value.
    const float v = o[0];
    const uint32_t first = Bits(x);
    const __m256 f = _mm256_broadcast_ss(x);
    const __m256 fill = _mm256_set1_ps(v);
    __m256 diff = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // Differences are gathered and tested only after the loop, so o is filled to the end even
        // when the answer is false.
        diff = _mm256_or_ps(diff, _mm256_or_ps(_mm256_xor_ps(_mm256_loadu_ps(x + i), f),
                                               _mm256_xor_ps(_mm256_loadu_ps(x + i + 8), f)));
        _mm256_storeu_ps(o + i, fill);
        _mm256_storeu_ps(o + i + 8, fill);
    }
    const __m256i d = _mm256_castps_si256(diff);
    uint32_t rest = _mm256_testz_si256(d, d) ? 0u : 1u;
    for (; i < n; i++) {
        rest |= Bits(x + i) ^ first;
        o[i] = v;
    }
    return rest == 0;
}

// Writes v into x[from] .. x[n - 1] (nothing when from >= n), sixteen values a step.
SCANS_AVX_FN void FillTail(float* x, int from, int n, float v)
{
    if (!x || from >= n) return;
    // A negative start counts as 0. From 3 to n = 30, one step of sixteen fills 3..18, the step of
    // eight 19..26, and the last loop 27..29.
    int i = from < 0 ? 0 : from;
    const __m256 f = _mm256_set1_ps(v);
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_ps(x + i, f);
        _mm256_storeu_ps(x + i + 8, f);
    }
    if (i + 8 <= n) {
        _mm256_storeu_ps(x + i, f);
        i += 8;
    }
    for (; i < n; i++) x[i] = v;
}

// Both halves of a step are loaded before either is stored, so out may be exactly a or b, but must
// not overlap them at an offset.
SCANS_AVX_FN void MultiplyBlock(float* out, const float* a, const float* b, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        const __m256 q = _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
        _mm256_storeu_ps(out + i, p);
        _mm256_storeu_ps(out + i + 8, q);
    }
    for (; i < n; i++) out[i] = a[i] * b[i];
}

SCANS_AVX_FN void ScaleBlock(float* out, const float* x, int n, float g)
{
    const __m256 v = _mm256_set1_ps(g);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(x + i), v);
        const __m256 q = _mm256_mul_ps(_mm256_loadu_ps(x + i + 8), v);
        _mm256_storeu_ps(out + i, p);
        _mm256_storeu_ps(out + i + 8, q);
    }
    // Takes the values left after the steps of sixteen: for n = 20, the last four.
    for (; i < n; i++) out[i] = x[i] * g;
}

SCANS_AVX_FN int WithinLimitByOr(const float* x, int n, uint32_t limitBits)
{
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
    // With the sign bit cleared on both sides, the signed compare orders the bits correctly.
    const __m128i lim = _mm_set1_epi32((int32_t)(limitBits & 0x7FFFFFFFu));
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const float* p = x + i;
        const __m256 a = _mm256_or_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8));
        const __m256 b = _mm256_or_ps(_mm256_loadu_ps(p + 16), _mm256_loadu_ps(p + 24));
        const __m256 c = _mm256_or_ps(_mm256_loadu_ps(p + 32), _mm256_loadu_ps(p + 40));
        const __m256 d = _mm256_or_ps(_mm256_loadu_ps(p + 48), _mm256_loadu_ps(p + 56));
        const __m256 o = _mm256_or_ps(_mm256_or_ps(a, b), _mm256_or_ps(c, d));
        // AVX alone has no 256-bit integer compare, so the two halves are merged and compared in
        // 128 bits.
        const __m128 h = _mm_or_ps(_mm256_castps256_ps128(o), _mm256_extractf128_ps(o, 1));
        const __m128i m = _mm_and_si128(_mm_castps_si128(h), mask);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(m, lim)) != 0) break;
    }
    return i;
}

// The largest of the values' bits with the sign cleared: below 2^31 each, so the signed
// maximum orders them; 16 values a step in two running maxima.
__attribute__((target("avx2"))) uint32_t MaxMagnitudeBits(const float* x, int n)
{
    if (!x || n < 1) return 0;
    int i = 0;
    uint32_t peak = 0;
    if (n >= 8) {
        const __m256i mask = _mm256_set1_epi32(0x7FFFFFFF);
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (; i + 16 <= n; i += 16) {
            a = _mm256_max_epi32(a, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), mask));
            b = _mm256_max_epi32(b, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 8)), mask));
        }
        // Fewer than sixteen values remain, so one step of eight is enough: n = 29 splits into 16,
        // 8 and 5 single values.
        if (i + 8 <= n) {
            a = _mm256_max_epi32(a, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), mask));
            i += 8;
        }
        a = _mm256_max_epi32(a, b);
        const __m128i h = _mm_max_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), h);
        for (uint32_t v : lanes) peak = v > peak ? v : peak;
    }
    for (; i < n; i++) {
        const uint32_t v = Bits(x + i) & 0x7FFFFFFFu;
        peak = v > peak ? v : peak;
    }
    return peak;
}

#else

// The leading :: in these forwarders selects the global function; without it the call would find
// this one and recurse forever.
void FillTail(float* x, int from, int n, float v)
{
    ::FillTail(x, from, n, v);
}

uint32_t MaxMagnitudeBits(const float* x, int n)
{
    return ::MaxMagnitudeBits(x, n);
}

int WithinLimitByOr(const float*, int, uint32_t)
{
    // Zero claims nothing about the values, so the caller checks the whole block itself.
    return 0;
}

int SteadyTail(const float* x, int n)
{
    return ::SteadyTail(x, n);
}

bool FillWhileSteady(float* o, const float* x, int n)
{
    const float v = o[0];
    uint32_t first, diff = 0;
    std::memcpy(&first, x, sizeof first);
    for (int i = 0; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, x + i, sizeof b);
        // No early exit here either: o has to be filled completely whatever x holds.
        diff |= b ^ first;
        o[i] = v;
    }
    return diff == 0;
}

void MultiplyBlock(float* out, const float* a, const float* b, int n)
{
    ::MultiplyBlock(out, a, b, n);
}

void ScaleBlock(float* out, const float* x, int n, float g)
{
    ::ScaleBlock(out, x, n, g);
}

#endif

}   // namespace avxscans
