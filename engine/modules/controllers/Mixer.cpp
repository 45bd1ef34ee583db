/*
 * Pulls the inputs of the box, weights the first two against each other, joins them by the
 * selected rule, and applies level and pan per sample while collecting the peaks. GetData checks
 * each heard input before it takes channel pointers, and from then on a null left pointer means
 * that the input takes no part. MixTypeOf turns the stored selector into a rule before the loop,
 * so one block uses one rule throughout. The ramps supply smoothed values unless a modulation
 * cursor overwrites them sample by sample.
 */
#include "Mixer.h"

#include <cmath>
#include <initializer_list>
#include <new>

#include "ControllerUtil.h"
#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "StereoFrame.h"
#include "modules/PanLaw.h"

const char* const CMixer::kMixTypeNames[CMixer::kMixTypes] = {"Add", "Sub", "Ringmod", "2*Mono", "Xor", "Greater"};

using namespace controllers;

namespace {

enum { kSlotMix = 0, kSlotAmp = 1, kSlotPan = 2, kSlotMod = 3 };

constexpr float kAmpFloor = 1e-18f;
constexpr float kXorScale = 32767.0f;
constexpr float kXorBack = 3.0518509e-05f;   // 1 / 32767

// "Amp" shows value x 200; "Mix" is modulated with a depth scaled by "Mod".
constexpr ParamTableRow kParams[] = {
    Param(&CMixer::m_pAmp, "Amp", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f).Display(kDisplayPercent, 0.0f, 200.0f),
    Param(&CMixer::m_pMix, "Mix", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f).DepthFrom(&CMixer::m_pMod),
    Param(&CMixer::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CMixer::m_pMod, "Mod", "Mix Mod", kParamKnob | kParamMidiAmounts | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindMultiplier)
        .Events(),
    Param(&CMixer::m_pMixType, "Mix Type", nullptr, kParamKindSwitch, 0.0f, 5.0f, 0.0f),
};

// A sample scaled to 16-bit steps, truncated toward zero; values beyond the int range (a
// broken input passes the first-sample test only at sample 0) saturate.
inline int32_t XorWord(float x)
{
    // The limits are the floats next to the int range, because converting a value outside that
    // range is undefined in C++. The first test is negated so that NaN enters its branch too and
    // returns 0.
    float s = x * kXorScale;
    if (!(s > -2147483520.0f)) return s != s ? 0 : -2147483647 - 1;
    if (s > 2147483520.0f) return 2147483647;
    return (int32_t)s;
}

inline bool Usable(const CSignalBuffer* b)
{
    // Looks at the first sample of each channel as a cheap test for a broken block. The negated
    // comparison also rejects NaN, which fails every ordering test.
    if (!b || b->m_bSilent || !b->m_pLeft) return false;
    if (!(std::fabs(b->m_pLeft[0]) <= kSanityLimit)) return false;
    if (b->m_iChannels == 2 && b->m_pRight && !(std::fabs(b->m_pRight[0]) <= kSanityLimit)) return false;
    return true;
}

}   // namespace

int CMixer::MixTypeOf(float value)
{
    // Fractions are truncated, so 2.9 selects rule 2, and values from 5 upwards give the last
    // rule. The range tests come before the cast so that it always gets a value it can represent.
    if (!(value >= 0.0f)) return kAdd;   // negative or NaN
    if (value >= (float)(kMixTypes - 1)) return kMixTypes - 1;
    return (int)value;
}

CMixer::CMixer()
{
    m_MixRamp.Init(64);
    m_AmpRamp.Init(64);
    m_PanRamp.Init(64);
    m_bTooManyInputs = 0;

    MakeParams(kParams);

    FinishStereoController(this, "Mixer");
    CMixer::Reset();
}

void CMixer::Reset()
{
    CMachine::Reset();
    m_bTooManyInputs = 0;
}

CSignalBuffer* CMixer::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    if (!BeginBlock(this, n, m_bParamsMade, result)) return result;
    if (m_bSkippedBlock) {
        for (KRamp* r : {&m_MixRamp, &m_AmpRamp, &m_PanRamp}) r->SetIdle();
    }
    float* outLeft = GetOutputBuffer(n);
    if (!outLeft) return ClearOutput(n);

    m_MixRamp.SetTarget(GetParamSignal(kSlotMix, m_pMix, n));
    m_AmpRamp.SetTarget(GetParamSignal(kSlotAmp, m_pAmp, n));
    m_PanRamp.SetTarget(GetParamSignal(kSlotPan, m_pPan, n));
    GetParamSignal(kSlotMod, m_pMod, n);   // runs its sources; it is the depth of "Mix"

    // Every input is pulled apart so that its chain runs; only the first two are heard.
    CSignalBuffer* in[2] = {nullptr, nullptr};
    float amount[2] = {0.0f, 0.0f};
    // The count is held within the input array before it is used as a loop bound; gaps in the
    // array are skipped below.
    int count = m_iInputCount < 0 ? 0 : (m_iInputCount > kMaxInputs ? kMaxInputs : m_iInputCount);
    for (int j = 0; j < count; j++) {
        CMachine* m = InputMachine(j);
        if (!m) continue;
        CSignalBuffer* b = m->GetData(n);
        if (j < 2) {
            in[j] = b;
            amount[j] = m_fAmounts[j];
        }
    }
    m_bTooManyInputs = count > 2 ? 1 : 0;

    const bool stereo = m_pOutput->m_iChannels == 2;
    float* outRight = stereo ? m_pOutput->m_pRight : nullptr;
    int len = m_pOutput->m_iLength;
    for (int i = 0; i < len; i++) outLeft[i] = 0.0f;
    if (outRight)
        for (int i = 0; i < len; i++) outRight[i] = 0.0f;
    EvaluateOutputLevel(n);
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;

    const float* left[2] = {nullptr, nullptr};
    const float* right[2] = {nullptr, nullptr};
    for (int j = 0; j < 2; j++) {
        // An input shorter than the block is left out entirely, so the sample loop needs no length
        // test of its own.
        if (!Usable(in[j]) || in[j]->m_iLength < len) continue;
        left[j] = in[j]->m_pLeft;
        // A mono input feeds both sides from its left channel.
        right[j] = in[j]->m_iChannels == 2 && in[j]->m_pRight ? in[j]->m_pRight : in[j]->m_pLeft;
    }

    const int type = MixTypeOf(m_pMixType->m_fValue);
    const float* cursor[4];
    bool anyModulated = false;
    for (int s = 0; s < 4; s++) {
        cursor[s] = ModCursor(this, s);
        if (cursor[s]) anyModulated = true;
    }

    uint32_t peakLeft = 0, peakRight = 0;
    for (int i = 0; i < len; i++) {
        m_MixRamp.Advance();
        m_AmpRamp.Advance();
        m_PanRamp.Advance();
        if (anyModulated) {
            // A modulated slot replaces the ramp's value for this sample, bypassing the smoothing.
            // Each cursor moves on once per sample to stay in step with the block.
            if (cursor[kSlotMix]) m_MixRamp.m_fValue = *cursor[kSlotMix]++;
            if (cursor[kSlotAmp]) m_AmpRamp.m_fValue = *cursor[kSlotAmp]++;
            if (cursor[kSlotPan]) m_PanRamp.m_fValue = *cursor[kSlotPan]++;
            if (cursor[kSlotMod]) cursor[kSlotMod]++;
        }
        // The negated test also turns a NaN level into 0.
        if (!(m_AmpRamp.m_fValue >= kAmpFloor)) m_AmpRamp.m_fValue = 0.0f;

        // At Mix 0 both weights are 0.5; at -1 they are 1 and 0. The factor 2 applied later makes
        // an Amp of 0.5 unity, so a fully selected input keeps its size before pan.
        float v = m_MixRamp.m_fValue * 0.5f;
        float m = 0.0f, o = 0.0f;
        for (int j = 0; j < 2; j++) {
            if (!left[j]) continue;
            float weight = j == 0 ? 0.5f - v : 0.5f + v;
            float w = left[j][i] * amount[j] * weight;
            float r = stereo ? right[j][i] * amount[j] * weight : 0.0f;
            // If the first input is absent, the sums start from 0: subtraction then yields the
            // inverted second input, and ring modulation yields silence.
            if (j == 0) {   // every rule starts from the first input (2*Mono: its left only)
                m = w;
                if (type != kTwoMono) o = r;
                continue;
            }
            switch (type) {
            case kSub:
                m -= w;
                o -= r;
                break;
            case kRingmod:
                m *= w;
                o *= r;
                break;
            case kTwoMono: o = w; break;
            case kXor:
                // Weighted samples of 0.5 and 0.25 become the words 16383 and 8191; their
                // exclusive or is 8192, which scales back to about 0.25.
                m = (float)(XorWord(m) ^ XorWord(w)) * kXorBack;
                o = (float)(XorWord(o) ^ XorWord(r)) * kXorBack;
                break;
            case kGreater:
                // Magnitudes are compared but the signed sample is kept. On a tie the first input
                // stays, and left and right are decided independently.
                if (std::fabs(w) > std::fabs(m)) m = w;
                if (std::fabs(r) > std::fabs(o)) o = r;
                break;
            default:
                m += w;
                o += r;
                break;
            }
        }
        float pl, pr;
        PanGains(m_PanRamp.m_fValue, &pl, &pr);
        float a = m_AmpRamp.m_fValue;
        float l = m * 2.0f * a * pl;
        PutSample(outLeft, i, l, peakLeft);
        if (outRight) {
            float r = o * 2.0f * a * pr;
            PutSample(outRight, i, r, peakRight);
        }
    }
    // The marks come from the peaks before the output level; a broken block is cleared by
    // EndProcess instead of being passed on.
    return CloseBlock(this, n, peakLeft, peakRight);
}
