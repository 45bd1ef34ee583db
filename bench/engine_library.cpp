// The built engine library as a shell drives it (loaded with dlopen, CreateSynth, the shells'
// per-block calls), rendering the installed programs of "Velmora Bass" with a held note: what a
// block costs through the library's own code paths (thread-local words, position-independent
// calls). One case per program; time per iteration is one 256-frame block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "KServer_Interface.h"
#include "KSynth_Interface.h"

namespace {

constexpr int kFrames = 256;

struct Library {
    CreateSynthProc create = nullptr;
    DestroySynthProc destroy = nullptr;
    Library()
    {
        // MERVANE_BENCH_LIBRARY names another build of the library to compare with.
        const char* path = std::getenv("MERVANE_BENCH_LIBRARY");
        void* h = dlopen(path && *path ? path : MERVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        create = reinterpret_cast<CreateSynthProc>(dlsym(h, "CreateSynth"));
        destroy = reinterpret_cast<DestroySynthProc>(dlsym(h, "DestroySynth"));
    }
};

void ProgramBlock(benchmark::State& state)
{
    static Library lib;
    if (!lib.create) {
        state.SkipWithError("cannot load the engine library");
        return;
    }
    KSynth_Interface* e = lib.create(nullptr, MERVANE_DATA_DIR);
    if (!e) {
        state.SkipWithError("no engine");
        return;
    }
    e->SetBankName(0, "Velmora Bass");
    e->LoadPatchDir(0, "Velmora Bass");
    e->LoadProgram(0, int(state.range(0)));
    float left[kFrames], right[kFrames];
    float* out[2] = {left, right};
    bool first = true;
    for (auto _ : state) {
        e->SetProcessing(true);
        e->LockGUI(true);
        if (!e->IsBusy()) {
            e->SetSampleRate(48000);
            e->SetStepLength(6000.0f);
            e->SetSongPosition(0.0, 0.0);
            e->SetBlockLength(kFrames);
            e->SetTempo(120);
            e->SelectProgram(1);
            if (first) e->QueueMidiEvent(57, 100, 0, 0x90);   // held from the first block on
            first = false;
            e->Process(out, kFrames, 2);
        }
        e->LockGUI(false);
        e->SetProcessing(false);
        benchmark::DoNotOptimize(left);
    }
    lib.destroy(e);
}

}   // namespace

// 0 "Saw Voice", 1 "Saw Lowpass", 2 "Enveloped Lowpass".
BENCHMARK(ProgramBlock)->Arg(0)->Arg(1)->Arg(2);
