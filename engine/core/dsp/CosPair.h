#pragma once
// Double-precision sines and cosines two at a time in the two lanes of an SSE2 register, for
// renders that need one per channel or per sample. Within two units in the last place of the
// C library's for arguments up to kCosPairLimit in magnitude; larger or non-finite arguments
// take the library's.
#include <emmintrin.h>

#include <cmath>

constexpr double kCosPairLimit = 1.0e5;

namespace cospair {

// Whether both lanes of x lie in the range computed here (a NaN compares false).
inline bool InRange(__m128d x)
{
    const __m128d ax = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    return _mm_movemask_pd(_mm_cmplt_pd(ax, _mm_set1_pd(kCosPairLimit))) == 3;
}

// x = k * pi/2 + r, |r| <= pi/4: k as a double, sin r and cos r.
inline void Reduce(__m128d x, __m128d* kd, __m128d* sinR, __m128d* cosR)
{
    // pi/2 in three parts (33 + 33 + 53 bits) so that k * part is exact for the first two.
    *kd = _mm_cvtepi32_pd(_mm_cvtpd_epi32(_mm_mul_pd(x, _mm_set1_pd(0.63661977236758134308))));
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(*kd, _mm_set1_pd(1.57079632673412561417e+00)));
    r = _mm_sub_pd(r, _mm_mul_pd(*kd, _mm_set1_pd(6.07710050630396597660e-11)));
    r = _mm_sub_pd(r, _mm_mul_pd(*kd, _mm_set1_pd(2.02226624879595063154e-21)));
    const __m128d z = _mm_mul_pd(r, r);
    // cos r = 1 - z/2 + z^2 (C1 + z (C2 + ...)), sin r = r + r z (S1 + z (S2 + ...)).
    __m128d c = _mm_set1_pd(-1.13596475577881948265e-11);
    c = _mm_add_pd(_mm_mul_pd(c, z), _mm_set1_pd(2.08757232129817482790e-09));
    c = _mm_add_pd(_mm_mul_pd(c, z), _mm_set1_pd(-2.75573143513906633035e-07));
    c = _mm_add_pd(_mm_mul_pd(c, z), _mm_set1_pd(2.48015872894767294178e-05));
    c = _mm_add_pd(_mm_mul_pd(c, z), _mm_set1_pd(-1.38888888888741095749e-03));
    c = _mm_add_pd(_mm_mul_pd(c, z), _mm_set1_pd(4.16666666666666019037e-02));
    const __m128d hz = _mm_mul_pd(z, _mm_set1_pd(0.5));
    const __m128d w = _mm_sub_pd(_mm_set1_pd(1.0), hz);
    // 1 - hz + z^2 c, with the rounding of 1 - hz given back.
    *cosR = _mm_add_pd(w, _mm_add_pd(_mm_sub_pd(_mm_sub_pd(_mm_set1_pd(1.0), w), hz), _mm_mul_pd(_mm_mul_pd(z, z), c)));
    __m128d s = _mm_set1_pd(1.58969099521155010221e-10);
    s = _mm_add_pd(_mm_mul_pd(s, z), _mm_set1_pd(-2.50507602534068634195e-08));
    s = _mm_add_pd(_mm_mul_pd(s, z), _mm_set1_pd(2.75573137070700676789e-06));
    s = _mm_add_pd(_mm_mul_pd(s, z), _mm_set1_pd(-1.98412698298579493134e-04));
    s = _mm_add_pd(_mm_mul_pd(s, z), _mm_set1_pd(8.33333333332248946124e-03));
    s = _mm_add_pd(_mm_mul_pd(s, z), _mm_set1_pd(-1.66666666666666324348e-01));
    *sinR = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), s));
}

// The value of quadrant k + shift (mod 4) of the pair: cos r, -sin r, -cos r, sin r for
// 0, 1, 2, 3 (shift 0 gives cos x, shift 3 gives sin x).
inline __m128d Quadrant(__m128d kd, int shift, __m128d sinR, __m128d cosR)
{
    const __m128i q = _mm_add_epi32(_mm_cvtpd_epi32(kd), _mm_set1_epi32(shift));   // in the low two words
    const __m128i q64 = _mm_unpacklo_epi32(q, q);   // each in both words of its 64-bit lane
    const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
    const __m128d useSin = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(q64, one), one));
    const __m128i negate =
        _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(q64, two), two), _mm_cmpeq_epi32(_mm_and_si128(q64, one), one));
    __m128d v = _mm_or_pd(_mm_and_pd(useSin, sinR), _mm_andnot_pd(useSin, cosR));
    return _mm_xor_pd(v, _mm_and_pd(_mm_castsi128_pd(negate), _mm_set1_pd(-0.0)));
}

// cos (kSine false) or sin of both lanes of x: the library's function outside the reduced
// range.
template <bool kSine>
inline __m128d OnePair(__m128d x)
{
    if (!InRange(x)) {
        alignas(16) double v[2];
        _mm_store_pd(v, x);
        return kSine ? _mm_set_pd(std::sin(v[1]), std::sin(v[0])) : _mm_set_pd(std::cos(v[1]), std::cos(v[0]));
    }
    __m128d kd, sinR, cosR;
    Reduce(x, &kd, &sinR, &cosR);
    return Quadrant(kd, kSine ? 3 : 0, sinR, cosR);
}

}   // namespace cospair

// cos of both lanes of x.
inline __m128d CosPair(__m128d x)
{
    return cospair::OnePair<false>(x);
}

// sin of both lanes of x.
inline __m128d SinPair(__m128d x)
{
    return cospair::OnePair<true>(x);
}

// sin and cos of both lanes of x.
inline void SinCosPair(__m128d x, __m128d* sine, __m128d* cosine)
{
    if (!cospair::InRange(x)) {
        alignas(16) double v[2];
        _mm_store_pd(v, x);
        *sine = _mm_set_pd(std::sin(v[1]), std::sin(v[0]));
        *cosine = _mm_set_pd(std::cos(v[1]), std::cos(v[0]));
        return;
    }
    __m128d kd, sinR, cosR;
    cospair::Reduce(x, &kd, &sinR, &cosR);
    *sine = cospair::Quadrant(kd, 3, sinR, cosR);
    *cosine = cospair::Quadrant(kd, 0, sinR, cosR);
}
