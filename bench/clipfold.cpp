// The "Folder" and "SoftClip" modules: time per 256-frame stereo block at 48 kHz with the
// module's frame (input pull, parameters, output level and checks) around the frame loop.
// Folder: one to four fold stages, HQ (8x through the core's decimator) and per-channel values
// (split "Folds" and a two-channel modulation source on "Symmetry"). SoftClip: HQ, and the
// distortion section with noise and a modulated "Bias" (retargets every sample).
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/Clipper.h"
#include "modules/effects-dynamics/Folder.h"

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

void BM_Folder(benchmark::State& state)
{
    Rig rig;
    CFolder* f = new CFolder;
    rig.Attach(f);
    f->m_pType->SetValue((float)state.range(0) - 1.0f);
    f->m_pHQ->SetValue((float)state.range(1));
    f->m_pFolds->SetValue(0.5f);
    if (state.range(2)) {
        f->m_pFolds->m_iEditSide = 2;
        f->m_pFolds->SetSecondValue(0.7f);
        rig.Modulate(f->m_pSymmetry);
    }
    RunBlocks(state, rig.patch, f);
    f->m_pSymmetry->SetModSource(-1, nullptr, 0.0f);
    delete f;
}

}   // namespace

BENCHMARK(BM_Folder)
    ->ArgNames({"stages", "hq", "perchannel"})
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({1, 1, 0})
    ->Args({4, 1, 1});

namespace {

void BM_SoftClip(benchmark::State& state)
{
    Rig rig;
    CClipper* c = new CClipper;
    rig.Attach(c);
    c->m_pDrive->SetValue(1.5f);
    c->m_pHQ->SetValue((float)state.range(0));
    if (state.range(1)) {
        c->m_pDistOn->SetValue(1.0f);
        c->m_pNoise->SetValue(0.5f);
        rig.Modulate(c->m_pBias);
    }
    RunBlocks(state, rig.patch, c);
    c->m_pBias->SetModSource(-1, nullptr, 0.0f);
    delete c;
}

}   // namespace

BENCHMARK(BM_SoftClip)->ArgNames({"hq", "dist"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
