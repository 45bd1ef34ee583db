// The state-variable filter kernel: time per stereo sample frame (kernel on the left channel,
// its clone on the right), 256-frame blocks as the filter module renders them, without and
// with a per-sample cutoff modulation signal, for "2 Pole" and "4 Pole".
// The "SVF" module around it: the same stereo work with the module's frame (input pull,
// parameters, output level and checks) around the kernels.
// The MS-20 and Sallen-Key kernels and their modules follow at the end.
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "EffectBenchRig.h"
#include "FilterKernelRig.h"
#include "modules/filters/ResonantFilter.h"
#include "modules/filters/kernels/StatevarFilter.h"

namespace {

void BM_StatevarStereo(benchmark::State& state)
{
    StatevarFilter kernel;
    kernel.SetMode(0);
    KernelRig rig(kernel, (int)state.range(1));
    rig.Run(state, state.range(0) != 0, 0.0f, 0.0f);
}

// The filter module M around its kernels, "Cutoff" 0.6, "Reso" 0.7, of the given type.
template <class M>
void BM_FilterModuleStereo(benchmark::State& state)
{
    Rig rig;
    M* m = new M;
    rig.Attach(m);
    m->m_pCutoff->SetValue(0.6f);
    m->m_pReso->SetValue(0.7f);
    m->m_pType->SetValue((float)state.range(0));
    RunBlocks(state, rig.patch, m);
    delete m;
}

}   // namespace

BENCHMARK_TEMPLATE(BM_FilterModuleStereo, CStatevarFilter)->ArgNames({"type"})->Arg(0)->Arg(1);

BENCHMARK(BM_StatevarStereo)->ArgNames({"mod", "type"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// ---- The MS-20 ("MS20") and Sallen-Key ("SKF") kernels --------------------------------------
// The same stereo work (kernel on the left, its clone on the right, 256-frame blocks) per mode,
// type and saturation, without and with a per-sample cutoff sweep; and the two modules around
// them. Counter "per_frame" is the figure to read.
#include "modules/filters/kernels/KorgFilter.h"
#include "modules/filters/kernels/SallenKeyFilter.h"

namespace {

// Arguments: cutoff sweep on/off, mode, type, Sat (percent).
template <class K>
void BM_ResonantKernelStereo(benchmark::State& state)
{
    K kernel;
    kernel.SetMode((int)state.range(1));
    KernelRig rig(kernel, (int)state.range(2));
    rig.Run(state, state.range(0) != 0, (float)state.range(3) * 0.01f, 0.5f);
}

}   // namespace

BENCHMARK_TEMPLATE(BM_ResonantKernelStereo, KorgFilter)
    ->ArgNames({"mod", "mode", "type", "sat"})
    ->Args({0, 0, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({0, 0, 1, 0})
    ->Args({0, 0, 0, 50})
    ->Args({1, 1, 1, 50});
BENCHMARK_TEMPLATE(BM_ResonantKernelStereo, SallenKeyFilter)
    ->ArgNames({"mod", "mode", "type", "sat"})
    ->Args({0, 0, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({0, 3, 0, 0})
    ->Args({0, 0, 1, 0})
    ->Args({0, 0, 0, 50})
    ->Args({1, 2, 1, 50});
BENCHMARK_TEMPLATE(BM_FilterModuleStereo, CKorgFilter)->ArgNames({"type"})->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_FilterModuleStereo, CSallenKeyFilter)->ArgNames({"type"})->Arg(0)->Arg(1);
