#pragma once
// What the blocks of the stereo effects on one input ("Bit Mangler", "Clipper", "Distortion",
// "Folder", "Maximizer", "PanSpread") share: the opening that keeps the block's input, the
// parameter values of the left channel with the check whether the right channel needs values
// of its own, the spans of the input and output channels the render reads and writes, and the
// silent frames after them.
#include <cstdint>

#include "Box.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"

namespace stereofx {

// BeginBlock and OpenInput, with the input also kept in `kept` once the block got past the
// render-once check (whether or not it is rendered). The output's first channel, or null when
// the block ends here with result what GetData returns.
inline float* OpenKeptInput(CMachine* m, int n, bool paramsOk, CSignalBuffer*& in, CSignalBuffer*& kept,
                            CSignalBuffer*& result)
{
    in = nullptr;
    if (!controllers::BeginBlock(m, n, paramsOk, result)) return nullptr;
    float* out = controllers::OpenInput(m, n, in, result);
    kept = in;
    return out;
}

// Whether any modulation source of p renders two channels (the modulation is then evaluated
// per channel).
inline bool StereoSources(const CParam* p)
{
    for (int i = 0; i < p->m_iSourceCount && i < kMaxModSources; i++) {
        const CBox* b = p->m_pSources[i];
        if (b && b->m_pMachine && b->m_pMachine->m_iChannels == 2) return true;
    }
    return false;
}

// The block's value of each parameter slot 0..N-1 (params[s] in slot s) for the left channel
// into left; true when the output has two channels and the right one needs values of its own:
// a slot modulated by a two-channel signal, or a parameter whose right value differs.
template <int N>
inline bool ReadLeftSlots(CMachine* m, CParam* const (&params)[N], int n, float (&left)[N])
{
    for (int s = 0; s < N; s++) left[s] = m->GetParamSignal(s, params[s], n, nullptr, false, StereoSources(params[s]));
    const CSignalBuffer* o = m->m_pOutput;
    if (!(o->m_iChannels == 2 && o->m_pRight)) return false;
    bool split = false;
    for (int s = 0; s < N; s++) {
        const bool modulated = m->m_bParamModulated[s] && m->m_pParamSignal[s];
        if ((modulated && m->m_pParamSignal[s]->m_iChannels == 2) || params[s]->m_fValue2 != params[s]->m_fValue)
            split = true;
    }
    return split;
}

// The channels of a block: the frames both the output and the input hold (len), the input's
// left and right channel (the left one again for a mono input) and the output's right channel
// (null for a mono output).
struct Channels {
    int len;
    const float* inL;
    const float* inR;
    float* outR;
};

inline Channels ChannelsOf(const CSignalBuffer* in, CSignalBuffer* o)
{
    int len = o->m_iLength;
    if (in->m_iLength < len) len = in->m_iLength < 0 ? 0 : in->m_iLength;
    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    return Channels{len, in->m_pLeft, in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft,
                    stereoOut ? o->m_pRight : nullptr};
}

// The output frames from `from` to the output's length set to 0, in both channels (outR may be
// null).
inline void ClearFrom(const CSignalBuffer* o, float* outL, float* outR, int from)
{
    for (int i = from; i < o->m_iLength; i++) {
        outL[i] = 0.0f;
        if (outR) outR[i] = 0.0f;
    }
}

}   // namespace stereofx
