#include "MoogFilter2.h"

#include <emmintrin.h>

#include <cmath>
#include <initializer_list>

#include "HostTiming.h"
#include "SteadyBlock.h"

namespace {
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

// The sample's saturation amount, the drive's shaper gain dr and the loop gain k, from the
// stage's smoothers and feedback amount.
struct LoopGains {
    explicit LoopGains(const MoogFilter2::Stage& st)
        : satv(st.util.m_Ramp[2].m_fValue), dr(st.util.m_Ramp[3].m_fValue * 2.5f + 1.0f)
    {
        const float g = st.K + satv;
        k = g < 0.0f ? 0.0f : (g > 3.99f ? 3.99f : g);
    }
    float satv, dr, k;
};

// The loop's error signal h after the saturation (none when satv is 0).
inline double Saturated(double h, float satv, float dr)
{
    return h + ((double)(SatShaper((float)(2.0 * dr * h)) / dr) - h) * satv;
}

// One sample of the ladder with its current coefficients.
inline float LadderStep(MoogFilter2::Stage& st, float x, const LoopGains& g)
{
    const double sum =
        st.sec[0].c * st.sec[0].s + st.sec[1].c * st.sec[1].s + st.sec[2].c * st.sec[2].s + st.sec[3].c * st.sec[3].s;
    const double h = (double)st.gN * ((double)x - sum);
    const double loop = (double)g.k * Saturated(h, g.satv, g.dr) + (double)(st.gN * x);
    double v = loop;
    float y[4];
    for (int j = 0; j < 4; ++j) {
        MoogFilter2::Section& s = st.sec[j];
        const double d = (v - s.s) * s.G;
        const double yj = s.s + d;
        s.s = yj + d;
        y[j] = (float)yj;
        v = y[j];
    }
    const double mix = (double)st.m[0] * loop + (double)st.m[1] * y[0] + (double)st.m[2] * y[1] +
        (double)st.m[3] * y[2] + (double)st.m[4] * y[3];
    return (float)mix * st.outGain;
}

// A rest of a block with fixed coefficients, one kernel.
void RunRest(MoogFilter2::Stage& st, const float* in, float* out, int from, int to)
{
    const LoopGains g(st);
    for (int i = from; i < to; ++i) out[i] = LadderStep(st, in ? in[i] : 0.0f, g);
}

void RunRestAlone(FilterCode* k, int from, int to)
{
    const KSteadyRest& r = k->m_Rest;
    RunRest(static_cast<MoogFilter2*>(k)->m_Stage, r.in, r.out, from, to);
}

// The rests of 2P kernels side by side, two in each SSE2 register of doubles (P registers, so
// that P chains of the loop overlap); lanes past `lanes` run on silence into a scratch block.
// Each lane does LadderStep's operations in its order. A deferred rest has no saturation, so h
// passes unchanged wherever it is finite, not 0 and below 1e30 (h + (T - h) x 0 = h); any other h
// takes Saturated's formula for that lane.
template <int P>
void RunRestLanes(FilterCode* const* k, int lanes, int from, int to)
{
    constexpr int L = 2 * P;
    FilterRestLaneBlocks<L> blocks(k, lanes);
    const float* const* in = blocks.in;
    float* const* out = blocks.out;
    alignas(16) double c[4][L], s[4][L], G[4][L], gN[L], kk[L], m[5][L];
    alignas(16) float gNf[P][4], outGain[P][4];
    float satv[L], dr[L];
    for (int l = 0; l < L; ++l) {
        const int p = l / 2, h = l % 2;
        if (l < lanes) {
            MoogFilter2::Stage& st = static_cast<MoogFilter2*>(k[l])->m_Stage;
            const LoopGains g(st);
            for (int j = 0; j < 4; ++j) {
                c[j][l] = st.sec[j].c;
                s[j][l] = st.sec[j].s;
                G[j][l] = st.sec[j].G;
            }
            gN[l] = st.gN;
            gNf[p][h] = st.gN;
            kk[l] = g.k;
            for (int j = 0; j < 5; ++j) m[j][l] = st.m[j];
            outGain[p][h] = st.outGain;
            satv[l] = g.satv;
            dr[l] = g.dr;
        } else {
            for (int j = 0; j < 4; ++j) c[j][l] = s[j][l] = G[j][l] = 0.0;
            gN[l] = kk[l] = 0.0;
            gNf[p][h] = outGain[p][h] = 0.0f;
            for (int j = 0; j < 5; ++j) m[j][l] = 0.0;
            satv[l] = 0.0f;
            dr[l] = 1.0f;
        }
        gNf[p][h + 2] = outGain[p][h + 2] = 0.0f;
    }
    __m128d vc[4][P], vs[4][P], vG[4][P], vgN[P], vk[P], vm[5][P];
    __m128 vgNf[P], vout[P];
    int active[P];
    for (int p = 0; p < P; ++p) {
        for (int j = 0; j < 4; ++j) {
            vc[j][p] = _mm_load_pd(&c[j][2 * p]);
            vs[j][p] = _mm_load_pd(&s[j][2 * p]);
            vG[j][p] = _mm_load_pd(&G[j][2 * p]);
        }
        for (int j = 0; j < 5; ++j) vm[j][p] = _mm_load_pd(&m[j][2 * p]);
        vgN[p] = _mm_load_pd(&gN[2 * p]);
        vk[p] = _mm_load_pd(&kk[2 * p]);
        vgNf[p] = _mm_load_ps(gNf[p]);
        vout[p] = _mm_load_ps(outGain[p]);
        active[p] = (2 * p < lanes ? 1 : 0) | (2 * p + 1 < lanes ? 2 : 0);
    }
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
    const __m128d zero = _mm_setzero_pd(), limit = _mm_set1_pd(1e30);
    for (int i = from; i < to; ++i) {
        for (int p = 0; p < P; ++p) {
            const __m128 xf = _mm_setr_ps(in[2 * p][i], in[2 * p + 1][i], 0.0f, 0.0f);
            const __m128d sum =
                _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(vc[0][p], vs[0][p]), _mm_mul_pd(vc[1][p], vs[1][p])),
                                      _mm_mul_pd(vc[2][p], vs[2][p])),
                           _mm_mul_pd(vc[3][p], vs[3][p]));
            __m128d h = _mm_mul_pd(vgN[p], _mm_sub_pd(_mm_cvtps_pd(xf), sum));
            const __m128d a = _mm_and_pd(h, magnitude);
            const int plain = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(a, zero), _mm_cmplt_pd(a, limit)));
            if ((plain & active[p]) != active[p]) {
                alignas(16) double hv[2];
                _mm_store_pd(hv, h);
                for (int e = 0; e < 2; ++e) hv[e] = Saturated(hv[e], satv[2 * p + e], dr[2 * p + e]);
                h = _mm_load_pd(hv);
            }
            const __m128d loop = _mm_add_pd(_mm_mul_pd(vk[p], h), _mm_cvtps_pd(_mm_mul_ps(vgNf[p], xf)));
            __m128d v = loop, y[4];
            for (int j = 0; j < 4; ++j) {
                const __m128d d = _mm_mul_pd(_mm_sub_pd(v, vs[j][p]), vG[j][p]);
                const __m128d yj = _mm_add_pd(vs[j][p], d);
                vs[j][p] = _mm_add_pd(yj, d);
                v = y[j] = _mm_cvtps_pd(_mm_cvtpd_ps(yj));
            }
            const __m128d mix =
                _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(vm[0][p], loop), _mm_mul_pd(vm[1][p], y[0])),
                                                 _mm_mul_pd(vm[2][p], y[1])),
                                      _mm_mul_pd(vm[3][p], y[2])),
                           _mm_mul_pd(vm[4][p], y[3]));
            alignas(16) float yo[4];
            _mm_store_ps(yo, _mm_mul_ps(_mm_cvtpd_ps(mix), vout[p]));
            out[2 * p][i] = yo[0];
            out[2 * p + 1][i] = yo[1];
        }
    }
    for (int p = 0; p < P; ++p)
        for (int j = 0; j < 4; ++j) _mm_store_pd(&s[j][2 * p], vs[j][p]);
    for (int l = 0; l < lanes; ++l)
        for (int j = 0; j < 4; ++j) static_cast<MoogFilter2*>(k[l])->m_Stage.sec[j].s = s[j][l];
}

void RunRestsSideBySide(FilterCode* const* k, int lanes, int from, int to)
{
    switch ((lanes + 1) / 2) {
    case 1: RunRestLanes<1>(k, lanes, from, to); break;
    case 2: RunRestLanes<2>(k, lanes, from, to); break;
    case 3: RunRestLanes<3>(k, lanes, from, to); break;
    default: RunRestLanes<4>(k, lanes, from, to); break;
    }
}

bool AnyTwo(const FilterCode*, const FilterCode*)
{
    return true;
}
}   // namespace

// m0 for the loop input u, then m1 ... m4 for the section outputs y1 ... y4.
const float MoogFilter2::kTapWeights[4][2][5] = {
    {{0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},   // Lowpass
    {{1.0f, -2.0f, 1.0f, 0.0f, 0.0f}, {1.0f, -4.0f, 6.0f, -4.0f, 1.0f}},   // Highpass
    {{0.0f, 2.0f, -2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 4.0f, -8.0f, 4.0f}},   // Bandpass
    {{1.0f, -2.0f, 2.0f, 0.0f, 0.0f}, {1.0f, -4.0f, 6.0f, -4.0f, 2.0f}},   // Notch
};

MoogFilter2::MoogFilter2() : ResonantFilterCode("Moog")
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

void MoogFilter2::Reset()
{
    for (Section& s : m_Stage.sec) s.s = 0.0;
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

void MoogFilter2::RunSteadyRests(FilterCode* const* kernels, int count)
{
    FilterRunDeferredRests(kernels, count, 8, &AnyTwo, &RunRestAlone, &RunRestsSideBySide);
}

void MoogFilter2::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                         float resoOffset, float kybd, float sat, float drive)
{
    m_bHasRest = 0;
    float* out = output ? FilterChannel(output, ch) : nullptr;
    if (!out) return;
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;

    Stage& st = m_Stage;
    KFilterUtil& u = st.util;
    FilterPrepareStage(u, m_iMapMode, false, m_iResoOption, m_iMode, FilterKeyBaseHz(m_pKybdParam));
    st.type = (int8_t)m_iType;
    if (count <= 0) return;

    // From this sample on every control signal holds its last value.
    int steadyFrom = FilterSteadyControlsFrom(sig, count);
    const float cutoffTarget = FilterKnobTarget(m_pCutoffParam, ch);
    const float resoTarget = FilterKnobTarget(m_pResoParam, ch);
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
        const float satTarget = Clamp01(sig.sm ? sig.sm[i] : sat), driveTarget = Clamp01(sig.dm ? sig.dm[i] : drive);
        u.m_Ramp[2].SetTarget(satTarget);
        u.m_Ramp[3].SetTarget(driveTarget);
        u.m_Ramp[2].Advance();
        u.m_Ramp[3].Advance();
        const bool changed = u.m_bChanged != 0;
        u.m_bChanged = 0;
        if (changed || u.m_iModeIndex != u.m_iLastModeIndex) ComputeCoefficients();
        u.m_iLastModeIndex = u.m_iModeIndex;   // a new mode keeps the states

        const LoopGains g(st);
        const float yo = LadderStep(st, sig.in ? sig.in[i] : 0.0f, g);
        out[i] = yo;
        const uint32_t b = FilterMagnitudeBits(yo);
        if (b > peak) peak = b;

        // Once the control signals hold still and the smoothers rest on their targets, every
        // later sample sees this sample's coefficients and gains: the rest of the block runs
        // the bare ladder (side by side with other voices' when the module asks for it).
        if (i + 1 < count && i >= steadyFrom && FilterRampAtRest(m_CutoffRamp, cutoffTarget) &&
            FilterRampAtRest(m_ResoRamp, resoTarget) && FilterRampAtRest(u.m_Ramp[2], satTarget) &&
            FilterRampAtRest(u.m_Ramp[3], driveTarget)) {
            if (g.satv != 0.0f || !DeferRest(sig.in, out, i + 1, count, output, ch)) {
                RunRest(st, sig.in, out, i + 1, count);
                const uint32_t rest = MaxMagnitudeBits(out + i + 1, count - i - 1);
                if (rest > peak) peak = rest;
            }
            break;
        }
    }
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
