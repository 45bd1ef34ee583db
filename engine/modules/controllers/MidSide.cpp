/*
 * Renders one block per call: the input is pulled, four ramps are aimed at the current parameter
 * values, and a sample loop weights the sum and the difference of the two channels and rebuilds
 * the outputs. The parameter table fills the members that GetData reads, so the constructor has to
 * run it first. The slot constants tie parameter signals, modulation cursors and the ramp array
 * together, which means their order must agree everywhere. Both output peaks are gathered in the
 * loop and handed over when the block is closed.
 */
#include "MidSide.h"

#include <initializer_list>
#include <new>

#include "ControllerUtil.h"
#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "StereoFrame.h"
#include "modules/PanLaw.h"

const char* const CMidSide::kModeNames[3] = {"Mix", "Mid Only", "Side Only"};
const char* const CMidSide::kTypeNames[2] = {"Stereo", "Mono"};

using namespace controllers;

namespace {

enum { kSlotMid = 0, kSlotSide = 1, kSlotPolarity = 2, kSlotPan = 3, kSlots = 4 };

constexpr ParamTableRow kParams[] = {
    Param(&CMidSide::m_pMid, "Mid", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f).Display(kDisplayDb),
    Param(&CMidSide::m_pSide, "Side", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f).Display(kDisplayDb),
    Param(&CMidSide::m_pPolarity, "Polarity", nullptr, kParamKnob, -1.0f, 1.0f, 1.0f),
    Param(&CMidSide::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CMidSide::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&CMidSide::m_pType, "Type", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CMidSide::CMidSide()
{
    m_MidRamp.Init(64);
    m_SideRamp.Init(64);
    m_PolarityRamp.Init(64);
    m_PanRamp.Init(64);

    MakeParams(kParams);

    FinishStereoController(this, "Mid/Side");
    CMachine::Reset();
}

CSignalBuffer* CMidSide::GetData(int n)
{
    CSignalBuffer* in = nullptr;
    CSignalBuffer* result = nullptr;
    float* out = OpenInputBlock(this, n, m_bParamsMade, in, result);
    if (!out) return result;

    const bool mono = m_pType->m_fValue == 1.0f;
    // "Mode" values other than 1 and 2 (3 and 4 by the range, anything from a damaged patch)
    // act as "Mix".
    const float modeValue = m_pMode->m_fValue;
    // Truncation makes 2.7 select mode 2. A NaN fails both comparisons and falls back to the mix.
    const int mode = modeValue >= 1.0f && modeValue < 3.0f ? (int)modeValue : kModeMix;
    m_MidRamp.SetTarget(GetParamSignal(kSlotMid, m_pMid, n));
    m_SideRamp.SetTarget(GetParamSignal(kSlotSide, m_pSide, n));
    m_PolarityRamp.SetTarget(GetParamSignal(kSlotPolarity, m_pPolarity, n));
    m_PanRamp.SetTarget(GetParamSignal(kSlotPan, m_pPan, n));
    m_PolarityRamp.SetSteps(1024);
    m_PanRamp.SetSteps(256);
    EvaluateOutputLevel(n);
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;

    const auto [len, inLen, inLeft, inRight, outRight] = FrameChannelsOf(in, m_pOutput);

    const float* cursor[kSlots];
    for (int s = 0; s < kSlots; s++) cursor[s] = ModCursor(this, s);
    KRamp* ramps[kSlots] = {&m_MidRamp, &m_SideRamp, &m_PolarityRamp, &m_PanRamp};

    uint32_t peakLeft = 0, peakRight = 0;
    for (int i = 0; i < len; i++) {
        const bool moving = AdvanceMoving(ramps);
        // Modulation is read on the first sample and while a ramp moves.
        if (i == 0 || moving) {
            for (int s = 0; s < kSlots; s++)
                if (cursor[s]) ramps[s]->SetTarget(*cursor[s]++);
        }
        // An input shorter than the output block is continued with zeros, so the loop never reads
        // past its end.
        float l = i < inLen ? inLeft[i] : 0.0f;
        float r = i < inLen ? inRight[i] : 0.0f;
        float midGain = mode == kModeSideOnly ? 0.0f : m_MidRamp.m_fValue;
        float sideGain = mode == kModeMidOnly ? 0.0f : m_SideRamp.m_fValue * m_PolarityRamp.m_fValue;
        float mid = (l + r) * midGain;
        float side = (l - r) * sideGain;
        // The half undoes the doubling of sum and difference. With unit gains, left 1.0 and right
        // 0.5 give mid 1.5 and side 0.5, and come back as 1.0 and 0.5.
        float ol = (mid + side) * 0.5f;
        float orr = (mid - side) * 0.5f;
        if (mono) ol = orr = (ol + orr) * 0.5f;
        // Panning needs a second channel; a mono output keeps the left result without pan gains.
        if (outRight) {
            float pl, pr;
            PanGains(m_PanRamp.m_fValue, &pl, &pr);
            ol *= pl;
            orr *= pr;
            PutSample(outRight, i, orr, peakRight);
        }
        PutSample(out, i, ol, peakLeft);
    }
    return CloseBlock(this, n, peakLeft, peakRight);
}
