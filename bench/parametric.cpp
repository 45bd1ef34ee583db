// The "Parametric" module and the boost kernel at 48 kHz.
//
// BM_ParametricStereo: time per 256-frame stereo block through the module's frame (input pull,
// parameters, output level, checks), four bands (lowpass, peak, low shelf, high shelf) at
// "Order" 1, so 40 biquad sections per stereo frame. Variant "still" holds every knob; "ramp"
// moves every band's "Freq" at each block, so the 512-step frequency ramps run and each band
// redesigns its sections (a sine and a cosine) on every sample.
// BM_BoostKernel: the boost kernel with two stages on one channel, held still or with its tone
// modulated per sample (coefficients on every sample).
// Counter "per_frame" (time per stereo frame, or per sample for the kernel) is the figure to read.
#include "EffectBenchRig.h"
#include "modules/filters/ParamEQ.h"
#include "modules/filters/kernels/BoostFilter.h"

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
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    const int savedRate = g_iSampleRate;
    g_iSampleRate = kRate;

    BoostFilter k;
    k.SetMode(0);
    k.m_iStageCount = 2;
    k.m_bCharacter = 1;
    std::vector<float> in(kBlock), out(kBlock), tone(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        in[i] = std::sin(0.05f * (float)i);
        tone[i] = 0.5f + 0.3f * std::sin(0.01f * (float)i);
    }
    KFilterSignal x, y, t;
    x.m_pLeft = x.m_pRight = in.data();
    y.m_pLeft = y.m_pRight = out.data();
    t.m_pLeft = t.m_pRight = tone.data();
    for (auto _ : state) {
        y.m_uBlockPeak[0] = 0;
        k.Process(0, &x, &y, kBlock, nullptr, 1.0f, 0.5f, 0.5f, 0.5f, modulated ? &t : nullptr, nullptr, nullptr,
                  nullptr, false);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    x.m_pLeft = x.m_pRight = nullptr;
    y.m_pLeft = y.m_pRight = nullptr;
    t.m_pLeft = t.m_pRight = nullptr;
    g_iSampleRate = savedRate;
    _mm_setcsr(savedCsr);
}

}   // namespace

BENCHMARK(BM_ParametricStereo)->ArgNames({"variant"})->Arg(kStill)->Arg(kRamp);
BENCHMARK(BM_BoostKernel)->ArgNames({"modulated"})->Arg(0)->Arg(1);
