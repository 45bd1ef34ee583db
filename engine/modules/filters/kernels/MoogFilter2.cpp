#include "MoogFilter2.h"

#include <cmath>

#include "HostTiming.h"

namespace {
const char* const kModeNames[4] = {"Lowpass", "Highpass", "Bandpass", "Notch"};

// Highest design frequency as a fraction of the sample rate. The tangent of the section gain
// changes sign at half the rate, which would make the ladder unstable; frequencies beyond this
// act as this one. The engine's maximum of 22000 Hz stays below it from 44100 Hz up.
constexpr float kMaxRelativeHz = 0.499f;

// Cutoff and resonance positions: above 1 gives 1, a negative value (or a NaN) gives 0.
inline float Clamp01(float v)
{
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}
}   // namespace

// m0 for the loop input u, then m1 ... m4 for the section outputs y1 ... y4.
const float MoogFilter2::kTapWeights[4][2][5] = {
    {{0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},   // Lowpass
    {{1.0f, -2.0f, 1.0f, 0.0f, 0.0f}, {1.0f, -4.0f, 6.0f, -4.0f, 1.0f}},   // Highpass
    {{0.0f, 2.0f, -2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 4.0f, -8.0f, 4.0f}},   // Bandpass
    {{1.0f, -2.0f, 2.0f, 0.0f, 0.0f}, {1.0f, -4.0f, 6.0f, -4.0f, 2.0f}},   // Notch
};

MoogFilter2::MoogFilter2() : FilterCode("Moog")
{
    Stage& st = m_Stage;
    st.util.Init();
    for (Section& s : st.sec) {
        s.G = 1.0;
        s.c = 1.0;
        s.s = 0.0;
    }
    st.K = 0.0f;
    st.gN = 1.0f;
    for (float& w : st.m) w = 0.0f;
    st.type = 0;
    st.outGain = 0.0f;
    MoogFilter2::Reset();
    FinishConstruction("Moog");
}

MoogFilter2::~MoogFilter2() {}

void MoogFilter2::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 4);
}

void MoogFilter2::Reset()
{
    for (Section& s : m_Stage.sec) s.s = 0.0;
}

FilterCode* MoogFilter2::Clone() const
{
    MoogFilter2* k = new MoogFilter2();
    k->SetMode(m_iMode);
    return k;
}

void MoogFilter2::ComputeCoefficients()
{
    Stage& st = m_Stage;
    const float cc = st.util.m_Ramp[0].m_fValue, rc = st.util.m_Ramp[1].m_fValue;
    const float rate = g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
    float f = st.util.PositionToFreq(cc);
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > kMaxRelativeHz * rate) f = kMaxRelativeHz * rate;

    float curve = 1.0f;   // "Fixed Q"
    if (st.util.m_iResoOption != 0) {   // "Analog Q": half the feedback at the bottom, all at the top
        const float c2 = cc * cc;
        curve = c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    const float K = rc * 3.95f * curve + 1e-6f;
    st.K = K;
    float gain = st.type == 0 ? sqrta(1.0f / (0.5f * K * K + 1.0f)) : 2.0f * sqrta(1.0f / (K * K + 1.0f));
    st.outGain = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);

    const float g = std::tan(f * 3.1415925f / rate);
    const double N = 1.0 / ((double)g + 1.0);
    const double G = (double)g * N;
    for (Section& s : st.sec) s.G = G;
    st.sec[0].c = G * G * G * N;
    st.sec[1].c = G * G * N;
    st.sec[2].c = G * N;
    st.sec[3].c = N;
    const double G4 = G * G * G * G;
    st.gN = (float)(1.0 / (1.0 + (double)K * G4));

    const int mode = st.util.m_iModeIndex;
    if (mode >= 0 && mode <= 3) {
        const float* w = kTapWeights[mode][st.type == 0 ? 0 : 1];
        for (int j = 0; j < 5; ++j) st.m[j] = w[j];
    }
}

void MoogFilter2::ProcessDrive(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                               const KFilterSignal* cutoffMod, float cutoffOffset, float resoOffset, float kybd,
                               float sat, float drive, const KFilterSignal* resoMod, const KFilterSignal* kybdSignal,
                               const KFilterSignal* satSignal, const KFilterSignal* driveSignal,
                               const KFilterSignal* pitch)
{
    const int ch = channel > 0 ? 1 : 0;
    float* out = output ? FilterChannel(output, ch) : nullptr;
    if (!out) return;
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;

    Stage& st = m_Stage;
    KFilterUtil& u = st.util;
    FilterPrepareStage(u, m_iMapMode, false, m_iResoOption, m_iMode, FilterKeyBaseHz(m_pKybdParam));
    st.type = (int8_t)m_iType;
    if (count <= 0) return;

    const KFilterInputs sig(ch, input, cutoffMod, resoMod, kybdSignal, satSignal, driveSignal, pitch);
    uint32_t peak = 0;
    for (int i = 0; i < count; ++i) {
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u, &c, &r);
        c = Clamp01(c);
        if (c != u.m_Ramp[0].m_fValue) {
            u.m_bChanged = 1;
            u.m_Ramp[0].m_fValue = c;
        }
        r = Clamp01(r);
        if (r != u.m_Ramp[1].m_fValue) {
            u.m_bChanged = 1;
            u.m_Ramp[1].m_fValue = r;
        }
        u.m_Ramp[2].SetTarget(Clamp01(sig.sm ? sig.sm[i] : sat));
        u.m_Ramp[3].SetTarget(Clamp01(sig.dm ? sig.dm[i] : drive));
        u.m_Ramp[2].Advance();
        u.m_Ramp[3].Advance();
        const bool changed = u.m_bChanged != 0;
        u.m_bChanged = 0;
        if (changed || u.m_iModeIndex != u.m_iLastModeIndex) ComputeCoefficients();
        u.m_iLastModeIndex = u.m_iModeIndex;   // a new mode keeps the states

        // The ladder step.
        const float x = sig.in ? sig.in[i] : 0.0f;
        const double sum = st.sec[0].c * st.sec[0].s + st.sec[1].c * st.sec[1].s + st.sec[2].c * st.sec[2].s +
            st.sec[3].c * st.sec[3].s;
        const double h = (double)st.gN * ((double)x - sum);
        const float satv = u.m_Ramp[2].m_fValue;
        const float dr = u.m_Ramp[3].m_fValue * 2.5f + 1.0f;
        const double hs = h + ((double)(SatShaper((float)(2.0 * dr * h)) / dr) - h) * satv;
        float k = st.K + satv;
        k = k < 0.0f ? 0.0f : (k > 3.99f ? 3.99f : k);
        const double loop = (double)k * hs + (double)(st.gN * x);
        double v = loop;
        float y[4];
        for (int j = 0; j < 4; ++j) {
            Section& s = st.sec[j];
            const double d = (v - s.s) * s.G;
            const double yj = s.s + d;
            s.s = yj + d;
            y[j] = (float)yj;
            v = y[j];
        }
        const double mix = (double)st.m[0] * loop + (double)st.m[1] * y[0] + (double)st.m[2] * y[1] +
            (double)st.m[3] * y[2] + (double)st.m[4] * y[3];
        const float yo = (float)mix * st.outGain;
        out[i] = yo;
        const uint32_t b = FilterMagnitudeBits(yo);
        if (b > peak) peak = b;
    }
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
