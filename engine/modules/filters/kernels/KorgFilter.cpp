#include "KorgFilter.h"

#include <cmath>

#include "HostTiming.h"

namespace {
// Highest design frequency as a multiple of the sample rate. The pre-warp tangent of the
// four-times-oversampled sections reaches pi/2 at twice the rate; frequencies beyond this act
// as this one. With the engine's 22000 Hz limit only rates below about 11.6 kHz reach it.
constexpr float kMaxRelativeHz = 1.9f;

// Control values are held inside their ranges; NaN counts as the low end.
void ClearStates(KorgFilter::Stage& st)
{
    st.W = st.Y = st.X = 0.0f;
}

// The loop input's saturator: u + (0.495 dr T(2 dr u) - u) sat. Small signals are scaled by
// 1 + (0.495 dr^2 - 1) sat, large ones tend to +-0.495 dr.
inline float Saturate(float u, float sat, float dr)
{
    return u + (0.495f * dr * SatShaper(2.0f * dr * u) - u) * sat;
}

// One stage, four sub-steps with the input x held, on the coefficients of co; returns the sum
// of the four sub-step outputs times the output scale (their mean divided by K).
template <bool HIGHPASS, bool SAT>
inline float RunStage(KorgFilter::Stage& st, const KorgFilter::Stage& co, float x, float sat, float dr)
{
    const float G = co.G, G2 = 2.0f * co.G;
    float W = st.W, Y = st.Y, X = st.X, sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        float d = (x - W) * G;   // input section
        const float l1 = W + d;
        W = l1 + d;
        if (!HIGHPASS) {
            float u = (co.betaA * Y + co.betaB * X + l1) * co.alpha0;
            if (SAT) u = Saturate(u, sat, dr);
            d = (u - Y) * G;   // forward section
            const float l2 = Y + d;
            Y = l2 + d;
            const float s = co.K * l2;
            X = X + (s - X) * G2;   // second loop section, only its state feeds back
            sum += s;
        } else {
            float u = (co.betaB * X + (x - l1) + co.betaA * Y) * co.K * co.alpha0;
            if (SAT) u = Saturate(u, sat, dr);
            d = (u - X) * G;   // second loop section
            const float lx = X + d;
            X = lx + d;
            const float s = u - lx;
            Y = Y + (s - Y) * G2;   // forward section, only its state feeds back
            sum += s;
        }
    }
    st.W = W;
    st.Y = Y;
    st.X = X;
    return sum * co.outScale;
}

// A stage with its own saturation and drive (ramps 2 and 3 of its block).
template <bool HIGHPASS>
inline float RunStageSat(KorgFilter::Stage& st, const KorgFilter::Stage& co, float x)
{
    const float sat = st.util.m_Ramp[2].m_fValue;
    if (sat == 0.0f) return RunStage<HIGHPASS, false>(st, co, x, 0.0f, 0.0f);
    const float dr = st.util.m_Ramp[3].m_fValue * 0.75f + 1.5f;
    return RunStage<HIGHPASS, true>(st, co, x, sat, dr);
}

void CopyCoefficients(KorgFilter::Stage& dst, const KorgFilter::Stage& src)
{
    dst.inG = src.inG;
    dst.fwdG = src.fwdG;
    dst.betaA = src.betaA;
    dst.loopG = src.loopG;
    dst.betaB = src.betaB;
    dst.alpha0 = src.alpha0;
    dst.K = src.K;
    dst.outScale = src.outScale;
    dst.G = src.G;
}
}   // namespace

KorgFilter::KorgFilter() : ResonantFilterCode("Korg")
{
    for (Stage& st : m_Stage) {
        st.util.Init();
        st.inG = st.fwdG = st.loopG = 1.0f;
        st.betaA = st.betaB = 1.0f;
        ClearStates(st);
        st.alpha0 = 1.0f;
        st.K = 1.0f;
        st.outScale = 0.25f;
        st.G = 1.0f;
        st.util.m_iLastModeIndex = -1;
    }
    KorgFilter::Reset();
    FinishConstruction("Korg");
}

// The first two of the resonant kernels' mode names, "Lowpass" and "Highpass", are this kernel's.
void KorgFilter::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 2);
}

void KorgFilter::Reset()
{
    for (Stage& st : m_Stage) {
        ClearStates(st);
        st.util.m_iLastModeIndex = -1;
    }
}

void KorgFilter::ComputeCoefficients(float cc, float rc, bool highpass)
{
    Stage& s1 = m_Stage[0];
    const float rate = g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
    float f = s1.util.PositionToFreq(cc);
    if (!(f >= 1.0f)) f = 1.0f;
    if (f > kMaxRelativeHz * rate) f = kMaxRelativeHz * rate;
    float curve = 1.0f;   // "Fixed Q"
    if (s1.util.m_iResoOption != 0) {   // "Analog Q": 0.5 at the bottom growing to 1 at the top
        const float c2 = cc * cc;
        curve = c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    float K = rc * 1.988f * curve;
    const float g = std::tan(f * 0.7853981f / rate);   // pre-warp at four times the rate
    const float N = 1.0f / (1.0f + g);
    const float G = g * N;
    if (highpass) {
        if (K < 0.1f) K = 0.1f;
        s1.betaA = N;
        s1.betaB = -G / (1.0f + g);
    } else {
        if (K < 0.001f) K = 0.001f;
        s1.betaA = (K - K * G) * N;
        s1.betaB = -N;
    }
    s1.alpha0 = 1.0f / (K * G * G + (1.0f - K * G));
    s1.K = K;
    s1.outScale = 0.25f / K;
    s1.G = s1.inG = s1.fwdG = s1.loopG = G;
}

template <bool HIGHPASS, bool FOURPOLE>
void KorgFilter::Run(int ch, const KFilterInputs& sig, float* out, int count, float cutoffOffset, float resoOffset,
                     float kybd, float sat, float drive, uint32_t* peak)
{
    Stage& s1 = m_Stage[0];
    Stage& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    KFilterUtil& u2 = s2.util;
    // The stage whose saturation and drive follow the parameters; with "4 Pole" the first
    // stage's fade to 0.
    KFilterUtil& us = FOURPOLE ? u2 : u1;
    const float *in = sig.in, *sm = sig.sm, *dm = sig.dm;
    uint32_t pk = *peak;

    for (int i = 0; i < count; ++i) {
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);
        if (FOURPOLE) r *= 0.86f;
        const float cc = FilterClamp(c, 0.0f, 1.0f);
        const float rc = FilterClamp(r, 0.0f, 1.0f);
        bool update = i == 0;
        if (!KRamp::SameBits(cc, u1.m_Ramp[0].m_fValue) || !KRamp::SameBits(rc, u1.m_Ramp[1].m_fValue)) update = true;
        u1.m_Ramp[0].m_fValue = cc;
        u1.m_Ramp[1].m_fValue = rc;

        us.m_Ramp[2].SetTarget(FilterClamp(sm ? sm[i] : sat, 0.0f, 1.0f));
        us.m_Ramp[3].SetTarget(FilterClamp(dm ? dm[i] : drive, 0.0f, 1.0f));
        u1.m_Ramp[2].Advance();
        u1.m_Ramp[3].Advance();

        if (u1.m_iModeIndex != u1.m_iLastModeIndex) {
            ClearStates(s1);
            u1.m_iLastModeIndex = u1.m_iModeIndex;
            update = true;
        }
        if (update) ComputeCoefficients(cc, rc, HIGHPASS);

        float y = RunStageSat<HIGHPASS>(s1, s1, in ? in[i] : 0.0f);
        if (FOURPOLE) {
            CopyCoefficients(s2, s1);
            u2.m_Ramp[2].Advance();
            u2.m_Ramp[3].Advance();
            if (u2.m_iModeIndex != u2.m_iLastModeIndex) {
                ClearStates(s2);
                u2.m_iLastModeIndex = u2.m_iModeIndex;
            }
            y = RunStageSat<HIGHPASS>(s2, s2, y);
        }
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > pk) pk = b;
    }
    *peak = pk;
}

void KorgFilter::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                        float resoOffset, float kybd, float sat, float drive)
{
    // Maps and key-tracking references are brought up to date even for an empty block.
    FilterPrepareStages(*this, m_Stage, false, m_iMode);

    float* out = FilterBlockOutput(output, ch, count);
    if (!out) return;

    const bool fourPole = m_iType != 0;
    const bool highpass = m_iMode != 0;
    if (fourPole) {   // the first stage's saturation fades out while the second one's acts
        m_Stage[0].util.m_Ramp[2].SetTarget(0.0f);
        m_Stage[0].util.m_Ramp[3].SetTarget(0.0f);
    }
    uint32_t peak = 0;
    if (highpass) {
        if (fourPole)
            Run<true, true>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak);
        else
            Run<true, false>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak);
    } else {
        if (fourPole)
            Run<false, true>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak);
        else
            Run<false, false>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak);
    }
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
