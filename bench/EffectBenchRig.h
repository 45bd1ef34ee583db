#pragma once
// What the effect benchmarks share: two-channel block sources, a patch rig at 48 kHz with
// flush-to-zero set as the engine renders, and the block loop that reports "per_frame".
#include "BenchSources.h"
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

namespace {

// Renders the module in blocks until the benchmark stops.
inline void RunBlocks(benchmark::State& state, CInstrument& patch, CMachine* m)
{
    for (auto _ : state) {
        ++patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Rig {
    CInstrument patch;
    CBlockSource input{0.8f};
    CBlockSource mod{0.3f};
    CBox inputBox, modBox;
    unsigned savedCsr;
    int savedRate;

    Rig()
    {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);   // flush-to-zero and denormals-are-zero, as the engine renders
        savedRate = g_iSampleRate;
        g_iSampleRate = 48000;
        input.m_pInstrument = &patch;
        mod.m_pInstrument = &patch;
        inputBox.m_pMachine = &input;
        modBox.m_pMachine = &mod;
        std::strcpy(modBox.m_szName, "Mod");
    }
    ~Rig()
    {
        g_iSampleRate = savedRate;
        _mm_setcsr(savedCsr);
    }
    void Attach(CMachine* m)
    {
        m->m_pInstrument = &patch;
        m->m_pInputs[0] = &inputBox;
        m->m_iInputCount = 1;
        m->m_iChannels = 2;
    }
    void Modulate(CParam* p)
    {
        p->SetModSource(0, &modBox, 1.0f);
        p->m_iSourceCount = 1;
    }
};

// Creating one voice clone of a module of type M, its zeroed lines included (the deletion is
// not timed).
template <class M>
void BM_VoiceClone(benchmark::State& state)
{
    M* master = new M;
    for (auto _ : state) {
        CMachine* voice = master->CreateVoice(master, 0);
        benchmark::DoNotOptimize(voice);
        state.PauseTiming();
        delete voice;
        state.ResumeTiming();
    }
    delete master;
}

}   // namespace
