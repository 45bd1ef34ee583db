#pragma once
// CPhase, the "Phase" module (category "Controller"): hands the chain it pulls a per-sample
// phase offset in cycles, which the generators above it add to their phase. The offset is
// "Phase" times its range (4 by default, so 0.25 is a whole cycle), negated with "Neg", times
// "Polarity", plus "Fine", plus the phase offset received from downstream. "Mod" scales the
// modulation depth of "Phase". The pitch signal received passes on unchanged; "HQ" writes the
// offset at 16 times the rate. The audio of its input passes through at the "Out" level.
//
// Rendering runs on the audio thread; construction on the main thread (voice clones on the
// audio thread, without locks).
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CPhase : public TModule<CPhase> {
public:
    CPhase();
    ~CPhase() override;

    CSignalBuffer* GetData(int n) override;

    CParam* m_pPhase;   // slot 0, its range choice the multiplier (index 2: 4)
    CParam* m_pFine;   // slot 1
    CParam* m_pPolarity;   // slot 2
    CParam* m_pMod;   // slot 3, the modulation depth of "Phase"
    CParam* m_pHQ;
    CParam* m_pNeg;

    KRamp m_PhaseRamp;   // 1024 steps
    KRamp m_FineRamp;   // 1024 steps
    KRamp m_PolarityRamp;   // 1024 steps
    float m_fMod;   // this block's "Mod"
    CSignalBuffer* m_pPhaseSignal;   // the offset handed upstream, up to 16 x 256 samples (owned)
    CSignalBuffer* m_pLastInput;   // what the last pull of the input returned (not owned)
};
