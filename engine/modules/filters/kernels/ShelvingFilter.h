#pragma once
// The kernel of the "Shelving" module: two second-order shelving sections in series. The "LP"
// section is a high shelf whose gain above its corner is 1 - "LP Gain"; the "HP" section, fed
// by the first, is a low shelf whose gain below its corner is 1 - "HP Gain". Each section has
// its own frequency map, chosen by the module's curve option of "LP" and "HP".
//
// Process arguments: value1 ... value4 the positions and gains "LP", "LP Gain", "HP",
// "HP Gain" with their modulation signals mod1 ... mod4.
#include "FilterCode.h"

class ShelvingFilter : public FilterCode {
public:
    enum { kLP = 0, kHP = 1 };

    ShelvingFilter();

    void SetMode(int mode);   // 0 "Shelving"; any mode asks for a section update

    // Nothing: the histories, positions and ramps go on across a module reset.
    void Reset() override;
    FilterCode* Clone() const override { return FilterNewWithMode<ShelvingFilter>(m_iMode); }
    void Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count, const KFilterSignal* mod1,
                 float value1, float value2, float value3, float value4, const KFilterSignal* mod2,
                 const KFilterSignal* mod3, const KFilterSignal* mod4, const KFilterSignal* pitch, bool flag) override;
    KFilterUtil* GetFilterUtil() override { return &m_Section[kLP]; }

    int m_iMapMode[2];   // map mode requested per section (LP, HP); -1 at construction
    KShelfSection m_Section[2];   // LP (high shelf), HP (low shelf)
    KRamp m_ValueRamp[4];   // LP position, LP gain, HP position, HP gain
    uint8_t m_bFirst;   // forces a section update at the next sample
};
