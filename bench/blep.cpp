// Cost of band-limited step insertion: one AddBlep (a 72-entry table walk at the engine rate,
// 1152 entries at 16 times oversampling), one AddBlamp, the per-sample read (Output), and a
// whole band-limited sawtooth sample.
#include "HostTiming.h"
#include "modules/generators/MinBlepSync.h"

#include <benchmark/benchmark.h>

#include <memory>

static std::unique_ptr<MinBlepSync> Record(int oversampling)
{
    auto r = std::make_unique<MinBlepSync>();
    r->SetRate((float)g_iSampleRate * (float)oversampling);
    r->m_fIncrement = 0.0123f / (float)oversampling;
    return r;
}

static void BM_AddBlep(benchmark::State& state)
{
    auto r = Record((int)state.range(0));
    float d = 0.0f;
    for (auto _ : state) {
        r->AddBlep(d, 1.0f);
        d = d < 0.012f ? d + 0.0007f : 0.0f;   // walk through the sub-sample positions
        benchmark::DoNotOptimize(r->m_fRing[r->m_iIndex]);
        r->Output(0.0f);   // moves on, so the ring does not pile up in one place
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddBlep)->Arg(1)->Arg(16);

static void BM_AddBlamp(benchmark::State& state)
{
    auto r = Record((int)state.range(0));
    float d = 0.0f;
    for (auto _ : state) {
        r->AddBlamp(d, 0.05f);
        d = d < 0.012f ? d + 0.0007f : 0.0f;
        benchmark::DoNotOptimize(r->m_fRing[r->m_iIndex]);
        r->Output(0.0f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddBlamp)->Arg(1)->Arg(16);

static void BM_OutputPerSample(benchmark::State& state)
{
    auto r = Record(1);
    float level = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r->Output(level));
        level += 0.001f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputPerSample);

// One sample of a 3520 Hz sawtooth: Advance, a step at each wrap, Output.
static void BM_SawSample(benchmark::State& state)
{
    auto r = Record(1);
    r->m_fIncrement = 3520.0f / 44100.0f;
    r->Restart(0.0f, false);
    for (auto _ : state) {
        if (r->Advance() > 0) r->AddBlep(r->m_fPhase, 1.0f);
        r->m_fLevel = 0.5f - r->m_fPhase;
        benchmark::DoNotOptimize(r->Output(r->m_fLevel));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SawSample);
