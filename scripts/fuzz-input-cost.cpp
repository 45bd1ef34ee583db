// What one run of a libFuzzer target costs besides its own work, per input: the coverage
// features the run touches (libFuzzer's bookkeeping walks each of them after every run) and the
// compare hooks its code calls (each compare of instrumented code calls one). Linked by
// fuzz-input-cost.sh with a target's object from the sanitizer tree in place of libFuzzer's
// driver; the hooks it defines replace the sanitizer runtime's empty ones.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The counter ranges of the instrumented modules (registered before main, so no container).
struct Range {
    uint8_t* begin;
    uint8_t* end;
};
Range g_ranges[256];
int g_rangeCount = 0;
uint64_t g_compares = 0;

// Nonzero counters since the last call (each is one feature of the run), cleared for the next.
size_t TakeFeatures()
{
    size_t features = 0;
    for (int r = 0; r < g_rangeCount; ++r) {
        for (const uint8_t* p = g_ranges[r].begin; p < g_ranges[r].end; ++p) features += *p != 0;
        std::memset(g_ranges[r].begin, 0, (size_t)(g_ranges[r].end - g_ranges[r].begin));
    }
    return features;
}

}   // namespace

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end)
{
    if (g_rangeCount < 256) g_ranges[g_rangeCount++] = Range{begin, end};
}
void __sanitizer_cov_pcs_init(const uintptr_t*, const uintptr_t*) {}
void __sanitizer_cov_trace_cmp1(uint8_t, uint8_t) { ++g_compares; }
void __sanitizer_cov_trace_cmp2(uint16_t, uint16_t) { ++g_compares; }
void __sanitizer_cov_trace_cmp4(uint32_t, uint32_t) { ++g_compares; }
void __sanitizer_cov_trace_cmp8(uint64_t, uint64_t) { ++g_compares; }
void __sanitizer_cov_trace_const_cmp1(uint8_t, uint8_t) { ++g_compares; }
void __sanitizer_cov_trace_const_cmp2(uint16_t, uint16_t) { ++g_compares; }
void __sanitizer_cov_trace_const_cmp4(uint32_t, uint32_t) { ++g_compares; }
void __sanitizer_cov_trace_const_cmp8(uint64_t, uint64_t) { ++g_compares; }
void __sanitizer_cov_trace_switch(uint64_t, uint64_t*) { ++g_compares; }
void __sanitizer_cov_trace_div4(uint32_t) {}
void __sanitizer_cov_trace_div8(uint64_t) {}
void __sanitizer_cov_trace_gep(uintptr_t) {}
void __sanitizer_cov_trace_pc_indir(uintptr_t) {}
}

// Usage: fuzz-input-cost [-reps=N] FILE...  Each file runs once to warm up, then N times.
int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int reps = 10;
    double features = 0, compares = 0, micros = 0;
    int inputs = 0;
    std::printf("%-48s %7s %9s %11s %10s\n", "input", "bytes", "features", "compares", "us");
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], "-reps=", 6) == 0) {
            reps = std::atoi(argv[a] + 6) > 0 ? std::atoi(argv[a] + 6) : 1;
            continue;
        }
        std::ifstream in(argv[a], std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(data.data(), data.size());
        TakeFeatures();
        g_compares = 0;
        size_t f = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < reps; ++k) {
            LLVMFuzzerTestOneInput(data.data(), data.size());
            if (k == 0) f = TakeFeatures();   // the first run's; the others add their time only
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / reps;
        const char* name = std::strrchr(argv[a], '/') ? std::strrchr(argv[a], '/') + 1 : argv[a];
        std::printf("%-48s %7zu %9zu %11llu %10.1f\n", name, data.size(), f,
                    (unsigned long long)(g_compares / (uint64_t)reps), us);
        features += (double)f;
        compares += (double)(g_compares / (uint64_t)reps);
        micros += us;
        ++inputs;
    }
    if (inputs)
        std::printf("mean over %d inputs: %.0f features, %.0f compares, %.1f us\n", inputs, features / inputs,
                    compares / inputs, micros / inputs);
    return 0;
}
