#pragma once
// Small measuring helpers of the band-limited step tests: a radix-2 FFT and a windowed
// magnitude spectrum of rendered sound.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace blep_test {

// In-place complex transform of re/im, size a power of two; inverse scales by 1/n.
inline void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse = false)
{
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2;
        for (size_t k = 0; k < half; ++k) {
            const double a = (inverse ? 2.0 : -2.0) * M_PI * (double)k / (double)len;
            const double cr = std::cos(a), ci = std::sin(a);
            for (size_t i = k; i < n; i += len) {
                const size_t b = i + half;
                const double tr = re[b] * cr - im[b] * ci, ti = re[b] * ci + im[b] * cr;
                re[b] = re[i] - tr;
                im[b] = im[i] - ti;
                re[i] += tr;
                im[i] += ti;
            }
        }
    }
    if (inverse)
        for (size_t i = 0; i < n; ++i) {
            re[i] /= (double)n;
            im[i] /= (double)n;
        }
}

// Magnitudes of bins 0..n/2 of x (size a power of two) under a 7-term Blackman-Harris
// window (side lobes near -180 dB, main lobe +-7 bins), so that components 100 dB and more
// below a strong tone still show.
inline std::vector<double> Magnitudes(const std::vector<float>& x)
{
    static const double c[7] = {0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                0.01081174209837, -0.00077658482522, 0.00001388721735};
    const size_t n = x.size();
    std::vector<double> re(n), im(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * (double)i / (double)n;
        double w = 0.0;
        for (int k = 0; k < 7; ++k) w += c[k] * std::cos(k * a);
        re[i] = w * x[i];
    }
    Fft(re, im);
    std::vector<double> m(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) m[k] = std::hypot(re[k], im[k]);
    return m;
}

// Strongest component below `limit` Hz that is neither DC nor a harmonic of f0, in dB
// relative to the fundamental. Bins within `guard` of DC or of a harmonic are left out.
inline double WorstNonHarmonicDb(const std::vector<float>& x, double rate, double f0, double limit,
                                 double* atHz = nullptr)
{
    const std::vector<double> m = Magnitudes(x);
    const double bin = rate / (double)x.size();
    const long guard = 12;
    std::vector<bool> skip(m.size(), false);
    for (double f = 0.0; f < rate / 2 + guard * bin; f += f0) {
        const long c = std::lround(f / bin);
        for (long k = c - guard; k <= c + guard; ++k)
            if (k >= 0 && k < (long)m.size()) skip[(size_t)k] = true;
    }
    double fund = 0.0;
    for (long k = std::lround(f0 / bin) - guard; k <= std::lround(f0 / bin) + guard; ++k)
        fund = std::fmax(fund, m[(size_t)k]);
    double worst = 0.0;
    size_t worstBin = 0;
    for (size_t k = 0; k < m.size() && (double)k * bin < limit; ++k)
        if (!skip[k] && m[k] > worst) {
            worst = m[k];
            worstBin = k;
        }
    if (atHz) *atHz = (double)worstBin * bin;
    return 20.0 * std::log10(std::fmax(worst, 1e-300) / fund);
}

}   // namespace blep_test
