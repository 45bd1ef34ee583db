#pragma once
// The storage of the "Scope" traces and what its panel draws of them, handed between the main
// thread and the render without either waiting or the render allocating.
//
// The traces are sized on the main thread: the panel asks for storage for the trace size of the
// engine's rate when it comes and at each idle tick (CScopeTraceStores::Prepare), which makes a
// store of that size and hands it to the render; the render takes it at its next recording block
// and gives back the one it used, which the main thread frees at its next call. While the store
// is for another size than the render's rate asks for (the rate changed, the main thread has
// not sized the traces again yet), the render records nothing. The panel's coming makes a store
// whole; an idle tick makes a bounded part of one (a store for a high rate is megabytes whose
// pages the system hands out as they are first written), so that the ticks after a rate change
// stay short, and hands it over once it is whole, with the main thread's picture for its size.
//
// What the panel draws is a copy: at the end of each recording block the render copies the
// window of the shown trace (and of the trace behind it) and its input block into a picture of
// the store's three-slot hand-over and publishes it; the main thread copies the newest one into
// a picture of its own (Take), which the panel draws until the next.
#include <atomic>
#include <cstdint>

#include "DisplaySnapshot.h"
#include "SignalBuffer.h"

// What the panel draws of one block.
struct CScopePicture {
    // The window of the shown trace, from its first frame: a ring starting at 0 whose frames
    // are the trace's from its ring start on, as many as the view reads (the span and one more,
    // at least the spectrum's 512, at most the trace).
    CSignalBuffer shown;
    CSignalBuffer overlay;   // the window of the trace behind it, alike
    CSignalBuffer through;   // the block's input, as the level meters read it
    int trace = -1;   // the trace shown (-1: no window)
    int overlayTrace = -1;   // the trace behind it (-1: none)
    int span = 0;   // the frames across the view
    int ringStart = 0;   // the shown window's first frame in the module's trace
    float fillPos = 0.0f;   // the module's fill position (the marker)
    uint8_t valid = 0;   // the shown trace has storage
    uint8_t locked = 0;   // "Sync" is "Trigger" or "Clock"

    // Main thread: room for windows of `frames` frames and a 256-frame input block (both two
    // channels). False when memory is short.
    bool Init(int windowFrames);
    // Everything but the storage, from another picture (the storage is as large).
    void CopyFrom(const CScopePicture& from);
};

// The four traces for one trace size, and the pictures handed over from them.
class CScopeStore {
public:
    enum { kTraces = 4 };
    // The fewest frames a window holds: what the spectrum view reads from its start.
    static constexpr int kMinWindow = 512;

    // Main thread: four rings of `frames` frames and three pictures with windows for them.
    // False when memory is short.
    bool Init(int frames);
    // The same in parts (one channel of one buffer each), part 0 first: part `part` of the
    // storage for `frames` frames; false when memory is short. The store has its size once its
    // last part is made.
    static constexpr int kParts = 2 * (kTraces + 3 * 3);
    bool InitPart(int frames, int part);
    // The bytes part `part` of the storage for `frames` frames takes.
    static int64_t PartBytes(int frames, int part);
    int Frames() const { return m_iFrames; }
    // The frames a window of a trace of `frames` frames holds at most.
    static int WindowFrames(int frames);

    CSignalBuffer m_Rings[kTraces];   // render only
    uint8_t m_bRecorded = 0;   // render only: a block recorded into the rings

    // Render thread: the picture to fill, and the filled one handed over.
    CScopePicture& Writing() { return m_Pictures[m_Turn.Writing()]; }
    void Publish() { m_Turn.Publish(); }
    // Main thread: the newest picture handed over, now held; null when none is new.
    const CScopePicture* Take()
    {
        const int held = m_Turn.Take();
        return held < 0 ? nullptr : &m_Pictures[held];
    }
    int Published() const { return m_Turn.Published(); }

private:
    int m_iFrames = 0;
    CScopePicture m_Pictures[3];
    CThreeSlots m_Turn;
};

// The stores of one "Scope": the one handed to the render, the one it records into and the one
// it gave back, and the main thread's copy of the newest picture.
class CScopeTraceStores {
public:
    CScopeTraceStores() = default;
    ~CScopeTraceStores();

    // Main thread: frees the store the render gave back; when the last store handed over is
    // for another size than `frames`, a store of that size is handed over (replacing one the
    // render has not taken yet): made at once when `whole`, else by parts of about
    // kPartBytes a call, and handed over at the call that makes its last part.
    void Prepare(int frames, bool whole = true);
    static constexpr int64_t kPartBytes = int64_t(1) << 19;
    // Main thread: the newest picture the render handed over, copied into the main thread's
    // own, which stays as it was while none is new; null before the first.
    CScopePicture* Take();
    // Main thread, no block rendering: every store and the main thread's picture freed.
    void Release();

    // Render thread: the store to record into this block: the one handed over, when there is
    // one and the last one given back has been freed, else the one it had.
    CScopeStore* Adopt();

    // For tests: the store the render records into.
    CScopeStore* InUse() const { return m_pInUse.load(std::memory_order_acquire); }

private:
    std::atomic<CScopeStore*> m_pHanded{nullptr};   // main -> render
    std::atomic<CScopeStore*> m_pInUse{nullptr};   // written by the render only
    std::atomic<CScopeStore*> m_pGivenBack{nullptr};   // render -> main
    int m_iHandedFrames = 0;   // main only: the size of the last store handed over
    CScopeStore* m_pMaking = nullptr;   // main only: the store made by parts, for m_iMakingFrames
    int m_iMakingFrames = 0;
    int m_iMadeParts = 0;   // its parts made, then those of the other view
    // Main only: the picture the panel draws, and the other one, made beside a store made by
    // parts for its size, which Take changes to when the pictures come in that size.
    CScopePicture m_Views[2];
    int m_iView = 0;
    uint8_t m_bViewValid = 0;   // main only

    // One part of the store being made, then one of the other view (three buffers of two
    // channels); false when memory is short.
    bool MakePart();
    void DropMaking();

    CScopeTraceStores(const CScopeTraceStores&) = delete;
    CScopeTraceStores& operator=(const CScopeTraceStores&) = delete;
};
