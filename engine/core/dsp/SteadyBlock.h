#pragma once
// Helpers for the steady paths of the per-sample loops: a loop that knows its inputs hold
// one value from some frame on, and whose state has reached a fixed point, fills the rest of
// the block with the frame it just computed instead of computing it again. The result is the
// same bit for bit; only the work is saved.
//
// The block-wide scans compare bit patterns only, so they run four samples at a time with the
// SSE2 integer compares every x86-64 processor has; elsewhere they run sample by sample.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether the block holds one value throughout (the same bits; true for n < 1).
inline bool IsSteadyBlock(const float* x, int n)
{
    if (!x || n < 2) return true;
    uint32_t first;
    std::memcpy(&first, x, sizeof first);
    int i = 1;
#if defined(__SSE2__)
    const __m128i f = _mm_set1_epi32((int)first);
    __m128i same = _mm_cmpeq_epi32(f, f);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 4));
        same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi32(a, f), _mm_cmpeq_epi32(b, f)));
    }
    if (_mm_movemask_epi8(same) != 0xFFFF) return false;
#endif
    uint32_t diff = 0;
    for (; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, x + i, sizeof b);
        diff |= b ^ first;
    }
    return diff == 0;
}

// The first frame from which x holds the same value (the same bits) as its last frame up to
// the end of the block: n - 1 for a signal that moves in its last frames, 0 for a constant
// block (and for n < 1).
inline int SteadyTail(const float* x, int n)
{
    if (!x || n < 1 || IsSteadyBlock(x, n)) return 0;
    uint32_t last;
    std::memcpy(&last, x + n - 1, sizeof last);
    int i = n - 1;
    while (i > 0) {
        uint32_t b;
        std::memcpy(&b, x + i - 1, sizeof b);
        if (b != last) break;
        i--;
    }
    return i;
}

// Whether some value of the block has a magnitude whose bits (sign cleared) lie above
// `limitBits` (at most 0x7FFFFFFF). On the bits with the sign cleared NaN and infinity lie
// above every finite value, so with the bits of a finite limit this finds values that are not
// finite or exceed it.
inline bool AnyMagnitudeAbove(const float* x, int n, uint32_t limitBits)
{
    if (!x || n < 1) return false;
    const int32_t limit = (int32_t)(limitBits & 0x7FFFFFFFu);
    int i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i lim = _mm_set1_epi32(limit);
    __m128i above = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), mask);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 4)), mask);
        above = _mm_or_si128(above, _mm_or_si128(_mm_cmpgt_epi32(a, lim), _mm_cmpgt_epi32(b, lim)));
    }
    if (_mm_movemask_epi8(above) != 0) return true;
#endif
    int any = 0;
    for (; i < n; i++) {
        int32_t b;
        std::memcpy(&b, x + i, sizeof b);
        any |= (b & 0x7FFFFFFF) > limit ? 1 : 0;
    }
    return any != 0;
}

// Writes v into x[from] .. x[n - 1] (nothing when from >= n).
inline void FillTail(float* x, int from, int n, float v)
{
    if (!x || from >= n) return;
    int i = from < 0 ? 0 : from;
#if defined(__SSE2__)
    const __m128 f = _mm_set1_ps(v);
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_ps(x + i, f);
        _mm_storeu_ps(x + i + 4, f);
    }
#endif
    for (; i < n; i++) x[i] = v;
}

// The largest magnitude of the block as float bits with the sign cleared (0 for n < 1); NaN
// counts above every other value, as its bits do.
inline uint32_t MaxMagnitudeBits(const float* x, int n)
{
    if (!x || n < 1) return 0;
    int i = 0;
    uint32_t peak = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        // The cleared sign keeps every value below 2^31, so the signed compare orders them.
        const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
        __m128i best = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), mask);
            const __m128i more = _mm_cmpgt_epi32(a, best);
            best = _mm_or_si128(_mm_and_si128(more, a), _mm_andnot_si128(more, best));
        }
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), best);
        for (uint32_t v : lanes) peak = v > peak ? v : peak;
    }
#endif
    for (; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, x + i, sizeof b);
        b &= 0x7FFFFFFFu;
        peak = b > peak ? b : peak;
    }
    return peak;
}

// out[i] = a[i] * b[i] for the block, each product the one IEEE single multiplication.
inline void MultiplyBlock(float* out, const float* a, const float* b, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
    for (; i < n; i++) out[i] = a[i] * b[i];
}

// out[i] = x[i] * g for the block, each product the one IEEE single multiplication (x may be
// out itself).
inline void ScaleBlock(float* out, const float* x, int n, float g)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 v = _mm_set1_ps(g);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(x + i), v));
#endif
    for (; i < n; i++) out[i] = x[i] * g;
}
