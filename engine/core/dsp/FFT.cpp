#include "FFT.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

bool g_bKFFTWideVectors = true;

template <typename T>
KFFT<T>::KFFT(long length)
    : m_pBitReverse(nullptr), m_pCosine(nullptr), m_fSqrtHalf((T)0.70710678118654752440), m_lLength(0), m_iBits(0),
      m_pWork(nullptr)
{
    if (length < 1) length = 1;
    int n = (int)std::floor(std::log2((double)length) + 0.5);
    if (n > 30) n = 30;
    while (n > 0 && (1L << n) > length) --n;   // never more points than the caller asked for
    const int64_t count = (int64_t)1 << n;

    m_pBitReverse = (uint64_t*)std::malloc((size_t)count * sizeof(uint64_t));
    const int64_t cosCount = n >= 4 ? ((int64_t)1 << (n - 1)) - 4 : 0;
    if (cosCount > 0) m_pCosine = (T*)std::malloc((size_t)cosCount * sizeof(T));
    if (n >= 3) m_pWork = (T*)std::malloc((size_t)count * sizeof(T));
    if (!m_pBitReverse || (cosCount > 0 && !m_pCosine) || (n >= 3 && !m_pWork)) {
        std::free(m_pBitReverse);
        std::free(m_pCosine);
        std::free(m_pWork);
        m_pBitReverse = nullptr;
        m_pCosine = nullptr;
        m_pWork = nullptr;
        return;
    }
    m_lLength = count;
    m_iBits = n;

    for (int64_t i = 0; i < count; ++i) {
        uint64_t r = 0;
        for (int b = 0; b < n; ++b)
            if (i & ((int64_t)1 << b)) r |= (uint64_t)1 << (n - 1 - b);
        m_pBitReverse[i] = r;
    }
    for (int k = 3; k < n; ++k) {
        const int64_t half = (int64_t)1 << (k - 1);
        T* level = m_pCosine + (half - 4);
        const double scale = 3.14159265358979323846 / (double)((int64_t)1 << k);
        for (int64_t j = 0; j < half; ++j) level[j] = (T)std::cos((double)j * scale);
    }
}

template <typename T>
KFFT<T>::~KFFT()
{
    std::free(m_pWork);
    std::free(m_pCosine);
    std::free(m_pBitReverse);
}

template <typename T>
void KFFT<T>::DoFFT(const T* x, T* out)
{
    switch (m_iBits) {
    case 0:
        if (m_lLength == 1) out[0] = x[0];
        return;
    case 1:
        out[0] = x[0] + x[1];
        out[1] = x[0] - x[1];
        return;
    case 2: {
        // Passes 1 and 2 on the inputs in bit-reversed order 0, 2, 1, 3.
        T c = x[0] + x[2];
        T e = x[1] + x[3];
        out[0] = c + e;
        out[1] = x[0] - x[2];
        out[2] = c - e;
        out[3] = x[1] - x[3];
        return;
    }
    default: ForwardPasses(x, out);
    }
}

template <typename T>
void KFFT<T>::DoIFFT(const T* y, T* out)
{
    switch (m_iBits) {
    case 0:
        if (m_lLength == 1) out[0] = y[0];
        return;
    case 1:
        out[0] = y[0] + y[1];
        out[1] = y[0] - y[1];
        return;
    case 2: {
        T b0 = y[0] + y[2];
        T b1 = y[0] - y[2];
        T a = y[1] + y[1];
        T c = y[3] + y[3];
        out[0] = b0 + a;
        out[1] = b1 + c;
        out[2] = b0 - a;
        out[3] = b1 - c;
        return;
    }
    default: InversePasses(y, out);
    }
}

template <typename T>
void KFFT<T>::Rescale(T* data) const
{
    if (m_lLength < 1) return;
    const T mul = (T)(1.0 / (double)m_lLength);
    for (int64_t i = 0; i < m_lLength; ++i) data[i] = data[i] * mul;
}

// ---------------------------------------------------------------------------------------
// The transform of N = 2^n points, n >= 3, runs in passes:
//   passes 1 and 2  radix-4 butterflies on groups of four inputs taken in bit-reversed order;
//   pass 3          on groups of eight, with sqrt(0.5);
//   level k = 3..n-1 merges pairs of half-complex spectra of d = 2^k points into 2d points,
//                   with c = cos(l pi / d) and s = cos((h - l) pi / d), h = d/2, from the
//                   level's part of the cosine table.
// The inverse undoes them in reverse order, each level doubling, so it returns N times the
// signal, and its last step writes through the bit-reversal table.
//
// For speed, passes 1 to 3 and level 3 run together on groups of sixteen, and everything runs
// on short vectors where the processor has them: the groups side by side in the lanes, the
// merges over runs of l. Every lane performs exactly the scalar operations of its element in
// the same order (and the build never fuses multiply-adds), so all forms give the same results.
namespace {

template <typename T>
struct Scalar {
    typedef T V;
    enum { W = 1 };
    static V Load(const T* p) { return *p; }
    static void Store(T* p, V v) { *p = v; }
    static V Set(T x) { return x; }
    static V Reverse(V v) { return v; }
    static void Transpose(V*) {}
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Mul(V a, V b) { return a * b; }
};

// 4-bit reversal: input j of a group of sixteen lies at x[base + kRev4[j] * N / 16].
const int kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Baseline: SSE2 (four floats, two doubles), or scalars elsewhere.
namespace base {

template <typename T>
struct Lanes : Scalar<T> {
};

#if defined(__SSE2__)
template <>
struct Lanes<float> {
    typedef __m128 V;
    enum { W = 4 };
    static V Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V Set(float x) { return _mm_set1_ps(x); }
    static V Reverse(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static void Transpose(V* v) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
};

template <>
struct Lanes<double> {
    typedef __m128d V;
    enum { W = 2 };
    static V Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V Set(double x) { return _mm_set1_pd(x); }
    static V Reverse(V v) { return _mm_shuffle_pd(v, v, 1); }
    static void Transpose(V* v)
    {
        V a = _mm_unpacklo_pd(v[0], v[1]);
        V b = _mm_unpackhi_pd(v[0], v[1]);
        v[0] = a;
        v[1] = b;
    }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
};
#endif

#include "FFTPasses.inc"

}   // namespace base

#if defined(__x86_64__) || defined(__i386__)
#define MERVANE_FFT_AVX 1
// Processors with AVX (checked at run time): eight floats, four doubles. Everything in this
// namespace is compiled for AVX and only called after the check.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace avx {

template <typename T>
struct Lanes;

template <>
struct Lanes<float> {
    typedef __m256 V;
    enum { W = 8 };
    static V Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V Set(float x) { return _mm256_set1_ps(x); }
    static V Reverse(V v)
    {
        V r = _mm256_permute_ps(v, 0x1B);
        return _mm256_permute2f128_ps(r, r, 0x01);
    }
    static void Transpose(V* v)
    {
        V t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
        V t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
        V t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
        V t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
        V s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        V s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        V s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        V s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        V s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        V s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        V s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        V s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
        v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
        v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
        v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
        v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
        v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
        v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
        v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
    }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
};

template <>
struct Lanes<double> {
    typedef __m256d V;
    enum { W = 4 };
    static V Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V Set(double x) { return _mm256_set1_pd(x); }
    static V Reverse(V v)
    {
        V r = _mm256_permute_pd(v, 0x5);
        return _mm256_permute2f128_pd(r, r, 0x01);
    }
    static void Transpose(V* v)
    {
        V t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
        V t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
        v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
};

#include "FFTPasses.inc"

}   // namespace avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool HaveAvx()
{
    static const bool s_avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return s_avx && g_bKFFTWideVectors;
}
#endif

// Length (as a power of two) of the spans that the lower levels run on: 8 KB of values.
template <typename T>
constexpr int kSpanBits()
{
    return sizeof(T) == 4 ? 11 : 10;
}

// Each step on the widest lanes that fit it.
template <typename T>
void ForwardFirst(const T* x, T* dst, int64_t N, const uint64_t* br, const T* cs3, T s2)
{
#ifdef MERVANE_FFT_AVX
    if (N / 16 >= (int64_t)avx::Lanes<T>::W && HaveAvx()) return avx::ForwardFirst<T>(x, dst, N, br, cs3, s2);
#endif
    base::ForwardFirst<T>(x, dst, N, br, cs3, s2);
}

template <typename T>
void InverseLast(const T* src, T* out, int64_t N, const uint64_t* br, const T* cs3, T s2)
{
#ifdef MERVANE_FFT_AVX
    if (N / 16 >= (int64_t)avx::Lanes<T>::W && HaveAvx()) return avx::InverseLast<T>(src, out, N, br, cs3, s2);
#endif
    base::InverseLast<T>(src, out, N, br, cs3, s2);
}

template <typename T>
void ForwardMerge(const T* src, T* dst, int64_t N, int64_t d, const T* cs)
{
#ifdef MERVANE_FFT_AVX
    if ((d >> 1) - 1 >= (int64_t)avx::Lanes<T>::W && HaveAvx()) return avx::ForwardMerge<T>(src, dst, N, d, cs);
#endif
    base::ForwardMerge<T>(src, dst, N, d, cs);
}

template <typename T>
void InverseMerge(const T* src, T* dst, int64_t N, int64_t d, const T* cs)
{
#ifdef MERVANE_FFT_AVX
    if ((d >> 1) - 1 >= (int64_t)avx::Lanes<T>::W && HaveAvx()) return avx::InverseMerge<T>(src, dst, N, d, cs);
#endif
    base::InverseMerge<T>(src, dst, N, d, cs);
}

}   // namespace

template <typename T>
void KFFT<T>::ForwardPasses(const T* x, T* out)
{
    const int64_t N = m_lLength;
    const int n = m_iBits;
    const uint64_t* br = m_pBitReverse;
    if (n == 3) {
        T v[8];
        for (int j = 0; j < 8; ++j) v[j] = x[br[j]];
        base::Forward8<Scalar<T>>(v, m_fSqrtHalf);
        for (int j = 0; j < 8; ++j) out[j] = v[j];
        return;
    }
    // One first step and n - 4 merges between the output and the work buffer, ending in the
    // output.
    T* buf[2] = {(n & 1) ? m_pWork : out, (n & 1) ? out : m_pWork};
    ForwardFirst<T>(x, buf[0], N, br, m_pCosine, m_fSqrtHalf);
    // The levels whose blocks fit in a cache-sized span run span by span (a level only mixes
    // points within its own blocks), the rest over the whole length.
    const int spanBits = std::min(n, kSpanBits<T>());
    const int64_t span = (int64_t)1 << spanBits;
    for (int64_t s = 0; s < N; s += span) {
        for (int k = 4; k < spanBits; ++k) {
            const int64_t d = (int64_t)1 << k;
            ForwardMerge<T>(buf[k & 1] + s, buf[(k + 1) & 1] + s, span, d, m_pCosine + ((d >> 1) - 4));
        }
    }
    for (int k = spanBits; k < n; ++k) {
        const int64_t d = (int64_t)1 << k;
        ForwardMerge<T>(buf[k & 1], buf[(k + 1) & 1], N, d, m_pCosine + ((d >> 1) - 4));
    }
}

template <typename T>
void KFFT<T>::InversePasses(const T* spectrum, T* out)
{
    const int64_t N = m_lLength;
    const int n = m_iBits;
    const uint64_t* br = m_pBitReverse;
    if (n == 3) {
        T v[8];
        for (int j = 0; j < 8; ++j) v[j] = spectrum[j];
        base::Inverse8<Scalar<T>>(v, m_fSqrtHalf);
        for (int j = 0; j < 8; ++j) out[br[j]] = v[j];
        return;
    }
    // n - 4 merges, level k writing buf[k & 1], so that level 4 ends in the work buffer; with
    // no merges the last step reads the spectrum itself. Then the last step into the output.
    T* buf[2] = {m_pWork, out};
    const int spanBits = std::min(n, kSpanBits<T>());
    const int64_t span = (int64_t)1 << spanBits;
    const T* src = spectrum;
    for (int k = n - 1; k >= spanBits; --k) {
        const int64_t d = (int64_t)1 << k;
        InverseMerge<T>(src, buf[k & 1], N, d, m_pCosine + ((d >> 1) - 4));
        src = buf[k & 1];
    }
    if (spanBits > 4) {
        for (int64_t s = 0; s < N; s += span) {
            const T* from = src + s;
            for (int k = spanBits - 1; k >= 4; --k) {
                const int64_t d = (int64_t)1 << k;
                InverseMerge<T>(from, buf[k & 1] + s, span, d, m_pCosine + ((d >> 1) - 4));
                from = buf[k & 1] + s;
            }
        }
        src = buf[0];
    }
    InverseLast<T>(src, out, N, br, m_pCosine, m_fSqrtHalf);
}

template class KFFT<float>;
template class KFFT<double>;
