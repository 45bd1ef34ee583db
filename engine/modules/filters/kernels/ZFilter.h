#pragma once
// The kernel of the "Zolzer" module: a second-order biquad designed with the bilinear transform
// (tangent pre-warping), run at twice the sample rate with the input held and the two outputs
// averaged. "4 Pole" (type 1) passes the result through a second biquad with the same
// coefficients. Sat and Drive are followed by their ramps but leave the sound unchanged.
#include "FilterCode.h"

class ZFilter : public ResonantFilterCode {
public:
    // One biquad: its map and ramp block, its smoothers, then its state and coefficients.
    struct Stage {
        KFilterUtil util;
        KRamp cutoffSmoother;   // second smoothing of the clamped cutoff position, 64 steps
        KRamp resoSmoother;   // smoothing of the scaled resonance, 64 steps
        float y1, y2;   // the last two outputs
        float x1, x2;   // the last two inputs
        float b0, b1, b2, a1, a2;   // coefficients, a0 normalised to 1
    };

    ZFilter();

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<ZFilter>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    Stage m_Stage[2];   // stage 2 runs on stage 1's coefficients with its own states

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeCoefficients(float S, float I, float J);
};
