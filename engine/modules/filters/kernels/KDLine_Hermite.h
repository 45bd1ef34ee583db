#pragma once
// Circular delay line read at a fractional delay with four-point Hermite interpolation.
// The delay and chorus effects use it directly; the allpass and comb kernels use the two
// damped feedback loops derived from it, KAllpass2 and KComb2. Their second base, a
// KFilterUtil, is not read by the loops: it carries the frequency map of the kernel that owns
// the line.
#include "FilterUtil.h"

class KDLine_Hermite {
public:
    KDLine_Hermite();
    virtual ~KDLine_Hermite();
    KDLine_Hermite(const KDLine_Hermite&) = delete;
    KDLine_Hermite& operator=(const KDLine_Hermite&) = delete;

    // Zeroes the first length floats; delay and write index stay.
    virtual void Clear();

    // Resizes the line (discarding its contents): n floats in the circle, delay and write
    // index 0. A length of 0 (or below) keeps no buffer.
    void SetLength(int n);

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

    int m_iLength;   // L, samples in the circle
    float* m_pBuffer;   // L + 10 floats, owned
    float m_fDelay;   // D, read delay in samples, kept by the owner within 0 ... L
    int m_iWrite;   // slot of the next write, 0 <= w < L
};

// The damped Schroeder allpass loop: v = x - g y, the one-pole damping z += a (v - z) goes into
// the line, and the output is g v + y, with y the line's read at the delay from the previous
// sample, the same value that fed back. With no damping (a = 1) the gain is 1 at every
// frequency and the loop period is the delay D.
class KAllpass2 : public KDLine_Hermite, public KFilterUtil {
public:
    explicit KAllpass2(int n);
    void Clear() override;   // line, damping state and last output to 0; delay and index stay

    inline float Process(float x)
    {
        const float v = x - m_fFeedback * m_fLast;
        m_fDampState = m_fDampState + m_fDamp * (v - m_fDampState);
        Write(m_fDampState);
        const float y = m_fFeedback * v + m_fLast;
        m_fLast = Read();
        return y;
    }

    float m_fDamp;   // a: weight of the new value in the damping filter (1 - Damp)
    float m_fFeedback;   // g: loop gain
    float m_fDampState;   // z: the damping filter's last value
    float m_fLast;   // y: the last interpolated read
};

// The damped comb loop: the damping z += a (y - z) of the last read y, v = x + g z goes into
// the line, and the output is the new read (the delayed signal alone, without the dry input).
class KComb2 : public KDLine_Hermite, public KFilterUtil {
public:
    explicit KComb2(int n);
    void Clear() override;   // line, damping state and last output to 0; delay and index stay

    inline float Process(float x)
    {
        m_fDampState = m_fDampState + m_fDamp * (m_fLast - m_fDampState);
        Write(x + m_fFeedback * m_fDampState);
        m_fLast = Read();
        return m_fLast;
    }

    float m_fDamp;   // a, 1.0 at construction
    float m_fFeedback;   // g, 0.3 at construction
    float m_fDampState;   // z
    float m_fLast;   // y
};
