// The "Parametric" module and the boost kernel at 48 kHz.
//
// BM_ParametricStereo: time per 256-frame stereo block through the module's frame (input pull,
// parameters, output level, checks), four bands (lowpass, peak, low shelf, high shelf) at
// "Order" 1, so 40 biquad sections per stereo frame. Variant "still" holds every knob; "ramp"
// moves every band's "Freq" at each block, so the 512-step frequency ramps run and each band
// redesigns its sections (a sine and a cosine) on every sample.
// BM_BoostKernel: the boost kernel with two stages, held still or with its tone modulated per
// sample (coefficients on every sample), on one channel or on two as the "Boost" module runs it
// (the kernel and its clone side by side).
// Counter "per_frame" (time per stereo frame, or per sample per channel for the kernel) is the
// figure to read.
#include "EffectBenchRig.h"
#include "modules/filters/ParamEQ.h"
#include "modules/filters/kernels/BoostFilter.h"

#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;

enum Variant { kStill, kRamp };

void BM_ParametricStereo(benchmark::State& state)
{
    const int variant = (int)state.range(0);
    Rig rig;
    const int savedRate2 = g_iSampleRate2;
    g_iSampleRate2 = kRate;
    CParamEQ* m = new CParamEQ;
    const int types[4] = {1, 5, 6, 7};   // "Lowpass", "Peak", "Lowshelf", "Highshelf"
    for (int b = 0; b < CParamEQ::kBands; b++) {
        m->m_pType[b]->SetValue((float)types[b]);
        m->m_pFreq[b]->SetValue(0.3f + 0.15f * (float)b);
        m->m_pGain[b]->SetValue(0.2f);
        m->m_pReso[b]->SetValue(0.3f);
        m->m_pOrder[b]->SetValue(1.0f);
    }
    rig.Attach(m);

    float phase = 0.0f;
    for (auto _ : state) {
        ++rig.patch.m_lBlock;
        if (variant == kRamp) {
            phase += 0.05f;
            for (int b = 0; b < CParamEQ::kBands; b++)
                m->m_pFreq[b]->SetValue(0.3f + 0.15f * (float)b + 0.1f * std::sin(phase + (float)b));
        }
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete m;
    g_iSampleRate2 = savedRate2;
}

void BM_BoostKernel(benchmark::State& state)
{
    const bool modulated = state.range(0) != 0;
    const int channels = (int)state.range(1);
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    const int savedRate = g_iSampleRate;
    g_iSampleRate = kRate;

    // The kernel on the left channel and its clone on the right, as the "Boost" module runs them.
    BoostFilter k;
    k.SetMode(0);
    std::unique_ptr<BoostFilter> clone(static_cast<BoostFilter*>(k.Clone()));
    for (BoostFilter* f : {&k, clone.get()}) {
        f->m_iStageCount = 2;
        f->m_bCharacter = 1;
    }
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock), tone(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        inL[i] = std::sin(0.05f * (float)i);
        inR[i] = std::sin(0.031f * (float)i);
        tone[i] = 0.5f + 0.3f * std::sin(0.01f * (float)i);
    }
    KFilterSignal x, y, t;
    x.m_pLeft = inL.data();
    x.m_pRight = inR.data();
    y.m_pLeft = outL.data();
    y.m_pRight = outR.data();
    x.m_iChannels = y.m_iChannels = channels;
    t.m_pLeft = t.m_pRight = tone.data();
    const KFilterSignal* mods[4] = {nullptr, modulated ? &t : nullptr, nullptr, nullptr};
    const float values[4] = {1.0f, 0.5f, 0.5f, 0.5f};
    for (auto _ : state) {
        y.m_uBlockPeak[0] = y.m_uBlockPeak[1] = 0;
        if (channels == 2)
            k.ProcessPair(*clone, &x, &y, kBlock, mods, values, values);
        else
            k.Process(0, &x, &y, kBlock, nullptr, 1.0f, 0.5f, 0.5f, 0.5f, mods[1], nullptr, nullptr, nullptr, false);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock * channels,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    x.m_pLeft = x.m_pRight = nullptr;
    y.m_pLeft = y.m_pRight = nullptr;
    t.m_pLeft = t.m_pRight = nullptr;
    g_iSampleRate = savedRate;
    _mm_setcsr(savedCsr);
}

}   // namespace

BENCHMARK(BM_ParametricStereo)->ArgNames({"variant"})->Arg(kStill)->Arg(kRamp);
BENCHMARK(BM_BoostKernel)->ArgNames({"modulated", "channels"})->ArgsProduct({{0, 1}, {1, 2}});
