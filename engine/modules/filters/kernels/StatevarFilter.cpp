#include "StatevarFilter.h"

#include <emmintrin.h>

#include <initializer_list>

#include "AvxScans.h"
#include "HostTiming.h"
#include "SteadyBlock.h"

// The steady rests also come compiled for AVX (three-operand instructions, eight lanes per
// instruction in the pass over several voices), chosen at run time from the processor's
// features. Only "avx": FMA would fuse the multiplies and adds and change the results.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SVF_AVX_LANES 1
#include <immintrin.h>
#define SVF_AVX __attribute__((target("avx")))
#define SVF_AVX_INLINE __attribute__((target("avx"), always_inline)) inline
#else
#define SVF_AVX_LANES 0
#endif
#define SVF_INLINE __attribute__((always_inline)) inline

namespace {
// Four sub-steps of one filter's states with the input x held; returns the mean of the four
// values of the output tap. SAT adds the band-pass saturator with amount a = Sat^2 x 0.1,
// shaper input gain S = 4 Drive + 2 and its normaliser T(S).
template <int TAP, bool SAT>
SVF_INLINE float SubSteps(float& low, float& band, float& notch, float& high, float x, float f, float q, float a, float S,
                      float TS)
{
    float sum = 0.0f;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        notch = x - q * band;
        low = low + f * band;
        high = notch - low;
        if (SAT) band += a * (SatShaper(S * band) / TS - band);
        band = band + f * high;
        sum += TAP == 0 ? notch : TAP == 1 ? low : TAP == 2 ? high : band;
    }
    return sum * 0.25f;
}

// A stage's states written back after a run that held them in locals.
inline void StoreStates(StatevarFilter::Stage& st, float low, float band, float notch, float high)
{
    st.low = low;
    st.band = band;
    st.notch = notch;
    st.high = high;
}

// SubSteps on a stage, from its low-pass and band-pass states.
template <int TAP, bool SAT>
inline float RunStage(StatevarFilter::Stage& st, float x, float f, float q, float a, float S, float TS)
{
    float low = st.low, band = st.band, notch = 0.0f, high = 0.0f;
    const float y = SubSteps<TAP, SAT>(low, band, notch, high, x, f, q, a, S, TS);
    StoreStates(st, low, band, notch, high);
    return y;
}

template <bool SAT>
inline float RunStageTap(StatevarFilter::Stage& st, int tap, float x, float f, float q, float a, float S, float TS)
{
    switch (tap) {
    case 0: return RunStage<0, SAT>(st, x, f, q, a, S, TS);
    case 1: return RunStage<1, SAT>(st, x, f, q, a, S, TS);
    case 2: return RunStage<2, SAT>(st, x, f, q, a, S, TS);
    default: return RunStage<3, SAT>(st, x, f, q, a, S, TS);
    }
}

// The rest of a block with fixed coefficients: nothing modulates or glides any more, so each
// sample runs only the four sub-steps of the filter (and of the second filter). With VARYING the
// coefficients of sample i come from fs[i] and qs[i] instead (a moving cutoff or resonance whose
// coefficients were worked out beforehand). The block's peak is taken over the written samples
// afterwards.
template <int TAP, bool SAT, bool TWO, bool INPUT, bool VARYING>
SVF_INLINE void RunSteadyRun(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, const float* in, float* out,
                             int from, int count, float a, float S, float TS, const float* fs, const float* qs)
{
    float f = s1.f, q = s1.q;
    // The states stay in locals over the whole run (the same operations as RunStage).
    float low1 = s1.low, band1 = s1.band, notch1 = s1.notch, high1 = s1.high;
    float low2 = s2.low, band2 = s2.band, notch2 = s2.notch, high2 = s2.high;
    for (int i = from; i < count; ++i) {
        if (VARYING) {
            f = fs[i];
            q = qs[i];
        }
        const float x = INPUT ? in[i] : 0.0f;
        float y = SubSteps<TAP, SAT>(low1, band1, notch1, high1, x, f, q, a, S, TS);
        if (TWO) y = SubSteps<TAP, SAT>(low2, band2, notch2, high2, y, f, q, a, S, TS);
        out[i] = y;
    }
    StoreStates(s1, low1, band1, notch1, high1);
    if (TWO) StoreStates(s2, low2, band2, notch2, high2);
}

template <int TAP, bool SAT, bool VARYING>
SVF_INLINE void RunSteadyShapeBody(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, bool twoStages,
                                   const float* in, float* out, int from, int count, float a, float S, float TS,
                                   const float* fs, const float* qs)
{
    if (twoStages) {
        if (in)
            RunSteadyRun<TAP, SAT, true, true, VARYING>(s1, s2, in, out, from, count, a, S, TS, fs, qs);
        else
            RunSteadyRun<TAP, SAT, true, false, VARYING>(s1, s2, in, out, from, count, a, S, TS, fs, qs);
    } else {
        if (in)
            RunSteadyRun<TAP, SAT, false, true, VARYING>(s1, s2, in, out, from, count, a, S, TS, fs, qs);
        else
            RunSteadyRun<TAP, SAT, false, false, VARYING>(s1, s2, in, out, from, count, a, S, TS, fs, qs);
    }
}

// The run of one filter as the processor's plain SSE2 code and as AVX code: the same
// operations in the same order, so the same results.
template <int TAP, bool SAT, bool VARYING>
void RunSteadyShape(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, bool twoStages, const float* in, float* out,
                    int from, int count, float a, float S, float TS, const float* fs, const float* qs)
{
    RunSteadyShapeBody<TAP, SAT, VARYING>(s1, s2, twoStages, in, out, from, count, a, S, TS, fs, qs);
}

#if SVF_AVX_LANES
template <int TAP, bool SAT, bool VARYING>
SVF_AVX void RunSteadyShapeAvx(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, bool twoStages, const float* in,
                               float* out, int from, int count, float a, float S, float TS, const float* fs,
                               const float* qs)
{
    RunSteadyShapeBody<TAP, SAT, VARYING>(s1, s2, twoStages, in, out, from, count, a, S, TS, fs, qs);
}
#endif

template <int TAP, bool SAT, bool VARYING>
inline void RunSteadyShapeOn(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, bool twoStages, const float* in,
                             float* out, int from, int count, float a, float S, float TS, const float* fs,
                             const float* qs)
{
#if SVF_AVX_LANES
    if (StatevarFilter::s_bAvx) {
        RunSteadyShapeAvx<TAP, SAT, VARYING>(s1, s2, twoStages, in, out, from, count, a, S, TS, fs, qs);
        return;
    }
#endif
    RunSteadyShape<TAP, SAT, VARYING>(s1, s2, twoStages, in, out, from, count, a, S, TS, fs, qs);
}

// Samples from..count-1 of one filter, with fixed coefficients or (fs and qs given, no
// saturation) those of each sample; the peak takes the written samples in.
template <int TAP, bool SAT>
void RunSteady(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, bool twoStages, const float* in, float* out,
               int from, int count, float a, float S, float TS, uint32_t& peak, const float* fs, const float* qs)
{
    if (from >= count) return;
    if (!SAT && fs && qs)
        RunSteadyShapeOn<TAP, false, true>(s1, s2, twoStages, in, out, from, count, a, S, TS, fs, qs);
    else
        RunSteadyShapeOn<TAP, SAT, false>(s1, s2, twoStages, in, out, from, count, a, S, TS, fs, qs);
    const uint32_t b = MaxMagnitudeBitsFast(out + from, count - from);
    if (b > peak) peak = b;
}

template <bool SAT>
void RunSteadyTap(StatevarFilter::Stage& s1, StatevarFilter::Stage& s2, bool twoStages, const float* in, float* out,
                  int from, int count, float a, float S, float TS, uint32_t& peak, const float* fs = nullptr,
                  const float* qs = nullptr)
{
    switch (s1.tap) {
    case 0: RunSteady<0, SAT>(s1, s2, twoStages, in, out, from, count, a, S, TS, peak, fs, qs); break;
    case 1: RunSteady<1, SAT>(s1, s2, twoStages, in, out, from, count, a, S, TS, peak, fs, qs); break;
    case 2: RunSteady<2, SAT>(s1, s2, twoStages, in, out, from, count, a, S, TS, peak, fs, qs); break;
    default: RunSteady<3, SAT>(s1, s2, twoStages, in, out, from, count, a, S, TS, peak, fs, qs); break;
    }
}

// A smoother that stays where it is when it is given this target again.
inline bool RampAtRest(const KRamp& r, float target)
{
    return r.m_iRemaining == 0 && KRamp::SameBits(r.m_fValue, target);
}

// Control values are held inside their ranges; NaN counts as the low end.
void ClearStates(StatevarFilter::Stage& st)
{
    st.notch = st.low = st.high = st.band = 0.0f;
}
}   // namespace

bool StatevarFilter::AvxSupported()
{
    return SVF_AVX_LANES && CpuHasAvx();
}

bool StatevarFilter::s_bAvx = StatevarFilter::AvxSupported();

StatevarFilter::StatevarFilter() : ResonantFilterCode("Statevar")
{
    for (Stage& st : m_Stage) {
        st.util.Init();
        st.tap = 0;
        ClearStates(st);
        st.f = st.q = 0.0f;
    }
    m_bDeferSteady = 0;
    m_bHasSteadyRest = 0;
    m_SteadyRest = SteadyRest{nullptr, nullptr, 0, 0, nullptr, 0};
    StatevarFilter::Reset();
    FinishConstruction("Statevar");
}

void StatevarFilter::Reset()
{
    ClearStates(m_Stage[0]);
    ClearStates(m_Stage[1]);
}

namespace {

// The coefficient formula on one value (Scalar) or four SIMD lanes (Lanes), written once so that
// every lane does the scalar operations in the same order.
struct Scalar {
    using V = float;
    static V Set(float x) { return x; }
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Mul(V a, V b) { return a * b; }
    static V Div(V a, V b) { return a / b; }
    static V Less(V a, V b, V yes, V no) { return a < b ? yes : no; }   // yes where a < b
    static V Greater(V a, V b, V yes, V no) { return a > b ? yes : no; }
    static V Exp2(V x) { return exp2a(x); }
    static V Root4(V x) { return root4a(x); }
};

struct Lanes {
    using V = __m128;
    static V Set(float x) { return _mm_set1_ps(x); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Div(V a, V b) { return _mm_div_ps(a, b); }
    static V Pick(V m, V yes, V no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); }
    static V Less(V a, V b, V yes, V no) { return Pick(_mm_cmplt_ps(a, b), yes, no); }
    static V Greater(V a, V b, V yes, V no) { return Pick(_mm_cmpgt_ps(a, b), yes, no); }
    // exp2a: the bounds, floor (exact by truncation within them), the corrected exponent bits.
    static V Exp2(V x)
    {
        x = Greater(x, Set(-126.0f), x, Set(-126.0f));
        x = Less(x, Set(128.0f), x, Set(128.0f));
        V t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
        t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), Set(1.0f)));
        const V f = Sub(x, t);
        const V e = Mul(Add(Mul(Sub(f, Mul(f, f)), Set(-0.33971f)), Add(x, Set(127.0f))), Set(8388608.0f));
        return _mm_castsi128_ps(_mm_cvttps_epi32(e));
    }
    // root4a: 0 below 0, else the shifted bits.
    static V Root4(V x)
    {
        const __m128i bits = _mm_add_epi32(_mm_srli_epi32(_mm_castps_si128(x), 2), _mm_set1_epi32(799014912));
        return _mm_andnot_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_castsi128_ps(bits));
    }
};

// The exponential map's frequency of cutoff position c (KFilterUtil::PositionToFreq).
template <class O>
typename O::V ExponentialFreq(const KFilterUtil& util, typename O::V c)
{
    using V = typename O::V;
    const V one = O::Set(1.0f);
    const V p = O::Less(c, one, c, one);
    V hz = O::Mul(O::Exp2(O::Mul(p, O::Set(util.m_fLogRange))), O::Set(util.m_fMinFreq));
    hz = O::Greater(hz, O::Set(util.m_fMinFreq), hz, O::Set(util.m_fMinFreq));
    return O::Greater(hz, O::Set(util.m_fMaxFreq), O::Set(util.m_fMaxFreq), hz);
}

// Frequency and damping coefficients of a cutoff at hz (position c) and resonance r; `rate` is
// the sample rate.
template <class O>
void Coefficients(const KFilterUtil& util, typename O::V hz, typename O::V c, typename O::V r, float rate,
                  typename O::V* fo, typename O::V* qo)
{
    using V = typename O::V;
    const V w0 = O::Div(O::Mul(hz, O::Set(0.5f)), O::Set(rate));
    V u = O::Less(w0, O::Set(0.25f), O::Mul(O::Set(3.14159265f), w0), O::Set(0.7853981f));
    // pi Hz / (4 rate): the filter runs at four times the rate
    u = O::Mul(O::Greater(u, O::Set(1e-8f), u, O::Set(1e-8f)), O::Set(0.5f));
    const V w = O::Mul(u, u);
    V poly = O::Add(O::Set(2.7526e-6f), O::Mul(w, O::Set(-2.39e-8f)));
    poly = O::Add(O::Set(-1.98409e-4f), O::Mul(w, poly));
    poly = O::Add(O::Set(0.008333332f), O::Mul(w, poly));
    poly = O::Add(O::Set(-0.16666667f), O::Mul(w, poly));
    poly = O::Add(O::Set(1.0f), O::Mul(w, poly));
    const V s = O::Mul(u, poly);
    V f = O::Mul(O::Set(2.0f), s);
    f = O::Greater(f, O::Set(1e-6f), f, O::Set(1e-6f));
    V k = O::Set(0.984252f);   // "Fixed Q"
    if (util.m_iResoOption != 0) {   // "Analog Q": 0.492 at c = 0 growing to 0.984 at c = 1
        const V c2 = O::Mul(c, c);
        k = O::Add(O::Div(O::Mul(c2, O::Set(0.492126f)), O::Add(O::Mul(c2, O::Set(0.99f)), O::Set(0.00999999f))),
                   O::Set(0.492126f));
    }
    const V q = O::Sub(O::Set(2.0f), O::Mul(O::Set(2.0f), O::Root4(O::Mul(r, k))));
    V lim = O::Sub(O::Div(O::Set(2.0f), f), s);   // stability limit of the structure
    lim = O::Less(lim, O::Set(2.0f), lim, O::Set(2.0f));
    *qo = O::Less(q, lim, q, lim);
    *fo = f;
}

// Cutoff positions of samples 1..count-1 while only the cutoff's modulation and the key's pitch
// move: the resting smoother's value plus the modulation (or the block offset), plus the key
// tracking, held within 1e-6..1 as the control path does it.
void CutoffPositions(float base, const KFilterInputs& sig, float cutoffOffset, float kybd, const KFilterUtil& util,
                     int count, float* positions)
{
    const float* cm = sig.cm;
    for (int i = 1; i < count; ++i) positions[i] = base + (cm ? cm[i] : cutoffOffset);
    if (sig.pm && kybd != 0.0f)
        for (int i = 1; i < count; ++i) positions[i] += util.KeyTrackOffset(sig.pm[i * sig.pstep]) * kybd;
    int i = 1;
    const __m128 lo = _mm_set1_ps(1e-6f), hi = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4) {
        __m128 v = _mm_loadu_ps(positions + i);
        v = Lanes::Pick(_mm_cmpge_ps(v, lo), v, lo);   // NaN gives the low end
        _mm_storeu_ps(positions + i, Lanes::Greater(v, hi, hi, v));
    }
    for (; i < count; ++i) positions[i] = FilterClamp(positions[i], 1e-6f, 1.0f);
}

inline float SampleRateOfCoefficients()
{
    return g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
}

}   // namespace

void StatevarFilter::ComputeCoefficients(float c, float r)
{
    Stage& s1 = m_Stage[0];
    Coefficients<Scalar>(s1.util, s1.util.PositionToFreq(c), c, r, SampleRateOfCoefficients(), &s1.f, &s1.q);
}

void StatevarFilter::ComputeCoefficientList(const float* c, float r, int count, float* f, float* q)
{
    const KFilterUtil& util = m_Stage[0].util;
    const float rate = SampleRateOfCoefficients();
    int i = 0;
    if (util.m_iMapMode == KFilterUtil::MapExponential) {
        for (; i + 4 <= count; i += 4) {
            const __m128 vc = _mm_loadu_ps(c + i);
            __m128 vf, vq;
            Coefficients<Lanes>(util, ExponentialFreq<Lanes>(util, vc), vc, _mm_set1_ps(r), rate, &vf, &vq);
            _mm_storeu_ps(f + i, vf);
            _mm_storeu_ps(q + i, vq);
        }
    }
    for (; i < count; ++i) Coefficients<Scalar>(util, util.PositionToFreq(c[i]), c[i], r, rate, f + i, q + i);
}

void StatevarFilter::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                            float resoOffset, float kybd, float sat, float drive)
{
    m_bHasSteadyRest = 0;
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

    // From this sample on every control signal holds its last value (see the end of the loop).
    int steadyFrom = FilterSteadyControlsFrom(sig, count);
    const float cutoffTarget = FilterKnobTarget(m_pCutoffParam, ch);
    const float resoTarget = FilterKnobTarget(m_pResoParam, ch);

    // The control path of sample i: cutoff and resonance, the Sat and Drive smoothers, and on
    // even samples the coefficients.
    auto control = [&](int i) {
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);
        if (m_iType == 1) r *= 0.6666667f;
        c = FilterClamp(c, 1e-6f, 1.0f);
        r = FilterClamp(r, 0.0f, 1.0f);
        if (c != u1.m_Ramp[0].m_fValue || r != u1.m_Ramp[1].m_fValue) {
            u1.m_Ramp[0].m_fValue = c;
            u1.m_Ramp[1].m_fValue = r;
            u1.m_bChanged = 1;
        }
        u1.m_Ramp[2].SetTarget(FilterClamp(sm ? sm[i] : sat, 0.0f, 1.0f));
        u1.m_Ramp[3].SetTarget(FilterClamp(dm ? dm[i] : drive, 0.0f, 1.0f));

        if ((i & 1) == 0) {   // Sat, Drive and coefficients move on even samples only
            bool update = u1.m_bChanged != 0;
            u1.m_bChanged = 0;
            u1.m_Ramp[2].Advance();
            u1.m_Ramp[3].Advance();
            s2.util.m_Ramp[2].m_fValue = u1.m_Ramp[2].m_fValue;
            s2.util.m_Ramp[3].m_fValue = u1.m_Ramp[3].m_fValue;
            if (u1.m_iModeIndex != u1.m_iLastModeIndex) {
                ClearStates(s1);
                s1.tap = (u1.m_iModeIndex + 1) & 3;   // Lowpass low, Highpass high, Bandpass band, Notch notch
                u1.m_iLastModeIndex = u1.m_iModeIndex;
                update = true;
            }
            if (update) ComputeCoefficients(u1.m_Ramp[0].m_fValue, u1.m_Ramp[1].m_fValue);
        }
    };
    // Once the control signals hold still, the smoothers rest on their targets and no
    // coefficient update is pending, every sample after i sees the same coefficients, Sat and
    // Drive as sample i: the rest of the block runs the bare filter.
    auto steadyAfter = [&](int i) {
        return i + 1 < count && i >= steadyFrom && !u1.m_bChanged && u1.m_iModeIndex == u1.m_iLastModeIndex &&
            RampAtRest(m_CutoffRamp, cutoffTarget) && RampAtRest(m_ResoRamp, resoTarget) &&
            RampAtRest(u1.m_Ramp[2], FilterClamp(sm ? sm[i] : sat, 0.0f, 1.0f)) &&
            RampAtRest(u1.m_Ramp[3], FilterClamp(dm ? dm[i] : drive, 0.0f, 1.0f));
    };
    const KRamp& satRamp = u1.m_Ramp[2];
    const bool satOff = !sm && FilterClamp(sat, 0.0f, 1.0f) == 0.0f &&
        (satRamp.m_iRemaining < 0 || (satRamp.m_iRemaining == 0 && satRamp.m_fValue == 0.0f));
    const int pi = FilterPeakIndex(output, ch);

    if (satOff && u1.m_iModeIndex == u1.m_iLastModeIndex) {
        // Without saturation and mode change the control path never reads the filter's state:
        // the coefficients of the moving part are worked out first, then the filter runs.
        // Once every control value but the cutoff's modulation (and the key's pitch) rests,
        // sample i needs only those two: the smoothers stay where they are.
        const float sat0 = FilterClamp(sat, 0.0f, 1.0f), drive0 = FilterClamp(drive, 0.0f, 1.0f);
        auto onlyCutoffMoves = [&]() {
            return !sig.rm && !sig.km && !dm && RampAtRest(m_CutoffRamp, cutoffTarget) &&
                RampAtRest(m_ResoRamp, resoTarget) && RampAtRest(u1.m_Ramp[2], sat0) &&
                RampAtRest(u1.m_Ramp[3], drive0);
        };
        bool quick = false;
        int moving = count;
        for (int i = 0; i < count; ++i) {
            control(i);
            m_fRunF[i] = s1.f;
            m_fRunQ[i] = s1.q;
            if (steadyAfter(i)) {
                moving = i + 1;
                break;
            }
            if (i == 0 && onlyCutoffMoves()) {
                quick = true;
                break;
            }
        }
        if (quick) {
            // The cutoff positions first, then the samples whose coefficients are worked out
            // (even samples after a change), then those coefficients all at once.
            float r = m_ResoRamp.m_fValue + resoOffset;
            if (m_iType == 1) r *= 0.6666667f;
            const float reso = FilterClamp(r, 0.0f, 1.0f);
            alignas(16) float positions[kFilterMaxBlock];
            CutoffPositions(m_CutoffRamp.m_fValue, sig, cutoffOffset, kybd, u1, count, positions);
            float lastC = u1.m_Ramp[0].m_fValue, lastR = u1.m_Ramp[1].m_fValue;
            bool changed = u1.m_bChanged != 0;
            if (reso != lastR) {
                lastR = reso;
                changed = true;
            }
            int at[kFilterMaxBlock / 2];
            alignas(16) float updated[kFilterMaxBlock / 2], fu[kFilterMaxBlock / 2], qu[kFilterMaxBlock / 2];
            int updates = 0;
            for (int i = 1; i < count; ++i) {
                if (positions[i] != lastC) {
                    lastC = positions[i];
                    changed = true;
                }
                if ((i & 1) == 0 && changed) {
                    changed = false;
                    at[updates] = i;
                    updated[updates++] = lastC;
                }
                if (i >= steadyFrom && !changed && i + 1 < count) {
                    moving = i + 1;
                    break;
                }
            }
            u1.m_Ramp[0].m_fValue = lastC;
            u1.m_Ramp[1].m_fValue = lastR;
            u1.m_bChanged = changed ? 1 : 0;
            ComputeCoefficientList(updated, reso, updates, fu, qu);
            float f = s1.f, q = s1.q;
            int i = 1;
            for (int k = 0; k <= updates; ++k) {
                const int until = k < updates ? at[k] : moving;
                for (; i < until; ++i) {
                    m_fRunF[i] = f;
                    m_fRunQ[i] = q;
                }
                if (k < updates) {
                    f = fu[k];
                    q = qu[k];
                }
            }
            s1.f = f;
            s1.q = q;
        }
        if (m_bDeferSteady && moving == count) {
            m_bHasSteadyRest = 1;
            m_SteadyRest = SteadyRest{in, out, 0, count, &output->m_uBlockPeak[pi], 1};
            return;
        }
        RunSteadyTap<false>(s1, s2, twoStages, in, out, 0, moving, 0.0f, 0.0f, 1.0f, peak, m_fRunF, m_fRunQ);
        if (m_bDeferSteady && moving < count) {
            m_bHasSteadyRest = 1;
            m_SteadyRest = SteadyRest{in, out, moving, count, &output->m_uBlockPeak[pi], 0};
        } else {
            RunSteadyTap<false>(s1, s2, twoStages, in, out, moving, count, 0.0f, 0.0f, 1.0f, peak);
        }
        if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
        return;
    }

    for (int i = 0; i < count; ++i) {
        control(i);
        const float x = in ? in[i] : 0.0f;
        const float satv = u1.m_Ramp[2].m_fValue;
        float y;
        if (satv != 0.0f) {
            const float a = satv * satv * 0.1f;
            const float S = 4.0f * u1.m_Ramp[3].m_fValue + 2.0f;
            const float TS = SatShaper(S);
            y = RunStageTap<true>(s1, s1.tap, x, s1.f, s1.q, a, S, TS);
            if (twoStages) y = RunStageTap<true>(s2, s1.tap, y, s1.f, s1.q, a, S, TS);
        } else {
            y = RunStageTap<false>(s1, s1.tap, x, s1.f, s1.q, 0.0f, 0.0f, 1.0f);
            if (twoStages) y = RunStageTap<false>(s2, s1.tap, y, s1.f, s1.q, 0.0f, 0.0f, 1.0f);
        }
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;

        if (steadyAfter(i)) {
            if (satv != 0.0f) {
                const float a = satv * satv * 0.1f;
                const float S = 4.0f * u1.m_Ramp[3].m_fValue + 2.0f;
                const float TS = SatShaper(S);
                RunSteadyTap<true>(s1, s2, twoStages, in, out, i + 1, count, a, S, TS, peak);
            } else if (m_bDeferSteady) {
                m_bHasSteadyRest = 1;
                m_SteadyRest = SteadyRest{in, out, i + 1, count, &output->m_uBlockPeak[pi], 0};
            } else {
                RunSteadyTap<false>(s1, s2, twoStages, in, out, i + 1, count, 0.0f, 0.0f, 1.0f, peak);
            }
            break;
        }
    }
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}

namespace {

// The states of the lanes after a lane run, written back to each lane's filter: the low-pass
// and band-pass integrators and the last sub-step's notch and high-pass values of the first
// stage, and of the second where the run had two.
template <bool TWO>
inline void StoreLaneStates(StatevarFilter* const* k, int lanes, const float* low1, const float* band1,
                            const float* notch1, const float* high1, const float* low2, const float* band2,
                            const float* notch2, const float* high2)
{
    for (int l = 0; l < lanes; ++l) {
        StoreStates(k[l]->m_Stage[0], low1[l], band1[l], notch1[l], high1[l]);
        if (TWO) StoreStates(k[l]->m_Stage[1], low2[l], band2[l], notch2[l], high2[l]);
    }
}

// The rests of up to 4 G filters with the same tap, stage count, input presence and kind of
// coefficients, from sample `from` on (every lane has reached it), in G groups of four SIMD
// lanes whose recursions run interleaved. Lane l does what RunSteadyRun does for filter l.
template <int TAP, bool TWO, bool INPUT, bool VARYING, int G>
void RunSteadyLanes(StatevarFilter* const* k, int lanes, int from, int count, uint32_t* peaks)
{
    constexpr int L = 4 * G;
    alignas(16) float f[L] = {}, q[L] = {}, low1[L] = {}, band1[L] = {}, low2[L] = {}, band2[L] = {};
    const float* in[L] = {};
    float* out[L] = {};
    const float* fs[L];   // unused lanes read lane 0's
    const float* qs[L];
    alignas(16) float y[L];
    for (int l = 0; l < L; ++l) {
        fs[l] = k[0]->m_fRunF;
        qs[l] = k[0]->m_fRunQ;
        if (l < lanes) {
            StatevarFilter::Stage& s1 = k[l]->m_Stage[0];
            StatevarFilter::Stage& s2 = k[l]->m_Stage[1];
            f[l] = s1.f;
            q[l] = s1.q;
            low1[l] = s1.low;
            band1[l] = s1.band;
            low2[l] = s2.low;
            band2[l] = s2.band;
            in[l] = k[l]->m_SteadyRest.in;
            out[l] = k[l]->m_SteadyRest.out;
            fs[l] = k[l]->m_fRunF;
            qs[l] = k[l]->m_fRunQ;
        }
    }
    const __m128 quarter = _mm_set1_ps(0.25f);
    __m128 vf[G], vq[G], vl1[G], vb1[G], vl2[G], vb2[G], vn1[G], vh1[G], vn2[G], vh2[G];
    for (int g = 0; g < G; ++g) {
        vf[g] = _mm_load_ps(f + 4 * g);
        vq[g] = _mm_load_ps(q + 4 * g);
        vl1[g] = _mm_load_ps(low1 + 4 * g);
        vb1[g] = _mm_load_ps(band1 + 4 * g);
        vl2[g] = _mm_load_ps(low2 + 4 * g);
        vb2[g] = _mm_load_ps(band2 + 4 * g);
        vn1[g] = vh1[g] = vn2[g] = vh2[g] = _mm_setzero_ps();
    }
    auto run = [&](__m128 fg, __m128 qg, __m128& low, __m128& band, __m128& notch, __m128& high, __m128 x) {
        __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            notch = _mm_sub_ps(x, _mm_mul_ps(qg, band));
            low = _mm_add_ps(low, _mm_mul_ps(fg, band));
            high = _mm_sub_ps(notch, low);
            band = _mm_add_ps(band, _mm_mul_ps(fg, high));
            sum = _mm_add_ps(sum, TAP == 0 ? notch : TAP == 1 ? low : TAP == 2 ? high : band);
        }
        return _mm_mul_ps(sum, quarter);
    };
    auto stage = [&](int g, __m128& low, __m128& band, __m128& notch, __m128& high, __m128 x) {
        return run(vf[g], vq[g], low, band, notch, high, x);
    };
    auto input = [&](int l, int i) { return in[l] ? in[l][i] : 0.0f; };
    // Four samples at a time: each lane's inputs (and coefficients) are read as rows and turned
    // into one vector per sample, and the four output vectors are turned back into each lane's
    // four samples. Unused lanes read silence and write into a scratch row.
    alignas(16) static const float silence[kFilterMaxBlock] = {};
    alignas(16) float sink[kFilterMaxBlock];
    const float* rowIn[L];
    float* rowOut[L];
    for (int l = 0; l < L; ++l) {
        rowIn[l] = l < lanes && in[l] ? in[l] : silence;
        rowOut[l] = l < lanes ? out[l] : sink;
    }
    int i = from;
    for (; i + 4 <= count; i += 4) {
        __m128 xs[G][4], fv[G][4], qv[G][4], ys[G][4];
        for (int g = 0; g < G; ++g) {
            const int l = 4 * g;
            if (INPUT) {
                xs[g][0] = _mm_loadu_ps(rowIn[l] + i);
                xs[g][1] = _mm_loadu_ps(rowIn[l + 1] + i);
                xs[g][2] = _mm_loadu_ps(rowIn[l + 2] + i);
                xs[g][3] = _mm_loadu_ps(rowIn[l + 3] + i);
                _MM_TRANSPOSE4_PS(xs[g][0], xs[g][1], xs[g][2], xs[g][3]);
            }
            if (VARYING) {
                fv[g][0] = _mm_loadu_ps(fs[l] + i);
                fv[g][1] = _mm_loadu_ps(fs[l + 1] + i);
                fv[g][2] = _mm_loadu_ps(fs[l + 2] + i);
                fv[g][3] = _mm_loadu_ps(fs[l + 3] + i);
                _MM_TRANSPOSE4_PS(fv[g][0], fv[g][1], fv[g][2], fv[g][3]);
                qv[g][0] = _mm_loadu_ps(qs[l] + i);
                qv[g][1] = _mm_loadu_ps(qs[l + 1] + i);
                qv[g][2] = _mm_loadu_ps(qs[l + 2] + i);
                qv[g][3] = _mm_loadu_ps(qs[l + 3] + i);
                _MM_TRANSPOSE4_PS(qv[g][0], qv[g][1], qv[g][2], qv[g][3]);
            }
        }
        // One group after the other, its states held in registers over the four samples (all
        // groups at once would not fit the registers).
        constexpr int P = 1;
        for (int g0 = 0; g0 < G; g0 += P) {
            __m128 cf[P], cq[P], l1[P], b1[P], n1[P], h1[P], l2[P], b2[P], n2[P], h2[P];
            for (int p = 0; p < P; ++p) {
                cf[p] = vf[g0 + p];
                cq[p] = vq[g0 + p];
                l1[p] = vl1[g0 + p];
                b1[p] = vb1[g0 + p];
                n1[p] = vn1[g0 + p];
                h1[p] = vh1[g0 + p];
                if (TWO) {
                    l2[p] = vl2[g0 + p];
                    b2[p] = vb2[g0 + p];
                    n2[p] = vn2[g0 + p];
                    h2[p] = vh2[g0 + p];
                }
            }
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                for (int p = 0; p < P; ++p) {
                    if (VARYING) {
                        cf[p] = fv[g0 + p][j];
                        cq[p] = qv[g0 + p][j];
                    }
                    const __m128 x = INPUT ? xs[g0 + p][j] : _mm_setzero_ps();
                    __m128 v = run(cf[p], cq[p], l1[p], b1[p], n1[p], h1[p], x);
                    if (TWO) v = run(cf[p], cq[p], l2[p], b2[p], n2[p], h2[p], v);
                    ys[g0 + p][j] = v;
                }
            }
            for (int p = 0; p < P; ++p) {
                vf[g0 + p] = cf[p];
                vq[g0 + p] = cq[p];
                vl1[g0 + p] = l1[p];
                vb1[g0 + p] = b1[p];
                vn1[g0 + p] = n1[p];
                vh1[g0 + p] = h1[p];
                if (TWO) {
                    vl2[g0 + p] = l2[p];
                    vb2[g0 + p] = b2[p];
                    vn2[g0 + p] = n2[p];
                    vh2[g0 + p] = h2[p];
                }
            }
        }
        for (int g = 0; g < G; ++g) {
            const int l = 4 * g;
            _MM_TRANSPOSE4_PS(ys[g][0], ys[g][1], ys[g][2], ys[g][3]);
            _mm_storeu_ps(rowOut[l] + i, ys[g][0]);
            _mm_storeu_ps(rowOut[l + 1] + i, ys[g][1]);
            _mm_storeu_ps(rowOut[l + 2] + i, ys[g][2]);
            _mm_storeu_ps(rowOut[l + 3] + i, ys[g][3]);
        }
    }
    for (; i < count; ++i) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const int l = 4 * g;
            if (VARYING) {
                vf[g] = _mm_setr_ps(fs[l][i], fs[l + 1][i], fs[l + 2][i], fs[l + 3][i]);
                vq[g] = _mm_setr_ps(qs[l][i], qs[l + 1][i], qs[l + 2][i], qs[l + 3][i]);
            }
            __m128 x = _mm_setzero_ps();
            if (INPUT) x = _mm_setr_ps(input(l, i), input(l + 1, i), input(l + 2, i), input(l + 3, i));
            __m128 v = stage(g, vl1[g], vb1[g], vn1[g], vh1[g], x);
            if (TWO) v = stage(g, vl2[g], vb2[g], vn2[g], vh2[g], v);
            _mm_store_ps(y + l, v);
        }
        for (int l = 0; l < lanes; ++l) out[l][i] = y[l];
    }
    alignas(16) float n1[L], h1[L], n2[L], h2[L];
    for (int g = 0; g < G; ++g) {
        _mm_store_ps(low1 + 4 * g, vl1[g]);
        _mm_store_ps(band1 + 4 * g, vb1[g]);
        _mm_store_ps(n1 + 4 * g, vn1[g]);
        _mm_store_ps(h1 + 4 * g, vh1[g]);
        _mm_store_ps(low2 + 4 * g, vl2[g]);
        _mm_store_ps(band2 + 4 * g, vb2[g]);
        _mm_store_ps(n2 + 4 * g, vn2[g]);
        _mm_store_ps(h2 + 4 * g, vh2[g]);
    }
    StoreLaneStates<TWO>(k, lanes, low1, band1, n1, h1, low2, band2, n2, h2);
    for (int l = 0; l < lanes; ++l) peaks[l] = MaxMagnitudeBitsFast(out[l] + from, count - from);
}

#if SVF_AVX_LANES
// The four sub-steps of eight lanes (RunSteadyLanes' run on AVX registers).
template <int TAP>
SVF_AVX_INLINE __m256 SubStepsAvx(__m256 f, __m256 q, __m256& low, __m256& band, __m256& notch, __m256& high,
                                  __m256 x)
{
    __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        notch = _mm256_sub_ps(x, _mm256_mul_ps(q, band));
        low = _mm256_add_ps(low, _mm256_mul_ps(f, band));
        high = _mm256_sub_ps(notch, low);
        band = _mm256_add_ps(band, _mm256_mul_ps(f, high));
        sum = _mm256_add_ps(sum, TAP == 0 ? notch : TAP == 1 ? low : TAP == 2 ? high : band);
    }
    return _mm256_mul_ps(sum, _mm256_set1_ps(0.25f));
}

// Four samples (from i on) of eight rows: v[j] holds sample j of rows 0..3 in its low half and
// of rows 4..7 in its high half. The same shuffles turn such vectors back into rows.
SVF_AVX_INLINE void TransposeAvx(__m256 v[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

SVF_AVX_INLINE void LoadRowsAvx(const float* const* rows, int i, __m256 v[4])
{
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
        v[r] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rows[r] + i)), _mm_loadu_ps(rows[r + 4] + i),
                                    1);
    TransposeAvx(v);
}

// The magnitude bits of four samples of eight lanes into each lane's running maximum: lanes 0..3
// in lo, 4..7 in hi (as MaxMagnitudeBits takes them).
SVF_AVX_INLINE void PeakAvx(const __m256 y[4], __m128i& lo, __m128i& hi)
{
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        lo = _mm_max_epi32(lo, _mm_and_si128(_mm_castps_si128(_mm256_castps256_ps128(y[j])), mask));
        hi = _mm_max_epi32(hi, _mm_and_si128(_mm_castps_si128(_mm256_extractf128_ps(y[j], 1)), mask));
    }
}

SVF_AVX_INLINE __m256 GatherAvx(const float* const* rows, int i)
{
    return _mm256_setr_ps(rows[0][i], rows[1][i], rows[2][i], rows[3][i], rows[4][i], rows[5][i], rows[6][i],
                          rows[7][i]);
}

// RunSteadyLanes on AVX: G groups of eight lanes, each lane doing what RunSteadyRun does for
// its filter, with the operations of the SSE2 lanes in their order.
template <int TAP, bool TWO, bool INPUT, bool VARYING, int G>
SVF_AVX void RunSteadyLanesAvx(StatevarFilter* const* k, int lanes, int from, int count, uint32_t* peaks)
{
    constexpr int L = 8 * G;
    alignas(32) float f[L] = {}, q[L] = {}, low1[L] = {}, band1[L] = {}, low2[L] = {}, band2[L] = {};
    // Unused lanes read silence (and lane 0's coefficients) and write into a scratch row.
    alignas(16) static const float silence[kFilterMaxBlock] = {};
    alignas(16) float sink[kFilterMaxBlock];
    const float* rowIn[L];
    float* rowOut[L];
    const float* fs[L];
    const float* qs[L];
    for (int l = 0; l < L; ++l) {
        rowIn[l] = silence;
        rowOut[l] = sink;
        fs[l] = k[0]->m_fRunF;
        qs[l] = k[0]->m_fRunQ;
        if (l < lanes) {
            StatevarFilter::Stage& s1 = k[l]->m_Stage[0];
            StatevarFilter::Stage& s2 = k[l]->m_Stage[1];
            f[l] = s1.f;
            q[l] = s1.q;
            low1[l] = s1.low;
            band1[l] = s1.band;
            low2[l] = s2.low;
            band2[l] = s2.band;
            if (k[l]->m_SteadyRest.in) rowIn[l] = k[l]->m_SteadyRest.in;
            rowOut[l] = k[l]->m_SteadyRest.out;
            fs[l] = k[l]->m_fRunF;
            qs[l] = k[l]->m_fRunQ;
        }
    }
    __m256 vf[G], vq[G], vl1[G], vb1[G], vl2[G], vb2[G], vn1[G], vh1[G], vn2[G], vh2[G];
    for (int g = 0; g < G; ++g) {
        vf[g] = _mm256_load_ps(f + 8 * g);
        vq[g] = _mm256_load_ps(q + 8 * g);
        vl1[g] = _mm256_load_ps(low1 + 8 * g);
        vb1[g] = _mm256_load_ps(band1 + 8 * g);
        vl2[g] = _mm256_load_ps(low2 + 8 * g);
        vb2[g] = _mm256_load_ps(band2 + 8 * g);
        vn1[g] = vh1[g] = vn2[g] = vh2[g] = _mm256_setzero_ps();
    }
    // Each lane's peak over its samples, taken as they are written.
    __m128i peakLo[G], peakHi[G];
    for (int g = 0; g < G; ++g) peakLo[g] = peakHi[g] = _mm_setzero_si128();
    int i = from;
    // Four samples at a time: the rows read and written four samples at once, each group's
    // states in registers over the four samples.
    for (; i + 4 <= count; i += 4) {
        __m256 xs[G][4], fv[G][4], qv[G][4], ys[G][4];
        for (int g = 0; g < G; ++g) {
            if (INPUT) LoadRowsAvx(rowIn + 8 * g, i, xs[g]);
            if (VARYING) {
                LoadRowsAvx(fs + 8 * g, i, fv[g]);
                LoadRowsAvx(qs + 8 * g, i, qv[g]);
            }
        }
        for (int g = 0; g < G; ++g) {
            __m256 cf = vf[g], cq = vq[g], l1 = vl1[g], b1 = vb1[g], n1 = vn1[g], h1 = vh1[g];
            __m256 l2 = vl2[g], b2 = vb2[g], n2 = vn2[g], h2 = vh2[g];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                if (VARYING) {
                    cf = fv[g][j];
                    cq = qv[g][j];
                }
                const __m256 x = INPUT ? xs[g][j] : _mm256_setzero_ps();
                __m256 v = SubStepsAvx<TAP>(cf, cq, l1, b1, n1, h1, x);
                if (TWO) v = SubStepsAvx<TAP>(cf, cq, l2, b2, n2, h2, v);
                ys[g][j] = v;
            }
            vf[g] = cf;
            vq[g] = cq;
            vl1[g] = l1;
            vb1[g] = b1;
            vn1[g] = n1;
            vh1[g] = h1;
            if (TWO) {
                vl2[g] = l2;
                vb2[g] = b2;
                vn2[g] = n2;
                vh2[g] = h2;
            }
        }
        for (int g = 0; g < G; ++g) {
            PeakAvx(ys[g], peakLo[g], peakHi[g]);
            TransposeAvx(ys[g]);
            float* const* out = rowOut + 8 * g;
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
                _mm_storeu_ps(out[r] + i, _mm256_castps256_ps128(ys[g][r]));
                _mm_storeu_ps(out[r + 4] + i, _mm256_extractf128_ps(ys[g][r], 1));
            }
        }
    }
    alignas(16) uint32_t vectorPeaks[L];
    for (int g = 0; g < G; ++g) {
        _mm_store_si128(reinterpret_cast<__m128i*>(vectorPeaks + 8 * g), peakLo[g]);
        _mm_store_si128(reinterpret_cast<__m128i*>(vectorPeaks + 8 * g + 4), peakHi[g]);
    }
    for (int l = 0; l < lanes; ++l) peaks[l] = vectorPeaks[l];
    for (; i < count; ++i) {
        alignas(32) float y[L];
        for (int g = 0; g < G; ++g) {
            if (VARYING) {
                vf[g] = GatherAvx(fs + 8 * g, i);
                vq[g] = GatherAvx(qs + 8 * g, i);
            }
            const __m256 x = INPUT ? GatherAvx(rowIn + 8 * g, i) : _mm256_setzero_ps();
            __m256 v = SubStepsAvx<TAP>(vf[g], vq[g], vl1[g], vb1[g], vn1[g], vh1[g], x);
            if (TWO) v = SubStepsAvx<TAP>(vf[g], vq[g], vl2[g], vb2[g], vn2[g], vh2[g], v);
            _mm256_store_ps(y + 8 * g, v);
        }
        for (int l = 0; l < lanes; ++l) {
            rowOut[l][i] = y[l];
            const uint32_t b = FilterMagnitudeBits(y[l]);
            if (b > peaks[l]) peaks[l] = b;
        }
    }
    alignas(32) float n1[L], h1[L], n2[L], h2[L];
    for (int g = 0; g < G; ++g) {
        _mm256_store_ps(low1 + 8 * g, vl1[g]);
        _mm256_store_ps(band1 + 8 * g, vb1[g]);
        _mm256_store_ps(n1 + 8 * g, vn1[g]);
        _mm256_store_ps(h1 + 8 * g, vh1[g]);
        _mm256_store_ps(low2 + 8 * g, vl2[g]);
        _mm256_store_ps(band2 + 8 * g, vb2[g]);
        _mm256_store_ps(n2 + 8 * g, vn2[g]);
        _mm256_store_ps(h2 + 8 * g, vh2[g]);
    }
    StoreLaneStates<TWO>(k, lanes, low1, band1, n1, h1, low2, band2, n2, h2);
}
#endif

// The lane groups for a number of lanes: one, two or four groups of four, or on AVX one or
// two groups of eight.
template <int TAP, bool TWO, bool INPUT, bool VARYING>
void RunSteadyLaneGroups(StatevarFilter* const* k, int lanes, int from, int count, uint32_t* peaks)
{
#if SVF_AVX_LANES
    if (StatevarFilter::s_bAvx) {
        if (lanes <= 8)
            RunSteadyLanesAvx<TAP, TWO, INPUT, VARYING, 1>(k, lanes, from, count, peaks);
        else
            RunSteadyLanesAvx<TAP, TWO, INPUT, VARYING, 2>(k, lanes, from, count, peaks);
        return;
    }
#endif
    if (lanes <= 4)
        RunSteadyLanes<TAP, TWO, INPUT, VARYING, 1>(k, lanes, from, count, peaks);
    else if (lanes <= 8)
        RunSteadyLanes<TAP, TWO, INPUT, VARYING, 2>(k, lanes, from, count, peaks);
    else
        RunSteadyLanes<TAP, TWO, INPUT, VARYING, 4>(k, lanes, from, count, peaks);
}

template <int TAP, bool VARYING>
void RunSteadyLanesShape(StatevarFilter* const* k, int lanes, bool two, bool input, int from, int count,
                         uint32_t* peaks)
{
    if (two) {
        if (input)
            RunSteadyLaneGroups<TAP, true, true, VARYING>(k, lanes, from, count, peaks);
        else
            RunSteadyLaneGroups<TAP, true, false, VARYING>(k, lanes, from, count, peaks);
    } else {
        if (input)
            RunSteadyLaneGroups<TAP, false, true, VARYING>(k, lanes, from, count, peaks);
        else
            RunSteadyLaneGroups<TAP, false, false, VARYING>(k, lanes, from, count, peaks);
    }
}

// The rests of several filters from `from` to `count` side by side; peaks[l] takes the magnitude
// bits of lane l's samples.
template <int TAP>
void RunSteadyLanesTap(StatevarFilter* const* k, int lanes, bool two, bool input, bool varying, int from, int count,
                       uint32_t* peaks)
{
    if (varying)
        RunSteadyLanesShape<TAP, true>(k, lanes, two, input, from, count, peaks);
    else
        RunSteadyLanesShape<TAP, false>(k, lanes, two, input, from, count, peaks);
}

// One filter's rest from `from` to `to` alone, as ProcessDrive would run it; returns the peak of
// those samples.
uint32_t RunRestPart(StatevarFilter* k, int from, int to)
{
    StatevarFilter::Stage& s1 = k->m_Stage[0];
    StatevarFilter::Stage& s2 = k->m_Stage[1];
    const StatevarFilter::SteadyRest& r = k->m_SteadyRest;
    uint32_t peak = 0;
    RunSteadyTap<false>(s1, s2, k->m_iType != 0, r.in, r.out, from, to, 0.0f, 0.0f, 1.0f, peak,
                        r.varying ? k->m_fRunF : nullptr, r.varying ? k->m_fRunQ : nullptr);
    return peak;
}

}   // namespace

void StatevarFilter::RunSteadyRests(StatevarFilter* const* filters, int count)
{
    constexpr int kMaxLanes = 16;
    StatevarFilter* group[kMaxLanes];
    bool done[128] = {};
    if (count > 128) count = 128;
    for (int a = 0; a < count; ++a) {
        if (done[a]) continue;
        // Filters that share the lane loop's shape: up to sixteen that start at the same sample,
        // else up to four that start anywhere.
        StatevarFilter* first = filters[a];
        const int tap = first->m_Stage[0].tap;
        const bool two = first->m_iType != 0;
        const bool input = first->m_SteadyRest.in != nullptr;
        const bool varying = first->m_SteadyRest.varying != 0;
        auto sameShape = [&](const StatevarFilter* k) {
            return k->m_Stage[0].tap == tap && (k->m_iType != 0) == two && (k->m_SteadyRest.in != nullptr) == input &&
                (k->m_SteadyRest.varying != 0) == varying && k->m_SteadyRest.count == first->m_SteadyRest.count;
        };
        int lanes = 0;
        for (int b = a; b < count && lanes < kMaxLanes; ++b)
            if (!done[b] && sameShape(filters[b]) && filters[b]->m_SteadyRest.from == first->m_SteadyRest.from)
                group[lanes++] = filters[b];
        if (lanes == 1)
            for (int b = a + 1; b < count && lanes < 4; ++b)
                if (!done[b] && sameShape(filters[b])) group[lanes++] = filters[b];
        for (int b = a; b < count; ++b)
            for (int l = 0; l < lanes; ++l)
                if (filters[b] == group[l]) done[b] = true;
        // Each lane alone up to the latest start, then all together; each part gives the peak
        // of its samples.
        int from = 0;
        for (int l = 0; l < lanes; ++l)
            if (group[l]->m_SteadyRest.from > from) from = group[l]->m_SteadyRest.from;
        const int end = first->m_SteadyRest.count;
        uint32_t alone[kMaxLanes] = {}, together[kMaxLanes] = {};
        for (int l = 0; l < lanes; ++l) {
            const int start = group[l]->m_SteadyRest.from;
            if (lanes == 1)
                alone[l] = RunRestPart(group[l], start, end);
            else if (start < from)
                alone[l] = RunRestPart(group[l], start, from < end ? from : end);
        }
        if (lanes > 1 && from < end) {
            switch (tap) {
            case 0: RunSteadyLanesTap<0>(group, lanes, two, input, varying, from, end, together); break;
            case 1: RunSteadyLanesTap<1>(group, lanes, two, input, varying, from, end, together); break;
            case 2: RunSteadyLanesTap<2>(group, lanes, two, input, varying, from, end, together); break;
            default: RunSteadyLanesTap<3>(group, lanes, two, input, varying, from, end, together); break;
            }
        }
        // The block peaks over each rest, as the one-filter loop takes them: the larger of the
        // two parts' (every rest ends at `end`).
        for (int l = 0; l < lanes; ++l) {
            const SteadyRest& r = group[l]->m_SteadyRest;
            group[l]->m_bHasSteadyRest = 0;
            if (r.from >= r.count) continue;
            const uint32_t b = alone[l] > together[l] ? alone[l] : together[l];
            if (b > *r.peak) *r.peak = b;
        }
    }
}
