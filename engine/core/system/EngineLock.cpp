/*
 * Implements a polled, re-entrant lock on one atomic word, with the owning thread and its depth
 * kept beside it. A take first compares the stored holder with the calling thread and competes for
 * the word only when they differ. Painting uses the same word but records no holder, so a thread
 * must not take the lock between its own begin and end of painting: it would wait for itself.
 */
#include "EngineLock.h"

#include <cassert>
#include <cstdint>
#include <cstdio>

#include "Platform.h"

std::atomic<int> g_iEngineLock{kEngineLockFree};
std::atomic<int> g_iSkinChangeCounter{0};

namespace {

// The holder's identity: the address of a per-thread byte, unique among living threads.
thread_local char t_threadMark;
std::atomic<uintptr_t> s_holder{0};
int s_depth = 0;   // touched only by the holder
std::atomic<int> s_shellCallsUnderLock{0};

uintptr_t Me()
{
    return reinterpret_cast<uintptr_t>(&t_threadMark);
}

constexpr int kPollsPerSleep = 480000;

// One attempt; true when the calling thread holds the lock afterwards.
bool TryOnce()
{
    int expected = kEngineLockFree;
    if (!g_iEngineLock.compare_exchange_strong(expected, kEngineLockTaken)) return false;
    s_holder.store(Me());
    s_depth = 1;
    return true;
}

}   // namespace

void EngineLockTake()
{
    // Only the calling thread can store its own mark, so this answer cannot change under the
    // check.
    if (s_holder.load() == Me()) {
        ++s_depth;
        return;
    }
    for (int polls = 0; !TryOnce();) {
        if (++polls >= kPollsPerSleep) {
            polls = 0;
            KSleepMs(1);
        }
    }
}

bool EngineLockTryTake(int timeoutMs)
{
    if (s_holder.load() == Me()) {
        ++s_depth;
        return true;
    }
    for (int slept = 0;; ++slept) {
        for (int polls = 0; polls < 1000; ++polls)
            if (TryOnce()) return true;
        // A timeout of 0 gives one round of 1000 attempts without a sleep; 5 gives six rounds and
        // five sleeps.
        if (slept >= timeoutMs) return false;
        KSleepMs(1);
    }
}

bool EngineLockRelease()
{
    if (s_holder.load() != Me()) return false;
    if (--s_depth > 0) return true;
    s_depth = 0;
    // The holder is cleared before the word is freed; in the other order this store could wipe out
    // the mark of the next taker.
    s_holder.store(0);
    g_iEngineLock.store(kEngineLockFree);
    return true;
}

bool EngineLockHeld()
{
    return s_holder.load() == Me();
}

int EngineLockDepth()
{
    return EngineLockHeld() ? s_depth : 0;
}

bool EngineLockBeginPaint()
{
    int expected = kEngineLockFree;
    return g_iEngineLock.compare_exchange_strong(expected, kEngineLockPainting);
}

void EngineLockEndPaint()
{
    int expected = kEngineLockPainting;
    g_iEngineLock.compare_exchange_strong(expected, kEngineLockFree);
}

void EngineLockCheckShellCall(const char* what)
{
    if (!EngineLockHeld()) return;
    s_shellCallsUnderLock.fetch_add(1);
    std::fprintf(stderr, "Mervane: %s called the shell with the engine lock held\n", what ? what : "the engine");
    assert(!"the engine called its shell with the engine lock held");
}

int EngineLockShellCallsUnderLock()
{
    return s_shellCallsUnderLock.load();
}
