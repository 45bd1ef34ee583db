// Cost of one 256-frame block of the envelope modulators: "ADSR" per curve while its stages
// run (notes every few blocks), "ADSR" with a sustain level modulated per sample by MIDI
// velocity, "Decay" looping on the tempo grid and "MidiTrig" gliding after note-ons.
#include <benchmark/benchmark.h>

#include "Instrument.h"
#include "MidiEvents.h"
#include "NoteBlockRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/modulators/Decay.h"
#include "modules/modulators/Envelope.h"
#include "modules/modulators/Velocity.h"

namespace {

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
