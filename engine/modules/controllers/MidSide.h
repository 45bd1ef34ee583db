#pragma once
// CMidSide: the module "Mid/Side" (category "Amplifier"). Splits the signal into mid (L + R)
// and side (L - R), scales them by "Mid" and by "Side" x "Polarity", can keep only one of
// them ("Mode": "Mix", "Mid Only", "Side Only"), rebuilds left and right, can fold the
// result to mono ("Type": "Stereo", "Mono") and pans a stereo output with the
// constant-power law.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CMidSide : public TModule<CMidSide> {
public:
    CMidSide();

    CSignalBuffer* GetData(int n) override;

    enum { kModeMix = 0, kModeMidOnly = 1, kModeSideOnly = 2 };
    static const char* const kModeNames[3];   // "Mix", "Mid Only", "Side Only"
    static const char* const kTypeNames[2];   // "Stereo", "Mono"

    CParam* m_pMid;   // slot 0
    CParam* m_pSide;   // slot 1
    CParam* m_pPolarity;   // slot 2
    CParam* m_pPan;   // slot 3
    CParam* m_pMode;
    CParam* m_pType;

    KRamp m_MidRamp;   // 64 steps
    KRamp m_SideRamp;   // 64 steps
    KRamp m_PolarityRamp;   // 1024 steps
    KRamp m_PanRamp;   // 256 steps
};
