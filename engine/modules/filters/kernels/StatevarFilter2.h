#pragma once
// The kernel of the "SVF2" module: a trapezoidal-integrator (zero-delay feedback) state-variable
// filter at the plain sample rate, with double-precision integrator states and a rational
// saturator on the band-pass output. "2 Pole" (type 0) runs one filter, any other type feeds
// its output through a second, identical one.
#include "FilterCode.h"

class StatevarFilter2 : public ResonantFilterCode {
public:
    // One filter: its map and ramp block, then its state and coefficients.
    struct Stage {
        KFilterUtil util;
        double ic1;   // first integrator state
        double ic2;   // second integrator state
        float a1, a2, a3;   // integrator coefficients
        float m0, m1, m2;   // output mix of input, band-pass and low-pass
        float gain[2];   // 1.0 and 1.0; no mode uses them
    };

    StatevarFilter2();

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<StatevarFilter2>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    Stage m_Stage[2];   // stage 2 runs on stage 1's coefficients with its own states

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeCoefficients(float c, float r);
};
