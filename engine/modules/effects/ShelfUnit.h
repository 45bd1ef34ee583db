#pragma once
// The per-sample bookkeeping of the effects' filter units (the "LP" and "HP" shelves of
// "Chorus", "Echo" and "Reverb").
#include "FilterUtil.h"
#include "Ramp.h"

namespace effects {

// A cutoff position into a unit, marked changed when it moved.
inline void SetShelfCutoff(KShelfSection& u, float position)
{
    if (!KRamp::SameBits(u.m_Ramp[0].m_fValue, position)) {
        u.m_Ramp[0].m_fValue = position;
        u.m_bChanged = 1;
    }
}

// One filter unit, one sample: new coefficients when its cutoff or kind changed or its gain
// still glides.
inline void UpdateShelfUnit(KShelfSection& u)
{
    const bool gliding = u.m_GainRamp.IsRunning();
    if (u.m_bChanged || gliding || u.m_iModeIndex != u.m_iLastModeIndex) {
        if (gliding) u.m_GainRamp.Advance();
        u.CheckType();
        u.m_bChanged = 0;
        u.UpdateCoefficients();
    }
}

}   // namespace effects
