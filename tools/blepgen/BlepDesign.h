#pragma once
// Design of the band-limited step (BLEP) and ramp-corner (BLAMP) residual tables that the
// oscillators add at every jump and corner of their naive waveforms.
//
// Both tables run at 64 entries per sample period of the rate they are used at; the ideal
// step (and the ideal corner) lies at entry 256. The band-limited step is the running sum
// of a minimum-phase lowpass impulse response: a Kaiser-windowed sinc turned minimum phase
// through the real cepstrum, then delayed by a fraction of an entry so that its centre of
// gravity sits exactly on the ideal step. That placement makes the integral of the step
// residual vanish, so the ramp residual (its integral) settles back to 0.
#include "BlepTables.h"   // layout shared with the engine

#include <string>
#include <vector>

namespace blepgen {

constexpr int kOversampling = kBlepEntriesPerSample;
constexpr int kStepEntry = kBlepStepEntry;
constexpr int kBlepLength = kBlepTableLength;
constexpr int kBlampLength = kBlampTableLength;
constexpr int kFirstNonZero = 39;   // entries before it are exactly 0
constexpr int kBlepEnd = 4606;   // impulse entries from here on are 0
constexpr int kBlampEnd = 4512;   // ramp residual entries from here on are 0

// Parameters of the lowpass prototype (frequencies in units of the sample rate).
struct Design {
    double cutoff = 0.45;   // -6 dB point of the windowed sinc
    double kaiserBeta = 8.5;   // window shape: stop band about -88 dB
    int taps = 4536;   // prototype length at 64 times the sample rate
    int fftLog2 = 18;   // size of the cepstral transform
    double logFloor = 1e-10;   // magnitude floor before taking the logarithm
};

struct Tables {
    std::vector<double> impulse;   // derivative of the band-limited step, per entry, sums to 1
    std::vector<float> blepValue;   // kBlepLength residual values
    std::vector<float> blepSlope;   // kBlepLength slopes (next value minus this one, jump left out)
    std::vector<float> blamp;   // kBlampLength ramp residual values
};

Tables Build(const Design& d);

// Magnitude in dB of the step's derivative at frequency f (units of the sample rate).
double ResponseDb(const std::vector<double>& impulse, double f);

// Largest magnitude in dB of the step's derivative from frequency `from` up to 32 times the
// sample rate (dense zero-padded transform).
double MaxResponseDb(const std::vector<double>& impulse, double from);

// The generated C++ source holding g_BlepTable and g_BlampTable.
std::string Source(const Tables& t);

}   // namespace blepgen
