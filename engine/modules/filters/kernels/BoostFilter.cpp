/*
 * Boosts bass and tone on audio blocks, one channel at a time or both channels of a stereo block
 * together. Process and ProcessPair first let PrepareBlock turn the block values and modulation
 * signals into coefficients, per sample while anything moves and held afterwards, then pass them
 * to RunStages or RunStagesPair, which run the lowpass recurrences and track the peak. Ramps and
 * lowpass states persist in the object between blocks, so the blocks of one channel must arrive in
 * order at the same kernel. The four-lane helpers repeat the scalar formulas, so a change to one
 * form has to be made in the other too.
 */
#include "BoostFilter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "HostTiming.h"

namespace {
const char* const kModeNames[1] = {"Boost"};
}   // namespace

BoostFilter::BoostFilter() : FilterCode("Boost")
{
    // Value-initialising the stage also zeroes w and L, which Reset leaves as they are.
    for (Stage& s : m_Stage) {
        s = Stage{};
        s.util.Init();
        s.sampleRate = kDefaultSampleRate;
    }
    for (KRamp* r : {&m_AmountRamp, &m_ToneRamp, &m_LowRamp, &m_HighRamp}) r->Init(64);
    m_bCharacter = 0;
    m_iStageCount = 2;
    // The owner sets its own ranges before every call; these are the "Boost" module's.
    m_fLowMin = 20.4f;
    m_fLowMax = 700.0f;
    // This is log2a(700) - log2a(20.4), about 9.4477 - 4.3441, rather than the exact logarithm of
    // 5.1007. Taken from the same approximation family as exp2a, it brings position 1 back to
    // nearly 700 Hz.
    m_fLowLogRange = 5.1036277f;
    m_fHighMin = 2500.0f;
    m_fHighMax = 10000.0f;
    m_fHighLogRange = 2.0f;
    m_iLowMapMode = m_iHighMapMode = 1;
    BoostFilter::Reset();
    FinishConstruction("Boost");
}

void BoostFilter::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 1);
}

// The four ramps keep their values and targets, and w and L stay too; PrepareBlock recomputes w
// and L at the first sample of the next non-empty block before using them.
void BoostFilter::Reset()
{
    for (Stage& s : m_Stage) {
        s.a = s.c1 = s.c2 = 0.0f;
        s.amount = s.tone = 0.0f;
        s.z = 0.0f;
        s.lowHz = 120.0f;
        s.highHz = 5000.0f;
    }
}

// Only the mode is carried over: character, stage count, corner ranges, ramps and lowpass states
// are those of a fresh kernel, so the owner has to write its settings to the clone as well.
// Returns null when the allocation fails.
FilterCode* BoostFilter::Clone() const
{
    BoostFilter* k = new (std::nothrow) BoostFilter();
    if (k) k->SetMode(m_iMode);
    return k;
}

// Only the upper end is limited. A negative position goes below minHz on the exponential map,
// while the quadratic map squares the sign away. Position 0.5 gives 2500 * 2^1 = 5000 Hz on the
// exponential high map, and 0.25 * 679.6 + 20.4 = 190.3 Hz on a quadratic map from 20.4 to 700.
float BoostFilter::Corner(float position, float minHz, float maxHz, float logRange, int mapMode)
{
    const float p = position < 1.0f ? position : 1.0f;   // a NaN counts as 1 too
    if (mapMode != 0) return minHz * exp2a(p * logRange);
    return p * p * (maxHz - minHz) + minHz;
}

namespace {

// floor(x) of four values within +-2^31 (truncation, one down where it went up).
inline __m128 Floor4(__m128 x)
{
    // For example -1.25 truncates to -1, which lies above x, so 1 is taken off and -2 results;
    // 1.25 truncates to 1 and stays.
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
}

// exp2a of four values, its arithmetic lane by lane.
inline __m128 Exp2a4(__m128 x)
{
    // The constant has to stay the second operand, because this instruction returns its second
    // operand when either one is a NaN. The limit of -126 keeps the exponent field at 1 or more, a
    // normal float.
    x = _mm_max_ps(x, _mm_set1_ps(-126.0f));   // a NaN becomes -126, as in exp2a
    // At 128 the word built below is 255 * 2^23, the bit pattern of infinity; from 129 on it would
    // no longer fit a signed 32-bit integer.
    x = _mm_min_ps(x, _mm_set1_ps(128.0f));
    const __m128 f = _mm_sub_ps(x, Floor4(x));
    // Builds the bits of the result as a number: scaled by 2^23, the whole part of x + 127 lands
    // in the exponent field and the fraction in the mantissa. The term in f - f^2 bends the
    // straight line between powers of two towards the true curve. For x = 0.5 it is -0.0849, which
    // gives 1.4151 against 1.4142.
    const __m128 e = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(f, _mm_mul_ps(f, f)), _mm_set1_ps(-0.33971f)),
                                           _mm_add_ps(x, _mm_set1_ps(127.0f))),
                                _mm_set1_ps(8388608.0f));
    return _mm_castsi128_ps(_mm_cvttps_epi32(e));
}

// log2a of four values, its arithmetic lane by lane.
inline __m128 Log2a4(__m128 x)
{
    // Reads the float's bits as an integer and scales by 2^-23, so exponent and mantissa become
    // whole part and fraction. For 3 this gives 1.5, and the correction 0.346607 * 0.25 lifts it
    // to 1.5867 against 1.5850. The input must be positive, since a set sign bit would make the
    // integer negative.
    const __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(x)), _mm_set1_ps(1.1920928955078125e-7f)),
                                _mm_set1_ps(127.0f));
    const __m128 g = _mm_sub_ps(t, Floor4(t));
    return _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(0.346607f), _mm_sub_ps(g, _mm_mul_ps(g, g))));
}

// a ? x : y lane by lane.
inline __m128 Select4(__m128 mask, __m128 x, __m128 y)
{
    return _mm_or_ps(_mm_and_ps(mask, x), _mm_andnot_ps(mask, y));
}

}   // namespace

__m128 BoostFilter::Corner4(__m128 position, const CornerMap& m)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 p = Select4(_mm_cmplt_ps(position, one), position, one);   // a NaN counts as 1 too
    if (m.mapMode != 0) return _mm_mul_ps(_mm_set1_ps(m.minHz), Exp2a4(_mm_mul_ps(p, _mm_set1_ps(m.logRange))));
    return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, p), _mm_set1_ps(m.maxHz - m.minHz)), _mm_set1_ps(m.minHz));
}

// coefA and coefDry must be 16-byte aligned for the aligned stores; the signals may lie at any
// address. With n = 10 the vector loop covers samples 0 to 7 and the scalar loop 8 and 9.
void BoostFilter::ModulatedCoefficients(const float* const mod[4], int n, const CornerMap maps[2], float k, float rate,
                                        float* coefA, float* coefDry)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lowHz = Corner4(_mm_loadu_ps(mod[2] + i), maps[0]);
        const __m128 highHz = Corner4(_mm_loadu_ps(mod[3] + i), maps[1]);
        const __m128 L = _mm_sub_ps(Log2a4(highHz), Log2a4(lowHz));
        const __m128 w = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(-6.2831850f), lowHz), _mm_set1_ps(rate));
        const __m128 tone = _mm_loadu_ps(mod[1] + i);
        const __m128 d = _mm_sub_ps(_mm_set1_ps(0.95f), _mm_mul_ps(_mm_set1_ps(k), tone));
        // The root of a negative d is a NaN, and the mask turns that lane into 0, matching the
        // scalar test d > 0.
        const __m128 c2 = _mm_and_ps(_mm_cmpgt_ps(d, _mm_setzero_ps()), _mm_sqrt_ps(d));
        const __m128 inner = Exp2a4(_mm_mul_ps(L, tone));
        // Grouped as (w * 1.442695) * inner, the order in which the scalar expression evaluates.
        // Each float product rounds, so another grouping could change the last bits.
        const __m128 a =
            _mm_sub_ps(_mm_set1_ps(1.0f), Exp2a4(_mm_mul_ps(_mm_mul_ps(w, _mm_set1_ps(1.442695f)), inner)));
        _mm_store_ps(coefA + i, a);
        _mm_store_ps(coefDry + i, _mm_sub_ps(c2, _mm_set1_ps(1.0f)));
    }
    for (; i < n; i++) {
        const float lowHz = Corner(mod[2][i], maps[0].minHz, maps[0].maxHz, maps[0].logRange, maps[0].mapMode);
        const float highHz = Corner(mod[3][i], maps[1].minHz, maps[1].maxHz, maps[1].logRange, maps[1].mapMode);
        const float L = log2a(highHz) - log2a(lowHz);
        const float w = -6.2831850f * lowHz / rate;
        const float tone = mod[1][i];
        const float d = 0.95f - k * tone;
        coefDry[i] = (d > 0.0f ? std::sqrt(d) : 0.0f) - 1.0f;
        // 1.442695 is 1 / ln 2, so this is 1 - e^(-2 pi f / rate) with f = low * (high /
        // low)^tone. With corners of 100 and 6400 Hz, L is 6; tone 0.5 gives 2^3 = 8 and f = 800
        // Hz, and at a rate of 48000 a is about 0.1.
        coefA[i] = 1.0f - exp2a(w * 1.442695f * exp2a(L * tone));
    }
}

void BoostFilter::BlockCoefficients::Hold(int from, int to)
{
    // Writes nothing when from equals to, which is the case for the channel that moves longest in
    // RunStagesPair.
    for (int i = from; i < to; i++) {
        coefA[i] = a;
        coefAmount[i] = amount;
        coefDry[i] = dry;
    }
}

void BoostFilter::PrepareBlock(const float* const mod[4], const float values[4], int n, BlockCoefficients& out)
{
    KRamp* ramp[4] = {&m_AmountRamp, &m_ToneRamp, &m_LowRamp, &m_HighRamp};
    // A ramp whose value comes from a signal gets no target here and is not advanced below, so it
    // keeps its old value until a block without that signal.
    for (int v = 0; v < 4; v++)
        if (!mod[v]) ramp[v]->SetTarget(values[v]);

    const int stages = StageCount();
    // The fallback keeps the divisor of w positive while the engine has no rate set.
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    for (Stage& s : m_Stage) {
        s.sampleRate = rate;
        s.util.m_bChanged = 1;
    }
    const float c1 = LowpassWeight(m_bCharacter);
    const float k = ToneWeight(m_bCharacter);

    // Every value below is set on the first frame, where all of them count as changed. The
    // stages share their corners and coefficients: kept in locals through the block and written
    // back to the running stages at its end.
    float lowHz = m_Stage[0].lowHz, highHz = m_Stage[0].highHz, L = m_Stage[0].L, w = m_Stage[0].w;
    float a = m_Stage[0].a, c2 = m_Stage[0].c2, amount = m_Stage[0].amount, tone = m_Stage[0].tone;
    const bool modulated = mod[0] || mod[1] || mod[2] || mod[3];
    int i = 0;
    if (mod[0] && mod[1] && mod[2] && mod[3] && n > 0) {
        // Every value has a signal: each sample's coefficients depend on its own values only,
        // so they are computed for the whole block, four samples at a time.
        const CornerMap maps[2] = {{m_fLowMin, m_fLowMax, m_fLowLogRange, m_iLowMapMode},
                                   {m_fHighMin, m_fHighMax, m_fHighLogRange, m_iHighMapMode}};
        ModulatedCoefficients(mod, n, maps, k, (float)rate, out.coefA, out.coefDry);
        std::memcpy(out.coefAmount, mod[0], sizeof(float) * (size_t)n);
        // The array pass leaves no running values behind, so those of the last sample are worked
        // out again for the write-back to the stages. The test n > 0 above makes n - 1 a valid
        // index.
        const float last[4] = {mod[0][n - 1], mod[1][n - 1], mod[2][n - 1], mod[3][n - 1]};
        lowHz = Corner(last[2], m_fLowMin, m_fLowMax, m_fLowLogRange, m_iLowMapMode);
        highHz = Corner(last[3], m_fHighMin, m_fHighMax, m_fHighLogRange, m_iHighMapMode);
        L = log2a(highHz) - log2a(lowHz);
        w = -6.2831850f * lowHz / (float)rate;
        amount = last[0];
        tone = last[1];
        const float d = 0.95f - k * tone;
        c2 = d > 0.0f ? std::sqrt(d) : 0.0f;
        a = out.coefA[n - 1];
        // Skips the sample loop and makes out.moving equal n, so the held values are not used for
        // this block.
        i = n;
    }
    for (; i < n; i++) {
        // Once no value moves any more, the coefficients hold to the end of the block.
        if (i > 0 && !modulated && m_AmountRamp.m_iRemaining == 0 && m_ToneRamp.m_iRemaining == 0 &&
            m_LowRamp.m_iRemaining == 0 && m_HighRamp.m_iRemaining == 0)
            break;
        // The values of this sample, and which of them changed (all of them at the first sample).
        float value[4];
        bool changed[4];
        for (int v = 0; v < 4; v++) {
            if (mod[v]) {
                value[v] = mod[v][i];
                changed[v] = true;
            } else {
                KRamp& r = *ramp[v];
                // Taken before Advance: on a ramp's last step the count may be zero afterwards,
                // and the coefficients would then miss the final value.
                changed[v] = r.m_iRemaining != 0 || i == 0;
                r.Advance();
                value[v] = r.m_fValue;
            }
        }
        const bool corners = changed[2] || changed[3];
        // The corners, L and w depend on the low and high positions alone, so a moving amount or
        // tone reuses them. They must be current before a is computed below.
        if (corners) {
            lowHz = Corner(value[2], m_fLowMin, m_fLowMax, m_fLowLogRange, m_iLowMapMode);
            highHz = Corner(value[3], m_fHighMin, m_fHighMax, m_fHighLogRange, m_iHighMapMode);
            L = log2a(highHz) - log2a(lowHz);
            w = -6.2831850f * lowHz / (float)rate;
        }
        if (corners || changed[0] || changed[1]) {
            amount = value[0];
            tone = value[1];
            // Within the tone range the root's argument stays at 0.09 or above; a tone beyond
            // it gives a dry weight of 0 rather than the root of a negative number.
            const float d = 0.95f - k * tone;
            c2 = d > 0.0f ? std::sqrt(d) : 0.0f;
            a = 1.0f - exp2a(w * 1.442695f * exp2a(L * tone));
        }
        out.coefA[i] = a;
        out.coefAmount[i] = amount;
        out.coefDry[i] = c2 - 1.0f;
    }
    // Equals n when something moved or was modulated to the end, and 0 for an empty block, whose
    // held values are then those of the previous block.
    out.moving = i;
    out.a = a;
    out.amount = amount;
    out.dry = c2 - 1.0f;
    // An empty block leaves the stages' coefficients as they were. Otherwise only the running
    // stages are written; stage 0 is always among them, and it is the one the next block reads its
    // starting values from.
    if (n > 0) {
        for (int j = 0; j < stages; j++) {
            Stage& s = m_Stage[j];
            s.lowHz = lowHz;
            s.highHz = highHz;
            s.L = L;
            s.w = w;
            s.c1 = c1;
            s.c2 = c2;
            s.amount = amount;
            s.tone = tone;
            s.a = a;
        }
    }
}

// The stage count is a template argument, so the test inside the sample step is settled at compile
// time. With one stage s1 is never touched and z1 goes back unchanged.
template <int Stages>
void BoostFilter::RunStages(const float* in, float* out, int n, const BlockCoefficients& c, float c1, float& z0,
                            float& z1, uint32_t& peak)
{
    float s0 = z0, s1 = z1;
    uint32_t p = peak;
    const int moving = c.moving < n ? c.moving : n;
    auto step = [&](int i, float a, float amount, float dry) {
        // The input sample is read before out[i] is written, so both may be the same buffer.
        // Without an input the stages still run on zeros and the lowpass state decays.
        float x = in ? in[i] : 0.0f;
        s0 = s0 + a * (x - s0);
        // Uses the lowpass state already updated with this sample. With state 0, x = 1, a = 0.1,
        // amount 1, c1 = 0.97 and tone 0, dry is sqrt(0.95) - 1 = -0.0253 and the result is 1 +
        // 0.097 - 0.0253 = 1.0717. A constant input settles at a gain of about 1.945 per stage.
        x = x + amount * (c1 * s0 + dry * x);
        if (Stages == 2) {
            s1 = s1 + a * (x - s1);
            x = x + amount * (c1 * s1 + dry * x);
        }
        out[i] = x;
        const uint32_t b = FilterMagnitudeBits(x);
        p = b > p ? b : p;
    };
    int i = 0;
    for (; i < moving; i++) step(i, c.coefA[i], c.coefAmount[i], c.coefDry[i]);
    for (; i < n; i++) step(i, c.a, c.amount, c.dry);
    z0 = s0;
    z1 = s1;
    peak = p;
}

template <int Stages>
void BoostFilter::RunStagesPair(const float* inL, const float* inR, float* outL, float* outR, int n,
                                BlockCoefficients& l, BlockCoefficients& r, __m128 c1, __m128& z0, __m128& z1,
                                uint32_t peak[2])
{
    // Up to the later channel's end of movement both take their coefficients per sample.
    const int moving = l.moving > r.moving ? l.moving : r.moving;
    // If left stops moving at sample 10 and right at 64, left's held values fill samples 10 to 63
    // and the call for right writes nothing. This overwrites only entries PrepareBlock left unset.
    l.Hold(l.moving, moving);
    r.Hold(r.moving, moving);
    auto pair = [](const float* x, const float* y, int i) {
        // The single loads clear their upper lanes, so the result is (x, y, 0, 0) and lanes 2 and
        // 3 calculate on zeros.
        return _mm_unpacklo_ps(_mm_load_ss(x + i), _mm_load_ss(y + i));
    };
    // Clears the sign bit. The remaining bits order as integers just as the magnitudes do, so the
    // peak needs no float comparison.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128i p = _mm_setr_epi32((int)peak[0], (int)peak[1], 0, 0);
    __m128 s0 = z0, s1 = z1;
    const __m128 heldA = _mm_setr_ps(l.a, r.a, 0.0f, 0.0f);
    const __m128 heldAmount = _mm_setr_ps(l.amount, r.amount, 0.0f, 0.0f);
    const __m128 heldDry = _mm_setr_ps(l.dry, r.dry, 0.0f, 0.0f);
    // Keeps the operation order of the step in RunStages, on which the sample-for-sample match
    // with Process rests. Both inputs are read before either output is written, so in-place blocks
    // work.
    auto step = [&](int i, __m128 a, __m128 amount, __m128 dry) {
        __m128 x = pair(inL, inR, i);
        s0 = _mm_add_ps(s0, _mm_mul_ps(a, _mm_sub_ps(x, s0)));
        x = _mm_add_ps(x, _mm_mul_ps(amount, _mm_add_ps(_mm_mul_ps(c1, s0), _mm_mul_ps(dry, x))));
        if (Stages == 2) {
            s1 = _mm_add_ps(s1, _mm_mul_ps(a, _mm_sub_ps(x, s1)));
            x = _mm_add_ps(x, _mm_mul_ps(amount, _mm_add_ps(_mm_mul_ps(c1, s1), _mm_mul_ps(dry, x))));
        }
        _mm_store_ss(outL + i, x);
        _mm_store_ss(outR + i, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)));
        // Magnitude bits are non-negative as signed words: a signed maximum keeps the largest.
        const __m128i b = _mm_castps_si128(_mm_and_ps(x, magnitude));
        const __m128i more = _mm_cmpgt_epi32(b, p);
        // Selects the larger word by mask, as SSE2 has no packed maximum for 32-bit integers.
        p = _mm_or_si128(_mm_and_si128(more, b), _mm_andnot_si128(more, p));
    };
    const int run = moving < n ? moving : n;
    int i = 0;
    for (; i < run; i++)
        step(i, pair(l.coefA, r.coefA, i), pair(l.coefAmount, r.coefAmount, i), pair(l.coefDry, r.coefDry, i));
    for (; i < n; i++) step(i, heldA, heldAmount, heldDry);
    z0 = s0;
    z1 = s1;
    alignas(16) uint32_t v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), p);
    peak[0] = v[0];
    peak[1] = v[1];
}

void BoostFilter::Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                          const KFilterSignal* mod1, float value1, float value2, float value3, float value4,
                          const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal* mod4,
                          const KFilterSignal*, bool)
{
    const float values[4] = {value1, value2, value3, value4};
    const KFilterChannelCall call(channel, input, output, count, mod1, mod2, mod3, mod4);
    // Without an output channel the call ends before PrepareBlock, so neither the ramps nor the
    // lowpass states move on.
    if (!call.out) return;
    // The arrays start unset. PrepareBlock fills the first c.moving entries and the held values,
    // and RunStages reads nothing beyond them.
    BlockCoefficients c;
    PrepareBlock(call.mod, values, call.n, c);
    float z0 = m_Stage[0].z, z1 = m_Stage[1].z;
    uint32_t peak = 0;
    const float c1 = LowpassWeight(m_bCharacter);
    if (StageCount() == 2)
        RunStages<2>(call.in, call.out, call.n, c, c1, z0, z1, peak);
    else
        RunStages<1>(call.in, call.out, call.n, c, c1, z0, z1, peak);
    m_Stage[0].z = z0;
    m_Stage[1].z = z1;
    FilterRaisePeak(output, channel, peak);
}

void BoostFilter::ProcessPair(BoostFilter& right, const KFilterSignal* input, KFilterSignal* output, int count,
                              const KFilterSignal* const mod[4], const float leftValues[4], const float rightValues[4])
{
    if (!output) return;
    // The paired loop needs two output channels and one stage count for both lanes. Otherwise each
    // kernel runs its own channel through Process, with the same modulation signals and its own
    // block values.
    if (output->m_iChannels != 2 || !output->m_pLeft || !output->m_pRight || StageCount() != right.StageCount()) {
        Process(0, input, output, count, mod[0], leftValues[0], leftValues[1], leftValues[2], leftValues[3], mod[1],
                mod[2], mod[3], nullptr, false);
        right.Process(1, input, output, count, mod[0], rightValues[0], rightValues[1], rightValues[2], rightValues[3],
                      mod[1], mod[2], mod[3], nullptr, false);
        return;
    }
    const int n = FilterBlockLength(count);
    BlockCoefficients l, r;
    // Each kernel prepares its own channel, because ramps, corner ranges and character belong to
    // the kernel and may differ between the two sides.
    for (int ch = 0; ch < 2; ch++) {
        const float* m[4];
        for (int v = 0; v < 4; v++) m[v] = FilterChannel(mod[v], ch);
        if (ch == 0)
            PrepareBlock(m, leftValues, n, l);
        else
            right.PrepareBlock(m, rightValues, n, r);
    }
    // Stands in for an absent input channel, since the paired step loads both inputs without
    // testing for null.
    alignas(16) static const float kSilence[kFilterMaxBlock] = {};
    const float* inL = FilterChannel(input, 0);
    const float* inR = FilterChannel(input, 1);
    if (!inL) inL = kSilence;
    if (!inR) inR = kSilence;
    const __m128 c1 = _mm_setr_ps(LowpassWeight(m_bCharacter), LowpassWeight(right.m_bCharacter), 0.0f, 0.0f);
    __m128 z0 = _mm_setr_ps(m_Stage[0].z, right.m_Stage[0].z, 0.0f, 0.0f);
    __m128 z1 = _mm_setr_ps(m_Stage[1].z, right.m_Stage[1].z, 0.0f, 0.0f);
    uint32_t peak[2] = {0, 0};
    if (StageCount() == 2)
        RunStagesPair<2>(inL, inR, output->m_pLeft, output->m_pRight, n, l, r, c1, z0, z1, peak);
    else
        RunStagesPair<1>(inL, inR, output->m_pLeft, output->m_pRight, n, l, r, c1, z0, z1, peak);
    // Lane 0 goes back to this kernel and lane 1 to the right one, mirroring how z0 and z1 were
    // loaded. With a single stage z1 returns as loaded, so the second stage's state is kept.
    alignas(16) float v[4];
    _mm_store_ps(v, z0);
    m_Stage[0].z = v[0];
    right.m_Stage[0].z = v[1];
    _mm_store_ps(v, z1);
    m_Stage[1].z = v[0];
    right.m_Stage[1].z = v[1];
    // The block peak is only ever raised here, so a higher value already in the output signal
    // stands.
    for (int ch = 0; ch < 2; ch++)
        if (peak[ch] > output->m_uBlockPeak[ch]) output->m_uBlockPeak[ch] = peak[ch];
}
