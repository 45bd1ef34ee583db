#pragma once
// The steady run of a band-limited saw or ramp on a MinBlepSync record: from sample `from` to
// `total` of a block whose increment and phase offset stay fixed, with no restart or restart
// fade pending. The result is that of the record's Advance, the saw's waveform step and Output
// sample by sample, bit for bit; only the work is arranged differently. Between two wraps the
// phases and naive levels are worked out first, one sample after the other as Advance does,
// and then the ring entries of the whole stretch: each level added to its entry `delay`
// samples ahead, each output read and its entry cleared, four at a time with SSE2. Doing the
// additions of a stretch before its reads gives every entry the same additions in the same
// order as sample by sample (a level lands at least one sample after the current one, and a
// wrap's band-limited step is added only once the stretch before it is done). Each wrap goes
// through `wrap(o)`, the owner's Advance and waveform step with the record's members brought
// up to date. Writes outScale x the record's output to out[from .. total - 1] and returns
// whether the last sample went through `wrap`.
//
// Inline and allocation-free: the audio thread's render loops.
#include <cstdint>
#include <cstring>

#include "MinBlepSync.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace steadysaw {

// ring[(pos + t) & mask] += x[t] for t < len.
inline void AddToRing(float* ring, int pos, const float* x, int len)
{
    while (len > 0) {
        pos &= MinBlepSync::kRingMask;
        const int piece = len < MinBlepSync::kRingSize - pos ? len : MinBlepSync::kRingSize - pos;
        float* d = ring + pos;
        int t = 0;
#if defined(__SSE2__)
        for (; t + 4 <= piece; t += 4) _mm_storeu_ps(d + t, _mm_add_ps(_mm_loadu_ps(d + t), _mm_loadu_ps(x + t)));
#endif
        for (; t < piece; ++t) d[t] += x[t];
        pos += piece;
        x += piece;
        len -= piece;
    }
}

// out[t] = scale x ring[(pos + t) & mask], each entry cleared once read, for t < len.
inline void TakeFromRing(float* ring, int pos, float* out, int len, float scale)
{
    while (len > 0) {
        pos &= MinBlepSync::kRingMask;
        const int piece = len < MinBlepSync::kRingSize - pos ? len : MinBlepSync::kRingSize - pos;
        float* s = ring + pos;
        int t = 0;
#if defined(__SSE2__)
        const __m128 k = _mm_set1_ps(scale);
        for (; t + 4 <= piece; t += 4) {
            _mm_storeu_ps(out + t, _mm_mul_ps(k, _mm_loadu_ps(s + t)));
            _mm_storeu_ps(s + t, _mm_setzero_ps());
        }
#endif
        for (; t < piece; ++t) {
            out[t] = scale * s[t];
            s[t] = 0.0f;
        }
        pos += piece;
        out += piece;
        len -= piece;
    }
}

// The naive levels of the samples from k on up to the next wrap (or `total`), into out[];
// returns the sample that wraps (or `total`). A phase that is not a number stops the stretch
// as well: the owner's step restarts it from 0. With an offset of +0 the subtraction that takes
// it off again gives the phase itself and is left out.
template <bool Offset>
inline int Levels(float step, float offset, float& phase, float& prev, float& level, float* out, int k, int total)
{
    for (; k < total; ++k) {
        const float p = step + phase;
        if (!(p < 1.0f && p >= 0.0f)) break;   // a wrap, or a phase that is not a number
        level = 0.5f - p;
        out[k] = level;
        prev = p;
        phase = Offset ? p - offset : p;
    }
    return k;
}

}   // namespace steadysaw

template <class Wrap>
inline bool SteadySawRun(MinBlepSync& o, float* out, int from, int total, float outScale, Wrap&& wrap)
{
    if (from >= total) return false;
    const float offset = o.m_fPhaseOffset;
    const float step = offset + o.m_fIncrement;   // Advance adds these two first
    uint32_t offsetBits;
    std::memcpy(&offsetBits, &offset, sizeof offsetBits);
    float* const ring = o.m_fRing;
    const int delay = o.m_iDelay;
    float phase = o.m_fPhase;
    float prev = o.m_fPrevPhase;
    float level = o.m_fLevel;
    int index = o.m_iIndex;
    int pending = o.m_iPending;
    bool wrapped = false;
    for (int k = from; k < total;) {
        const int start = k;
        k = offsetBits != 0 ? steadysaw::Levels<true>(step, offset, phase, prev, level, out, k, total)
                            : steadysaw::Levels<false>(step, offset, phase, prev, level, out, k, total);
        if (const int len = k - start) {
            steadysaw::AddToRing(ring, index + delay, out + start, len);
            steadysaw::TakeFromRing(ring, index, out + start, len, outScale);
            index = (index + len) & MinBlepSync::kRingMask;
            pending = pending > len ? pending - len : 0;
            wrapped = false;
        }
        if (k == total) break;
        o.m_fPhase = phase;
        o.m_iIndex = index;
        o.m_iPending = pending;
        wrap(o);
        phase = o.m_fPhase;
        level = o.m_fLevel;
        pending = o.m_iPending;
        ring[(index + delay) & MinBlepSync::kRingMask] += level;
        const float y = ring[index];
        ring[index] = 0.0f;
        pending = pending > 1 ? pending - 1 : 0;
        index = (index + 1) & MinBlepSync::kRingMask;
        prev = phase;
        phase -= offset;
        out[k++] = outScale * y;
        wrapped = true;
    }
    o.m_fPhase = phase;
    o.m_fPrevPhase = prev;
    o.m_fLevel = level;
    o.m_iIndex = index;
    o.m_iPending = pending;
    return wrapped;
}
