#pragma once
// "EnvFollow": measures the level of its input (peak, or RMS over a 256-frame window), follows
// it with separate attack and release times, smooths, maps and scales it, and outputs the
// result as a control signal, one float per frame. Unipolar the output rests at -1 (x Scale)
// and rises towards 0 with the level; bipolar it spans 0..1; "Inv" negates the envelope first.
// Without an input the output is the cleared buffer.
//
// A two-channel output renders its right channel through the twin, which follows the input's
// second channel with the knobs' second values. A mono output of a stereo input measures both
// input channels together.
#include "EnvelopeDetector.h"
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

class CEnvFollow : public TModule<CEnvFollow> {
public:
    CEnvFollow();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    static constexpr int kTimeRangeCount = kTimeRangeEntries;
    // Range maxima of "Attack" and "Release" in ms, chosen by their first option: the engine's table.
    static constexpr const float* kTimeRangesMs = g_fTimeRangesMs;
    static constexpr int kAttackRangeDefault = 4;   // 500 ms
    static constexpr int kReleaseRangeDefault = 5;   // 1000 ms

    // The range maximum (ms) a time knob's option selects; an index from a patch outside the
    // list is taken to its nearest end.
    static float TimeRangeMs(const CParam* p);

    CParam* m_pAttack;
    CParam* m_pRelease;
    CParam* m_pBipolar;
    CParam* m_pInv;
    CParam* m_pMode;
    CParam* m_pScale;
    CParam* m_pSmooth;

    KRamp m_Ramp[4];   // Attack, Release, Scale, Smooth
    CSignalBuffer* m_pInput;   // the input pulled in this block (the twin reads its master's)
    LevelDetector m_Detector;
    float m_fEnvelopeCopy;   // the follower's envelope of the last frame (display)
    float m_fSmoothed;   // output of the "Smooth" low-pass
};
