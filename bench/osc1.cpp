// Cost of "Osc 1" per output sample: every waveform at the engine rate and 16 times
// oversampled (through the decimator), at 440 Hz and, as the worst case, a high-pitched saw
// (a band-limited step every few samples).
#include "Box.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/generators/Oscillator.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrames = 256;

void BM_Osc1(benchmark::State& state)
{
    const int waveform = (int)state.range(0);
    const int oversampling = (int)state.range(1);
    const float hz = (float)state.range(2);
    COscillator* osc = new COscillator;
    osc->m_pWaveform->SetValue((float)waveform);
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
    state.SetLabel(g_pszOscWaveformNames[waveform]);
    delete osc;
}

}   // namespace

// Arguments: waveform value (0 Saw, 1 Square, 2 Tri, 3 Ramp, 4 Sine), oversampling, Hz.
BENCHMARK(BM_Osc1)
    ->ArgNames({"wave", "os", "hz"})
    ->Args({0, 1, 440})
    ->Args({1, 1, 440})
    ->Args({2, 1, 440})
    ->Args({3, 1, 440})
    ->Args({4, 1, 440})
    ->Args({0, 16, 440})
    ->Args({1, 16, 440})
    ->Args({2, 16, 440})
    ->Args({3, 16, 440})
    ->Args({4, 16, 440})
    ->Args({0, 1, 12000})
    ->Args({0, 16, 12000})
    ->Args({1, 1, 12000})
    ->Args({2, 1, 12000});
