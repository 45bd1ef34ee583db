// The "Distortion" and "BitShuffle" modules: time per 256-frame stereo block at 48 kHz with the
// module's frame (input pull, parameters, output level and checks) around the frame loop.
// "Distortion": shaper type, HQ (8x) and per-channel mode driven by a two-channel modulation
// source on "Drive". "BitShuffle": the default 9 bits, and the worst case of 16 bits with
// dither and a modulated "Bits".
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/Distortion.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kBlock = 256;

// A two-channel source playing a fixed block.
class CBlockSource : public CMachine {
public:
    explicit CBlockSource(float scale)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
        for (int i = 0; i < kBlock; ++i) {
            m_fLeft[i] = scale * std::sin(0.05f * (float)i);
            m_fRight[i] = scale * std::sin(0.031f * (float)i);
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

// Renders the module in blocks until the benchmark stops.
void RunBlocks(benchmark::State& state, CInstrument& patch, CMachine* m)
{
    for (auto _ : state) {
        ++patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Rig {
    CInstrument patch;
    CBlockSource input{0.8f};
    CBlockSource mod{0.3f};
    CBox inputBox, modBox;
    unsigned savedCsr;
    int savedRate;

    Rig()
    {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);   // flush-to-zero and denormals-are-zero, as the engine renders
        savedRate = g_iSampleRate;
        g_iSampleRate = 48000;
        input.m_pInstrument = &patch;
        mod.m_pInstrument = &patch;
        inputBox.m_pMachine = &input;
        modBox.m_pMachine = &mod;
        std::strcpy(modBox.m_szName, "Mod");
    }
    ~Rig()
    {
        g_iSampleRate = savedRate;
        _mm_setcsr(savedCsr);
    }
    void Attach(CMachine* m)
    {
        m->m_pInstrument = &patch;
        m->m_pInputs[0] = &inputBox;
        m->m_iInputCount = 1;
        m->m_iChannels = 2;
    }
    void Modulate(CParam* p)
    {
        p->SetModSource(0, &modBox, 1.0f);
        p->m_iSourceCount = 1;
    }
};

void BM_Distortion(benchmark::State& state)
{
    Rig rig;
    CDistortion* d = new CDistortion;
    rig.Attach(d);
    d->m_pType->SetValue((float)state.range(0));
    d->m_pHQ->SetValue((float)state.range(1));
    d->m_pDrive->SetValue(0.5f);
    if (state.range(2)) rig.Modulate(d->m_pDrive);
    RunBlocks(state, rig.patch, d);
    d->m_pDrive->SetModSource(-1, nullptr, 0.0f);
    delete d;
}

void BM_BitShuffle(benchmark::State& state)
{
    Rig rig;
    CBitMangler* b = new CBitMangler;
    rig.Attach(b);
    const bool worst = state.range(0) != 0;
    b->m_pBits->SetValue(worst ? 1.0f : 0.5f);
    if (worst) {
        b->m_pDither->SetValue(0.5f);
        rig.Modulate(b->m_pBits);
    }
    RunBlocks(state, rig.patch, b);
    b->m_pBits->SetModSource(-1, nullptr, 0.0f);
    delete b;
}

}   // namespace

BENCHMARK(BM_Distortion)
    ->ArgNames({"type", "hq", "perchannel"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 0})
    ->Args({4, 0, 0})
    ->Args({3, 1, 1})
    ->Args({5, 1, 1});
BENCHMARK(BM_BitShuffle)->ArgNames({"worst"})->Args({0})->Args({1});
