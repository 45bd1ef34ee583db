/*
 * Runs a block of one channel through two shelving sections in series, the first feeding the
 * second. Each section has a position and a gain, taken sample by sample from a modulation signal
 * if there is one, otherwise from a block value glided by a ramp. Changed controls are handed to
 * the sections, which update their coefficients before filtering that sample. Ramps and filter
 * history persist in the object, so each block continues from the one before.
 */
#include "ShelvingFilter.h"

#include <cmath>

#include "HostTiming.h"

namespace {
const char* const kModeNames[1] = {"Shelving"};
}   // namespace

ShelvingFilter::ShelvingFilter() : FilterCode("Shelving")
{
    for (KShelfSection& s : m_Section) s.InitFrequencyMap();
    for (KRamp& r : m_ValueRamp) r.Init(64);
    m_iMapMode[kLP] = m_iMapMode[kHP] = -1;
    m_bFirst = 1;
    ShelvingFilter::Reset();
    FinishConstruction("Shelving");
}

void ShelvingFilter::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 1);
    // Makes the next processed sample hand its controls to the sections even when no ramp is
    // moving.
    m_bFirst = 1;
}

void ShelvingFilter::Reset() {}

void ShelvingFilter::Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                             const KFilterSignal* mod1, float value1, float value2, float value3, float value4,
                             const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal* mod4,
                             const KFilterSignal*, bool)
{
    const KFilterChannelCall call(channel, input, output, count, mod1, mod2, mod3, mod4);
    if (!call.out) return;
    const float* const* mod = call.mod;
    const float block[4] = {value1, value2, value3, value4};

    // A modulated control bypasses its ramp, which keeps its old value and glides on from there
    // once the modulation ends.
    for (int v = 0; v < 4; v++)
        if (!mod[v]) m_ValueRamp[v].SetTarget(block[v]);
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    for (int k = 0; k < 2; k++) {
        KShelfSection& s = m_Section[k];
        if (s.m_iMapMode != m_iMapMode[k]) s.RebuildMap(m_iMapMode[k], false);
        s.m_iSampleRate = rate;
        // Forces a coefficient update on the block's first sample, so a new rate or map takes
        // effect there.
        s.m_bChanged = 1;
    }

    uint32_t peak = 0;
    for (int i = 0; i < call.n; i++) {
        bool changed = m_bFirst != 0;
        float value[4];
        for (int v = 0; v < 4; v++) {
            KRamp& r = m_ValueRamp[v];
            if (mod[v]) {
                value[v] = mod[v][i];
                changed = true;
            } else {
                // Tested before Advance, so the step that ends the glide still counts as a change.
                if (r.m_iRemaining != 0) changed = true;
                r.Advance();
                value[v] = r.m_fValue;
            }
        }
        if (changed) {
            for (int k = 0; k < 2; k++) {
                KShelfSection& s = m_Section[k];
                const float position = value[2 * k];
                if (!KRamp::SameBits(position, s.m_Ramp[0].m_fValue)) s.m_bChanged = 1;
                s.m_Ramp[0].m_fValue = position;
                // The gain is held within its range 0 ... 1 (a stored value is not): the shelf
                // runs between a flat response and a full cut.
                const float gain = value[2 * k + 1];
                // The ramp runs on the complement: 0.25 sets 0.75, 1.5 sets 0, and a NaN fails the
                // first comparison and sets 1.
                s.m_GainRamp.SetTarget(1.0f - (gain >= 0.0f ? (gain < 1.0f ? gain : 1.0f) : 0.0f));
                s.m_iModeIndex = k == kLP ? 1 : 0;
            }
            m_bFirst = 0;
        }
        // Without an input the sections run on silence, so their history still rings out.
        float y = call.in ? call.in[i] : 0.0f;
        for (KShelfSection& s : m_Section) {
            bool update = s.m_bChanged != 0;
            s.m_bChanged = 0;
            if (!update && s.m_GainRamp.m_iRemaining != 0) {
                s.m_GainRamp.Advance();
                update = true;
            }
            if (s.CheckType()) update = true;
            if (update) s.UpdateCoefficients();
            y = s.Process(y);
        }
        call.out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;
    }
    // A section whose state overflowed (a value no editor sets) starts again from silence.
    for (KShelfSection& s : m_Section)
        if (!std::isfinite(s.m_fY1) || !std::isfinite(s.m_fY2)) s.ClearHistory();
    FilterRaisePeak(output, channel, peak);
}
