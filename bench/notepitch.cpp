// Cost of "NotePitch" per block with 1, 8 and 16 sounding voices over a cheap chain (one
// module that writes a constant), and the cost per voice, which should stay flat.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/controllers/Pitch.h"

namespace {

// The cheapest chain: writes a constant.
class CConstant : public CMachine {
public:
    CConstant()
    {
        m_pszType = "Constant";
        m_iFlags |= kMachineGenerator;
        m_bSource = 1;
        Reset();
    }
    ~CConstant() override { ReleaseOutput(); }
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        CConstant* v = new CConstant;
        if (v) v->InitVoice(master, voiceIndex);
        return v;
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) out[i] = 0.1f;
        ApplyOutputGain(n);
        return EndProcess();
    }
};

struct Bench {
    explicit Bench(int mode)
    {
        ownEvents = patch.m_pEvents;   // the patch's own list, given back before it goes
        patch.m_pEvents = &events;
        pitch = new CPitch;
        chain = new CConstant;
        std::snprintf(box.m_szName, sizeof box.m_szName, "Generator1");
        box.m_pMachine = chain;
        chain->m_pInstrument = &patch;
        pitch->m_pInstrument = &patch;
        pitch->m_iBoxIndex = 0;
        pitch->m_pInputs[0] = &box;
        pitch->m_pFirstInput = &box;
        pitch->m_iInputCount = 1;
        pitch->m_pMode->SetValue((float)mode);
    }
    ~Bench()
    {
        delete pitch;
        delete chain;
        patch.m_pEvents = ownEvents;
    }
    // One block with the given host events (note-ons on the first block, a bend every block).
    void Block(int notes)
    {
        patch.m_lBlock++;
        events.Clear();
        for (int i = 0; i < notes; i++) {
            MidiEvent& e = events.m_Events[events.m_iCount++];
            e = MidiEvent{(uint8_t)(48 + i * 3), 100, -1, 0, 0x90, i * 8};
        }
        MidiEvent& b = events.m_Events[events.m_iCount++];
        b = MidiEvent{0, (int8_t)(64 + (patch.m_lBlock & 15)), -2, 0, 0xE0, 128};
        patch.m_lEventTotal += events.m_iCount;
        benchmark::DoNotOptimize(pitch->GetData(256));
    }

    CMidiEvents* ownEvents = nullptr;
    CInstrument patch;
    CMidiEvents events;
    CBox box;
    CPitch* pitch;
    CConstant* chain;
};

void BM_NotePitchBlock(benchmark::State& state)
{
    g_iSampleRate = 44100;
    int voices = (int)state.range(0);
    int mode = voices == 1 ? 0 : voices == 8 ? 5 : 7;
    Bench b(mode);
    b.Block(voices);   // every voice holds a note from here on
    for (auto _ : state) b.Block(0);
    state.counters["per_voice_ns"] = benchmark::Counter((double)state.iterations() * voices,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_NotePitchBlock)->Arg(1)->Arg(8)->Arg(16);

}   // namespace
