// Cost of the "Granular" at 48 kHz, stereo, per output sample: one instance at the typical
// setting (Size 0.5, Rate 0.5, about 3 live grains, M = 1), the same per voice-sample with 16
// voices (the master and 15 clones), the dense setting (Rate 1, Size 1, about 200 grains) and
// the worst case: a full table of 512 grains at M = 32 (16 times oversampled pitch with "HQ").
// Also the allocations made after the first block (counter "allocs", expected 0) and the mean
// live grain count (counter "grains").
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Machine.h"
#include "Param.h"
#include "SampleBenchRig.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/samplers/Granular.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrames = 256;

struct Rig {
    CGranular* master = new CGranular;
    CBox box;
    std::vector<CMachine> drivers;
    std::vector<CSignalBuffer> pitch;
    int voices;

    Rig(int voiceCount, int oversampling, bool hq, float size, float rate) : drivers(voiceCount), pitch(voiceCount)
    {
        voices = voiceCount;
        g_iSampleRate = 48000;
        g_LookupTables.Build();
        const std::vector<uint8_t> image = FloatWavImage(441000, 2);
        master->LoadSampleImage(0, image.data(), image.size(), "bench");
        master->m_pTrigger->SetValue(0.0f);   // free running
        master->m_pHQ->SetValue(hq ? 1.0f : 0.0f);
        master->m_pSize->SetValue(size);
        master->m_pRate->SetValue(rate);
        master->m_pRandSize->SetValue(1.0f);
        master->m_pSpeed->SetValue(0.0f);   // the playhead stays: playing never ends
        master->m_iChannels = 2;
        if (voices > 1) master->SetVoiceCount(voices - 1);
        box.m_pMachine = master;
        for (int v = 0; v < voices; ++v) {
            drivers[(size_t)v].m_pInputs[0] = &box;
            drivers[(size_t)v].m_iInputCount = 1;
            pitch[(size_t)v].Init(kFrames, true, oversampling);
            for (int i = 0; i < pitch[(size_t)v].m_iCapacity; ++i)
                pitch[(size_t)v].m_pLeft[i] = 110.0f + 17.0f * (float)v;
        }
    }
    ~Rig() { delete master; }

    double level = 0.0;
    long grains = 0;
    void Block()
    {
        level = 0.0;
        for (int v = 0; v < voices; ++v) {
            CGranular* s = v == 0 ? master : static_cast<CGranular*>(master->m_pVoices[v - 1]);
            s->m_iChannels = 2;
            drivers[(size_t)v].PropagateTriggerSignals(&pitch[(size_t)v], nullptr, false, v - 1);
            CSignalBuffer* out = s->GetData(kFrames);
            for (int i = 0; i < kFrames; ++i) level += (double)out->m_pLeft[i] * out->m_pLeft[i];
            grains += s->m_iGrainCount;
            s->m_lBlock = -10;   // renders again in the next iteration
        }
    }
};

// Arguments: voices, pitch oversampling, HQ, Size x 100, Rate x 100, full table.
void BM_Granular(benchmark::State& state)
{
    Rig rig((int)state.range(0), (int)state.range(1), state.range(2) != 0, (float)state.range(3) / 100.0f,
            (float)state.range(4) / 100.0f);
    for (int i = 0; i < 200; ++i) rig.Block();   // the grains reach their steady count
    if (state.range(5) != 0 && rig.master->m_iGrainCount > 0) {
        // Every slot holds a grain that lives for the whole run: 512 grains mixed per sample.
        CGranular::Grain* g = rig.master->m_pGrains;
        for (int i = 0; i < CGranular::kMaxGrains; ++i) {
            g[i] = g[i % rig.master->m_iGrainCount];
            g[i].remaining = 1 << 30;
            g[i].increment = g[0].increment > 0 ? g[0].increment : 1;
        }
        rig.master->m_iGrainCount = CGranular::kMaxGrains;
    }
    rig.grains = 0;
    long blocks = 0;
    for (auto _ : state) {
        rig.Block();
        ++blocks;
    }
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        (double)state.iterations() * kFrames * rig.voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["grains"] = blocks ? (double)rig.grains / (double)(blocks * rig.voices) : 0.0;
    const long before = g_Allocations.load();
    for (int i = 0; i < 100; ++i) rig.Block();
    state.counters["allocs"] = (double)(g_Allocations.load() - before);
    state.counters["ms"] = rig.level / (kFrames * rig.voices);
}

}   // namespace

BENCHMARK(BM_Granular)
    ->ArgNames({"voices", "os", "hq", "size", "rate", "full"})
    ->Args({1, 1, 0, 50, 50, 0})   // typical
    ->Args({16, 1, 0, 50, 50, 0})   // typical, 16 voices
    ->Args({1, 1, 0, 100, 100, 0})   // dense, about 200 grains
    ->Args({1, 16, 1, 100, 100, 1});   // worst: 512 grains at M = 32
