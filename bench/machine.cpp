// The per-block frame of the module base: a chain of 10 pass-through modules behind one
// source, rendered at 1 and 16 voices (voice 0 by the modules, voice k by their clone k - 1,
// as a voice allocator pulls them). The counter "module_block" is the time per module per block.
#include <benchmark/benchmark.h>

#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"

namespace {

constexpr int kFrames = 256;
constexpr int kChain = 10;

// With m_bConstant set, a module is the head of the chain and writes 0.25; otherwise it copies the
// left channel of its input, so nearly all the time measured is the calls around the loop.
class CPassThrough : public CMachine {
public:
    explicit CPassThrough(bool source) : m_bConstant(source)
    {
        m_pszType = "Pass";
        if (source) {
            m_iFlags |= kMachineGenerator;
            m_bSource = 1;
        }
    }
    ~CPassThrough() override { ReleaseOutput(); }
    // The clone takes over m_bConstant, so a voice of the source is a source too.
    CMachine* CreateVoice(CMachine* master, int index) override
    {
        CPassThrough* v = new CPassThrough(m_bConstant);
        if (v) v->InitVoice(master, index);
        return v;
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        // The source never pulls an input. A null result from ProcessInput also ends in the
        // constant branch below.
        CSignalBuffer* in = m_bConstant ? nullptr : ProcessInput(n);
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        if (in) {
            const float* x = in->m_pLeft;
            for (int i = 0; i < n; i++) out[i] = x[i];
        } else {
            for (int i = 0; i < n; i++) out[i] = 0.25f;
        }
        ApplyOutputGain(n);
        return EndProcess();
    }
    bool m_bConstant;
};

// Box 0 holds the source and box i reads box i - 1, so pulling the last module draws the whole
// chain.
struct Chain {
    Chain()
    {
        patch = new CInstrument;
        for (int i = 0; i <= kChain; i++) {
            CPassThrough* m = new CPassThrough(i == 0);
            m->m_pInstrument = patch;
            boxes[i].m_pMachine = m;
            std::snprintf(boxes[i].m_szName, sizeof boxes[i].m_szName, "Effect%d", i + 1);
            if (i > 0) {
                m->m_pInputs[0] = &boxes[i - 1];
                m->m_fAmounts[0] = 1.0f;
                m->m_iInputCount = 1;
                m->m_pFirstInput = &boxes[i - 1];
            }
        }
    }
    ~Chain()
    {
        // The modules go before the patch, since each points to it through m_pInstrument.
        for (CBox& b : boxes) delete b.m_pMachine;
        delete patch;
    }
    void Block(int voices)
    {
        // Advanced once per block, before the first pull, so all voices render under the same
        // block number.
        patch->m_lBlock++;
        CMachine* last = boxes[kChain].m_pMachine;
        // The module itself is voice 0, so 16 voices need 15 clones, m_pVoices[0] to [14], and one
        // voice needs none.
        last->SetVoiceCount(voices - 1);
        for (int v = 0; v < voices; v++) {
            CMachine* m = v == 0 ? last : last->m_pVoices[v - 1];
            benchmark::DoNotOptimize(m->GetData(kFrames));
        }
    }
    CInstrument* patch;
    CBox boxes[kChain + 1];
};

void BM_ModuleFrame(benchmark::State& state)
{
    int voices = (int)state.range(0);
    Chain chain;
    for (int i = 0; i < 4; i++) chain.Block(voices);   // voices and buffers exist from here on
    for (auto _ : state) chain.Block(voices);
    // Elapsed time / (iterations * 10 * voices): at 16 voices an iteration counts as 160 module
    // blocks. The source is not counted, but its time is included.
    state.counters["module_block"] = benchmark::Counter(
        (double)(kChain * voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModuleFrame)->Arg(1)->Arg(16);

}   // namespace
