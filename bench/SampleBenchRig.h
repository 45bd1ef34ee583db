#pragma once
// What the sample player benchmarks share: a float WAV image to load, and counting
// replacements of the global allocation functions (one program per benchmark, so they are
// defined here once for each) for the "allocs" counter.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<long> g_Allocations{0};

// A WAV image of `frames` frames of a float sample at 44.1 kHz: a saw-like pattern of small
// values over all interleaved channels.
std::vector<uint8_t> FloatWavImage(int frames, int channels)
{
    std::vector<uint8_t> v;
    auto put32 = [&v](uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
    };
    auto put16 = [&v](uint32_t x) {
        v.push_back((uint8_t)x);
        v.push_back((uint8_t)(x >> 8));
    };
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    put32(0);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(3);
    put16((uint32_t)channels);
    put32(44100);
    put32(44100u * 4u * (uint32_t)channels);
    put16(4u * (uint32_t)channels);
    put16(32);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    put32((uint32_t)(frames * 4 * channels));
    for (int i = 0; i < frames * channels; ++i) {
        float f = 0.3f * (float)(((long)i * 7919) % 2000) / 2000.0f - 0.15f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(u);
    }
    return v;
}

}   // namespace

// Counting replacements of the global allocation functions (malloc underneath).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n)
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
