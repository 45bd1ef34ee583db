#pragma once
// CGranular: "Granular", the grain player of the "Generator" category.
//
// It plays one sample of its list as a stream of short, overlapping, windowed grains. A
// scheduler starts grains at "Grain Rate" (with "Sync" spaced by whole beats or beat
// divisions); each grain reads the sample from the playhead ("Mode" "Auto", running at
// "Speed") or from "Grain Position" ("Manual"), at the pitch of the received frequency signal
// with "Freq" and "Grain Freq" on top, shaped by a trapezoid window ("Grain Shape"), placed by
// "Pan" with the right channel offset by "Stereo Spread". Four switches add randomness per
// grain (start, frequency, length, pan). Notes restart the playhead and fade the sounding
// grains out within 10 ms; with "Multisample" on a note picks the sample from the key map,
// and that choice holds until the next note.
//
// The render has eight forms: the pitch-step factor F (1, or 16 when the pitch or phase
// signal comes oversampled), "HQ" (grains at twice that rate, then a 15-tap half-band
// decimation) and a mono or stereo output. At F = 16 the core's KDownsampler brings the
// stream back to the sample rate. All samples are kept as 32-bit floats.
//
// The grain table (512 grains) and the render buffers are allocated with the module; a
// render allocates nothing. Every grain and playhead read is brought back into the sample.
#include <atomic>
#include <cstdint>

#include "Downsampler.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"
#include "SampleList.h"

class CParam;
class CMidiEvents;

class CGranular : public TModule<CGranular, CSamplePlayer> {
public:
    using CSampleInfo = ::CSampleInfo;

    static constexpr int kMaxGrains = 512;

    // One live grain.
    struct Grain {
        int64_t left;   // 32.32 frames
        int64_t right;
        int64_t increment;   // 32.32 frames per internal sample
        const float* data;   // interleaved when stereo
        int channels;   // 1 or 2
        int frames;   // frames of the sample
        int remaining;   // internal samples still to play
        float steepness;   // window k, 1 to 10
        float phase;   // window phase, 0 at the start
        float phaseStep;   // 1 / length
        float pan;   // -1 left .. +1 right
        float gain;
        uint8_t released;   // a later note started: fades out
    };

    CGranular();
    ~CGranular() override;

    void Reset() override;
    // The grain table and the render buffer: made (zeroed, no grain playing) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;
    void InitVoice(CMachine* master, int voiceIndex) override;

    void OnListChanged() override;
    void OnListCleared() override;

    // Makes list entry `index` current at the render rate (F x host rate): frames, rate
    // ratio, pitch base and data. Returns the pitch base.
    double GetPlaybackInfo(int index, float renderRate);
    // A note-on (flags: bit 0 legato) or the free-running start: the playhead to frame 0.
    void TriggerVoice(int flags);

    // Puts a module that was loaded, cloned and rendered back as its constructor leaves it
    // (clones, output, parameters and records made anew, the patch and inputs gone), keeping
    // its grain table, work buffer and record input instead of allocating new ones: for a fuzz
    // rig that plays many inputs on one module. Main thread, while no block renders it.
    void ResetForReuse();

private:
    // The fields a new module starts with, and what follows its blocks (parameters, names, an
    // empty sample list): shared by the constructor and ResetForReuse.
    void StartState();
    void FinishStart();

public:
    // The four values at frames n .. n + 3 of channel ch of an interleaved buffer of `frames`
    // frames (channel shift s: 0 mono, 1 stereo). Frames beyond the second-to-last read the
    // second-to-last, frames below 0 read frame 0; a sample of one frame reads that frame and
    // one of no frames reads zeros.
    static void FetchFourPoints(const float* data, int64_t n, int64_t frames, int s, int ch, float out[4]);

    // --- State (the editor panel reads some of it).
    KDownsampler m_Down[2];
    uint32_t m_iSeedA, m_iSeedB;
    float m_fFade;   // level of released grains
    int m_iTriggerCount;
    int m_iLastTriggerFrame;
    float m_fHalfBand[2][16];   // the half-band filter's last 14 inputs per channel
    int m_iNoteStack[16];
    uint8_t m_Velocity[256];
    int m_iNoteCount;
    int64_t m_lPhaseOffset;
    float m_fFrequency;   // current frequency (Hz)
    int64_t m_lPosBase;   // 32.32 frames
    // The playback record.
    int m_iCurSample;
    int64_t m_lPlayhead;   // 32.32 frames
    uint8_t m_bGate;   // the sample loop is active
    uint8_t m_bLoopCopy;
    uint8_t m_bPlaying;
    int m_iDirection;
    uint8_t m_bStarted;   // the free-running start happened
    // What the panel shows of the playback, published by the render at the end of each block,
    // by a reset and by a change of the list (PublishShown, with the held key); the panel reads
    // these words, never the playback record, the note stack or the counters the render is
    // changing. The frame of the last restart is stored before its count (release), so a
    // reader that sees a count (acquire) sees that restart's frame.
    RelaxedWord<int> m_iShownSample;   // the entry played
    RelaxedWord<int64_t> m_lShownBase;   // the position base, 32.32 frames
    RelaxedWord<int64_t> m_lShownPlayhead;   // the playhead, 32.32 frames
    RelaxedWord<int> m_iShownTriggerFrame;
    std::atomic<int> m_iShownTriggers;
    // The grains.
    Grain* m_pGrains;   // kMaxGrains records, allocated with the module
    CMemBlock m_GrainBlock;
    Grain m_Filler;
    int m_iGrainCount;
    int64_t m_lGrainTimer;   // 16.16 internal samples
    // The current sample as GetPlaybackInfo made it.
    const float* m_pCurData;
    int m_iCurFrames;
    int m_iCurChannels;
    float m_fRateRatio;
    double m_dPitchBase;
    KRamp m_PosRamp;
    float m_fLastPos;   // last applied position (-2 after a mode change)
    int m_iModeFlag;   // 1 "Manual", 0 "Auto", -1 after the list was cleared
    int m_iHeld;
    float* m_pWork;   // internal render buffer: two channels of history room and 8192 values

    CParam* m_pSize;
    CParam* m_pRate;
    CParam* m_pShape;
    CParam* m_pSpeed;
    CParam* m_pFreq;
    CParam* m_pMode;
    CParam* m_pTrigger;
    CParam* m_pZoom;
    CParam* m_pScale;
    CParam* m_pPos;
    CParam* m_pSmpTrig;
    CParam* m_pMulti;
    CParam* m_pPan;
    CParam* m_pGrainFreq;
    CParam* m_pHQ;
    CParam* m_pSync;
    CParam* m_pSpread;
    CParam* m_pRandPos;
    CParam* m_pRandFreq;
    CParam* m_pRandSize;
    CParam* m_pRandPan;

private:
    struct Block;
    void RenderPlayback(int n) override;
    void OnSkippedBlock() override;
    template <int F, int M, int C>
    void RenderSteps(Block& b, float* outL, float* outR);
    void OutputStage(Block& b, int channels);
    void Refresh(Block& b);
    void StartGrain(Block& b);
    template <int C>
    void MixAndCompact(Block& b, float* sumL, float* sumR);
    void NoteOn(Block& b, int8_t velocity, uint8_t flags);
    void NoteOff(Block& b);
    void ReleaseGrains();
    void PublishShown();

    CGranular(const CGranular&) = delete;
    CGranular& operator=(const CGranular&) = delete;
};
