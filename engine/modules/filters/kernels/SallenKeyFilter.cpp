#include "SallenKeyFilter.h"

#include <cmath>

#include "HostTiming.h"

namespace {
enum { kLowpass = 0, kHighpass = 1, kBandpass = 2, kNotch = 3 };

// Highest design frequency as a fraction of the sample rate. Above half the rate (theta beyond
// pi/4) the first state's own term 1 - 2 (a + b) leaves the unit circle at full resonance, so
// the filter is held stable only through the second state, and the saturation, which bounds
// that state, lets the first one run away; at the rate itself sin 2 theta changes sign.
// Frequencies beyond this act as this one. With the engine's 22000 Hz limit only rates below
// 44 kHz reach it.
constexpr float kMaxRelativeHz = 0.5f;

// Control values are held inside their ranges; NaN counts as the low end.
// The saturation level keeps its sign (a negative level saturates as its square does); NaN
// is no saturation.
inline float ClampLevel(float v)
{
    if (v != v) return 0.0f;
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

// The sat shaper in double precision, for the state value.
inline double SatShaperD(double y)
{
    const double a = y < 0.0 ? -y : y;
    if (a > 1.0e100) return y < 0.0 ? -1.0 : 1.0;
    const double y2 = y * y;
    return y * (y2 + 3.0 * a + 6.0) / (a * y2 + 3.0 * y2 + 6.0 * a + 12.0);
}

void ClearCoefficients(SallenKeyFilter::Stage& st)
{
    st.k = 0.0f;
    st.bLp1 = st.bBp1 = st.bHp1 = 0.0f;
    st.bLp2 = st.bBp2 = st.bHp2 = 0.0f;
    st.a11 = st.a12 = st.a21 = st.a22 = 0.0f;
}

// The ten coefficients of a stage from its feedback k and the two sines.
void SetCoefficients(SallenKeyFilter::Stage& st, float k, float sinTheta, float sin2Theta)
{
    const float D = 1.0f / ((2.0f - k) * sin2Theta + 2.0f);
    const float a = 2.0f * D * (sinTheta * sinTheta);
    const float b = D * sin2Theta;
    st.k = k;
    st.bLp1 = a * (1.0f - k) + b;
    st.bBp1 = -a - b;
    st.bHp1 = (1.0f - k) * b + a;
    st.bLp2 = a;
    st.bBp2 = b;
    st.bHp2 = -a - (2.0f - k) * b;
    st.a11 = -a - b;
    st.a12 = -k * b;
    st.a21 = b;
    st.a22 = -a - (1.0f - k) * b;
}

// The saturation of a stage after a half step: pulls s2 towards T(2 s2 Gd) / (T(2 Gd) + 0.01)
// by 0.8 sigma^2 theta.
struct KSaturation {
    double pull;   // 0.8 x (sigma^2 theta)
    double gain;   // 2 Gd
    double norm;   // 1 / (T(2 Gd) + 0.01)
};

// One stage on the input u: two half steps with u held; returns the mean of their outputs.
template <int MODE, bool SAT>
inline float RunStage(SallenKeyFilter::Stage& st, float u, const KSaturation& sat)
{
    float b1, b2;
    switch (MODE) {
    case kLowpass:
        b1 = st.bLp1;
        b2 = st.bLp2;
        break;
    case kHighpass:
        b1 = st.bHp1;
        b2 = st.bHp2;
        break;
    case kBandpass:
        b1 = st.bBp1;
        b2 = st.bBp2;
        break;
    default:
        b1 = st.bLp1 + st.bHp1;
        b2 = st.bLp2 + st.bHp2;
        break;
    }
    const double b1u = (double)(b1 * u), b2u = (double)(b2 * u);
    const double a11 = st.a11, a12 = st.a12, a21 = st.a21, a22 = st.a22;
    double s1 = st.s1, s2 = st.s2;
    float h[2];
    for (int half = 0; half < 2; ++half) {
        const double d1 = a11 * s1 + a12 * s2 + b1u;
        const double d2 = a21 * s1 + a22 * s2 + b2u;
        const bool addInput = MODE == kHighpass || MODE == kNotch;
        h[half] = (float)(addInput ? d2 + s2 + (double)u : d2 + s2);
        s1 += 2.0 * d1;
        s2 += 2.0 * d2;
        if (SAT) s2 = s2 + sat.pull * (SatShaperD(sat.gain * s2) * sat.norm - s2);
    }
    st.s1 = s1;
    st.s2 = s2;
    return (h[1] + h[0]) * 0.5f;
}

template <int MODE>
inline float RunStage1(SallenKeyFilter::Stage& st, float u, float sigma, float delta)
{
    const KSaturation none = {0.0, 0.0, 0.0};
    if (sigma == 0.0f) return RunStage<MODE, false>(st, u, none);
    const float Gd = 4.0f * delta + 1.0f;
    KSaturation s;
    s.pull = 0.8 * (double)(sigma * sigma * st.theta);
    s.gain = 2.0 * (double)Gd;
    s.norm = 1.0 / ((double)SatShaper(2.0f * Gd) + 0.01);
    return RunStage<MODE, true>(st, u, s);
}

float RunMode(int mode, SallenKeyFilter::Stage& st, float u, float sigma, float delta)
{
    switch (mode) {
    case kLowpass: return RunStage1<kLowpass>(st, u, sigma, delta);
    case kHighpass: return RunStage1<kHighpass>(st, u, sigma, delta);
    case kBandpass: return RunStage1<kBandpass>(st, u, sigma, delta);
    default: return RunStage1<kNotch>(st, u, sigma, delta);
    }
}

float RunModeLinear(int mode, SallenKeyFilter::Stage& st, float u)
{
    const KSaturation none = {0.0, 0.0, 0.0};
    switch (mode) {
    case kLowpass: return RunStage<kLowpass, false>(st, u, none);
    case kHighpass: return RunStage<kHighpass, false>(st, u, none);
    case kBandpass: return RunStage<kBandpass, false>(st, u, none);
    default: return RunStage<kNotch, false>(st, u, none);
    }
}
}   // namespace

SallenKeyFilter::SallenKeyFilter() : ResonantFilterCode("SallenKey")
{
    for (Stage& st : m_Stage) {
        st.util.Init();
        st.s1 = st.s2 = 0.0;
        st.sinTheta = st.sin2Theta = st.theta = 0.0f;
        ClearCoefficients(st);
    }
    SallenKeyFilter::Reset();
    FinishConstruction("SallenKey");
}

void SallenKeyFilter::Reset()
{
    for (Stage& st : m_Stage) {
        st.s1 = st.s2 = 0.0;
        ClearCoefficients(st);
    }
}

void SallenKeyFilter::DeriveStage(Stage& dst, const Stage& src, bool copyLevels, float feedbackScale)
{
    dst.sinTheta = src.sinTheta;
    dst.sin2Theta = src.sin2Theta;
    dst.theta = src.theta;
    if (feedbackScale == 1.0f) {
        dst.k = src.k;
        dst.bLp1 = src.bLp1;
        dst.bBp1 = src.bBp1;
        dst.bHp1 = src.bHp1;
        dst.bLp2 = src.bLp2;
        dst.bBp2 = src.bBp2;
        dst.bHp2 = src.bHp2;
        dst.a11 = src.a11;
        dst.a12 = src.a12;
        dst.a21 = src.a21;
        dst.a22 = src.a22;
    } else {
        SetCoefficients(dst, feedbackScale * src.k, src.sinTheta, src.sin2Theta);
    }
    dst.util.m_iModeIndex = src.util.m_iModeIndex;
    if (dst.util.m_iModeIndex != dst.util.m_iLastModeIndex) {
        dst.s1 = dst.s2 = 0.0;
        dst.util.m_iLastModeIndex = dst.util.m_iModeIndex;
    }
    dst.util.m_Ramp[2].m_fValue = copyLevels ? src.util.m_Ramp[2].m_fValue : 0.0f;
    dst.util.m_Ramp[3].m_fValue = copyLevels ? src.util.m_Ramp[3].m_fValue : 0.0f;
}

void SallenKeyFilter::ComputeCoefficients(float c, float rho)
{
    Stage& s1 = m_Stage[0];
    const float rate = g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
    float f = s1.util.PositionToFreq(c);
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > kMaxRelativeHz * rate) f = kMaxRelativeHz * rate;
    const float theta = f * 1.5707963f / rate;
    s1.theta = theta;
    s1.sinTheta = std::sin(theta);
    s1.sin2Theta = std::sin(2.0f * theta);
    float comp = 1.0f;   // "Fixed Q"
    if (s1.util.m_iResoOption == 1) {   // "Analog Q": 0.5 at the bottom growing to 1 at the top
        const float c2 = c * c;
        comp = c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    const float r = root4a(rho) * 0.99f * comp;
    SetCoefficients(s1, 2.0f * r, s1.sinTheta, s1.sin2Theta);
}

void SallenKeyFilter::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                             float resoOffset, float kybd, float sat, float drive)
{
    if (m_iMode < 0 || m_iMode > 3) return;   // no such mode: nothing is processed
    const int mode = m_iMode;
    FilterPrepareStages(*this, m_Stage, false, mode);

    Stage& s1 = m_Stage[0];
    Stage& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    float* out = FilterChannel(output, ch);
    if (!out || count <= 0) {
        u1.m_bChanged = 0;
        return;
    }
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;

    const float *in = sig.in, *sm = sig.sm, *dm = sig.dm;
    const bool fourPole = m_iType != 0;
    uint32_t peak = 0;

    for (int i = 0; i < count; ++i) {
        float c, rho;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &rho);
        c = FilterClamp(c, 1e-6f, 1.0f);
        rho = FilterClamp(rho, 0.0f, 1.0f);
        bool update = i == 0;
        if (!KRamp::SameBits(c, u1.m_Ramp[0].m_fValue) || !KRamp::SameBits(rho, u1.m_Ramp[1].m_fValue)) {
            u1.m_Ramp[0].m_fValue = c;
            u1.m_Ramp[1].m_fValue = rho;
            update = true;
        }
        u1.m_Ramp[2].SetTarget(ClampLevel(sm ? sm[i] : sat));
        u1.m_Ramp[3].SetTarget(FilterClamp(dm ? dm[i] : drive, 0.0f, 1.0f));
        u1.m_Ramp[2].Advance();
        u1.m_Ramp[3].Advance();
        if (u1.m_iModeIndex != u1.m_iLastModeIndex) {
            s1.s1 = s1.s2 = 0.0;
            u1.m_iLastModeIndex = u1.m_iModeIndex;
            update = true;
        }
        if (update) ComputeCoefficients(c, rho);
        if (fourPole) DeriveStage(s2, s1, false, 0.707f);

        float y = RunMode(mode, s1, in ? in[i] : 0.0f, u1.m_Ramp[2].m_fValue, u1.m_Ramp[3].m_fValue);
        if (fourPole) y = RunModeLinear(mode, s2, y);
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;
    }
    u1.m_bChanged = 0;
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
