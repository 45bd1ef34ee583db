#pragma once
// The "EQ3" module of the "Filter" category: a three-band equaliser for one or two channels.
// Two crossovers split the signal with chains of one-pole lowpass stages (two stages per
// chain in "2 pole" mode, four in "4 pole" mode); the low band is the low crossover's
// lowpass, the mid band the difference of the two lowpasses and the high band the delayed
// input minus the high crossover's lowpass. The bands are weighted by "Low", "Mid" and "Hi"
// (scaled towards 1 by "Amount") and added up. With every gain at 1 the output is the input
// delayed by one sample ("2 pole") or three samples ("4 pole").
//
// "Out" is saved and loaded but not applied: the output is the filtered signal as computed.
// Rendering runs on the audio thread without allocating.
#include "ModuleFrame.h"

class CEQ3 : public TModule<CEQ3> {
public:
    CEQ3();

    CSignalBuffer* GetData(int n) override;

    // "Freq1" or "Freq2" at the given position to Hz on that parameter's own curve (0 for other
    // parameters); positions above 1 count as 1.
    float ParamToValue(CParam* param, float position) override;
    // Hz to a position of "Freq1" or "Freq2": curveMode 0 parabolic, above 0 exponential, below
    // 0 the parameter's own curve (0 for other parameters).
    float ValueToParam(CParam* param, float hz, int curveMode) override;
    // The crossover frequency of the parameter's current value.
    float ParamToFrequency(CParam* param);

    // One channel of the "2 pole" filter.
    struct KTwoPole {
        float a1, s1, s2, a2, t1, t2, xp, gL, gM, gH, f1, f2;
    };
    // One channel of the "4 pole" filter (x1..x3: the last three inputs, x3 the oldest).
    struct KFourPole {
        float a1, s1, s2, s3, s4, a2, t1, t2, t3, t4, x1, x2, x3, gL, gM, gH, f1, f2;
    };

    KTwoPole m_Two[2];
    KFourPole m_Four[2];
    CSignalBuffer* m_pInput;
    int m_iStoredRate;   // -1 until the first block
    int m_iStoredMode;
    KRamp m_RampA[6];   // "Low", "Mid", "Hi", "Amount", "Freq1", "Freq2" of channel 0
    CParam* m_pLow;
    CParam* m_pMid;
    CParam* m_pHi;
    CParam* m_pAmount;
    CParam* m_pFreq1;
    CParam* m_pFreq2;
    KRamp m_RampB[6];   // the same for channel 1 when the channels differ
    CParam* m_pFreqLoMid;   // editor switch only
    CParam* m_pMode;   // 0 "2 pole", 1 "4 pole"
    float m_fFreq1Max, m_fFreq1Min, m_fFreq2Max, m_fFreq2Min, m_fFreq1Log, m_fFreq2Log;

private:
    // Every channel record back to its initial state for sample rate sr.
    void ResetStates(int sr);
    // Gains, crossovers and coefficients of one channel from six ramp values.
    void Design(const KRamp ramps[6], float& gL, float& gM, float& gH, float& f1, float& f2, float& a1,
                float& a2) const;
    float CrossoverHz(int which, float position) const;

    int m_iRate;   // sample rate of the current block (never 0)
};
