// Cost of the "FM" operator and the "Scope" per output frame of 256-frame blocks at 48 kHz.
// "FM": mode 0 ("FMLin", the operator signal handed upstream) with the sine and the square
// operator, at 1x and with "HQ" (16 operator samples per output frame); "ModExp" (the operator
// as the output) with "ModIndex" steady and moved every frame. The chain below the operator is a
// plain noise source, so only the operator is measured. "Scope": headless (the editor-attached
// byte off: a pass-through) and recording its traces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "BenchSources.h"
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/controllers/FM.h"
#include "modules/controllers/Scope.h"

namespace {

constexpr int kRate = 48000;

// Renders block after block with a 440 Hz pitch handed down to the module.
void RenderBlocks(benchmark::State& state, CMachine* m, CParam* modulated, bool editorAttached)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    g_iSampleRate = g_iSampleRate2 = kRate;
    g_LookupTables.Build();
    CInstrument patch;
    patch.m_bEditorAttached = editorAttached ? 1 : 0;
    CNoiseSource input(1, 0.5f);
    input.m_pInstrument = &patch;
    CWobble wobble;
    wobble.m_pInstrument = &patch;
    CBox box, source;
    box.m_pMachine = &input;
    source.m_pMachine = &wobble;
    CSignalBuffer pitch;
    pitch.Init(kBlock, true, 1);
    for (int i = 0; i < kBlock; i++) pitch.m_pLeft[i] = 440.0f;
    pitch.m_iLength = kBlock;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;
    m->m_pFirstInput = &box;
    if (modulated) {
        modulated->m_iSourceCount = 1;
        modulated->SetModSource(0, &source, 1.0f);
    }
    for (auto _ : state) {
        patch.m_lBlock++;
        m->m_pPitchSignal = &pitch;
        m->m_bHasPitchSignal = 1;
        benchmark::DoNotOptimize(m->GetData(kBlock));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    if (modulated) modulated->SetModSource(-1, nullptr, 0.0f);
    m->m_pInputs[0] = nullptr;
    m->m_pFirstInput = nullptr;
    m->m_iInputCount = 0;
    m->m_pInstrument = nullptr;
    delete m;
    g_iSampleRate = rate;
    g_iSampleRate2 = rate2;
}

// Arguments: operator wave (4 sine, 1 square), HQ.
void BM_FMLin(benchmark::State& state)
{
    CFM* m = new CFM;
    m->m_pMode->SetValue(0.0f);
    m->m_pWave->SetValue((float)state.range(0));
    m->m_pHQ->SetValue((float)state.range(1));
    m->m_pRatio->SetValue(0.05f);
    m->m_pModIndex->SetValue(0.25f);
    RenderBlocks(state, m, nullptr, false);
}
BENCHMARK(BM_FMLin)->ArgsProduct({{4, 1}, {0, 1}})->ArgNames({"wave", "hq"});

// Argument: "ModIndex" moved every frame.
void BM_FMModExp(benchmark::State& state)
{
    CFM* m = new CFM;
    m->m_pMode->SetValue(4.0f);
    m->m_pWave->SetValue(4.0f);
    m->m_pRatio->SetValue(0.05f);
    m->m_pModIndex->SetValue(0.25f);
    RenderBlocks(state, m, state.range(0) ? m->m_pModIndex : nullptr, false);
}
BENCHMARK(BM_FMModExp)->Arg(0)->Arg(1)->ArgName("moving");

// Argument: the editor-attached byte (0 headless, 1 recording).
void BM_Scope(benchmark::State& state)
{
    RenderBlocks(state, new CScope, nullptr, state.range(0) != 0);
}
BENCHMARK(BM_Scope)->Arg(0)->Arg(1)->ArgName("recording");

}   // namespace
