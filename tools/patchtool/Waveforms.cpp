/*
 * Describes single-cycle shapes as lists of harmonic amplitudes and phases, renders each as a sum
 * of cosines and writes it to a WAV file. The shape builders only fill the lists; RenderWaveform
 * scales the sum to a fixed peak, so only the ratios between a shape's amplitudes matter.
 * WriteWaveforms runs the whole chain and stops at the first failure.
 */
#include "Waveforms.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "KWavFile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A pulse of duty d centred on the period's start: harmonic k has the amplitude
// sin(pi k d) / k (a cosine series; negative amplitudes become half-turn phases).
ShippedWaveform Pulse(const char* name, double duty)
{
    ShippedWaveform w{name, {}, {}};
    for (int k = 1; k <= kWaveformHarmonics; k++) {
        const double a = std::sin(kPi * k * duty) / k;
        // Where k times duty is a whole number the sine leaves only rounding residue, which is set
        // to 0 so that RenderWaveform skips the harmonic. With duty 0.25, k = 4 gives 0, while k =
        // 5 gives about -0.141, stored as amplitude 0.141 with phase 0.5.
        w.amplitudes.push_back(std::fabs(a) < 1e-12 ? 0.0 : std::fabs(a));
        w.phases.push_back(a < 0.0 ? 0.5 : 0.0);
    }
    return w;
}

// Drawbars at 16', 8', 5 1/3', 4', 2 2/3' and 2' (harmonics 1, 2, 3, 4, 6, 8).
ShippedWaveform Organ()
{
    ShippedWaveform w{"Organ", std::vector<double>(kWaveformHarmonics, 0.0), std::vector<double>(kWaveformHarmonics, 0.0)};
    const int harmonic[6] = {1, 2, 3, 4, 6, 8};
    const double level[6] = {1.0, 0.8, 0.6, 0.5, 0.3, 0.25};
    for (int i = 0; i < 6; i++) w.amplitudes[size_t(harmonic[i] - 1)] = level[i];
    return w;
}

// A vowel on a 100 Hz period: a falling source spectrum (1/k) shaped by three resonances.
ShippedWaveform Formant(const char* name, const double (&f)[3], const double (&gain)[3])
{
    ShippedWaveform w{name, {}, {}};
    const double bandwidth[3] = {90.0, 110.0, 170.0};
    for (int k = 1; k <= kWaveformHarmonics; k++) {
        const double hz = 100.0 * k;
        double envelope = 0.0;
        for (int i = 0; i < 3; i++) {
            const double u = (hz - f[i]) / bandwidth[i];
            // A resonance adds its full gain at its centre and half of it one bandwidth away. In
            // Formant A, harmonic 8 falls on 800 Hz and takes the whole 1.0 of the first.
            envelope += gain[i] / (1.0 + u * u);
        }
        const double a = envelope / std::sqrt(double(k));
        w.amplitudes.push_back(a < 1e-9 ? 0.0 : a);
        // With even harmonics turned by half a turn, every cosine reaches -1 at sample 2048, so
        // the contributions line up there.
        w.phases.push_back((k & 1) ? 0.0 : 0.5);
    }
    return w;
}

}   // namespace

std::vector<ShippedWaveform> ShippedWaveforms()
{
    static const double kA[3] = {800.0, 1150.0, 2900.0}, kAGain[3] = {1.0, 0.5, 0.15};
    static const double kO[3] = {450.0, 800.0, 2830.0}, kOGain[3] = {1.0, 0.6, 0.08};
    return {Pulse("Pulse 12", 0.125), Pulse("Pulse 25", 0.25), Pulse("Pulse 37", 0.375),
            Organ(), Formant("Formant A", kA, kAGain), Formant("Formant O", kO, kOGain)};
}

std::vector<float> RenderWaveform(const ShippedWaveform& w)
{
    std::vector<double> x(kWaveformFrames, 0.0);
    // Harmonic 2048 would sit exactly at half the sample rate of a 4096-sample period, so longer
    // lists are cut before it.
    const size_t harmonics = std::min(w.amplitudes.size(), size_t(kWaveformHarmonics));
    for (size_t h = 0; h < harmonics; h++) {
        const double a = w.amplitudes[h];
        if (a == 0.0) continue;
        const double k = double(h + 1), phase = h < w.phases.size() ? w.phases[h] : 0.0;
        for (int n = 0; n < kWaveformFrames; n++)
            x[size_t(n)] += a * std::cos(2.0 * kPi * (k * n / kWaveformFrames + phase));
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // An all-zero sum stays silent instead of dividing by zero.
    const double scale = peak > 0.0 ? 0.95 / peak : 0.0;
    std::vector<float> out(kWaveformFrames);
    for (int n = 0; n < kWaveformFrames; n++) out[size_t(n)] = float(x[size_t(n)] * scale);
    return out;
}

bool WriteWaveforms(const std::string& folder, std::string* error)
{
    // Makes only the last folder of the path; a missing parent is an error, an existing folder is
    // not.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    for (const ShippedWaveform& w : ShippedWaveforms()) {
        const std::vector<float> samples = RenderWaveform(w);
        const std::string path = folder + "/" + w.name + ".wav";
        KWavFile file;
        if (!file.Create(path.c_str(), 1, 32, 44100) ||
            !file.Write(samples.data(), unsigned(samples.size() * sizeof(float))) || !file.Finish()) {
            *error = "cannot write " + path + (file.Problem()[0] ? std::string(": ") + file.Problem() : "");
            // Files finished earlier in the loop stay in the folder.
            return false;
        }
    }
    return true;
}
