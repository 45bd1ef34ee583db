// Cost of one 256-frame stereo block of the dynamics effects at 48 kHz on a noise input:
// "Compressor" in peak and RMS mode, steady and with all eight knobs modulated per sample;
// "MultiComp" steady and with all 25 knob slots modulated; "Limiter" unlinked and linked,
// steady and with Attack and Release modulated. Items are stereo frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Limiter.h"
#include "modules/effects-dynamics/MultiComp.h"

namespace {

constexpr int kFrames = 256;
constexpr int kRate = 48000;

// Stereo white noise of amplitude 0.8 (a loud input: the compressors work all the time).
class CNoiseInput : public CMachine {
public:
    CNoiseInput()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
    }
    ~CNoiseInput() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) {
            out[i] = Next();
            m_pOutput->m_pRight[i] = Next();
        }
        return EndProcess();
    }
    float Next()
    {
        m_uSeed = m_uSeed * 196314165u + 907633515u;
        return 0.8f * ((float)(m_uSeed >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }
    uint32_t m_uSeed = 1;
};

// A slow sine of amplitude 0.05 as every modulated knob's source: the values move each frame.
class CWobble : public CMachine {
public:
    CWobble()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CWobble() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) out[i] = 0.05f * std::sin(0.001f * (float)(m_lFrame + i));
        m_lFrame += n;
        return EndProcess();
    }
    long m_lFrame = 0;
};

void RenderBlocks(benchmark::State& state, CMachine* m, const std::vector<CParam*>& modulated)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    g_iSampleRate = g_iSampleRate2 = kRate;
    g_LookupTables.Build();   // as the engine builds them before anything renders
    CInstrument patch;
    CNoiseInput input;
    input.m_pInstrument = &patch;
    CWobble wobble;
    wobble.m_pInstrument = &patch;
    CBox box, source;
    box.m_pMachine = &input;
    source.m_pMachine = &wobble;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;
    m->m_iChannels = 2;
    for (CParam* p : modulated) {
        p->m_iSourceCount = 1;
        p->SetModSource(0, &source, 1.0f);
    }
    for (auto _ : state) {
        patch.m_lBlock++;
        benchmark::DoNotOptimize(m->GetData(kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    for (CParam* p : modulated) p->SetModSource(-1, nullptr, 0.0f);
    m->m_pInputs[0] = nullptr;
    m->m_iInputCount = 0;
    m->m_pInstrument = nullptr;
    delete m;
    g_iSampleRate = rate;
    g_iSampleRate2 = rate2;
}

void BM_Compressor(benchmark::State& state)
{
    CCompressor* m = new CCompressor;
    m->m_pMode->SetValue((float)state.range(0));
    std::vector<CParam*> mod;
    if (state.range(1))
        mod = {m->m_pAttack, m->m_pRelease, m->m_pRatio,     m->m_pThres,
               m->m_pGain,   m->m_pKnee,    m->m_pSidechain, m->m_pMix};
    RenderBlocks(state, m, mod);
}
BENCHMARK(BM_Compressor)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"rms", "modulated"});

void BM_MultiComp(benchmark::State& state)
{
    CMultiComp* m = new CMultiComp;
    std::vector<CParam*> mod;
    if (state.range(0)) {
        mod = {m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pGain, m->m_pFreq1, m->m_pFreq2, m->m_pAmount};
        for (int b = 0; b < CMultiComp::kBands; b++)
            for (int j = 0; j < CMultiComp::kBandRamps; j++) mod.push_back(m->m_pBand[b][j]);
    }
    RenderBlocks(state, m, mod);
}
BENCHMARK(BM_MultiComp)->Arg(0)->Arg(1)->ArgName("modulated");

void BM_Limiter(benchmark::State& state)
{
    CLimiter* m = new CLimiter;
    m->m_pLink->SetValue((float)state.range(0));
    std::vector<CParam*> mod;
    if (state.range(1)) mod = {m->m_pAttack, m->m_pRelease};
    RenderBlocks(state, m, mod);
}
BENCHMARK(BM_Limiter)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"link", "modulated"});

}   // namespace
