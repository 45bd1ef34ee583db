#pragma once
// "PanSpread" (category "Effect"): a two-band stereo widener. A one-pole lowpass at the "Freq"
// crossover splits each channel into a low band and a high band (the input minus the lowpass);
// the side signal (left minus right) of each band is scaled by its own width ("Low", "Hi":
// 0 mono, 1 unchanged, 2 widest), a band wider than 1 is lowered by its width, and the bands
// are summed again. "Amount" pulls both spreads toward unchanged, "Mode" mutes a band ("Mix",
// "Low Only", "Hi Only").
//
// Rendering runs on the audio thread without allocating; construction and loading where the
// patch model does them.
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

// The band splitter and spreader of one stereo pair.
struct KBandSpreader {
    float m_fLowWidth = 0.5f;   // wL
    float m_fHighWidth = 0.5f;   // wH
    float m_fFreq = 632.0f;   // crossover, Hz
    float m_fLowGain = 1.0f;   // gL
    float m_fHighGain = 1.0f;   // gH
    float m_fInput = 0.0f;   // lowpass input coefficient 1 - N
    float m_fFeedback = 0.0f;   // lowpass feedback coefficient -N
    float m_fLowLeft = 0.0f;   // lowpass state, left
    float m_fLowRight = 0.0f;   // lowpass state, right

    // The width of a spread value s (0.5 for an unchanged band): s up to 0.5, else 3 s - 1.
    static float Width(float s) { return 2.0f * s <= 1.0f ? s : 3.0f * s - 1.0f; }

    // Widths from the low and high spread values, the crossover, and the band gains: the gain
    // factor over the width when the width exceeds 1.
    void SetBands(float low, float freq, float high, float lowGain, float highGain)
    {
        m_fFreq = freq;
        m_fLowWidth = Width(low);
        m_fHighWidth = Width(high);
        m_fLowGain = lowGain / (m_fLowWidth > 1.0f ? m_fLowWidth : 1.0f);
        m_fHighGain = highGain / (m_fHighWidth > 1.0f ? m_fHighWidth : 1.0f);
    }

    // One stereo frame in place.
    void Process(float& left, float& right)
    {
        const float x = left, y = right;
        m_fLowLeft = m_fInput * x - m_fFeedback * m_fLowLeft;
        m_fLowRight = m_fInput * y - m_fFeedback * m_fLowRight;
        const float hL = x - m_fLowLeft;
        const float hR = y - m_fLowRight;
        const float mL = (m_fLowLeft + m_fLowRight) * 0.5f;
        const float dL = m_fLowLeft - m_fLowRight;
        const float mH = (hL + hR) * 0.5f;
        const float dH = hL - hR;
        const float wdL = m_fLowWidth * dL;
        const float wdH = m_fHighWidth * dH;
        left = (mL + wdL) * m_fLowGain + (mH + wdH) * m_fHighGain;
        right = (mL - wdL) * m_fLowGain + (mH - wdH) * m_fHighGain;
    }
};

class CStereoEnhancer : public TModule<CStereoEnhancer> {
public:
    CStereoEnhancer();

    CSignalBuffer* GetData(int n) override;

    enum { kSlotLow, kSlotHi, kSlotFreq, kSlotAmount, kSlots };

    // The crossover of a "Freq" value: 20 x 2^(9.965784 min(v, 1)) Hz.
    static float CrossoverHz(float freq);

    KBandSpreader m_Spreader;
    CSignalBuffer* m_pInput;   // the input of the current block
    KRamp m_Ramp[kSlots];   // "Low", "Hi", "Freq", "Amount"
    CParam* m_pLow;
    CParam* m_pHi;
    CParam* m_pFreq;
    CParam* m_pAmount;
    CParam* m_pMode;
};
