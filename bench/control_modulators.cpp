// Cost of one 256-frame block of "MidiData" (per source, with eight controller, bend and
// pressure messages per block and a note every few blocks, smoothed, Delta on), "Control" (per source, with a voice
// pitch signal) and "Clock" (per wave, locked to a running song position, mono and stereo).
#include <benchmark/benchmark.h>

#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/modulators/ClockSignal.h"
#include "modules/modulators/ControlSignal.h"
#include "modules/modulators/MidiControl.h"

namespace {

constexpr int kFrames = 256;

void Add(CMidiEvents& events, int d1, int d2, int kind, int status, int offset)
{
    events.m_Events[events.m_iCount++] = MidiEvent{(uint8_t)d1, (int8_t)d2, (int8_t)kind, 0, (uint8_t)status, offset};
}

// Renders the module block after block: a note-on or note-off every 8th block, and eight
// messages of every kind spread over each block; the song position advances at 120 BPM.
void RenderBlocks(benchmark::State& state, CMachine* m)
{
    static bool built = g_LookupTables.Build();
    (void)built;
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    CSignalBuffer pitch;
    pitch.Init(kFrames, true, 1);
    for (int i = 0; i < kFrames; i++) pitch.m_pLeft[i] = 220.0f + (float)i;
    m->m_pInstrument = &patch;
    m->TransportStart();
    m->Reset();
    const double perBlock = kFrames * 120.0 / (60.0 * 44100.0);
    double position = 0.0;
    long block = 0;
    for (auto _ : state) {
        patch.m_lBlock++;
        events.Clear();
        if (block % 8 == 0) Add(events, 60, block % 16 == 0 ? 100 : 0, -1, 0x90, 10);
        for (int k = 0; k < 8; k++) {
            const int at = 16 + 30 * k;
            const int v = (int)((block * 8 + k) & 127);
            switch (k & 3) {
            case 0: Add(events, 1, v, -2, 0xB0, at); break;
            case 1: Add(events, v, 64, -2, 0xE0, at); break;
            case 2: Add(events, v, 0, -2, 0xD0, at); break;
            default: Add(events, 74, v, -2, 0xB0, at); break;
            }
        }
        g_dSongPosition = position;
        g_dBeatsPerBlock = perBlock;
        m->m_pPitchSignal = &pitch;
        m->m_bHasPitchSignal = 1;
        benchmark::DoNotOptimize(m->GetData(kFrames));
        position += perBlock;
        block++;
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    m->m_pInstrument = nullptr;
    delete m;
}

void BM_MidiData(benchmark::State& state)
{
    CMidiControl* m = new CMidiControl;
    m->m_pType->SetValue((float)state.range(0));
    m->m_pControl->SetValue(1.0f / 127.0f);
    m->m_pSmooth->SetValue(0.4f);
    m->m_pDelta->SetValue(1.0f);
    RenderBlocks(state, m);
}
BENCHMARK(BM_MidiData)->DenseRange(0, 4)->ArgName("type");

void BM_Control(benchmark::State& state)
{
    CControlSignal* m = new CControlSignal;
    m->m_pSignal->SetValue((float)state.range(0));
    m->m_pSmooth->SetValue(0.3f);
    RenderBlocks(state, m);
}
BENCHMARK(BM_Control)->DenseRange(0, 3)->ArgName("signal");

void BM_Clock(benchmark::State& state)
{
    CClockSignal* m = new CClockSignal;
    m->m_pMode->SetValue((float)state.range(0));
    m->m_pRate->SetValue(1.7f);
    m->m_pPhase->SetValue(0.3f);
    m->m_iChannels = (int)state.range(1);
    RenderBlocks(state, m);
}
BENCHMARK(BM_Clock)->ArgsProduct({{0, 1, 2, 3}, {1, 2}})->ArgNames({"wave", "channels"});

}   // namespace
