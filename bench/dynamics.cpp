// Cost of one 256-frame stereo block of the dynamics effects at 48 kHz on a noise input:
// "Compressor" in peak and RMS mode, steady and with all eight knobs modulated per sample;
// "MultiComp" steady and with all 25 knob slots modulated; "Limiter" unlinked and linked,
// steady and with Attack and Release modulated. Items are stereo frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BenchSources.h"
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

constexpr int kRate = 48000;

void RenderBlocks(benchmark::State& state, CMachine* m, const std::vector<CParam*>& modulated)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    g_iSampleRate = g_iSampleRate2 = kRate;
    g_LookupTables.Build();   // as the engine builds them before anything renders
    CInstrument patch;
    CNoiseSource input(2, 0.8f);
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
        benchmark::DoNotOptimize(m->GetData(kBlock));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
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
