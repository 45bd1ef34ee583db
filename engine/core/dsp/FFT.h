#pragma once
// KFFT: real-input radix-2 FFT of length N = 2^n, with its inverse and a rescaling step, in
// single (KFFT<float>) and double (KFFT<double>) precision.
//
// Spectrum layout (forward output, inverse input), N >= 2:
//   element k,         k = 0..N/2      real part of bin k
//   element N/2 + k,   k = 1..N/2 - 1  imaginary part of bin k with its sign reversed, i.e.
//                                      the coefficient of the sine
// so cos(2 pi k n / N) gives N/2 at element k and sin(2 pi k n / N) gives N/2 at element
// N/2 + k. No scaling either way: DoIFFT returns N times the signal; Rescale divides by N.
//
// An instance keeps its tables and a work buffer and allocates nothing while transforming;
// one thread at a time may use it. Input and output must be distinct arrays of N values.
#include <cstdint>

template <typename T>
class KFFT {
public:
    // length must be a power of two. Any other length transforms the largest power of two
    // that is not above it (at least 1). When memory is short the length becomes 0 and the
    // transforms do nothing.
    explicit KFFT(long length);
    ~KFFT();
    KFFT(const KFFT&) = delete;
    KFFT& operator=(const KFFT&) = delete;

    void DoFFT(const T* input, T* output);
    void DoIFFT(const T* spectrum, T* output);
    // Multiplies the N values by 1/N (computed in double precision).
    void Rescale(T* data) const;

    long GetLength() const { return (long)m_lLength; }
    int GetBits() const { return m_iBits; }

    uint64_t* m_pBitReverse;   // N indices: i with its n bits reversed
    T* m_pCosine;   // level k = 3..n-1: cos(j pi / 2^k), j < 2^(k-1), from 2^(k-1) - 4
    T m_fSqrtHalf;   // sqrt(0.5)
    int64_t m_lLength;   // N
    int m_iBits;   // n
    T* m_pWork;   // N values (n >= 3)

private:
    void ForwardPasses(const T* x, T* out);
    void InversePasses(const T* y, T* out);
};

// The transforms use the processor's widest vectors (AVX where present) unless this is false;
// either way the results are identical. Tests and benchmarks switch it to compare both forms.
extern bool g_bKFFTWideVectors;

extern template class KFFT<float>;
extern template class KFFT<double>;
