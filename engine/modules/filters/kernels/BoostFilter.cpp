#include "BoostFilter.h"

#include <emmintrin.h>

#include <cmath>
#include <new>

#include "HostTiming.h"

namespace {
const char* const kModeNames[1] = {"Boost"};
}   // namespace

BoostFilter::BoostFilter() : FilterCode("Boost")
{
    for (Stage& s : m_Stage) {
        s = Stage{};
        s.util.Init();
        s.sampleRate = kDefaultSampleRate;
    }
    m_AmountRamp.Init(64);
    m_ToneRamp.Init(64);
    m_LowRamp.Init(64);
    m_HighRamp.Init(64);
    m_bCharacter = 0;
    m_iStageCount = 2;
    // The owner sets its own ranges before every call; these are the "Boost" module's.
    m_fLowMin = 20.4f;
    m_fLowMax = 700.0f;
    m_fLowLogRange = 5.1036277f;
    m_fHighMin = 2500.0f;
    m_fHighMax = 10000.0f;
    m_fHighLogRange = 2.0f;
    m_iLowMapMode = m_iHighMapMode = 1;
    BoostFilter::Reset();
    FinishConstruction("Boost");
}

BoostFilter::~BoostFilter() {}

void BoostFilter::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 1);
}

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

FilterCode* BoostFilter::Clone() const
{
    BoostFilter* k = new (std::nothrow) BoostFilter();
    if (k) k->SetMode(m_iMode);
    return k;
}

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
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
}

// exp2a of four values, its arithmetic lane by lane.
inline __m128 Exp2a4(__m128 x)
{
    x = _mm_max_ps(x, _mm_set1_ps(-126.0f));   // a NaN becomes -126, as in exp2a
    x = _mm_min_ps(x, _mm_set1_ps(128.0f));
    const __m128 f = _mm_sub_ps(x, Floor4(x));
    const __m128 e = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(f, _mm_mul_ps(f, f)), _mm_set1_ps(-0.33971f)),
                                           _mm_add_ps(x, _mm_set1_ps(127.0f))),
                                _mm_set1_ps(8388608.0f));
    return _mm_castsi128_ps(_mm_cvttps_epi32(e));
}

// log2a of four values, its arithmetic lane by lane.
inline __m128 Log2a4(__m128 x)
{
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

void BoostFilter::ModulatedCoefficients(const float* const mod[4], int n, const CornerMap maps[2], float k, float rate,
                                        float* coefA, float* coefC2)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lowHz = Corner4(_mm_loadu_ps(mod[2] + i), maps[0]);
        const __m128 highHz = Corner4(_mm_loadu_ps(mod[3] + i), maps[1]);
        const __m128 L = _mm_sub_ps(Log2a4(highHz), Log2a4(lowHz));
        const __m128 w = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(-6.2831850f), lowHz), _mm_set1_ps(rate));
        const __m128 tone = _mm_loadu_ps(mod[1] + i);
        const __m128 d = _mm_sub_ps(_mm_set1_ps(0.95f), _mm_mul_ps(_mm_set1_ps(k), tone));
        const __m128 c2 = _mm_and_ps(_mm_cmpgt_ps(d, _mm_setzero_ps()), _mm_sqrt_ps(d));
        const __m128 inner = Exp2a4(_mm_mul_ps(L, tone));
        const __m128 a =
            _mm_sub_ps(_mm_set1_ps(1.0f), Exp2a4(_mm_mul_ps(_mm_mul_ps(w, _mm_set1_ps(1.442695f)), inner)));
        _mm_store_ps(coefA + i, a);
        _mm_store_ps(coefC2 + i, c2);
    }
    for (; i < n; i++) {
        const float lowHz = Corner(mod[2][i], maps[0].minHz, maps[0].maxHz, maps[0].logRange, maps[0].mapMode);
        const float highHz = Corner(mod[3][i], maps[1].minHz, maps[1].maxHz, maps[1].logRange, maps[1].mapMode);
        const float L = log2a(highHz) - log2a(lowHz);
        const float w = -6.2831850f * lowHz / rate;
        const float tone = mod[1][i];
        const float d = 0.95f - k * tone;
        coefC2[i] = d > 0.0f ? std::sqrt(d) : 0.0f;
        coefA[i] = 1.0f - exp2a(w * 1.442695f * exp2a(L * tone));
    }
}

template <int Stages>
void BoostFilter::RunSteady(const float* in, float* out, int from, int to, float a, float amount, float c1, float dry,
                            float& z0, float& z1, uint32_t& peak)
{
    float s0 = z0, s1 = z1;
    uint32_t p = peak;
    for (int i = from; i < to; i++) {
        float x = in ? in[i] : 0.0f;
        s0 = s0 + a * (x - s0);
        x = x + amount * (c1 * s0 + dry * x);
        if (Stages == 2) {
            s1 = s1 + a * (x - s1);
            x = x + amount * (c1 * s1 + dry * x);
        }
        out[i] = x;
        const uint32_t b = FilterMagnitudeBits(x);
        p = b > p ? b : p;
    }
    z0 = s0;
    z1 = s1;
    peak = p;
}

void BoostFilter::Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                          const KFilterSignal* mod1, float value1, float value2, float value3, float value4,
                          const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal* mod4,
                          const KFilterSignal*, bool)
{
    if (!output) return;
    float* out = FilterChannel(output, channel);
    if (!out) return;
    const float* in = FilterChannel(input, channel);
    const int n = count < 0 ? 0 : (count > kFilterMaxBlock ? kFilterMaxBlock : count);
    const float* mod[4] = {FilterChannel(mod1, channel), FilterChannel(mod2, channel), FilterChannel(mod3, channel),
                           FilterChannel(mod4, channel)};
    KRamp* ramp[4] = {&m_AmountRamp, &m_ToneRamp, &m_LowRamp, &m_HighRamp};
    const float block[4] = {value1, value2, value3, value4};
    for (int v = 0; v < 4; v++)
        if (!mod[v]) ramp[v]->SetTarget(block[v]);

    const int stages = m_iStageCount < 1 ? 1 : (m_iStageCount > 2 ? 2 : m_iStageCount);
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    for (Stage& s : m_Stage) {
        s.sampleRate = rate;
        s.util.m_bChanged = 1;
    }
    const float c1 = LowpassWeight(m_bCharacter);
    const float k = ToneWeight(m_bCharacter);

    // Every value below is set on the first frame, where all of them count as changed. The
    // stages share their corners and coefficients: kept in locals through the block (with the
    // lowpass states) and written back to the running stages at its end.
    float lowHz = m_Stage[0].lowHz, highHz = m_Stage[0].highHz, L = m_Stage[0].L, w = m_Stage[0].w;
    float a = m_Stage[0].a, c2 = m_Stage[0].c2, amount = m_Stage[0].amount, tone = m_Stage[0].tone;
    float z0 = m_Stage[0].z, z1 = m_Stage[1].z;
    uint32_t peak = 0;
    const bool modulated = mod[0] || mod[1] || mod[2] || mod[3];
    int i = 0;
    if (mod[0] && mod[1] && mod[2] && mod[3] && n > 0) {
        // Every value has a signal: each sample's coefficients depend on its own values only,
        // so they are computed for the whole block first, four samples at a time.
        alignas(16) float coefA[kFilterMaxBlock], coefC2[kFilterMaxBlock];
        const CornerMap maps[2] = {{m_fLowMin, m_fLowMax, m_fLowLogRange, m_iLowMapMode},
                                   {m_fHighMin, m_fHighMax, m_fHighLogRange, m_iHighMapMode}};
        ModulatedCoefficients(mod, n, maps, k, (float)rate, coefA, coefC2);
        const float last[4] = {mod[0][n - 1], mod[1][n - 1], mod[2][n - 1], mod[3][n - 1]};
        lowHz = Corner(last[2], m_fLowMin, m_fLowMax, m_fLowLogRange, m_iLowMapMode);
        highHz = Corner(last[3], m_fHighMin, m_fHighMax, m_fHighLogRange, m_iHighMapMode);
        L = log2a(highHz) - log2a(lowHz);
        w = -6.2831850f * lowHz / (float)rate;
        amount = last[0];
        tone = last[1];
        a = coefA[n - 1];
        c2 = coefC2[n - 1];
        const float* am = mod[0];
        for (; i < n; i++) {
            const float ai = coefA[i], gi = am[i], dry = coefC2[i] - 1.0f;
            float x = in ? in[i] : 0.0f;
            z0 = z0 + ai * (x - z0);
            x = x + gi * (c1 * z0 + dry * x);
            if (stages == 2) {
                z1 = z1 + ai * (x - z1);
                x = x + gi * (c1 * z1 + dry * x);
            }
            out[i] = x;
            const uint32_t b = FilterMagnitudeBits(x);
            if (b > peak) peak = b;
        }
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
                changed[v] = r.m_iRemaining != 0 || i == 0;
                r.Advance();
                value[v] = r.m_fValue;
            }
        }
        const bool corners = changed[2] || changed[3];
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
        float x = in ? in[i] : 0.0f;
        z0 = z0 + a * (x - z0);
        x = x + amount * (c1 * z0 + (c2 - 1.0f) * x);
        if (stages == 2) {
            z1 = z1 + a * (x - z1);
            x = x + amount * (c1 * z1 + (c2 - 1.0f) * x);
        }
        out[i] = x;
        const uint32_t b = FilterMagnitudeBits(x);
        if (b > peak) peak = b;
    }
    if (i < n) {
        const float dry = c2 - 1.0f;
        if (stages == 2)
            RunSteady<2>(in, out, i, n, a, amount, c1, dry, z0, z1, peak);
        else
            RunSteady<1>(in, out, i, n, a, amount, c1, dry, z0, z1, peak);
    }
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
        m_Stage[0].z = z0;
        m_Stage[1].z = z1;
    }
    uint32_t& p = output->m_uBlockPeak[FilterPeakIndex(output, channel)];
    if (peak > p) p = peak;
}
