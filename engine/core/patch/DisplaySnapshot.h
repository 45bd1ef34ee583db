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

// The turn of three slots between one writer (the render) and one reader (the main thread):
// the writer fills the slot Writing() names and publishes it, which makes the slot published
// before it (taken or not) the next to fill; the reader's Take swaps the slot it holds for the
// published one when that is new. Neither side waits, and neither ever sees the other's slot.
class CThreeSlots {
public:
    // Render thread: the slot to fill.
    int Writing() const { return m_iWriting; }
    // Render thread: the filled slot becomes the published one (release: what was written
    // before it).
    void Publish()
    {
        const int before = m_iLatest.exchange(m_iWriting | kFresh, std::memory_order_acq_rel);
        m_iWriting = before & 3;
        m_iPublished.fetch_add(1, std::memory_order_relaxed);
    }
    // Main thread: the newest published slot, now held (acquire), or -1 when none is new.
    int Take()
    {
        if (!(m_iLatest.load(std::memory_order_relaxed) & kFresh)) return -1;
        m_iHeld = m_iLatest.exchange(m_iHeld, std::memory_order_acq_rel) & 3;
        return m_iHeld;
    }
    // Slots published so far (render side; for tests).
    int Published() const { return m_iPublished.load(std::memory_order_relaxed); }

private:
    enum { kFresh = 4 };   // the published slot has not been taken yet

    int m_iWriting = 1;   // render only
    int m_iHeld = 0;   // main thread only
    std::atomic<int> m_iPublished{0};
    std::atomic<int> m_iLatest{2};   // the published slot, with kFresh while it is new
};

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

    // Blocks published so far (render side; for tests).
    int Published() const { return m_Turn.Published(); }

private:
    struct Slot {
        float* channel[2];
        int length;
        int channels;
        int ringStart;
        int signalFlags;
        uint8_t ring, silent, broken;
    };
    int m_iFrames;
    float* m_pStorage;
    Slot m_Slots[3];
    CThreeSlots m_Turn;
    CSignalBuffer m_View;   // main thread only

    CDisplaySnapshot(const CDisplaySnapshot&) = delete;
    CDisplaySnapshot& operator=(const CDisplaySnapshot&) = delete;
};
