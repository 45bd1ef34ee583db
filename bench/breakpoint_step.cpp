// Cost of one 256-frame block of the breakpoint modulators: "Envelope" per interpolation mode
// while it runs through its curve and sustain loop (notes every few blocks), "Envelope" with a
// per-sample modulated Duration, and "Step" per glide setting with and without quantisation.
#include <benchmark/benchmark.h>

#include "Instrument.h"
#include "MidiEvents.h"
#include "NoteBlockRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Step.h"

namespace {

void BM_Envelope(benchmark::State& state)
{
    CEnvelope2* e = new CEnvelope2;
    e->m_Container.m_iFlag = (int)state.range(0);
    e->m_Container.m_iMarker1 = 1;   // a loop of two segments while the note is held
    e->m_Container.m_iMarker2 = 3;
    e->m_pDuration->SetValue(0.05f);
    RenderBlocks(state, e);
}
BENCHMARK(BM_Envelope)->DenseRange(0, 3)->ArgName("mode");

void BM_EnvelopeDurationRamp(benchmark::State& state)
{
    // Duration moves every block: the pass length is recomputed per frame while it glides.
    CEnvelope2* e = new CEnvelope2;
    e->m_pDuration->m_iFlags2 |= CEnvelope2::kTempoSyncBit;
    CInstrument patch;
    long block = 0;
    e->m_pInstrument = &patch;
    for (auto _ : state) {
        patch.m_lBlock++;
        e->m_pDuration->SetValue((block & 1) ? 0.3f : 0.6f);
        benchmark::DoNotOptimize(e->GetData(kFrames));
        block++;
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    e->m_pInstrument = nullptr;
    delete e;
}
BENCHMARK(BM_EnvelopeDurationRamp);

void BM_Step(benchmark::State& state)
{
    CStep* s = new CStep;
    s->m_pTempo->SetValue(4.0f);   // sixteenths: a step every 1378 frames at 120 BPM
    s->m_pSmooth->SetValue(state.range(0) ? 1.0f : 0.0f);
    s->m_pSlope->SetValue(0.3f);
    if (state.range(1)) {
        s->m_pSnap->SetValue(1.0f);
        s->m_fTargetMax = 12.0f;
    }
    RenderBlocks(state, s);
}
BENCHMARK(BM_Step)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"smooth", "snap"});

}   // namespace
