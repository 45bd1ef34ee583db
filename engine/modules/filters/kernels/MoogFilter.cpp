#include "MoogFilter.h"

#include <emmintrin.h>

#include <cmath>
#include <initializer_list>

#include "HostTiming.h"
#include "SteadyBlock.h"

namespace {
enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };

// Highest design frequency as a fraction of the sample rate: the top of the engine's map
// (22000 Hz) at 48000 Hz. Nearer half the rate the band-pass and notch taps, which read the
// third section's state, lift the band just below the Nyquist frequency without limit (about
// +82 dB at 22000 Hz and 44100 Hz, so the default cutoff turned a plain saw into a blast), and
// at half the rate each section's pole sits on the unit circle. Frequencies beyond this act as
// this one: at 44100 Hz cutoffs from 20212 Hz up.
constexpr float kMaxRelativeHz = 22000.0f / 48000.0f;

// Limits worked on the bit pattern as a signed integer: every negative value (and -0, and a
// NaN with the sign bit) goes to the lower limit, a positive NaN or infinity to the upper one.
inline float ClampBits(float v, float lo, float hi)
{
    int32_t b, l, h;
    std::memcpy(&b, &v, sizeof b);
    std::memcpy(&l, &lo, sizeof l);
    std::memcpy(&h, &hi, sizeof h);
    if (b < l) return lo;
    if (b > h) return hi;
    return v;
}

// Saturation and drive amounts are kept within their parameters' range (a NaN reads 0).
inline float Clamp01(float v)
{
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

void ClearLadder(MoogFilter::Stage& st)
{
    st.s[0] = st.s[1] = st.s[2] = st.s[3] = 0.0;
    st.feedback = 0.0;
}

// Stores the clamped cutoff and resonance in a stage; a new value asks for new coefficients.
inline void StoreControls(KFilterUtil& u, float cc, float rc)
{
    if (cc != u.m_Ramp[0].m_fValue || rc != u.m_Ramp[1].m_fValue) u.m_bChanged = 1;
    u.m_Ramp[0].m_fValue = cc;
    u.m_Ramp[1].m_fValue = rc;
}

void ComputeCoefficients(MoogFilter::Stage& st, float rate)
{
    const KFilterUtil& u = st.util;
    float f = u.PositionToFreq(st.cutoffSmoother.m_fValue);
    if (f > kMaxRelativeHz * rate) f = kMaxRelativeHz * rate;
    float k = st.resoSmoother.m_fValue * 0.98f;
    if (u.m_iResoOption != 0) {   // "Analog Q": half the resonance at the bottom, all of it at the top
        const float cc = u.m_Ramp[0].m_fValue;
        const float c2 = cc * cc;
        k *= c2 * 0.5f / (c2 * 0.99f + 0.00999999f) + 0.5f;
    }
    st.p = MoogFilter::SectionCoefficient(f, rate);
    st.Q = MoogFilter::Compensation(st.p) * k;
}

// One sample through one ladder with its current coefficients; the tap is fixed by the mode.
template <int MODE>
inline float Ladder(MoogFilter::Stage& st, double x)
{
    const KFilterUtil& u = st.util;
    const double p = st.p;
    double v = (x - st.feedback) * 0.25;
    double s3 = 0.0;
    for (int j = 0; j < 4; ++j) {
        const double s = st.s[j];
        const double w = v + p * (v - s);
        st.s[j] = w;
        v = w + s;
        if (j == 2) s3 = w;
    }
    double fb = st.Q * v;
    const float sat = u.m_Ramp[2].m_fValue;
    if (sat > 0.0f) {   // only the fed-back value is shaped
        const float D = 4.0f * u.m_Ramp[3].m_fValue + 2.0f;
        const float shaped = SatShaper((float)(fb * D)) / (SatShaper(D) + 0.01f);
        fb = fb + ((double)shaped - fb) * 0.9 * (double)(sat * sat);
    }
    st.feedback = fb;

    double tap;
    switch (MODE) {
    case HP: tap = x - v; break;
    case BP: tap = 3.0 * s3 - v; break;
    case NOTCH: tap = x + v - 3.0 * s3; break;
    default: tap = v; break;
    }
    return (float)tap * 0.8f;
}

// One sample through one ladder: its smoothers and coefficients, then the ladder.
template <int MODE>
inline float StageStep(MoogFilter::Stage& st, double x, float rate)
{
    KFilterUtil& u = st.util;
    bool update = u.m_bChanged != 0;
    u.m_bChanged = 0;
    u.m_Ramp[2].Advance();
    u.m_Ramp[3].Advance();
    if (u.m_iModeIndex != u.m_iLastModeIndex) {
        ClearLadder(st);
        update = true;
        u.m_iLastModeIndex = u.m_iModeIndex;
    }
    st.cutoffSmoother.SetTarget(u.m_Ramp[0].m_fValue);
    st.resoSmoother.SetTarget(u.m_Ramp[1].m_fValue);
    if (st.cutoffSmoother.m_iRemaining != 0 || st.resoSmoother.m_iRemaining != 0) update = true;
    st.cutoffSmoother.Advance();
    st.resoSmoother.Advance();
    if (update) ComputeCoefficients(st, rate);
    return Ladder<MODE>(st, x);
}

// Whether a ladder's next samples keep its coefficients: its smoothers rest on their targets
// (the saturation and drive ones on satTarget and driveTarget when they are given targets per
// sample, anywhere otherwise).
inline bool StageAtRest(const MoogFilter::Stage& st, bool targeted, float satTarget, float driveTarget)
{
    const KFilterUtil& u = st.util;
    if (u.m_bChanged || u.m_iModeIndex != u.m_iLastModeIndex) return false;
    if (!FilterRampAtRest(st.cutoffSmoother, u.m_Ramp[0].m_fValue) ||
        !FilterRampAtRest(st.resoSmoother, u.m_Ramp[1].m_fValue))
        return false;
    if (!targeted) return u.m_Ramp[2].m_iRemaining == 0 && u.m_Ramp[3].m_iRemaining == 0;
    return FilterRampAtRest(u.m_Ramp[2], satTarget) && FilterRampAtRest(u.m_Ramp[3], driveTarget);
}

// A rest of a block with fixed coefficients, one kernel.
template <int MODE>
void RunRest(MoogFilter& k, const float* in, float* out, int from, int to)
{
    const bool eight = k.m_iType == 1;
    const float inputScale = eight ? 0.25f : 0.5f;
    for (int i = from; i < to; ++i) {
        float y = Ladder<MODE>(k.m_Stage[0], (in ? in[i] : 0.0f) * inputScale);
        if (eight) y = Ladder<MODE>(k.m_Stage[1], y);
        out[i] = y;
    }
}

void RunRestMode(MoogFilter& k, const float* in, float* out, int from, int to)
{
    switch (k.m_iMode) {
    case HP: RunRest<HP>(k, in, out, from, to); break;
    case BP: RunRest<BP>(k, in, out, from, to); break;
    case NOTCH: RunRest<NOTCH>(k, in, out, from, to); break;
    default: RunRest<LP>(k, in, out, from, to); break;
    }
}

void RunRestAlone(FilterCode* k, int from, int to)
{
    RunRestMode(*static_cast<MoogFilter*>(k), k->m_Rest.in, k->m_Rest.out, from, to);
}

// One ladder of two kernels' rests in an SSE2 register of doubles: Ladder's operations in its
// order, without saturation (a deferred rest has none).
template <int MODE>
struct LaneLadder {
    __m128d p, Q, s[4], feedback;
    __m128d Run(__m128d x)
    {
        __m128d v = _mm_mul_pd(_mm_sub_pd(x, feedback), _mm_set1_pd(0.25));
        __m128d s3 = _mm_setzero_pd();
        for (int j = 0; j < 4; ++j) {
            const __m128d old = s[j];
            const __m128d w = _mm_add_pd(v, _mm_mul_pd(p, _mm_sub_pd(v, old)));
            s[j] = w;
            v = _mm_add_pd(w, old);
            if (j == 2) s3 = w;
        }
        feedback = _mm_mul_pd(Q, v);
        const __m128d three = _mm_set1_pd(3.0);
        switch (MODE) {
        case HP: return _mm_sub_pd(x, v);
        case BP: return _mm_sub_pd(_mm_mul_pd(three, s3), v);
        case NOTCH: return _mm_sub_pd(_mm_add_pd(x, v), _mm_mul_pd(three, s3));
        default: return v;
        }
    }
};

// The rests of 2P kernels with the same mode and ladder count side by side, P registers.
template <int MODE, bool EIGHT, int P>
void RunRestLanes(FilterCode* const* k, int lanes, int from, int to)
{
    constexpr int L = 2 * P;
    FilterRestLaneBlocks<L> blocks(k, lanes);
    const float* const* in = blocks.in;
    float* const* out = blocks.out;
    alignas(16) double v[2][7][L];   // per ladder: p, Q, feedback, s[0 ... 3]
    for (int l = 0; l < L; ++l) {
        MoogFilter* f = l < lanes ? static_cast<MoogFilter*>(k[l]) : nullptr;
        for (int j = 0; j < 2; ++j) {
            const MoogFilter::Stage* st = f ? &f->m_Stage[j] : nullptr;
            v[j][0][l] = st ? st->p : 0.0f;
            v[j][1][l] = st ? st->Q : 0.0f;
            v[j][2][l] = st ? st->feedback : 0.0;
            for (int e = 0; e < 4; ++e) v[j][3 + e][l] = st ? st->s[e] : 0.0;
        }
    }
    LaneLadder<MODE> st[2][P];
    for (int j = 0; j < 2; ++j)
        for (int p = 0; p < P; ++p) {
            st[j][p].p = _mm_load_pd(&v[j][0][2 * p]);
            st[j][p].Q = _mm_load_pd(&v[j][1][2 * p]);
            st[j][p].feedback = _mm_load_pd(&v[j][2][2 * p]);
            for (int e = 0; e < 4; ++e) st[j][p].s[e] = _mm_load_pd(&v[j][3 + e][2 * p]);
        }
    const __m128 inputScale = _mm_set1_ps(EIGHT ? 0.25f : 0.5f), gain = _mm_set1_ps(0.8f);
    for (int i = from; i < to; ++i) {
        for (int p = 0; p < P; ++p) {
            const __m128 x = _mm_mul_ps(_mm_setr_ps(in[2 * p][i], in[2 * p + 1][i], 0.0f, 0.0f), inputScale);
            __m128 y = _mm_mul_ps(_mm_cvtpd_ps(st[0][p].Run(_mm_cvtps_pd(x))), gain);
            if (EIGHT) y = _mm_mul_ps(_mm_cvtpd_ps(st[1][p].Run(_mm_cvtps_pd(y))), gain);
            alignas(16) float yo[4];
            _mm_store_ps(yo, y);
            out[2 * p][i] = yo[0];
            out[2 * p + 1][i] = yo[1];
        }
    }
    for (int j = 0; j < 2; ++j)
        for (int p = 0; p < P; ++p) {
            _mm_store_pd(&v[j][2][2 * p], st[j][p].feedback);
            for (int e = 0; e < 4; ++e) _mm_store_pd(&v[j][3 + e][2 * p], st[j][p].s[e]);
        }
    for (int l = 0; l < lanes; ++l)
        for (int j = 0; j < (EIGHT ? 2 : 1); ++j) {
            MoogFilter::Stage& s = static_cast<MoogFilter*>(k[l])->m_Stage[j];
            s.feedback = v[j][2][l];
            for (int e = 0; e < 4; ++e) s.s[e] = v[j][3 + e][l];
        }
}

template <int MODE, bool EIGHT>
void RunRestsSideBySide(FilterCode* const* k, int lanes, int from, int to)
{
    switch ((lanes + 1) / 2) {
    case 1: RunRestLanes<MODE, EIGHT, 1>(k, lanes, from, to); break;
    case 2: RunRestLanes<MODE, EIGHT, 2>(k, lanes, from, to); break;
    case 3: RunRestLanes<MODE, EIGHT, 3>(k, lanes, from, to); break;
    default: RunRestLanes<MODE, EIGHT, 4>(k, lanes, from, to); break;
    }
}

template <int MODE>
void RunRestsOfMode(FilterCode* const* k, int lanes, int from, int to)
{
    if (k[0]->m_iType == 1)
        RunRestsSideBySide<MODE, true>(k, lanes, from, to);
    else
        RunRestsSideBySide<MODE, false>(k, lanes, from, to);
}

void RunRestsTogether(FilterCode* const* k, int lanes, int from, int to)
{
    switch (k[0]->m_iMode) {
    case HP: RunRestsOfMode<HP>(k, lanes, from, to); break;
    case BP: RunRestsOfMode<BP>(k, lanes, from, to); break;
    case NOTCH: RunRestsOfMode<NOTCH>(k, lanes, from, to); break;
    default: RunRestsOfMode<LP>(k, lanes, from, to); break;
    }
}

bool SameShape(const FilterCode* a, const FilterCode* b)
{
    return a->m_iMode == b->m_iMode && (a->m_iType == 1) == (b->m_iType == 1);
}
}   // namespace

const float MoogFilter::kCompensation[MoogFilter::kCompensationSize] = {
    0.999969f, 0.990098f, 0.980347f, 0.970742f, 0.961282f, 0.951963f, 0.942782f, 0.933738f, 0.924826f, 0.916045f,
    0.907392f, 0.898865f, 0.890430f, 0.882117f, 0.873922f, 0.865843f, 0.857879f, 0.850027f, 0.842285f, 0.834651f,
    0.827123f, 0.819699f, 0.812378f, 0.805130f, 0.797980f, 0.790928f, 0.783970f, 0.777106f, 0.770333f, 0.763651f,
    0.757058f, 0.750551f, 0.744130f, 0.737793f, 0.731520f, 0.725328f, 0.719216f, 0.713182f, 0.707225f, 0.701345f,
    0.695539f, 0.689806f, 0.684145f, 0.678555f, 0.673035f, 0.667567f, 0.662167f, 0.656833f, 0.651564f, 0.646360f,
    0.641218f, 0.636139f, 0.631121f, 0.626164f, 0.621265f, 0.616425f, 0.611633f, 0.606897f, 0.602218f, 0.597592f,
    0.593021f, 0.588503f, 0.584037f, 0.579623f, 0.575259f, 0.570946f, 0.566681f, 0.562458f, 0.558282f, 0.554154f,
    0.550072f, 0.546035f, 0.542043f, 0.538096f, 0.534192f, 0.530331f, 0.526513f, 0.522736f, 0.518993f, 0.515291f,
    0.511629f, 0.508006f, 0.504423f, 0.500877f, 0.497369f, 0.493898f, 0.490464f, 0.487066f, 0.483704f, 0.480372f,
    0.477075f, 0.473812f, 0.470582f, 0.467386f, 0.464223f, 0.461092f, 0.457993f, 0.454925f, 0.451889f, 0.448883f,
    0.445902f, 0.442950f, 0.440028f, 0.437135f, 0.434270f, 0.431434f, 0.428625f, 0.425845f, 0.423091f, 0.420364f,
    0.417664f, 0.414990f, 0.412342f, 0.409720f, 0.407122f, 0.404550f, 0.402001f, 0.399478f, 0.396978f, 0.394501f,
    0.392048f, 0.389618f, 0.387210f, 0.384824f, 0.382461f, 0.380119f, 0.377799f, 0.375501f, 0.373223f, 0.370967f,
    0.368731f, 0.366515f, 0.364319f, 0.362138f, 0.359977f, 0.357835f, 0.355712f, 0.353608f, 0.351523f, 0.349457f,
    0.347408f, 0.345378f, 0.343365f, 0.341370f, 0.339395f, 0.337437f, 0.335496f, 0.333572f, 0.331664f, 0.329773f,
    0.327898f, 0.326039f, 0.324196f, 0.322369f, 0.320557f, 0.318758f, 0.316974f, 0.315206f, 0.313452f, 0.311712f,
    0.309987f, 0.308277f, 0.306581f, 0.304898f, 0.303230f, 0.301575f, 0.299934f, 0.298307f, 0.296693f, 0.295092f,
    0.293504f, 0.291929f, 0.290367f, 0.288817f, 0.287279f, 0.285754f, 0.284241f, 0.282738f, 0.281247f, 0.279767f,
    0.278300f, 0.276843f, 0.275398f, 0.273965f, 0.272542f, 0.271131f, 0.269731f, 0.268341f, 0.266963f, 0.265596f,
    0.264239f, 0.262893f, 0.261557f, 0.260231f, 0.258915f, 0.257609f, 0.256313f, 0.255027f, 0.253750f,
};

float MoogFilter::Compensation(float p)
{
    const float x = 99.0f * p;
    const float fi = std::floor(x);
    if (!(fi < 99.0f)) return kCompensation[kCompensationSize - 1];
    if (fi < -99.0f) return kCompensation[0];
    const int i = (int)fi + 99;
    return kCompensation[i] + (kCompensation[i + 1] - kCompensation[i]) * (x - fi);
}

float MoogFilter::SectionCoefficient(float hz, float rate)
{
    const float o = 2.0f * hz / rate;
    float p = ((-0.69346f * o * o + 3.2937f) * o - 0.59515f * o * o) * 0.9974614f - 1.0f;
    if (!(p >= -1.0f)) p = -1.0f;
    if (p > 1.0f) p = 1.0f;
    return p;
}

MoogFilter::MoogFilter() : ResonantFilterCode("Moog")
{
    for (Stage& st : m_Stage) {
        st.util.Init();
        st.cutoffSmoother.Init(64);
        st.resoSmoother.Init(64);
        ClearLadder(st);
        st.p = 0.0f;
        st.Q = 0.0f;
    }
    MoogFilter::Reset();
    FinishConstruction("Moog");
}

void MoogFilter::Reset()
{
    for (Stage& st : m_Stage) {
        ClearLadder(st);
        st.util.m_iModeIndex = 0;
        st.util.m_iLastModeIndex = -1;
    }
}

template <int MODE>
void MoogFilter::Run(int ch, const KFilterInputs& sig, float* out, int count, float cutoffOffset, float resoOffset,
                     float kybd, float sat, float drive, uint32_t* peak, KFilterSignal* output)
{
    const float rate = g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
    Stage& s1 = m_Stage[0];
    Stage& s2 = m_Stage[1];
    KFilterUtil& u1 = s1.util;
    const bool eight = m_iType == 1;
    KFilterUtil& satStage = eight ? s2.util : u1;
    const float inputScale = eight ? 0.25f : 0.5f;
    float lastC = -1.0f, lastR = -1.0f;
    uint32_t pk = *peak;
    // From this sample on every control signal holds its last value.
    int steadyFrom = FilterSteadyControlsFrom(sig, count);
    const float cutoffTarget = FilterKnobTarget(m_pCutoffParam, ch);
    const float resoTarget = FilterKnobTarget(m_pResoParam, ch);
    for (int i = 0; i < count; ++i) {
        float c, r;
        NextControls(ch, sig, i, cutoffOffset, resoOffset, kybd, u1, &c, &r);
        const float satTarget = Clamp01(sig.sm ? sig.sm[i] : sat), driveTarget = Clamp01(sig.dm ? sig.dm[i] : drive);
        satStage.m_Ramp[2].SetTarget(satTarget);
        satStage.m_Ramp[3].SetTarget(driveTarget);
        if (!KRamp::SameBits(c, lastC) || !KRamp::SameBits(r, lastR)) {
            lastC = c;
            lastR = r;
            const float cc = ClampBits(c, 1e-6f, 1.0f);
            const float rc = ClampBits(eight ? r * 0.85f : r, 0.0f, 1.0f);
            StoreControls(u1, cc, rc);
            if (eight) StoreControls(s2.util, cc, rc);
        }
        const float x = (sig.in ? sig.in[i] : 0.0f) * inputScale;
        float y = StageStep<MODE>(s1, x, rate);
        if (eight) y = StageStep<MODE>(s2, y, rate);
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > pk) pk = b;

        // Once the control signals hold still and every smoother rests, every later sample
        // sees this sample's coefficients: the rest of the block runs the bare ladders (side by
        // side with other voices' when the module asks for it).
        if (i + 1 < count && i >= steadyFrom && FilterRampAtRest(m_CutoffRamp, cutoffTarget) &&
            FilterRampAtRest(m_ResoRamp, resoTarget) && StageAtRest(s1, !eight, satTarget, driveTarget) &&
            (!eight || StageAtRest(s2, true, satTarget, driveTarget))) {
            const bool shaped = s1.util.m_Ramp[2].m_fValue > 0.0f || (eight && s2.util.m_Ramp[2].m_fValue > 0.0f);
            if (shaped || !DeferRest(sig.in, out, i + 1, count, output, ch)) {
                RunRest<MODE>(*this, sig.in, out, i + 1, count);
                const uint32_t rest = MaxMagnitudeBits(out + i + 1, count - i - 1);
                if (rest > pk) pk = rest;
            }
            break;
        }
    }
    *peak = pk;
}

void MoogFilter::RunSteadyRests(FilterCode* const* kernels, int count)
{
    FilterRunDeferredRests(kernels, count, 8, &SameShape, &RunRestAlone, &RunRestsTogether);
}

void MoogFilter::Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                        float resoOffset, float kybd, float sat, float drive)
{
    m_bHasRest = 0;
    if (m_iMode < 0 || m_iMode > 3) return;   // no such mode: the output stays as it was
    float* out = output ? FilterChannel(output, ch) : nullptr;
    if (!out) return;
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;

    FilterPrepareStages(*this, m_Stage, false, m_iMode);
    if (m_iType == 1) {   // the first ladder's saturation fades out while the second one's acts
        m_Stage[0].util.m_Ramp[2].SetTarget(0.0f);
        m_Stage[0].util.m_Ramp[3].SetTarget(0.0f);
    }
    if (count <= 0) return;

    uint32_t peak = 0;
    switch (m_iMode) {
    case HP: Run<HP>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak, output); break;
    case BP: Run<BP>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak, output); break;
    case NOTCH: Run<NOTCH>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak, output); break;
    default: Run<LP>(ch, sig, out, count, cutoffOffset, resoOffset, kybd, sat, drive, &peak, output); break;
    }
    const int pi = FilterPeakIndex(output, ch);
    if (peak > output->m_uBlockPeak[pi]) output->m_uBlockPeak[pi] = peak;
}
