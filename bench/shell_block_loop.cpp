// Cost of the shells' audio road per host call (FIFOs, event rings, engine calls), with a
// stand-in engine that only passes its input through.
#include <benchmark/benchmark.h>
#include <vector>

#include "../tests/shell_common/FakeSynth.h"
#include "KBlockLoop.h"

static void BM_BlockLoop(benchmark::State& state) {
    const int frames = int(state.range(0));
    const int events = int(state.range(1));
    FakeSynth engine;
    KBlockLoop loop(kShellVst3);
    loop.Init();
    loop.SetEngine(&engine);
    KHostTiming timing = Vst3Timing(48000, true, 120, true, 0, true);
    const size_t n = static_cast<size_t>(frames);
    std::vector<float> in(n, 0.1f), outL(n), outR(n);
    float* ins[4] = {in.data(), in.data(), nullptr, nullptr};
    KProcessCall call;
    call.inputs = ins;
    call.outputs[0] = outL.data();
    call.outputs[1] = outR.data();
    call.frames = frames;
    call.timing = &timing;
    for (auto _ : state) {
        for (int e = 0; e < events; ++e) loop.AddMidiEvent(60, 100, (e * 37) % frames, 0x90);
        loop.Process(call, nullptr);
        engine.calls.clear();
        engine.events.clear();
        benchmark::DoNotOptimize(outL.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_BlockLoop)->Args({64, 0})->Args({256, 0})->Args({1000, 0})->Args({256, 64})->Args({1000, 512});
