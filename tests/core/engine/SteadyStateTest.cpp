// The render path of the built library allocates nothing and waits on nothing once a patch
// runs. This program replaces the C library's allocator entry points and the blocking calls
// (mutexes, sleeps, yields) with counting forwarders; the engine library, loaded with dlopen,
// binds to them like to the originals. Counting covers only the rendering thread, only inside
// the measured window.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "EngineRig.h"

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_TEST_SANITIZED 1
#endif
#endif

#ifndef ENGINE_TEST_SANITIZED
namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_waits{0};
}   // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    if (t_counting) ++g_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (t_counting) ++g_allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    if (t_counting) ++g_allocations;
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n)
{
    if (t_counting) ++g_allocations;
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n)
{
    if (t_counting) ++g_allocations;
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    if (t_counting) ++g_allocations;
    void* p = __libc_memalign(align, n);
    if (!p) return 12;   // ENOMEM
    *out = p;
    return 0;
}

}   // extern "C"

// Blocking calls: counted, then forwarded to the next definition.
template <class F>
static F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m)
{
    static auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (t_counting) ++g_waits;
    return next(m);
}
int nanosleep(const struct timespec* req, struct timespec* rem)
{
    static auto next = Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    if (t_counting) ++g_waits;
    return next(req, rem);
}
int usleep(useconds_t us)
{
    static auto next = Next<int (*)(useconds_t)>("usleep");
    if (t_counting) ++g_waits;
    return next(us);
}
int sched_yield()
{
    static auto next = Next<int (*)()>("sched_yield");
    if (t_counting) ++g_waits;
    return next();
}
}   // extern "C"
#endif

#ifndef ENGINE_TEST_SANITIZED
namespace {

// The program "Chain" (a chain through every category) of bank "Demo" on a started engine,
// rendered a block at a time as a shell renders it; a block finding the engine busy is skipped.
struct ChainEngine {
    EngineRig rig;
    KSynth_Interface* e = nullptr;
    std::vector<float> in = std::vector<float>(256, 0.1f);
    std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);

    void Start()
    {
        WriteBank(rig.data, {"Chain"}, {{"Chain", 1}});
        ASSERT_TRUE(rig.Start());
        rig.SelectDemoBank();
        e = rig.engine;
        ASSERT_EQ(e->LoadProgram(0, 0), 1);
    }
    // Block `k` at `rate`; `events()` queues the block's MIDI events.
    template <class Events>
    void Block(int rate, int k, Events events)
    {
        float* inputs[4] = {in.data(), in.data(), in.data(), in.data()};
        e->SetProcessing(true);
        e->LockGUI(true);
        if (!e->IsBusy()) {
            e->SetSampleRate(rate);
            e->SetStepLength(float(rate) / 8.0f);
            e->SetSongPosition(k * 0.0533, 0.0533);
            e->SetBlockLength(256);
            e->SetTempo(120);
            e->SelectProgram(1);
            events();
            e->SetInputs(inputs, 256, 2);
            float* out[2] = {left.data(), right.data()};
            e->Process(out, 256, 2);
        }
        e->LockGUI(false);
        e->SetProcessing(false);
    }
};

}   // namespace
#endif

TEST(EngineSteadyState, HundredBlocksOfASmallPatchAllocateNothingAndNeverWait)
{
#ifdef ENGINE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime owns the allocator here";
#else
    ChainEngine chain;
    ASSERT_NO_FATAL_FAILURE(chain.Start());
    KSynth_Interface* e = chain.e;
    auto block = [&](int k) {
        chain.Block(48000, k, [&] {
            e->QueueMidiEvent(uint8_t(48 + k % 12), 100, 1 + k % 200, 0x90);
            e->QueueMidiEvent(1, uint8_t(k & 0x7F), 20, 0xB0);
            e->QueueMidiEvent(uint8_t(48 + (k + 11) % 12), 0, 200, 0x90);
        });
    };

    // The counters see this thread's calls: check that the engine's reach them (a storage is
    // allocated, the instance list is read under a mutex).
    t_counting = true;
    e->DeleteStorage(e->NewStorage());
    e->GetInstances(nullptr);
    t_counting = false;
    ASSERT_GT(g_allocations.load(), 0) << "the counting allocator is not in use";
    ASSERT_GT(g_waits.load(), 0) << "the counting mutex is not in use";

    for (int k = 0; k < 50; ++k) block(k);   // buffers, voices and tables settle
    g_allocations = 0;
    g_waits = 0;
    t_counting = true;
    for (int k = 50; k < 150; ++k) block(k);
    t_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_waits.load(), 0);
#endif
}

// A host that changes the sample rate stops its audio thread, deactivates the plug-in, sets the
// rate up, activates it and renders on a new audio thread. The first block on each new thread
// allocates nothing either: what the library keeps per thread (the host's timing words) is
// there when the thread starts, not made at its first use. (Not in the sanitizer trees, whose
// runtimes own the allocator.)
#ifndef ENGINE_TEST_SANITIZED
TEST(EngineSteadyState, TheFirstBlockOnEachNewAudioThreadAfterARateChangeAllocatesNothing)
{
    ChainEngine chain;
    ASSERT_NO_FATAL_FAILURE(chain.Start());
    KSynth_Interface* e = chain.e;
    auto block = [&](int rate, int k) {
        chain.Block(rate, k, [&] {
            if (k % 8 == 0) e->QueueMidiEvent(uint8_t(48 + k % 12), 100, 1 + k % 200, 0x90);
        });
    };
    // The first audio thread, and the blocks at each rate before the next change settle.
    std::thread([&] {
        for (int k = 0; k < 50; ++k) block(44100, k);
    }).join();
    for (int rate : {48000, 96000, 44100, 88200}) {
        SCOPED_TRACE(rate);
        e->Suspend();
        e->SetSampleRate(rate);
        e->Resume();
        long first = -1;
        std::thread([&] {
            g_allocations = 0;
            t_counting = true;
            block(rate, 0);
            t_counting = false;
            first = g_allocations.load();
            for (int k = 1; k < 50; ++k) block(rate, k);
        }).join();
        EXPECT_EQ(first, 0) << "allocations in the first block of a new audio thread";
    }
}
#endif
