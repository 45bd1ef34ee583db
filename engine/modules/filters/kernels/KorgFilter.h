#pragma once
// The kernel of the "MS20" module: a two-pole filter made of an input one-pole section and a
// resonance loop of two one-pole sections (zero-delay feedback, solved by the loop scale) with
// a saturator on the loop input, run four times per sample with the input held and the four
// outputs averaged. Modes "Lowpass" and "Highpass"; "2 Pole" (type 0) runs one stage, any
// other type a second, identical stage on the first one's output with 0.86 of the resonance.
#include "FilterCode.h"

class KorgFilter : public ResonantFilterCode {
public:
    // One filter: its map and ramp block, its three sections and the loop coefficients.
    // Ramp 0 holds the clamped cutoff position of the last sample (not ramped), ramp 1 the
    // clamped resonance, ramp 2 (256 steps) the saturation amount, ramp 3 the drive.
    struct Stage {
        KFilterUtil util;
        float inG, W;   // input section: gain and state
        float fwdG, betaA, Y;   // forward section: gain, feedback weight, state
        float loopG, betaB, X;   // second loop section: gain, feedback weight, state
        float alpha0;   // loop scale 1 / (1 - K G + K G^2)
        float K;   // loop gain: at least 0.001 (Lowpass) or 0.1 (Highpass)
        float outScale;   // 0.25 / K: the mean of the four sub-steps, divided by K
        float G;   // the common section gain
    };

    KorgFilter();

    void SetMode(int mode);   // 0 "Lowpass", 1 "Highpass"; any other mode acts as Highpass

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<KorgFilter>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    Stage m_Stage[2];   // the second runs on the first one's coefficients with its own states

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeCoefficients(float cc, float rc, bool highpass);
    template <bool HIGHPASS, bool FOURPOLE>
    void Run(int channel, const KFilterInputs& sig, float* out, int count, float cutoffOffset, float resoOffset,
             float kybd, float sat, float drive, uint32_t* peak);
};
