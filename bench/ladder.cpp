// The ladder and acid filter kernels ("Moog", "Moog2", "Acid"): time per stereo sample frame
// (kernel on the left channel, its clone on the right), 256-frame blocks as the filter module
// renders them, without and with a per-sample cutoff modulation signal, for both types, and
// with the saturation on.
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "modules/filters/kernels/Filter303.h"
#include "modules/filters/kernels/MoogFilter.h"
#include "modules/filters/kernels/MoogFilter2.h"

#include "FilterKernelRig.h"

namespace {

template <class K>
void BM_LadderStereo(benchmark::State& state)
{
    K kernel;
    kernel.SetMode(0);
    KernelRig rig(kernel, (int)state.range(1));
    rig.Run(state, state.range(0) != 0, state.range(2) != 0 ? 0.7f : 0.0f, 0.5f);
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"mod", "type", "sat"});
    for (int mod : {0, 1})
        for (int type : {0, 1}) b->Args({mod, type, 0});
    b->Args({0, 0, 1});
    b->Args({0, 1, 1});
}

}   // namespace

BENCHMARK_TEMPLATE(BM_LadderStereo, MoogFilter)->Apply(Args);
BENCHMARK_TEMPLATE(BM_LadderStereo, MoogFilter2)->Apply(Args);
BENCHMARK_TEMPLATE(BM_LadderStereo, Filter303<K303Filter2>)->Apply(Args);
