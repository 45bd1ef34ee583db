#pragma once
// The kernel of the "Moog2" module: a ladder of four trapezoidal one-pole sections whose
// resonance feedback is solved within the sample (no unit delay in the loop), with the
// sections' states in double precision. "2 Pole" (type 0) and "4 Pole" (any other type) and
// the four modes all come from the same four sections, mixing the loop input and the section
// outputs with fixed weights. The saturation shapes the loop's error signal and raises the
// loop gain.
#include "FilterCode.h"

class MoogFilter2 : public ResonantFilterCode {
public:
    struct Section {
        double G;   // section gain g / (1 + g)
        double c;   // weight of the section's state in the loop sum
        double s;   // trapezoidal state
    };
    // The ladder: its map and ramp block (ramp 0 holds the clamped cutoff position, ramp 1 the
    // clamped resonance, ramp 2 glides the saturation and ramp 3 the drive), then the sections
    // and coefficients.
    struct Stage {
        KFilterUtil util;
        Section sec[4];
        float K;   // feedback amount, 3.95 x resonance x curve + 1e-6
        float gN;   // input scale 1 / (1 + K G^4)
        float m[5];   // weights of the loop input and the four section outputs
        int type;   // 0 "2 Pole", other "4 Pole"
        float outGain;   // 0 ... 1
    };

    // The tap weights of a mode (0 ... 3) and type (0 "2 Pole", 1 "4 Pole").
    static const float kTapWeights[4][2][5];

    MoogFilter2();

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<MoogFilter2>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage.util; }

    Stage m_Stage;

    // The deferred rests (m_Rest) of several voices' kernels, up to eight side by side in SSE2
    // lanes, each lane doing the one-kernel loop's operations in its order.
    static void RunSteadyRests(FilterCode* const* kernels, int count);

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeCoefficients();
};
