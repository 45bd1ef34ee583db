#pragma once
// The per-sample bookkeeping of the effects' filter units (the "LP" and "HP" shelves of
// "Chorus", "Echo" and "Reverb").
#include "FilterUtil.h"
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

namespace effects {

// The module frame of the effects whose "LP" and "HP" knobs are cutoffs of their filter units:
// a knob's value in Hz and the position of a frequency go through the unit the module names
// for the parameter (T::CutoffUnit: null for other parameters, or while there is no unit).
template <class T>
class TShelfEffect : public TModule<T> {
public:
    // Position to Hz on the unit's map; 0 for other parameters.
    float ParamToValue(CParam* param, float position) override
    {
        const KShelfSection* u = param ? static_cast<T*>(this)->CutoffUnit(param) : nullptr;
        return u ? u->PositionToFreq(position) : 0.0f;
    }
    // Hz to a position on the curve mode (-1: the unit's own); 0 for other parameters.
    float ValueToParam(CParam* param, float hz, int curveMode) override
    {
        const KShelfSection* u = param ? static_cast<T*>(this)->CutoffUnit(param) : nullptr;
        return u ? u->FreqToPosition(curveMode, hz) : 0.0f;
    }
};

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
