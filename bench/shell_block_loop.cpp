// Cost of the shells' audio road per host call (FIFOs, event rings, engine calls), with a
// stand-in engine that only passes its input through; and of a whole Audio Unit render call
// of Aurelith (entry point, buffer checks, input pull, block loop) without an engine and with
// the stand-in.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <vector>

#include "AurelithPlugin.h"

#include "FakeEngine.h"
#include "KBlockLoop.h"

static void BM_BlockLoop(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const int events = int(state.range(1));
    FakeEngine engine;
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
        engine.J().calls.clear();
        engine.J().midi.clear();
        benchmark::DoNotOptimize(outL.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_BlockLoop)
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({1000, 0})
    ->Args({4096, 0})
    ->Args({256, 64})
    ->Args({1000, 512});

namespace {

OSStatus PullInput(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                   AudioBufferList* io)
{
    const float* in = static_cast<const float*>(ref);
    for (uint32_t b = 0; b < io->mNumberBuffers; ++b) io->mBuffers[b].mData = const_cast<float*>(in);
    (void)frames;
    return noErr;
}

}   // namespace

// range(0): frames per render call; range(1): 1 with the pass-through stand-in engine, 0 with
// no engine at all (the unit as it is when the engine library is missing).
static void BM_AurelithRender(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    const bool withEngine = state.range(1) != 0;
    // No engine library where the unit looks for it.
    setenv("XDG_DATA_HOME", "/nonexistent-velmora-bench", 1);
    std::unique_ptr<VelmoraAU> unit(new VelmoraAU(nullptr));
    unsetenv("XDG_DATA_HOME");
    FakeEngine engine;
    if (withEngine) unit->Audio().SetEngine(&engine);
    const uint32_t maxFrames = 4096;
    unit->DispatchSetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames, 4);
    std::vector<float> in(frames, 0.1f), outL(frames), outR(frames);
    AURenderCallbackStruct cb = {PullInput, in.data()};
    unit->DispatchSetProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    unit->DoInitialize();
    std::vector<uint8_t> memory(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer));
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(memory.data());
    AudioTimeStamp ts = {0.0, 0, 0, 0};
    for (auto _ : state) {
        list->mNumberBuffers = 2;
        float* outs[2] = {outL.data(), outR.data()};
        for (int c = 0; c < 2; ++c) list->mBuffers[c] = AudioBuffer{1, frames * 4, outs[c]};
        AudioUnitRenderActionFlags flags = 0;
        unit->DoRender(&flags, &ts, 0, frames, list);
        engine.J().calls.clear();
        engine.J().midi.clear();
        benchmark::DoNotOptimize(outL.data());
    }
    unit->Audio().SetEngine(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_AurelithRender)
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({4096, 0})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({4096, 1});
