/*
 * Builds a wavetable in the frequency domain and turns it into samples with one inverse FFT. The
 * constructor allocates the buffers and fixes the phases; Synthesize adds harmonic bands into the
 * spectrum, applies the curve, then runs InverseTransform and Normalize before copying the result
 * out. The amplitudes have to be in m_pAmps before Synthesize is called. Spectrum, complex scratch
 * and result belong to the object and are overwritten by a build, so two builds on one object must
 * not overlap.
 */
#include "PadSynth.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FastMath.h"

namespace {

// Four-point Hermite read of a curve of `length` points at position p, the ends held.
inline float CurveAt(const float* c, int length, double p)
{
    // The negated test also sends a NaN position to 0, for which the integer conversion below
    // would be undefined.
    if (!(p >= 0.0)) p = 0.0;
    if (p > (double)length) p = (double)length;
    const int i = (int)p;
    const float t = (float)(p - (double)i);
    const int last = length - 1;
    const float y0 = c[i - 1 > 0 ? i - 1 : 0];
    const float y1 = c[i < last ? i : last];
    const float y2 = c[i + 1 < last ? i + 1 : last];
    const float y3 = c[i + 2 < last ? i + 2 : last];
    const float c1 = (y2 - y0) * 0.5f;
    const float c3 = (y3 - y0) * 0.5f + (y1 - y2) * 1.5f;
    const float c2 = y0 - y1 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + y1;
}

}   // namespace

KPadSynth::KPadSynth(int N, int sampleRate, int capacity)
    : m_uSeed(0), m_pFFT(nullptr), m_iSize(N), m_pAmps(nullptr), m_pSpectrum(nullptr), m_pPhases(nullptr),
      m_pResult(nullptr), m_iSampleRate(sampleRate), m_iCapacity(capacity), m_pCos(nullptr), m_pSin(nullptr),
      m_pComplex(nullptr)
{
    // A bad size leaves m_iSize at 0 and the pointers null, so Ok() is false and the destructor
    // deletes nulls, which does nothing.
    if (N < 16 || (N & (N - 1)) != 0 || capacity < 1) {
        m_iSize = 0;
        return;
    }
    const int M = N / 2;
    m_pAmps = new (std::nothrow) float[(size_t)capacity];
    m_pSpectrum = new (std::nothrow) float[(size_t)M];
    m_pPhases = new (std::nothrow) float[(size_t)M];
    m_pCos = new (std::nothrow) float[(size_t)M];
    m_pSin = new (std::nothrow) float[(size_t)M];
    m_pResult = new (std::nothrow) float[(size_t)N];
    m_pComplex = new (std::nothrow) float[(size_t)N];
    m_pFFT = new (std::nothrow) KFFT<float>(N);
    if (!Ok()) return;
    std::memset(m_pAmps, 0, sizeof(float) * (size_t)capacity);
    std::memset(m_pSpectrum, 0, sizeof(float) * (size_t)M);
    const float pi = 3.14159265f;
    uint32_t x = 0;
    for (int i = 0; i < M; ++i) {
        x = x * 196314165u + 907633515u;
        // The top 23 bits of x become the mantissa of a float in [2, 4): a zero mantissa gives 2.0
        // and phase 0, a half-full one 3.0 and phase pi.
        m_pPhases[i] = FloatFromBits((x >> 9) | 0x40000000u) * pi - 2.0f * pi;
        m_pCos[i] = cosf(m_pPhases[i]);
        m_pSin[i] = sinf(m_pPhases[i]);
    }
    m_uSeed = x;
}

KPadSynth::~KPadSynth()
{
    delete m_pFFT;
    delete[] m_pAmps;
    delete[] m_pSpectrum;
    delete[] m_pPhases;
    delete[] m_pCos;
    delete[] m_pSin;
    delete[] m_pResult;
    delete[] m_pComplex;
}

bool KPadSynth::Ok() const
{
    return m_iSize > 0 && m_pAmps && m_pSpectrum && m_pPhases && m_pCos && m_pSin && m_pResult && m_pComplex &&
        m_pFFT && m_pFFT->GetLength() == m_iSize;
}

void KPadSynth::Synthesize(int nh, float* destination, const float* P, const float* Q, int length, float f, float bw,
                           float e, bool harmonic, bool noise)
{
    if (!Ok() || !destination || !P || !Q || length < 1) return;
    const int N = m_iSize;
    const int M = N / 2;
    const double s = (double)m_iSampleRate;
    float* S = m_pSpectrum;
    std::memset(S, 0, sizeof(float) * (size_t)M);
    if (nh > m_iCapacity) nh = m_iCapacity;

    if (nh >= 2 && f > 0.0f) {
        const float cents = bw > 0.3f ? bw : 0.3f;   // also for a bandwidth that is not a number
        const double r = std::pow(2.0, (double)cents / 1200.0);
        for (int k = 1; k < nh; ++k) {
            if (m_pCancel && m_pCancel->load(std::memory_order_relaxed)) return;
            const double fk = (double)k * (double)f;
            if (fk < 20.0 || fk > 0.49999 * s) break;
            const float amp = m_pAmps[k];
            if (!(amp >= 1e-6f)) continue;
            // Band width in Hz: at 1200 cents r is 2, so harmonic 1 gets B = f, and with e = 1
            // harmonic 3 gets 3 f.
            const double B = (r - 1.0) * (double)f * std::pow((double)k, (double)e);
            if (!(B > 0.0) || !std::isfinite(B)) continue;
            // A band wider than the spectrum covers it all: the walks below stop at its ends.
            double wide = B * (double)N / s;
            if (wide > (double)N) wide = (double)N;
            // Each side of the band reaches 4 W + 3 bins from the centre D while the profile is
            // read from point 64 to one end; step is that advance per bin in 32.32 fixed point.
            // With N = 262144, 44100 Hz and B = 10 Hz, W is 59, a side reaches 239 bins and each
            // bin moves about 0.27 points.
            const int64_t W = (int64_t)wide;
            const int64_t D = (int64_t)(fk * (double)N / s + 0.5);
            // The peak falls as the band widens, so the sum over its bins stays about the same.
            const float g = (float)(2.0 * s / B);
            const int64_t step = (int64_t)(64.0 * 4294967296.0 / (double)(4 * W + 3));
            const float gain = amp * g;
            if (D < M) {
                const int64_t end = D + 4 * W + 3;
                for (int64_t j = D; j <= end && j < M; ++j) {
                    const double p = 64.0 + (double)((j - D) * step) / 4294967296.0;
                    S[j] += CurveAt(P, length, p) * gain;
                }
            }
            // Starts at D - 1 because the upward walk has already added the centre bin.
            if (D > 0) {
                const int64_t end = D - 4 * W - 3;
                for (int64_t j = D - 1; j >= end && j >= 0; --j) {
                    const double p = 64.0 - (double)((D - j) * step) / 4294967296.0;
                    S[j] += CurveAt(P, length, p) * gain;
                }
            }
        }
    }

    // The curve over log frequency, from the fundamental (or 20 Hz) up to 20 kHz.
    const int64_t lo = harmonic ? (int64_t)((double)f * (double)N / s + 0.5) : (int64_t)(20.0 * (double)N / s + 0.5);
    const int64_t hi = (int64_t)(20000.0 * (double)N / s + 0.5);
    for (int64_t j = lo < 0 ? 0 : lo; j < hi && j < M; ++j) {
        const double fj = (double)j * s / (double)N;
        // The factor is 1 / ln(1000), so 20 Hz maps to 0 and 20 kHz to 1; about 632 Hz gives 0.5,
        // curve point 64.
        double x = std::log((fj > 1e-5 ? fj : 1e-5) * 0.05) * 0.14476483;
        if (x > 1.0) x = 1.0;
        if (x < 0.0) x = 0.0;
        const float v = CurveAt(Q, length, 128.0 * x);
        // ln(10) / 20 turns decibels into a linear value. Noise adds 1.0 (0 dB) at v = 0 and about
        // 251 (48 dB) at v = 1; as a gain, v = 0.5 leaves the bin unchanged and the ends give -48
        // and +48 dB.
        if (noise)
            S[j] += (float)std::exp(48.0 * (double)v * 0.11512925464970228);
        else
            S[j] *= (float)std::exp((96.0 * (double)v - 48.0) * 0.11512925464970228);
    }

    if (m_pCancel && m_pCancel->load(std::memory_order_relaxed)) return;
    InverseTransform(N, S, m_pResult);
    Normalize(N, m_pResult);
    std::memcpy(destination, m_pResult, sizeof(float) * (size_t)N);
}

void KPadSynth::InverseTransform(int N, const float* spectrum, float* result)
{
    if (!Ok() || N != m_iSize || !spectrum || !result) return;
    const int M = N / 2;
    float* c = m_pComplex;
    for (int i = 0; i < M; ++i) c[i] = m_pCos[i] * spectrum[i];
    // Cosine parts fill 0 to M - 1 and sine parts M + 1 to N - 1. The spectrum has no amplitude
    // for slot M, which must be set because the buffer is allocated uninitialised.
    c[M] = 0.0f;
    for (int i = 1; i < M; ++i) c[M + i] = m_pSin[i] * spectrum[i];
    m_pFFT->DoIFFT(c, result);
}

void KPadSynth::Normalize(int N, float* result)
{
    if (!result || N <= 0) return;
    float m = 0.0f;
    bool finite = true;
    for (int i = 0; i < N; ++i) {
        const float a = std::fabs(result[i]);
        // Fails for NaN as well as infinity.
        if (!(a <= 3.0e38f)) finite = false;
        if (a > m) m = a;
    }
    if (!finite) {
        std::memset(result, 0, sizeof(float) * (size_t)N);
        return;
    }
    if (m == 0.0f) return;
    // The loudest samples land on exactly 2.0 (the scaling alone may miss it by a rounding).
    const float k = 2.0f / (m > 1e-5f ? m : 1e-5f);
    // Peaks under 1e-5 are scaled as if they were 1e-5, so a peak of 1e-6 ends at 0.2, not 2.0.
    for (int i = 0; i < N; ++i) {
        const float a = std::fabs(result[i]);
        result[i] = a == m && m >= 1e-5f ? (result[i] < 0.0f ? -2.0f : 2.0f) : result[i] * k;
        if (result[i] > 2.0f) result[i] = 2.0f;
        if (result[i] < -2.0f) result[i] = -2.0f;
    }
}
