#pragma once
// The kernel of the "Moog" module: a ladder of four first-order sections in double precision
// inside a resonance feedback loop with a one-sample delay. The feedback gain is compensated
// from a fixed table so that full resonance stays just below self-oscillation at every cutoff,
// and the fed-back value can be saturated. "4 Pole" (type 0 and every type but 1) runs one
// ladder; "8 Pole" (type 1) feeds its output through a second, identical ladder.
#include "FilterCode.h"

class MoogFilter : public ResonantFilterCode {
public:
    // One ladder: its map and ramp block, its smoothers, then its state and coefficients.
    // Ramp 0 of the block holds the clamped cutoff position, ramp 1 the clamped resonance
    // (neither glides); ramp 2 glides the saturation amount, ramp 3 the drive.
    struct Stage {
        KFilterUtil util;
        KRamp cutoffSmoother;   // glides the clamped cutoff position, 64 steps
        KRamp resoSmoother;   // glides the clamped resonance, 64 steps
        double s[4];   // the four sections
        double feedback;   // the resonance feedback carried to the next sample
        float p;   // section coefficient, -1 ... 1
        float Q;   // feedback gain after compensation
    };

    // Resonance compensation for the section coefficient p = index / 99, index -99 ... 99:
    // a little above the feedback gain at which the loop reaches unity gain.
    static constexpr int kCompensationSize = 199;
    static const float kCompensation[kCompensationSize];
    // The compensation of p (-1 ... 1), interpolated from the table.
    static float Compensation(float p);
    // The section coefficient of a cutoff at hz for the given sample rate.
    static float SectionCoefficient(float hz, float rate);

    MoogFilter();

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<MoogFilter>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    Stage m_Stage[2];   // the second ladder runs only for "8 Pole"

    // The deferred rests (m_Rest) of several voices' kernels, up to eight of the same mode and
    // ladder count side by side in SSE2 lanes, each lane doing the one-kernel loop's operations
    // in its order.
    static void RunSteadyRests(FilterCode* const* kernels, int count);

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    template <int MODE>
    void Run(int channel, const KFilterInputs& sig, float* out, int count, float cutoffOffset, float resoOffset,
             float kybd, float sat, float drive, uint32_t* peak, KFilterSignal* output);
};
