#pragma once
// The kernel of the "Acid" module. A stage (K303Filter2) is a resonant lowpass computed in
// three integration steps per sample with a step factor of half the normalised cutoff; its
// damping comes from the resonance, a fixed curve of the cutoff and, with a voice pitch signal,
// the pitch in Hz. The second state can be soft-saturated by "Sat" and "Drive". The highpass
// is the input minus the lowpass. "4 Pole" (type 1) runs a second stage in series on the first
// one's settings. All arithmetic is in single precision.
#include "FilterCode.h"

// One stage: its map and ramp block, the damping curve of the cutoff, its two states and the
// settings the kernel derives from its first stage.
struct K303Filter2 {
    KFilterUtil util;
    float curve[65];   // sin(pi/2 sin(pi/2 sin(pi/2 sin(pi/2 i/64)))), i = 0 ... 64
    float s1;   // first state: the lowpass output
    float s2;   // second state: the one that saturates
    float cutoffNorm;   // G: cutoff in Hz x 6.439909e-5, 0 ... 1
    float resCoef;   // resonance coefficient, 0.293 ... 1

    // What a sample's integrations use, from the settings Step takes.
    struct Coefficients {
        float g;   // step factor G / 2
        float q;   // feedback step fb x g
        float fb;   // feedback: the damping from the curve, the pitch and the resonance
        bool saturate;   // sigma above 0
        float amount;   // sigma^2 x g
        float Gd;   // shaper input gain 4 delta + 1
        float norm;   // shaper normaliser Gd / 2 + 1
    };
    Coefficients rest;   // the last sample's, which a steady rest of the block keeps

    // Fills the curve.
    void FillCurve();
    // One sample: u in, the lowpass (mode index 0) or highpass (any other) out. G, resCoef,
    // the saturation sigma and the drive delta come from the kernel's first stage; pitch is
    // the voice pitch in Hz (0 without one).
    float Step(float u, float pitch, float G, float resCoef, float sigma, float delta)
    {
        return Run(u, Prepare(pitch, G, resCoef, sigma, delta));
    }
    Coefficients Prepare(float pitch, float G, float resCoef, float sigma, float delta) const;
    // Step with its coefficients worked out.
    float Run(float u, const Coefficients& k);
};

template <class STAGE>
class Filter303 : public ResonantFilterCode {
public:
    Filter303();

    // The modes are those of every resonant kernel; 2 "Bandpass" and 3 "Notch" act as 1 "Highpass".

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<Filter303>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    STAGE m_Stage[2];   // the second runs only for "4 Pole"

    // The deferred rests (m_Rest) of several voices' kernels, up to sixteen side by side in SSE
    // lanes, each lane doing the one-kernel loop's operations in its order.
    static void RunSteadyRests(FilterCode* const* kernels, int count);

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeSettings(float c, float rho);
};

extern template class Filter303<K303Filter2>;
