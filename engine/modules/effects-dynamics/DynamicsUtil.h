#pragma once
// What the dynamics effects ("Compressor", "MultiComp", "Limiter") share: level and gain
// conversions in decibels through the engine's two level tables, the soft-knee gain computer
// of the compressors with its cache, the time-range choice of their attack and release knobs,
// the rotating monitor signal their panels show, and the end-of-block marks.
//
// All of it runs on the audio thread without allocating (the monitor signal is made by the
// module's constructor), but the monitor's handover to the panel, which the main thread makes.
#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "EnvelopeDetector.h"
#include "Ramp.h"
#include "Tables.h"

class CMachine;
class CParam;
class CSignalBuffer;

namespace dynamics {

// The opening of a block: the render-once check, a silent block when a parameter is missing,
// then the mixed input (null without one) into `in`. False when the block ends here: result is
// then what GetData returns.
bool OpenInput(CMachine* m, int n, bool paramsOk, CSignalBuffer*& in, CSignalBuffer*& result);

// Entry k of the engine's decibel table, 20 log10(k x 9/1024 + 2e-10); computed the same way
// when the tables are not built (a module outside an engine).
inline float DecibelEntry(int k)
{
    const float* t = g_LookupTables.m_pDecibel;
    return t ? t[k] : (float)(20.0 * std::log10(k * 0.0087890625 + 2e-10));
}

// Entry k of the engine's level table, 10^(0.004101563 k - 3).
inline float LevelEntry(int k)
{
    const float* t = g_LookupTables.m_pPow10;
    return t ? t[k] : (float)std::pow(10.0, k * 0.004101563 - 3.0);
}

// The two tables as the conversions read them: the engine's, or their values computed when
// the tables are not built (EngineTables); tables known to be built (ReadyTables, for a render
// loop that checked once).
struct EngineTables {
    float Decibel(int k) const { return DecibelEntry(k); }
    float Level(int k) const { return LevelEntry(k); }
};
struct ReadyTables {
    const float* decibel;
    const float* level;
    float Decibel(int k) const { return decibel[k]; }
    float Level(int k) const { return level[k]; }
};

// A table read at position p (at least 0): the entry `last` from there up, else the linear
// interpolation between the entries below and above p.
template <class Entry>
__attribute__((always_inline)) inline float ReadTable(float p, int last, Entry entry)
{
    if (p >= (float)last) return entry(last);
    const int k = (int)p;
    const float a = entry(k);
    return a + (entry(k + 1) - a) * (p - (float)k);
}

// Decibels of a level through the decibel table (entry k is the level k x 9/1024): levels
// below two table steps on a straight line from -46 dB at 0, levels from about 8.99 up read
// the last entry (about +19.1 dB), linear interpolation in between.
template <class Tables = EngineTables>
__attribute__((always_inline)) inline float LevelToDb(float x, const Tables& t = Tables())
{
    const float q = x * 113.77778f - 2.2755556e-8f;
    if (!(q >= 2.0f)) return x * 2616.889f - 46.0f + (q * 0.5f) * t.Decibel(2);   // table index 0 or 1
    return ReadTable(q, 1023, [&t](int k) { return t.Decibel(k); });
}

// The level table (-60 dB to about +23.9 dB) read at a position (y + 60) x 1024/84: 0 below
// position 1 (about -59.92 dB, NaN too), the entry 1022 from position 1022 up, interpolated in
// between.
template <class Tables = EngineTables>
__attribute__((always_inline)) inline float LevelAtPosition(float p, const Tables& t = Tables())
{
    if (!(p >= 1.0f)) return 0.0f;
    return ReadTable(p, 1022, [&t](int k) { return t.Level(k); });
}

// The level of a gain in dB through the level table.
template <class Tables = EngineTables>
__attribute__((always_inline)) inline float DbToLevel(float y, const Tables& t = Tables())
{
    return LevelAtPosition(y * 12.190476f + 731.4286f, t);
}

// The compressors' ratio knob (0..1) as the gain computer's slope 1 - 1/ratio, with the ratio
// 1 + 0.05 x 2^(8.629977 x value) (fast power of two).
float RatioSlope(float ratioValue);

// The soft-knee gain computer: threshold T (dB), knee half-width K (dB), slope S, and the two
// knee levels. Below the knee the gain is 1; above it S x (T - L) dB; inside it a parabola that
// meets both. The gain of the last envelope that reached the computer is kept, so an envelope
// that did not change costs nothing.
// A level detector's running values held in locals by a render loop (the window ring stays in
// the detector): Load takes them with the ring and the two coefficients, Store puts the running
// values back.
struct DetectorState {
    float level, envelope, accumulator, windowSum;
    unsigned counter;
    int windowIndex;
    float* window;
    float attack, release;

    void Load(LevelDetector& d)
    {
        level = d.m_fLevel;
        envelope = d.m_fEnvelope;
        accumulator = d.m_fAccumulator;
        windowSum = d.m_fWindowSum;
        counter = d.m_uCounter;
        windowIndex = d.m_iWindowIndex;
        window = d.m_fWindow;
        attack = d.m_fAttack;
        release = d.m_fRelease;
    }
    void Store(LevelDetector& d) const
    {
        d.m_fLevel = level;
        d.m_fEnvelope = envelope;
        d.m_fAccumulator = accumulator;
        d.m_fWindowSum = windowSum;
        d.m_uCounter = counter;
        d.m_iWindowIndex = windowIndex;
    }
};

struct SoftKnee {
    float m_fThreshold = 0.0f;   // T
    float m_fKnee = 0.5f;   // K
    float m_fSlope = 0.0f;   // S
    float m_fLowerLevel = 0.0f;   // level of T - K dB
    float m_fUpperLevel = 0.0f;   // level of T + K dB
    float m_fCachedGain = 0.0f;
    float m_fCachedEnvelope = 0.0f;

    // The cached envelope and gain of another copy of this knee (one a render loop ran on).
    void TakeCache(const SoftKnee& from)
    {
        m_fCachedGain = from.m_fCachedGain;
        m_fCachedEnvelope = from.m_fCachedEnvelope;
    }
    // T = 30 x thres - 30, K = 9.5 x knee + 0.5, S from the ratio knob, the knee levels.
    void Set(float thres, float knee, float ratio);
    // The target gain of an envelope (a level).
    float Gain(float envelope) { return Gain(envelope, EngineTables()); }
    template <class Tables>
    __attribute__((always_inline)) float Gain(float envelope, const Tables& t)
    {
        if (KRamp::SameBits(envelope, m_fCachedEnvelope)) return m_fCachedGain;
        if (envelope <= m_fLowerLevel) return 1.0f;
        const float lv = LevelToDb(envelope, t);
        float g;
        if (envelope >= m_fUpperLevel) {
            g = DbToLevel(m_fSlope * (m_fThreshold - lv), t);
        } else {
            const float u = (m_fKnee - m_fThreshold + lv) / m_fKnee;
            g = LevelAtPosition(u * u * (m_fKnee * -3.047619f * m_fSlope) + 731.4286f, t);
        }
        m_fCachedGain = g;
        m_fCachedEnvelope = envelope;
        return g;
    }

    // The gains of count envelopes in order, as count calls of Gain give them, the cache
    // included. Until the first envelope that is computed in full the cache may hold a gain of
    // earlier settings, so those go one by one; after it the cache holds only gains of these
    // settings and the rest go four at a time.
    void Gains(const float* envelope, float* gain, int count, const ReadyTables& t)
    {
        int i = 0;
        bool fresh = false;
        for (; i < count && !fresh; i++) {
            const float e = envelope[i];
            fresh = !KRamp::SameBits(e, m_fCachedEnvelope) && !(e <= m_fLowerLevel);
            gain[i] = Gain(e, t);
        }
        const int from = i;
        if (i + 4 <= count) {
            const Lanes lanes(*this, t);
            for (; i + 4 <= count; i += 4) _mm_storeu_ps(gain + i, Gains4(_mm_loadu_ps(envelope + i), lanes, t));
        }
        // The cache: the last envelope above the lower knee level.
        for (int j = i - 1; j >= from; j--)
            if (!(envelope[j] <= m_fLowerLevel)) {
                m_fCachedEnvelope = envelope[j];
                m_fCachedGain = gain[j];
                break;
            }
        for (; i < count; i++) gain[i] = Gain(envelope[i], t);
    }

private:
    // The settings and table ends Gains4 uses, in all four lanes (taken once for a run of
    // envelopes: the gains written in between cannot change them).
    struct Lanes {
        __m128 upper, lower, slope, threshold, kneeOffset, knee, parabola, decibel2, decibelEnd, levelEnd;
        Lanes(const SoftKnee& k, const ReadyTables& t)
            : upper(_mm_set1_ps(k.m_fUpperLevel)), lower(_mm_set1_ps(k.m_fLowerLevel)), slope(_mm_set1_ps(k.m_fSlope)),
              threshold(_mm_set1_ps(k.m_fThreshold)), kneeOffset(_mm_set1_ps(k.m_fKnee - k.m_fThreshold)),
              knee(_mm_set1_ps(k.m_fKnee)), parabola(_mm_set1_ps(k.m_fKnee * -3.047619f * k.m_fSlope)),
              decibel2(_mm_set1_ps(t.decibel[2])), decibelEnd(_mm_set1_ps(t.decibel[1023])),
              levelEnd(_mm_set1_ps(t.level[1022]))
        {
        }
    };
    // Gain's arithmetic on four envelopes lane by lane, without the cache.
    __attribute__((always_inline)) static __m128 Gains4(__m128 e, const Lanes& c, const ReadyTables& t)
    {
        // LevelToDb.
        const __m128 q = _mm_sub_ps(_mm_mul_ps(e, _mm_set1_ps(113.77778f)), _mm_set1_ps(2.2755556e-8f));
        const __m128 atLeast2 = _mm_cmpge_ps(q, _mm_set1_ps(2.0f));
        const __m128 top = _mm_cmpge_ps(q, _mm_set1_ps(1023.0f));
        const __m128 interp = Interpolate4(t.decibel, q, _mm_andnot_ps(top, atLeast2), 2.0f);
        const __m128 line = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(e, _mm_set1_ps(2616.889f)), _mm_set1_ps(46.0f)),
                                       _mm_mul_ps(_mm_mul_ps(q, _mm_set1_ps(0.5f)), c.decibel2));
        const __m128 lv = Select(atLeast2, Select(top, c.decibelEnd, interp), line);
        // Above the knee DbToLevel of S (T - L), inside it the parabola: both as table positions.
        const __m128 above = _mm_cmpge_ps(e, c.upper);
        const __m128 y = _mm_mul_ps(c.slope, _mm_sub_ps(c.threshold, lv));
        const __m128 pAbove = _mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(12.190476f)), _mm_set1_ps(731.4286f));
        const __m128 u = _mm_div_ps(_mm_add_ps(c.kneeOffset, lv), c.knee);
        const __m128 pKnee = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(u, u), c.parabola), _mm_set1_ps(731.4286f));
        const __m128 p = Select(above, pAbove, pKnee);
        // LevelAtPosition.
        const __m128 atLeast1 = _mm_cmpge_ps(p, _mm_set1_ps(1.0f));
        const __m128 end = _mm_cmpge_ps(p, _mm_set1_ps(1022.0f));
        const __m128 level = Interpolate4(t.level, p, _mm_andnot_ps(end, atLeast1), 1.0f);
        const __m128 g = _mm_and_ps(atLeast1, Select(end, c.levelEnd, level));
        // At or below the lower knee level the gain is 1.
        return Select(_mm_cmple_ps(e, c.lower), _mm_set1_ps(1.0f), g);
    }
    // The table interpolated at p in the lanes of `inside`; the other lanes read it at `low`,
    // a position inside the table (their result is replaced by the caller).
    __attribute__((always_inline)) static __m128 Interpolate4(const float* table, __m128 p, __m128 inside, float low)
    {
        const __m128 pm = Select(inside, p, _mm_set1_ps(low));
        const __m128i k = _mm_cvttps_epi32(pm);
        __m128 a, next;
        Gather(table, k, a, next);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(next, a), _mm_sub_ps(pm, _mm_cvtepi32_ps(k))));
    }
    // Entries k and k + 1 of a table for each lane's index k: the pairs are read as one 64-bit
    // load each and sorted into the lanes in registers.
    __attribute__((always_inline)) static void Gather(const float* table, __m128i k, __m128& at, __m128& next)
    {
        auto pair = [table](int i) {
            double d;
            std::memcpy(&d, table + i, sizeof d);
            return _mm_castpd_ps(_mm_set_sd(d));
        };
        const __m128 p0 = pair(_mm_cvtsi128_si32(k));
        const __m128 p1 = pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, _MM_SHUFFLE(1, 1, 1, 1))));
        const __m128 p2 = pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, _MM_SHUFFLE(2, 2, 2, 2))));
        const __m128 p3 = pair(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, _MM_SHUFFLE(3, 3, 3, 3))));
        const __m128 u01 = _mm_unpacklo_ps(p0, p1);   // k0, k1, k0 + 1, k1 + 1
        const __m128 u23 = _mm_unpacklo_ps(p2, p3);
        at = _mm_movelh_ps(u01, u23);
        next = _mm_movehl_ps(u23, u01);
    }
    static __m128 Select(__m128 mask, __m128 x, __m128 y)
    {
        return _mm_or_ps(_mm_and_ps(mask, x), _mm_andnot_ps(mask, y));
    }
};

// The gains of count envelopes in order through a gain computer, as count calls of its Gain.
inline void GainsOf(SoftKnee& knee, const float* envelope, float* gain, int count, const ReadyTables& t)
{
    knee.Gains(envelope, gain, count, t);
}
inline void GainsOf(SoftKnee& knee, const float* envelope, float* gain, int count, const EngineTables& t)
{
    for (int i = 0; i < count; i++) gain[i] = knee.Gain(envelope[i], t);
}

// The time range (ms) a time knob's range option chooses, its stored index bounded.
float TimeRange(const CParam* p);
// The knob's value text: value x range in ms, the time the detector uses.
void ShowTime(CParam* p, float rangeMs);

// The frames of a monitor signal's block.
constexpr int kMonitorFrames = 256;

// A monitor signal of 256 frames, one channel, whose storage holds three blocks so that the
// panel reads a finished block while the next one is written. False when memory is short (the
// module then writes no monitor).
bool MakeRotatingMonitor(CSignalBuffer* monitor);
// The next block's part for writing, with n frames (at most the capacity).
void AdvanceMonitorWrite(CSignalBuffer* monitor, int n);
// After the block: the part just written becomes the one the panel reads.
void AdvanceMonitorRead(CSignalBuffer* monitor);

// The panel never reads the monitor signal the render writes: at the end of each block that
// wrote it, the module hands its finished block (the part AdvanceMonitorRead made the panel's,
// or the whole block of a monitor without a history) over through a display snapshot
// (CDisplayHandover, blocks of kMonitorFrames frames), which the panel's meter takes and draws
// from.

// |x| as float bits, for the block peaks.
inline uint32_t MagnitudeBits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u & 0x7FFFFFFFu;
}

// The largest MagnitudeBits of x[from .. to) and peak, four samples at a time (magnitude bits
// are non-negative as signed words, so a signed maximum keeps the largest).
inline uint32_t PeakBits(const float* x, int from, int to, uint32_t peak)
{
    int i = from;
    if (to - from >= 8) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128i m = _mm_set1_epi32((int)(peak & 0x7FFFFFFFu));
        for (; i + 4 <= to; i += 4) {
            const __m128i b = _mm_castps_si128(_mm_and_ps(_mm_loadu_ps(x + i), magnitude));
            const __m128i more = _mm_cmpgt_epi32(b, m);
            m = _mm_or_si128(_mm_and_si128(more, b), _mm_andnot_si128(more, m));
        }
        alignas(16) uint32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), m);
        for (uint32_t w : v) peak = w > peak ? w : peak;
    }
    for (; i < to; i++) {
        const uint32_t b = MagnitudeBits(x[i]);
        peak = b > peak ? b : peak;
    }
    return peak;
}

// The silent and broken marks of an output from its channel peaks (float bits of |x|).
void MarkOutput(CSignalBuffer* output, uint32_t peakLeft, uint32_t peakRight);

// Frames from the start of a block during which any of the ramps still moves (an idle ramp
// comes to rest on the first): beyond them advancing the ramps changes nothing.
inline int MovingFrames(const KRamp* ramps, int count)
{
    int frames = 0;
    for (int k = 0; k < count; k++) {
        const int r = ramps[k].m_iRemaining < 0 ? 1 : ramps[k].m_iRemaining;
        frames = r > frames ? r : frames;
    }
    return frames;
}

// The ramps' step at sample i of a block of `frames` samples. While any may still move
// (i < *moving) each advances; on the first sample and after any moved, the next sample of
// each modulation signal (mod[k], null for none) becomes its ramp's target, and *moving grows
// to cover the new targets. True when the ramps' values may have changed since the last step.
inline bool StepRamps(KRamp* ramps, int count, const float* const* mod, int i, int frames, int* read, int* moving)
{
    bool moved = i == 0;
    if (i < *moving)
        for (int k = 0; k < count; k++) {
            if (ramps[k].m_iRemaining != 0) moved = true;
            ramps[k].Advance();
        }
    if (moved && *read < frames) {
        bool retargeted = false;
        for (int k = 0; k < count; k++)
            if (mod[k]) {
                ramps[k].SetTarget(mod[k][*read]);
                retargeted = true;
            }
        ++*read;
        if (retargeted) {
            const int more = i + 1 + MovingFrames(ramps, count);
            *moving = more > *moving ? more : *moving;
        }
    }
    return moved;
}

// A value kept within [lo, hi]; NaN gives lo.
inline float Bounded(float x, float lo, float hi)
{
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

}   // namespace dynamics
