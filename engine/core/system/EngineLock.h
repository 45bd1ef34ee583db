#pragma once
// The global engine lock word, shared by every engine of the process. It orders the main
// thread's program loads, state loads, skin changes and patch edits; the audio thread never
// touches it. Values: 0 free, 1 while the patch window paints its wires, 2 taken.
//
// The lock knows its holder. A thread that already holds it takes it again without waiting
// (its depth grows) and only its last release frees the word; a release by a thread that does
// not hold it changes nothing. So a program load that runs inside a patch edit (or a skin
// change) on the main thread can never free the lock under the outer holder, and a taker on
// another thread waits until the word is free.
#include <atomic>

extern std::atomic<int> g_iEngineLock;

enum { kEngineLockFree = 0, kEngineLockPainting = 1, kEngineLockTaken = 2 };

// Takes the lock for the calling thread: at once when it holds it already, else waits until
// the word is 0 (polling, a 1 ms sleep after every 480000 polls) and swaps it to 2.
void EngineLockTake();
// Like EngineLockTake, but gives up after about timeoutMs milliseconds; true when taken.
bool EngineLockTryTake(int timeoutMs);
// Undoes one take of the calling thread; the last one sets the word to 0. False (nothing
// changes) when the calling thread does not hold the lock.
bool EngineLockRelease();
// True when the calling thread holds the lock.
bool EngineLockHeld();
// Takes of the calling thread that are not released yet (0 when it does not hold the lock).
int EngineLockDepth();

// The wire painter: swaps 0 for 1 and answers true, or answers false (skip painting) while
// the lock is taken. EngineLockEndPaint swaps 1 back to 0.
bool EngineLockBeginPaint();
void EngineLockEndPaint();

// The engine calls its shell (KServer_Interface) only while the calling thread does not hold
// the lock: the shell may call its host, and the host may wait for a thread of its own that
// waits for the lock (a state save, a load). Each such call is checked first: one made with
// the lock held is counted and written to standard error, and stops a build with assertions.
void EngineLockCheckShellCall(const char* what);
// Shell calls made with the lock held since the process started (tests).
int EngineLockShellCallsUnderLock();

// Scoped take and release.
class KEngineLockGuard {
public:
    KEngineLockGuard() { EngineLockTake(); }
    ~KEngineLockGuard() { EngineLockRelease(); }
    KEngineLockGuard(const KEngineLockGuard&) = delete;
    KEngineLockGuard& operator=(const KEngineLockGuard&) = delete;
};

// Process-wide count of skin changes in progress: the patch window raises it (atomic
// increment) while it switches skins under the engine lock and lowers it afterwards; the
// engine's editor idle does nothing while it is not 0.
extern std::atomic<int> g_iSkinChangeCounter;
