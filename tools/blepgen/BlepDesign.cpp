#include "BlepDesign.h"

#include <cmath>
#include <cstdio>

namespace blepgen {
namespace {

// In-place radix-2 transform of re/im (size a power of two); inverse scales by 1/n.
void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse)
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
    std::vector<double> wr(n / 2), wi(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double a = 2.0 * M_PI * (double)k / (double)n;
        wr[k] = std::cos(a);
        wi[k] = inverse ? std::sin(a) : -std::sin(a);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2, stride = n / len;
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < half; ++k) {
                const double cr = wr[k * stride], ci = wi[k * stride];
                const size_t a = i + k, b = a + half;
                const double tr = re[b] * cr - im[b] * ci;
                const double ti = re[b] * ci + im[b] * cr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    if (inverse) {
        const double s = 1.0 / (double)n;
        for (size_t i = 0; i < n; ++i) {
            re[i] *= s;
            im[i] *= s;
        }
    }
}

double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 500; ++k) {
        const double q = x / (2.0 * k);
        term *= q * q;
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

// Kaiser-windowed sinc at kOversampling times the sample rate, normalised to a sum of 1.
std::vector<double> Prototype(const Design& d)
{
    std::vector<double> h((size_t)d.taps);
    const double mid = (d.taps - 1) / 2.0, norm = BesselI0(d.kaiserBeta);
    double sum = 0.0;
    for (int n = 0; n < d.taps; ++n) {
        const double x = (n - mid) / kOversampling;
        const double sinc = x == 0.0 ? 2.0 * d.cutoff : std::sin(2.0 * M_PI * d.cutoff * x) / (M_PI * x);
        const double r = 2.0 * (n - mid) / (d.taps - 1);
        const double w = BesselI0(d.kaiserBeta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / norm;
        h[(size_t)n] = sinc * w;
        sum += h[(size_t)n];
    }
    for (double& v : h) v /= sum;
    return h;
}

// The minimum-phase response with the same magnitude as h, delayed so that its centre of
// gravity lies at `centre` entries. Returns kBlepLength entries.
std::vector<double> MinimumPhase(const std::vector<double>& h, const Design& d, double centre)
{
    const size_t nf = (size_t)1 << d.fftLog2;
    std::vector<double> re(nf, 0.0), im(nf, 0.0);
    for (size_t n = 0; n < h.size(); ++n) re[n] = h[n];
    Fft(re, im, false);
    // Real cepstrum of the magnitude.
    for (size_t k = 0; k < nf; ++k) {
        re[k] = std::log(std::fmax(std::hypot(re[k], im[k]), d.logFloor));
        im[k] = 0.0;
    }
    Fft(re, im, true);
    // Fold the anticausal part onto the causal one.
    for (size_t n = 1; n < nf / 2; ++n) re[n] *= 2.0;
    for (size_t n = nf / 2 + 1; n < nf; ++n) re[n] = 0.0;
    for (size_t n = 0; n < nf; ++n) im[n] = 0.0;
    Fft(re, im, false);
    for (size_t k = 0; k < nf; ++k) {
        const double m = std::exp(re[k]);
        const double a = im[k];
        re[k] = m * std::cos(a);
        im[k] = m * std::sin(a);
    }
    // Centre of gravity of the undelayed response (its group delay at DC).
    std::vector<double> tr = re, ti = im;
    Fft(tr, ti, true);
    double moment = 0.0, total = 0.0;
    for (size_t n = 0; n < 8192; ++n) {
        moment += (double)n * tr[n];
        total += tr[n];
    }
    const double shift = centre - moment / total;
    // Fractional delay by a linear phase.
    for (size_t k = 0; k < nf; ++k) {
        const double kk = k <= nf / 2 ? (double)k : (double)k - (double)nf;
        const double a = -2.0 * M_PI * kk * shift / (double)nf;
        const double c = std::cos(a), s = std::sin(a);
        const double r = re[k] * c - im[k] * s;
        const double i = re[k] * s + im[k] * c;
        re[k] = r;
        im[k] = i;
    }
    im[nf / 2] = 0.0;
    Fft(re, im, true);
    return std::vector<double>(re.begin(), re.begin() + kBlepLength);
}

float Clean(double v)
{
    const float f = (float)v;
    return f == 0.0f ? 0.0f : f;   // no negative zeros in the table
}

void Number(std::string& out, float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.8ef", (double)v);
    out += buf;
}

}   // namespace

Tables Build(const Design& d)
{
    Tables t;
    // The band-limited step's derivative: continuous centre of gravity on the ideal step.
    // With linear interpolation an entry's increment is spread over the half entry before
    // it, hence the extra half entry.
    std::vector<double> shifted = MinimumPhase(Prototype(d), d, kStepEntry + 0.5);
    t.impulse.assign(kBlepLength, 0.0);
    double sum = 0.0;
    for (int n = kFirstNonZero; n < kBlepEnd; ++n) sum += shifted[(size_t)n];
    for (int n = kFirstNonZero; n < kBlepEnd; ++n) t.impulse[(size_t)n] = shifted[(size_t)n] / sum;

    // Step residual: the running sum before the step, minus what is still to come after it,
    // so that it is exactly 0 at both ends.
    std::vector<double> r(kBlepLength, 0.0);
    double acc = 0.0;
    for (int n = 0; n < kStepEntry; ++n) {
        acc += t.impulse[(size_t)n];
        r[(size_t)n] = acc;
    }
    double rest = 0.0;
    for (int n = kBlepLength - 1; n >= kStepEntry; --n) {
        r[(size_t)n] = -rest;
        rest += t.impulse[(size_t)n];
    }
    t.blepValue.resize(kBlepLength);
    t.blepSlope.resize(kBlepLength);
    for (int n = 0; n < kBlepLength; ++n) t.blepValue[(size_t)n] = Clean(r[(size_t)n]);
    for (int n = 0; n < kBlepLength; ++n) {
        const double next = n + 1 < kBlepLength ? (double)t.blepValue[(size_t)n + 1] : 0.0;
        const double jump = n + 1 == kStepEntry ? 1.0 : 0.0;   // interpolation never crosses the step
        t.blepSlope[(size_t)n] = Clean(next + jump - (double)t.blepValue[(size_t)n]);
    }

    // Ramp-corner residual: the integral of the step residual over the piecewise-linear
    // step, in sample periods, faded to exactly 0 over the last 8 periods.
    std::vector<double> b(kBlampLength, 0.0);
    double integral = 0.0;
    for (int n = 1; n < kBlampLength; ++n) {
        const double left = r[(size_t)n - 1] + (n == kStepEntry ? 1.0 : 0.0);
        integral += (left + r[(size_t)n]) / (2.0 * kOversampling);
        b[(size_t)n] = integral;
    }
    const int fade = 8 * kOversampling, fadeStart = kBlampEnd - fade;
    for (int n = fadeStart; n < kBlampLength; ++n) {
        const double w = n < kBlampEnd ? 0.5 + 0.5 * std::cos(M_PI * (n - fadeStart) / fade) : 0.0;
        b[(size_t)n] *= w;
    }
    t.blamp.resize(kBlampLength);
    for (int n = 0; n < kBlampLength; ++n) t.blamp[(size_t)n] = Clean(b[(size_t)n]);
    return t;
}

double ResponseDb(const std::vector<double>& impulse, double f)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < impulse.size(); ++n) {
        const double a = -2.0 * M_PI * f * (double)n / kOversampling;
        re += impulse[n] * std::cos(a);
        im += impulse[n] * std::sin(a);
    }
    return 20.0 * std::log10(std::hypot(re, im));
}

double MaxResponseDb(const std::vector<double>& impulse, double from)
{
    const size_t nf = (size_t)1 << 17;
    std::vector<double> re(nf, 0.0), im(nf, 0.0);
    for (size_t n = 0; n < impulse.size() && n < nf; ++n) re[n] = impulse[n];
    Fft(re, im, false);
    double peak = 0.0;
    for (size_t k = (size_t)std::ceil(from / kOversampling * (double)nf); k <= nf / 2; ++k)
        peak = std::fmax(peak, std::hypot(re[k], im[k]));
    return 20.0 * std::log10(peak);
}

std::string Source(const Tables& t)
{
    std::string out;
    out += "// Generated by tools/blepgen from its design parameters; do not edit by hand.\n";
    out += "// Residuals of the band-limited step {value, slope} and of the band-limited ramp corner,\n";
    out += "// 64 entries per sample period, ideal step and corner at entry 256.\n";
    out += "#include \"BlepTables.h\"\n\n";
    out += "const float g_BlepTable[kBlepTableLength][2] = {\n";
    for (int n = 0; n < kBlepLength; ++n) {
        out += n % 3 == 0 ? "    {" : " {";
        Number(out, t.blepValue[(size_t)n]);
        out += ", ";
        Number(out, t.blepSlope[(size_t)n]);
        out += "},";
        if (n % 3 == 2 || n + 1 == kBlepLength) out += "\n";
    }
    out += "};\n\n";
    out += "const float g_BlampTable[kBlampTableLength] = {\n";
    for (int n = 0; n < kBlampLength; ++n) {
        out += n % 6 == 0 ? "    " : " ";
        Number(out, t.blamp[(size_t)n]);
        out += ",";
        if (n % 6 == 5 || n + 1 == kBlampLength) out += "\n";
    }
    out += "};\n";
    return out;
}

}   // namespace blepgen
