#pragma once
// "Decay": a one-shot falling control signal. On a note-on (or its own loop timer) it waits
// for a delay, jumps to full level and falls back to 0 along one of three shapes ("Linear",
// "Exp", "Log"). An optional loop restarts it periodically, free or locked to the tempo. No
// sustain, no release. A voice clone takes only the note events addressed to its voice.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"
#include "ValueMemo.h"

class CParam;

class CDecay : public TModule<CDecay> {
public:
    CDecay();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    enum Stage { kStageDelay = 0, kStageFalling = 1, kStageFinished = 3 };

    // Loop periods of whole sixteenths of this many parts of a step (sixteenth note).
    static constexpr float kSyncDivisions = 16.0f;

    CParam* m_pDecay;
    CParam* m_pAmount;
    CParam* m_pDelay;
    CParam* m_pWaveform;
    CParam* m_pTrigger;
    CParam* m_pLoop;
    CParam* m_pSync;
    CParam* m_pBipolar;
    CParam* m_pInv;

    KRamp m_Ramp[4];   // Decay, Amount, Delay, Loop
    int m_iStage;
    float m_fPhase;   // progress inside the stage, 0..1
    float m_fLevel;   // before smoothing
    float m_fStartLevel;   // level at which the fall begins
    float m_fDecayRate, m_fDelayRate, m_fLoopRate;
    float m_fLoopPhase;
    float m_fSmoothed;   // one-pole smoothed level
    uint8_t m_bRestart;   // a restart is due on the next frame
    KValueMemo m_Smoothing;   // the smoother's coefficient, for the rate it was worked out at
};
