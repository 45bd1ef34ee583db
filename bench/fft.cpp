// KFFT beside FFTW (benchmark-only dependency) at the sizes the engine uses most:
// 512 (spectrum display) and 4096 (wavetables). Prints KFFT time / FFTW time per size.
#include "FFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator is seeded with a constant, so each call with the same n returns the same values
// and both libraries' forward runs transform the same signal. Values are drawn in double and then
// narrowed, so the float runs see the double sequence rounded.
template <typename T>
std::vector<T> RandomSignal(long n)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<T> v((size_t)n);
    for (auto& x : v) x = (T)dist(rng);
    return v;
}

// KFFT one way over a random signal: forward, or inverse.
template <typename T, bool kInverse>
void KfftRun(benchmark::State& state)
{
    const long n = state.range(0);
    // Constructed before the timed loop, so setup done in the constructor stays out of the figure.
    KFFT<T> fft(n);
    // The inverse takes these n random values directly as its input, so it needs no forward
    // transform first.
    std::vector<T> in = RandomSignal<T>(n), out((size_t)n);
    for (auto _ : state) {
        // A plain if on a template constant: both calls have to compile for T, though one
        // instantiation only ever runs one of them.
        if (kInverse)
            fft.DoIFFT(in.data(), out.data());
        else
            fft.DoFFT(in.data(), out.data());
        // Together with the clobber below, this makes the output count as read, so the compiler
        // can't drop the transform's stores.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

template <typename T>
void BM_KFFT_Forward(benchmark::State& state)
{
    KfftRun<T, false>(state);
}

template <typename T>
void BM_KFFT_Inverse(benchmark::State& state)
{
    KfftRun<T, true>(state);
}

// FFTW's single and double precision interfaces under one name.
template <typename T>
struct Fftw;

// The primary template has no body, so a type other than float or double fails to compile.
template <>
struct Fftw<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    // Memory from FFTW's allocators is aligned for its SIMD code and has to go back through Free,
    // not delete or free.
    static float* AllocReal(size_t n) { return fftwf_alloc_real(n); }
    static Complex* AllocComplex(size_t n) { return fftwf_alloc_complex(n); }
    static Plan Forward(int n, float* in, Complex* out, unsigned flags)
    {
        return fftwf_plan_dft_r2c_1d(n, in, out, flags);
    }
    static Plan Inverse(int n, Complex* in, float* out, unsigned flags)
    {
        return fftwf_plan_dft_c2r_1d(n, in, out, flags);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
    static void Free(void* p) { fftwf_free(p); }
};

template <>
struct Fftw<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static double* AllocReal(size_t n) { return fftw_alloc_real(n); }
    static Complex* AllocComplex(size_t n) { return fftw_alloc_complex(n); }
    static Plan Forward(int n, double* in, Complex* out, unsigned flags)
    {
        return fftw_plan_dft_r2c_1d(n, in, out, flags);
    }
    static Plan Inverse(int n, Complex* in, double* out, unsigned flags)
    {
        return fftw_plan_dft_c2r_1d(n, in, out, flags);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
    static void Free(void* p) { fftw_free(p); }
};

// FFTW's real transform one way: forward from a random signal, or inverse from a random
// spectrum (the imaginary parts at 0 and n / 2 zero).
template <typename T, bool kInverse>
void FftwRun(benchmark::State& state)
{
    using F = Fftw<T>;
    const int n = (int)state.range(0);
    T* real = F::AllocReal((size_t)n);
    // A real signal of n points has n / 2 + 1 distinct complex bins: 257 for 512, 2049 for 4096.
    typename F::Complex* spectrum = F::AllocComplex((size_t)n / 2 + 1);
    typename F::Plan plan;
    if (kInverse) {
        // FFTW_MEASURE overwrites both arrays while planning, so the spectrum is filled
        // afterwards. A complex-to-real transform may destroy its input by default;
        // FFTW_PRESERVE_INPUT keeps the spectrum intact for the next iteration.
        plan = F::Inverse(n, spectrum, real, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
        // Two values per bin: for n = 512, bins 0 to 256 use indices 0 to 513.
        std::vector<T> sig = RandomSignal<T>(n + 2);
        for (int i = 0; i <= n / 2; ++i) {
            spectrum[i][0] = sig[(size_t)2 * i];
            spectrum[i][1] = i == 0 || i == n / 2 ? T(0) : sig[(size_t)2 * i + 1];
        }
    } else {
        // No preserve flag here, since a real-to-complex transform out of place keeps its input by
        // default. The signal is again copied in only after planning.
        plan = F::Forward(n, real, spectrum, FFTW_MEASURE);
        std::vector<T> sig = RandomSignal<T>(n);
        std::copy(sig.begin(), sig.end(), real);
    }
    for (auto _ : state) {
        // The plan holds the addresses of both arrays, so they must stay allocated until the last
        // run.
        F::Execute(plan);
        if (kInverse)
            benchmark::DoNotOptimize(real);
        else
            benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    F::Destroy(plan);
    F::Free(spectrum);
    F::Free(real);
}

void BM_FFTW_Forward_float(benchmark::State& state)
{
    FftwRun<float, false>(state);
}

void BM_FFTW_Inverse_float(benchmark::State& state)
{
    FftwRun<float, true>(state);
}

void BM_FFTW_Forward_double(benchmark::State& state)
{
    FftwRun<double, false>(state);
}

void BM_FFTW_Inverse_double(benchmark::State& state)
{
    FftwRun<double, true>(state);
}

}   // namespace

// The registered names and sizes are looked up again in main; a renamed benchmark or a new size
// gets no ratio until the lists there match.
BENCHMARK_TEMPLATE(BM_KFFT_Forward, float)->Arg(512)->Arg(4096);
BENCHMARK(BM_FFTW_Forward_float)->Arg(512)->Arg(4096);
BENCHMARK_TEMPLATE(BM_KFFT_Inverse, float)->Arg(512)->Arg(4096);
BENCHMARK(BM_FFTW_Inverse_float)->Arg(512)->Arg(4096);
BENCHMARK_TEMPLATE(BM_KFFT_Forward, double)->Arg(512)->Arg(4096);
BENCHMARK(BM_FFTW_Forward_double)->Arg(512)->Arg(4096);
BENCHMARK_TEMPLATE(BM_KFFT_Inverse, double)->Arg(512)->Arg(4096);
BENCHMARK(BM_FFTW_Inverse_double)->Arg(512)->Arg(4096);

namespace {

// Console output as usual, and each run's time per iteration kept by name for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The key is the run name without the aggregate suffix, so a median lands under the same name
    // as its single runs. Without a median, the last repetition's time stays.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // With repetitions, the median stands for the benchmark.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.str()] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Kept apart so that a median can't be overwritten by a single run, whichever is reported
    // first.
    std::map<std::string, double> times, medians;
};

}   // namespace

int main(int argc, char** argv)
{
    // Removes the flags it recognizes from argv, so the check below sees only the leftovers.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Medians replace single-run times where there are any.
    for (const auto& m : reporter.medians) reporter.times[m.first] = m.second;

    // KFFT name, FFTW name, printed label. Template benchmarks register with their argument in
    // angle brackets, the plain functions with a suffix.
    const char* kinds[][3] = {
        {"BM_KFFT_Forward<float>", "BM_FFTW_Forward_float", "forward float"},
        {"BM_KFFT_Inverse<float>", "BM_FFTW_Inverse_float", "inverse float"},
        {"BM_KFFT_Forward<double>", "BM_FFTW_Forward_double", "forward double"},
        {"BM_KFFT_Inverse<double>", "BM_FFTW_Inverse_double", "inverse double"},
    };
    std::printf("\nKFFT time / FFTW time (FFTW_MEASURE, r2c/c2r, same process):\n");
    for (auto& k : kinds) {
        for (int n : {512, 4096}) {
            // Gives, for example, "BM_KFFT_Forward<float>/512".
            std::string a = std::string(k[0]) + "/" + std::to_string(n);
            std::string b = std::string(k[1]) + "/" + std::to_string(n);
            auto ia = reporter.times.find(a), ib = reporter.times.find(b);
            // A benchmark filter can leave out either side of a pair, which then prints no line; a
            // zero divisor is skipped too.
            if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) continue;
            // Below 1 means KFFT is faster: 3 µs against 2 µs prints 1.50x.
            std::printf("  %-15s %5d points: %.2fx\n", k[2], n, ia->second / ib->second);
        }
    }
    return 0;
}
