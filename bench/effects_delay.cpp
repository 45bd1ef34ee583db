// The "Delay" module: time per stereo frame of a 256-frame block with the module's frame (input
// pull, parameters, output level and checks), filters on and feedback, at 48 kHz; with a delay
// of one step (the lines stay in the cache) and of 199999 frames (the longest: every read and
// write touches a new line of memory). Counter "per_frame" is the figure to read.
// BM_EchoVoiceClone: creating one voice clone (its two zeroed 200010-float lines included).
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects/Echo.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kBlock = 256;

// A two-channel source playing a fixed block.
class CBlockSource : public CMachine {
public:
    CBlockSource()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
        for (int i = 0; i < kBlock; ++i) {
            m_fLeft[i] = std::sin(0.05f * (float)i);
            m_fRight[i] = std::sin(0.031f * (float)i);
        }
    }
    ~CBlockSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        std::memcpy(out, m_fLeft, sizeof(float) * (size_t)n);
        std::memcpy(m_pOutput->m_pRight, m_fRight, sizeof(float) * (size_t)n);
        return EndProcess();
    }
    float m_fLeft[kBlock], m_fRight[kBlock];
};

enum Length { kOneStep, kLongest };

void BM_EchoStereo(benchmark::State& state)
{
    const int length = (int)state.range(0);
    const bool split = state.range(1) != 0;
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);   // flush-to-zero and denormals-are-zero, as the engine renders
    const int savedRate = g_iSampleRate;
    const float savedStep = g_fStepLength;
    g_iSampleRate = 48000;
    g_fStepLength = length == kOneStep ? 6000.0f : 30000.0f;   // 120 BPM; or eight steps beyond the line

    CInstrument patch;
    CBlockSource source;
    source.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &source;
    CEcho* m = new CEcho;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;
    m->m_iChannels = 2;
    m->m_pDelay->SetValue(length == kOneStep ? 0.125f : 1.0f);
    m->m_pStereo->SetValue(length == kOneStep ? 0.0f : 1.0f);
    m->m_pFeedback->SetValue(0.5f);
    m->m_pLP->SetValue(0.8f);
    m->m_pHP->SetValue(0.2f);
    if (split) m->m_pFeedback->SetSecondValue(0.4f);

    for (auto _ : state) {
        ++patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete m;
    g_iSampleRate = savedRate;
    g_fStepLength = savedStep;
    _mm_setcsr(savedCsr);
}

void BM_EchoVoiceClone(benchmark::State& state)
{
    CEcho master;
    for (auto _ : state) {
        CMachine* voice = master.CreateVoice(&master, 0);
        benchmark::DoNotOptimize(voice);
        state.PauseTiming();
        delete voice;
        state.ResumeTiming();
    }
}

}   // namespace

BENCHMARK(BM_EchoStereo)
    ->ArgNames({"length", "split"})
    ->Args({kOneStep, 0})
    ->Args({kLongest, 0})
    ->Args({kOneStep, 1})
    ->Args({kLongest, 1});
BENCHMARK(BM_EchoVoiceClone)->Unit(benchmark::kMicrosecond);
