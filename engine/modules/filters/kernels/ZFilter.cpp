#include "ZFilter.h"

#include <cmath>

#include "HostTiming.h"

namespace {
// Highest design frequency as a fraction of the sample rate. The biquad runs at twice the rate,
// so its tangent grows without bound at the sample rate itself; frequencies beyond this act as
// this one. The engine's frequency limits at usual rates stay far below it.
constexpr double kMaxRelativeHz = 0.98;

void ClearState(ZFilter::Stage& st)
{
    st.y1 = st.y2 = st.x1 = st.x2 = 0.0f;
    st.b0 = st.b1 = st.b2 = st.a1 = st.a2 = 0.0f;
}

// Two sub-steps at the doubled rate with x held; returns their mean.
inline float Run(ZFilter::Stage& st, const ZFilter::Stage& co, float x)
{
    const float ya = co.b0 * x + co.b1 * st.x1 + co.b2 * st.x2 - co.a1 * st.y1 - co.a2 * st.y2;
    const float yb = (co.b0 + co.b1) * x + co.b2 * st.x1 - co.a1 * ya - co.a2 * st.y1;
    st.x1 = st.x2 = x;
    st.y2 = ya;
    st.y1 = yb;
    return (ya + yb) * 0.5f;
}
}   // namespace

ZFilter::ZFilter() : ResonantFilterCode("Statevar")
{
    for (Stage& st : m_Stage) {
        st.util.Init();
        st.cutoffSmoother.Init(64);
        st.resoSmoother.Init(64);
        ClearState(st);
    }
    ZFilter::Reset();
    FinishConstruction("Statevar");
}

void ZFilter::Reset()
{   // the first stage only
    ClearState(m_Stage[0]);
    m_Stage[0].util.m_iLastModeIndex = -1;
}

void ZFilter::ComputeCoefficients(float S, float I, float J)
{
    Stage& s1 = m_Stage[0];
    const double rate = g_iSampleRate > 0 ? (double)g_iSampleRate : (double)kDefaultSampleRate;
    double hz = s1.util.PositionToFreq(I);
    if (!(hz > 0.0)) hz = 0.0;
    if (hz > kMaxRelativeHz * rate) hz = kMaxRelativeHz * rate;
    const float t = (float)std::tan(M_PI * hz / (2.0 * rate));   // pre-warped for the doubled rate
    float A = 1.0f;   // "Fixed Q"
    if (s1.util.m_iResoOption != 0) {   // "Analog Q"
        const float S2 = S * S;
        A = S2 * 0.5f / (S2 * 0.99f + 0.00999999f) + 0.5f;
    }
    const float K = J * A;
    const float t2 = t * t;
    const int mode = s1.util.m_iModeIndex;
    float tq;   // t / Q
    if (mode == 2)
        tq = t / (10.0f * K + 0.5f);
    else if (mode == 3)
        tq = t / (1.0000001f - K);
    else
        tq = t / (20.0f * K + 0.7f);
    const float n = 1.0f / (1.0f + t2 + tq);
    s1.a1 = (2.0f * t2 - 2.0f) * n;
    s1.a2 = (1.0f - tq + t2) * n;
    switch (mode) {
    case 1:
        s1.b0 = n;
        s1.b1 = -2.0f * n;
        s1.b2 = n;
        break;
    case 2: {   // the gain moves with the cutoff position: t at I = 0, t n at I = 1
        const float I2 = I * I;
        const float g = t / (I2 * (1.0f + t2 + tq) + (1.0f - I2));
        s1.b0 = g;
        s1.b1 = 0.0f;
        s1.b2 = -g;
        break;
    }
    case 3:
        s1.b0 = (1.0f + t2) * n;
        s1.b1 = (2.0f * t2 - 2.0f) * n;
        s1.b2 = (1.0f + t2) * n;
        break;
    default:
        s1.b0 = t2 * n;
        s1.b1 = 2.0f * t2 * n;
        s1.b2 = t2 * n;
        break;
    }
}

void ZFilter::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                     float resoOffset, float kybd, float sat, float drive)
{
    float* out = FilterBlockOutput(output, ch, count);
    if (!out) return;

    const int mode = BoundedMode(4);
    FilterPrepareStages(*this, m_Stage, true, mode);

    const float *in = sig.in, *sm = sig.sm, *dm = sig.dm;

    Stage& s1 = m_Stage[0];
    Stage& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    const bool twoStages = m_iType == 1;
    const float resoScale = twoStages ? (mode < 2 ? 0.2222222f : 0.3535f) : 0.5f;
    uint32_t peak = 0;

    for (int i = 0; i < count; ++i) {
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);

        // Sat and Drive are followed but do not act on the sound.
        u1.m_Ramp[2].SetTarget(FilterClamp(sm ? sm[i] : sat, 0.0f, 1.0f));
        u1.m_Ramp[3].SetTarget(FilterClamp(dm ? dm[i] : drive, 0.0f, 1.0f));
        u1.m_Ramp[2].Advance();
        u1.m_Ramp[3].Advance();
        s2.util.m_Ramp[2].m_fValue = u1.m_Ramp[2].m_fValue;
        s2.util.m_Ramp[3].m_fValue = u1.m_Ramp[3].m_fValue;

        const float S = FilterClamp(c, 1e-6f, 1.0f);
        const float F = FilterClamp(r * resoScale, 0.0f, 1.0f);
        bool changed = i == 0;
        if (S != u1.m_Ramp[0].m_fValue || F != u1.m_Ramp[1].m_fValue) changed = true;
        u1.m_Ramp[0].m_fValue = S;
        u1.m_Ramp[1].m_fValue = F;
        if (twoStages) {
            s2.util.m_Ramp[0].m_fValue = S;
            s2.util.m_Ramp[1].m_fValue = F;
        }
        if (u1.m_iModeIndex != u1.m_iLastModeIndex) {
            ClearState(s1);
            u1.m_iLastModeIndex = u1.m_iModeIndex;
            changed = true;
        }

        const float lastI = s1.cutoffSmoother.m_fValue, lastJ = s1.resoSmoother.m_fValue;
        const bool moving = s1.cutoffSmoother.IsIdle() || s1.cutoffSmoother.IsRunning() || s1.resoSmoother.IsIdle() ||
            s1.resoSmoother.IsRunning();
        s1.cutoffSmoother.SetTarget(S);
        s1.resoSmoother.SetTarget(F);
        s1.cutoffSmoother.Advance();
        s1.resoSmoother.Advance();
        const float I = s1.cutoffSmoother.m_fValue, J = s1.resoSmoother.m_fValue;
        if (changed || moving || I != lastI || J != lastJ) ComputeCoefficients(S, I, J);

        const float x = in ? in[i] : 0.0f;
        float y = Run(s1, s1, x);
        if (twoStages) y = Run(s2, s1, y);
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;
    }
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
