// Cost of one 256-frame block of the free-running modulators: "LFO" per waveform (and with
// key tracking and a per-sample modulated rate), "HFO" per waveform and in FM mode, and "S&H"
// sampling an input with a glide. Notes restart them every 16 blocks.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Box.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/modulators/Hfo.h"
#include "modules/modulators/Lfo.h"
#include "modules/modulators/SampleHold.h"

namespace {

constexpr int kFrames = 256;

// A steady input signal for "S&H".
class CFeed : public CMachine {
public:
    CFeed()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_pszType = "Feed";
    }
    ~CFeed() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        for (int i = 0; i < n; i++) out[i] = (float)((i * 37) % 101) / 50.0f - 1.0f;
        return EndProcess();
    }
};

void RenderBlocks(benchmark::State& state, CMachine* m, bool withInput = false, bool withPitch = false)
{
    static bool built = g_LookupTables.Build();
    (void)built;
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    CFeed feed;
    feed.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &feed;
    std::snprintf(box.m_szName, sizeof box.m_szName, "Feed");
    CSignalBuffer pitch;
    pitch.Init(kFrames, true, 1);
    for (int i = 0; i < kFrames; i++) pitch.m_pLeft[i] = 220.0f;
    m->m_pInstrument = &patch;
    if (withInput) {
        m->m_pInputs[0] = &box;
        m->m_iInputCount = 1;
        m->m_pFirstInput = &box;
    }
    long block = 0;
    for (auto _ : state) {
        patch.m_lBlock++;
        events.Clear();
        if (block % 16 == 0) {
            MidiEvent& e = events.m_Events[events.m_iCount++];
            e = MidiEvent{60, 100, -1, 0, 0x90, 100};
        }
        if (withPitch) {
            m->m_pPitchSignal = &pitch;
            m->m_bHasPitchSignal = 1;
        }
        benchmark::DoNotOptimize(m->GetData(kFrames));
        block++;
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    m->m_iInputCount = 0;
    m->m_pInputs[0] = nullptr;
    m->m_pFirstInput = nullptr;
    m->m_pInstrument = nullptr;
    delete m;
}

void BM_Lfo(benchmark::State& state)
{
    CLfo* l = new CLfo;
    l->m_pRate->SetValue(0.6f);
    l->m_pWaveform->SetValue((float)state.range(0));
    RenderBlocks(state, l);
}
BENCHMARK(BM_Lfo)->DenseRange(0, 5)->ArgName("waveform");

void BM_LfoKeyTrackedVelocityRate(benchmark::State& state)
{
    // Key tracking and a rate moved per sample by the note velocity: the increment is
    // recomputed every frame.
    CLfo* l = new CLfo;
    l->m_pRate->SetValue(0.6f);
    l->m_pKybd->SetValue(1.0f);
    l->m_pRate->m_iMidiAmounts = 100 << 16;
    RenderBlocks(state, l, false, true);
}
BENCHMARK(BM_LfoKeyTrackedVelocityRate);

void BM_Hfo(benchmark::State& state)
{
    CHFO* o = new CHFO;
    o->m_pRate->SetValue(0.6f);
    o->m_pWaveform->SetValue((float)state.range(0));
    RenderBlocks(state, o);
}
BENCHMARK(BM_Hfo)->DenseRange(0, 4)->ArgName("waveform");

void BM_HfoFm(benchmark::State& state)
{
    CHFO* o = new CHFO;
    o->m_pFM->SetValue(1.0f);
    o->m_pRatio->SetValue(0.2f);
    RenderBlocks(state, o, false, true);
}
BENCHMARK(BM_HfoFm);

void BM_SampleHold(benchmark::State& state)
{
    CSampleHold* s = new CSampleHold;
    s->m_pRate->SetValue(0.8f);
    s->m_pCurve->SetValue(0.0f);
    s->m_pSync->SetValue((float)state.range(0));
    RenderBlocks(state, s, true);
}
BENCHMARK(BM_SampleHold)->DenseRange(0, 1)->ArgName("sync");

}   // namespace
