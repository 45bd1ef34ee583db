#pragma once
// The "EQ10" module of the "Filter" category: a ten-band graphic equaliser with one band per
// octave from 31.25 Hz to 16 kHz. Each band is a second-order band-pass section (0 dB at its
// centre, -3 dB half an octave away); the output is the sum of the ten band outputs, each
// multiplied by its band gain (linear, 0 ... 2). With every gain at 1 the output is that plain
// sum, not exactly the input.
//
// The band sections are designed once per sample rate; the gains glide per sample over 64
// samples. A band whose gain is (practically) zero is not run and keeps its state. Rendering
// runs on the audio thread without allocating.
#include "ModuleFrame.h"

// Room for up to 31 second-order band-pass sections. Per section nine floats: the
// coefficients c0, c1, c2, then x0 (current input), x1, x2 (previous inputs), y0 (current
// output), y1, y2 (previous outputs).
struct KBandpassBank {
    enum { kMaxSections = 31, kSectionFloats = 9 };
    enum { kC0 = 0, kC1, kC2, kX0, kX1, kX2, kY0, kY1, kY2 };

    int m_iBandCount;
    float m_fSections[kMaxSections][kSectionFloats];
    int m_iLayout;   // 1 = ten octave bands
    double m_dSampleRate;   // the rate the coefficients are designed for

    // Sets the band count and every used section's coefficients for the layout and rate, and
    // zeroes their state. A band whose design has no real solution gets all-zero coefficients
    // (it stays silent).
    void Design();

    // One sample through section j: y = c2 y1 + c0 (x - x2) - c1 y2.
    float Run(int j, float x)
    {
        float* s = m_fSections[j];
        s[kX0] = x;
        const float y = s[kC2] * s[kY1] + s[kC0] * (x - s[kX2]) - s[kC1] * s[kY2];
        s[kX2] = s[kX1];
        s[kX1] = x;
        s[kY2] = s[kY1];
        s[kY1] = y;
        s[kY0] = y;
        return y;
    }
};

class CEqualizer : public TModule<CEqualizer> {
public:
    enum { kBands = 10 };

    CEqualizer();

    CSignalBuffer* GetData(int n) override;

    // Centre frequency of band j in Hz.
    static float BandCentre(int j);

    KBandpassBank m_Bank[2];   // channel 0, channel 1
    CSignalBuffer* m_pInput;   // the input pulled for the current block
    float m_fSampleRate;   // rate the banks are designed for; -1 before the first block
    CParam* m_pBand[kBands];   // band gains "1" ... "10"
    KRamp m_BandRamp[2 * kBands];   // channel c band j: c * 10 + j, 64 steps
    CParam* m_pPresets;   // preset picker of the editor; processing never reads it
};
