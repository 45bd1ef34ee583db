#pragma once
// The block loop of the note-driven modulator benchmarks.
#include <benchmark/benchmark.h>

#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"

namespace {

constexpr int kFrames = 256;

// Renders the module block after block; every 16th block starts a note and every 16th block
// half-way ends it, so that a stage machine visits every stage. Deletes the module.
void RenderBlocks(benchmark::State& state, CMachine* m)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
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

}   // namespace
