#pragma once
// What one display or meter of the editor draws of a render's buffer, as its owner (a module, a
// parameter, an oscillator's preview) holds it: the display snapshot (DisplaySnapshot.h) is made
// on the main thread by the first Take, which hands it to the render by a release store; the
// render loads it with acquire and publishes nothing while there is none. It lives as long as
// its owner.
#include <atomic>

class CDisplaySnapshot;
class CSignalBuffer;

class CDisplayHandover {
public:
    CDisplayHandover() = default;
    ~CDisplayHandover();

    // Render thread: the finished block handed over, once the snapshot is made (else nothing).
    void Publish(const CSignalBuffer* block);

    // Main thread: the newest block handed over, in the snapshot's view (the same view,
    // unchanged, while none is new); the snapshot (blocks of `frames` frames) is made on the
    // first call. Null when memory is short.
    CSignalBuffer* Take(int frames);

    // The snapshot, once made (for tests).
    CDisplaySnapshot* Snapshot() const { return m_pSnapshot.load(std::memory_order_acquire); }

private:
    std::atomic<CDisplaySnapshot*> m_pSnapshot{nullptr};

    CDisplayHandover(const CDisplayHandover&) = delete;
    CDisplayHandover& operator=(const CDisplayHandover&) = delete;
};
