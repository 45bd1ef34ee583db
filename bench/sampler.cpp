// Cost of the "Sampler" per voice and output sample at 48 kHz with 16 voices (the master and 15
// voice clones), each driven with its own pitch signal: a mono and a stereo list at the engine
// rate, "HQ", the 16 times oversampled path, and the worst case (16 times, "HQ", stereo, with
// "Pos" gliding so that every sub-sample crossfades two reads). Also the per-block check by
// which the clones follow the master's list (512 entries, 16 clones), and the allocations made
// after the first block (counter "allocs", expected 0).
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Machine.h"
#include "Param.h"
#include "SampleBenchRig.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/samplers/Sampler.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrames = 256;
constexpr int kVoices = 16;

struct Rig {
    CSampler* master = new CSampler;
    CBox box;
    CMachine drivers[kVoices];
    CSignalBuffer pitch[kVoices];

    Rig(int channels, int oversampling, bool hq)
    {
        g_iSampleRate = 48000;
        g_LookupTables.Build();
        const std::vector<uint8_t> image = FloatWavImage(44100, channels);
        master->LoadSampleImage(0, image.data(), image.size(), "bench");
        master->m_pTrigger->SetValue(0.0f);   // free-running voices, looping forward
        master->m_pLoop->SetValue(1.0f);
        master->m_pHQ->SetValue(hq ? 1.0f : 0.0f);
        master->SetVoiceCount(kVoices - 1);
        box.m_pMachine = master;
        for (int v = 0; v < kVoices; ++v) {
            drivers[v].m_pInputs[0] = &box;
            drivers[v].m_iInputCount = 1;
            pitch[v].Init(kFrames, true, oversampling);
            for (int i = 0; i < pitch[v].m_iCapacity; ++i) pitch[v].m_pLeft[i] = 110.0f + 17.0f * (float)v;
        }
    }
    ~Rig() { delete master; }

    double level = 0.0;   // mean square of the last block over all voices
    void Block()
    {
        level = 0.0;
        for (int v = 0; v < kVoices; ++v) {
            CSampler* s = v == 0 ? master : static_cast<CSampler*>(master->m_pVoices[v - 1]);
            drivers[v].PropagateTriggerSignals(&pitch[v], nullptr, false, v - 1);
            CSignalBuffer* out = s->GetData(kFrames);
            for (int i = 0; i < kFrames; ++i) level += (double)out->m_pLeft[i] * out->m_pLeft[i];
            s->m_lBlock = -10;   // renders again in the next iteration
        }
    }
};

void BM_Sampler(benchmark::State& state)
{
    const int channels = (int)state.range(0);
    const int oversampling = (int)state.range(1);
    const bool hq = state.range(2) != 0;
    const bool glide = state.range(3) != 0;
    Rig rig(channels, oversampling, hq);
    rig.Block();
    float pos = 0.2f;
    for (auto _ : state) {
        if (glide) {
            pos = pos < 0.5f ? 0.8f : 0.2f;
            rig.master->m_pPos->SetValue(pos);
        }
        rig.Block();
    }
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        (double)state.iterations() * kFrames * kVoices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Allocations of 100 more blocks (the framework's own stay out of the count).
    const long before = g_Allocations.load();
    for (int i = 0; i < 100; ++i) rig.Block();
    state.counters["allocs"] = (double)(g_Allocations.load() - before);
    state.counters["ms"] = rig.level / (kFrames * kVoices);   // the voices do sound
}

// The clones' per-block comparison of a 512-entry list with the master's.
void BM_SamplerCloneCheck(benchmark::State& state)
{
    Rig rig(1, 1, false);
    while (rig.master->m_nSamples < kMaxSamples) rig.master->AddSample();
    rig.Block();
    for (auto _ : state) {
        for (int v = 0; v < kVoices - 1; ++v) static_cast<CSampler*>(rig.master->m_pVoices[v])->FollowMasterList();
        benchmark::ClobberMemory();
    }
}

}   // namespace

// Arguments: channels, signal oversampling, HQ, "Pos" gliding (crossfades).
BENCHMARK(BM_Sampler)
    ->ArgNames({"ch", "os", "hq", "xfade"})
    ->Args({1, 1, 0, 0})
    ->Args({2, 1, 0, 0})
    ->Args({1, 1, 1, 0})
    ->Args({2, 1, 1, 0})
    ->Args({1, 16, 0, 0})
    ->Args({2, 16, 1, 1});
BENCHMARK(BM_SamplerCloneCheck)->Unit(benchmark::kMicrosecond);
