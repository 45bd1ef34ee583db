#pragma once
// The "Shelving" module of the "Filter" category: two shelving sections in series. "LP" is a
// high shelf whose gain above its corner is 1 - "LP Gain", "HP" a low shelf whose gain below
// its corner is 1 - "HP Gain": a gain of 1 makes a section a steep cut, 0 makes it flat.
// "LP" and "HP" are positions on their sections' own frequency maps, shown in Hz through the
// module's ParamToFrequency.
//
// One kernel (mode 0 "Shelving") and its clone for the second channel. Rendering runs on the
// audio thread without allocating; the display mappings only read the first kernel's maps.
#include "Filter.h"
#include "ModuleFrame.h"

class KShelfSection;
class ShelvingFilter;

class CShelvingFilter : public TModule<CShelvingFilter, CFilter> {
public:
    CShelvingFilter();

    CSignalBuffer* GetData(int n) override;

    // "LP" or "HP" position to Hz on that section's map (0 for other parameters).
    float ParamToFrequency(CParam* param, float position);
    // Hz to a position of "LP" or "HP" on map mode mapMode (-1: the section's own).
    float FrequencyToParam(CParam* param, int mapMode, float hz);
    float ParamToValue(CParam* param, float position) override { return ParamToFrequency(param, position); }
    float ValueToParam(CParam* param, float hz, int mapMode) override { return FrequencyToParam(param, mapMode, hz); }

    CParam* m_pLP;
    CParam* m_pLPGain;
    CParam* m_pHP;
    CParam* m_pHPGain;

private:
    void RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[4],
                    CSignalBuffer* const signals[4]);
    // The section of the first kernel that maps a parameter, or null.
    const KShelfSection* SectionOf(const CParam* param) const;
};
