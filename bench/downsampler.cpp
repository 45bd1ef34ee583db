// KDownsampler: cost per output sample, 16-to-1 (generators in high quality) and 8-to-1
// (wave folder and soft clipper), fed one oversampled sample at a time as the owners do.
#include "Downsampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

template <int Factor>
void BM_Downsampler(benchmark::State& state)
{
    const int outputs = 256;   // one engine block
    std::vector<float> in((size_t)outputs * Factor), out((size_t)outputs);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (float)std::sin(0.01 * (double)i);
    KDownsampler d;
    d.Init();
    for (auto _ : state) {
        int k = 0;
        for (float x : in) {
            float y;
            if (Factor == 16 ? d.Put16(x, &y) : d.Put8(x, &y)) out[(size_t)k++] = y;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * outputs);
    state.counters["ns_per_output"] = benchmark::Counter((double)state.iterations() * outputs,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}   // namespace

BENCHMARK_TEMPLATE(BM_Downsampler, 16);
BENCHMARK_TEMPLATE(BM_Downsampler, 8);
