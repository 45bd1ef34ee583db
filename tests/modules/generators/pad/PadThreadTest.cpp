// The worker thread of "Pad" against a block loop: the rendering thread changes the quality and
// the harmonics every few blocks while the worker builds tables of up to 2^19 samples. The
// rendering thread never builds a table itself (no block uses much of its CPU time; the time is
// the thread's own, so a loaded machine that preempts it does not count) and allocates nothing
// after its first block, and the module ends on the quality asked last. This program replaces the global
// allocation functions to count what the rendering thread allocates while its flag is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

#include "PadRig.h"
#include "WaitFor.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PAD_TEST_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define PAD_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PAD_TEST_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define PAD_TEST_TSAN 1
#endif

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}   // namespace

#ifndef PAD_TEST_TSAN
// (The ThreadSanitizer runtime owns the allocation functions: there nothing is counted.)
void* CountedAllocation(size_t n)
{
    if (t_counting) ++t_allocations;
    return std::malloc(n ? n : 1);
}
#include "CountingNew.h"
#endif

using namespace pad_test;

// CPU time the calling thread has used, in ms.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * (double)t.tv_sec + 1e-6 * (double)t.tv_nsec;
}

// A block takes about 0.1 ms of its thread's time; building even the smallest table (2^16) takes
// well over 2 ms, and the loop below asks for about a hundred rebuilds, so a rendering thread
// that built tables would have dozens of slow blocks. The thread's own time still grows now and
// then on a busy machine (caches refilled after a switch, a stolen processor), so a few are
// allowed. A sanitizer slows every block down: there they are counted, not checked.
constexpr double kSlowBlockMs = 2.0;
#ifndef PAD_TEST_SANITIZED
constexpr int kSlowBlocksAllowed = 3;
#endif

TEST(PadWorker, RebuildsNeverBlockOrAllocateOnTheRenderingThread)
{
    PadRig rig(1, 220.0f);
    CPad& pad = *rig.osc;
    pad.SetVoiceCount(1);   // a clone plays the master's tables too
    rig.NextBlock();
    rig.Note(0, 100);
    rig.Pull(0);   // the first block: the buffers exist afterwards
    rig.Pull(1);

    const float qualities[] = {2.0f, 0.0f, 3.0f, 1.0f, 2.0f, 3.0f};
    const int blocks = 600;
    double slowest = 0.0;
    int slow = 0;   // blocks over kSlowBlockMs
    long allocations = 0;
    float last = 1.0f;
    for (int b = 0; b < blocks; ++b) {
        if (b % 6 == 3) {
            // The editor's edit of the spectrum, and (every 100 blocks) a new quality.
            pad.m_Data.m_pValuesA[(b / 6) % 40] = 0.05f * (float)((b / 6) % 7);
            pad.m_Data.m_bChanged = 1;
        }
        if (b % 100 == 50) {
            last = qualities[(b / 100) % 6];
            pad.m_pPrecalc->m_fValue = last;
        }
        rig.NextBlock();
        if (b % 50 == 10) rig.Note(0, 100);
        const double start = ThreadCpuMs();
        t_counting = true;
        const float* x = rig.Pull(0);
        rig.Pull(1);
        t_counting = false;
        const double ms = ThreadCpuMs() - start;
        allocations += t_allocations;
        t_allocations = 0;
        slowest = std::max(slowest, ms);
        if (ms >= kSlowBlockMs) ++slow;
        ASSERT_NE(x, nullptr);
        for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(x[i])) << "block " << b;
        // About real time, so that builds overlap blocks as they do in a host.
        std::this_thread::sleep_for(std::chrono::microseconds(1500));
    }
    std::printf("slowest block %.3f ms, %d of %d blocks over %.1f ms\n", slowest, slow, blocks, kSlowBlockMs);
    EXPECT_EQ(allocations, 0);
#ifndef PAD_TEST_SANITIZED
    EXPECT_LE(slow, kSlowBlocksAllowed) << "the rendering thread built tables (slowest block " << slowest << " ms)";
#endif
    // The module ends on the last quality asked for.
    ASSERT_TRUE(rig.WaitIdle());
    rig.NextBlock();
    rig.Pull(0);
    ASSERT_TRUE(rig.WaitIdle());
    const KPadBandSet* set = rig.Set();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->iQuality, (int)last);
    for (int band = 0; band < set->iBands; ++band) EXPECT_NE(set->pTable[band].load(), nullptr) << band;
}

// Tables of the set that the worker has built so far.
int BuiltTables(const KPadBandSet* set)
{
    int built = 0;
    for (int b = 0; set && b < set->iBands; ++b) built += set->pTable[b].load() != nullptr;
    return built;
}

// The destructor joins the worker within one table build, also in the middle of a set of 2^19:
// well before the rest of the set could be built. The whole set's build time is measured first
// on the same machine, so a loaded machine slows both sides alike.
TEST(PadWorker, DestructionStopsABuildInProgress)
{
    double whole = 0.0;
    {
        PadRig rig;
        rig.osc->m_pPrecalc->m_fValue = 3.0f;
        const auto start = std::chrono::steady_clock::now();
        rig.NextBlock();
        rig.Pull(0);
        ASSERT_TRUE(rig.WaitIdle());
        whole = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("the whole set built in %.1f ms\n", whole);
    }
    for (int round = 0; round < 3; ++round) {
        auto rig = std::make_unique<PadRig>();
        rig->osc->m_pPrecalc->m_fValue = 3.0f;
        rig->NextBlock();
        rig->Pull(0);
        // Round 0 stops the worker as it takes the request; the others once it has built that
        // many tables and is in the middle of the next one.
        EXPECT_TRUE(testsupport::WaitFor([&] { return BuiltTables(rig->Set()) >= round; })) << round;
        const auto start = std::chrono::steady_clock::now();
        rig.reset();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("destroyed after %d tables in %.1f ms\n", round, ms);
#ifndef PAD_TEST_SANITIZED
        EXPECT_LT(ms, std::max(1000.0, whole / 3.0));
#endif
    }
}
