#pragma once
// CSampler: "Sampler", the sample player of the "Generator" category.
//
// It plays one sample of its list per voice, chosen by "Sample" or, with "Multi" on, by the key
// and velocity of each note through the key map, at the pitch of the frequency signal pushed
// from downstream ("NotePitch"). Four loop modes ("None", "Forward", "Pingpong", "Backward")
// over the region that "Start" and "Length" cut out, a sustain loop from the sample's own loop
// while a note is held, 4-point Hermite interpolation, 10 ms crossfades on restarts and
// "Pos" jumps ("Ramp"), "Freq" and "Delta" (with "Tempo Sync": the playing time snapped to a
// power-of-two number of beats). "HQ" renders two sub-samples per sample and decimates them
// with a 15-tap half-band filter; a 16 times oversampled frequency signal makes it render 16
// samples per output sample, decimated by the core's KDownsampler. A list holding a stereo
// sample gives a stereo output, rendered in two passes. The master can also record the host
// input into its selected entry.
//
// Positions and steps are 32.32 fixed point. Every sample index the reader computes is
// brought back into the sample before it is read. GetData allocates nothing.
#include <atomic>
#include <cstdint>

#include "Downsampler.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"
#include "SampleList.h"

class CParam;
class CSignalBuffer;
class CMidiEvents;

class CSampler : public TModule<CSampler, CSamplePlayer> {
public:
    using CSampleInfo = ::CSampleInfo;

    // The voice: the playing voice and the voice fading out after a restart.
    struct Voice {
        int index;   // sample index of the playing voice
        int fadeIndex;
        int64_t pos;   // 32.32 frames
        int64_t fadePos;
        uint8_t loop;   // sustain loop armed (the entry loops and a note is held)
        uint8_t fadeLoop;
        uint8_t playing;
        uint8_t fadePlaying;
        int dir;   // +1, -1, 0 (still)
        int fadeDir;
        uint8_t latch;   // the free-running start happened
        int crossfade;
        float fadeIn, fadeOut;
    };

    // What the reader needs of one sample, as GetPlaybackInfo computes it.
    struct SampleView {
        const CSampleInfo* rec;
        const void* data;   // null: reads 0
        int bits;
        int channels;
        int frames;   // playable frames
        float scale;   // 2^-14 for 16-bit data, 2 otherwise
        float rateRatio;   // render rate / sample rate
        double pitchBase;   // render rate / root-key frequency
        int64_t loopSpan;   // in interleaved values
        int64_t loopEnd;
        int start;   // the clamped start frame of the region
        int end;   // the end frame of the region
    };

    CSampler();
    ~CSampler() override;

    void Reset() override;
    // The render buffer: made (cleared) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;
    void InitVoice(CMachine* master, int voiceIndex) override;

    void OnListChanged() override;
    void OnListCleared() override;
    void OnSampleLoaded() override;

    // Fills view for list entry index at the render rate and names it in the voice record;
    // returns the pitch base.
    double GetPlaybackInfo(int index, float renderRate, SampleView* view, Voice* voice);
    void TriggerVoice(Voice& v, int flags);

    // Puts a module that was loaded, cloned and rendered back as its constructor leaves it
    // (clones, output, parameters and records made anew, the patch and inputs gone), keeping
    // its work buffer and record input instead of allocating new ones: for a fuzz rig that
    // plays many inputs on one module. Main thread, while no block renders it.
    void ResetForReuse();

private:
    // The fields a new module starts with, and what follows its blocks (parameters, names, an
    // empty sample list): shared by the constructor and ResetForReuse.
    void StartState();
    void FinishStart();

public:
    KDownsampler m_Down[2];
    int m_iHQ;   // h: 1 or 2
    int m_iTriggerCount;
    int m_iLastTriggerFrame;
    float m_fHalfBand[2][16];   // the half-band filter's last 14 inputs per channel
    int m_iNoteStack[16];
    uint8_t m_Velocity[256];
    int m_iNoteCount;
    int64_t m_lPhaseOffset;
    float m_fFrequency;
    Voice m_Voice;
    // What the panel shows of the playing voice, published by the render at the end of each
    // block and by a reset (PublishShown, with the held key); the panel reads these words,
    // never the voice, the note stack or the counters the render is changing. The frame of the
    // last restart is stored before its count (release), so a reader that sees a count
    // (acquire) sees that restart's frame.
    RelaxedWord<int> m_iShownIndex;   // the entry the voice plays
    RelaxedWord<int64_t> m_lShownPos;   // its position, 32.32 frames
    RelaxedWord<int> m_iShownTriggerFrame;
    std::atomic<int> m_iShownTriggers;
    int m_iChannel;   // channel being rendered
    int m_iLastSampleIndex;
    uint8_t m_bLoopActive;
    KRamp m_PosRamp;
    int64_t m_lStep;
    int m_iStartFrame;   // unclamped start frame
    float m_fLastPos;
    int m_iLoopMode;
    int m_iHeld;   // held notes
    SampleView m_Cur;   // the playing voice's sample
    SampleView m_Fade;   // the fading voice's sample
    float* m_pWork;   // the render buffer of one pass (8192 values after 16 of history room)

    CParam* m_pStart;
    CParam* m_pFreq;
    CParam* m_pLoop;
    CParam* m_pTrigger;
    CParam* m_pLength;
    CParam* m_pDelta;
    CParam* m_pZoom;
    CParam* m_pScale;
    CParam* m_pPos;
    CParam* m_pSmpTrig;
    CParam* m_pMulti;
    CParam* m_pRamp;
    CParam* m_pHQ;

private:
    struct Pass;
    void RenderPlayback(int n) override;
    void OnSkippedBlock() override;
    void PrepareBlock() override;
    template <int K, int H>
    void RenderPass(Pass& p, float* dst);
    template <int K, int H>
    int RenderSteady(Pass& p, float* dst, int i, int total);
    template <int K, int H, bool Int16, int C>
    int RenderSteadyRun(Pass& p, float* dst, int i, int steps);
    void OutputStage(Pass& p, int channel, float* out);
    void MakeView(int index, float renderRate, SampleView* view);
    void SetRegion(SampleView* view, float start, float length);
    void ComputeStep(Pass& p, float freqIn, float freqParam);
    void StartCrossfade(Voice& v);
    inline float Read(const SampleView& s, int64_t pos);
    int64_t FoldIndex(const SampleView& s, int64_t idx, int r);
    inline void Advance(const SampleView& s, int64_t& pos, int& dir, uint8_t& playing, uint8_t loop);
    void NoteOn(Pass& p, int8_t velocity, uint8_t flags);
    void NoteOff();
    void PublishShown();

    CSampler(const CSampler&) = delete;
    CSampler& operator=(const CSampler&) = delete;
};
