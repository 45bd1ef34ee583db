#pragma once
// CScope, the "Scope" module (category "Controller"): an oscilloscope in a chain. It passes its
// input through (or silences it with "Mute") and, while the patch is shown in the editor,
// records four traces into rings the scope panel draws: the mixed input, its first and second
// input apart, and a control trace (frequency, phase, gate or note of the notes it sees). It
// also sets how long a sweep is, from the note frequency, the tempo, note-ons or the song
// position, so that the panel can draw a standing picture.
//
// Rendering runs on the audio thread; the panel reads the traces on the main thread without a
// lock (display only).
#include <cstdint>

#include "ModuleFrame.h"

class CParam;
class CSignalBuffer;

// One trace: a ring of m_iSize frames (one or two channels).
class CPlaywave {
public:
    CPlaywave();
    virtual ~CPlaywave();
    CPlaywave(const CPlaywave&) = delete;
    CPlaywave& operator=(const CPlaywave&) = delete;
    void Release();

    CSignalBuffer* m_pWave;
    int64_t m_lShowLength;   // recent samples the panel shows (512 after a resize)
    int64_t m_lWritePos;   // next write index
    int m_iSize;   // frames of m_pWave (0 before the first resize)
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

    // The frames of each trace at a sample rate: the integer part of rate x 1.090909 + 1.
    static int TraceSize(int sampleRate);
    // Reallocates a trace only when its size changes (contents lost, positions 0, show 512).
    void ResizeBuffer(CPlaywave& trace, int size);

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

private:
    bool m_bTraceSilent[kTraces];
};
