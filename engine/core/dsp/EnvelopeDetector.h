#pragma once
// The level detector shared by the envelope follower and the dynamics effects: one state
// record (LevelDetector) with a windowed RMS measurement and an attack/release follower, and
// the conversion of attack and release times in milliseconds into one-pole coefficients.
//
// Times of 0..1000 ms are looked up in a process-wide table of 512 coefficients built for the
// engine's sample rate (BuildTimeConstantTable); entry i holds the coefficient of a time
// constant of i/511 s. Longer times are computed directly, with half the table's time scale:
// the direct time constant is (t + 0.5) / 2000 s. As soon as either time exceeds 1000 ms both
// coefficients come from the direct formula. Stored patches rely on that sound, so it stays.
//
// The table never changes under a reader: each rate gets its own table, built once and then
// published, so several engines (on several audio threads) may build and read at once. Which
// table is current is kept per thread: each engine's thread reads the table of its own rate.
// A module may instead take a handle to the table of its block's rate (TimeConstantsFor) and
// set its coefficients through it: then nothing another module does on the same thread in the
// middle of the block (a voice clone being constructed, say) changes the table it reads.
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define MERVANE_HAVE_RSQRT 1
#endif

#include "TimeRanges.h"

constexpr int kTimeConstantEntries = 512;
constexpr int kDetectorWindow = 64;   // groups of four frames in the RMS window (256 frames)

// The processor's reciprocal-square-root estimate (about 12 bits), refined by the caller.
inline float DetectorRsqrt(float y)
{
#ifdef MERVANE_HAVE_RSQRT
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(y)));
#else
    return 1.0f / std::sqrt(y);
#endif
}

struct LevelDetector {
    float m_fLevel = 0.0f;   // level of the current frame (RMS or peak): the follower's input
    float m_fEnvelope = 0.0f;   // the follower's output
    float m_fAccumulator = 0.0f;   // sum of the squares of the current group of four frames
    unsigned m_uCounter = 0;   // frames measured; every fourth closes a group
    float m_fWindow[kDetectorWindow] = {};   // mean squares of the last 64 groups (a ring)
    int m_iWindowIndex = 0;   // next ring slot, 0..63
    float m_fWindowSum = 0.0f;   // running sum of the ring
    float m_fAttack = 0.0f;   // coefficient while the level is above the envelope
    float m_fRelease = 0.0f;   // coefficient otherwise

    // Level, envelope, accumulator, counter and the RMS window back to 0; the coefficients stay.
    void Clear();

    // One frame of the RMS measurement, given the frame's square q: every fourth frame the
    // group's mean square enters the 64-group window and the level becomes the square root of
    // the window's mean (0 once the window sum falls below 1e-6). Other frames keep the level.
    void MeasureRms(float q)
    {
        MeasureRmsFrame(q, m_fAccumulator, m_uCounter, m_fWindow, m_iWindowIndex, m_fWindowSum, m_fLevel);
    }

    // The same on a detector's fields held elsewhere (a render loop's locals).
    static void MeasureRmsFrame(float q, float& accumulator, unsigned& counter, float* window, int& windowIndex,
                                float& windowSum, float& level)
    {
        accumulator += q;
        const unsigned before = counter++;
        if ((before & 3u) != 3u) return;
        const int slot = windowIndex & (kDetectorWindow - 1);
        const float m = accumulator * 0.25f;
        const float t = windowSum - window[slot] + m;
        // Rounding leaves a residue when the input falls silent: below this the sum is exactly 0.
        windowSum = (double)t >= 1e-6 ? t : 0.0f;
        window[slot] = m;
        windowIndex = (slot + 1) & (kDetectorWindow - 1);
        const float y = windowSum * 0.015625f;
        if (y > 0.0f) {
            const float r = DetectorRsqrt(y);
            const float yr = y * r;
            level = yr * (3.0f - yr * r) * 0.5f;   // sqrt(y) after one Newton step
        } else {
            level = 0.0f;
        }
        accumulator = 0.0f;
    }

    // One frame of the follower: the envelope moves towards the level with the attack
    // coefficient while the level is above it, else with the release coefficient.
    void Follow()
    {
        float c = m_fLevel > m_fEnvelope ? m_fAttack : m_fRelease;
        m_fEnvelope = (m_fEnvelope - m_fLevel) * c + m_fLevel;
    }
};

// Makes the table of the given rate the current one (building it the first time the rate is
// seen). Nothing happens while the current table was built for exactly this rate. A rate that
// is not a positive number counts as 44100 Hz.
void BuildTimeConstantTable(float rate);
// The same, in the form the dynamics effects call it (the record is not used).
void BuildTimeConstantTable(LevelDetector* unused, float rate);

// The table of one rate, taken at the start of a block. entries is null when every slot of the
// process holds another rate; the entries are then computed when they are looked up.
struct TimeConstants {
    const float* entries = nullptr;
    float rate = 44100.0f;
};

// The handle of the rate's table, building the table the first time the rate is seen (a rate
// that is not a positive number counts as 44100 Hz). The thread's current table is left alone.
TimeConstants TimeConstantsFor(float rate);

// Sets the record's two coefficients from attack and release times in ms. Negative (and NaN)
// times count as 0 ms. Both times up to 1000 ms: table entries 1 + int(t * 0.51000005) (0 ms
// entry 1, 1000 ms entry 511). Either above 1000 ms: both expf(-1999.9999 / ((t + 0.5) * sr))
// with the engine sample rate sr.
void SetEnvelopeCoefficients(LevelDetector* detector, float attackMs, float releaseMs);
// The same with the table of a handle; the direct formula uses the handle's rate.
void SetEnvelopeCoefficients(LevelDetector* detector, float attackMs, float releaseMs, const TimeConstants& table);

// The time ranges of the time knobs: TimeRanges.h.

// The calling thread's current table, for measurement and display: whether one was built, the
// rate it was built for (44100 before the first build) and entry i (0..511, bounded) of it.
bool TimeConstantTableBuilt();
float TimeConstantTableRate();
float TimeConstantEntry(int i);
