#pragma once
// Measurements of one rendered channel: level, offset, broken samples, onset and pitch.
#include <cstddef>
#include <cstdint>
#include <vector>

struct ChannelStats {
    double peak = 0.0;   // largest magnitude
    double rms = 0.0;
    double dc = 0.0;   // mean
    int64_t nonFinite = 0;   // NaN and infinite samples (left out of the other figures)
    int64_t onset = -1;   // first frame above kOnsetLevel, -1 when none
    double frequency = 0.0;   // dominant frequency in Hz, 0 when there is no signal
};

// -80 dBFS.
constexpr double kOnsetLevel = 1e-4;
// Frames of one transform of the frequency analysis, and most transforms averaged.
constexpr size_t kAnalysisSegment = size_t(1) << 16;
constexpr size_t kMaxAnalysisSegments = 256;

// Statistics of x[0..n). Frames are counted from x; the frequency analysis starts at the onset.
ChannelStats AnalyseChannel(const float* x, size_t n, double sampleRate);

// Amplitude of the component at hz in x[0..n) (a sine of amplitude A gives A): the
// Hann-windowed correlation with a complex tone, divided by half the window's sum. Non-finite
// samples count as 0; 0 for fewer than 2 frames.
double ToneAmplitude(const float* x, size_t n, double hz, double sampleRate);

// 20 log10(linear); -infinity for 0.
double LinearToDb(double linear);

// Frequency of the strongest spectral peak of x[0..n): the power spectra of Hann-windowed
// FFTs over the largest power of two of frames that fits (at most kAnalysisSegment; none
// below 16), averaged over half-overlapping segments that cover x, and the peak refined by a
// parabola through the logarithms of the three bins around it. 0 for silence.
double DominantFrequency(const float* x, size_t n, double sampleRate);

// Frames at which x[0..n) rises above kOnsetLevel after at least kOnsetGap frames at or below it
// (the time before frame 0 counts as below); frames are counted from x. Non-finite samples count
// as loud.
constexpr int kOnsetGap = 64;
std::vector<int64_t> Onsets(const float* x, size_t n);

// One peak of the spectrum: its frequency and the amplitude of a sine that would give it.
struct HostSpectralPeak {
    double hz = 0.0;
    double db = 0.0;   // dBFS of the amplitude
};
// The count strongest local maxima of the averaged power spectrum of x[0..n) (the spectra of
// DominantFrequency), strongest first, each refined by a parabola through the logarithms of
// the three bins around it. Empty for silence or fewer than 16 frames.
std::vector<HostSpectralPeak> SpectrumPeaks(const float* x, size_t n, double sampleRate, int count);

// One of the largest magnitudes of a channel: its frame and signed value.
struct HostPeak {
    int64_t frame = 0;
    float value = 0.0f;
};

// The count largest |x| of x[0..n), largest first (equal magnitudes in frame order); frames
// are counted from x. Non-finite samples are left out.
std::vector<HostPeak> LargestPeaks(const float* x, size_t n, int count);

// The largest |a - gain b| over [0..n) and its first frame. A non-finite difference counts as
// infinitely large (nonFinite counts them); frame is -1 when n is 0.
struct HostDifference {
    double largest = 0.0;
    int64_t frame = -1;
    int64_t nonFinite = 0;
};
HostDifference LargestDifference(const float* a, const float* b, size_t n, double gain);

// In-place radix-2 FFT; the size of re and im is the same power of two.
void Fft(std::vector<double>& re, std::vector<double>& im);

// Reverberation time RT60 of x[0..n) in seconds: the energy decay curve integrated backwards
// from the end (Schroeder), a least-squares line fitted to it from -5 to -35 dB below the
// total, extrapolated to -60 dB. -1 when the curve does not fall to -35 dB (or there is no
// signal). Non-finite samples count as 0.
double DecayTime(const float* x, size_t n, double sampleRate);

// The first frame of x[0..n) from which every sample is exactly 0; n when the last one is not,
// 0 for a channel that is 0 throughout.
int64_t SilentFrom(const float* x, size_t n);
