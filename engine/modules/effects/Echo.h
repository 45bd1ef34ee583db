#pragma once
// The "Delay" module of the "Effect" category: a tempo-synchronised stereo echo.
//
// Each side has a delay line of 200000 samples read with the engine's four-point Hermite
// interpolation. The delay is floor(64 x "Delay") eighths of a step (a step is the host's
// sixteenth note) plus "Fine" x m x step / 8 (m = 1, 2, 4, 8, 16 or 32 by the option of
// "Fine"); the right side adds "Stereo" steps and, with "Antiphase" on, takes the fine offset
// negated. Both times glide over 1024 samples and stay within 1 ... 199999 samples whatever the
// stored values. The echoes pass a high-shelf "lowpass" and a low-shelf "highpass" section
// (second-order Butterworth responses, "Filter" on) and are fed back by "Fback", into their own
// line or crossed to the other ("PingPong" -1 own, 0 half of each, 1 crossed). "Tap" is the
// input's gain into the lines, "DryOut" keeps the dry signal in the output.
//
// Per block the module picks one of three straight sample loops: mono (one output channel),
// shared (both sides from one set of values) and split (a split parameter's two values differ,
// or a two-channel signal modulates one of the first eight parameters). Input and output
// silent for 200000 samples stop the processing; the lines then stand still.
//
// A voice clone owns its own two lines: they are the clone's only allocation beyond the module
// base's, taken zeroed from the allocator. Reset clears them in place.
#include "FilterUtil.h"
#include "ModuleFrame.h"
#include "modules/effects/ShelfUnit.h"
#include "modules/filters/kernels/KDLine_Hermite.h"

class CEcho : public effects::TShelfEffect<CEcho> {
public:
    enum {
        kLineLength = 200000,   // samples per line
        kLongestDelay = kLineLength - 1,
        kSilenceFrames = 200000,   // silent input and output frames before the processing stops
        kTimeRampSteps = 1024,
    };
    // The filter units: lowpass left and right, highpass left and right.
    enum { kLowLeft, kLowRight, kHighLeft, kHighRight };
    // Parameter slots (the saved order after "Out"); ramp slots 0 and 1 are the two delay times.
    enum {
        kSlotDelay,
        kSlotFine,
        kSlotFback,
        kSlotStereo,
        kSlotTap,
        kSlotPingPong,
        kSlotLP,
        kSlotHP,
        kRampSlots = 10,
    };

    CEcho();

    // The unit whose map "LP" or "HP" shows: the left one; null for other parameters.
    KShelfSection* CutoffUnit(const CParam* param);
    void Reset() override;
    // The two delay lines: made (zeroed) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;
    CSignalBuffer* GetData(int n) override;

    // The two delay times in samples for the given values, each within 1 ... 199999 (NaN and
    // out-of-range values included); step is samples per sixteenth note, multiplier the one of
    // the "Fine" option.
    static float LeftTime(float delay, float fine, float step, float multiplier);
    static float RightTime(float delay, float fine, float stereo, float step, float multiplier, bool antiphase);
    // The multiplier of a "Fine" option index (held to 0 ... 5).
    static float FineMultiplier(int optionIndex);

    CSignalBuffer* m_pInput;
    CParam* m_pFeedback;
    CParam* m_pDelay;
    CParam* m_pFine;
    CParam* m_pStereo;
    CParam* m_pLP;
    CParam* m_pHP;
    CParam* m_pTap;
    CParam* m_pPingPong;
    CParam* m_pDryOut;
    CParam* m_pFilter;
    CParam* m_pAntiphase;
    KShelfSection m_Unit[4];
    KDLine_Hermite m_Line[2];
    float m_fDelay, m_fFine, m_fStereo;   // block values
    KRamp m_Ramp[kRampSlots];   // left (or shared) values
    KRamp m_RampRight[kRampSlots];   // right-hand values of the split form
    uint8_t m_bLinesTouched;   // the lines were written since they were last cleared

private:
    struct Block;
    template <int kForm, bool kModulated>
    void Render(Block& b);
    void PrepareFilters(int side, int rate);
    void UpdateDisplays(float step, int rate);
};
