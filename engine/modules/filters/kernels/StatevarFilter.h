#pragma once
// The state-variable kernel of the "SVF" module: a two-integrator state-variable filter run at
// four times the sample rate, with a rational saturator in the band-pass integrator. "2 Pole"
// (type 0) runs one such filter, any other type a second, identical one on the first's output.
#include "FilterCode.h"

class StatevarFilter : public ResonantFilterCode {
public:
    // One filter: its map and ramp block, then its state.
    struct Stage {
        KFilterUtil util;
        int tap;   // output: 0 notch, 1 low, 2 high, 3 band
        float notch;   // x - q band of the last sub-step
        float low;   // low-pass integrator
        float high;   // high-pass value of the last sub-step
        float band;   // band-pass integrator
        float f;   // frequency coefficient
        float q;   // damping coefficient
    };

    StatevarFilter();

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<StatevarFilter>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    Stage m_Stage[2];   // stage 2 uses its own states with stage 1's f, q and tap

    // Filters of several voices side by side. While m_bDeferSteady is set, a block whose rest
    // runs without saturation leaves that rest in m_SteadyRest instead of running it: the rest
    // with fixed coefficients, or the whole block when the cutoff or resonance moves and nothing
    // else needs the filter's state on the way (its coefficients then stand per sample in
    // m_fRunF and m_fRunQ). RunSteadyRests runs the rests of such filters four at a time in SIMD
    // lanes, each lane doing the operations of the one-filter loop in its order.
    struct SteadyRest {
        const float* in;   // null: no input
        float* out;
        int from, count;   // the samples left
        uint32_t* peak;   // the channel's block peak (magnitude bits)
        uint8_t varying;   // coefficients per sample (m_fRunF, m_fRunQ) instead of the stage's
    };
    uint8_t m_bDeferSteady;
    uint8_t m_bHasSteadyRest;
    SteadyRest m_SteadyRest;
    float m_fRunF[kFilterMaxBlock];   // frequency coefficient of each sample of a moving block
    float m_fRunQ[kFilterMaxBlock];   // damping coefficient of each sample of a moving block
    static void RunSteadyRests(StatevarFilter* const* filters, int count);

    // Whether the steady rests run as AVX code (eight lanes per instruction side by side): set
    // when the library loads from the processor's features. Both codes give the same bits; a
    // test clears it to compare them.
    static bool s_bAvx;
    static bool AvxSupported();

    // The coefficients of cutoff positions c[0..count-1] at resonance r into f and q, as
    // ComputeCoefficients works them out (four at a time in SIMD lanes on the exponential map).
    void ComputeCoefficientList(const float* c, float r, int count, float* f, float* q);

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeCoefficients(float c, float r);
};
