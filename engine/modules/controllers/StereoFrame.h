#pragma once
// Frame-by-frame pieces of the modules that render a stereo output sample by sample: a sample
// written with its peak, and for the controllers that read their input under a set of knob
// ramps ("Inverter", "Mid/Side") the block's channels and the per-frame step of the ramps.
#include <cstddef>
#include <cstdint>

#include "ControllerUtil.h"
#include "Ramp.h"
#include "SignalBuffer.h"

namespace controllers {

// Sample y into out[i], its magnitude into the running peak (as MagnitudeBits).
inline void PutSample(float* out, int i, float y, uint32_t& peak)
{
    out[i] = y;
    const uint32_t b = MagnitudeBits(y);
    peak = b > peak ? b : peak;
}

// The channels of a block that renders the output's whole length: len frames out, of which the
// first inLen read the input (the rest read 0), the input's left and right channel (the left
// one again for a mono input) and the output's right channel (null for a mono output).
struct FrameChannels {
    int len;
    int inLen;
    const float* inLeft;
    const float* inRight;
    float* outRight;
};

inline FrameChannels FrameChannelsOf(const CSignalBuffer* in, CSignalBuffer* o)
{
    return FrameChannels{o->m_iLength, in->m_iLength < 0 ? 0 : in->m_iLength, in->m_pLeft,
                         in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft,
                         o->m_iChannels == 2 ? o->m_pRight : nullptr};
}

// One frame's step of the ramps: each one still moving advances; true when any did (the
// modulation is then read again).
template <size_t N>
inline bool AdvanceMoving(KRamp* const (&ramps)[N])
{
    bool moving = false;
    for (KRamp* r : ramps) {
        if (r->m_iRemaining != 0) {
            r->Advance();
            moving = true;
        }
    }
    return moving;
}

}   // namespace controllers
