#pragma once
// Circular delay line read at a fractional delay with four-point Hermite interpolation.
// The delay and chorus effects use it directly; the allpass and comb kernels use the two
// damped feedback loops derived from it, KAllpass2 and KComb2. Their second base, a
// KFilterUtil, is not read by the loops: it carries the frequency map of the kernel that owns
// the line.
#include "FilterUtil.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// The engine's one four-point Hermite read of a circular buffer of L >= 1 samples at the
// position r, 0 <= r <= L (a position written as the write index minus a delay, plus L when
// that is negative): the curve through buffer[i - 1] ... buffer[i + 2] between buffer[i] and
// buffer[i + 1] at the fraction r - i, i = trunc(r), every index wrapped into 0 ... L - 1.
inline float HermiteRead(const float* b, int L, float r)
{
    int i = (int)r;
    const float t = r - (float)i;
    if (i >= L) i -= L;   // r = L (a rounding step below a wrap) is position 0
    int i1 = i + 1;
    if (i1 >= L) i1 -= L;
    int i2 = i1 + 1;
    if (i2 >= L) i2 -= L;
    const float xm1 = b[(i > 0 ? i : L) - 1];
    const float x0 = b[i];
    const float x1 = b[i1];
    const float x2 = b[i2];
    const float c1 = 0.5f * (x1 - xm1);
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    const float c2 = xm1 - x0 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + x0;
}

// Two Hermite reads at once, of two buffers of the same length L at their own positions: the
// same as HermiteRead on each, side by side in SSE lanes when neither read wraps.
inline void HermiteReadPair(const float* a, const float* b, int L, float ra, float rb, float* ya, float* yb)
{
#if defined(__SSE__)
    const int ia = (int)ra, ib = (int)rb;
    if (ia >= 1 && ia <= L - 3 && ib >= 1 && ib <= L - 3) {
        const __m128 va = _mm_loadu_ps(a + ia - 1);   // xm1 x0 x1 x2 of a
        const __m128 vb = _mm_loadu_ps(b + ib - 1);
        const __m128 xm1 = _mm_unpacklo_ps(va, vb);   // lanes 0 and 1: a and b
        const __m128 x1 = _mm_unpackhi_ps(va, vb);
        const __m128 x0 = _mm_movehl_ps(xm1, xm1);
        const __m128 x2 = _mm_movehl_ps(x1, x1);
        const __m128 t = _mm_setr_ps(ra - (float)ia, rb - (float)ib, 0.0f, 0.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(x1, xm1));
        const __m128 c3 =
            _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(x2, xm1)), _mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(x0, x1)));
        const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(xm1, x0), c1), c3);
        const __m128 y =
            _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, t), c2), t), c1), t), x0);
        *ya = _mm_cvtss_f32(y);
        *yb = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
        return;
    }
#endif
    *ya = HermiteRead(a, L, ra);
    *yb = HermiteRead(b, L, rb);
}

class KDLine_Hermite {
public:
    KDLine_Hermite();
    virtual ~KDLine_Hermite();
    KDLine_Hermite(const KDLine_Hermite&) = delete;
    KDLine_Hermite& operator=(const KDLine_Hermite&) = delete;

    // Zeroes the first length floats; delay and write index stay.
    virtual void Clear();

    // Resizes the line (discarding its contents): n floats in the circle, delay and write
    // index 0. A length of 0 (or below) keeps no buffer. The buffer is taken zeroed from the
    // allocator (fresh pages are not written twice). False when it cannot be had: the line is
    // then empty (length 0), and reads give 0 and writes are dropped.
    bool SetLength(int n);

    // Appends one sample at the write index and moves the index on.
    inline void Write(float x)
    {
        if (!m_pBuffer) return;   // an unsized line takes nothing
        m_pBuffer[m_iWrite] = x;
        if (++m_iWrite >= m_iLength) m_iWrite = 0;
    }

    // The Hermite read at delay m_fDelay, taken after a write: a delay of 1 returns the sample
    // just written, a delay of D the sample written D - 1 samples before it, and delays of 0
    // and L the oldest sample. The delay is held inside 0 ... L before it indexes the buffer.
    float Read() const;
    // The same read at a delay the caller keeps within 0 ... L (no check; the line has a buffer).
    float ReadAt(float delay) const
    {
        float r = (float)m_iWrite - delay;
        if (r < 0.0f) r += (float)m_iLength;
        return HermiteRead(m_pBuffer, m_iLength, r);
    }

    int m_iLength;   // L, samples in the circle
    float* m_pBuffer;   // L + 10 floats, owned
    float m_fDelay;   // D, read delay in samples, kept by the owner within 0 ... L
    int m_iWrite;   // slot of the next write, 0 <= w < L
};

// What the damped loops share: the line, the one-pole damping filter's weight and value, the
// loop gain and the last interpolated read.
class KDampedLoop : public KDLine_Hermite, public KFilterUtil {
public:
    void Clear() override;   // line, damping state and last output to 0; delay and index stay

    float m_fDamp;   // a: weight of the new value in the damping filter (1 - Damp), 1.0 at construction
    float m_fFeedback;   // g: loop gain
    float m_fDampState;   // z: the damping filter's last value
    float m_fLast;   // y: the last interpolated read

protected:
    KDampedLoop(int n, float feedback);
};

// The damped Schroeder allpass loop: v = x - g y, the one-pole damping z += a (v - z) goes into
// the line, and the output is g v + y, with y the line's read at the delay from the previous
// sample, the same value that fed back. With no damping (a = 1) the gain is 1 at every
// frequency and the loop period is the delay D. g is 0.5 at construction.
class KAllpass2 : public KDampedLoop {
public:
    explicit KAllpass2(int n) : KDampedLoop(n, 0.5f) {}

    inline float Process(float x)
    {
        const float v = x - m_fFeedback * m_fLast;
        m_fDampState = m_fDampState + m_fDamp * (v - m_fDampState);
        Write(m_fDampState);
        const float y = m_fFeedback * v + m_fLast;
        m_fLast = Read();
        return y;
    }
};

// The damped comb loop: the damping z += a (y - z) of the last read y, v = x + g z goes into
// the line, and the output is the new read (the delayed signal alone, without the dry input).
// g is 0.3 at construction.
class KComb2 : public KDampedLoop {
public:
    explicit KComb2(int n) : KDampedLoop(n, 0.3f) {}

    inline float Process(float x)
    {
        m_fDampState = m_fDampState + m_fDamp * (m_fLast - m_fDampState);
        Write(x + m_fFeedback * m_fDampState);
        m_fLast = Read();
        return m_fLast;
    }
};
