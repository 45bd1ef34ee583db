/*
 * Applies a left and a right level and a pan to the input, one block per GetData call. The
 * constructor builds the parameters from the table. GetData then pulls the parameter signals and,
 * frame by frame, takes each value from its modulation or else from its ramp. PanLawOf turns the
 * stored switch value into a law number, and LawGains turns that law and the pan into the two
 * gains, which stay in the object until the pan value changes. The peaks gathered on the way close
 * the block.
 */
#include "Stereo.h"

#include <cmath>
#include <initializer_list>
#include <new>

#include "ControllerUtil.h"
#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

// Indexed by the law number, so the order must match the cases of LawGains.
const char* const CStereo::kPanLawNames[CStereo::kPanLaws] = {"-0.0 dB", "-3.0 dB", "-4.5 dB", "-6.0 dB"};

using namespace controllers;

namespace {

// The slot order differs from the table's, where "Mod" stands before "Pan". "Mod" has to stay
// last: GetData fetches cursors for slots 0 to 2 alone.
enum { kSlotLeft = 0, kSlotRight = 1, kSlotPan = 2, kSlotMod = 3 };

// "Left" and "Right" show value x 200 and are modulated with a depth scaled by "Mod", which
// is saved before "Pan".
constexpr ParamTableRow kParams[] = {
    Param(&CStereo::m_pLeft, "Left", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayPercent, 0.0f, 200.0f)
        .DepthFrom(&CStereo::m_pMod),
    Param(&CStereo::m_pRight, "Right", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayPercent, 0.0f, 200.0f)
        .DepthFrom(&CStereo::m_pMod),
    Param(&CStereo::m_pMod, "Mod", "Left/Right Mod", kParamKnob | kParamMidiAmounts | kParamRangeIndex, 0.0f, 1.0f,
          0.5f)
        .Range(kRangeKindMultiplier)
        .Events(),
    Param(&CStereo::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CStereo::m_pInvert, "Stereo Invert", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStereo::m_pAntiPhase, "AntiPhase", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStereo::m_pPanLaw, "Pan Law", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
};

}   // namespace

int CStereo::PanLawOf(float value)
{
    if (!(value >= 0.0f)) return 0;   // negative or NaN
    // Checked before the cast, since converting a float too large for an int is undefined. Values
    // between are cut down: 2.7 selects law 2.
    if (value >= (float)(kPanLaws - 1)) return kPanLaws - 1;
    return (int)value;
}

void CStereo::LawGains(int law, float pan, float* left, float* right)
{
    // A modulated pan can leave -1..1; the roots and powers below need 0..1 per side.
    if (!(pan >= -1.0f)) pan = pan != pan ? 0.0f : -1.0f;
    if (pan > 1.0f) pan = 1.0f;
    // The two shares add up to 1. At the centre both are 0.5, which gives 1.0 for law 0, 0.707 for
    // law 1, 0.595 for law 2 and 0.5 for law 3.
    float xl = 0.5f - pan * 0.5f;
    float xr = 0.5f + pan * 0.5f;
    switch (law) {
    case 1:
        *left = std::sqrt(xl);
        *right = std::sqrt(xr);
        break;
    case 2:
        *left = std::pow(xl, 0.75f);
        *right = std::pow(xr, 0.75f);
        break;
    case 3:
        *left = xl;
        *right = xr;
        break;
    default:
        *left = 2.0f * xl;
        *right = 2.0f * xr;
        break;
    }
}

CStereo::CStereo()
{
    m_LeftRamp.Init(64);
    m_RightRamp.Init(64);
    m_PanRamp.Init(64);
    m_fGainLeft = m_fGainRight = 1.0f;

    MakeParams(kParams);

    FinishStereoController(this, "Stereo");
    CMachine::Reset();
}

CSignalBuffer* CStereo::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    if (!BeginBlock(this, n, m_bParamsMade, result)) return result;
    if (m_bSkippedBlock) {
        for (KRamp* r : {&m_LeftRamp, &m_RightRamp, &m_PanRamp}) r->SetIdle();
    }
    const bool invert = m_pInvert->m_fValue == 1.0f;
    const bool antiPhase = m_pAntiPhase->m_fValue == 1.0f;
    const int law = PanLawOf(m_pPanLaw->m_fValue);

    CSignalBuffer* in = nullptr;
    float* out = OpenInput(this, n, in, result);
    if (!out) return result;

    m_LeftRamp.SetTarget(GetParamSignal(kSlotLeft, m_pLeft, n));
    m_RightRamp.SetTarget(GetStereoParamSignal(kSlotRight, m_pRight, n));
    m_PanRamp.SetTarget(GetParamSignal(kSlotPan, m_pPan, n));
    GetParamSignal(kSlotMod, m_pMod, n);   // runs its sources; it is the depth of both levels
    EvaluateOutputLevel(n);
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;

    // Frames are computed as far as both buffers reach; a negative input length counts as 0. What
    // remains of the output is zeroed after the loop.
    int len = m_pOutput->m_iLength;
    if (in->m_iLength < len) len = in->m_iLength < 0 ? 0 : in->m_iLength;
    const bool stereoIn = in->m_iChannels == 2 && in->m_pRight;
    const float* inLeft = in->m_pLeft;
    const float* inRight = stereoIn ? in->m_pRight : in->m_pLeft;
    const bool stereoOut = m_pOutput->m_iChannels == 2;
    float* outLeft = out;
    float* outRight = stereoOut ? m_pOutput->m_pRight : nullptr;
    // The exchange is made by swapping the output pointers, so each input channel keeps its own
    // level and pan gain and just lands on the other side. A mono input has nothing to exchange.
    if (stereoOut && invert && stereoIn) {
        outLeft = m_pOutput->m_pRight;
        outRight = out;
    }

    const float* cursor[3];
    for (int s = 0; s < 3; s++) cursor[s] = ModCursor(this, s);

    uint32_t peak[2] = {0, 0};
    float lastPan = 0.0f;
    for (int i = 0; i < len; i++) {
        float l, r, pan;
        // The modulated value is also stored in the ramp, which therefore holds the last value
        // used once the modulation ends.
        if (cursor[kSlotLeft]) {
            l = m_LeftRamp.m_fValue = *cursor[kSlotLeft]++;
        } else {
            m_LeftRamp.Advance();
            l = m_LeftRamp.m_fValue;
        }
        if (cursor[kSlotRight]) {
            r = m_RightRamp.m_fValue = *cursor[kSlotRight]++;
        } else {
            m_RightRamp.Advance();
            r = m_RightRamp.m_fValue;
        }
        if (cursor[kSlotPan]) {
            pan = m_PanRamp.m_fValue = *cursor[kSlotPan]++;
        } else {
            m_PanRamp.Advance();
            pan = m_PanRamp.m_fValue;
        }
        // The roots and powers are costly, so they are redone only when the pan moves. Frame 0
        // always computes them, because the law may have changed since the last block.
        if (i == 0 || !KRamp::SameBits(pan, lastPan)) {
            LawGains(law, pan, &m_fGainLeft, &m_fGainRight);
            lastPan = pan;
        }
        if (!stereoOut) {
            float y = inLeft[i] * 2.0f * l;
            out[i] = y;
            uint32_t b = MagnitudeBits(y);
            if (b > peak[0]) peak[0] = b;
            continue;
        }
        // With both levels at 0.7, "AntiPhase" gives factors of 1.4 on the left and 0.6 on the
        // right.
        float rl = antiPhase ? 1.0f - r : r;
        float yl = inLeft[i] * 2.0f * l * m_fGainLeft;
        float yr = inRight[i] * 2.0f * rl * m_fGainRight;
        outLeft[i] = yl;
        outRight[i] = yr;
        uint32_t bl = MagnitudeBits(yl), br = MagnitudeBits(yr);
        if (bl > peak[0]) peak[0] = bl;
        if (br > peak[1]) peak[1] = br;
    }
    for (int i = len; i < m_pOutput->m_iLength; i++) {
        out[i] = 0.0f;
        if (stereoOut) m_pOutput->m_pRight[i] = 0.0f;
    }
    // peak[0] followed the left input's result, which went to the right channel when swapped, so
    // the peaks are exchanged to match the output channels.
    const bool swapped = outLeft != out;
    return CloseBlock(this, n, swapped ? peak[1] : peak[0], swapped ? peak[0] : peak[1]);
}
