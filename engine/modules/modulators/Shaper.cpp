/*
 * Shapes an input signal sample by sample through a breakpoint curve. GetData turns a scaled,
 * biased sample into a curve position, CurveValue finds the segment and interpolates in it, and
 * the result is smoothed, mapped back to the input's scale and mixed with the input. The
 * interpolation comes from the curve's own m_iFlag, not from the Mode parameter, which Load sets
 * to match. Voices and the twin read the curve through m_pCurveSource, and the twin takes its
 * input from the master, which must have pulled it first.
 */
#include "Shaper.h"

#include <cmath>
#include <cstring>

#include "BreakpointUtil.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

// Every field of a curve after its type, as an editor copy takes them, with a point count
// outside the points kept within them.
void CopyCurve(CEnvelopeContainer& to, const CEnvelopeContainer& from)
{
    if (&to == &from) return;
    CopyContainerData(to, from);
    to.m_iCount = ClampInt(to.m_iCount, 0, kEnvelopeMaxPoints);
}

float Clamp01(float x)
{
    return ClampValue(x, 0.0f, 1.0f);
}

constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CShaper::m_pSlope, "Slope", nullptr, kParamKnob | kParamStereoPair, -1.0f, 1.0f, 0.0f),
    Param(&CShaper::m_pBias, "Bias", nullptr, kParamKnob | kParamStereoPair, -1.0f, 1.0f, 0.0f),
    Param(&CShaper::m_pSmooth, "Smooth", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(&CShaper::m_pAmount, "Amount", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f),
    Param(&CShaper::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CShaper::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 3.0f, 2.0f),
    Param(&CShaper::m_pUnityGain, "Unity Gain", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CShaper::CShaper()
{
    MakeParams(kParams);

    // The identity: (0, 0) to (1, 1), curve 1 and tension 1.
    const float identity[2][4] = {{0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    std::memcpy(m_Curve.m_Points, identity, sizeof identity);
    m_Curve.m_iCount = 2;
    m_Curve.m_iMarker1 = 0;
    m_Curve.m_iMarker2 = 1;
    // The curve's interpolation agrees with "Mode" from the start: loading sets "Mode" from the
    // curve, so a new module saved and loaded again saves the same bytes.
    m_Curve.m_iFlag = kCubic;

    for (KRamp& r : m_Ramp) r.Init(kRampSteps);
    m_pCurveSource = nullptr;
    m_pInput = nullptr;
    m_fCoefficient = 1.0f;
    m_fAmountValue = 1.0f;

    m_bSource = 0;   // silent without an input
    m_iModeMask = 15;
    FinishModule("Shaper", "Shaper", kMachineStereoChoice | kMachineModulator);
}

void CShaper::Save(CStorage* s)
{
    if (!s) return;
    // Load reads in this same order, curve then module, so the two have to change together.
    m_Curve.Save(s);
    CMachine::Save(s);
}

void CShaper::Load(CStorage* s)
{
    if (!s) return;
    m_Curve.Load(s);
    // Stored points are untrusted: values that are not finite become 0, and a mode no
    // writer produces becomes the nearest known one.
    m_Curve.m_iCount = ClampInt(m_Curve.m_iCount, 0, kEnvelopeMaxPoints);
    for (int i = 0; i < m_Curve.m_iCount; i++)
        for (float& f : m_Curve.m_Points[i])
            if (!std::isfinite(f)) f = 0.0f;
    m_Curve.m_iFlag = ClampInt(m_Curve.m_iFlag, kLinear, kHermite);
    CMachine::Load(s);
    // Comes after CMachine::Load, which reads the parameters and would otherwise overwrite this
    // value.
    if (m_pMode) m_pMode->SetValue((float)m_Curve.m_iFlag);
}

void CShaper::Reset()
{
    CMachine::Reset();
    m_fLookup = 0.0f;
    m_fSmoothed = 0.0f;
    m_fCurveValue = 0.0f;
}

void CShaper::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    if (CShaper* o = dynamic_cast<CShaper*>(other)) CopyCurve(m_Curve, o->m_Curve);
}

void CShaper::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    // A clone of a clone takes over the source its master uses, so the pointer leads to the owning
    // module's curve. The curve is borrowed and must outlive this voice.
    if (CShaper* m = dynamic_cast<CShaper*>(master))
        m_pCurveSource = m->m_pCurveSource ? m->m_pCurveSource : &m->m_Curve;
}

float CShaper::SmoothingCoefficient(float smooth, float frameTime)
{
    // The exponent falls from 16.6 to 0 as Smooth rises, and frameTime keeps the speed the same
    // across sample rates. At 44100 Hz, Smooth 0 gives about 0.51 and Smooth 0.5 about 0.0022.
    float x = 16.6f - 16.6f * smooth;
    return 1.0f - exp2a(-0.45323598f * exp2a(x) * frameTime);
}

float CShaper::CurveValue(const CEnvelopeContainer& curve, int count, int mode, float pos, float slope, float previous)
{
    const int np = ClampInt(count, 0, kEnvelopeMaxPoints);
    const float(*p)[4] = curve.m_Points;
    if (np < 2) return np == 1 ? p[0][1] : 0.0f;

    int a = 0;
    // Finds the last point at or before pos: with times 0, 0.25, 0.5, 1 and pos 0.6, j stops at 2
    // and the segment runs from 0.5 to 1. A pos that is not a number ends at the last point's
    // value.
    if (!(pos < p[1][0])) {
        int j = 1;
        while (j + 1 < np && !(pos < p[j + 1][0])) j++;
        if (j + 1 >= np) return p[np - 1][1];   // at or past the last point
        a = j;
    }
    const int b = a + 1;
    const float ta = p[a][0], va = p[a][1], ca = p[a][2], wa = p[a][3];
    const float vb = p[b][1];
    const float d = p[b][0] - ta;
    if (!(d > 0.0f)) return vb;   // points out of order: the segment's end value
    float u = (pos - ta) / d;
    if (u < 0.0f) u = 0.0f;
    if (u > 1.0f) u = 1.0f;

    switch (mode) {
    case kLinear: return va + (vb - va) * u;
    case kExp: {
        if (ca >= 0.0f) {
            // Raises u to the power curve * (slope + 1): curve 2, slope 0 and u = 0.5 give 0.25.
            float e = ClampValue(ca * (slope + 1.0f), 0.0f, 40.0f);
            float l = log2a(u) * e;
            float P = exp2a(l > -125.0f ? l : -125.0f);
            if (P < 1e-15f) P = 0.0f;
            return va + (vb - va) * P;
        }
        // A negative curve mirrors the shape: curve -2, slope 0 and u = 0.5 give 1 - 0.25 = 0.75.
        float e = ClampValue(-ca * (slope + 1.0f), 0.0f, 40.0f);
        float l = log2a(1.0f - u) * e;
        float P = exp2a(l > -125.0f ? l : -125.0f);
        float Q = P < 1e-15f ? 1.0f : 1.0f - P;
        return va + (vb - va) * Q;
    }
    case kCubic: {
        // Slope 0 with tension 1 gives g = 0.5, which makes s1 = s2 = u and m the midpoint, so the
        // segment is a straight line; the constructor's identity curve relies on this. Slope -1
        // gives g = 1 and a fast start, slope 1 gives g = 0 and a slow one.
        float g = Clamp01((0.5f - 0.5f * slope) * wa);
        float s1 = u * u + 2.0f * g * u * (1.0f - u);
        float s2 = s1 * s1 + 2.0f * g * s1 * (1.0f - s1);
        float m = va + g * (vb - va);
        float r = 1.0f - s2;
        return r * r * va + 2.0f * s2 * r * m + s2 * s2 * vb;
    }
    case kHermite: {
        float vp = p[a > 0 ? a - 1 : 0][1];
        // The next value is the point after the segment only up to the third-last segment;
        // later segments use their own end value (stored curves are drawn with this shape).
        float vn = a < np - 3 ? p[a + 2][1] : vb;
        float g = Clamp01((0.5f - 0.5f * slope) * wa);
        float s1 = u * u + 2.0f * g * u * (1.0f - u);
        float k1 = 0.5f * (vb - vp);
        // k1 is the steepness at the segment's start. k1 + k2 + k3 comes to vb - va, so the curve
        // meets vb at s1 = 1 whatever the slope.
        float k3 = 1.5f * (va - vb) + 0.5f * slope * (vn - vp);
        float k2 = (vp - va) + k1 - k3;
        return ((k3 * s1 + k2) * s1 + k1) * s1 + va;
    }
    default: return previous;
    }
}

CSignalBuffer* CShaper::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return IsTwin() ? nullptr : ClearOutput(n);   // a parameter could not be created

    const bool twin = IsTwin();
    CShaper* master = twin ? dynamic_cast<CShaper*>(m_pMaster) : nullptr;
    if (!twin && !m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);
    if (!m_pCurveSource) m_pCurveSource = master ? &master->m_Curve : &m_Curve;

    CSignalBuffer* in;
    if (twin) {
        in = master ? master->m_pInput : nullptr;
    } else {
        in = ProcessInput(n);
        m_pInput = in;
    }
    float* out = GetOutputBuffer(n);
    if (!out) return twin ? nullptr : EndProcess();
    const float* x = in ? (twin ? in->m_pRight : in->m_pLeft) : nullptr;
    const int inFrames = in ? (in->m_iLength < n ? in->m_iLength : n) : 0;

    CParam* knobs[4] = {m_pSlope, m_pBias, m_pSmooth, m_pAmount};
    TargetKnobs(*this, m_Ramp, knobs, 4, n);
    EvaluateOutputLevel(n);
    ProcessChained(n);

    const float* mod[4];
    const bool modulated = KnobCursors(*this, mod, 4);
    const bool bipolar = m_pBipolar->m_fValue > 0.0f;
    const CEnvelopeContainer& curve = *m_pCurveSource;
    const int mode = curve.m_iFlag;
    const int count = ClampInt(curve.m_iCount, 0, kEnvelopeMaxPoints);   // read once per block
    const float k = m_pUnityGain->m_fValue > 0.0f ? 1.0f : 0.5f;
    const float frameTime = 1.0f / (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);

    float value[4] = {};
    float lookup = m_fLookup;
    for (int i = 0; i < n; i++) {
        // StepKnobs has to stand first: it steps the ramps and fills value, and a true term before
        // it would skip the call.
        const bool changed = StepKnobs(m_Ramp, mod, i, value, knobs) || i == 0 || modulated;
        if (changed) {
            m_fCoefficient = SmoothingCoefficient(value[2], frameTime);
            m_fAmountValue = value[3];
        }
        const float slope = value[0], bias = value[1], A = m_fAmountValue;

        const float xi = (i < inFrames ? x[i] : 0.0f) * k;
        const float p = bias + xi;
        // Bipolar maps -1..1 to 0..1 and unipolar maps -1..0 there, so with no bias a zero input
        // reads the curve's middle or its right end.
        const float pos = Clamp01(bipolar ? p * 0.5f + 0.5f : p + 1.0f);
        lookup = pos;

        float y = CurveValue(curve, count, mode, pos, slope, m_fCurveValue);
        m_fCurveValue = y;
        if (m_fCoefficient < 0.5f) y = m_fSmoothed + (y - m_fSmoothed) * m_fCoefficient;
        // Stored with smoothing off too, so turning it on starts from the current level.
        m_fSmoothed = y;

        // Undoes the position mapping and the scale k. Bipolar, with the identity curve and Amount
        // 1, x = 0.8 and k = 0.5 give xi = 0.4, y = 0.7, 1.4 - 1 = 0.4, and 0.4 / 0.5 = 0.8 again.
        out[i] = (((bipolar ? 2.0f * y : y) - 1.0f) * A + xi * (1.0f - A)) / k;
    }
    if (n > 0) m_fLookup = lookup;

    ApplyOutputGain(n);
    if (twin) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
