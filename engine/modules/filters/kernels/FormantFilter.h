#pragma once
// The kernel of the "Formant" module: a tenth-order all-pole filter in double precision whose
// eleven coefficients are interpolated from a table of five vowels. Two vowel positions each
// pick a point between neighbouring vowels (0 ... 1 covers vowels 0 ... 4), and a blend
// crossfades the two points. The output is twice the filter's value.
//
// Process arguments: value1 "Vowel1", value2 "Vowel2", value3 "Blend" (value4 is not used),
// with the modulation signals mod1, mod2 and mod3.
#include "FilterCode.h"

constexpr int kFormantVowels = 5;
constexpr int kFormantCoefficients = 11;

// The vowel coefficient table: row r is vowel r; column 0 is the input gain, columns 1 ... 10
// weigh the last ten outputs.
extern const double g_dFormantVowels[kFormantVowels][kFormantCoefficients];

class FormantFilter : public FilterCode {
public:
    FormantFilter();

    void SetMode(int mode);   // 0 "Female"

    // Nothing: the history and the ramps go on across a module reset.
    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<FormantFilter>(m_iMode); }
    void Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count, const KFilterSignal* mod1,
                 float value1, float value2, float value3, float value4, const KFilterSignal* mod2,
                 const KFilterSignal* mod3, const KFilterSignal* mod4, const KFilterSignal* pitch, bool flag) override;
    KFilterUtil* GetFilterUtil() override { return nullptr; }

    // The coefficients for vowel positions v1, v2 (each held within 3/127 ... 1) and blend b
    // (held within 0 ... 1).
    void ComputeCoefficients(float v1, float v2, float b);

    KRamp m_Vowel1Ramp;   // 256 steps
    KRamp m_Vowel2Ramp;   // 256 steps
    KRamp m_BlendRamp;   // 64 steps
    uint8_t m_bRecompute;
    int m_iCoefficients;   // 11
    double m_dCoef[30];
    double m_dHistory[30];   // m_dHistory[0] the newest output
    double m_dTable[kFormantVowels][31];
};
