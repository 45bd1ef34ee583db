// KFFT against a plain DFT, in both precisions, forward and inverse, over many sizes.
#include "FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// cos and sin of 2 pi i / n for i = 0..n-1.
void UnitCircle(size_t n, std::vector<long double>& c, std::vector<long double>& s)
{
    c.resize(n);
    s.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Each angle comes straight from i instead of from repeated rotation, so rounding does not
        // build up along the table.
        long double a = 2.0L * kPi * (long double)i / (long double)n;
        c[i] = std::cos(a);
        s[i] = std::sin(a);
    }
}

// The packed spectrum of x by the definition: element k the cosine sum, element N/2 + k the
// sine sum (the imaginary part with its sign reversed).
std::vector<long double> PlainDft(const std::vector<long double>& x)
{
    // A real signal of N samples needs N numbers for its spectrum: cosine sums for k = 0..N/2 and
    // sine sums for k = 1..N/2-1. The sine sums at 0 and N/2 are zero and have no element. For n =
    // 8 the cosines fill 0..4 and the sines 5..7.
    const size_t n = x.size();
    std::vector<long double> out(n, 0.0L), cs, sn;
    UnitCircle(n, cs, sn);
    for (size_t k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing k * j modulo n drops whole turns, so the table needs just one turn: with n
            // = 8, k = 3 and j = 5, 15 becomes entry 7.
            re += x[j] * cs[(k * j) % n];
            im += x[j] * sn[(k * j) % n];
        }
        out[k] = re;
        if (k > 0 && k < n / 2) out[n / 2 + k] = im;
    }
    return out;
}

// The signal of a packed spectrum, times N (what an unscaled inverse gives).
std::vector<long double> PlainInverse(const std::vector<long double>& y)
{
    const size_t n = y.size();
    std::vector<long double> out(n, 0.0L), cs, sn;
    UnitCircle(n, cs, sn);
    for (size_t j = 0; j < n; ++j) {
        long double s = y[0];
        // Bin N/2 is cos(pi j), which alternates in sign. For n = 1, n / 2 is 0, and without the
        // guard y[0] would be counted twice.
        if (n >= 2) s += y[n / 2] * ((j & 1) ? -1.0L : 1.0L);
        // Bins 1..N/2-1 count twice because their mirror bins N-k are not stored; bins 0 and N/2
        // have no mirror and enter once. The sine term is added, not subtracted, because the
        // packed element already has its sign reversed.
        for (size_t k = 1; k < n / 2; ++k) s += 2.0L * (y[k] * cs[(k * j) % n] + y[n / 2 + k] * sn[(k * j) % n]);
        out[j] = s;
    }
    return out;
}

template <typename T>
std::vector<T> Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<T> v(n);
    for (auto& x : v) x = (T)dist(rng);
    return v;
}

template <typename T>
std::vector<long double> Wide(const std::vector<T>& v)
{
    // Float and double widen exactly, so the reference works on the very values KFFT was given.
    return std::vector<long double>(v.begin(), v.end());
}

// Largest error relative to the RMS of the reference.
template <typename T>
double RelativeError(const std::vector<T>& got, const std::vector<long double>& want)
{
    long double sum = 0, worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        sum += want[i] * want[i];
        worst = std::max(worst, std::fabs((long double)got[i] - want[i]));
    }
    long double rms = std::sqrt(sum / (long double)want.size());
    // Dividing by the RMS rather than element by element keeps a tiny reference element from
    // inflating the result. An all-zero reference has no scale, so the error is then absolute.
    return (double)(worst / (rms > 0 ? rms : 1.0L));
}

// The plain DFT takes quadratic time, about 8 million terms each way at 4096, which limits the
// sizes compared with it.
const long kSizes[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

// Rounding of a correct transform stays far below these; a wrong twiddle, sign or index gives
// errors of order 1.
template <typename T>
double Tolerance();
template <>
double Tolerance<float>()
{
    // About 42 times the float epsilon; the double limit below is about 90 times its own.
    return 5e-6;
}
template <>
double Tolerance<double>()
{
    return 2e-14;
}

template <typename T>
void CheckAgainstDft()
{
    for (long n : kSizes) {
        SCOPED_TRACE(n);
        KFFT<T> fft(n);
        ASSERT_EQ(fft.GetLength(), n);

        std::vector<T> x = Random<T>((size_t)n, 7u + (unsigned)n), spectrum((size_t)n);
        const std::vector<T> xCopy = x;
        fft.DoFFT(x.data(), spectrum.data());
        EXPECT_EQ(x, xCopy) << "the input is left alone";
        EXPECT_LT(RelativeError(spectrum, PlainDft(Wide(x))), Tolerance<T>()) << "forward";

        // Any N real numbers form a valid packed spectrum, so random ones test the inverse without
        // relying on the forward transform.
        std::vector<T> y = Random<T>((size_t)n, 99u + (unsigned)n), signal((size_t)n);
        const std::vector<T> yCopy = y;
        fft.DoIFFT(y.data(), signal.data());
        EXPECT_EQ(y, yCopy) << "the spectrum is left alone";
        EXPECT_LT(RelativeError(signal, PlainInverse(Wide(y))), Tolerance<T>()) << "inverse";

        std::vector<T> back((size_t)n);
        fft.DoIFFT(spectrum.data(), back.data());
        // DoIFFT leaves the signal multiplied by N, so the round trip matches x only after this
        // call.
        fft.Rescale(back.data());
        EXPECT_LT(RelativeError(back, Wide(x)), Tolerance<T>()) << "round trip";
    }
}

// Runs with the widest vectors allowed or not, restoring the setting afterwards.
struct VectorWidth {
    // The old setting must be saved before the body overwrites it; the member initialiser runs
    // first. The destructor restores it even when a failed ASSERT leaves the function early.
    explicit VectorWidth(bool wide) : saved(g_bKFFTWideVectors) { g_bKFFTWideVectors = wide; }
    ~VectorWidth() { g_bKFFTWideVectors = saved; }
    bool saved;
};

TEST(FFT, FloatMatchesPlainDft)
{
    for (bool wide : {true, false}) {
        VectorWidth w(wide);
        CheckAgainstDft<float>();
    }
}

TEST(FFT, DoubleMatchesPlainDft)
{
    for (bool wide : {true, false}) {
        VectorWidth w(wide);
        CheckAgainstDft<double>();
    }
}

// The vector forms compute every element with the same operations, so they agree to the bit.
template <typename T>
void CheckSameBitsAtEveryWidth()
{
    for (long n = 8; n <= (1L << 14); n *= 2) {
        SCOPED_TRACE(n);
        // One object serves both passes, so the width setting changes between calls, not between
        // objects.
        KFFT<T> fft(n);
        std::vector<T> x = Random<T>((size_t)n, 3u + (unsigned)n);
        std::vector<T> f[2], b[2];
        for (int wide = 0; wide < 2; ++wide) {
            VectorWidth w(wide != 0);
            f[wide].resize((size_t)n);
            b[wide].resize((size_t)n);
            fft.DoFFT(x.data(), f[wide].data());
            fft.DoIFFT(x.data(), b[wide].data());
        }
        EXPECT_EQ(f[0], f[1]);
        EXPECT_EQ(b[0], b[1]);
    }
}

TEST(FFT, WideAndNarrowVectorsGiveTheSameBits)
{
    CheckSameBitsAtEveryWidth<float>();
    CheckSameBitsAtEveryWidth<double>();
}

TEST(FFT, PureTonesLandInTheirElements)
{
    struct Case {
        long n;
        int kind;   // 0 cosine of bin 1, 1 sine of bin 1, 2 constant 1
        int element;
        float value;
    } cases[] = {
        {8, 0, 1, 4.0f}, {8, 1, 5, 4.0f}, {16, 2, 0, 16.0f}, {512, 0, 1, 256.0f}, {512, 1, 257, 256.0f},
    };
    // A cosine or sine of bin 1 sums to n / 2 against itself, and a constant 1 sums to n. The sine
    // lands at n / 2 + 1, hence element 5 for n = 8 and 257 for n = 512.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n * 10 + c.kind);
        KFFT<float> fft(c.n);
        std::vector<float> x((size_t)c.n), out((size_t)c.n);
        for (long i = 0; i < c.n; ++i) {
            double a = 2.0 * kPi * (double)i / (double)c.n;
            x[(size_t)i] = c.kind == 0 ? (float)std::cos(a) : c.kind == 1 ? (float)std::sin(a) : 1.0f;
        }
        fft.DoFFT(x.data(), out.data());
        for (long i = 0; i < c.n; ++i)
            EXPECT_NEAR(out[(size_t)i], i == c.element ? c.value : 0.0f, 1e-4f) << "element " << i;
    }
}

TEST(FFT, SmallSizesFollowTheirFormulas)
{
    // These values are short binary fractions, so the sums below are exact and can be compared for
    // equality.
    const double x[4] = {1.5, -2.0, 0.25, 3.0};
    {
        KFFT<double> f(1);
        double out[1];
        f.DoFFT(x, out);
        EXPECT_EQ(out[0], 1.5);
        f.DoIFFT(x, out);
        EXPECT_EQ(out[0], 1.5);
    }
    {
        KFFT<double> f(2);
        double out[2];
        f.DoFFT(x, out);
        EXPECT_EQ(out[0], x[0] + x[1]);
        EXPECT_EQ(out[1], x[0] - x[1]);
        f.DoIFFT(x, out);
        EXPECT_EQ(out[0], x[0] + x[1]);
        EXPECT_EQ(out[1], x[0] - x[1]);
    }
    {
        KFFT<double> f(4);
        double out[4];
        f.DoFFT(x, out);
        EXPECT_EQ(out[0], x[0] + x[1] + x[2] + x[3]);
        EXPECT_EQ(out[1], x[0] - x[2]);
        EXPECT_EQ(out[2], x[0] - x[1] + x[2] - x[3]);
        // The sine of bin 1 is 0, 1, 0, -1 over the four samples, leaving x[1] - x[3] = -5.
        EXPECT_EQ(out[3], x[1] - x[3]);
        f.DoIFFT(x, out);   // x read as a spectrum y
        EXPECT_EQ(out[0], x[0] + x[2] + 2 * x[1]);
        EXPECT_EQ(out[1], x[0] - x[2] + 2 * x[3]);
        EXPECT_EQ(out[2], x[0] + x[2] - 2 * x[1]);
        EXPECT_EQ(out[3], x[0] - x[2] - 2 * x[3]);
    }
}

TEST(FFT, LargeTransformRoundTrips)
{
    const long n = 1L << 16;
    KFFT<float> fft(n);
    std::vector<float> x = Random<float>((size_t)n, 5), spectrum((size_t)n), back((size_t)n);
    fft.DoFFT(x.data(), spectrum.data());
    fft.DoIFFT(spectrum.data(), back.data());
    fft.Rescale(back.data());
    EXPECT_LT(RelativeError(back, Wide(x)), 1e-5);
    // A single bin in the middle of the spectrum: a pure cosine of that bin.
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
    // The expected amplitude is 2, not 1, since this element also stands for its mirror bin.
    spectrum[1000] = 1.0f;
    fft.DoIFFT(spectrum.data(), back.data());
    for (long j = 0; j < n; j += 997)
        EXPECT_NEAR(back[(size_t)j], 2.0 * std::cos(2.0 * kPi * 1000.0 * (double)j / (double)n), 1e-4);
}

TEST(FFT, LengthThatIsNoPowerOfTwoNeverExceedsTheRequest)
{
    // Lengths round down to a power of two, with 1 as the floor for zero and negative requests.
    // 760 tells this apart from rounding its base-2 logarithm, about 9.57, which would give 1024.
    struct Case {
        long asked, used;
    } cases[] = {{600, 512}, {760, 512}, {1023, 512}, {0, 1}, {-5, 1}, {3, 2}};
    for (const Case& c : cases) {
        KFFT<float> fft(c.asked);
        EXPECT_EQ(fft.GetLength(), c.used) << c.asked;
    }
}

TEST(FFT, RescaleDividesByLength)
{
    // Division by 8 is exact in binary for these values, so equality holds.
    KFFT<double> fft(8);
    double v[8] = {8, 16, -8, 0, 4, 2, 1, 0.5};
    fft.Rescale(v);
    const double want[8] = {1, 2, -1, 0, 0.5, 0.25, 0.125, 0.0625};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], want[i]);
}

}   // namespace
