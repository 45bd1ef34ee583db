#pragma once
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// KRamp: the linear smoother of one parameter value. A module or filter kernel keeps one
// record per smoothed value, sets a new target once per block (or per sample) and advances
// the record once per sample. A change of at least 1e-4 glides over `m_iSteps` samples and
// lands exactly on the target; a smaller one snaps. A fresh (idle) record takes its first
// target at once.
//
// The record is plain data (six 32-bit fields in this order) so that owners may embed it
// anywhere, copy it and read its value directly.

struct KRamp {
    int m_iSteps = 64;   // ramp length in samples
    float m_fStepRecip = 1.0f / 64;   // 1 / m_iSteps
    int m_iRemaining = -1;   // samples left; 0 at rest; -1 idle (the next target is taken at once)
    float m_fIncrement = 0.0f;   // change per sample while running
    float m_fTarget = 0.0f;   // the value being approached
    float m_fValue = 0.0f;   // the smoothed value the owner reads

    // The smallest change that glides instead of snapping (the single-precision 1e-4).
    static constexpr float kSnapLimit = 1e-4f;

    // Idle with the given length, value and target 0. A length below 1 counts as 1.
    void Init(int steps)
    {
        SetSteps(steps);
        m_iRemaining = -1;
        m_fIncrement = 0.0f;
        m_fTarget = 0.0f;
        m_fValue = 0.0f;
    }

    // Rewrites the length only; a running ramp keeps its count and increment.
    void SetSteps(int steps)
    {
        if (steps < 1) steps = 1;
        m_iSteps = steps;
        m_fStepRecip = 1.0f / (float)steps;
    }

    // Idle again: the next target is taken at once. Value and target stay.
    void SetIdle()
    {
        m_iRemaining = -1;
        m_fIncrement = 0.0f;
    }

    // Starts approaching a new target.
    void SetTarget(float t)
    {
        m_fTarget = t;
        if (m_iRemaining == -1) {
            m_fValue = t;
            return;
        }
        if (SameBits(t, m_fValue)) {   // also stops a running ramp where it stands
            m_iRemaining = 0;
            m_fIncrement = 0.0f;
            return;
        }
        float d = t - m_fValue;
        float magnitude = d < 0.0f ? -d : d;
        if (magnitude >= kSnapLimit) {
            m_fIncrement = d * m_fStepRecip;
            m_iRemaining = m_iSteps;
        } else {
            m_fValue = t;
            m_iRemaining = -1;
            m_fIncrement = 0.0f;
        }
    }

    // Moves the value one sample towards the target; the last step lands on it exactly.
    void Advance()
    {
        if (m_iRemaining < 0) {
            m_iRemaining = 0;
        } else if (m_iRemaining > 0) {
            m_fValue += m_fIncrement;
            if (--m_iRemaining == 0) m_fValue = m_fTarget;
        }
    }

    static bool SameBits(float a, float b)
    {
        unsigned ua, ub;
        std::memcpy(&ua, &a, sizeof ua);
        std::memcpy(&ub, &b, sizeof ub);
        return ua == ub;
    }

    bool IsIdle() const { return m_iRemaining < 0; }
    bool IsRunning() const { return m_iRemaining > 0; }

    // At rest on t: no sample left, a +0 increment, target and value t, bit for bit (what
    // SetTarget(t) and Advance() leave such a record as).
    bool RestsOn(float t) const
    {
#if defined(__SSE2__)
        int bits;
        std::memcpy(&bits, &t, sizeof bits);
        const __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m_iRemaining));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(have, _mm_set_epi32(bits, bits, 0, 0))) == 0xFFFF;
#else
        float zero = 0.0f;
        return m_iRemaining == 0 && SameBits(m_fIncrement, zero) && SameBits(m_fTarget, t) && SameBits(m_fValue, t);
#endif
    }
};
// RestsOn reads the four fields from m_iRemaining on as one 16-byte row.
static_assert(offsetof(KRamp, m_fIncrement) == offsetof(KRamp, m_iRemaining) + 4 &&
                  offsetof(KRamp, m_fTarget) == offsetof(KRamp, m_iRemaining) + 8 &&
                  offsetof(KRamp, m_fValue) == offsetof(KRamp, m_iRemaining) + 12,
              "KRamp fields out of order");
