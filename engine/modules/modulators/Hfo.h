#pragma once
// "HFO": an oscillator for modulation up to audio rates, 0.26 Hz to 16.7 kHz from its own
// rate, or (FM mode) a ratio of the pitch of the voice that plays it. "Saw", "Square", "Tri"
// and "Ramp" are built from a sine and cosine pair turning at half the oscillator frequency,
// directly or as a scaled first difference, which keeps their corners round at high rates;
// "Sine" is a plain sine. A one-pole smoothing whose coefficient follows the frequency, a
// fade-in, a phase offset, note retrigger with an optional random phase per voice and a
// bipolar or unipolar output complete it.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

class CHFO : public TModule<CHFO> {
public:
    CHFO();

    void Reset() override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    enum Waveform { kSaw, kSquare, kTri, kRamp, kSine };
    static constexpr int kRandomPolyPhase = 0x20;   // option byte bit of "Phase"
    static constexpr int kScaleCount = 8;   // "/1" ... "/128"

    CParam* m_pRate;
    CParam* m_pAmount;
    CParam* m_pFade;
    CParam* m_pPhase;
    CParam* m_pWaveform;
    CParam* m_pFM;
    CParam* m_pTrigger;
    CParam* m_pBipolar;
    CParam* m_pSnap;
    CParam* m_pRatio;

    enum { kRampRate, kRampAmount, kRampRatio, kRampPhase, kRampFade, kRampCount };

    float m_fPhase;   // cycles, 0 <= s < 1
    double m_dCos, m_dSin;   // the pair of the previous frame
    double m_dA, m_dPrevA;   // |sin - cos|
    double m_dB, m_dPrevB;   // |sin| - |cos|
    float m_fIncrement;   // cycles per frame, 1e-6 .. 0.5
    float m_fScale;   // 0.21 / increment
    float m_fRandomPhase;
    float m_fPhaseSum;
    uint32_t m_uSeed;
    float m_fFadeGain, m_fFadeStep;
    float m_fSmoothed;
    float m_fRatio;   // FM ratio of the last recomputation
    int m_iHeldCount;
    KRamp m_Ramp[kRampCount];

private:
    void HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status);
    // The generator seed of this instance after InitVoice or a reset: from its voice index (or
    // its master's, for the twin of a voice), else 1.
    uint32_t VoiceSeed() const;
};
