// Cost of "Osc 2" per output sample: both oscillators in every waveform at the engine rate and
// 16 times oversampled (through the decimator), with ring modulation and hard sync, and as the
// worst case a high-pitched saw pair (a band-limited step every few samples in each).
#include "Box.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/generators/Oscillator2.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrames = 256;
const char* const kNames[5] = {"Saw", "Square", "Tri", "Ramp", "Sine"};

void BM_Osc2(benchmark::State& state)
{
    const int waveform = (int)state.range(0);
    const int oversampling = (int)state.range(1);
    const float hz = (float)state.range(2);
    const bool sync = state.range(3) != 0;
    COscillator2* osc = new COscillator2;
    osc->m_pWaveform->SetValue((float)waveform);
    osc->m_pWaveform2->SetValue((float)waveform);
    osc->m_pFreq2->SetValue(0.35f);   // oscillator 2 at about 2.6 times oscillator 1
    osc->m_pRingmod->SetValue(0.3f);
    osc->m_pHardSync->SetValue(sync ? 1.0f : 0.0f);
    CBox box;
    box.m_pMachine = osc;
    CMachine driver;
    driver.m_pInputs[0] = &box;
    driver.m_iInputCount = 1;
    CSignalBuffer pitch;
    pitch.Init(kFrames, true, oversampling);
    for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;

    for (auto _ : state) {
        driver.PropagateTriggerSignals(&pitch, nullptr, false, -1);
        CSignalBuffer* out = osc->GetData(kFrames);
        benchmark::DoNotOptimize(out->m_pLeft[kFrames - 1]);
    }
    state.counters["per_sample"] = benchmark::Counter((double)state.iterations() * kFrames,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(kNames[waveform]);
    delete osc;
}

}   // namespace

// Arguments: waveform value of both oscillators (0 Saw, 1 Square, 2 Tri, 3 Ramp, 4 Sine),
// oversampling, Hz, hard sync.
BENCHMARK(BM_Osc2)
    ->ArgNames({"wave", "os", "hz", "sync"})
    ->Args({0, 1, 440, 0})
    ->Args({1, 1, 440, 0})
    ->Args({2, 1, 440, 0})
    ->Args({3, 1, 440, 0})
    ->Args({4, 1, 440, 0})
    ->Args({0, 1, 440, 1})
    ->Args({1, 1, 440, 1})
    ->Args({2, 1, 440, 1})
    ->Args({4, 1, 440, 1})
    ->Args({0, 16, 440, 0})
    ->Args({2, 16, 440, 0})
    ->Args({4, 16, 440, 0})
    ->Args({0, 16, 440, 1})
    ->Args({0, 1, 3000, 0})
    ->Args({0, 1, 3000, 1});
