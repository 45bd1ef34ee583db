/*
 * Renders the vowel filter in two passes over the same output buffer. GetData first lets the
 * kernel, and its clone for a second channel, write the filtered signal, then MixAmount blends the
 * dry input back in place and measures the peaks anew. Both passes share signal slot 0, first for
 * "Vowel1" and then for "Amount", so the kernels must be finished before the mix begins.
 */
#include "Formant.h"

#include <new>

#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/FormantFilter.h"

namespace {

// "Amount" deliberately has the same slot as "Vowel1"; evaluating it replaces the vowel's signal
// there.
enum { kSlotVowel1 = 0, kSlotVowel2 = 1, kSlotBlend = 2, kSlotAmount = 0 };

// The order of the rows is the order in which the parameters are saved, so rows must not be moved.
constexpr ParamTableRow kParams[] = {
    Param(&CFormantFilter::m_pVowel1, "Vowel1", "Vowel 1", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(&CFormantFilter::m_pVowel2, "Vowel2", "Vowel 2", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(&CFormantFilter::m_pBlend, "Blend", "Blend", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    kFilterModeRow,
    kFilterTypeRow,
    Param(&CFormantFilter::m_pAmount, "Amount", "Amount", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f),
    // A range from 0 to 16 (the value 1 and its meaning, none, as ever).
    Param(&CFormantFilter::m_pFormantType, "Type", nullptr, kParamKindCode3, 0.0f, 16.0f, 1.0f),
};

}   // namespace

CFormantFilter::CFormantFilter()
{
    MakeParams(kParams);
    for (KRamp& r : m_AmountRamp) r.Init(64);
    FinishSingleKernel<FormantFilter>("Formant", "FormantFilter");
}

// Without a kernel EnterChannel has copied the input to the output, and MixAmount then blends dry
// with dry, which gives the input again at any amount.
void CFormantFilter::RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[3],
                                CSignalBuffer* const signals[3])
{
    FilterCode* k = EnterChannel(channel, input, output, n);
    if (!k) return;
    // The arguments are positional and not grouped: the signal of "Vowel1" comes before the
    // values, those of "Vowel2" and "Blend" after them.
    k->Process(channel, input, output, n, signals[kSlotVowel1], values[kSlotVowel1], values[kSlotVowel2],
               values[kSlotBlend], m_pFormantType->m_fValue, signals[kSlotVowel2], signals[kSlotBlend], nullptr,
               nullptr, false);
}

// out = dry + (wet - dry) m, with m the "Amount" ramp (or its modulation) per channel.
void CFormantFilter::MixAmount(CSignalBuffer* input, CSignalBuffer* output, int n)
{
    const float left = GetParamSignal(kSlotAmount, m_pAmount, n);
    m_AmountRamp[0].SetTarget(left);
    CSignalBuffer* mod = SlotSignal(kSlotAmount);
    const float* ml = mod ? mod->m_pLeft : nullptr;
    // The kernels' peaks belong to the purely filtered signal, so they are dropped and measured
    // again on the mix.
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;

    const float* dryL = FilterChannel(input, 0);
    float* outL = output->m_pLeft;
    if (output->m_iChannels != 2) {
        uint32_t peak = 0;
        for (int i = 0; i < n; i++) {
            m_AmountRamp[0].Advance();
            float m = m_AmountRamp[0].m_fValue;
            // Modulation overrides the glide sample by sample. Writing it into the ramp leaves the
            // ramp at the last modulated value when the block ends.
            if (ml) m_AmountRamp[0].m_fValue = m = ml[i];
            const float dry = dryL ? dryL[i] : 0.0f;
            // With dry 0.2, wet 1.0 and m 0.25 this gives 0.2 + 0.8 x 0.25 = 0.4.
            const float y = dry + (outL[i] - dry) * m;
            outL[i] = y;
            const uint32_t b = FilterMagnitudeBits(y);
            if (b > peak) peak = b;
        }
        output->m_uBlockPeak[0] = peak;
        return;
    }

    const float* dryR = FilterChannel(input, 1);
    float* outR = output->m_pRight;
    const bool stereoMod = mod && mod->m_iChannels == 2;
    const bool twoValues = !mod && !KRamp::SameBits(m_pAmount->m_fValue2, m_pAmount->m_fValue);
    const float* mr = stereoMod ? mod->m_pRight : nullptr;
    // The right side has its own amount only with two-channel modulation or, unmodulated, with two
    // differing values. Otherwise it copies the left amount and its ramp stays where it was;
    // one-channel modulation therefore drives both sides alike.
    const bool apart = stereoMod || twoValues;
    if (apart) m_AmountRamp[1].SetTarget(stereoMod ? mr[0] : m_pAmount->m_fValue2);
    uint32_t peakL = 0, peakR = 0;
    for (int i = 0; i < n; i++) {
        m_AmountRamp[0].Advance();
        if (ml) m_AmountRamp[0].m_fValue = ml[i];
        float mL = m_AmountRamp[0].m_fValue, mR = mL;
        if (apart) {
            m_AmountRamp[1].Advance();
            if (mr) m_AmountRamp[1].m_fValue = mr[i];
            mR = m_AmountRamp[1].m_fValue;
        }
        const float dl = dryL ? dryL[i] : 0.0f;
        const float dr = dryR ? dryR[i] : 0.0f;
        // The same blend as in the mono loop, written as two weighted shares: 1.0 x 0.25 + 0.2 x
        // 0.75 = 0.4.
        const float yl = outL[i] * mL + dl * (1.0f - mL);
        const float yr = outR[i] * mR + dr * (1.0f - mR);
        outL[i] = yl;
        outR[i] = yr;
        const uint32_t bl = FilterMagnitudeBits(yl), br = FilterMagnitudeBits(yr);
        if (bl > peakL) peakL = bl;
        if (br > peakR) peakR = br;
    }
    output->m_uBlockPeak[0] = peakL;
    output->m_uBlockPeak[1] = peakR;
}

CSignalBuffer* CFormantFilter::GetData(int n)
{
    // The parameters are used without null checks from here on, so nothing may run before they are
    // made.
    if (!m_bParamsMade) return nullptr;
    Block block;
    // The output has to be silent as well before the gate closes, so that the resonances can ring
    // out after the input stops.
    if (!OpenBlock(n, true, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    EvaluateOutputLevel(n);

    float values[3];
    values[kSlotVowel1] = GetParamSignal(kSlotVowel1, m_pVowel1, n);
    values[kSlotVowel2] = GetParamSignal(kSlotVowel2, m_pVowel2, n);
    values[kSlotBlend] = GetParamSignal(kSlotBlend, m_pBlend, n);
    CSignalBuffer* signals[3];
    for (int s = 0; s < 3; s++) signals[s] = SlotSignal(s);

    // The channels only raise the peaks, so they have to start from zero.
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;
    RunChannel(0, input, output, n, values, signals);
    if (output->m_iChannels == 2) {
        float second[3];
        // A modulated parameter takes the first sample of its signal's second channel, an
        // unmodulated one its own second value.
        second[kSlotVowel1] = SecondFirst(signals[kSlotVowel1], m_pVowel1->m_fValue2);
        second[kSlotVowel2] = SecondFirst(signals[kSlotVowel2], m_pVowel2->m_fValue2);
        second[kSlotBlend] = SecondFirst(signals[kSlotBlend], m_pBlend->m_fValue2);
        RunChannel(1, input, output, n, second, signals);
    }
    LeaveChannels();

    // Slot 0 is taken over by "Amount" once the kernels have read the vowel's signal.
    MixAmount(input, output, n);
    return CloseBlock(n);
}
