#pragma once
// "S&H": samples its input at a clock rate of 0 to about 1000 Hz (optionally on the tempo
// grid) or at note-ons, and holds the value until the next tick. Between ticks the output
// can glide from the previous value to the new one along an adjustable curve, upward,
// downward, both ways or not at all. "Amount" mixes the held signal with the input itself.
// Renders only while it has an input.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CSampleHold : public TModule<CSampleHold> {
public:
    CSampleHold();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    enum Slew { kSlewUp, kSlewDown, kSlewBoth, kSlewNone };

    CParam* m_pRate;
    CParam* m_pCurve;
    CParam* m_pPhase;
    CParam* m_pAmount;
    CParam* m_pTrigger;
    CParam* m_pSync;
    CParam* m_pSlew;

    enum { kRampRate, kRampCurve, kRampPhase, kRampAmount, kRampCount };

    float m_fClock;   // 0 <= q < 1 between ticks
    float m_fClockStep;   // cycles per frame
    float m_fTarget;   // input sampled at the last tick
    float m_fStart;   // output at the last tick, where the glide starts
    float m_fCurrent;   // held output of the last frame (before the Amount mix)
    float m_fShape;   // glide curve c, 1e-6 .. 0.999999
    float m_fWet, m_fDry;
    int m_iHeldCount;
    CSignalBuffer* m_pInput;   // the input of the current block (the twin reads its right channel)
    KRamp m_Ramp[kRampCount];
};
