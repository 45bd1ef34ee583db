// Cost of one 256-frame block of the envelope modulators: "ADSR" per curve while its stages
// run (notes every few blocks), "ADSR" with a sustain level modulated per sample by MIDI
// velocity, "Decay" looping on the tempo grid and "MidiTrig" gliding after note-ons.
#include <benchmark/benchmark.h>

#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/modulators/Decay.h"
#include "modules/modulators/Envelope.h"
#include "modules/modulators/Velocity.h"

namespace {

constexpr int kFrames = 256;

// Renders the module block after block; every 16th block starts a note and every 16th block
// half-way ends it, so the stage machine visits every stage.
void RenderBlocks(benchmark::State& state, CMachine* m)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch's own list
    m->m_pInstrument = &patch;
    long block = 0;
    for (auto _ : state) {
        patch.m_lBlock++;
        events.Clear();
        if (block % 16 == 0 || block % 16 == 8) {
            MidiEvent& e = events.m_Events[events.m_iCount++];
            e = MidiEvent{60, (int8_t)(block % 16 == 0 ? 100 : 0), -1, 0, 0x90, 100};
        }
        benchmark::DoNotOptimize(m->GetData(kFrames));
        block++;
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    m->m_pInstrument = nullptr;
    delete m;
}

void BM_Adsr(benchmark::State& state)
{
    CEnvelope* e = new CEnvelope;
    e->m_pCurve->SetValue((float)state.range(0));
    e->m_pA->SetValue(0.3f);
    e->m_pD->SetValue(0.3f);
    e->m_pR->SetValue(0.3f);
    for (CParam* p : {e->m_pA, e->m_pD, e->m_pR}) p->m_iRangeIndex = 2;   // stages of a few blocks
    RenderBlocks(state, e);
}
BENCHMARK(BM_Adsr)->DenseRange(0, 3)->ArgName("curve");

void BM_AdsrVelocitySustain(benchmark::State& state)
{
    CEnvelope* e = new CEnvelope;
    e->m_pS->m_iMidiAmounts = 100 << 16;   // velocity moves the sustain level per sample
    e->m_pCurve->SetValue(0.0f);
    RenderBlocks(state, e);
}
BENCHMARK(BM_AdsrVelocitySustain);

void BM_DecayLoop(benchmark::State& state)
{
    CDecay* d = new CDecay;
    d->m_pLoop->SetValue(0.2f);
    d->m_pWaveform->SetValue((float)state.range(0));
    RenderBlocks(state, d);
}
BENCHMARK(BM_DecayLoop)->DenseRange(0, 2)->ArgName("waveform");

void BM_MidiTrig(benchmark::State& state)
{
    RenderBlocks(state, new CVelocity);
}
BENCHMARK(BM_MidiTrig);

}   // namespace
