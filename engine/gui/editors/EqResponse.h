#pragma once
// EqResponse: the band set and plot range of the graphic equaliser's response curve. The
// equaliser's editor panel makes one (with the design of its module behind the compute hook),
// fills the plot range, frequency step and gain range and hands it to the bar-graph editor,
// which owns it from then on and deletes it. The editor writes the band gains and widths and
// the sample rate; the hook turns them into one biquad section per band. Main thread only.
#include <cstdint>

constexpr int kEqResponseBands = 31;

struct EqResponseBand {
    double b0, b1, b2, a1, a2;   // a0 = 1
    uint8_t bBypass;   // the band is left out of the sum
};

struct EqResponse;
// Computes every band's section from the gains, widths and sample rate of the record.
typedef void (*EqResponseComputeFn)(EqResponse* response);

struct EqResponse {
    EqResponse();
    virtual ~EqResponse();

    // Runs the compute hook when the record is dirty, then clears the dirty flag and records
    // the rate of the computation. Without a hook every band stays bypassed (a flat curve).
    void Compute();

    float fLowFreq;   // lowest frequency of the plot and centre of band 0, Hz
    float fHighFreq;   // highest frequency of the plot, Hz
    float fThird;   // 0 narrows the plot by 12 pixels
    float fGainRange;   // dB of a band gain of 1
    float fGain[kEqResponseBands];   // -1..1
    float fWidth[kEqResponseBands];   // 0.02..2
    uint8_t bDirty;
    float fSampleRate;
    float fComputedRate;   // rate of the last computation
    float fFreqStep;   // log2 of the ratio of neighbouring bands
    EqResponseBand Band[kEqResponseBands];
    EqResponseComputeFn m_pfnCompute;

private:
    EqResponse(const EqResponse&) = delete;
    EqResponse& operator=(const EqResponse&) = delete;
};

// The summed gain of the bands that are not bypassed at frequency f for the sample rate,
// in dB (each section's |H|^2 evaluated from its coefficients).
double EqResponseGainDb(const EqResponse& response, double frequency, double sampleRate);
