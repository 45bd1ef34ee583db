/*
 * Transforms real signals of N = 2^n points to a half-complex spectrum of N values and back. The
 * constructor builds the bit-reversal and cosine tables, which the transforms only read. Sizes up
 * to four points are written out in DoFFT and DoIFFT, larger ones go through ForwardPasses and
 * InversePasses. Those share m_pWork as scratch space, so one object can run only one such
 * transform at a time.
 */
#include "FFT.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

template <typename T>
KFFT<T>::KFFT(long length)
    : m_pBitReverse(nullptr), m_pCosine(nullptr), m_fSqrtHalf((T)0.70710678118654752440),
      m_lLength(0), m_iBits(0), m_pWork(nullptr)
{
    if (length < 1) length = 1;
    // Rounding to the nearest exponent keeps a small error in log2 from losing an exact power of
    // two; the loop then corrects upward rounding. A length of 1000 gives 10 first, then 9, so 512
    // points.
    int n = (int)std::floor(std::log2((double)length) + 0.5);
    while (n > 0 && (1L << n) > length) --n;   // never more points than the caller asked for
    if (n > 30) n = 30;
    const int64_t count = (int64_t)1 << n;

    m_pBitReverse = (uint64_t*)std::malloc((size_t)count * sizeof(uint64_t));
    // The cosine levels for k = 3 to n-1 lie end to end with 4, 8, 16... entries, 2^(n-1) - 4 in
    // all. The level with `half` entries starts at half - 4, as the sizes before it add up to
    // that: 16 entries start at 4 + 8 = 12.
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
    // Set only once the buffers exist. After a failed allocation both stay 0, so the transforms
    // write nothing and Rescale returns at once.
    m_lLength = count;
    m_iBits = n;

    // Entry i is i with its n bits mirrored: for n = 3, 1 (001) becomes 4 (100). Mirroring twice
    // gives i again, so one table serves both directions.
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
    // x and out must be separate buffers of N values, since outputs are written while inputs are
    // still to be read.
    switch (m_iBits) {
    case 0:
        if (m_lLength == 1) out[0] = x[0];
        return;
    case 1:
        out[0] = x[0] + x[1];
        out[1] = x[0] - x[1];
        return;
    case 2: {
        T s = x[0] + x[1];
        T e = x[2] + x[3];
        out[0] = s + e;
        out[1] = x[0] - x[2];
        out[2] = s - e;
        out[3] = x[1] - x[3];
        return;
    }
    default:
        ForwardPasses(x, out);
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
        T s = y[0] + y[2];
        T e = y[0] - y[2];
        T a = y[1] + y[1];
        T b = y[3] + y[3];
        out[0] = s + a;
        out[1] = e + b;
        out[2] = s - a;
        out[3] = e - b;
        return;
    }
    default:
        InversePasses(y, out);
    }
}

template <typename T>
void KFFT<T>::Rescale(T* data) const
{
    if (m_lLength < 1) return;
    // DoIFFT leaves the factor N in. With two points, (3, 1) transforms to (4, 2) and back to (6,
    // 2), and the factor 0.5 restores (3, 1).
    const T mul = (T)(1.0 / (double)m_lLength);
    for (int64_t i = 0; i < m_lLength; ++i) data[i] = data[i] * mul;
}

// Forward transform, n >= 3. The passes ping-pong between the output and the work buffer,
// starting in the work buffer when n is odd so that the last pass ends in the output.
template <typename T>
void KFFT<T>::ForwardPasses(const T* x, T* out)
{
    // Layout of the result: indices 0 to N/2 hold the real parts of bins 0 to N/2, and N/2 + l
    // holds the sine sum of bin l, which is the imaginary part with its sign flipped. Bins 0 and
    // N/2 have no sine part, so N values suffice. Each block of the later passes has this layout
    // at its own size.
    const int64_t N = m_lLength;
    const int n = m_iBits;
    T* dst = (n & 1) ? m_pWork : out;
    T* src = (n & 1) ? out : m_pWork;
    const uint64_t* br = m_pBitReverse;

    // Passes 1 and 2: radix-4 butterflies on inputs in bit-reversed order.
    for (int64_t i = 0; i < N; i += 4) {
        const T x0 = x[br[i]], x1 = x[br[i + 1]], x2 = x[br[i + 2]], x3 = x[br[i + 3]];
        T* t = dst + i;
        t[1] = x0 - x1;
        t[3] = x2 - x3;
        const T c = x0 + x1;
        const T e = x2 + x3;
        t[0] = c + e;
        t[2] = c - e;
    }
    std::swap(src, dst);

    // Pass 3.
    const T s2 = m_fSqrtHalf;
    // The general merge below with d = 4: its one inner angle is 45 degrees, where cosine and sine
    // are equal, so it needs no table.
    for (int64_t i = 0; i < N; i += 8) {
        const T* t = src + i;
        T* u = dst + i;
        u[0] = t[0] + t[4];
        u[4] = t[0] - t[4];
        u[2] = t[2];
        u[6] = t[6];
        const T d = (t[5] - t[7]) * s2;
        u[1] = t[1] + d;
        u[3] = t[1] - d;
        const T c = (t[5] + t[7]) * s2;
        u[5] = c + t[3];
        u[7] = c - t[3];
    }

    // Passes 3..n-1: merge pairs of half-complex spectra of d points into 2d points.
    for (int k = 3; k < n; ++k) {
        std::swap(src, dst);
        const int64_t d = (int64_t)1 << k;
        const int64_t h = d >> 1;
        const T* cs = m_pCosine + (h - 4);
        for (int64_t b = 0; b < N; b += 2 * d) {
            const T* u = src + b;
            T* y = dst + b;
            // Bins 0, h and d need no multiplication, as their twiddle angles are 0, 90 and 180
            // degrees. At 90 degrees the second half's real value turns into the sine part of bin
            // h.
            y[0] = u[0] + u[d];
            y[d] = u[0] - u[d];
            y[h] = u[h];
            y[d + h] = u[d + h];
            for (int64_t l = 1; l < h; ++l) {
                // The angle is l * pi / d. Its sine is the cosine of the complementary angle,
                // found at h - l, so no sine table is kept; l starts at 1, which keeps that index
                // inside the level.
                const T c = cs[l];
                const T s = cs[h - l];
                const T v = u[d + l] * c - u[d + h + l] * s;
                y[l] = u[l] + v;
                y[d - l] = u[l] - v;
                const T w = u[d + h + l] * c + u[d + l] * s;
                y[d + l] = u[h + l] + w;
                y[2 * d - l] = w - u[h + l];
            }
        }
    }
}

// Inverse transform, n >= 3: each forward pass undone in reverse order, every level doubling
// (so the result is N times the signal); the last step writes through the bit-reversal table
// and reads the work buffer, so the first pass writes to the work buffer when n is odd.
template <typename T>
void KFFT<T>::InversePasses(const T* spectrum, T* out)
{
    const int64_t N = m_lLength;
    const int n = m_iBits;
    T* dst = (n & 1) ? m_pWork : out;
    T* other = (n & 1) ? out : m_pWork;
    const T* src = spectrum;

    for (int k = n - 1; k >= 3; --k) {
        const int64_t d = (int64_t)1 << k;
        const int64_t h = d >> 1;
        const T* cs = m_pCosine + (h - 4);
        for (int64_t b = 0; b < N; b += 2 * d) {
            const T* y = src + b;
            T* u = dst + b;
            u[0] = y[0] + y[d];
            u[d] = y[0] - y[d];
            // The forward pass only copied these two, so they are doubled here to carry the same
            // factor 2 as the sums and differences around them.
            u[h] = y[h] + y[h];
            u[d + h] = y[d + h] + y[d + h];
            for (int64_t l = 1; l < h; ++l) {
                const T c = cs[l];
                const T s = cs[h - l];
                u[l] = y[l] + y[d - l];
                const T v = y[l] - y[d - l];
                u[h + l] = y[d + l] - y[2 * d - l];
                const T w = y[d + l] + y[2 * d - l];
                u[d + l] = v * c + w * s;
                u[d + h + l] = w * c - v * s;
            }
        }
        // Only the first pass reads the caller's spectrum, which stays unchanged; from here on the
        // two buffers alternate.
        src = dst;
        std::swap(dst, other);
    }

    // Pass 3 undone.
    const T s2 = m_fSqrtHalf;
    for (int64_t i = 0; i < N; i += 8) {
        const T* u = src + i;
        T* t = dst + i;
        t[0] = u[0] + u[4];
        t[4] = u[0] - u[4];
        t[2] = u[2] + u[2];
        t[6] = u[6] + u[6];
        t[1] = u[1] + u[3];
        const T dd = u[1] - u[3];
        t[3] = u[5] - u[7];
        const T cc = u[5] + u[7];
        t[5] = (cc + dd) * s2;
        t[7] = (cc - dd) * s2;
    }
    src = dst;

    // Passes 2 and 1 undone, written to the output in bit-reversed order.
    const uint64_t* br = m_pBitReverse;
    // This step undoes two passes and so adds a factor 4. With N = 8, pass 3 gave 2, and together
    // they make 8.
    for (int64_t i = 0; i < N; i += 4) {
        const T* t = src + i;
        const T b0 = t[0] + t[2];
        const T b1 = t[0] - t[2];
        const T a = t[1] + t[1];
        const T c = t[3] + t[3];
        out[br[i]] = b0 + a;
        out[br[i + 1]] = b0 - a;
        out[br[i + 2]] = b1 + c;
        out[br[i + 3]] = b1 - c;
    }
}

// The templates are defined in this source file, so other sources can link only against the types
// instantiated here.
template class KFFT<float>;
template class KFFT<double>;
