#pragma once
#include <cstring>
// KRamp: the linear smoother of one parameter value. A module or filter kernel keeps one
// record per smoothed value, sets a new target once per block (or per sample) and advances
// the record once per sample. A change of at least 1e-4 ramps over the record's steps and
// lands exactly on the target; a smaller change snaps.
//
// The record is plain data (six 32-bit fields in this order) so that owners may embed it
// anywhere, copy it and read its value directly.

struct KRamp {
    int m_iSteps = 64;             // ramp length in samples
    float m_fInvSteps = 1.0f / 64; // 1 / m_iSteps
    int m_iRemaining = -1;         // samples left in the running ramp; 0 at rest; -1 idle (next target is taken at once)
    float m_fStep = 0.0f;          // change per sample while a ramp runs
    float m_fTarget = 0.0f;        // the value being approached
    float m_fValue = 0.0f;         // the smoothed value the owner reads

    // The smallest change that ramps instead of snapping (the single-precision 1e-4).
    static constexpr float kSnapLimit = 1e-4f;

    // Owner set-up: N steps, idle, everything at 0. A non-positive N counts as 1.
    void Init(int steps) {
        SetSteps(steps);
        m_iRemaining = -1;
        m_fStep = 0.0f;
        m_fTarget = 0.0f;
        m_fValue = 0.0f;
    }

    // Rewrites the ramp length; a ramp in progress keeps its count and increment.
    void SetSteps(int steps) {
        if (steps < 1) steps = 1;
        m_iSteps = steps;
        m_fInvSteps = 1.0f / (float)steps;
    }

    // Makes the record idle: the next target is taken at once.
    void Reset() {
        m_iRemaining = -1;
        m_fStep = 0.0f;
    }

    // Starts approaching a new target.
    void SetTarget(float x) {
        m_fTarget = x;
        if (m_iRemaining == -1) {
            m_fValue = x;
            return;
        }
        if (SameBits(x, m_fValue)) {
            m_iRemaining = 0;
            m_fStep = 0.0f;
            return;
        }
        float d = x - m_fValue;
        float magnitude = d < 0.0f ? -d : d;
        if (magnitude >= kSnapLimit) {
            m_fStep = d * m_fInvSteps;
            m_iRemaining = m_iSteps;
        } else {
            m_fValue = x;
            m_iRemaining = -1;
            m_fStep = 0.0f;
        }
    }

    // Moves the value one sample towards the target.
    void Advance() {
        if (m_iRemaining == 0) return;
        if (m_iRemaining < 0) {
            m_iRemaining = 0;
            return;
        }
        m_fValue += m_fStep;
        if (--m_iRemaining == 0) m_fValue = m_fTarget;
    }

    // True while a ramp is running.
    bool IsMoving() const { return m_iRemaining > 0; }

private:
    static bool SameBits(float a, float b) {
        unsigned x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
    }
};
