/*
 * Measures the tone, spectrum and decay of rendered samples, working on plain arrays and keeping
 * no state between calls. The single-tone functions correlate the input with one frequency under a
 * Hann window. The noise path runs in steps: PowerSpectrum averages 4096-point transforms, BandDb
 * averages a range of their bins, and SlopePerOctave fits a line through successive bands. Both
 * later steps need the rate the samples were rendered at to turn bins into Hz.
 */
#include "Measure.h"

#include <cmath>
#include <utility>

namespace testsupport {

std::complex<double> Phasor(const float* x, size_t n, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double wsum = 0.0;
    for (size_t i = 0; i < n; i++) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)n);
        const double a = -2.0 * M_PI * hz * (double)i / rate;
        sum += w * (double)x[i] * std::complex<double>(std::cos(a), std::sin(a));
        wsum += w;
    }
    // A real sine puts only half its amplitude at the positive frequency, hence the 2; dividing by
    // the window's sum undoes the level the window takes away.
    return 2.0 * sum / wsum;
}

double ComponentPhase(const float* x, size_t n, double freq, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)n);
        const double a = 2.0 * M_PI * freq * (double)i / rate;
        re += w * x[i] * std::cos(a);
        // The minus makes (re, im) the correlation with e^{-ia}, so a cosine that leads gives a
        // positive angle.
        im -= w * x[i] * std::sin(a);
    }
    double p = std::atan2(im, re) / (2.0 * M_PI);
    // Wraps the angle into one cycle: -0.25 becomes 0.75.
    return p - std::floor(p);
}

double PhaseDiff(double a, double b)
{
    double d = a - b;
    // Takes the shorter way round: 0.95 against 0.05 gives 0.9 - floor(1.4) = -0.1.
    return d - std::floor(d + 0.5);
}

std::vector<double> PowerSpectrum(const std::vector<float>& x, size_t from, size_t to)
{
    constexpr size_t N = 4096;
    std::vector<double> power(N / 2, 0.0);
    int segments = 0;
    std::vector<std::complex<double>> a(N);
    // Only whole segments count: 8192 samples give three, at 0, 2048 and 4096, and fewer than 4096
    // leave the spectrum at zero. The caller keeps `to` within x, as it is not clipped here.
    for (size_t start = from; start + N <= to; start += N / 2, ++segments) {
        for (size_t i = 0; i < N; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)N);
            a[i] = w * x[start + i];
        }
        for (size_t i = 1, j = 0; i < N; ++i) {   // bit reversal
            size_t bit = N >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            // Each pair comes up twice, so swapping only when i < j keeps the second visit from
            // undoing the first.
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= N; len <<= 1) {
            const std::complex<double> wl = std::polar(1.0, -2.0 * M_PI / (double)len);
            for (size_t i = 0; i < N; i += len) {
                std::complex<double> w(1.0);
                for (size_t k = 0; k < len / 2; ++k, w *= wl) {
                    const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        for (size_t k = 0; k < N / 2; ++k) power[k] += std::norm(a[k]);
    }
    if (segments > 0)
        for (double& p : power) p /= segments;
    return power;
}

double BandDb(const std::vector<double>& power, double lo, double hi, double rate)
{
    const double bin = rate / 4096.0;
    double sum = 0.0;
    int count = 0;
    // A bin on `lo` counts, one on `hi` does not, so adjoining bands share none. At 44100 Hz a bin
    // is about 10.77 Hz wide, and 100 to 200 Hz takes bins 10 to 18.
    for (size_t k = (size_t)std::ceil(lo / bin); k < power.size() && (double)k * bin < hi; ++k, ++count)
        sum += power[k];
    // The 1e-30 keeps the logarithm finite: bins without power read -300 dB, the same as a band
    // without bins.
    return count > 0 ? 10.0 * std::log10(sum / count + 1e-30) : -300.0;
}

double SlopePerOctave(const std::vector<double>& power, double lo, int octaves, double rate)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < octaves; ++k) {
        const double y = BandDb(power, lo * std::ldexp(1.0, k), lo * std::ldexp(1.0, k + 1), rate);
        sx += k;
        sy += y;
        sxx += (double)k * k;
        sxy += k * y;
    }
    // With one octave the divisor is zero, so at least two are needed.
    return (octaves * sxy - sx * sy) / (octaves * sxx - sx * sx);
}

}   // namespace testsupport

namespace testsupport {

double DecayTime(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    if (to > x.size()) to = x.size();
    if (to <= from + 2 || !(rate > 0.0)) return -1.0;
    const size_t n = to - from;
    std::vector<double> curve(n);
    double energy = 0.0;
    // Summing from the end makes curve[i] the energy still to come at i, which never rises with i.
    for (size_t i = n; i-- > 0;) {
        const double v = x[from + i];
        energy += std::isfinite(v) ? v * v : 0.0;
        curve[i] = energy;
    }
    if (!(energy > 0.0)) return -1.0;
    size_t a = n, b = n;
    for (size_t i = 0; i < n; ++i) {
        const double db = curve[i] > 0.0 ? 10.0 * std::log10(curve[i] / energy) : -1000.0;
        if (a == n && db <= -5.0) a = i;
        if (db <= -35.0) {
            b = i;
            break;
        }
    }
    // The line needs at least three points between the -5 and -35 dB crossings.
    if (b == n || b <= a + 2) return -1.0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    const double count = double(b - a);
    for (size_t i = a; i < b; ++i) {
        const double t = double(i - a), db = 10.0 * std::log10(curve[i] / energy);
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    // The slope is in dB per sample: -0.001 takes 60000 samples to fall 60 dB, 1.25 s at 48000 Hz.
    return slope < 0.0 ? -60.0 / slope / rate : -1.0;
}

}   // namespace testsupport
