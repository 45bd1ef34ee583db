#pragma once
// CInverter: the module "Inverter" (category "Amplifier"). The signal times "Polarity"
// (-1..+1) times "Amp" (0..2), plus a DC "Offset". A modulated polarity makes a tremolo or a
// ring modulator through zero. Polarity changes glide over 1024 samples, offset changes over
// 4096.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CInverter : public TModule<CInverter> {
public:
    CInverter();

    CSignalBuffer* GetData(int n) override;

    CParam* m_pAmp;   // slot 0
    CParam* m_pPolarity;   // slot 1
    CParam* m_pMod;   // slot 2: the modulation depth of "Polarity"
    CParam* m_pOffset;   // slot 3

    KRamp m_AmpRamp;   // 64 steps
    KRamp m_PolarityRamp;   // 1024 steps
    KRamp m_ModRamp;   // 64 steps
    KRamp m_OffsetRamp;   // 4096 steps
};
