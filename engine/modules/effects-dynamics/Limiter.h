#pragma once
// "Limiter" (category "Effect"): a stereo peak limiter. Each channel has its own peak envelope
// (attack and release times), and a gain computer with an infinite ratio above the threshold
// and a soft knee of adjustable width; "Link" makes both channels follow the larger envelope.
// There is no look-ahead: the gain computed from a sample is applied to that sample. With
// "Monitor" on, 3.99 x the gains go into a monitor signal the panel shows.
//
// Rendering runs on the audio thread without allocating; construction and loading where the
// patch model does them.
#include "DisplayHandover.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "SignalBuffer.h"

class CParam;

// The state of one channel's gain computer.
struct KLimiterChannel {
    float m_fKnee = 1.0f;   // the "Knee" value, 0..1
    float m_fThreshold = 0.01f;   // dB
    float m_fRelease = 5.0f;   // ms
    float m_fAttack = 5.0f;   // ms
    float m_fGain = 0.0f;   // linear gain of the last sample
    float m_fRate = 44100.0f;   // Hz
    float m_fRateRecip = 1.0f / 44100.0f;
    float m_fReleaseCoeff = 0.99547f;
    float m_fAttackCoeff = 0.0045272f;
    float m_fExponent = -1.0f;

    // Attack coefficient 1 - exp(-1 / (t x 0.001 x rate)), release exp(-1 / (t x 0.001 x rate)),
    // each 0 for a time of 0.
    void SetAttack(float ms);
    void SetRelease(float ms);
    // The gain of an envelope: 0 dB below the knee, min(T - S, 0) dB outside it and a parabola
    // of width 20 x knee dB inside it.
    float Gain(float envelope) const;
};

class CLimiter : public TModule<CLimiter> {
public:
    CLimiter();
    ~CLimiter() override;   // the meter's snapshot

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    enum { kSlotAttack, kSlotRelease, kSlotThres, kSlotKnee, kSlots };

    KLimiterChannel m_Channel[2];   // left, right
    CSignalBuffer* m_pInput;   // the input of the current block
    CSignalBuffer m_Monitor;   // 3.99 x the gain of each channel (one channel while linked; render only)
    // What the panel's meter draws of the monitor: its finished blocks handed over (made by the
    // panel's first take; published at the end of every block).
    CDisplayHandover m_MonitorHandover;
    KRamp m_Ramp[kSlots];   // Attack, Release, Thres, Knee
    CParam* m_pAttack;
    CParam* m_pRelease;
    CParam* m_pThres;
    CParam* m_pKnee;
    CParam* m_pMonitor;
    CParam* m_pLink;
    int m_iRun[2];   // frames in a row that started without gain reduction, left and right
    float m_fEnvelope[2];   // the detectors
};
