// Cost of the "Frequency", "Phase" and "Keyboard" controllers per output frame of 256-frame
// blocks at 48 kHz, a 440 Hz pitch handed down to them and a plain noise source below them, so
// that only the controller is measured. "Frequency" at 1x and with "HQ" (16 control samples, and
// one single-precision power of two each, per frame), steady and gliding; "Phase" at 1x and with
// "HQ"; "Keyboard" headless (a pass-through) and with the editor attached (its stream written:
// a note and a pitch-bend ramp every block).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/controllers/Frequency.h"
#include "modules/controllers/Keyboard.h"
#include "modules/controllers/Phase.h"

namespace {

constexpr int kFrames = 256;
constexpr int kRate = 48000;

// Mono white noise of amplitude 0.5.
class CNoiseInput : public CMachine {
public:
    CNoiseInput()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CNoiseInput() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) {
            m_uSeed = m_uSeed * 196314165u + 907633515u;
            out[i] = 0.5f * ((float)(m_uSeed >> 8) * (2.0f / 16777216.0f) - 1.0f);
        }
        return EndProcess();
    }
    uint32_t m_uSeed = 1;
};

// Renders block after block with a 440 Hz pitch handed down; `perBlock` runs before each block
// (events, parameter moves).
template <class PerBlock>
void RenderBlocks(benchmark::State& state, CMachine* m, bool editorAttached, PerBlock perBlock)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    g_iSampleRate = g_iSampleRate2 = kRate;
    g_LookupTables.Build();
    CInstrument patch;
    patch.m_bEditorAttached = editorAttached ? 1 : 0;
    CNoiseInput input;
    input.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &input;
    CSignalBuffer pitch;
    pitch.Init(kFrames, true, 1);
    for (int i = 0; i < kFrames; i++) pitch.m_pLeft[i] = 440.0f;
    pitch.m_iLength = kFrames;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_fAmounts[0] = 1.0f;
    m->m_iInputCount = 1;
    m->m_pFirstInput = &box;
    long block = 0;
    for (auto _ : state) {
        patch.m_lBlock++;
        patch.m_pEvents->Clear();
        perBlock(patch, block++);
        patch.m_lEventTotal += patch.m_pEvents->m_iCount;
        m->m_pPitchSignal = &pitch;
        m->m_bHasPitchSignal = 1;
        benchmark::DoNotOptimize(m->GetData(kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    m->m_pInputs[0] = nullptr;
    m->m_pFirstInput = nullptr;
    m->m_iInputCount = 0;
    m->m_pInstrument = nullptr;
    delete m;
    g_iSampleRate = rate;
    g_iSampleRate2 = rate2;
}

// Arguments: HQ, gliding (a note every 8 blocks with "Porta" 0.3, so the glide never settles).
void BM_Frequency(benchmark::State& state)
{
    CFrequency* m = new CFrequency;
    m->m_pHQ->SetValue((float)state.range(0));
    m->m_pFreq->SetValue(0.53f);
    const bool glide = state.range(1) != 0;
    if (glide) m->m_pPorta->SetValue(0.3f);
    RenderBlocks(state, m, false, [&](CInstrument& patch, long block) {
        if (!glide || block % 8) return;
        CMidiEvents& e = *patch.m_pEvents;
        e.m_Events[e.m_iCount++] = MidiEvent{(uint8_t)(48 + block / 8 % 24), 100, -1, 0, 0x90, 10};
    });
}
BENCHMARK(BM_Frequency)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"hq", "glide"});

// Argument: HQ.
void BM_Phase(benchmark::State& state)
{
    CPhase* m = new CPhase;
    m->m_pHQ->SetValue((float)state.range(0));
    m->m_pPhase->SetValue(0.1f);
    RenderBlocks(state, m, false, [](CInstrument&, long) {});
}
BENCHMARK(BM_Phase)->Arg(0)->Arg(1)->ArgName("hq");

// Argument: the editor-attached byte (0: a pass-through; 1: the stream written, with a note
// pressed and released and "Pitchbend" swinging so that its messages never stop).
void BM_Keyboard(benchmark::State& state)
{
    CKeyboard* m = new CKeyboard;
    RenderBlocks(state, m, state.range(0) != 0, [m](CInstrument& patch, long block) {
        CMidiEvents& e = *patch.m_pEvents;
        e.m_Events[e.m_iCount++] = MidiEvent{60, (int8_t)(block & 1 ? 0 : 100), -1, 0, 0x90, 100};
        m->m_pPitchbend->SetValue(block & 16 ? 0.8f : -0.8f);
    });
}
BENCHMARK(BM_Keyboard)->Arg(0)->Arg(1)->ArgName("editor");

}   // namespace
