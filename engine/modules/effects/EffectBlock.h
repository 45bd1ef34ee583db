#pragma once
// What the blocks of the effects on one input share beyond their opening (EffectFrame.h): the
// knob ramps' targets with the per-sample signals of their slots ("PitchShift", "Repeater"),
// and for the effects that render in three forms ("Delay", "Phaser") the block's channels and
// the call of the form chosen for the block. The forms are 0 (one channel), 1 (two channels of
// shared settings) and 2 (two channels with settings of their own); each renders with or
// without per-sample modulation.
#include <cstdint>
#include <type_traits>

#include "Machine.h"
#include "Param.h"
#include "Ramp.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"

namespace effects {

// Each slot's block value (params[k] in slot k) as the target of ramps[k], and the slot's
// per-sample signal into mod[k] (null where the slot is not modulated).
template <int N>
inline void TargetSlots(CMachine* m, KRamp* ramps, CParam* const (&params)[N], const float* (&mod)[N], int n)
{
    for (int k = 0; k < N; k++) {
        ramps[k].SetTarget(m->GetParamSignal(k, params[k], n));
        mod[k] = controllers::ModCursor(m, k);
    }
}

// What a block of these effects renders on: its frames, the input's and the output's channels
// and the output's peaks (as MagnitudeBits), with the per-sample signals of its kSlots
// parameter slots (null where a slot is not modulated) and their right-hand values.
template <int kSlots>
struct StereoBlock {
    int n;
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;
    const float* mod[kSlots];
    const float* modRight[kSlots];
    uint32_t peakL, peakR;
};

// The block's channels in b: the input's left and right channel (the left one again for a mono
// input), the output's (its right one null for a mono output, stereoOut false) and the peaks
// cleared.
template <class Block>
inline void SetBlockChannels(Block& b, const CSignalBuffer* in, CSignalBuffer* o, float* out, bool stereoOut)
{
    b.inL = in->m_pLeft;
    b.inR = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    b.outL = out;
    b.outR = stereoOut ? o->m_pRight : nullptr;
    b.peakL = b.peakR = 0;
}

// Calls render(form, modulated) with both as compile-time constants (std::integral_constant),
// so that each form is a render of its own.
template <class Render>
inline void RenderForm(int form, bool modulated, Render&& render)
{
    using std::false_type;
    using std::true_type;
    switch (form * 2 + (modulated ? 1 : 0)) {
    case 0: render(std::integral_constant<int, 0>(), false_type()); break;
    case 1: render(std::integral_constant<int, 0>(), true_type()); break;
    case 2: render(std::integral_constant<int, 1>(), false_type()); break;
    case 3: render(std::integral_constant<int, 1>(), true_type()); break;
    case 4: render(std::integral_constant<int, 2>(), false_type()); break;
    default: render(std::integral_constant<int, 2>(), true_type()); break;
    }
}

}   // namespace effects
