#pragma once
// The "Repeater" module of the "Effect" category: a note-triggered beat repeater.
//
// The stereo input is recorded all the time into one of two sets of lines. A note-on starts a
// capture of one slice ("Interval": 64 x value eighths of a step, floored to whole eighths
// with "Sync"); from the end of the capture the slice just recorded is played again and again
// at the speed 1 + "Delta" (backwards below -1), trunc(32 x "Repeat") times, or while a note
// is held when that is 32, and mixed with the live input at "Amount". The replay position is a
// 32.32 fixed-point phase over the slice, read with the engine's four-point Hermite curve.
//
// Controller 123 on channel 1 resets the module's base state and forgets the held notes, so a
// held repeat ends with its current pass. Every count and position read from the parameters
// is bounded: slices stay within 1 ... 88199 samples, every read inside the lines.
#include "KDLine_Simple.h"
#include "ModuleFrame.h"

class CRepeater : public TModule<CRepeater> {
public:
    enum { kLineLength = 88200, kLongestSlice = kLineLength - 1, kSilenceFrames = 88200 };
    enum { kLineStride = 88208 };   // floats between the lines' starts in the block (64-byte steps)
    enum { kSlotInterval, kSlotRepeat, kSlotDelta, kSlotAmount };
    static constexpr int64_t kIdle = -1;
    static constexpr int64_t kOne = int64_t(1) << 32;   // one sample of phase

    CRepeater();
    ~CRepeater() override;

    CSignalBuffer* GetData(int n) override;
    // The line block: made (zeroed; the repeat starts idle, no note held) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;

    // The slice length in 32.32 samples for an "Interval" value and a step length.
    static int64_t SliceOf(float interval, float step, bool sync);
    // The phase increment of a "Delta" value: trunc((Delta + 1) x 2^32) (NaN counts as 0).
    static int64_t IncrementOf(float delta);
    // The repeat count of a "Repeat" value: trunc(32 x value), 32 meaning "while held".
    static int RepeatsOf(float repeat);

    CSignalBuffer* m_pInput;
    KRamp m_Ramp[4];   // "Interval", "Repeat", "Delta", "Amount"
    CParam* m_pInterval;
    CParam* m_pRepeat;
    CParam* m_pDelta;
    CParam* m_pAmount;
    CParam* m_pSync;
    CParam* m_pSnap;
    int64_t m_lPhase;   // kIdle, or 0 ... slice
    int m_iCounter;   // wraps since the capture started
    int m_iPlaying;   // the set played back (the other one records)
    int m_iHeld;   // notes held
    uint8_t m_Notes[256];   // velocity of each held note
    KDLine_Simple m_LineL[2];
    KDLine_Simple m_LineR[2];
    int64_t m_lLoop[2];   // slice of each set, 32.32
    float* m_pLineBlock;   // the four lines' samples, one zeroed block (null when it could not be had)

private:
    // Makes the line block and places the four lines in it.
    void MakeLines();
    void OnEvent(uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status);
};
