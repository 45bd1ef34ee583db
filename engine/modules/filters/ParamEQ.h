#pragma once
// The "Parametric" module of the "Filter" category: four bands in series, each a biquad of a
// chosen "Type" ("Off", "Lowpass", "Highpass", "Bandpass", "Notch", "Peak", "Lowshelf",
// "Highshelf", "Allpass") run as a cascade of one to four identical sections. "Order" sets the
// cascade continuously (1 + 3 x "Order" sections): the sections below the order run fully and
// the next one is cross-faded in by the fractional part. For the types without gain the band's
// "Gain" sets key tracking of the band frequency instead (towards the received voice pitch).
//
// One or two channels; a band runs its second channel with settings of its own when a band
// parameter holds two differing values or has a two-channel modulation signal. The module
// filters both channels itself (no kernel). Coefficients are computed in single precision,
// only at samples where a ramp moved (and at each block's first sample), and only when a
// design input changed. Rendering runs on the audio thread without allocating.
#include "ModuleFrame.h"

// Samples whose section designs are recorded before the sections run over them.
constexpr int kEqChunk = 32;

class CParamEQ : public TModule<CParamEQ> {
public:
    enum { kBands = 4, kStages = 5 };
    // Derived types ("Type" + 1): 1 ... 9.
    enum { kOff = 1, kLowpass, kHighpass, kBandpass, kNotch, kPeak, kLowshelf, kHighshelf, kAllpass };

    // One channel of one band: the history of its five stages and its design.
    struct Section {
        float x1[kStages], x2[kStages];
        float y1[kStages], y2[kStages];
        int type;   // derived type of the last update; -1 at construction
        float orderExp;   // 3 x "Order"
        int prevCount;   // stage count before the last change of order
        float freq;   // Hz
        float Q;
        float A;   // gain factor 10^(0.6 g)
        float angle;   // 2 pi / sample rate, set every block
        float designAngle;   // the angle the coefficients were computed with
        int count;   // stages run fully: 0 ... count (0 ... 3)
        uint8_t changed;
        int pending;   // first stage to seed from stage `count`; 0 = none
        float lastOrder, lastReso, lastGain, lastFreq;   // -1000 at construction
        float b0, b1, b2, c1, c2;   // y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2
        float rootQ, rootOrder, root;   // the stage Q of the last design above Q 1, and its inputs
    };

    CParamEQ();

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // Computes the section's coefficients for Q when its changed flag is set.
    static void UpdateBiquad(Section& s, float Q);
    // The frequency of a "Freq" position: 20 x 2^(9.965784 x position), positions above 1 as 1.
    static float PositionToHz(float position);

    Section m_Section[2 * kBands];   // band-major: band b channel c at 2b + c
    // Per band: channel 0 frequency (512 steps), resonance, gain (64), order (1024); then
    // channel 1 frequency, resonance, gain and order (64 steps each).
    KRamp m_Ramp[kBands][8];
    int m_iType[kBands];   // derived type of the block
    uint8_t m_bActive[kBands];
    uint8_t m_bKeyTrack[kBands];
    float m_fRefHz[kBands];   // key-tracking reference (32.7032 Hz unless set by "Gain"'s options)
    uint8_t m_bStereo[kBands];

    CParam* m_pType[kBands];
    CParam* m_pFreq[kBands];
    CParam* m_pReso[kBands];
    CParam* m_pGain[kBands];
    CParam* m_pOrder[kBands];
    CParam* m_pMod[kBands];
    CParam* m_pEditBand;   // the band the editor shows (0 ... 3); never read by the processing
    CParam* m_pGainMod;   // the editor shows "Gain" (0) or "Mod" (1); never read by the processing

    CSignalBuffer* m_pInput;
    CMidiEvents* m_pBlockEvents;

private:
    // The band's frequency in Hz from the current "Freq" position and "Gain" at a sample (pitch:
    // the voice pitch of the sample in Hz, or 32.7032 without one): key tracking applied.
    float BandHz(int band, float position, float gain, float pitch) const;
    // Updates a band section from its frequency f and the current control values, then its
    // coefficients. A twin section (the band's other channel, updated first) whose design inputs
    // came out the same hands over its coefficients instead of a new design. True when the
    // section's stage count or cross-fade changed (stages to seed included).
    bool UpdateSection(int band, Section& s, float f, float reso, float gain, float order,
                       const Section* twin = nullptr);
    // One sample through a band section's cascade.
    static float RunCascade(Section& s, float x);
    // The same cascade over a run of samples, in place, with nothing pending.
    static void RunCascadeBlock(Section& s, float* x, int count);
    // The cascade over a run of samples with a design per sample, on lane c of interleaved
    // samples (sample i at 2i + c) with designs interleaved the same way.
    static void RunCascadeRun(Section& s, float* x, int c, int count, const float (*coef)[2 * kEqChunk]);
    // Both lanes at once, the two sections of the same shape (stage count, cross-faded stage).
    static void RunCascadeRunPair(Section& l, Section& r, float* x, int count, const float (*coef)[2 * kEqChunk]);
    // The recorded run [start, start + count) of every active band, both channels: the run's
    // samples come interleaved in lanes and go to the outputs (out1 null for one channel).
    void FlushChunk(const int* active, int activeCount, float* lanes, float* out0, float* out1, int start, int count,
                    float (*chunk)[5][2 * kEqChunk]);
    // Two channels' cascades of the same shape (stage count, cross-faded stage) side by side.
    static void RunCascadePair(Section& l, Section& r, float* xl, float* xr, int count);
    static void ResetSection(Section& s);
};
