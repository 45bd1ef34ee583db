#pragma once
// "Compressor" (category "Effect"): a single-band compressor with one gain for both channels.
// Its detector listens to the input, to a side-chain signal or to a blend of both ("Mix"); the
// side-chain signal is the per-sample modulation signal of its own "Sidechain" parameter, so
// any box added as a modulation source of that parameter feeds it. The level (peak, or RMS over
// 256 frames) drives an attack/release envelope; the soft-knee gain computer works in
// decibels through the engine's level tables; a make-up gain ("Gain") follows. With "Monitor"
// on, the module also writes 3.99 x its gain into a monitor signal its panel shows.
//
// Rendering runs on the audio thread without allocating; construction, loading and reset where
// the patch model does them (voice clones on the audio thread).
#include "EnvelopeDetector.h"
#include "DisplayHandover.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/DynamicsUtil.h"

class CParam;

class CCompressor : public TModule<CCompressor> {
public:
    CCompressor();
    ~CCompressor() override;   // the meter's snapshot

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // Modulation slots of the eight continuous parameters.
    enum { kSlotAttack, kSlotRelease, kSlotRatio, kSlotThres, kSlotGain, kSlotKnee, kSlotSidechain, kSlotMix, kSlots };

    CSignalBuffer* m_pInput;   // the input of the current block
    CSignalBuffer m_Monitor;   // 3.99 x the gain, rotating among three blocks (render only)
    // What the panel's meter draws of the monitor: its finished blocks handed over (made by the
    // panel's first take; published at the end of every block).
    CDisplayHandover m_MonitorHandover;

    CParam* m_pAttack;
    CParam* m_pRelease;
    CParam* m_pRatio;
    CParam* m_pGain;
    CParam* m_pThres;
    CParam* m_pKnee;
    CParam* m_pSidechain;
    CParam* m_pMix;
    CParam* m_pMode;   // 0 peak, 1 RMS
    CParam* m_pMonitor;

    KRamp m_Ramp[kSlots];   // in slot order
    float m_fAttackRange;   // ms, from the range options, every block
    float m_fReleaseRange;
    int m_iUnityRun;   // consecutive frames at which the smoothed gain stood at 1
    LevelDetector m_Detector;
    float m_fGain;   // the smoothed gain g
    dynamics::SoftKnee m_Knee;   // gain computer and its cache
    float m_fMakeUp;   // M
    float m_fSmoothing;   // a = 0.25 x the attack coefficient
    float m_fSmoothingRest;   // 1 - a
    bool m_bMonitorMade;

private:
    // Frames [from, to) while nothing moves: the values of the ramps, the detector in locals.
    // Rms: the RMS detector, else the peak detector.
    template <bool Rms, class Tables>
    void RunSteady(const Tables& tables, const float* inL, const float* inR, float* outL, float* outR, float* mon,
                   int from, int to, float& gain, int& unityRun, uint32_t& peakL, uint32_t& peakR);

    // Gain 0, empty RMS window, envelope 0, the gain computer's cache emptied, unity run 0.
    void ClearState();
    // T, K, S, knee levels, coefficients, M and a from the current parameter values.
    void Derive(const float* value, const TimeConstants& table);
};
