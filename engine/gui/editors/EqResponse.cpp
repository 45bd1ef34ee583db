/*
 * Keeps a set of biquad sections current through a compute hook and evaluates their combined gain
 * at one frequency. A changed gain, width or rate reaches the curve once bDirty is set and Compute
 * has run; EqResponseGainDb reads the sections as they stand and starts no computation.
 */
#include "gui/editors/EqResponse.h"

#include <cmath>

EqResponse::EqResponse()
    : fLowFreq(20.0f), fHighFreq(20000.0f), fThird(1.0f), fGainRange(24.0f), bDirty(1), fSampleRate(44100.0f),
      fComputedRate(0.0f), fFreqStep(1.0f / 3.0f), m_pfnCompute(nullptr)
{
    for (int i = 0; i < kEqResponseBands; i++) {
        fGain[i] = 0.0f;
        fWidth[i] = 1.0f;
        Band[i] = EqResponseBand{1.0, 0.0, 0.0, 0.0, 0.0, 1};
    }
}

EqResponse::~EqResponse() {}

void EqResponse::Compute()
{
    if (!bDirty) return;
    if (m_pfnCompute) m_pfnCompute(this);
    fComputedRate = fSampleRate;
    // Cleared even when no hook is set, so a hook installed later needs bDirty raised again before
    // it runs.
    bDirty = 0;
}

double EqResponseGainDb(const EqResponse& r, double f, double rate)
{
    if (!(rate > 0.0)) return 0.0;
    // The angle is half the digital angular frequency, so phi runs from 0 at 0 Hz to 1 at half the
    // sample rate.
    const double s = std::sin(M_PI * f / rate);
    const double phi = s * s;
    // The sections' power ratios multiplied, one logarithm at the end (folded in early when
    // the product leaves the range where it stays exact).
    double sum = 0.0, product = 1.0;
    for (int i = 0; i < kEqResponseBands; i++) {
        const EqResponseBand& b = r.Band[i];
        if (b.bBypass) continue;
        const double N = (b.b0 + b.b1 + b.b2) * (b.b0 + b.b1 + b.b2) -
            4.0 * ((b.b0 + b.b2) * b.b1 + 4.0 * b.b0 * b.b2) * phi + 16.0 * b.b0 * b.b2 * phi * phi;
        const double D = (1.0 + b.a1 + b.a2) * (1.0 + b.a1 + b.a2) - 4.0 * (b.a1 + b.a1 * b.a2 + 4.0 * b.a2) * phi +
            16.0 * b.a2 * phi * phi;
        if (!(N > 0.0) || !(D > 0.0) || !std::isfinite(N) || !std::isfinite(D))
            continue;   // a degenerate section has no finite level
        product *= N / D;
        if (!(product > 1e-150 && product < 1e150)) {
            sum += 10.0 * std::log10(product);
            product = 1.0;
        }
    }
    if (product > 0.0 && std::isfinite(product)) sum += 10.0 * std::log10(product);
    return std::isfinite(sum) ? sum : 0.0;
}
