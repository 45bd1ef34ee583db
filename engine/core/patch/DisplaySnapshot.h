#pragma once
// What the editor's displays and meters draw of a module's output, handed over from the render.
//
// The render never lets the editor read the block it writes: at the end of each block a master
// module whose output the editor shows copies the finished block into a slot of its snapshot and
// publishes that slot (Publish). The editor takes the newest published slot on the main thread
// (Take) and copies it into a buffer of its own (the view), which the displays keep and draw from
// until the next Take. Three slots, so neither side ever waits: the render writes into the one
// that is neither published nor held by the editor, and swaps it with the published one by one
// atomic exchange (release: the samples before it); the editor swaps the one it holds for the
// published one when that is new (acquire). A block the editor did not take in time is replaced by
// the next one. The module's output and its history ring are read only, never changed.
#include <atomic>

#include "SignalBuffer.h"

class CDisplaySnapshot {
public:
    CDisplaySnapshot();
    ~CDisplaySnapshot();

    // Main thread, before the render can reach it: storage for blocks of `frames` frames (one and
    // two channels). False when memory is short (the snapshot then shows nothing).
    bool Init(int frames);

    // Render thread: the finished block of `block` (the page its history hands to the editor,
    // or its single block), up to the snapshot's frames, published for the editor.
    void Publish(const CSignalBuffer* block);

    // Main thread: the newest published block in the view (which stays as it was while none is
    // new), as the displays and meters draw it. Null when the snapshot has no storage.
    CSignalBuffer* Take();

    // Main thread: Take of the snapshot that `owner` holds, made there on the first call (blocks
    // of `frames` frames) and handed to the render by a release store; the render loads it with
    // acquire and publishes nothing while it is null. Null when memory is short.
    static CSignalBuffer* TakeMade(std::atomic<CDisplaySnapshot*>& owner, int frames);

    // Blocks published so far (render side; for tests).
    int Published() const { return m_iPublished.load(std::memory_order_relaxed); }

private:
    struct Slot {
        float* channel[2];
        int length;
        int channels;
        int ringStart;
        int signalFlags;
        uint8_t ring, silent, broken;
    };
    enum { kFresh = 4 };   // the published slot has not been taken yet

    int m_iFrames;
    float* m_pStorage;
    Slot m_Slots[3];
    int m_iWriting;   // render only: the slot Publish fills
    int m_iHeld;   // main thread only: the slot the view was copied from
    std::atomic<int> m_iPublished;
    std::atomic<int> m_iLatest;   // the published slot, with kFresh while it is new
    CSignalBuffer m_View;   // main thread only

    CDisplaySnapshot(const CDisplaySnapshot&) = delete;
    CDisplaySnapshot& operator=(const CDisplaySnapshot&) = delete;
};
