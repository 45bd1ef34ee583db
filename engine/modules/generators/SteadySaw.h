#pragma once
// The steady run of band-limited saws or ramps on MinBlepSync records: from sample `from` to
// `total` of a block in which each record's increment and phase offset stay fixed, with no
// restart or restart fade pending. The result is that of the record's Advance, the saw's
// waveform step and Output sample by sample, bit for bit; only the work is arranged
// differently. Between two wraps the phases and naive levels are worked out first, one sample
// after the other as Advance does (the phases of several records side by side, so that their
// chains of additions overlap), and then the ring entries of the whole stretch: each level
// added to its entry `delay` samples ahead, each output read and its entry cleared, four at a
// time with SSE2. Doing the additions of a stretch before its reads gives every entry the same
// additions in the same order as sample by sample (a level lands at least one sample after the
// current one, and a wrap's band-limited step is added only once the stretch before it is
// done). A sample in which a record wraps (or its phase is not a number) goes through
// `wrap(o)`, the owner's Advance and waveform step, with the record's members brought up to
// date; the other records take that sample on their own.
//
// Inline and allocation-free: the audio thread's render loops.
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The running state of one record in a steady run, and where its samples go (scale x output).
struct Run {
    MinBlepSync* o;
    float* out;
    float scale;
    float offset, step;   // the phase offset, and offset + increment as Advance adds them first
    float phase, prev, level;
    int index, pending, delay;
    int through;   // the samples of the stretch before this one have their ring entries done
    bool wrapped;   // the last sample went through the owner's step

    void Begin(MinBlepSync& r, float* dst, float s)
    {
        o = &r;
        out = dst;
        scale = s;
        offset = r.m_fPhaseOffset;
        step = offset + r.m_fIncrement;
        phase = r.m_fPhase;
        prev = r.m_fPrevPhase;
        level = r.m_fLevel;
        index = r.m_iIndex;
        pending = r.m_iPending;
        delay = r.m_iDelay;
        through = 0;
        wrapped = false;
    }
    void End() const
    {
        o->m_fPhase = phase;
        o->m_fPrevPhase = prev;
        o->m_fLevel = level;
        o->m_iIndex = index;
        o->m_iPending = pending;
    }
    bool HasOffset() const
    {
        uint32_t bits;
        std::memcpy(&bits, &offset, sizeof bits);
        return bits != 0;   // phase - (+0) is the phase itself
    }

    // The ring entries and outputs of samples start .. k - 1, whose levels are in out[].
    void Flush(int start, int k)
    {
        const int len = k - start;
        if (len < 1) return;
        AddToRing(o->m_fRing, index + delay, out + start, len);
        TakeFromRing(o->m_fRing, index, out + start, len, scale);
        index = (index + len) & MinBlepSync::kRingMask;
        pending = pending > len ? pending - len : 0;
        wrapped = false;
    }

    // Sample k on its own: through the owner's step when the phase wraps or is not a number.
    template <class Wrap>
    void Sample(int k, Wrap& wrap)
    {
        const float p = step + phase;
        wrapped = !(p < 1.0f && p >= 0.0f);
        if (wrapped) {
            o->m_fPhase = phase;
            o->m_iIndex = index;
            o->m_iPending = pending;
            wrap(*o);
            phase = o->m_fPhase;
            level = o->m_fLevel;
            pending = o->m_iPending;
        } else {
            phase = p;
            level = 0.5f - p;
        }
        float* const ring = o->m_fRing;
        ring[(index + delay) & MinBlepSync::kRingMask] += level;
        const float y = ring[index];
        ring[index] = 0.0f;
        pending = pending > 1 ? pending - 1 : 0;
        index = (index + 1) & MinBlepSync::kRingMask;
        prev = phase;
        phase -= offset;
        out[k] = scale * y;
    }
};

// The naive levels of N records from sample k on up to the first sample in which one of them
// wraps or has a phase that is not a number (or `total`), into their out[]; returns that sample.
// Without offsets the subtraction that takes an offset of +0 off again is left out. Where a
// record's ring entries of four samples lie side by side, the levels of those four go into the
// ring and their outputs come out of it at once (the ring steps of Flush, in the same order: a
// level lands `delay` >= 4 samples ahead, after the reads of the four); `through` tells how far.
template <bool Offset, int N>
inline int Levels(Run (&r)[N], int k, int total)
{
    float step[N], offset[N], phase[N], prev[N], level[N];
    for (int i = 0; i < N; ++i) {
        step[i] = r[i].step;
        offset[i] = r[i].offset;
        phase[i] = r[i].phase;
        prev[i] = r[i].prev;
        level[i] = r[i].level;
        r[i].through = k;
    }
#if defined(__SSE2__)
    // Four samples at a time while no record wraps in them: the phases one after the other as
    // below, then the range checks and the levels of the four at once. Four that hold a wrap
    // are left to the loop below, which stops at it.
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    // Per record: the groups of four whose ring entries (read and written) lie side by side.
    int fusable[N];
    float *put[N], *take[N], *out[N];
    __m128 scale[N];
    for (int i = 0; i < N; ++i) {
        const int at = r[i].index & MinBlepSync::kRingMask;
        const int ahead = (r[i].index + r[i].delay) & MinBlepSync::kRingMask;
        const int last = MinBlepSync::kRingSize - 4;
        fusable[i] = r[i].delay >= 4 && at <= last && ahead <= last ? ((at > ahead ? last - at : last - ahead) >> 2) + 1 : 0;
        take[i] = r[i].o->m_fRing + at;
        put[i] = r[i].o->m_fRing + ahead;
        out[i] = r[i].out;
        scale[i] = _mm_set1_ps(r[i].scale);
    }
    int fused = 0;   // groups of four done, each record's ring steps included while it can
    float p3[N];
    // Without offsets, a record whose phase lies in [0, 1) moves one way only (the same step
    // added each time; rounding never turns back), so the four phases of a group lie in [0, 1)
    // exactly when the last of them does, and the group ends there again.
    auto groups = [&](auto oneWay) {
        constexpr bool M = decltype(oneWay)::value;
        for (; k + 4 <= total; k += 4) {
            __m128 v[N];
            bool inside = true;
            for (int i = 0; i < N; ++i) {
                const float p0 = step[i] + phase[i];
                const float p1 = step[i] + (Offset ? p0 - offset[i] : p0);
                const float p2 = step[i] + (Offset ? p1 - offset[i] : p1);
                p3[i] = step[i] + (Offset ? p2 - offset[i] : p2);
                v[i] = _mm_setr_ps(p0, p1, p2, p3[i]);
                if (M)
                    inside = inside && p3[i] >= 0.0f && p3[i] < 1.0f;
                else
                    inside = inside &&
                        _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(v[i], one), _mm_cmpge_ps(v[i], zero))) == 0xF;
            }
            if (!inside) break;
            for (int i = 0; i < N; ++i) {
                const __m128 lv = _mm_sub_ps(half, v[i]);
                if (fused < fusable[i]) {
                    _mm_storeu_ps(put[i], _mm_add_ps(_mm_loadu_ps(put[i]), lv));
                    _mm_storeu_ps(out[i] + k, _mm_mul_ps(scale[i], _mm_loadu_ps(take[i])));
                    _mm_storeu_ps(take[i], zero);
                    put[i] += 4;
                    take[i] += 4;
                } else {
                    _mm_storeu_ps(out[i] + k, lv);
                }
                phase[i] = Offset ? p3[i] - offset[i] : p3[i];
            }
            ++fused;
        }
    };
    bool oneWay = !Offset;
    for (int i = 0; i < N; ++i) oneWay = oneWay && phase[i] >= 0.0f && phase[i] < 1.0f;
    if (oneWay)
        groups(std::true_type{});
    else
        groups(std::false_type{});
    if (fused > 0) {
        for (int i = 0; i < N; ++i) {
            level[i] = 0.5f - p3[i];
            prev[i] = p3[i];
            const int done = fused < fusable[i] ? fused : fusable[i];
            if (done > 0) {
                const int len = 4 * done;
                r[i].index = (r[i].index + len) & MinBlepSync::kRingMask;
                r[i].pending = r[i].pending > len ? r[i].pending - len : 0;
                r[i].through += len;
                r[i].wrapped = false;
            }
        }
    }
#endif
    for (; k < total; ++k) {
        float p[N];
        bool inside = true;
        for (int i = 0; i < N; ++i) {
            p[i] = step[i] + phase[i];
            inside = inside & (p[i] < 1.0f) & (p[i] >= 0.0f);
        }
        if (!inside) break;
        for (int i = 0; i < N; ++i) {
            level[i] = 0.5f - p[i];
            r[i].out[k] = level[i];
            prev[i] = p[i];
            phase[i] = Offset ? p[i] - offset[i] : p[i];
        }
    }
    for (int i = 0; i < N; ++i) {
        r[i].phase = phase[i];
        r[i].prev = prev[i];
        r[i].level = level[i];
    }
    return k;
}

// Samples from .. total - 1 of the N records side by side.
template <int N, class Wrap>
inline void RunSide(Run (&r)[N], int from, int total, Wrap& wrap)
{
    bool offset = false;
    for (int i = 0; i < N; ++i) offset = offset || r[i].HasOffset();
    for (int k = from; k < total;) {
        const int start = k;
        k = offset ? Levels<true, N>(r, k, total) : Levels<false, N>(r, k, total);
        for (int i = 0; i < N; ++i) r[i].Flush(r[i].through > start ? r[i].through : start, k);
        if (k == total) break;
        for (int i = 0; i < N; ++i) r[i].Sample(k, wrap);
        ++k;
    }
}

}   // namespace steadysaw

// One record's steady run: writes outScale x its output to out[from .. total - 1] and returns
// whether the last sample went through `wrap`.
template <class Wrap>
inline bool SteadySawRun(MinBlepSync& o, float* out, int from, int total, float outScale, Wrap&& wrap)
{
    if (from >= total) return false;
    steadysaw::Run r[1];
    r[0].Begin(o, out, outScale);
    steadysaw::RunSide(r, from, total, wrap);
    r[0].End();
    return r[0].wrapped;
}

// Two records' steady runs side by side, each as SteadySawRun; wrapped[i] tells whether the
// last sample of record i went through `wrap`.
template <class Wrap>
inline void SteadySawPair(MinBlepSync& a, float* outA, float scaleA, MinBlepSync& b, float* outB, float scaleB,
                          int from, int total, Wrap&& wrap, bool wrapped[2])
{
    wrapped[0] = wrapped[1] = false;
    if (from >= total) return;
    steadysaw::Run r[2];
    r[0].Begin(a, outA, scaleA);
    r[1].Begin(b, outB, scaleB);
    steadysaw::RunSide(r, from, total, wrap);
    r[0].End();
    r[1].End();
    wrapped[0] = r[0].wrapped;
    wrapped[1] = r[1].wrapped;
}
