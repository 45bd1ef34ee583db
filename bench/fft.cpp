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

template <typename T>
std::vector<T> RandomSignal(long n)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<T> v((size_t)n);
    for (auto& x : v) x = (T)dist(rng);
    return v;
}

template <typename T>
void BM_KFFT_Forward(benchmark::State& state)
{
    const long n = state.range(0);
    KFFT<T> fft(n);
    std::vector<T> in = RandomSignal<T>(n), out((size_t)n);
    for (auto _ : state) {
        fft.DoFFT(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

template <typename T>
void BM_KFFT_Inverse(benchmark::State& state)
{
    const long n = state.range(0);
    KFFT<T> fft(n);
    std::vector<T> in = RandomSignal<T>(n), out((size_t)n);
    for (auto _ : state) {
        fft.DoIFFT(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_FFTW_Forward_float(benchmark::State& state)
{
    const int n = (int)state.range(0);
    float* in = fftwf_alloc_real((size_t)n);
    fftwf_complex* out = fftwf_alloc_complex((size_t)n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::vector<float> sig = RandomSignal<float>(n);
    std::copy(sig.begin(), sig.end(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

void BM_FFTW_Inverse_float(benchmark::State& state)
{
    const int n = (int)state.range(0);
    fftwf_complex* in = fftwf_alloc_complex((size_t)n / 2 + 1);
    float* out = fftwf_alloc_real((size_t)n);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    std::vector<float> sig = RandomSignal<float>(n + 2);
    for (int i = 0; i <= n / 2; ++i) {
        in[i][0] = sig[(size_t)2 * i];
        in[i][1] = i == 0 || i == n / 2 ? 0.0f : sig[(size_t)2 * i + 1];
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

void BM_FFTW_Forward_double(benchmark::State& state)
{
    const int n = (int)state.range(0);
    double* in = fftw_alloc_real((size_t)n);
    fftw_complex* out = fftw_alloc_complex((size_t)n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::vector<double> sig = RandomSignal<double>(n);
    std::copy(sig.begin(), sig.end(), in);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

void BM_FFTW_Inverse_double(benchmark::State& state)
{
    const int n = (int)state.range(0);
    fftw_complex* in = fftw_alloc_complex((size_t)n / 2 + 1);
    double* out = fftw_alloc_real((size_t)n);
    fftw_plan plan = fftw_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    std::vector<double> sig = RandomSignal<double>(n + 2);
    for (int i = 0; i <= n / 2; ++i) {
        in[i][0] = sig[(size_t)2 * i];
        in[i][1] = i == 0 || i == n / 2 ? 0.0 : sig[(size_t)2 * i + 1];
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

}   // namespace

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
    std::map<std::string, double> times, medians;
};

}   // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& m : reporter.medians) reporter.times[m.first] = m.second;

    const char* kinds[][3] = {
        {"BM_KFFT_Forward<float>", "BM_FFTW_Forward_float", "forward float"},
        {"BM_KFFT_Inverse<float>", "BM_FFTW_Inverse_float", "inverse float"},
        {"BM_KFFT_Forward<double>", "BM_FFTW_Forward_double", "forward double"},
        {"BM_KFFT_Inverse<double>", "BM_FFTW_Inverse_double", "inverse double"},
    };
    std::printf("\nKFFT time / FFTW time (FFTW_MEASURE, r2c/c2r, same process):\n");
    for (auto& k : kinds) {
        for (int n : {512, 4096}) {
            std::string a = std::string(k[0]) + "/" + std::to_string(n);
            std::string b = std::string(k[1]) + "/" + std::to_string(n);
            auto ia = reporter.times.find(a), ib = reporter.times.find(b);
            if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) continue;
            std::printf("  %-15s %5d points: %.2fx\n", k[2], n, ia->second / ib->second);
        }
    }
    return 0;
}
