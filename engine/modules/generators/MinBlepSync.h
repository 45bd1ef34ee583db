#pragma once
// MinBlepSync: the per-oscillator record of the band-limited oscillators.
//
// The owner writes its naive (geometric) waveform into a correction ring L samples ahead
// (Output) and, wherever the naive waveform jumps or bends within a sample, adds the
// residual of a band-limited step (AddBlep) or ramp corner (AddBlamp) from the shared
// tables, starting at the current sample and placed with 1/64-sample resolution. Reading
// the ring one entry per sample gives the band-limited waveform, L samples late.
//
// One sample of an oscillator, in this order:
//   1. set m_fPulseTarget (Restart on a restart), m_fIncrement and m_fPhaseOffset;
//   2. Advance();
//   3. the waveform step: AddBlep / AddBlamp for every jump / corner passed, then m_fLevel;
//   4. if m_bDeclick: AddStep(m_fLevel), clear it;
//   5. out = Output(m_fLevel).
// Everything is inline, allocation-free and lock-free: audio thread only.
#include "BlepTables.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MINBLEP_AVX 1
#include <immintrin.h>
#else
#define MINBLEP_AVX 0
#endif

// g_BlepTable as the engine rate reads it (a stride of one sample period): for each start entry
// s < kBlepEntriesPerSample, entries s, s + 64, s + 128 ... side by side, values and slopes in rows
// of their own, so that four of them load at once. Copied from g_BlepTable when the library
// loads.
struct KBlepRows {
    static constexpr int kLength = kBlepTableLength / kBlepEntriesPerSample;
    float value[kBlepEntriesPerSample][kLength];
    float slope[kBlepEntriesPerSample][kLength];
};
extern const KBlepRows& g_BlepRows;

class MinBlepSync {
public:
    static constexpr int kRingSize = 4096;
    static constexpr int kRingMask = kRingSize - 1;
    // Largest rate shift whose residuals (72 << shift entries) plus delay (4 << shift) fit the ring.
    static constexpr int kMaxRateShift = 5;

    MinBlepSync();
    virtual ~MinBlepSync();

    // Back to the construction state: everything 0, increment 440/44100, SetRate(44100).
    void Init();

    // rate: the rate the record runs at (the engine rate times the owner's oversampling).
    void SetRate(float rate);

    // Latches the pulse target, kept at least max(|increment|, 0.01) away from either edge.
    void LatchPulseWidth()
    {
        const float d = std::fmin(std::fmax(std::fabs(m_fIncrement), 0.01f), 0.5f);
        const float pw = std::fmin(std::fmax(m_fPulseTarget, d), 1.0f - d);
        m_fPulseWidth = pw;
        m_fInvPulseWidth = 1.0f / pw;
        m_fInvRestWidth = 1.0f / (1.0f - pw);
    }

    void Restart(float phase, bool declick)
    {
        LatchPulseWidth();
        m_fPhase = m_fPrevPhase = phase;
        m_fLevel = 0.5f;
        m_iSegment = 0;
        m_bDeclick = declick;
    }

    // Moves the phase on by the increment and the sample's phase offset. Returns +1 when it
    // wrapped upward (reached 1.0), -1 when it went below 0 (a negative zero does not count),
    // else 0; after a wrap the pulse width is latched and the phase lies in [0, 1).
    int Advance()
    {
        float p = m_fPhaseOffset + m_fIncrement + m_fPhase;
        const int dir = p >= 1.0f ? 1 : (p < 0.0f ? -1 : 0);
        if (dir != 0) {
            LatchPulseWidth();
            if (!(std::fabs(p) < 64.0f))   // far out (or infinite): stepping by 1 would not end
                p = std::isfinite(p) ? p - std::floor(p) : 0.0f;
            while (p < 0.0f) p += 1.0f;
            while (p >= 1.0f) p -= 1.0f;
        } else if (p != p) {
            p = 0.0f;   // a phase that is not a number restarts from 0
        }
        m_fPhase = p;
        return dir;
    }

    // Band-limited step of the given amplitude whose ideal jump lies `distance` cycles of
    // phase before the current sample. Avx: for code compiled for AVX, where the row's side by
    // side entries go eight at a time (the same operations on each).
    template <bool Avx = false>
    void AddBlep(float distance, float amplitude)
    {
        if (!std::isfinite(amplitude)) return;   // keeps a broken amplitude out of the ring
        const int stride = kBlepEntriesPerSample >> m_iRateShift;
        const float pos = Position(stride, (float)stride * distance / std::fabs(m_fIncrement + 0.000001f));
        const int first = (int)pos;
        const float frac = pos - (float)first;
        int written = 0;
        int e = first;
#if defined(__SSE2__)
        // Four entries at a time while they lie side by side in the ring, each with the
        // operations of the one-entry loop below.
        const __m128 f = _mm_set1_ps(frac), a = _mm_set1_ps(amplitude);
        if (stride == kBlepEntriesPerSample) {
            // The groups of four of the row that lie side by side in the ring from here on.
            const float* v = g_BlepRows.value[first];
            const float* sl = g_BlepRows.slope[first];
            const int at = m_iIndex & kRingMask;
            int groups = at <= kRingSize - 4 ? ((kRingSize - 4 - at) >> 2) + 1 : 0;
            const int rowGroups = (kBlepTableLength - 1 - 3 * kBlepEntriesPerSample - first) / (4 * kBlepEntriesPerSample) + 1;
            if (groups > rowGroups) groups = rowGroups;
            float* d = m_fRing + at;
            int g = 0;
#if MINBLEP_AVX
            if constexpr (Avx) g = AddRowsAvx(d, v, sl, 4 * groups, frac, amplitude);
#endif
            for (; g < 4 * groups; g += 4) {
                const __m128 g0 = _mm_loadu_ps(v + g);
                const __m128 g1 = _mm_loadu_ps(sl + g);
                _mm_storeu_ps(d + g, _mm_add_ps(_mm_loadu_ps(d + g), _mm_mul_ps(_mm_add_ps(g0, _mm_mul_ps(g1, f)), a)));
            }
            e += groups * 4 * stride;
            written = 4 * groups;
        }
        for (; e + 3 * stride < kBlepTableLength && ((m_iIndex + written) & kRingMask) <= kRingSize - 4;
             e += 4 * stride, written += 4) {
            const float(*g)[2] = g_BlepTable + e;
            const __m128 g0 = _mm_set_ps(g[3 * stride][0], g[2 * stride][0], g[stride][0], g[0][0]);
            const __m128 g1 = _mm_set_ps(g[3 * stride][1], g[2 * stride][1], g[stride][1], g[0][1]);
            float* d = m_fRing + ((m_iIndex + written) & kRingMask);
            _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(d), _mm_mul_ps(_mm_add_ps(g0, _mm_mul_ps(g1, f)), a)));
        }
#endif
        for (; e < kBlepTableLength; e += stride, ++written)
            m_fRing[(m_iIndex + written) & kRingMask] += (g_BlepTable[e][0] + g_BlepTable[e][1] * frac) * amplitude;
        if (written > m_iPending) m_iPending = written;
    }

#if MINBLEP_AVX
    // Adds (v + sl * frac) * amplitude to d, eight entries a step, for the whole steps of eight
    // of `count`; returns how many entries it did.
    __attribute__((target("avx"))) static int AddRowsAvx(float* d, const float* v, const float* sl, int count,
                                                         float frac, float amplitude)
    {
        const __m256 f = _mm256_set1_ps(frac), a = _mm256_set1_ps(amplitude);
        int g = 0;
        for (; g + 8 <= count; g += 8) {
            const __m256 g0 = _mm256_loadu_ps(v + g);
            const __m256 g1 = _mm256_loadu_ps(sl + g);
            _mm256_storeu_ps(d + g, _mm256_add_ps(_mm256_loadu_ps(d + g), _mm256_mul_ps(_mm256_add_ps(g0, _mm256_mul_ps(g1, f)), a)));
        }
        return g;
    }
#endif

    // Band-limited corner whose slope changes by `amplitude` per sample, `distance` cycles
    // of phase before the current sample. The table holds the corner for a slope change of 1
    // per sample period of the design rate, that is per 64 entries; at a stride of D entries a
    // sample is D entries long, so the slope change per sample counts 64 / D times (1 at the
    // engine rate, 16 at 16 times oversampling).
    void AddBlamp(float distance, float amplitude)
    {
        if (!std::isfinite(amplitude)) return;
        const int stride = kBlepEntriesPerSample >> m_iRateShift;
        const float pos = Position(stride, (float)stride * distance / (std::fabs(m_fIncrement) + 0.000001f));
        const int first = (int)pos;
        const float frac = pos - (float)first;
        const float scaled = amplitude * (float)(1 << m_iRateShift);
        int written = 0;
        for (int e = first; e < kBlampTableLength - 1; e += stride, ++written) {
            const float a = g_BlampTable[e];
            m_fRing[(m_iIndex + written) & kRingMask] += (a + (g_BlampTable[e + 1] - a) * frac) * scaled;
        }
        if (written > m_iPending) m_iPending = written;
    }

    // Restart fade: drops everything still pending in the ring (delayed naive values and
    // residual tails) and fades in towards `level` over the delay: 0, level/2, 3 level/4 ...
    void AddStep(float level)
    {
        int clear = m_iDelay + m_iPending;
        if (clear > kRingSize) clear = kRingSize;
        for (int k = 0; k < clear; ++k) m_fRing[(m_iIndex + k) & kRingMask] = 0.0f;
        m_iPending = 0;
        float rest = 1.0f;   // 2^-k
        for (int k = 0; k < m_iDelay; ++k) {
            m_fRing[(m_iIndex + k) & kRingMask] = (1.0f - rest) * level;
            rest *= 0.5f;
        }
    }

    // Writes the naive level L samples ahead and returns the current band-limited sample.
    float Output(float level)
    {
        m_fRing[(m_iIndex + m_iDelay) & kRingMask] += level;
        const float out = m_fRing[m_iIndex];
        m_fRing[m_iIndex] = 0.0f;
        m_iPending = m_iPending > 1 ? m_iPending - 1 : 0;
        m_iIndex = (m_iIndex + 1) & kRingMask;
        m_fPrevPhase = m_fPhase;
        m_fPhase -= m_fPhaseOffset;
        return out;
    }

    // Table stride D at the current rate: 64 at the engine rate, 4 at 16 times.
    int Stride() const
    {
        return kBlepEntriesPerSample >> m_iRateShift;
    }

    float m_fRing[kRingSize];
    float m_fPhase;   // cycles, in [0, 1) after every wrap; without the offset between samples
    float m_fIncrement;   // cycles per sample, -0.5 .. 0.5
    int m_iIndex;   // ring entry of the current output sample
    float m_fLevel;   // current value of the naive waveform
    int m_iSegment;   // part of a two-part waveform (square: 0 high, 1 low; triangle: 0 rising, 1 falling)
    float m_fPulseWidth;   // latched pulse width
    float m_fInvPulseWidth;   // 1 / pulse width
    float m_fInvRestWidth;   // 1 / (1 - pulse width)
    float m_fPulseTarget;   // pulse width asked for; latched at the next wrap or restart
    float m_fPrevPhase;   // phase (offset included) of the previous sample
    int m_iWaveform;   // the owner's waveform number
    float m_fResetPhase;   // phase a restart starts from
    float m_fPhaseOffset;   // phase offset of the current sample
    int m_iPending;   // ring entries from m_iIndex on that may still hold residuals
    float m_fRate;   // sample rate the record runs at
    int m_iRateShift;   // log2 of m_fRate over the engine rate
    int m_iDelay;   // L = 4 << m_iRateShift
    float m_fSyncTime;   // time of the last wrap within its sample (hard sync)
    bool m_bDeclick;   // restart fade due at the next output sample

private:
    // Start position in table entries: at most stride - 0.01 (a distance of a whole sample
    // or more ends at the first sample period); never negative, and 0 for a quotient that
    // is not a number, so the walk always starts inside the table.
    static float Position(int stride, float pos)
    {
        const float last = (float)(stride - 1) + 0.99f;
        if (!(pos > 0.0f)) return 0.0f;
        return pos < last ? pos : last;
    }
};
