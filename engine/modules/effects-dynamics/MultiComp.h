#pragma once
// "MultiComp" (category "Effect"): a three-band compressor. Two crossovers (complementary
// second-order sections in double precision, so that the bands add back to the input) split
// the input into a low, a mid and a high band at "Freq1" and "Freq2"; each band has its own
// detector and soft-knee gain computer (those of "Compressor"), make-up and output gain, and
// is compressed, bypassed or muted ("Toggle"); one band can be soloed. The bands are summed,
// given a final gain and blended with the dry input ("Amount"). Both channels of a band share
// one detector and one gain.
//
// Rendering runs on the audio thread without allocating; construction, loading and reset where
// the patch model does them.
#include <atomic>

#include "EnvelopeDetector.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "modules/effects-dynamics/DynamicsUtil.h"

class CParam;

// The state of one band's compressor.
struct MultiCompBand {
    LevelDetector m_Detector;
    // T, K, S, knee levels and the cache. The cache starts empty (an envelope no detector
    // reaches): a band whose envelope is still exactly 0 (a quiet band's RMS window counts as
    // silence) then gets the gain 1 of a level below its knee, not a cached gain of 0.
    dynamics::SoftKnee m_Knee;
    float m_fMakeUp = 1.0f;   // the make-up factor in use
    float m_fSmoothing = 0.0f;   // a = 0.25 x attack coefficient
    float m_fSmoothingRest = 1.0f;   // 1 - a
    float m_fAttackRange = 500.0f;   // ms
    float m_fReleaseRange = 1000.0f;
    float m_fGain = 0.0f;   // the smoothed gain g
    int m_iUnityRun = 0;

    MultiCompBand() { m_Knee.m_fCachedEnvelope = 100.0f; }
};

// One second-order crossover section (one per channel and crossover).
struct MultiCompSection {
    double m_dDamping = 0.0;   // k
    double m_dG = 0.0;   // tan(pi f / fs)
    double m_dIc1 = 0.0, m_dIc2 = 0.0;   // integrator states
    double m_dA1 = 0.0, m_dA2 = 0.0, m_dA3 = 0.0;   // derived from k and g

    void Set(double g);
    void Clear() { *this = MultiCompSection(); }
    // The section's output lp + 0.75 bp for one input sample.
    double Process(double x)
    {
        const double w = x - m_dIc2;
        const double bp = m_dA1 * m_dIc1 + m_dA2 * w;
        const double lp = m_dIc2 + m_dA2 * m_dIc1 + m_dA3 * w;
        m_dIc1 = 2.0 * bp - m_dIc1;
        m_dIc2 = 2.0 * lp - m_dIc2;
        return lp + 0.75 * bp;
    }
};

class CMultiComp : public TModule<CMultiComp> {
public:
    CMultiComp();

    // The crossover frequency (Hz) of "Freq1" or "Freq2" at the parameter's own value, on its
    // "Exponential" or "Parabolic" map (the position argument is not used); 0 for the others.
    float ParamToValue(CParam* param, float position) override;
    // The inverse: the position of a frequency on the map (curveMode 1 "Exponential", 0
    // "Parabolic"); 0 for other parameters.
    float ValueToParam(CParam* param, float hz, int curveMode) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    static constexpr int kBands = 3;
    // A band's parameters in list order, and their smoothers.
    enum { kAttack, kRelease, kRatio, kThres, kKnee, kMakeUp, kToggle, kBandParams };
    enum { kBandRamps = 6 };
    // Smoothers and modulation slots 0..6; the bands' follow from 7, six each.
    enum { kSlotLow, kSlotMid, kSlotHigh, kSlotGain, kSlotFreq1, kSlotFreq2, kSlotAmount, kMainSlots };
    static constexpr int kSlots = kMainSlots + kBands * kBandRamps;

    // The band "Band" selects, within 0..2.
    int SelectedBand() const;

    CSignalBuffer* m_pInput;   // the input of the current block
    CParam* m_pBand[kBands][kBandParams];   // per band: Attack, Release, Ratio, Thres, Knee, MakeUp, Toggle
    CParam* m_pLow;
    CParam* m_pMid;
    CParam* m_pHigh;
    CParam* m_pGain;
    CParam* m_pFreq1;
    CParam* m_pFreq2;
    CParam* m_pAmount;
    CParam* m_pMode;
    CParam* m_pBandSelect;   // "Band"
    CParam* m_pSolo;
    CParam* m_pLink;

    KRamp m_Ramp[kSlots];
    MultiCompBand m_Bands[kBands];
    MultiCompSection m_Sections[2][2];   // [channel][crossover]
    bool m_bActive[kBands];   // Toggle 0: compressed
    bool m_bPass[kBands];   // heard in the sum
    float m_fBandGain[kBands];   // output gains, linear
    float m_fFreq[2];   // crossover frequencies of the derived values (Hz)
    float m_fApplied[2];   // the frequencies the sections were last set to
    float m_fFinalGain;
    float m_fAmount;

    // The gain-reduction meters the editor reads, stored once per block by the render: per band
    // its smoothed gain (linear, 1 = no reduction) and whether the band was compressed in that
    // block (a bypassed or muted band, or a block skipped as silent, leaves it invalid).
    std::atomic<float> m_fMeterLevel[kBands];
    std::atomic<bool> m_bMeterValid[kBands];

private:
    // Frames [from, to) of a stereo block without modulation: both channels side by side, the
    // bands' state in locals (Rms and Link: the block's switches).
    template <bool Rms, bool Link>
    void RunSteady(const float* inL, const float* inR, float* outL, float* outR, int from, int to);
    template <bool Rms, bool Link, class Tables>
    void RunSteadyWith(const Tables& tables, const float* inL, const float* inR, float* outL, float* outR, int from,
                       int to);
    // Band gains, final gain, crossover frequencies, Amount and each band's gain computer
    // from the smoothers' current values.
    void Derive(const TimeConstants& table);
    void ProcessBand(int b, float* left, float* right, bool rms, bool link);
    // Publishes the meters after a block (compressed: each band's own active flag counts).
    void PublishMeters(bool compressed);
};
