#pragma once
// One sample of an "Osc 2" oscillator once its owner has set the increment, the phase offset
// and the pulse-width target of its MinBlepSync record and called Advance: the waveform step
// (the naive level the record holds and the band-limited steps and corners it adds to its
// ring), the restart time that oscillator 1 hands to oscillator 2, and the hard sync by which
// oscillator 2 restarts whenever oscillator 1 completes a cycle.
//
// Naive levels run -0.5..0.5; the owner turns the record's output o into -2 o for "Saw" and
// "Square" and 2 o for the others, so "Saw" rises from -1 to 1, "Ramp" falls from 1 to -1,
// "Square" is -1 below the pulse width and 1 above it, "Tri" rises from -1 at phase 0 to 1 at
// the pulse width and falls back, and "Sine" is sin(2 pi phase).
//
// Inline, allocation-free steps of the audio thread's render loop.
#include <cmath>
#include <cstdint>

#include "FastMath.h"
#include "MinBlepSync.h"

// Waveform numbers of an oscillator (0 ... 5): the integer part of its "Waveform" value. 4 and 5
// are both the sine; larger values are never rendered.
enum : int { kOsc2Saw, kOsc2Square, kOsc2Tri, kOsc2Ramp, kOsc2Sine, kOsc2LastWaveform };

// Added to a restart time so that a wrap exactly at phase 0 still marks a restart (the float
// 9.99999968e-21).
constexpr float kOsc2SyncMark = 1e-20f;

// x brought into [0, 1): 1 is added while x is negative (a negative zero is not) and subtracted
// while it is 1.0 or more. Values far out of range (or not finite) take their fractional part
// (or 0), so the loops always end.
inline float Osc2Reduce(float x)
{
    if (!(std::fabs(x) < 64.0f)) x = std::isfinite(x) ? x - std::floor(x) : 0.0f;
    while (x < 0.0f) x += 1.0f;
    while (x >= 1.0f) x -= 1.0f;
    return x;
}

// Limits a step or corner amplitude to -1..1.
inline float Osc2Clamp1(float x)
{
    x = x > -1.0f ? x : -1.0f;   // not a number: -1 (the residual is dropped anyway)
    return x < 1.0f ? x : 1.0f;
}

// The corner size of the triangle: the change of slope per sample at its peak or trough.
inline float Osc2Corner(const MinBlepSync& o)
{
    return Osc2Clamp1((o.m_fInvPulseWidth + o.m_fInvRestWidth) * std::fabs(o.m_fIncrement));
}

// The restart time after Advance returned w: the time in samples since the phase passed 0,
// marked non-zero by kOsc2SyncMark; 0 when the phase did not wrap.
inline float Osc2RestartTime(const MinBlepSync& o, int w)
{
    return w != 0 ? o.m_fPhase / o.m_fIncrement + kOsc2SyncMark : 0.0f;
}

// Whether a restart time of oscillator 1 restarts oscillator 2: its bit pattern, read unsigned,
// is at least that of kOsc2SyncMark, so every negative value counts as well.
inline bool Osc2SyncDue(float restartTime)
{
    return BitsFromFloat(restartTime) >= BitsFromFloat(kOsc2SyncMark);
}

// The free-running waveform step after Advance returned the wrap direction w.
inline void Osc2WaveStep(MinBlepSync& o, int w)
{
    const float p = o.m_fPhase;
    const float sign = w < 0 ? -1.0f : 1.0f;   // the jump of a wrap in the naive level
    switch (o.m_iWaveform) {
    case kOsc2Saw:
    case kOsc2Ramp:
        if (w != 0) o.AddBlep(w > 0 ? p : 1.0f - p, sign);
        o.m_fLevel = 0.5f - p;
        break;

    case kOsc2Square: {
        const float pw = o.m_fPulseWidth;
        if (w != 0) {
            const bool high = p < pw;
            const float level = high ? 0.5f : -0.5f;
            if (level != o.m_fLevel) o.AddBlep(w > 0 ? p : 1.0f - p, sign);
            o.m_fLevel = level;
            o.m_iSegment = high ? 0 : 1;
        } else {
            const bool down = p < o.m_fPrevPhase;   // the phase moved backward
            if (o.m_iSegment == 1 && p < pw) {
                if (o.m_fLevel != 0.5f) {
                    const float x = Osc2Reduce(p - pw);
                    o.AddBlep(down ? 1.0f - x : x, down ? 1.0f : -1.0f);
                }
                o.m_fLevel = 0.5f;
                o.m_iSegment = 0;
            } else if (o.m_iSegment == 0 && p >= pw) {
                if (o.m_fLevel != -0.5f) {
                    const float x = Osc2Reduce(p - pw);
                    o.AddBlep(down ? 1.0f - x : x, down ? 1.0f : -1.0f);
                }
                o.m_fLevel = -0.5f;
                o.m_iSegment = 1;
            }
        }
        break;
    }

    case kOsc2Tri: {
        const float pw = o.m_fPulseWidth;
        const float c = Osc2Corner(o);
        if (o.m_iSegment == 1) {   // falling
            if (w == 0) {
                o.m_fLevel = (pw - p) * o.m_fInvRestWidth + 0.5f;
                if (p < pw) {   // back over the peak
                    o.m_fLevel = p * o.m_fInvPulseWidth - 0.5f;
                    o.AddBlamp(pw - p, -c);
                    o.m_iSegment = 0;
                }
            } else if (w > 0) {   // through the trough; a peak in the same sample follows next sample
                o.m_fLevel = p * o.m_fInvPulseWidth - 0.5f;
                o.AddBlamp(p, c);
                o.m_iSegment = 0;
            } else {
                o.m_fLevel = (pw - p) * o.m_fInvRestWidth + 0.5f;
                o.AddBlamp(1.0f - Osc2Reduce(p - pw), -c);
            }
        } else {   // rising
            if (w == 0) {
                o.m_fLevel = p * o.m_fInvPulseWidth - 0.5f;
                if (p >= pw) {   // over the peak
                    const float x = p - pw;
                    o.m_fLevel = 0.5f - x * o.m_fInvRestWidth;
                    o.AddBlamp(x, -c);
                    o.m_iSegment = 1;
                }
            } else if (w < 0) {   // back through the trough
                o.m_fLevel = (pw - p) * o.m_fInvRestWidth + 0.5f;
                o.AddBlamp(1.0f - p, c);
                o.m_iSegment = 1;
            } else {
                o.m_fLevel = p * o.m_fInvPulseWidth - 0.5f;
                const float x = Osc2Reduce(p - pw);
                o.AddBlamp(x, -c);
                if (p >= pw) {
                    o.m_fLevel = 0.5f - (p - pw) * o.m_fInvRestWidth;
                    o.AddBlamp(x, -c);
                    o.m_iSegment = 1;
                }
            }
        }
        break;
    }

    case kOsc2Sine:
    case kOsc2LastWaveform: o.m_fLevel = 0.5f * sinf(p * 6.283185f); break;

    default: break;
    }
}

// The hard-sync step of oscillator 2, in place of its free-running step, when oscillator 1's
// restart time r is due (Osc2SyncDue). w is the wrap direction Advance returned and q the
// phase Advance computed before bringing it into [0, 1).
inline void Osc2SyncStep(MinBlepSync& o, int w, float q, float r)
{
    const float inc = o.m_fIncrement;
    const bool backward = q < 0.0f;   // the advanced phase was negative
    switch (o.m_iWaveform) {
    case kOsc2Saw:
    case kOsc2Ramp: {
        const float s = (r - kOsc2SyncMark) * inc;   // phase run since the restart
        const float b = q - s;   // phase at the restart instant
        const float phase = Osc2Reduce(s);
        if ((int32_t)BitsFromFloat(b) < (int32_t)BitsFromFloat(1.0f)) {
            o.AddBlep(Osc2Reduce(b), Osc2Clamp1(b - phase));
        } else {
            // The oscillator wrapped before the restart within this sample: the wrap's jump
            // where it happened, then the restart's jump from the phase past the wrap.
            const float past = Osc2Reduce(b);
            o.AddBlep(past + s, 1.0f);
            o.AddBlep(past, Osc2Clamp1(past - phase));
        }
        o.m_fPhase = phase;
        o.m_fLevel = 0.5f - phase;
        break;
    }

    case kOsc2Sine:
    case kOsc2LastWaveform: {
        const float s = std::fabs(inc) * (r - kOsc2SyncMark);
        const float b = Osc2Reduce(q - s);
        const float phase = Osc2Reduce(s);
        const float level = 0.5f * sinf(phase * 6.283185f);
        const float jump = level - o.m_fLevel;
        o.AddBlep(w == -1 ? 1.0f - b : b, Osc2Clamp1(backward ? -jump : jump));
        o.m_fPhase = phase;
        o.m_fLevel = level;
        break;
    }

    case kOsc2Tri: {
        const float s = r * inc;
        const float phase = Osc2Reduce(s);
        float b = q - s;
        const float l0 = o.m_fLevel;
        const float pw = o.m_fPulseWidth;
        const float c = Osc2Corner(o);
        auto at = [backward](float x) { return backward ? 1.0f - x : x; };
        int segment = o.m_iSegment;
        if (segment == 1) {
            if (b >= 1.0f) {   // passed its own trough before the restart
                b -= 1.0f;
                o.AddBlamp(at(Osc2Reduce(s + b)), c);
                segment = 0;
                if (b >= pw) {   // and the peak as well
                    o.AddBlamp(at(Osc2Reduce(b - pw + s)), -c);
                    segment = 1;
                }
            }
        } else {
            if (b >= pw) {   // passed the peak before the restart
                o.AddBlamp(at(Osc2Reduce(b - pw + s)), -c);
                segment = 1;
            }
            if (b >= 1.0f) {   // and the trough as well
                b -= 1.0f;
                o.AddBlamp(at(Osc2Reduce(s + b)), c);
                segment = 0;
            }
        }
        if (segment == 1) o.AddBlamp(at(Osc2Reduce(s)), c);   // falling at the restart: back to rising
        float level = phase * o.m_fInvPulseWidth - 0.5f;
        segment = 0;
        if (phase >= pw) {
            level = 0.5f - (phase - pw) * o.m_fInvRestWidth;
            o.AddBlamp(at(Osc2Reduce(phase - pw)), -c);
            segment = 1;
        }
        const float jump = level - l0;
        const float rb = Osc2Reduce(b);
        o.AddBlep(backward ? 1.0f - rb : rb, Osc2Clamp1(backward ? -jump : jump));
        o.m_fPhase = phase;
        o.m_fLevel = level;
        o.m_iSegment = segment;
        break;
    }

    case kOsc2Square: {
        // The phase restarts as for the other waveforms. The level just before the restart
        // instant is the square's at the phase reached then; the jumps on the way (an edge
        // passed before the restart, the restart to the high part, the pulse edge passed after
        // it) are each placed at the phase run since they happened.
        const float s = (r - kOsc2SyncMark) * inc;
        const float phase = Osc2Reduce(s);
        const float since = std::fabs(s);   // phase run since the restart
        const float before = Osc2Reduce(q - s);
        const float pw = o.m_fPulseWidth;
        const float l0 = o.m_fLevel;
        const float lb = before < pw ? 0.5f : -0.5f;
        if (lb != l0) {
            float x;   // phase run from the edge passed to the restart instant
            if (!backward)
                x = lb < 0.0f ? before - pw : before;
            else
                x = lb > 0.0f ? pw - before : 1.0f - before;
            o.AddBlep(std::fabs(x) + since, lb - l0);
        }
        if (lb != 0.5f) o.AddBlep(since, 0.5f - lb);   // the restart starts high (phase 0)
        const bool high = phase < pw;
        if (!high) o.AddBlep(backward ? since : phase - pw, -1.0f);
        o.m_fPhase = phase;
        o.m_fLevel = high ? 0.5f : -0.5f;
        o.m_iSegment = high ? 0 : 1;
        break;
    }

    default: break;
    }
}
