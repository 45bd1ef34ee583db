#pragma once
// The "Boost" module of the "Effect" category: a bass and treble booster on the boost kernel
// (one kernel for the left channel, its clone for the right). "Boost" sets how much of the
// kernel's weighted lowpass is added, "Tune" where its corner lies between the "Low" and
// "High" corners and how much the dry part is lowered, "Analog" the "Soft" (1) or "Hard" (0)
// characteristic and "Type" one or two stages. "Low" (20.4 ... 700 Hz) and "High" (2500 ...
// 10000 Hz) map their positions exponentially or quadratically, chosen by their curve option
// ("Exponential", "Parabolic"), and show their corner in Hz.
//
// The module has one kernel entry: "Mode" stays 0 (a stored or automated 1 is taken as 0).
// Rendering runs on the audio thread without allocating.
#include "ModuleFrame.h"
#include "modules/filters/Filter.h"

class BoostFilter;

class CBoostFilter : public TModule<CBoostFilter, CFilter> {
public:
    CBoostFilter();

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // "Low" or "High" at the given position to Hz on that parameter's curve (0 for others);
    // positions above 1 count as 1.
    float ParamToValue(CParam* param, float position) override;
    // Hz to a position of "Low" or "High": curveMode 0 parabolic, above 0 exponential, below
    // 0 the parameter's own curve (0 for other parameters).
    float ValueToParam(CParam* param, float hz, int curveMode) override;

    CParam* m_pBoost;
    CParam* m_pTune;
    CParam* m_pLow;
    CParam* m_pHigh;
    CParam* m_pAnalog;
    CParam* m_pStages;   // "Type": stages minus 1
    // Corner ranges: low maximum and minimum, high maximum and minimum, the octave spans of
    // the exponential maps.
    float m_fLowMax, m_fLowMin, m_fHighMax, m_fHighMin, m_fLowSpan, m_fHighSpan;
    // The octave span of the low corner map the kernels play with (the corner texts use
    // m_fLowSpan, which lies within 3e-5 octaves of it).
    static constexpr float kKernelLowSpan = 5.1036277f;

private:
    void RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[4],
                    CSignalBuffer* const signals[4]);
    // Writes the module's corner ranges, curve choices, character and stage count into a kernel.
    void Configure(BoostFilter* kernel) const;
    // Mode 0, the only entry ("Mode" of 1 from a patch or the host is taken back to 0).
    void HoldMode();
};
