#pragma once
// Measurements of rendered sound shared by the module tests: the complex amplitude and the
// phase of one component, a power spectrum with band levels and slopes (noise), on top of
// the level and pitch measurements of TestSupport.h.
#include <complex>
#include <cstddef>
#include <vector>

namespace testsupport {

// Hann-windowed complex amplitude of the component at hz over x[0, n): for a steady sine of
// amplitude A and phase p (A sin(2 pi f t + p)) about A e^{i(p - pi/2)}.
std::complex<double> Phasor(const float* x, size_t n, double hz, double rate);

// Phase of the component at hz in cycles (0..1), for x = cos(2 pi (f t + phase)).
double ComponentPhase(const float* x, size_t n, double hz, double rate = 44100.0);

// Difference of two phases in cycles, within -0.5..0.5.
double PhaseDiff(double a, double b);

// Mean power spectrum of x[from, to) (Welch, Hann window, 4096-point segments with half
// overlap), in bins of rate / 4096.
std::vector<double> PowerSpectrum(const std::vector<float>& x, size_t from, size_t to);

// Mean power in dB of the spectrum's bins between lo and hi Hz.
double BandDb(const std::vector<double>& power, double lo, double hi, double rate = 44100.0);

// Least-squares slope in dB per octave of the octave bands from lo Hz upwards.
double SlopePerOctave(const std::vector<double>& power, double lo, int octaves, double rate = 44100.0);

}   // namespace testsupport

namespace testsupport {

// Reverberation time RT60 in seconds of x[from, to): the energy decay curve integrated
// backwards from `to` (Schroeder), a least-squares line through it from -5 to -35 dB below the
// total, extrapolated to -60 dB. -1 when the curve does not fall to -35 dB.
double DecayTime(const std::vector<float>& x, size_t from, size_t to, double rate);

}   // namespace testsupport
