// Cost of "Additive" and "Pad" at 48 kHz: Additive per output sample at the engine rate (two
// two-times samples, four Hermite reads each, and the halfband FIR) and 16 times oversampled;
// an Additive rebuild (ten 4096-point inverse FFTs); Pad playback per stereo frame, plain and
// "HQ"; one Pad table (KPadSynth::Synthesize) at 2^16, 2^17 and 2^19 samples beside one
// inverse FFT of that size.
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Box.h"
#include "FFT.h"
#include "HostTiming.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Pad.h"
#include "modules/generators/PadSynth.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrames = 256;

// Pushes a steady pitch into a module, as a note allocator does before it pulls the chain.
struct Driver {
    CBox box;
    CMachine driver;
    CSignalBuffer pitch;
    Driver(CMachine* m, int oversampling, float hz)
    {
        box.m_pMachine = m;
        driver.m_pInputs[0] = &box;
        driver.m_iInputCount = 1;
        pitch.Init(kFrames, true, oversampling);
        for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;
    }
    CSignalBuffer* Pull(CMachine* m)
    {
        driver.PropagateTriggerSignals(&pitch, nullptr, false, -1);
        return m->GetData(kFrames);
    }
};

void SetRate()
{
    g_iSampleRate = 48000;
    g_iSampleRate2 = 48000;
}

void BM_AdditivePlayback(benchmark::State& state)
{
    SetRate();
    const int oversampling = (int)state.range(0);
    CAdditive* a = new CAdditive;
    Driver d(a, oversampling, 440.0f);
    d.Pull(a);   // builds the tables
    for (auto _ : state) {
        CSignalBuffer* out = d.Pull(a);
        benchmark::DoNotOptimize(out->m_pLeft[kFrames - 1]);
    }
    state.counters["per_sample"] = benchmark::Counter((double)state.iterations() * kFrames,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete a;
}

void BM_AdditiveRebuild(benchmark::State& state)
{
    SetRate();
    CAdditive* a = new CAdditive;
    a->m_pMonics->SetValue(1.0f);
    for (auto _ : state) {
        a->UpdateTables();
        benchmark::DoNotOptimize(a->Table(9)[17]);
    }
    delete a;
}

void BM_PadPlayback(benchmark::State& state)
{
    SetRate();
    const int hq = (int)state.range(0);
    CPad* p = new CPad;
    p->m_iChannels = 2;
    p->m_pHQ->SetValue((float)hq);
    Driver d(p, 1, 440.0f);
    d.Pull(p);   // asks the worker for the tables
    while (p->Worker() && !p->Worker()->Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto _ : state) {
        CSignalBuffer* out = d.Pull(p);
        benchmark::DoNotOptimize(out->m_pRight[kFrames - 1]);
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kFrames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(hq ? "HQ" : "plain");
    delete p;
}

std::vector<float> GaussianProfile()
{
    std::vector<float> p(kPadCurvePoints);
    for (int t = 0; t < kPadCurvePoints; ++t) {
        const float u = (float)t / 8.0f - 8.0f;
        p[t] = u * u <= 14.712806f ? std::exp(-u * u) : 0.0f;
    }
    return p;
}

void BM_PadSynthesize(benchmark::State& state)
{
    const int N = 1 << state.range(0);
    KPadSynth s(N, 44100, 2048);
    for (int k = 1; k < 33; ++k) s.m_pAmps[k] = 0.7f / (float)k;   // the saw of "Monics" 0.5
    const std::vector<float> profile = GaussianProfile();
    const std::vector<float> curve(kPadCurvePoints, 0.5f);
    std::vector<float> table((size_t)N + 5);
    for (auto _ : state) {
        s.Synthesize(33, table.data(), profile.data(), curve.data(), kPadCurvePoints, 146.0f, 21.875f, 1.0f, true,
                     false);
        benchmark::DoNotOptimize(table[17]);
    }
}

void BM_InverseFFT(benchmark::State& state)
{
    const int N = 1 << state.range(0);
    KFFT<float> fft(N);
    std::vector<float> in((size_t)N, 0.0f), out((size_t)N);
    for (int i = 1; i < N / 2; i += 3) in[(size_t)i] = 1.0f / (float)i;
    for (auto _ : state) {
        fft.DoIFFT(in.data(), out.data());
        benchmark::DoNotOptimize(out[17]);
    }
}

}   // namespace

BENCHMARK(BM_AdditivePlayback)->ArgName("os")->Arg(1)->Arg(16);
BENCHMARK(BM_AdditiveRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PadPlayback)->ArgName("hq")->Arg(0)->Arg(1);
BENCHMARK(BM_PadSynthesize)->ArgName("log2n")->Arg(16)->Arg(17)->Arg(19)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InverseFFT)->ArgName("log2n")->Arg(16)->Arg(17)->Arg(19)->Unit(benchmark::kMillisecond);
