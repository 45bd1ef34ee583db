/*
 * Multiplies each input sample by one gain, the product of two smoothed knobs, then adds a
 * smoothed constant. GetData opens the block, gives the four ramps their targets, advances them
 * together sample by sample while modulation may override them, and hands the peaks it gathers to
 * CloseBlock. The ramps are members, so a change still gliding at the end of a block carries into
 * the next.
 */
#include "Inverter.h"

#include <new>

#include "ControllerUtil.h"
#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "StereoFrame.h"

using namespace controllers;

namespace {

enum { kSlotAmp = 0, kSlotPolarity = 1, kSlotMod = 2, kSlotOffset = 3, kSlots = 4 };

// "Polarity" is modulated with a depth scaled by "Mod".
constexpr ParamTableRow kParams[] = {
    Param(&CInverter::m_pAmp, "Amp", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f).Display(kDisplayDb),
    Param(&CInverter::m_pPolarity, "Polarity", nullptr, kParamKnob, -1.0f, 1.0f, 1.0f).DepthFrom(&CInverter::m_pMod),
    Param(&CInverter::m_pMod, "Mod", "Modulation Depth", kParamKnob | kParamMidiAmounts | kParamRangeIndex, 0.0f, 1.0f,
          0.5f)
        .Range(kRangeKindMultiplier)
        .Events(),
    Param(&CInverter::m_pOffset, "Offset", "DC Offset", kParamKnob, -1.0f, 1.0f, 0.0f),
};

}   // namespace

CInverter::CInverter()
{
    // All four start with 64 steps; GetData sets the longer offset and polarity lengths in every
    // block.
    m_AmpRamp.Init(64);
    m_PolarityRamp.Init(64);
    m_ModRamp.Init(64);
    m_OffsetRamp.Init(64);

    MakeParams(kParams);

    FinishStereoController(this, "Inverter");
    CMachine::Reset();
}

CSignalBuffer* CInverter::GetData(int n)
{
    CSignalBuffer* in = nullptr;
    CSignalBuffer* result = nullptr;
    float* out = OpenInputBlock(this, n, m_bParamsMade, in, result);
    // Without an output pointer there is nothing to render, and the result OpenInputBlock left is
    // returned.
    if (!out) return result;

    m_OffsetRamp.SetSteps(4096);
    m_AmpRamp.SetTarget(GetParamSignal(kSlotAmp, m_pAmp, n));
    m_PolarityRamp.SetTarget(GetParamSignal(kSlotPolarity, m_pPolarity, n));
    m_ModRamp.SetTarget(GetParamSignal(kSlotMod, m_pMod, n));
    m_OffsetRamp.SetTarget(GetParamSignal(kSlotOffset, m_pOffset, n));
    m_PolarityRamp.SetSteps(1024);
    EvaluateOutputLevel(n);
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;

    // A shorter input block leaves the rest of the output at the offset alone.
    const auto [len, inLen, inLeft, inRight, outRight] = FrameChannelsOf(in, m_pOutput);

    const float* cursor[kSlots];
    for (int s = 0; s < kSlots; s++) cursor[s] = ModCursor(this, s);
    KRamp* ramps[kSlots] = {&m_AmpRamp, &m_PolarityRamp, &m_ModRamp, &m_OffsetRamp};

    uint32_t peakLeft = 0, peakRight = 0;
    for (int i = 0; i < len; i++) {
        const bool moving = AdvanceMoving(ramps);
        // Modulation is read on the first sample and while a ramp moves.
        if (i == 0 || moving) {
            // Amp and polarity modulation replaces the ramp's value at once, while depth and
            // offset modulation only moves the target and is still smoothed.
            if (cursor[kSlotAmp]) m_AmpRamp.m_fValue = *cursor[kSlotAmp]++;
            if (cursor[kSlotPolarity]) m_PolarityRamp.m_fValue = *cursor[kSlotPolarity]++;
            if (cursor[kSlotMod]) m_ModRamp.SetTarget(*cursor[kSlotMod]++);
            if (cursor[kSlotOffset]) m_OffsetRamp.SetTarget(*cursor[kSlotOffset]++);
        }
        // Amp 2 with polarity -0.5 gives -1, an inversion at unity level. Input 0.25 with offset
        // 0.1 then yields -0.15. The offset comes after the gain, so it remains when the gain is
        // 0.
        float g = m_PolarityRamp.m_fValue * m_AmpRamp.m_fValue;
        float offset = m_OffsetRamp.m_fValue;
        float l = (i < inLen ? inLeft[i] : 0.0f) * g + offset;
        PutSample(out, i, l, peakLeft);
        // The right input is read only when the output has a right channel; both sides share g and
        // offset.
        if (outRight) {
            float r = (i < inLen ? inRight[i] : 0.0f) * g + offset;
            PutSample(outRight, i, r, peakRight);
        }
    }
    return CloseBlock(this, n, peakLeft, peakRight);
}
