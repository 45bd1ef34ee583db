#pragma once
// The "Formant" module of the "Filter" category: imposes vowel-like resonances on its input.
// "Vowel1" and "Vowel2" each pick a point between five vowels, "Blend" crossfades the two
// points, and "Amount" mixes the filtered signal with the dry input. Its second "Type" is kept
// and saved but changes nothing.
//
// One kernel (mode 0 "Female") and its clone for the second channel. Rendering runs on the
// audio thread without allocating.
#include "Filter.h"
#include "ModuleFrame.h"

class CFormantFilter : public TModule<CFormantFilter, CFilter> {
public:
    CFormantFilter();

    CSignalBuffer* GetData(int n) override;

    CParam* m_pVowel1;
    CParam* m_pVowel2;
    CParam* m_pBlend;
    CParam* m_pAmount;   // wet share of the output
    CParam* m_pFormantType;   // the formant's own "Type": saved, no effect
    KRamp m_AmountRamp[2];   // "Amount" left and right, 64 steps

private:
    void RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[3],
                    CSignalBuffer* const signals[3]);
    void MixAmount(CSignalBuffer* input, CSignalBuffer* output, int n);
};
