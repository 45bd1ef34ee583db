#pragma once
// CScope, the "Scope" module (category "Controller"): an oscilloscope in a chain. It passes its
// input through (or silences it with "Mute") and, while the patch is shown in the editor,
// records four traces into rings the scope panel draws: the mixed input, its first and second
// input apart, and a control trace (frequency, phase, gate or note of the notes it sees). It
// also sets how long a sweep is, from the note frequency, the tempo, note-ons or the song
// position, so that the panel can draw a standing picture.
//
// Rendering runs on the audio thread and allocates nothing. The traces' storage is made on the
// main thread for the engine's rate, and the panel draws only the copies the render hands over
// (ScopeTraces.h); it never reads the traces the render writes.
#include <cstdint>

#include "ModuleFrame.h"
#include "ScopeTraces.h"

class CParam;
class CSignalBuffer;

// One trace (render only): a ring of m_iSize frames (one or two channels) of the store the
// traces record into.
class CPlaywave {
public:
    CPlaywave();
    virtual ~CPlaywave();
    CPlaywave(const CPlaywave&) = delete;
    CPlaywave& operator=(const CPlaywave&) = delete;
    // No ring any more (the store keeps its storage).
    void Release();

    CSignalBuffer* m_pWave;
    int64_t m_lShowLength;   // recent samples the panel shows (512 after the ring changes)
    int64_t m_lWritePos;   // next write index
    int m_iSize;   // frames of m_pWave (0 without a ring)
};

class CScope : public TModule<CScope> {
public:
    enum { kTraceMix, kTraceInput1, kTraceInput2, kTraceControl, kTraces };
    enum { kSyncFreq, kSyncBpm, kSyncTrigger, kSyncClock, kSyncNone };
    enum { kControlFreq, kControlPhase, kControlTrigger, kControlNote };

    CScope();
    ~CScope() override;

    void Reset() override;
    void TransportStart() override;
    void TransportStop() override;
    CSignalBuffer* GetData(int n) override;
    // The traces' stores freed (the box selected another module; no block renders).
    void ReleaseResources() override;

    // The frames of each trace at a sample rate: the integer part of rate x 1.090909 + 1.
    static int TraceSize(int sampleRate);
    // The trace a stored "Mode" shows (0 mix ... 3 control; anything else bounded).
    static int TraceOf(float mode);
    // The first frame of a window: mark - base, less the sweep position to the nearest
    // sample, wrapped into 0 .. length - 1.
    static int RingStart(int64_t mark, int64_t base, float sweep, int length);

    // Main thread (the panel, when it comes and at each tick): storage for the traces at the
    // trace size of `sampleRate` (the engine's rate as the main thread sees it), made when the
    // last one made is for another size: at once when `whole`, else a bounded part a call
    // (CScopeTraceStores::Prepare). The render records nothing until it has it.
    void PrepareTraces(int sampleRate, bool whole = true);
    // Main thread: the newest picture the render handed over (ScopeTraces.h), in the main
    // thread's own copy, which stays as it was while none is new; null before the first.
    CScopePicture* TakePicture() { return m_Stores.Take(); }
    // Render thread, at the end of a recording block: what the panel draws of the traces, as
    // "Mode", "Sync" and the overlay switches choose it, handed over through the store.
    void PublishPicture(CScopeStore& store, int sync);

    CSignalBuffer* m_pLastInput;
    CSignalBuffer* m_pThrough;   // a copy of the block's input (the panel's level meter)
    CPlaywave m_aTraces[kTraces];
    float m_fNoteLevel;   // the last note / 127
    float m_fSweepPos;
    float m_fFillPos;
    float m_fSweepLength;   // samples (0 = no sweep)
    int m_iNotesOn;
    float m_fScopeFreq;

    CParam* m_pAmp;
    CParam* m_pRange;
    CParam* m_pOffset;
    CParam* m_pPhase;
    CParam* m_pMode;
    CParam* m_pSync;
    CParam* m_pOverlayInput;
    CParam* m_pFreeze;
    CParam* m_pMute;
    CParam* m_pOverlayControl;
    CParam* m_pControl;

    uint8_t m_bTransportRunning;
    double m_dBeatPos;
    uint8_t m_bRestart;
    uint8_t m_bPassedInput;   // this block's output is the input's own block (not shown, not muted)
    CScopeTraceStores m_Stores;

private:
    // Render thread: the traces record into `store` (none when null) from now on, from
    // silence, at positions 0 and a show length of 512.
    void BindTraces(CScopeStore* store);

    bool m_bTraceSilent[kTraces];
    CScopeStore* m_pRecording;   // render only: the store the traces record into
};
