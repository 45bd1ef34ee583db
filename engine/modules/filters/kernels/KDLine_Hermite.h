#pragma once
// Circular delay line read at a fractional delay with four-point Hermite interpolation.
// The delay and chorus effects use it directly; the allpass and comb kernels use the two
// damped feedback loops derived from it.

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
    inline void Write(float x) {
        if (!m_pBuffer) return;             // an unsized line takes nothing
        m_pBuffer[m_iWrite] = x;
        if (++m_iWrite >= m_iLength) m_iWrite = 0;
    }

    // The Hermite read at delay m_fDelay, taken after a write: a delay of 1 returns the sample
    // just written, a delay of D the sample written D - 1 samples before it, and delays of 0
    // and L the oldest sample. The delay is held inside 0 ... L before it indexes the buffer.
    float Read() const;

    int m_iLength;      // L, samples in the circle
    float* m_pBuffer;   // L + 10 floats, owned
    float m_fDelay;     // D, read delay in samples, kept by the owner within 0 ... L
    int m_iWrite;       // slot of the next write, 0 <= w < L
};
