// The ladder and acid filter kernels ("Moog", "Moog2", "Acid"): time per stereo sample frame
// (kernel on the left channel, its clone on the right), 256-frame blocks as the filter module
// renders them, without and with a per-sample cutoff modulation signal, for both types, and
// with the saturation on.
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "modules/filters/kernels/Filter303.h"
#include "modules/filters/kernels/MoogFilter.h"
#include "modules/filters/kernels/MoogFilter2.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 256;

template <class K>
void BM_LadderStereo(benchmark::State& state)
{
    const bool modulated = state.range(0) != 0;
    const int type = (int)state.range(1);
    const float sat = state.range(2) != 0 ? 0.7f : 0.0f;
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);   // flush-to-zero and denormals-are-zero, as the engine renders

    std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock), mod(kBlock * 2);
    for (int i = 0; i < kBlock; ++i) {
        left[i] = std::sin(0.05f * (float)i);
        right[i] = std::sin(0.031f * (float)i);
    }
    KFilterSignal in, out, cm;
    in.m_pLeft = left.data();
    in.m_pRight = right.data();
    in.m_iChannels = 2;
    out.m_pLeft = outL.data();
    out.m_pRight = outR.data();
    out.m_iChannels = 2;
    cm.m_pLeft = mod.data();
    cm.m_pRight = mod.data() + kBlock;
    cm.m_iChannels = 2;
    KFilterParam cutoff, reso, kybd;
    cutoff.m_fValue = cutoff.m_fValue2 = 0.6f;
    reso.m_fValue = reso.m_fValue2 = 0.7f;

    K kernel;
    kernel.SetMode(0);
    std::unique_ptr<FilterCode> clone(kernel.Clone());
    FilterCode* k[2] = {&kernel, clone.get()};
    for (FilterCode* f : k) {
        f->m_pCutoffParam = &cutoff;
        f->m_pResoParam = &reso;
        f->m_pKybdParam = &kybd;
        f->m_iType = (uint8_t)type;
        f->m_iMapMode = 1;
        f->m_iResoOption = 1;
    }
    float phase = 0.0f;
    for (auto _ : state) {
        if (modulated) {   // a slow sweep, new every block, as an LFO would deliver it
            for (int i = 0; i < kBlock; ++i) {
                phase += 0.0007f;
                mod[i] = mod[kBlock + i] = 0.2f * std::sin(phase);
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            const KFilterSignal* m = modulated ? &cm : nullptr;
            k[ch]->ProcessDrive(ch, &in, &out, kBlock, m, modulated ? mod[0] : 0.0f, 0.0f, 0.0f, sat, 0.5f, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    _mm_setcsr(savedCsr);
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
