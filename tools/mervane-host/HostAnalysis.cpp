/*
 * Measurement functions over a plain array of float samples, with no state kept between calls. The
 * two spectral measurements share one path: AveragedPower windows overlapping segments and sums
 * their Fft power, then PeakOffset places a peak between bins. ToneAmplitude skips the transform
 * and correlates with a single frequency, which need not fall on a bin. AnalyseChannel finds the
 * onset first and hands only what follows it to DominantFrequency. Null arrays give an empty or
 * neutral result, and NaN or infinite samples are left out, zeroed or counted as loud, depending
 * on the function.
 */
#include "HostAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

void Fft(std::vector<double>& re, std::vector<double>& im)
{
    const size_t n = re.size();
    // Returns with the arrays untouched unless they match in length and that length is a power of
    // two, which the index arithmetic below relies on. n & (n - 1) clears the lowest set bit: 0
    // for 8, but 8 for 12.
    if (n < 2 || im.size() != n || (n & (n - 1)) != 0) return;
    // Puts the input in bit-reversed order so that the butterflies can work in place. j counts in
    // mirrored binary, its carry running from the top bit down: for n = 8 it takes 4, 2, 6, 1, 5,
    // 3, 7. The test i < j keeps a pair from being swapped twice.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / double(len);
        const size_t half = len / 2;
        for (size_t k = 0; k < half; ++k) {
            // Twiddles straight from the angle: no error piles up over long transforms.
            const double wr = std::cos(angle * double(k)), wi = std::sin(angle * double(k));
            for (size_t i = k; i < n; i += len) {
                const size_t j = i + half;
                const double tr = re[j] * wr - im[j] * wi;
                const double ti = re[j] * wi + im[j] * wr;
                // The lower half is written first, because it needs re[i] and im[i] as they were
                // before the sums go in.
                re[j] = re[i] - tr;
                im[j] = im[i] - ti;
                re[i] += tr;
                im[i] += ti;
            }
        }
    }
}

namespace {

// The power spectrum of x[0..n) averaged over Hann-windowed segments of m frames (the largest
// power of two that fits, at most kAnalysisSegment); *segmentsUsed counts the segments. Empty
// below 16 frames. *weight, when given, is the power a stationary signal would leave summed,
// in units of one whole segment's (the parts of segments outside x count nothing).
std::vector<double> AveragedPower(const float* x, size_t n, size_t* segmentSize, int64_t* segmentsUsed,
                                  double* weight = nullptr)
{
    size_t m = 1;
    while (m * 2 <= n && m * 2 <= kAnalysisSegment) m *= 2;
    *segmentSize = m;
    *segmentsUsed = 0;
    // An early return leaves *weight as the caller set it, so callers start it at 0.
    if (!x || m < 16) return {};
    // Segments half overlapping from half a segment before the start to half a segment
    // before the end (silence outside x), so that the windows add up to the same weight for
    // every frame; when there would be too many, they are spread evenly over the same span.
    const int64_t half = int64_t(m / 2), length = int64_t(n);
    // Segments start at -half, 0, half and so on while the start lies inside x. For n = 20 and m =
    // 16 that is (19 + 8) / 8 + 1 = 4 segments, at -8, 0, 8 and 16.
    int64_t segments = (length - 1 + half) / half + 1;
    if (segments > int64_t(kMaxAnalysisSegments)) segments = int64_t(kMaxAnalysisSegments);
    std::vector<double> window(m), power(m / 2 + 1, 0.0), re(m), im(m);
    for (size_t i = 0; i < m; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(m));
    double whole = 0.0, inside = 0.0;
    for (size_t i = 0; i < m; ++i) whole += window[i] * window[i];
    for (int64_t seg = 0; seg < segments; ++seg) {
        int64_t start = -half + seg * half;
        // At the cap the first start is still -half and the last one length - half, with the
        // others rounded to evenly spaced frames between them.
        if (segments == int64_t(kMaxAnalysisSegments))
            start = -half + int64_t(double(length) * double(seg) / double(segments - 1) + 0.5);
        for (size_t i = 0; i < m; ++i) {
            const int64_t at = start + int64_t(i);
            const float v = at >= 0 && at < length ? x[at] : 0.0f;
            // One NaN would spread to every bin of the transform, so non-finite samples enter as
            // 0. They still count in the weight below.
            re[i] = std::isfinite(v) ? double(v) * window[i] : 0.0;
            im[i] = 0.0;
            if (at >= 0 && at < length) inside += window[i] * window[i];
        }
        Fft(re, im);
        // Bin 0 stays 0, which keeps the mean itself from being picked as a peak. The result is a
        // sum over the segments, not a mean; *weight is what scales it back.
        for (size_t k = 1; k <= m / 2; ++k) power[k] += re[k] * re[k] + im[k] * im[k];
    }
    *segmentsUsed = segments;
    if (weight) *weight = whole > 0.0 ? inside / whole : 0.0;
    return power;
}

// A parabola through the logarithms of the magnitudes (half the log of the power) around bin k:
// the offset of its top from k, within half a bin, and the log magnitude there.
double PeakOffset(const std::vector<double>& power, size_t k, size_t bins, double* logMagnitude)
{
    double offset = 0.0;
    // The tiny addend keeps the logarithm finite for an empty bin.
    const double b = 0.5 * std::log(power[k] + 1e-300);
    *logMagnitude = b;
    if (k > 1 && k < bins) {
        const double a = 0.5 * std::log(power[k - 1] + 1e-300), c = 0.5 * std::log(power[k + 1] + 1e-300);
        const double d = a - 2.0 * b + c;
        // Only a parabola that opens downwards has a top. With logs a = 1, b = 2, c = 1.5, d is
        // -1.5 and the offset 0.5 x -0.5 / -1.5 = 0.17, towards the larger neighbour.
        if (d < 0.0) offset = 0.5 * (a - c) / d;
        if (offset > 0.5) offset = 0.5;
        if (offset < -0.5) offset = -0.5;
        *logMagnitude = b - 0.25 * (a - c) * offset;
    }
    return offset;
}

}   // namespace

std::vector<HostSpectralPeak> SpectrumPeaks(const float* x, size_t n, double sampleRate, int count)
{
    std::vector<HostSpectralPeak> out;
    if (!(sampleRate > 0.0) || count < 1) return out;
    size_t m = 0;
    int64_t segments = 0;
    double weight = 0.0;
    const std::vector<double> power = AveragedPower(x, n, &m, &segments, &weight);
    if (power.empty() || segments < 1 || !(weight > 0.0)) return out;
    const size_t bins = m / 2;
    std::vector<size_t> maxima;
    for (size_t k = 1; k <= bins; ++k) {
        const double left = k > 1 ? power[k - 1] : 0.0, right = k < bins ? power[k + 1] : 0.0;
        // Strictly above the left but only level with the right, so a run of equal bins yields at
        // most its first one. The missing neighbours at both ends count as 0.
        if (power[k] > 0.0 && power[k] > left && power[k] >= right) maxima.push_back(k);
    }
    std::stable_sort(maxima.begin(), maxima.end(), [&](size_t a, size_t b) { return power[a] > power[b]; });
    if (maxima.size() > size_t(count)) maxima.resize(size_t(count));
    // A sine of amplitude A gives a magnitude of A x m / 4 under a whole Hann window.
    for (size_t k : maxima) {
        double logMag = 0.0;
        const double offset = PeakOffset(power, k, bins, &logMag);
        // Power was summed, so the magnitude is divided by the root of the weight before the
        // window's m / 4 is taken out.
        const double amplitude = std::exp(logMag) / std::sqrt(weight) * 4.0 / double(m);
        out.push_back({(double(k) + offset) * sampleRate / double(m), LinearToDb(amplitude)});
    }
    return out;
}

std::vector<int64_t> Onsets(const float* x, size_t n)
{
    std::vector<int64_t> out;
    // Starting with a full gap lets a sound at frame 0 count as an onset. After a loud frame 0, a
    // loud frame 64 has only 63 quiet ones before it and is no onset; frame 65 would be.
    int64_t quiet = kOnsetGap;
    for (size_t i = 0; x && i < n; ++i) {
        const float v = x[i];
        const bool loud = !std::isfinite(v) || std::fabs(double(v)) > kOnsetLevel;
        if (loud) {
            if (quiet >= kOnsetGap) out.push_back(int64_t(i));
            quiet = 0;
        } else if (quiet < kOnsetGap) {
            ++quiet;
        }
    }
    return out;
}

double DominantFrequency(const float* x, size_t n, double sampleRate)
{
    if (!x || !(sampleRate > 0.0)) return 0.0;
    size_t m = 0;
    int64_t segments = 0;
    const std::vector<double> power = AveragedPower(x, n, &m, &segments);
    if (power.empty()) return 0.0;
    const size_t bins = m / 2;
    size_t best = 1;
    // The strict comparison keeps the lowest of equally strong bins. The segment weight is not
    // needed here, as it scales all bins alike.
    for (size_t k = 2; k <= bins; ++k)
        if (power[k] > power[best]) best = k;
    if (!(power[best] > 0.0)) return 0.0;
    double logMag = 0.0;
    const double offset = PeakOffset(power, best, bins, &logMag);
    return (double(best) + offset) * sampleRate / double(m);
}

double ToneAmplitude(const float* x, size_t n, double hz, double sampleRate)
{
    if (!x || n < 2 || !(sampleRate > 0.0)) return 0.0;
    const double step = 2.0 * M_PI * hz / sampleRate;
    double re = 0.0, im = 0.0, weight = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
        const double v = std::isfinite(x[i]) ? double(x[i]) : 0.0;
        const double phase = step * double(i);
        re += w * v * std::cos(phase);
        im -= w * v * std::sin(phase);
        weight += w;
    }
    // A real sine puts half its amplitude into the correlation at +hz, hence the factor 2. The
    // window is 0 at both ends, so two frames leave no weight and give 0.
    return weight > 0.0 ? 2.0 * std::sqrt(re * re + im * im) / weight : 0.0;
}

double LinearToDb(double linear)
{
    // Written as a negated test so that NaN, like negative values, also ends up as -infinity.
    if (!(linear > 0.0)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(linear);
}

ChannelStats AnalyseChannel(const float* x, size_t n, double sampleRate)
{
    ChannelStats s;
    if (!x || n == 0) return s;
    double sum = 0.0, squares = 0.0;
    size_t finite = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) {
            ++s.nonFinite;
            continue;
        }
        ++finite;
        sum += v;
        squares += v * v;
        const double a = std::fabs(v);
        if (a > s.peak) s.peak = a;
        if (s.onset < 0 && a > kOnsetLevel) s.onset = int64_t(i);
    }
    if (finite) {
        s.dc = sum / double(finite);
        s.rms = std::sqrt(squares / double(finite));
    }
    // Starting at the onset keeps leading silence out of the spectrum. A non-finite sample never
    // sets the onset here, unlike in Onsets.
    if (s.onset >= 0) s.frequency = DominantFrequency(x + s.onset, n - size_t(s.onset), sampleRate);
    return s;
}

std::vector<HostPeak> LargestPeaks(const float* x, size_t n, int count)
{
    std::vector<HostPeak> all;
    if (!x || count <= 0) return all;
    all.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) all.push_back({int64_t(i), x[i]});
    const size_t keep = std::min(all.size(), size_t(count));
    // partial_sort is not stable, so the frame number has to settle equal magnitudes. NaN was
    // filtered out above because it would break the ordering.
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(keep), all.end(), [](const HostPeak& a, const HostPeak& b) {
        const float ma = std::fabs(a.value), mb = std::fabs(b.value);
        return ma != mb ? ma > mb : a.frame < b.frame;
    });
    all.resize(keep);
    return all;
}

HostDifference LargestDifference(const float* a, const float* b, size_t n, double gain)
{
    HostDifference d;
    if (!a || !b) return d;
    for (size_t i = 0; i < n; ++i) {
        double diff = std::fabs(double(a[i]) - gain * double(b[i]));
        if (!std::isfinite(diff)) {
            ++d.nonFinite;
            diff = std::numeric_limits<double>::infinity();
        }
        // The first frame is taken even when its difference is 0, so a perfect match reports frame
        // 0 rather than -1. Later ones must be strictly larger, which keeps the first of equals.
        if (d.frame < 0 || diff > d.largest) {
            d.largest = diff;
            d.frame = int64_t(i);
        }
    }
    return d;
}

double DecayTime(const float* x, size_t n, double sampleRate)
{
    if (!x || n < 2 || !(sampleRate > 0.0)) return -1.0;
    std::vector<double> curve(n);
    double energy = 0.0;
    for (size_t i = n; i-- > 0;) {
        const double v = std::isfinite(x[i]) ? double(x[i]) : 0.0;
        energy += v * v;
        curve[i] = energy;
    }
    if (!(energy > 0.0)) return -1.0;
    const double total = energy;
    // The fit runs from the first frame at or below -5 dB to the last one above -35 dB.
    size_t from = n, to = n;
    for (size_t i = 0; i < n; ++i) {
        // -1000 stands in for the logarithm of 0 once only silence is left; it lies below both
        // thresholds.
        const double db = curve[i] > 0.0 ? 10.0 * std::log10(curve[i] / total) : -1000.0;
        if (from == n && db <= -5.0) from = i;
        if (db <= -35.0) {
            to = i;
            break;
        }
    }
    // A sudden stop can cross both levels on the same frame, and a line needs at least two points.
    if (from >= to || to == n || to - from < 2) return -1.0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    const double count = double(to - from);
    for (size_t i = from; i < to; ++i) {
        const double t = double(i - from);
        const double db = 10.0 * std::log10(curve[i] / total);
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);   // dB per frame
    if (!(slope < 0.0)) return -1.0;
    // The slope is in dB per frame: at -0.001 dB per frame, 60 dB take 60000 frames, or 1.25 s at
    // 48000 Hz.
    return -60.0 / slope / sampleRate;
}

int64_t SilentFrom(const float* x, size_t n)
{
    if (!x) return 0;
    // Walks back from the end. NaN is unequal to 0 and so ends the silence, while -0.0 still
    // belongs to it.
    size_t i = n;
    while (i > 0 && x[i - 1] == 0.0f) --i;
    return int64_t(i);
}
