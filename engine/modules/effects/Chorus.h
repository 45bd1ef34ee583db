#pragma once
// The "Chorus" module of the "Effect" category: a chorus and flanger of one to eight delay-line
// voices per channel ("Type" + 1), run in parallel (summed) or in series ("Series": each voice
// reads the previous one's output).
//
// Voice k reads line k (left) and line k + 8 (right) with the engine's four-point Hermite
// interpolation, 0.8 s long each. Its delay is (0.25 sweep + 0.5) x depth x 0.4 s + 1 sample,
// with depth "Depth"^2 x (the range of "Depth"'s "Range" option) / 200 ms, spread across the
// voices and channels by "Spread", and sweep the voice's own oscillator ("Rate", "Amp",
// "Waveform", phases staggered by "Phase" and "AntiPhase") plus "LDelay" / "RDelay". Those two
// may be moved by outside sweep sources: each pair (note voice, chorus voice) then pulls its
// own voice of the source, n x (V + 1) voices in all (V the chorus's own clone count); voices
// that would need a 129th are skipped and reported through m_bTooManyVoices.
//
// The feedback ("Fback", "Neg FB" inverts it, "XFeed" crosses it between the channels) passes
// a short extra delay ring ("FBD") and, with "Flt FB", the lowpass and highpass sections; with
// "Flt CH" the sections sit on the voices' outputs instead and the ring is left out. In series
// only the first voice feeds back. "Width" scales the wet side signal, "Amount" crossfades dry
// and wet, with "Constant Power" (on by default) lowering the sum of many parallel voices.
//
// The sixteen lines are sized when the module (or a voice clone) is built, for the engine's
// rate, taken zeroed from the allocator; they are sized again only when the rate changes.
// Reset clears them in place. The lines and the sixteen feedback rings (one 32 KB block) exist
// while the module plays: an unselected candidate of a box gives them back.
#include <cstdint>

#include "FilterUtil.h"
#include "ModuleFrame.h"
#include "modules/effects/ShelfUnit.h"
#include "modules/filters/kernels/KDLine_Hermite.h"

class CChorus : public effects::TShelfEffect<CChorus> {
public:
    enum {
        kVoices = 8,   // chorus voices per channel
        kLines = 2 * kVoices,
        kRingSize = 512,   // feedback ring of a line
        kRingMask = kRingSize - 1,
        kLongestRing = kRingSize - 1,   // longest feedback-delay length
        kModVoices = 128,   // voices of an outside sweep source
        kHighestRate = 384000,   // the lines are sized for at most this rate
    };
    // Parameter slots of the block's modulation signals.
    enum {
        kSlotLDelay,
        kSlotRDelay,
        kSlotAmount,
        kSlotFback,
        kSlotDepth,
        kSlotSpread,
        kSlotLP,
        kSlotHP,
        kSlotRate,
        kSlotAmp,
        kSlotXFeed,
        kSlotWidth,
        kSlotCount,
    };
    enum { kRampFback, kRampAmount, kRampDepth, kRampSpread, kRampRate, kRampAmp, kRampXFeed, kRampWidth, kRamps };

    struct Line {
        float* m_pRing;   // feedback ring: kRingSize samples of m_pRings (null without them)
        uint32_t m_uRingWrite;
        int m_iMaxDelay;   // samples: 0.4 s at the line's rate
        int m_iRingLength;   // feedback-delay length, 1 ... 511
        float m_fCachedDepth, m_fCachedSweep;   // the pair the delay was computed from (-1: none)
        uint8_t m_bFilterActive;
        KShelfSection m_Low;   // high-shelf kind at zero gain: a lowpass
        KShelfSection m_High;   // low-shelf kind at zero gain: a highpass
        KDLine_Hermite m_Line;
    };
    // A voice's oscillator: positions on the 8192-point one-cycle tables in 32.32 fixed point.
    struct Lfo {
        uint64_t m_uIncrement;
        uint64_t m_uPhase;
        uint64_t m_uOffset;
        const float* m_pTable;
        int m_iWaveform;
    };

    CChorus();
    ~CChorus() override;

    void Load(CStorage* storage) override;
    // The unit whose map "LP" or "HP" shows: line 0's; null for other parameters.
    KShelfSection* CutoffUnit(const CParam* param);
    void Reset() override;
    // The delay lines: made (zeroed, at the engine's rate) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;
    CSignalBuffer* GetData(int n) override;
    void MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable) override;

    // Sizes a line for a maximum delay of L samples (L + 2 in the circle, zeroed); the ring, its
    // length and the caches start again.
    void ResizeLine(int line, int length);
    // The voice count of a modulated parameter's sources (their modules' clones), and their
    // reset when asked.
    static void SetModulationVoices(CParam* param, int count, bool reset);

    // The wet gain of n parallel voices with "Constant Power" on: (1 + n/16) / sqrt(min(max(n - 1,
    // 1), 8)), within 0 ... 1.
    static float ConstantPowerGain(int voices);
    // The feedback-delay lengths of the left and right line for the given values and spread
    // position, each within 1 ... 511.
    static void RingLengths(float fbd, float spread, float position, int rate, int* left, int* right);

    CParam* m_pLDelay;
    CParam* m_pRDelay;
    CParam* m_pFback;
    CParam* m_pAmount;
    CParam* m_pType;
    CParam* m_pSeries;
    CParam* m_pDepth;
    CParam* m_pSpread;
    CParam* m_pAntiPhase;
    CParam* m_pLP;
    CParam* m_pHP;
    CParam* m_pFltFB;
    CParam* m_pNegFB;
    CParam* m_pPhase;
    CParam* m_pRate;
    CParam* m_pAmp;
    CParam* m_pWaveform;
    CParam* m_pAdv;
    CParam* m_pXFeed;
    CParam* m_pWidth;
    CParam* m_pFltCH;
    CParam* m_pFBD;

    Line m_Line[kLines];
    Lfo m_Lfo[kVoices];
    KRamp m_Ramp[kRamps];
    CSignalBuffer* m_pScratch;   // the voices' summed or chained output
    float* m_pRings;   // the lines' feedback rings, kLines x kRingSize (null without them)
    CSignalBuffer* m_pInput;   // the block's input
    float m_fLP, m_fHP;   // cutoff positions of the block
    float m_fDepthScale;   // range in ms x 0.005
    int m_iMaxDelay;   // samples of the lines' maximum delay, -1 before they exist
    int m_iLineRate;   // the rate the lines were sized for, -1 before
    int m_iVoices;   // n, 1 ... 8
    int m_iModLimit;   // highest voice index of an outside sweep source
    int m_iClones;   // V
    int m_iLastVoices;   // n of the previous block (-1 after Reset)
    uint8_t m_bTooManyVoices;   // voices were skipped (the panel shows it)
    uint8_t m_bLinesTouched;   // the lines were written since they were last cleared

private:
    // Makes the feedback rings (zeroed) and points the lines at them / gives them back.
    void MakeRings();
    void FreeRings();
    struct Pass;
    struct Steady;
    // A voice pass over the block; returns the sample it stopped at. A stereo pass without
    // modulation and without "Flt CH" stops once nothing moves any more and leaves the rest to
    // RenderSteady with its constant values in p.steady; every other pass returns p.n.
    template <bool kStereo, bool kSeries, bool kFltCh, bool kModulated>
    int RenderVoice(Pass& p);
    // The rest of the block, from sample `start`, of kVoices stereo voices that stopped there,
    // side by side (in series only one voice at a time); kSynced: their lines share the write
    // index and the ring counter.
    template <int kVoices, bool kSeries, bool kActive, bool kSynced>
    static void RenderSteady(const Steady* voices, const Pass& p, int start);
    static void RenderSteadyVoices(const Steady* voices, int count, bool series, const Pass& p, int start);
    void AllocateLines(int rate);
    void ClearLines();
    void PrepareFilters(int voices, int rate, bool active, bool stereo);
};
