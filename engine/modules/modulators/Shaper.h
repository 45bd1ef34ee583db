#pragma once
// "Shaper": maps its input through a curve drawn in the editor. The input (scaled by k = 0.5,
// or 1 with "Unity Gain") plus "Bias" becomes a lookup position 0..1, the curve gives a value
// 0..1 there, and that value is mapped back to the signal range, optionally smoothed and
// mixed with the unshaped input ("Amount"). The curve is a breakpoint list (time = position,
// value, curve, tension) interpolated per segment "Linear", "Exp", "Cubic" or "Hermite".
// Without an input the output is the cleared buffer.
//
// Voice clones and the right-channel twin render their master's curve, so editing it changes
// every voice at once.
#include "Containers.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"

class CParam;

class CShaper : public TModule<CShaper> {
public:
    CShaper();

    // The curve first, then the module word and the parameters.
    void Save(CStorage* storage) override;
    // The curve (bounded: no point values that are not finite, a known interpolation mode),
    // the module word and parameters, then "Mode" from the curve's interpolation mode.
    void Load(CStorage* storage) override;
    void Reset() override;
    // The parameters, then the whole curve of the other shaper.
    void CopyParams(CMachine* other) override;
    // A voice (or twin) renders the curve of the module it belongs to.
    void InitVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    enum Interpolation { kLinear = 0, kExp = 1, kCubic = 2, kHermite = 3 };
    static constexpr int kRampSteps = 4096;

    // The curve's value at a lookup position 0..1 for the given slope; `previous` is returned
    // for an unknown interpolation mode. At most `count` points (bounded to 0..100) are read.
    static float CurveValue(const CEnvelopeContainer& curve, int count, int mode, float pos, float slope,
                            float previous);
    // The smoothing coefficient per frame of a "Smooth" value at the given frame duration
    // (1 / sample rate); 0.5 and above means no smoothing.
    static float SmoothingCoefficient(float smooth, float frameTime);

    CParam* m_pSlope;
    CParam* m_pBias;
    CParam* m_pSmooth;
    CParam* m_pAmount;
    CParam* m_pBipolar;
    CParam* m_pMode;
    CParam* m_pUnityGain;

    CEnvelopeContainer m_Curve;   // the curve this module owns (the identity at first)
    KRamp m_Ramp[4];   // Slope, Bias, Smooth, Amount
    CEnvelopeContainer* m_pCurveSource;   // the curve rendered: own, or the master's
    CSignalBuffer* m_pInput;   // the input pulled in this block (the twin reads its master's)
    // The last frame's lookup position 0..1, written once per block: the panel's marker polls it
    // on the main thread while the render writes it, a relaxed word.
    RelaxedWord<float> m_fLookup;
    float m_fSmoothed;   // state of the "Smooth" low-pass
    float m_fCurveValue;   // last curve value (kept by an unknown mode)
    float m_fCoefficient;   // smoothing coefficient of the current knob values
    float m_fAmountValue;   // "Amount" as taken on the last frame a knob moved
};
