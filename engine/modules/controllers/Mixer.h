#pragma once
// CMixer: the module "Mixer" (category "Amplifier"). It pulls its first two input boxes
// apart, crossfades them ("Mix": -1 only the first, +1 only the second), combines them by
// one of six rules ("Mix Type": "Add", "Sub", "Ringmod", "2*Mono", "Xor", "Greater"), then
// applies the "Amp" level (2 x value, 0.5 is unity) and a constant-power "Pan". Further
// inputs are pulled so that their chains run, but not heard; the editor shows
// "  Too many inputs" while there are more than two.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CMixer : public TModule<CMixer> {
public:
    CMixer();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    enum { kAdd = 0, kSub = 1, kRingmod = 2, kTwoMono = 3, kXor = 4, kGreater = 5, kMixTypes = 6 };
    static const char* const kMixTypeNames[kMixTypes];   // "Add" ... "Greater"
    // The rule a stored "Mix Type" value selects (out-of-range or broken values take the nearest).
    static int MixTypeOf(float value);

    CParam* m_pAmp;   // slot 1
    CParam* m_pMix;   // slot 0
    CParam* m_pPan;   // slot 2
    CParam* m_pMod;   // slot 3: the modulation depth of "Mix"
    CParam* m_pMixType;

    KRamp m_MixRamp;   // 64 steps
    KRamp m_AmpRamp;   // 64 steps
    KRamp m_PanRamp;   // 64 steps
    uint8_t m_bTooManyInputs;   // more than two inputs (cleared by Reset)
};
