// The engine object's block: what a shell's per-block calls cost on top of the patch. One
// engine renders its start-up patch (an Output box only) in 256-frame blocks, as the shells
// call it: select program 1, queue the block's events, hand over the input, render. The
// second case queues the most events a block keeps (1023) first; its items are events.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KSynth.h"
#include "MsgBox.h"

namespace {

constexpr int kFrames = 256;

struct BenchEngine {
    BenchEngine()
    {
        char folder[] = "/tmp/bench_engine_XXXXXX";
        const char* path = mkdtemp(folder);
        data = path ? path : "/tmp";
        engine = KSynthCreate(nullptr, data.c_str());
    }
    ~BenchEngine()
    {
        KSynthDestroy(engine);
        std::string command = "rm -rf '" + data + "'";
        if (std::system(command.c_str()) != 0) {}
    }
    std::string data;
    KSynth_Interface* engine = nullptr;
};

void Block(benchmark::State& state, int events)
{
    BenchEngine b;
    KSynth_Interface* e = b.engine;
    if (!e) {
        state.SkipWithError("no engine");
        return;
    }
    std::vector<float> in(kFrames, 0.0f), left(kFrames), right(kFrames);
    float* inputs[4] = {in.data(), in.data(), in.data(), in.data()};
    float* out[2] = {left.data(), right.data()};
    e->Process(out, kFrames, 2);   // the first block resets every program
    for (auto _ : state) {
        e->SelectProgram(1);
        for (int i = 0; i < events; ++i) e->QueueMidiEvent(uint8_t(i & 0x7F), 100, i & 0xFF, (i & 1) ? 0x90 : 0xB0);
        e->SetInputs(inputs, kFrames, 2);
        e->Process(out, kFrames, 2);
        benchmark::DoNotOptimize(left.data());
    }
    // Time per iteration is the time per block; items are the queued events.
    if (events) state.SetItemsProcessed(int64_t(state.iterations()) * events);
}

void BM_EngineEmptyPatchBlock(benchmark::State& state)
{
    Block(state, 0);
}
void BM_EngineBlockWith1023Events(benchmark::State& state)
{
    Block(state, 1023);
}

}   // namespace

BENCHMARK(BM_EngineEmptyPatchBlock);
BENCHMARK(BM_EngineBlockWith1023Events);
