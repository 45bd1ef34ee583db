#pragma once
// Helpers shared by the plain filter modules ("Comb", "Allpass", "Formant", "Shelving"): the
// signal of a parameter slot, the right-channel block value, the voice pitch accepted for a
// block, a channel passed through when a kernel is missing, and the block's silent and
// broken marks from the output's peaks.
#include "Machine.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/FilterCode.h"

namespace plainfilter {

// The silence gate's length in frames.
constexpr int kSilenceFrames = 256;

// The per-sample signal of a parameter slot in this block, or null when not modulated.
inline CSignalBuffer* SlotSignal(const CMachine* m, int slot)
{
    return m->m_bParamModulated[slot] ? m->m_pParamSignal[slot] : nullptr;
}

// The right channel's block value: the first sample of the signal's second channel (its only
// channel when mono), else the given value.
inline float SecondFirst(const CSignalBuffer* s, float otherwise)
{
    return s && s->m_pRight ? s->m_pRight[0] : otherwise;
}

// The voice pitch handed to the module with this block, when it holds n frames at its
// oversampling; else null.
inline CSignalBuffer* BlockPitch(const CMachine* m, int n)
{
    CSignalBuffer* p = m->m_pPitchSignal;
    if (!m->m_bHasPitchSignal || !p || !p->m_pLeft) return nullptr;
    int shift = p->m_iOversamplingLog2;
    shift = shift < 0 ? 0 : (shift > 4 ? 4 : shift);
    return ((long)n << shift) <= (long)p->m_iCapacity ? p : nullptr;
}

// Copies the input's channel to the output's and raises the output's peak.
inline void PassChannel(int channel, const CSignalBuffer* input, CSignalBuffer* output, int n)
{
    float* out = FilterChannel(output, channel);
    if (!out) return;
    const float* in = FilterChannel(input, channel);
    uint32_t peak = 0;
    for (int i = 0; i < n; i++) {
        const float y = in ? in[i] : 0.0f;
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;
    }
    uint32_t& p = output->m_uBlockPeak[FilterPeakIndex(output, channel)];
    if (peak > p) p = peak;
}

// Silent when every channel's peak is below 1e-30, broken when any exceeds 10000.
inline void MarkBlock(CSignalBuffer* output)
{
    const uint32_t p0 = output->m_uBlockPeak[0];
    const uint32_t p1 = output->m_iChannels == 2 ? output->m_uBlockPeak[1] : p0;
    output->m_bSilent = (p0 < kSignalSilentBits && p1 < kSignalSilentBits) ? 1 : 0;
    output->m_bBroken = (p0 > kSignalBrokenBits || p1 > kSignalBrokenBits) ? 1 : 0;
}

// The kernel's map mode for a curve option index i: "Exponential" (0) gives 1, "Parabolic"
// (1) gives 0, other indices themselves.
inline int MapModeOfOption(const CParam* p)
{
    const int i = p ? p->m_iRangeIndex : 0;
    return i < 2 ? 1 - i : i;
}

}   // namespace plainfilter
