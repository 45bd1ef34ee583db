#pragma once
// The kernel of the "SKF" module: a two-pole resonant filter written as a linear system of two
// double-precision state values, fed each input sample twice (two half steps with the input
// held) with the two outputs averaged. After each half step the second state is pulled towards
// a soft-clipped copy of itself by "Sat" and "Drive". The four modes share one state update;
// a mode chooses the input coefficients of the two states and whether the input is added to
// the output. "4 Pole" (any type but 0) follows with a second, linear stage with 0.707 times
// the feedback.
#include "FilterCode.h"

class SallenKeyFilter : public ResonantFilterCode {
public:
    // One filter: its map and ramp block, its two states and its coefficients.
    struct Stage {
        KFilterUtil util;
        double s1;   // first state value
        double s2;   // second state value, the one that saturates
        float k;   // feedback, twice the shaped resonance
        float sinTheta;   // sin theta
        float sin2Theta;   // sin 2 theta
        float theta;   // the half-step frequency angle; also scales the saturation
        float bLp1, bBp1, bHp1;   // input coefficients of the first state
        float bLp2, bBp2, bHp2;   // input coefficients of the second state
        float a11, a12, a21, a22;   // state coefficients (row: state updated, column: state read)
    };

    SallenKeyFilter();

    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<SallenKeyFilter>(m_iMode); }
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }

    // The second stage's coefficients from the source's: feedback k times feedbackScale (a
    // scale of exactly 1 copies k and the coefficients), the same sines. The destination takes
    // the source's mode index and clears its states when that differs from the mode they were
    // built for. With copyLevels it takes the source's saturation and drive levels, otherwise
    // both become 0.
    static void DeriveStage(Stage& dst, const Stage& src, bool copyLevels, float feedbackScale);

    Stage m_Stage[2];   // the second is linear and derived from the first every sample

private:
    void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                float resoOffset, float kybd, float sat, float drive) override;
    void ComputeCoefficients(float c, float rho);
};
