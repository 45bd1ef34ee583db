#include "Filter303.h"

#include <cmath>

namespace {
const char* const kModeNames[4] = {"Lowpass", "Highpass", "Bandpass", "Notch"};

inline float Clamp(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo;   // NaN counts as the low end
    return v > hi ? hi : v;
}

// The voice pitch as it enters the damping: its magnitude, held to the top of the engine's
// frequency range (far beyond it, or below 0, the damping turns into gain and the stage runs
// away). A NaN reads 0, as no pitch.
inline float DampingPitch(float hz)
{
    const float a = std::fabs(hz);
    if (!(a <= 22000.0f)) return a > 22000.0f ? 22000.0f : 0.0f;
    return a;
}
}   // namespace

void K303Filter2::FillCurve()
{
    const double h = 1.5707963267948966;
    for (int i = 0; i < 65; ++i) {
        const double x = (double)((float)i / 64.0f);
        curve[i] = (float)std::sin(h * std::sin(h * std::sin(h * std::sin(h * x))));
    }
}

float K303Filter2::Step(float u, float pitch, float G, float rc, float sigma, float delta)
{
    const float g = 0.5f * G;
    const float x64 = 64.0f * G;
    const int i = (int)x64;
    const float t = i >= 64 ? curve[64] : curve[i] + (curve[i + 1] - curve[i]) * (x64 - (float)i);
    const float fb = t * (0.023f + 9.523809e-6f * pitch) + ((0.99f - 2.2108843e-5f * pitch) * rc - 1.0f);
    const float q = fb * g;
    const float Gd = 4.0f * delta + 1.0f;
    const bool saturate = sigma > 0.0f;
    const float amount = (sigma * sigma) * g;
    const float norm = 0.5f * Gd + 1.0f;
    auto sat = [&](float w) { return saturate ? w + amount * (SatShaper(2.0f * w * Gd) / norm - w) : w; };

    // First integration.
    const float w0 = ((u - s1) - g * s2) * g + s2;
    const float w1 = w0 + q * w0;
    const float w2 = w1 + q * w1;
    s1 = ((w1 + w0) + w2) * g + s1;
    float e = w2 * fb;
    s2 = sat(w2);
    // Second integration.
    float m = e * g + s2;
    const float v = m + q * m;
    const float a = v * g;
    const float R = (m * g + s1) + a;
    const float U = v + ((u - a) - R) * g;
    const float X = U + q * U;
    const float Y = X + q * X;
    s1 = ((X + U) + Y) * g + R;
    e = Y * fb;
    s2 = sat(Y);
    // Third integration.
    m = e * g + s2;
    e = fb * m;
    s2 = e * g + m;
    s1 = (m + s2) * g + s1;

    return util.m_iModeIndex == 0 ? s1 : u - s1;
}

template <class STAGE>
Filter303<STAGE>::Filter303() : FilterCode("Lowpass1")
{
    for (STAGE& st : m_Stage) {
        st.util.Init();
        st.FillCurve();
        st.s1 = st.s2 = 0.0f;
        st.cutoffNorm = 0.0f;
        st.resCoef = 0.0f;
    }
    Filter303::Reset();
    FinishConstruction("Lowpass1");
}

template <class STAGE>
Filter303<STAGE>::~Filter303()
{
}

template <class STAGE>
void Filter303<STAGE>::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 4);
}

template <class STAGE>
void Filter303<STAGE>::Reset()
{   // the first stage only
    STAGE& st = m_Stage[0];
    st.FillCurve();
    st.s1 = st.s2 = 0.0f;
}

template <class STAGE>
FilterCode* Filter303<STAGE>::Clone() const
{
    Filter303* k = new Filter303();
    k->SetMode(m_iMode);
    return k;
}

template <class STAGE>
void Filter303<STAGE>::ComputeSettings(float c, float rho)
{
    STAGE& st = m_Stage[0];
    const float f = st.util.PositionToFreq(c);
    float comp = 1.0f;   // "Fixed Q"
    if (st.util.m_iResoOption == 1) {   // "Analog Q"
        const float c2 = c * c;
        comp = c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    // The normalised cutoff does not involve the sample rate: 15528.2 Hz and above give 1.
    st.cutoffNorm = Clamp(f * 6.439909e-5f, 0.0f, 1.0f);
    const float N = Clamp(comp * rho, 0.0f, 1.0f);
    st.resCoef = N * 0.707f + 0.29299998f;
}

template <class STAGE>
void Filter303<STAGE>::ProcessDrive(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                                    const KFilterSignal* cutoffMod, float cutoffOffset, float resoOffset, float kybd,
                                    float sat, float drive, const KFilterSignal* resoMod,
                                    const KFilterSignal* kybdSignal, const KFilterSignal* satSignal,
                                    const KFilterSignal* driveSignal, const KFilterSignal* pitch)
{
    const int ch = channel > 0 ? 1 : 0;
    float* out = output ? FilterChannel(output, ch) : nullptr;
    if (!out) return;
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;

    const float baseHz = FilterKeyBaseHz(m_pKybdParam);
    for (STAGE& st : m_Stage) FilterPrepareStage(st.util, m_iMapMode, false, m_iResoOption, m_iMode, baseHz);
    if (count <= 0) return;

    const KFilterInputs sig(ch, input, cutoffMod, resoMod, kybdSignal, satSignal, driveSignal, pitch);
    STAGE& s1 = m_Stage[0];
    STAGE& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    const bool four = m_iType == 1;
    uint32_t peak = 0;
    for (int i = 0; i < count; ++i) {
        const float p = sig.pm ? DampingPitch(sig.pm[i * sig.pstep]) : 0.0f;
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);
        c = Clamp(c, 1e-6f, 1.0f);
        const float x = sig.in ? sig.in[i] : 0.0f;
        u1.m_Ramp[2].SetTarget(Clamp(sig.sm ? sig.sm[i] : sat, 0.0f, 1.0f));
        u1.m_Ramp[3].SetTarget(Clamp(sig.dm ? sig.dm[i] : drive, 0.0f, 1.0f));
        const float rho = Clamp(four ? r * 0.8f : r, 0.0f, 1.0f);

        bool stale =
            i == 0 || !KRamp::SameBits(c, u1.m_Ramp[0].m_fValue) || !KRamp::SameBits(rho, u1.m_Ramp[1].m_fValue);
        u1.m_Ramp[0].m_fValue = c;
        u1.m_Ramp[1].m_fValue = rho;
        if (u1.m_iModeIndex != u1.m_iLastModeIndex) stale = true;
        u1.m_iLastModeIndex = u1.m_iModeIndex;
        if (stale) {   // the saturation and drive glide only on the samples that recompute
            u1.m_Ramp[2].Advance();
            u1.m_Ramp[3].Advance();
            ComputeSettings(c, rho);
        }
        const float sigma = u1.m_Ramp[2].m_fValue, delta = u1.m_Ramp[3].m_fValue;
        float y = s1.Step(x, p, s1.cutoffNorm, s1.resCoef, sigma, delta);
        if (four) y = s2.Step(y, p, s1.cutoffNorm, s1.resCoef, sigma, delta);
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;
    }
    u1.m_bChanged = 0;
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}

template class Filter303<K303Filter2>;
