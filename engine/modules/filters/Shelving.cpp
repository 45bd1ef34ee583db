/*
 * Filters a block through one kernel that holds both shelf sections, and maps their corner
 * positions to and from Hz. GetData opens the block, gathers a value and an optional per-sample
 * signal for each of the four slots, runs the first channel and then, for stereo output, the
 * second, and closes the block. The frequency mappings take a separate path: they read the first
 * kernel's sections and process no audio.
 */
#include "Shelving.h"

#include <new>

#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/ShelvingFilter.h"

namespace {

// One index addresses a parameter's slot and its entry in the value and signal arrays, so GetData
// and RunChannel must agree on it.
enum { kSlotLP = 0, kSlotLPGain = 1, kSlotHP = 2, kSlotHPGain = 3 };

// "LP" and "HP" are corner frequencies with the curve choice "Exponential" / "Parabolic",
// converted by the module; their gains are shown in dB.
constexpr ParamTableRow kParams[] = {
    Param(&CShelvingFilter::m_pLP, "LP", "Lowpass", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 1.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CShelvingFilter::m_pLPGain, "LP Gain", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f)
        .Display(kDisplayDb),
    Param(&CShelvingFilter::m_pHP, "HP", "Highpass", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CShelvingFilter::m_pHPGain, "HP Gain", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f)
        .Display(kDisplayDb),
    kFilterModeRow,
};

}   // namespace

CShelvingFilter::CShelvingFilter()
{
    MakeParams(kParams);
    FinishSingleKernel<ShelvingFilter>("Shelving", "ShelvingFilter");
}

const KShelfSection* CShelvingFilter::SectionOf(const CParam* param) const
{
    // The cast relies on the constructor, which installs ShelvingFilter as the kernel class.
    const ShelvingFilter* k = static_cast<const ShelvingFilter*>(Kernel(0, 0));
    if (!k || !param) return nullptr;
    if (param == m_pLP) return &k->m_Section[ShelvingFilter::kLP];
    if (param == m_pHP) return &k->m_Section[ShelvingFilter::kHP];
    return nullptr;
}

float CShelvingFilter::ParamToFrequency(CParam* param, float position)
{
    const KShelfSection* s = SectionOf(param);
    return s ? s->PositionToFreq(position) : 0.0f;
}

float CShelvingFilter::FrequencyToParam(CParam* param, int mapMode, float hz)
{
    const KShelfSection* s = SectionOf(param);
    // The negated tests also catch a NaN limit, which then gives 0 instead of reaching the inverse
    // map.
    if (!s || !(s->m_fMinFreq > 0.0f) || !(s->m_fQuadRange > 0.0f)) return 0.0f;
    return s->FreqToPosition(mapMode, hz);
}

void CShelvingFilter::RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[4],
                                 CSignalBuffer* const signals[4])
{
    FilterCode* k = EnterChannel(channel, input, output, n);
    if (!k) return;
    ShelvingFilter* shelf = static_cast<ShelvingFilter*>(k);
    // Refreshed before each Process call, so a changed curve option applies from the next block;
    // option 0 becomes map mode 1.
    shelf->m_iMapMode[ShelvingFilter::kLP] = MapModeOfOption(m_pLP);
    shelf->m_iMapMode[ShelvingFilter::kHP] = MapModeOfOption(m_pHP);
    // Process takes the "LP" signal before the four values and the other three signals after them,
    // not in plain slot order.
    k->Process(channel, input, output, n, signals[kSlotLP], values[kSlotLP], values[kSlotLPGain], values[kSlotHP],
               values[kSlotHPGain], signals[kSlotLPGain], signals[kSlotHP], signals[kSlotHPGain], nullptr, false);
}

CSignalBuffer* CShelvingFilter::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    Block block;
    if (!OpenBlock(n, true, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;

    float values[4];
    values[kSlotLP] = GetParamSignal(kSlotLP, m_pLP, n);
    values[kSlotLPGain] = GetParamSignal(kSlotLPGain, m_pLPGain, n);
    values[kSlotHP] = GetParamSignal(kSlotHP, m_pHP, n);
    values[kSlotHPGain] = GetParamSignal(kSlotHPGain, m_pHPGain, n);
    CSignalBuffer* signals[4];
    for (int s = 0; s < 4; s++) signals[s] = SlotSignal(s);

    EvaluateOutputLevel(n);
    // Peaks restart at zero for each block, because a channel that is passed through only raises
    // them.
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;

    RunChannel(0, input, output, n, values, signals);
    if (output->m_iChannels == 2) {
        float second[4];
        // With "LP" unmodulated and m_fValue2 at 0.3 this gives 0.3; with a signal whose right
        // channel starts at 0.7 it gives 0.7.
        second[kSlotLP] = SecondFirst(signals[kSlotLP], m_pLP->m_fValue2);
        second[kSlotLPGain] = SecondFirst(signals[kSlotLPGain], m_pLPGain->m_fValue2);
        second[kSlotHP] = SecondFirst(signals[kSlotHP], m_pHP->m_fValue2);
        second[kSlotHPGain] = SecondFirst(signals[kSlotHPGain], m_pHPGain->m_fValue2);
        RunChannel(1, input, output, n, second, signals);
    }
    LeaveChannels();
    return CloseBlock(n);
}
