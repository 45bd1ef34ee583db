#pragma once
// The steady run of a band-limited saw or ramp on a MinBlepSync record: from sample `from` to
// `total` of a block whose increment and phase offset stay fixed, with no restart or restart
// fade pending. Per sample the same operations as the record's Advance, the saw's waveform
// step and Output, in the same order, with the running state in locals (the ring writes
// cannot disturb them); the record's members are brought up to date around each wrap, which
// goes through `wrap(o)`: the owner's Advance and waveform step (with the band-limited step
// the wrap adds to the ring). Writes outScale x the record's output to out[from .. total - 1]
// and returns whether the last sample wrapped.
//
// Inline and allocation-free: the audio thread's render loops.
#include "MinBlepSync.h"

template <class Wrap>
inline bool SteadySawRun(MinBlepSync& o, float* out, int from, int total, float outScale, Wrap&& wrap)
{
    if (from >= total) return false;
    const float offset = o.m_fPhaseOffset;
    const float step = offset + o.m_fIncrement;   // Advance adds these two first
    float* const ring = o.m_fRing;
    const int delay = o.m_iDelay;
    float phase = o.m_fPhase;
    float prev = o.m_fPrevPhase;
    float level = o.m_fLevel;
    int index = o.m_iIndex;
    int pending = o.m_iPending;
    bool wrapped = false;
    for (int k = from; k < total; ++k) {
        float p = step + phase;
        wrapped = p >= 1.0f || p < 0.0f;
        if (wrapped) {
            o.m_fPhase = phase;
            o.m_iIndex = index;
            o.m_iPending = pending;
            wrap(o);
            phase = o.m_fPhase;
            level = o.m_fLevel;
            pending = o.m_iPending;
        } else {
            if (p != p) p = 0.0f;
            phase = p;
            level = 0.5f - phase;
        }
        ring[(index + delay) & MinBlepSync::kRingMask] += level;
        const float y = ring[index];
        ring[index] = 0.0f;
        pending = pending > 1 ? pending - 1 : 0;
        index = (index + 1) & MinBlepSync::kRingMask;
        prev = phase;
        phase -= offset;
        out[k] = outScale * y;
    }
    o.m_fPhase = phase;
    o.m_fPrevPhase = prev;
    o.m_fLevel = level;
    o.m_iIndex = index;
    o.m_iPending = pending;
    return wrapped;
}
