/*
 * Scales the stereo width of two frequency bands, block by block. GetData opens the block, hands
 * the four knob values to ramps and steps these per frame; when StepRamps reports a change, the
 * band widths, gains and lowpass coefficients are worked out again before KBandSpreader processes
 * the frame in place. The lowpass state stays in m_Spreader between blocks, so consecutive blocks
 * join without a break. Frames past the end of the input are cleared, and the peaks gathered on
 * the way go to CloseBlock.
 */
#include "StereoEnhancer.h"

#include <cmath>

#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/effects-dynamics/StereoEffect.h"

using dynamics::Bounded;

namespace {

// "Low" and "Hi" show 0..100 % up to 1 and 100..400 % above; "Freq" its crossover in Hz.
constexpr ParamTableRow kParams[] = {
    Param(&CStereoEnhancer::m_pLow, "Low", "Low Spread", kParamKnob, 0.0f, 2.0f, 1.0f)
        .Display(kDisplayCountSplit | kDisplayMapped, 100.0f, 400.0f),
    Param(&CStereoEnhancer::m_pHi, "Hi", "Hi Spread", kParamKnob, 0.0f, 2.0f, 1.0f)
        .Display(kDisplayCountSplit | kDisplayMapped, 100.0f, 400.0f),
    Param(&CStereoEnhancer::m_pFreq, "Freq", "Freq.", kParamKnob, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayHzSweep | kDisplayMapped, 0.0f, 20000.0f),
    Param(&CStereoEnhancer::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CStereoEnhancer::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 2.0f, 0.0f),
};

constexpr int kVersion = 1;

}   // namespace

float CStereoEnhancer::CrossoverHz(float freq)
{
    // 2^9.965784 is about 1000, so 0 gives 20 Hz, 0.5 about 632 Hz and 1 about 20000 Hz. Values
    // above 1 and NaN count as 1; there is no lower bound here, so GetData bounds the value first.
    return 20.0f * std::exp2(9.965784f * (freq < 1.0f ? freq : 1.0f));
}

CStereoEnhancer::CStereoEnhancer()
{
    m_pInput = nullptr;
    for (KRamp& r : m_Ramp) r.Init(64);
    MakeParams(kParams);
    controllers::FinishStereoController(this, "PanSpread", kVersion);
}

CSignalBuffer* CStereoEnhancer::GetData(int n)
{
    CSignalBuffer *result = nullptr, *in = nullptr;
    float* outL = stereofx::OpenKeptInput(this, n, m_bParamsMade, in, m_pInput, result);
    if (!outL) return result;
    CSignalBuffer* o = m_pOutput;

    CParam* const knobs[kSlots] = {m_pLow, m_pHi, m_pFreq, m_pAmount};
    for (int k = 0; k < kSlots; k++) m_Ramp[k].SetTarget(GetParamSignal(k, knobs[k], n));
    const float* mod[kSlots];
    for (int k = 0; k < kSlots; k++) mod[k] = controllers::ModCursor(this, k);

    EvaluateOutputLevel(n);

    // "Mix" keeps both bands, "Low Only" mutes the high band, "Hi Only" the low band.
    const int mode = ClampedIndex(m_pMode->m_fValue, 0, 2);
    const float lowFactor = mode < 2 ? 1.0f : 0.0f;
    const float highFactor = mode == 1 ? 0.0f : 1.0f;
    const float rate = (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);

    const auto [frames, inL, inR, outR] = stereofx::ChannelsOf(in, o);
    KBandSpreader& sp = m_Spreader;
    uint32_t peakL = 0, peakR = 0;
    int read = 0;   // modulation samples read so far
    int moving = dynamics::MovingFrames(m_Ramp, kSlots);

    for (int i = 0; i < frames; i++) {
        if (dynamics::StepRamps(m_Ramp, kSlots, mod, i, frames, &read, &moving)) {
            const float amount = Bounded(m_Ramp[kSlotAmount].m_fValue, 0.0f, 1.0f);
            const float low = Bounded(m_Ramp[kSlotLow].m_fValue, 0.0f, 2.0f);
            const float high = Bounded(m_Ramp[kSlotHi].m_fValue, 0.0f, 2.0f);
            const float hz = CrossoverHz(Bounded(m_Ramp[kSlotFreq].m_fValue, 0.0f, 1.0f));
            // "Amount" blends each spread with 1, and the half turns an unchanged band into 0.5.
            // "Low" 2 with "Amount" 0.5 gives 1.5 * 0.5 = 0.75, hence a width of 1.25 and a low
            // gain of 1 / 1.25 = 0.8.
            sp.SetBands((low * amount + (1.0f - amount)) * 0.5f, hz, (high * amount + (1.0f - amount)) * 0.5f,
                        lowFactor, highFactor);
            // Process subtracts the feedback term, so the negative coefficient adds pole times the
            // old state. Input and feedback weights sum to 1, which passes a constant signal at
            // full level.
            const float pole = std::exp(hz * -6.283185f / rate);
            sp.m_fInput = 1.0f - pole;
            sp.m_fFeedback = -pole;
        }

        float l = inL[i];
        float r = inR[i];
        sp.Process(l, r);
        controllers::PutSample(outL, i, l, peakL);
        if (outR) {
            controllers::PutSample(outR, i, r, peakR);
        }
    }
    stereofx::ClearFrom(o, outL, outR, frames);
    // An input that was not a number must not leave the lowpass stuck: it starts over.
    if (!std::isfinite(sp.m_fLowLeft)) sp.m_fLowLeft = 0.0f;
    if (!std::isfinite(sp.m_fLowRight)) sp.m_fLowRight = 0.0f;

    return controllers::CloseBlock(this, n, peakL, peakR);
}
