#include "Boost.h"

#include <cmath>
#include <new>

#include "FastMath.h"
#include "RecipSqrt.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/BoostFilter.h"

namespace {

enum { kSlotBoost = 0, kSlotTune = 1, kSlotLow = 2, kSlotHigh = 3 };

// A block value that is not a number (an unbounded source upstream) plays as the default.
inline float Finite(float v, float fallback)
{
    return std::isfinite(v) ? v : fallback;
}

// "Low" and "High" are corner frequencies with the curve choice "Exponential" / "Parabolic",
// converted by the module and shown in Hz.
constexpr ParamTableRow kParams[] = {
    Param(&CBoostFilter::m_pBoost, "Boost", "Boost Amount", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f),
    Param(&CBoostFilter::m_pTune, "Tune", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.5f),
    Param(&CBoostFilter::m_pLow, "Low", "Low Freq", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CBoostFilter::m_pHigh, "High", "High Freq", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f,
          0.5f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    kFilterModeRow,
    Param(&CBoostFilter::m_pAnalog, "Analog", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CBoostFilter::m_pStages, "Type", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
};

}   // namespace

CBoostFilter::CBoostFilter()
    : m_pBoost(nullptr), m_pTune(nullptr), m_pLow(nullptr), m_pHigh(nullptr), m_pAnalog(nullptr), m_pStages(nullptr),
      m_fLowMax(700.0f), m_fLowMin(20.4f), m_fHighMax(10000.0f), m_fHighMin(2500.0f), m_fLowSpan(5.1036f),
      m_fHighSpan(2.0f)
{
    // The filter base's sub-type "Type" is not listed: the base deletes it.
    MakeParams(kParams);
    FinishSingleKernel<BoostFilter>("Boost", "BoostFilter");
}

void CBoostFilter::HoldMode()
{
    if (m_pMode && !KRamp::SameBits(m_pMode->m_fValue, 0.0f)) m_pMode->SetValue(0.0f);
    m_iSelected = 0;
}

void CBoostFilter::Reset()
{
    CMachine::Reset();
    HoldMode();
    SelectFilterType();
}

void CBoostFilter::Load(CStorage* storage)
{
    CMachine::Load(storage);   // ends with Reset, which takes "Mode" back to 0
    HoldMode();
}

float CBoostFilter::ParamToValue(CParam* param, float position)
{
    if (!param || (param != m_pLow && param != m_pHigh)) return 0.0f;
    const bool low = param == m_pLow;
    const float lo = low ? m_fLowMin : m_fHighMin;
    const float hi = low ? m_fLowMax : m_fHighMax;
    const float span = low ? m_fLowSpan : m_fHighSpan;
    float v = position < 1.0f ? position : 1.0f;   // a NaN counts as 1 too
    // A stored position far below 0 (a damaged patch) would show an infinite frequency in the
    // parabolic form.
    v = v < 0.0f ? 0.0f : v;
    if (param->m_iRangeIndex == 1) return lo + (hi - lo) * v * v;
    return lo * exp2a(v * span);
}

float CBoostFilter::ValueToParam(CParam* param, float hz, int curveMode)
{
    if (!param || (param != m_pLow && param != m_pHigh)) return 0.0f;
    const bool low = param == m_pLow;
    const float lo = low ? m_fLowMin : m_fHighMin;
    const float hi = low ? m_fLowMax : m_fHighMax;
    const float span = low ? m_fLowSpan : m_fHighSpan;
    hz = hz >= 1e-8f ? hz : 1e-8f;
    const bool exponential = curveMode < 0 ? param->m_iRangeIndex != 1 : curveMode != 0;
    if (exponential) {
        // The fast logarithm is no exact inverse of the fast power of two the forward map
        // uses (up to 0.8 % apart): a few corrections on the forward map itself bring the
        // position back onto the frequency, so a change of map leaves the corner where it was.
        float position = log2a(hz / lo) / span;
        const double target = std::log2((double)hz);
        for (int i = 0; i < 8 && std::isfinite(position); i++) {
            const float f = lo * exp2a(position * span);
            if (!(f > 0.0f)) break;
            const double error = std::log2((double)f) - target;
            if (std::fabs(error) < 1e-7) break;
            position -= (float)(error / span);
        }
        return std::isfinite(position) ? position : 0.0f;
    }
    const float b = (hz - lo) / (hi - lo);
    if (!(b > 0.0f)) return 0.0f;   // also below the minimum, where the root is undefined
    return b * rsqrta(b);
}

void CBoostFilter::Configure(BoostFilter* b) const
{
    b->m_fLowMin = m_fLowMin;
    b->m_fLowMax = m_fLowMax;
    b->m_fHighMin = m_fHighMin;
    b->m_fHighMax = m_fHighMax;
    b->m_fLowLogRange = kKernelLowSpan;
    b->m_fHighLogRange = m_fHighSpan;
    b->m_iLowMapMode = MapModeOfOption(m_pLow);
    b->m_iHighMapMode = MapModeOfOption(m_pHigh);
    b->m_bCharacter = m_pAnalog && m_pAnalog->m_fValue > 0.0f ? 1 : 0;
    b->m_iStageCount = (m_pStages ? ClampedIndex(m_pStages->m_fValue, 0, 1) : 1) + 1;
}

void CBoostFilter::RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[4],
                              CSignalBuffer* const signals[4])
{
    FilterCode* k = EnterChannel(channel, input, output, n);
    if (!k) return;
    Configure(static_cast<BoostFilter*>(k));
    k->Process(channel, input, output, n, signals[kSlotBoost], values[kSlotBoost], values[kSlotTune], values[kSlotLow],
               values[kSlotHigh], signals[kSlotTune], signals[kSlotLow], signals[kSlotHigh], nullptr, false);
}

CSignalBuffer* CBoostFilter::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    Block block;
    if (!OpenBlock(n, true, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    HoldMode();   // an automated "Mode" of 1 plays as 0
    m_pFilter = Kernel(0, 0);

    CParam* const params[4] = {m_pBoost, m_pTune, m_pLow, m_pHigh};
    float values[4];
    for (int s = 0; s < 4; s++) values[s] = Finite(GetParamSignal(s, params[s], n), params[s]->m_fDefault);
    CSignalBuffer* signals[4];
    for (int s = 0; s < 4; s++) signals[s] = SlotSignal(s);

    EvaluateOutputLevel(n);
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;
    output->m_bSilent = 0;

    if (output->m_iChannels == 2) {
        float second[4];
        for (int s = 0; s < 4; s++)
            second[s] = Finite(SecondFirst(signals[s], params[s]->m_fValue2), params[s]->m_fDefault);
        FilterCode* left = Kernel(m_iSelected, 0);
        FilterCode* right = Kernel(m_iSelected, 1);
        if (left && right) {
            // Both channels at once: the kernel's two recurrences run side by side.
            BoostFilter* l = static_cast<BoostFilter*>(left);
            BoostFilter* r = static_cast<BoostFilter*>(right);
            Configure(l);
            Configure(r);
            const CSignalBuffer* const mods[4] = {signals[kSlotBoost], signals[kSlotTune], signals[kSlotLow],
                                                  signals[kSlotHigh]};
            const float firstValues[4] = {values[kSlotBoost], values[kSlotTune], values[kSlotLow], values[kSlotHigh]};
            const float secondValues[4] = {second[kSlotBoost], second[kSlotTune], second[kSlotLow], second[kSlotHigh]};
            l->ProcessPair(*r, input, output, n, mods, firstValues, secondValues);
        } else {
            RunChannel(0, input, output, n, values, signals);
            RunChannel(1, input, output, n, second, signals);
        }
    } else {
        RunChannel(0, input, output, n, values, signals);
    }
    LeaveChannels();
    return CloseBlock(n);
}
