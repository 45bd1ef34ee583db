// Cost of the "FM" operator and the "Scope" per output frame of 256-frame blocks at 48 kHz.
// "FM": mode 0 ("FMLin", the operator signal handed upstream) with the sine and the square
// operator, at 1x and with "HQ" (16 operator samples per output frame); "ModExp" (the operator
// as the output) with "ModIndex" steady and moved every frame. The chain below the operator is a
// source that copies a fixed block, so only the operator is measured. "Scope": headless (the
// editor-attached byte off: a pass-through) and recording its traces. "Pattern": one block with
// eight held notes arpeggiated. "Unison": sixteen unison voices under an eight-voice "NotePitch"
// of "Osc 1" saws (the whole patch, per 256-frame block), and the unison's own work per voice and
// frame over a chain that only copies a block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "BenchSources.h"
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "MidiEvents.h"
#include "modules/controllers/FM.h"
#include "modules/controllers/Pattern.h"
#include "modules/controllers/Pitch.h"
#include "modules/controllers/Unison.h"
#include "modules/generators/Oscillator.h"
#include "modules/controllers/Scope.h"

namespace {

constexpr int kRate = 48000;

// Renders block after block with a 440 Hz pitch handed down to the module, which pulls a source
// that copies a fixed stereo block (nearly free, so the figure is the module's own work).
void RenderBlocks(benchmark::State& state, CMachine* m, CParam* modulated, bool editorAttached)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    g_iSampleRate = g_iSampleRate2 = kRate;
    g_LookupTables.Build();
    CInstrument patch;
    patch.m_bEditorAttached = editorAttached ? 1 : 0;
    CBlockSource input(0.5f);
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

// A chain end that copies a fixed block, cloned per voice (so only the module above it counts).
class CVoiceBlock : public CMachine {
public:
    CVoiceBlock()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        for (int i = 0; i < kBlock; ++i) m_fBlock[i] = 0.25f * std::sin(0.05f * (float)i);
    }
    ~CVoiceBlock() override { ReleaseOutput(); }
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        return NewVoice<CVoiceBlock>(master, voiceIndex);
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; ++i) out[i] = m_fBlock[i];
        m_pOutput->m_bSilent = 0;
        return EndProcess();
    }
    float m_fBlock[kBlock];
};

// A chain of modules, each pulling the next: chain[0] is the top.
struct Chain {
    explicit Chain(std::initializer_list<CMachine*> machines)
    {
        g_iSampleRate = g_iSampleRate2 = kRate;
        g_LookupTables.Build();
        int k = 0;
        for (CMachine* m : machines) {
            std::snprintf(boxes[k].m_szName, sizeof boxes[k].m_szName, "Box%d", k + 1);
            boxes[k].m_pMachine = m;
            m->m_pInstrument = &patch;
            m->m_iBoxIndex = k;
            ms[k++] = m;
        }
        count = k;
        for (int i = 0; i + 1 < count; ++i) {
            ms[i]->m_pInputs[0] = &boxes[i + 1];
            ms[i]->m_fAmounts[0] = 1.0f;
            ms[i]->m_iInputCount = 1;
            ms[i]->m_pFirstInput = &boxes[i + 1];
        }
    }
    ~Chain()
    {
        for (int i = 0; i < count; ++i) {
            ms[i]->m_iInputCount = 0;
            ms[i]->m_pInputs[0] = nullptr;
            ms[i]->m_pFirstInput = nullptr;
        }
        for (int i = 0; i < count; ++i) delete ms[i];
    }
    // One block; the notes (if any) arrive at its start.
    CSignalBuffer* Block(int notes = 0, int first = 48, int step = 3)
    {
        patch.m_lBlock++;
        CMidiEvents& e = *patch.m_pEvents;
        e.Clear();
        for (int i = 0; i < notes; ++i)
            e.m_Events[e.m_iCount++] = MidiEvent{(uint8_t)(first + i * step), 100, -1, 0, 0x90, 0};
        patch.m_lEventTotal += e.m_iCount;
        return ms[0]->GetData(kBlock);
    }
    CInstrument patch;
    CBox boxes[4];
    CMachine* ms[4] = {};
    int count = 0;
};

// Eight held notes arpeggiated "Up" over three octaves, sixteenths at 120 BPM.
void BM_PatternArpeggio(benchmark::State& state)
{
    g_iTempo = 120;
    CNotePattern* p = new CNotePattern;
    p->m_pMode->SetValue(3.0f);
    p->m_pArp->SetValue(2.0f);
    p->m_pTempo->SetValue(4.0f);
    Chain c({p, new CVoiceBlock});
    c.Block(8);
    for (auto _ : state) benchmark::DoNotOptimize(c.Block());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PatternArpeggio)->Unit(benchmark::kMicrosecond);

// The patch "Osc 1" saw -> "Unison" (16 voices) -> "NotePitch" "Poly8" with eight held notes:
// 128 voices of the saw per block (the budget of a 256-frame block at 48 kHz is 5.3 ms).
void BM_UnisonSawPatch(benchmark::State& state)
{
    CPitch* pitch = new CPitch;
    pitch->m_pMode->SetValue(5.0f);
    CUnison* u = new CUnison;
    u->m_pVoicesParam->SetValue(16.0f);
    Chain c({pitch, u, new COscillator});
    c.Block(8, 40, 5);
    for (auto _ : state) benchmark::DoNotOptimize(c.Block());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_UnisonSawPatch)->Unit(benchmark::kMillisecond);

// The unison's own work: N voices over a chain that copies a block, per voice and frame.
void BM_UnisonPerVoice(benchmark::State& state)
{
    const int voices = (int)state.range(0);
    CUnison* u = new CUnison;
    u->m_pVoicesParam->SetValue((float)voices);
    u->m_iChannels = 2;
    Chain c({u, new CVoiceBlock});
    CSignalBuffer pitch;
    pitch.Init(kBlock, true, 1);
    for (int i = 0; i < kBlock; i++) pitch.m_pLeft[i] = 440.0f;
    pitch.m_iLength = kBlock;
    for (auto _ : state) {
        u->m_pPitchSignal = &pitch;
        u->m_bHasPitchSignal = 1;
        benchmark::DoNotOptimize(c.Block());
    }
    state.counters["per_voice_frame_ns"] = benchmark::Counter(
        (double)state.iterations() * voices * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_UnisonPerVoice)->Arg(1)->Arg(16);
