#include "StatevarFilter2.h"

#include <cmath>

#include "HostTiming.h"

namespace {
// Highest design frequency as a fraction of the sample rate. The tangent of the integrator
// gain changes sign at half the rate, which would make the filter unstable; frequencies
// beyond this act as this one. The default range (22000 Hz at 44100 Hz) stays below it.
constexpr double kMaxRelativeHz = 0.499;

void ClearStage(StatevarFilter2::Stage& st)
{
    st.ic1 = st.ic2 = 0.0;
    st.a1 = st.a2 = st.a3 = 0.0f;
    st.m0 = st.m1 = st.m2 = 0.0f;
    st.gain[0] = st.gain[1] = 1.0f;
}

// One filter step; with SAT the band-pass output goes through the saturator with amount sat,
// shaper input gain S = 4 Drive + 2 and normaliser 2 Drive + 1 (T(y) is about y / 2 for small y).
template <bool SAT>
inline double Step(StatevarFilter2::Stage& st, const StatevarFilter2::Stage& co, double x, float sat, float S,
                   float norm)
{
    const double e = x - st.ic2;
    double bp = co.a1 * st.ic1 + co.a2 * e;
    const double lp = st.ic2 + co.a2 * st.ic1 + co.a3 * e;
    if (SAT) bp += sat * (SatShaper(S * (float)bp) / norm - bp);
    st.ic1 = 2.0 * bp - st.ic1;
    st.ic2 = 2.0 * lp - st.ic2;
    return co.m0 * x + co.m1 * bp + co.m2 * lp;
}
}   // namespace

StatevarFilter2::StatevarFilter2() : ResonantFilterCode("Statevar2")
{
    for (Stage& st : m_Stage) {
        st.util.Init();
        ClearStage(st);
    }
    StatevarFilter2::Reset();
    FinishConstruction("Statevar2");
}

void StatevarFilter2::Reset()
{
    ClearStage(m_Stage[0]);
    ClearStage(m_Stage[1]);
}

void StatevarFilter2::ComputeCoefficients(float c, float r)
{
    Stage& s1 = m_Stage[0];
    const float rate = g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
    double hz = s1.util.PositionToFreq(c);
    if (!(hz > 0.0)) hz = 0.0;
    if (hz > kMaxRelativeHz * rate) hz = kMaxRelativeHz * rate;
    const float g = (float)std::tan(M_PI * hz / rate);
    float A = 1.0f;   // "Fixed Q"
    if (s1.util.m_iResoOption != 0) {   // "Analog Q": 0.5 at c = 0 growing to 1 at c = 1
        const float c2 = c * c;
        A = c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    const float k = 2.0f - 2.0f * root4a(r * 0.984252f * A);
    s1.a1 = 1.0f / (1.0f + g * (g + k));
    s1.a2 = g * s1.a1;
    s1.a3 = g * g * s1.a1;
    switch (s1.util.m_iModeIndex) {
    case 1:
        s1.m0 = 1.0f;
        s1.m1 = -k;
        s1.m2 = -1.0f;
        break;   // x - k bp - lp
    case 2:
        s1.m0 = 0.0f;
        s1.m1 = 1.0f;
        s1.m2 = 0.0f;
        break;   // band-pass
    case 3:
        s1.m0 = 1.0f;
        s1.m1 = -k;
        s1.m2 = 0.0f;
        break;   // x - k bp
    default:
        s1.m0 = 0.0f;
        s1.m1 = 0.0f;
        s1.m2 = 1.0f;
        break;   // low-pass
    }
}

void StatevarFilter2::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                             float resoOffset, float kybd, float sat, float drive)
{
    float* out = FilterBlockOutput(output, ch, count);
    if (!out) return;

    const int mode = BoundedMode(4);
    FilterPrepareStages(*this, m_Stage, false, mode);

    const float *in = sig.in, *sm = sig.sm, *dm = sig.dm;

    Stage& s1 = m_Stage[0];
    Stage& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    const bool twoStages = m_iType != 0;
    uint32_t peak = 0;

    for (int i = 0; i < count; ++i) {
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);
        if (m_iType == 1) r *= 0.5263158f;
        c = FilterClamp(c, 1e-6f, 1.0f);
        r = FilterClamp(r, 0.0f, 1.0f);
        bool update = i == 0;
        if (c != u1.m_Ramp[0].m_fValue || r != u1.m_Ramp[1].m_fValue) {
            u1.m_Ramp[0].m_fValue = c;
            u1.m_Ramp[1].m_fValue = r;
            update = true;
        }
        u1.m_Ramp[2].SetTarget(FilterClamp(sm ? sm[i] : sat, 0.0f, 1.0f));
        u1.m_Ramp[3].SetTarget(FilterClamp(dm ? dm[i] : drive, 0.0f, 1.0f));
        u1.m_Ramp[2].Advance();
        u1.m_Ramp[3].Advance();
        if (u1.m_iModeIndex != u1.m_iLastModeIndex) {
            s1.ic1 = s1.ic2 = 0.0;
            u1.m_iLastModeIndex = u1.m_iModeIndex;
            update = true;
        }
        if (update) ComputeCoefficients(c, r);

        const double x = in ? in[i] : 0.0f;
        const float satv = u1.m_Ramp[2].m_fValue;
        double y;
        if (satv != 0.0f) {
            const float D = u1.m_Ramp[3].m_fValue;
            const float S = 4.0f * D + 2.0f, norm = 2.0f * D + 1.0f;
            y = Step<true>(s1, s1, x, satv, S, norm);
            if (twoStages) {
                s2.util.m_Ramp[2].m_fValue = satv;
                s2.util.m_Ramp[3].m_fValue = D;
                y = Step<true>(s2, s1, y, satv, S, norm);
            }
        } else {
            y = Step<false>(s1, s1, x, 0.0f, 0.0f, 1.0f);
            if (twoStages) y = Step<false>(s2, s1, y, 0.0f, 0.0f, 1.0f);
        }
        const float yf = (float)y;
        out[i] = yf;
        const uint32_t b = FilterMagnitudeBits(yf);
        if (b > peak) peak = b;
    }
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
