// The state-variable filter kernel: time per stereo sample frame (kernel on the left channel,
// its clone on the right), 256-frame blocks as the filter module renders them, without and
// with a per-sample cutoff modulation signal, for "2 Pole" and "4 Pole".
// The "SVF" module around it: the same stereo work with the module's frame (input pull,
// parameters, output level and checks) around the kernels.
// The MS-20 and Sallen-Key kernels and their modules follow at the end.
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "Box.h"
#include "Instrument.h"
#include "modules/filters/ResonantFilter.h"
#include "modules/filters/kernels/StatevarFilter.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 256;

void BM_StatevarStereo(benchmark::State& state)
{
    const bool modulated = state.range(0) != 0;
    const int type = (int)state.range(1);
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

    StatevarFilter kernel;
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
            k[ch]->ProcessDrive(ch, &in, &out, kBlock, m, modulated ? mod[0] : 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, nullptr,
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

// A two-channel source playing a fixed block.
class CBlockSource : public CMachine {
public:
    CBlockSource()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
        for (int i = 0; i < kBlock; ++i) {
            m_fLeft[i] = std::sin(0.05f * (float)i);
            m_fRight[i] = std::sin(0.031f * (float)i);
        }
    }
    ~CBlockSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        std::memcpy(out, m_fLeft, sizeof(float) * (size_t)n);
        std::memcpy(m_pOutput->m_pRight, m_fRight, sizeof(float) * (size_t)n);
        return EndProcess();
    }
    float m_fLeft[kBlock], m_fRight[kBlock];
};

void BM_SvfModuleStereo(benchmark::State& state)
{
    const int type = (int)state.range(0);
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    CInstrument patch;
    CBlockSource source;
    source.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &source;
    CStatevarFilter* m = new CStatevarFilter;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;
    m->m_iChannels = 2;
    m->m_pCutoff->SetValue(0.6f);
    m->m_pReso->SetValue(0.7f);
    m->m_pType->SetValue((float)type);
    for (auto _ : state) {
        ++patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete m;
    _mm_setcsr(savedCsr);
}

}   // namespace

BENCHMARK(BM_SvfModuleStereo)->ArgNames({"type"})->Arg(0)->Arg(1);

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
    const bool modulated = state.range(0) != 0;
    const int mode = (int)state.range(1);
    const int type = (int)state.range(2);
    const float sat = (float)state.range(3) * 0.01f;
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
    kernel.SetMode(mode);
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
        if (modulated) {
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

template <class M>
void BM_ResonantModuleStereo(benchmark::State& state)
{
    const int type = (int)state.range(0);
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    CInstrument patch;
    CBlockSource source;
    source.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &source;
    M* m = new M;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;
    m->m_iChannels = 2;
    m->m_pCutoff->SetValue(0.6f);
    m->m_pReso->SetValue(0.7f);
    m->m_pType->SetValue((float)type);
    for (auto _ : state) {
        ++patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete m;
    _mm_setcsr(savedCsr);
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
BENCHMARK_TEMPLATE(BM_ResonantModuleStereo, CKorgFilter)->ArgNames({"type"})->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_ResonantModuleStereo, CSallenKeyFilter)->ArgNames({"type"})->Arg(0)->Arg(1);
