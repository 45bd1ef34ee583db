// What boxes cost in memory and threads: a patch of N boxes of one category (each with a given
// module selected, or the category's first), built and then rendered for a few blocks, as a
// patch load and the first notes would. Each benchmark builds the patch once and reports, as
// counters, the resident bytes the boxes added (in total and per box) and the threads the
// process gained. BM_BoxesPerCategory covers every category with its default module;
// BM_EffectAndGenerator the 16-box patch of 8 "Effect" boxes (all "Delay") and 8 "Generator"
// boxes. Run with --benchmark_filter to measure one case in a fresh process: resident memory
// freed by an earlier case is not always given back to the system.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Machine.h"
#include "MachineRegistry.h"
#include "ModuleResources.h"
#include "SignalBuffer.h"

namespace {

constexpr int kFrames = 256;

// Resident bytes of this process (/proc/self/statm).
long long ResidentBytes()
{
    long long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Bytes the allocator has handed out and not got back (heap and mapped blocks).
long long AllocatedBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return (long long)m.uordblks + (long long)m.hblkhd;
}

// Threads of this process (entries of /proc/self/task).
int Threads()
{
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') count++;
        closedir(d);
    }
    return count;
}

struct BoxSpec {
    const char* category;
    const char* module;   // null: the category's first module
    int count;
};

// Builds the boxes into a patch, wires each box into the Output box, renders a few blocks and
// reports what that added.
void Measure(benchmark::State& state, const std::vector<BoxSpec>& specs)
{
    g_iSampleRate = 48000;
    const long long allocatedBefore = AllocatedBytes();
    const long long before = ResidentBytes();
    const int threadsBefore = Threads();
    CInstrument* patch = new CInstrument;
    CBox* output = patch->AddBox("Output");
    int boxes = 0;
    long long afterFirst = 0;   // the first box pays for the code and shared tables it touches first
    for (const BoxSpec& spec : specs)
        for (int i = 0; i < spec.count; i++) {
            CBox* box = patch->AddBox(spec.category);
            if (!box) continue;
            if (++boxes == 1) afterFirst = ResidentBytes();
            if (spec.module) {
                const int row = box->FindMachine(spec.module);
                if (row >= 0) box->SelectMachine(row);
            }
            if (output) output->Connect(box, 1.0f);
        }
    for (int b = 0; b < 8; b++) {
        patch->m_lBlock++;
        if (CMachine* out = patch->GetOutputMachine()) out->GetData(kFrames);
    }
    usleep(20000);   // worker threads start
    const long long after = ResidentBytes();
    const int threadsAfter = Threads();
    const long long allocatedAfter = AllocatedBytes();
    for (auto _ : state) benchmark::DoNotOptimize(patch);
    state.counters["allocated_bytes"] = double(allocatedAfter - allocatedBefore);
    state.counters["boxes"] = boxes;
    state.counters["resident_bytes"] = double(after - before);
    state.counters["bytes_per_box"] = boxes > 0 ? double(after - before) / boxes : 0.0;
    state.counters["bytes_per_further_box"] = boxes > 1 ? double(after - afterFirst) / (boxes - 1) : 0.0;
    state.counters["threads_added"] = threadsAfter - threadsBefore;
    delete patch;
}

const char* const kCategories[] = {"Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator"};

void BM_BoxesPerCategory(benchmark::State& state)
{
    const char* category = kCategories[state.range(0)];
    state.SetLabel(category);
    Measure(state, {{category, nullptr, int(state.range(1))}});
}

void BM_EffectAndGenerator(benchmark::State& state)
{
    Measure(state, {{"Effect", "Delay", 8}, {"Generator", nullptr, 8}});
}

// One box with each module of a category selected.
const char* const kModules[][2] = {
    {"Effect", "Delay"},   {"Effect", "Reverb"},       {"Effect", "Chorus"}, {"Effect", "Phaser"},
    {"Effect", "PitchShift"}, {"Effect", "Distortion"}, {"Generator", "Osc 1"}, {"Generator", "Pad"},
    {"Generator", "Sampler"}, {"Generator", "Additive"}, {"Generator", "Granular"}, {"Generator", "Input"},
    {"Controller", "NotePitch"}, {"Controller", "Frequency"},
};

void BM_OneModule(benchmark::State& state)
{
    const auto& m = kModules[state.range(0)];
    state.SetLabel(std::string(m[0]) + "/" + m[1]);
    Measure(state, {{m[0], m[1], 8}});
}

// One module of each registry row built alone (as a box builds its candidates): the resident
// bytes and threads a second one adds (the first pays for the code and shared tables it
// touches first).
void BM_ModuleAlone(benchmark::State& state)
{
    g_iSampleRate = 48000;
    CMachineProxyBase* proxy = state.range(0) < MachineRegistry.GetCount() ? MachineRegistry.Get(int(state.range(0))) : nullptr;
    if (!proxy) {
        state.SkipWithError("no such row");
        return;
    }
    state.SetLabel(std::string(proxy->GetCategory()) + "/" + proxy->GetName());
    CMachine* first = proxy->CreateMachine();
    usleep(5000);
    const long long allocatedBefore = AllocatedBytes();
    const long long before = ResidentBytes();
    const int threadsBefore = Threads();
    CMachine* m = proxy->CreateMachine();
    usleep(5000);
    const long long after = ResidentBytes();
    const int threadsAfter = Threads();
    const long long allocatedAfter = AllocatedBytes();
    for (auto _ : state) benchmark::DoNotOptimize(m);
    state.counters["resident_bytes"] = double(after - before);
    state.counters["allocated_bytes"] = double(allocatedAfter - allocatedBefore);
    state.counters["threads_added"] = threadsAfter - threadsBefore;
    delete m;
    delete first;
}

// One module of each registry row built as a box builds an unselected candidate (its large
// buffers and threads left out): the resident and allocated bytes a second one adds.
void BM_Candidate(benchmark::State& state)
{
    g_iSampleRate = 48000;
    CMachineProxyBase* proxy = state.range(0) < MachineRegistry.GetCount() ? MachineRegistry.Get(int(state.range(0))) : nullptr;
    if (!proxy) {
        state.SkipWithError("no such row");
        return;
    }
    state.SetLabel(std::string(proxy->GetCategory()) + "/" + proxy->GetName());
    auto build = [proxy] {
        g_iDeferModuleResources++;
        CMachine* m = proxy->CreateMachine();
        g_iDeferModuleResources--;
        if (m) m->ReleaseAllResources();
        return m;
    };
    CMachine* first = build();
    usleep(5000);
    const long long allocatedBefore = AllocatedBytes();
    const long long before = ResidentBytes();
    const int threadsBefore = Threads();
    CMachine* m = build();
    usleep(5000);
    const long long after = ResidentBytes();
    const int threadsAfter = Threads();
    const long long allocatedAfter = AllocatedBytes();
    for (auto _ : state) benchmark::DoNotOptimize(m);
    state.counters["resident_bytes"] = double(after - before);
    state.counters["allocated_bytes"] = double(allocatedAfter - allocatedBefore);
    state.counters["threads_added"] = threadsAfter - threadsBefore;
    delete m;
    delete first;
}

}   // namespace

BENCHMARK(BM_ModuleAlone)->DenseRange(0, 68)->ArgNames({"row"})->Iterations(1);
BENCHMARK(BM_Candidate)->DenseRange(0, 68)->ArgNames({"row"})->Iterations(1);
BENCHMARK(BM_BoxesPerCategory)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {8}})
    ->ArgNames({"category", "boxes"})
    ->Iterations(1);
BENCHMARK(BM_EffectAndGenerator)->Iterations(1);
BENCHMARK(BM_OneModule)->DenseRange(0, 13)->ArgNames({"module"})->Iterations(1);
