/*
 * Turns control signals into coefficients and runs a one- or two-stage resonant filter on them,
 * sample by sample. Render smooths the controls, calls ComputeSettings when cutoff, resonance or
 * mode changed, then lets Prepare build the coefficients and Run integrate the sample. Once the
 * controls hold still, the remaining samples keep the last coefficients, either at once through
 * RunRest or later through RunSteadyRests, which puts up to sixteen kernels into SSE lanes. The
 * states s1 and s2 of each stage link all these paths, so each one must leave them as the sample
 * loop would.
 */
#include "Filter303.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "SteadyBlock.h"

namespace {
// The voice pitch as it enters the damping: its magnitude, held to the top of the engine's
// frequency range (far beyond it, or below 0, the damping turns into gain and the stage runs
// away). A NaN reads 0, as no pitch.
inline float DampingPitch(float hz)
{
    const float a = std::fabs(hz);
    // The negated comparison also catches NaN, for which every comparison is false, so the inner
    // test then picks 0.
    if (!(a <= 22000.0f)) return a > 22000.0f ? 22000.0f : 0.0f;
    return a;
}
}   // namespace

void K303Filter2::FillCurve()
{
    // Each nested sine maps 0 ... 1 onto 0 ... 1 and bends the curve further up, so it rises
    // steeply and then stays near 1: x = 0.5 gives 0.707, 0.896, 0.987 and at last about 0.9998 in
    // curve[32].
    const double h = 1.5707963267948966;
    for (int i = 0; i < 65; ++i) {
        const double x = (double)((float)i / 64.0f);
        curve[i] = (float)std::sin(h * std::sin(h * std::sin(h * std::sin(h * x))));
    }
}

K303Filter2::Coefficients K303Filter2::Prepare(float pitch, float G, float rc, float sigma, float delta) const
{
    Coefficients k;
    k.g = 0.5f * G;
    const float x64 = 64.0f * G;
    // Linear interpolation between the 65 points. G must lie in 0 ... 1, as the index has no lower
    // check. G = 0.255 gives x64 = 16.32, so the value lies 0.32 of the way from curve[16] to
    // curve[17]. At G = 1 the index is 64, and reading curve[i + 1] would pass the end, hence the
    // separate case.
    const int i = (int)x64;
    const float t = i >= 64 ? curve[64] : curve[i] + (curve[i + 1] - curve[i]) * (x64 - (float)i);
    // With the curve at 1 and no pitch, rc = 1 gives 0.023 + 0.99 - 1 = 0.013, while rc = 0.293
    // gives about -0.687. At a pitch of 22000 and rc = 1 the result drops to about -0.264, so a
    // higher pitch damps a strong resonance.
    k.fb = t * (0.023f + 9.523809e-6f * pitch) + ((0.99f - 2.2108843e-5f * pitch) * rc - 1.0f);
    k.q = k.fb * k.g;
    k.Gd = 4.0f * delta + 1.0f;
    k.saturate = sigma > 0.0f;
    k.amount = (sigma * sigma) * k.g;
    // Grows with the shaper's input gain: delta = 0 gives Gd = 1 and norm = 1.5, delta = 1 gives 5
    // and 3.5.
    k.norm = 0.5f * k.Gd + 1.0f;
    return k;
}

float K303Filter2::Run(float u, const Coefficients& k)
{
    const float g = k.g, q = k.q, fb = k.fb;
    // Blends the plain value with the shaped one. The share is sigma squared times g, and with G
    // and sigma at most 1 it stays at or below 0.5, so at least half of the plain value remains.
    auto sat = [&](float w) { return k.saturate ? w + k.amount * (SatShaper(2.0f * w * k.Gd) / k.norm - w) : w; };

    // First integration.
    const float w0 = ((u - s1) - g * s2) * g + s2;
    const float w1 = w0 + q * w0;
    const float w2 = w1 + q * w1;
    s1 = ((w1 + w0) + w2) * g + s1;
    // The feedback is taken from w2 before the saturation, so only the stored state is shaped, not
    // the term that leads into the next integration.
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
    // This last update of the second state does not pass through sat, so the value carried to the
    // next sample is not limited here.
    s2 = e * g + m;
    s1 = (m + s2) * g + s1;

    return util.m_iModeIndex == 0 ? s1 : u - s1;
}

namespace {

// A rest of a block with fixed settings, one kernel.
template <class STAGE>
void RunRest(Filter303<STAGE>& f, const float* in, float* out, int from, int to)
{
    // Both stages use the coefficients left in rest by the last sample Render worked out. A null
    // input counts as silence, so the filter rings out from its states.
    STAGE& s1 = f.m_Stage[0];
    STAGE& s2 = f.m_Stage[1];
    const typename STAGE::Coefficients& k1 = s1.rest;
    const typename STAGE::Coefficients& k2 = s2.rest;
    const bool four = f.m_iType == 1;
    for (int i = from; i < to; ++i) {
        float y = s1.Run(in ? in[i] : 0.0f, k1);
        if (four) y = s2.Run(y, k2);
        out[i] = y;
    }
}

template <class STAGE>
void RunRestAlone(FilterCode* k, int from, int to)
{
    // The cast holds only if each kernel in the list is a Filter303 of this STAGE. The indices
    // count from the start of the block, as do the pointers in m_Rest.
    RunRest(*static_cast<Filter303<STAGE>*>(k), k->m_Rest.in, k->m_Rest.out, from, to);
}

// One stage of 4P kernels' rests in P SSE registers: Run's operations in its order, without
// saturation (a deferred rest has none); the lowpass or highpass chosen per lane.
struct LaneStage {
    __m128 g, q, fb, low;   // low: all bits set in lanes with the lowpass
    __m128 s1, s2;
    __m128 Run(__m128 u)
    {
        // Keep the grouping of the additions equal to that in Run: floating-point sums depend on
        // their order, and a voice could otherwise sound slightly different when it shares
        // registers.
        const __m128 w0 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_sub_ps(u, s1), _mm_mul_ps(g, s2)), g), s2);
        const __m128 w1 = _mm_add_ps(w0, _mm_mul_ps(q, w0));
        const __m128 w2 = _mm_add_ps(w1, _mm_mul_ps(q, w1));
        s1 = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(w1, w0), w2), g), s1);
        __m128 e = _mm_mul_ps(w2, fb);
        s2 = w2;
        __m128 m = _mm_add_ps(_mm_mul_ps(e, g), s2);
        const __m128 v = _mm_add_ps(m, _mm_mul_ps(q, m));
        const __m128 a = _mm_mul_ps(v, g);
        const __m128 R = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m, g), s1), a);
        const __m128 U = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(u, a), R), g));
        const __m128 X = _mm_add_ps(U, _mm_mul_ps(q, U));
        const __m128 Y = _mm_add_ps(X, _mm_mul_ps(q, X));
        s1 = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(X, U), Y), g), R);
        e = _mm_mul_ps(Y, fb);
        s2 = Y;
        m = _mm_add_ps(_mm_mul_ps(e, g), s2);
        e = _mm_mul_ps(fb, m);
        s2 = _mm_add_ps(_mm_mul_ps(e, g), m);
        s1 = _mm_add_ps(_mm_mul_ps(_mm_add_ps(m, s2), g), s1);
        // Both outputs are computed and the mask keeps one per lane, so voices with different
        // modes can share a register.
        return _mm_or_ps(_mm_and_ps(low, s1), _mm_andnot_ps(low, _mm_sub_ps(u, s1)));
    }
};

template <class STAGE, int P, bool FOUR>
void RunRestLanes(FilterCode* const* k, int lanes, int from, int to)
{
    // Gathers the settings and states of the kernels into lanes, runs the samples, then scatters
    // the states back. The sample loop reads and writes all L lanes, so blocks has to supply
    // usable buffers for the idle ones too.
    constexpr int L = 4 * P;
    FilterRestLaneBlocks<L> blocks(k, lanes);
    const float* const* in = blocks.in;
    float* const* out = blocks.out;
    // Each row holds one quantity for all lanes and is a multiple of 16 bytes long, which the
    // aligned loads of four neighbours need.
    alignas(16) float v[2][6][L];   // per stage: g, q, fb, low mask, s1, s2
    for (int l = 0; l < L; ++l) {
        Filter303<STAGE>* f = l < lanes ? static_cast<Filter303<STAGE>*>(k[l]) : nullptr;
        for (int j = 0; j < 2; ++j) {
            const STAGE* st = f ? &f->m_Stage[j] : nullptr;
            uint32_t low = st && st->util.m_iModeIndex == 0 ? 0xffffffffu : 0u;
            v[j][0][l] = st ? st->rest.g : 0.0f;
            v[j][1][l] = st ? st->rest.q : 0.0f;
            v[j][2][l] = st ? st->rest.fb : 0.0f;
            // The mask must arrive as raw bits; assigning it as a number would convert it to a
            // float with another pattern.
            std::memcpy(&v[j][3][l], &low, sizeof low);
            v[j][4][l] = st ? st->s1 : 0.0f;
            v[j][5][l] = st ? st->s2 : 0.0f;
        }
    }
    LaneStage st[2][P];
    for (int j = 0; j < 2; ++j)
        for (int p = 0; p < P; ++p) {
            LaneStage& s = st[j][p];
            s.g = _mm_load_ps(&v[j][0][4 * p]);
            s.q = _mm_load_ps(&v[j][1][4 * p]);
            s.fb = _mm_load_ps(&v[j][2][4 * p]);
            s.low = _mm_load_ps(&v[j][3][4 * p]);
            s.s1 = _mm_load_ps(&v[j][4][4 * p]);
            s.s2 = _mm_load_ps(&v[j][5][4 * p]);
        }
    for (int i = from; i < to; ++i) {
        for (int p = 0; p < P; ++p) {
            const float* const* x = in + 4 * p;
            __m128 y = st[0][p].Run(_mm_setr_ps(x[0][i], x[1][i], x[2][i], x[3][i]));
            if (FOUR) y = st[1][p].Run(y);
            alignas(16) float yo[4];
            _mm_store_ps(yo, y);
            for (int e = 0; e < 4; ++e) out[4 * p + e][i] = yo[e];
        }
    }
    for (int j = 0; j < 2; ++j)
        for (int p = 0; p < P; ++p) {
            _mm_store_ps(&v[j][4][4 * p], st[j][p].s1);
            _mm_store_ps(&v[j][5][4 * p], st[j][p].s2);
        }
    // Idle lanes are dropped here. With a single stage the second one's states stay untouched,
    // since that stage did not run.
    for (int l = 0; l < lanes; ++l)
        for (int j = 0; j < (FOUR ? 2 : 1); ++j) {
            STAGE& s = static_cast<Filter303<STAGE>*>(k[l])->m_Stage[j];
            s.s1 = v[j][4][l];
            s.s2 = v[j][5][l];
        }
}

template <class STAGE, bool FOUR>
void RunRestsSideBySide(FilterCode* const* k, int lanes, int from, int to)
{
    // Rounds up to whole registers: 5 lanes take 2 registers with 3 lanes idle. The default case
    // covers 13 to 16 lanes, the most that may be passed.
    switch ((lanes + 3) / 4) {
    case 1: RunRestLanes<STAGE, 1, FOUR>(k, lanes, from, to); break;
    case 2: RunRestLanes<STAGE, 2, FOUR>(k, lanes, from, to); break;
    case 3: RunRestLanes<STAGE, 3, FOUR>(k, lanes, from, to); break;
    default: RunRestLanes<STAGE, 4, FOUR>(k, lanes, from, to); break;
    }
}

template <class STAGE>
void RunRestsOfType(FilterCode* const* k, int lanes, int from, int to)
{
    // The first kernel decides for the whole group, which is valid because SameStageCount admits
    // only kernels with an equal stage count.
    if (k[0]->m_iType == 1)
        RunRestsSideBySide<STAGE, true>(k, lanes, from, to);
    else
        RunRestsSideBySide<STAGE, false>(k, lanes, from, to);
}

bool SameStageCount(const FilterCode* a, const FilterCode* b)
{
    return (a->m_iType == 1) == (b->m_iType == 1);
}

}   // namespace

template <class STAGE>
void Filter303<STAGE>::RunSteadyRests(FilterCode* const* kernels, int count)
{
    FilterRunDeferredRests(kernels, count, 16, &SameStageCount, &RunRestAlone<STAGE>, &RunRestsOfType<STAGE>);
}

template <class STAGE>
Filter303<STAGE>::Filter303() : ResonantFilterCode("Lowpass1")
{
    for (STAGE& st : m_Stage) {
        st.util.Init();
        // The curve has to be filled before Prepare reads it below. Both stages are set up here
        // because Reset touches only the first.
        st.FillCurve();
        st.s1 = st.s2 = 0.0f;
        st.cutoffNorm = 0.0f;
        st.resCoef = 0.0f;
        st.rest = st.Prepare(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    Filter303::Reset();
    FinishConstruction("Lowpass1");
}

template <class STAGE>
void Filter303<STAGE>::Reset()
{   // the first stage only
    STAGE& st = m_Stage[0];
    st.FillCurve();
    st.s1 = st.s2 = 0.0f;
}

template <class STAGE>
void Filter303<STAGE>::ComputeSettings(float c, float rho)
{
    STAGE& st = m_Stage[0];
    const float f = st.util.PositionToFreq(c);
    float comp = 1.0f;   // "Fixed Q"
    if (st.util.m_iResoOption == 1) {   // "Analog Q"
        const float c2 = c * c;
        // Lowers the resonance towards low cutoffs: the factor is 1 at c = 1, about 0.75 at c =
        // 0.1 and nears 0.5 at c = 0.
        comp = c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    // The normalised cutoff does not involve the sample rate: 15528.2 Hz and above give 1.
    st.cutoffNorm = FilterClamp(f * 6.439909e-5f, 0.0f, 1.0f);
    const float N = FilterClamp(comp * rho, 0.0f, 1.0f);
    st.resCoef = N * 0.707f + 0.29299998f;
}

template <class STAGE>
void Filter303<STAGE>::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                              float resoOffset, float kybd, float sat, float drive)
{
    // Cleared before any early return, so a rest noted in an earlier block cannot be run again.
    m_bHasRest = 0;
    float* out = output ? FilterChannel(output, ch) : nullptr;
    if (!out) return;
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;

    FilterPrepareStages(*this, m_Stage, false, m_iMode);
    if (count <= 0) return;

    STAGE& s1 = m_Stage[0];
    STAGE& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    const bool four = m_iType == 1;
    // From this sample on every control signal holds its last value.
    int steadyFrom = FilterSteadyControlsFrom(sig, count);
    const float cutoffTarget = FilterKnobTarget(m_pCutoffParam, ch);
    const float resoTarget = FilterKnobTarget(m_pResoParam, ch);
    uint32_t peak = 0;
    for (int i = 0; i < count; ++i) {
        const float p = sig.pm ? DampingPitch(sig.pm[i * sig.pstep]) : 0.0f;
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);
        c = FilterClamp(c, 1e-6f, 1.0f);
        const float x = sig.in ? sig.in[i] : 0.0f;
        u1.m_Ramp[2].SetTarget(FilterClamp(sig.sm ? sig.sm[i] : sat, 0.0f, 1.0f));
        u1.m_Ramp[3].SetTarget(FilterClamp(sig.dm ? sig.dm[i] : drive, 0.0f, 1.0f));
        const float rho = FilterClamp(four ? r * 0.8f : r, 0.0f, 1.0f);

        // The first sample of a block always recomputes. Ramps 0 and 1 do not glide here; they
        // only remember the last cutoff and resonance for this comparison.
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
        // Prepared on every sample, stale or not, because the pitch may move while the other
        // settings hold.
        s1.rest = s1.Prepare(p, s1.cutoffNorm, s1.resCoef, sigma, delta);
        float y = s1.Run(x, s1.rest);
        if (four) {
            s2.rest = s2.Prepare(p, s1.cutoffNorm, s1.resCoef, sigma, delta);
            y = s2.Run(y, s2.rest);
        }
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;

        // Once the control signals hold still and the cutoff and resonance smoothers rest, no
        // later sample recomputes (so the saturation and drive stay too): the rest of the block
        // runs the bare stages with this sample's coefficients (side by side with other voices'
        // when the module asks for it).
        if (i + 1 < count && i >= steadyFrom && FilterRampAtRest(m_CutoffRamp, cutoffTarget) &&
            FilterRampAtRest(m_ResoRamp, resoTarget)) {
            // Saturation is tested first because the lanes have none, and such a rest must not be
            // deferred. When DeferRest accepts, the peak below covers only the samples up to this
            // one, and the deferred run adds the others.
            if (s1.rest.saturate || !DeferRest(sig.in, out, i + 1, count, output, ch)) {
                RunRest(*this, sig.in, out, i + 1, count);
                const uint32_t rest = MaxMagnitudeBits(out + i + 1, count - i - 1);
                if (rest > peak) peak = rest;
            }
            break;
        }
    }
    u1.m_bChanged = 0;
    const int pi = FilterPeakIndex(output, ch);
    // The stored peak is only ever raised, so a louder value already there survives.
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}

// The header declares this instantiation extern, so the template's members must be generated here
// for other users to link.
template class Filter303<K303Filter2>;
