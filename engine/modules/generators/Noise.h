#pragma once
// CNoise: "Noise", the noise source of the "Generator" category.
//
// Pink (16-row Voss-McCartney), white or brown (bounded random walk) noise from one 32-bit
// linear congruential generator, optionally through a second-order Butterworth lowpass and
// highpass in series ("LP", "HP", 10 Hz to 22 kHz), on one or two channels (the right channel
// takes the next value of the same stream). With "Trig" on, each note-on of the module's voice
// restarts the generator from "Seed"; with "Cycle" on, so does every cycle of the played
// pitch, which turns the noise into a repeating, pitched waveform. Driven by a 16 times
// oversampled signal it renders 16 sub-samples per output sample (the noise value is held over
// them) and decimates them with KDownsampler.
//
// Rendering runs on the audio thread and allocates nothing; construction and loading run on
// the main thread under the patch-edit lock.
#include <cstdint>

#include "Downsampler.h"
#include "FilterUtil.h"
#include "ModuleFrame.h"
#include "Ramp.h"

// "Waveform" values, with the editor's names.
enum : int {
    kNoisePink = 0,
    kNoiseWhite = 1,
    kNoiseBrown = 2,
};
constexpr int kNoiseWaveformCount = 3;
extern const char* const g_pszNoiseWaveformNames[kNoiseWaveformCount];

class CNoise : public TModule<CNoise> {
public:
    CNoise();

    float ParamToValue(CParam* param, float position) override { return ParamToFrequency(param, position); }
    float ValueToParam(CParam* param, float hz, int mapMode) override { return FrequencyToParam(param, mapMode, hz); }
    CSignalBuffer* GetData(int n) override;

    // "LP" or "HP" position to Hz by the map of the left lowpass or highpass section; 0 for any
    // other parameter.
    float ParamToFrequency(CParam* param, float position);
    // Hz to the "LP" or "HP" position for map mode `mapMode` (-1: the section's own mode).
    float FrequencyToParam(CParam* param, int mapMode, float hz);

    // One step of the generator: a value uniform in [-0.5, 0.5).
    float NextRandom();
    // The next value of waveform w (kNoisePink, kNoiseWhite or kNoiseBrown).
    float NextValue(int w);
    // Restarts the generator from the seed (0..1): state = integer part of seed x 65535, pink
    // rows cleared; a note also restarts the cycle phase.
    void Reseed(float seed, bool byNote);

    // The most draws a pink or brown value takes before it is pulled back within its bound.
    static constexpr int kMaxRedraws = 64;

    KRamp m_LpRamp;   // "LP" position, 256 steps per block
    KRamp m_HpRamp;   // "HP" position
    KShelfSection m_Section[4];   // left lowpass, left highpass, right lowpass, right highpass
    uint32_t m_uRandom;   // generator state
    float m_fPinkRows[16];
    uint32_t m_uPinkCounter;
    float m_fPinkSum;   // within -4..4
    float m_fBrownSum;   // within -8..8
    float m_fPhase;   // cycle phase
    float m_fHeldLeft, m_fHeldRight;
    KDownsampler m_DownLeft, m_DownRight;

    CParam* m_pAmp;
    CParam* m_pSeed;
    CParam* m_pLP;
    CParam* m_pHP;
    CParam* m_pWaveform;
    CParam* m_pTrig;
    CParam* m_pFilter;
    CParam* m_pCycle;

private:
    template <int W>
    void RenderSamples(struct NoiseBlock& b);
    void PrepareSections(int rate);
};
