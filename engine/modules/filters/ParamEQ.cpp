#include "ParamEQ.h"

#include <cmath>
#include <emmintrin.h>
#include <cstring>
#include <new>

#include "Filter.h"
#include "FastMath.h"
#include "RecipSqrt.h"
#include "SteadyBlock.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/filters/kernels/FilterCode.h"

using namespace filterfamily;

namespace {

// Signal slots of band b: 4b + one of these.
enum { kSlotFreq = 0, kSlotReso = 1, kSlotGain = 2, kSlotOrder = 3, kSlotsPerBand = 4 };
// The band ramps: channel 0's four, then channel 1's.
enum { kRampFreq = 0, kRampReso = 1, kRampGain = 2, kRampOrder = 3, kRampsPerChannel = 4 };

constexpr float kReferenceHz = 32.7032f;   // note 24, the key-tracking reference without options
constexpr float kTwoPi = 6.2831855f;
constexpr float kNever = -1000.0f;

// The six parameters of a band, made once per band in this order.
constexpr ParamTableRow kBandRows[6] = {
    Param(nullptr, "Type", "Type", kParamKindSwitch, 0.0f, 8.0f, 0.0f),
    // Shown as 20 x 2^(9.965784 x position) Hz; its modulation depth is the band's "Mod", with
    // the "Mod Link" curve as its second option.
    Param(nullptr, "Freq", "Freq", kParamKnob | kParamStereoPair | kParamPower, 0.0f, 1.0f, 1.0f)
        .Scale(kScaleKindModLink, 0)
        .Display(kDisplayHzSweep | kDisplayMapped, 0.0f, 20000.0f),
    Param(nullptr, "Reso", "Resonance", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(nullptr, "Gain", "Gain", kParamKnob | kParamStereoPair, -1.0f, 1.0f, 0.0f),
    // Shown as the number of sections, 1 + 3 x value.
    Param(nullptr, "Order", "Order", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayFloatMapped, 1.0f, 4.0f),
    Param(nullptr, "Mod", "Modulation Depth", kParamKnob | kParamStereoPair | kParamRangeIndex | kParamMidiAmounts,
          0.0f, 1.0f, 0.5f)
        .Range(kRangeKindMultiplier, 0)
        .Events(),
};

// Editor state kept with the patch: the band on show and whether its knob shows "Gain" or "Mod".
constexpr ParamTableRow kEditorRows[] = {
    Param(&CParamEQ::m_pEditBand, "Order", "Order", kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&CParamEQ::m_pGainMod, "GainMod", "GainMod", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

int EngineRate()
{
    return g_iSampleRate2 > 0 ? g_iSampleRate2 : kDefaultSampleRate;
}

// A parameter's modulation signal at the given channel (its only channel when mono), or null.
inline const float* ModChannel(const CSignalBuffer* s, int channel)
{
    if (!s) return nullptr;
    return channel > 0 && s->m_iChannels == 2 && s->m_pRight ? s->m_pRight : s->m_pLeft;
}

inline bool TwoChannels(const CSignalBuffer* s)
{
    return s && s->m_iChannels == 2 && s->m_pRight;
}

// Raises the block peaks over samples 1 ... n-1 of the outputs (out1 null: one channel), which
// the chunked runs write.
inline void RaiseChunkPeaks(const float* out0, const float* out1, int n, uint32_t& peak0, uint32_t& peak1)
{
    const uint32_t p0 = MaxMagnitudeBits(out0 + 1, n - 1);
    if (p0 > peak0) peak0 = p0;
    if (!out1) return;
    const uint32_t p1 = MaxMagnitudeBits(out1 + 1, n - 1);
    if (p1 > peak1) peak1 = p1;
}

// A biquad's memory after input `in` gave output y: the input and output histories move on.
template <class T>
inline void ShiftMemory(T& x1, T& x2, T& y1, T& y2, T in, T y)
{
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
}

// Writes a stage's memory back after a run that held it in registers.
inline void StoreMemory(CParamEQ::Section& s, int k, float x1, float x2, float y1, float y2)
{
    s.x1[k] = x1;
    s.x2[k] = x2;
    s.y1[k] = y1;
    s.y2[k] = y2;
}

// The memory of stage k of two sections side by side: l in lane 0, r in lane 1.
struct PairMemory {
    __m128 x1, x2, y1, y2;

    PairMemory(__m128 a1, __m128 a2, __m128 b1, __m128 b2) : x1(a1), x2(a2), y1(b1), y2(b2) {}
    PairMemory(const CParamEQ::Section& l, const CParamEQ::Section& r, int k)
        : x1(_mm_setr_ps(l.x1[k], r.x1[k], 0.0f, 0.0f)), x2(_mm_setr_ps(l.x2[k], r.x2[k], 0.0f, 0.0f)),
          y1(_mm_setr_ps(l.y1[k], r.y1[k], 0.0f, 0.0f)), y2(_mm_setr_ps(l.y2[k], r.y2[k], 0.0f, 0.0f))
    {
    }
    void Store(CParamEQ::Section& l, CParamEQ::Section& r, int k) const
    {
        Split(x1, l.x1[k], r.x1[k]);
        Split(x2, l.x2[k], r.x2[k]);
        Split(y1, l.y1[k], r.y1[k]);
        Split(y2, l.y2[k], r.y2[k]);
    }

private:
    static void Split(__m128 v, float& a, float& b)
    {
        alignas(16) float f[4];
        _mm_store_ps(f, v);
        a = f[0];
        b = f[1];
    }
};

inline float Biquad(CParamEQ::Section& s, int k, float x)
{
    const float y = s.b0 * x + s.b1 * s.x1[k] + s.b2 * s.x2[k] + s.c1 * s.y1[k] + s.c2 * s.y2[k];
    s.x2[k] = s.x1[k];
    s.x1[k] = x;
    s.y2[k] = s.y1[k];
    s.y1[k] = y;
    return y;
}

}   // namespace

CParamEQ::CParamEQ() : m_pEditBand(nullptr), m_pGainMod(nullptr), m_pInput(nullptr), m_pBlockEvents(nullptr)
{
    for (Section& s : m_Section) {
        std::memset(&s, 0, sizeof s);
        s.type = -1;
        s.lastOrder = s.lastReso = s.lastGain = s.lastFreq = kNever;
        s.rootQ = s.rootOrder = kNever;
        s.Q = 0.707f;
        s.A = 1.0f;
        s.angle = s.designAngle = kTwoPi / (float)EngineRate();
    }
    for (int b = 0; b < kBands; b++) {
        m_Ramp[b][kRampFreq].Init(512);
        m_Ramp[b][kRampReso].Init(64);
        m_Ramp[b][kRampGain].Init(64);
        m_Ramp[b][kRampOrder].Init(1024);
        for (int r = kRampsPerChannel; r < 2 * kRampsPerChannel; r++) m_Ramp[b][r].Init(64);
        m_iType[b] = kOff;
        m_bActive[b] = m_bKeyTrack[b] = m_bStereo[b] = 0;
        m_fRefHz[b] = kReferenceHz;
    }

    for (int b = 0; b < kBands; b++) {
        CParam** fields[6] = {&m_pType[b], &m_pFreq[b], &m_pReso[b], &m_pGain[b], &m_pOrder[b], &m_pMod[b]};
        for (int k = 0; k < 6; k++) {
            ParamTableRow row = kBandRows[k];
            if (k == 0) row.def = b == 0 ? 1.0f : 0.0f;   // band 0 starts as "Lowpass"
            *fields[k] = MakeParam(row);
        }
        if (m_pFreq[b]) m_pFreq[b]->m_pDepthParam = m_pMod[b];
    }
    MakeParams(kEditorRows);

    controllers::FinishStereoController(this, "Parametric", 1);
}

void CParamEQ::ResetSection(Section& s)
{
    for (int k = 0; k < kStages; k++) s.x1[k] = s.x2[k] = s.y1[k] = s.y2[k] = 0.0f;
}

void CParamEQ::Reset()
{
    CMachine::Reset();
    for (Section& s : m_Section) ResetSection(s);
}

void CParamEQ::Load(CStorage* storage)
{
    CMachine::Load(storage);
    for (int b = 0; b < kBands; b++) {
        // Before version 1 the "Mod Link" choice was not kept with "Mod".
        if (m_iLoadedVersion <= 0 && m_pMod[b]) m_pMod[b]->m_iPower = 0;
        // "Gain"'s options pick the key-tracking reference: a key (0 ... 11) and an octave (0 ... 7).
        if (CParam* g = m_pGain[b]) {
            g->m_iRangeIndex = g->m_iRangeIndex < 0 ? 0 : (g->m_iRangeIndex > 11 ? 11 : g->m_iRangeIndex);
            g->m_iPower = g->m_iPower < 0 ? 0 : (g->m_iPower > 7 ? 7 : g->m_iPower);
        }
    }
}

float CParamEQ::PositionToHz(float position)
{
    const float p = position < 1.0f ? position : 1.0f;   // a NaN counts as 1 too
    return 20.0f * std::exp2(9.965784f * p);
}

float CParamEQ::BandHz(int band, float position, float gain, float pitch) const
{
    float f = PositionToHz(position);
    if (m_bKeyTrack[band] && gain != 0.0f) {
        float ratio = pitch / m_fRefHz[band];
        const float g = gain < 0.0f ? -gain : gain;
        if (g > 1.0f) ratio *= g;
        const float R = gain < 0.0f ? 1.0f / ratio : ratio;
        f = f + (R * f - f) * (g < 1.0f ? g : 1.0f);
        f = f > 20.0f ? (f < 20000.0f ? f : 20000.0f) : 20.0f;   // a NaN becomes 20 Hz
    }
    return f;
}

__attribute__((always_inline)) inline bool CParamEQ::UpdateSection(int band, Section& s, float f, float reso,
                                                                   float gain, float order, const Section* twin)
{
    bool shape = false;
    const int type = m_iType[band];

    s.changed = 0;
    bool typeChanged = false;
    if (type != s.type) {
        s.type = type;
        s.changed = 1;
        typeChanged = true;
    }
    if (!KRamp::SameBits(f, s.lastFreq)) {
        s.lastFreq = s.freq = f;
        s.changed = 1;
    }
    if (gain != s.lastGain) {
        s.lastGain = gain;
        const float A = std::pow(10.0f, 0.6f * gain);
        s.A = A > 1e-7f ? A : 1e-7f;
        s.changed = 1;
    }
    // A stored order is not held to its range by the load: beyond 0 ... 1 it would scale the
    // cross-faded stage far beyond its own output.
    const float o = order > 0.0f ? (order < 1.0f ? order : 1.0f) : 0.0f;
    if (o != s.lastOrder) {
        s.lastOrder = o;
        s.orderExp = 3.0f * o;
        const int count = ClampedIndex(s.orderExp, 0, 3);
        if (count > s.prevCount) s.pending = s.prevCount + 1;
        s.prevCount = count;
        s.count = count;
        s.changed = 1;
        shape = true;
    }
    // Q follows the type too: the peaking type starts from another base Q than the others.
    if (reso != s.lastReso || typeChanged) {
        s.lastReso = reso;
        const float q0 = type == kPeak ? 0.404f : 0.707f;
        const float Q = 12.0f * reso * reso * reso + q0;
        s.Q = Q > 1e-6f ? Q : 1e-6f;
        s.changed = 1;
    }
    // A new sample rate redesigns the section.
    if (!KRamp::SameBits(s.angle, s.designAngle)) {
        s.designAngle = s.angle;
        s.changed = 1;
    }
    if (s.changed && twin && twin->type == s.type && KRamp::SameBits(twin->freq, s.freq) &&
        KRamp::SameBits(twin->A, s.A) && KRamp::SameBits(twin->Q, s.Q) && KRamp::SameBits(twin->orderExp, s.orderExp) &&
        KRamp::SameBits(twin->designAngle, s.designAngle)) {
        s.b0 = twin->b0;
        s.b1 = twin->b1;
        s.b2 = twin->b2;
        s.c1 = twin->c1;
        s.c2 = twin->c2;
        return shape;
    }
    UpdateBiquad(s, s.Q);
    return shape;
}

void CParamEQ::UpdateBiquad(Section& s, float Q)
{
    if (!s.changed) return;
    float q = Q;
    if (Q > 1.0f) {
        // Q and the order rest while the frequency moves: their root is kept.
        if (!KRamp::SameBits(Q, s.rootQ) || !KRamp::SameBits(s.orderExp, s.rootOrder)) {
            s.rootQ = Q;
            s.rootOrder = s.orderExp;
            s.root = std::pow(Q, 1.0f / (s.orderExp + 1.0f));
        }
        q = s.root;
    }
    const float w0 = s.freq * s.angle;
    const float sn = std::sin(w0), c = std::cos(w0);
    const float A = s.A;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, c1 = 0.0f, c2 = 0.0f;
    switch (s.type) {
    case kLowpass: {
        const float alpha = sn / (2.0f * q), k = 1.0f / (1.0f + alpha);
        b0 = b2 = (1.0f - c) * k / 2.0f;
        b1 = (1.0f - c) * k;
        c1 = 2.0f * c * k;
        c2 = (alpha - 1.0f) * k;
        break;
    }
    case kHighpass: {
        const float alpha = sn / (2.0f * q), k = 1.0f / (1.0f + alpha);
        b0 = b2 = (1.0f + c) * k / 2.0f;
        b1 = -(1.0f + c) * k;
        c1 = 2.0f * c * k;
        c2 = (alpha - 1.0f) * k;
        break;
    }
    case kBandpass: {
        const float alpha = sn / (2.0f * q), k = 1.0f / (1.0f + alpha);
        b0 = sqrta(q + 1.0f) * alpha * k;
        b1 = 0.0f;
        b2 = -b0;
        c1 = 2.0f * c * k;
        c2 = (alpha - 1.0f) * k;
        break;
    }
    case kNotch: {
        const float alpha = sn / (2.0f * sqrta(q)), k = 1.0f / (1.0f + alpha);
        b0 = b2 = k;
        b1 = -2.0f * c * k;
        c1 = 2.0f * c * k;
        c2 = (alpha - 1.0f) * k;
        break;
    }
    case kPeak: {
        const float alpha = sn / (6.0f * q), k = 1.0f / (1.0f + alpha / A);
        b0 = (1.0f + alpha * A) * k;
        b1 = -2.0f * c * k;
        b2 = (1.0f - alpha * A) * k;
        c1 = 2.0f * c * k;
        c2 = (alpha / A - 1.0f) * k;
        break;
    }
    case kLowshelf: {
        const float e = sqrta(A) * sn * rsqrta(q);
        const float m = 1.0f / (e + (A - 1.0f) * c + (A + 1.0f));
        b0 = A * (e + (A + 1.0f) - (A - 1.0f) * c) * m;
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) * m;
        b2 = A * ((A + 1.0f) - (A - 1.0f) * c - e) * m;
        c1 = 2.0f * ((A + 1.0f) * c + (A - 1.0f)) * m;
        c2 = (e - ((A - 1.0f) * c + (A + 1.0f))) * m;
        break;
    }
    case kHighshelf: {
        const float e = sqrta(A) * sn / sqrta(q);
        const float m = 1.0f / ((A + 1.0f) - (A - 1.0f) * c + e);
        b0 = A * ((A - 1.0f) * c + (A + 1.0f) + e) * m;
        b1 = -2.0f * A * ((A + 1.0f) * c + (A - 1.0f)) * m;
        b2 = A * ((A - 1.0f) * c + (A + 1.0f) - e) * m;
        c1 = -2.0f * ((A - 1.0f) - (A + 1.0f) * c) * m;
        c2 = ((A - 1.0f) * c - (A + 1.0f) + e) * m;
        break;
    }
    case kAllpass: {
        const float alpha = sn / (2.0f * sqrta(q)), k = 1.0f / (1.0f + alpha);
        b0 = (1.0f - alpha) * k;
        b1 = -2.0f * c * k;
        b2 = (1.0f + alpha) * k;
        c1 = 2.0f * c * k;
        c2 = (alpha - 1.0f) * k;
        break;
    }
    default:   // "Off": the band is skipped; a pass-through for completeness
        break;
    }
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    s.c1 = c1;
    s.c2 = c2;
}

float CParamEQ::RunCascade(Section& s, float x)
{
    const int n = s.count;
    if (s.pending > 0) {
        // The stages from the first added one on start from the state of stage n; the stage that
        // was cross-faded so far thus goes on warm.
        for (int k = s.pending; k < kStages; k++) {
            if (k == n) continue;
            s.x1[k] = s.x1[n];
            s.x2[k] = s.x2[n];
            s.y1[k] = s.y1[n];
            s.y2[k] = s.y2[n];
        }
        s.pending = 0;
    }
    float v = x;
    for (int k = 0; k <= n; k++) v = Biquad(s, k, v);
    if (s.orderExp > 0.0f) {
        const float y = Biquad(s, n + 1, v);
        v = v + (y - v) * (s.orderExp - (float)n);
    }
    return v;
}

namespace {

// One section stage over a run of samples, its memory held in registers: the arithmetic of
// Biquad, sample for sample. With Fade, the output is cross-faded with the stage's input by the
// weight.
template <bool Fade>
void BiquadBlock(CParamEQ::Section& s, int k, float* x, int count, float weight)
{
    const float b0 = s.b0, b1 = s.b1, b2 = s.b2, c1 = s.c1, c2 = s.c2;
    float x1 = s.x1[k], x2 = s.x2[k], y1 = s.y1[k], y2 = s.y2[k];
    for (int i = 0; i < count; i++) {
        const float in = x[i];
        const float y = b0 * in + b1 * x1 + b2 * x2 + c1 * y1 + c2 * y2;
        ShiftMemory(x1, x2, y1, y2, in, y);
        x[i] = Fade ? in + (y - in) * weight : y;
    }
    StoreMemory(s, k, x1, x2, y1, y2);
}

}   // namespace

// One stage of two channels (lanes 0 and 1) over a run of samples: the arithmetic of Biquad on
// each lane. With a weight, the output is cross-faded with the stage's input by it.
template <bool Fade>
void BiquadPairBlock(CParamEQ::Section& l, CParamEQ::Section& r, int k, float* xl, float* xr, int count, __m128 weight)
{
    const __m128 b0 = _mm_setr_ps(l.b0, r.b0, 0.0f, 0.0f), b1 = _mm_setr_ps(l.b1, r.b1, 0.0f, 0.0f);
    const __m128 b2 = _mm_setr_ps(l.b2, r.b2, 0.0f, 0.0f), c1 = _mm_setr_ps(l.c1, r.c1, 0.0f, 0.0f);
    const __m128 c2 = _mm_setr_ps(l.c2, r.c2, 0.0f, 0.0f);
    PairMemory m(l, r, k);
    __m128 x1 = m.x1, x2 = m.x2, y1 = m.y1, y2 = m.y2;
    for (int i = 0; i < count; i++) {
        const __m128 in = _mm_unpacklo_ps(_mm_load_ss(xl + i), _mm_load_ss(xr + i));
        __m128 y =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, in), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2)),
                                  _mm_mul_ps(c1, y1)),
                       _mm_mul_ps(c2, y2));
        ShiftMemory(x1, x2, y1, y2, in, y);
        if (Fade) y = _mm_add_ps(in, _mm_mul_ps(_mm_sub_ps(y, in), weight));
        _mm_store_ss(xl + i, y);
        _mm_store_ss(xr + i, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    PairMemory{x1, x2, y1, y2}.Store(l, r, k);
}

void CParamEQ::RunCascadePair(Section& l, Section& r, float* xl, float* xr, int count)
{
    const int n = l.count;
    for (int k = 0; k <= n; k++) BiquadPairBlock<false>(l, r, k, xl, xr, count, _mm_setzero_ps());
    if (l.orderExp > 0.0f) {
        const __m128 weight = _mm_setr_ps(l.orderExp - (float)n, r.orderExp - (float)n, 0.0f, 0.0f);
        BiquadPairBlock<true>(l, r, n + 1, xl, xr, count, weight);
    }
}

namespace {

// One section stage over a run of samples with a design per sample: the arithmetic of Biquad,
// sample for sample, on lane c of the interleaved samples x (sample i at 2i + c) with the
// designs of the rows (b0, b1, b2, c1, c2; the same interleaving).
template <bool Fade>
void BiquadRun(CParamEQ::Section& s, int k, float* x, int c, int count, const float (*coef)[2 * kEqChunk], float weight)
{
    float x1 = s.x1[k], x2 = s.x2[k], y1 = s.y1[k], y2 = s.y2[k];
    for (int i = 0; i < count; i++) {
        const int j = 2 * i + c;
        const float in = x[j];
        const float y = coef[0][j] * in + coef[1][j] * x1 + coef[2][j] * x2 + coef[3][j] * y1 + coef[4][j] * y2;
        ShiftMemory(x1, x2, y1, y2, in, y);
        x[j] = Fade ? in + (y - in) * weight : y;
    }
    StoreMemory(s, k, x1, x2, y1, y2);
}

// The two floats at p (a sample's two channels) in lanes 0 and 1.
inline __m128 LoadPair(const float* p)
{
    double d;
    std::memcpy(&d, p, sizeof d);
    return _mm_castpd_ps(_mm_set_sd(d));
}

// BiquadRun on both lanes at once, each with its own designs.
template <bool Fade>
void BiquadRunPair(CParamEQ::Section& l, CParamEQ::Section& r, int k, float* x, int count,
                   const float (*coef)[2 * kEqChunk], __m128 weight)
{
    PairMemory m(l, r, k);
    __m128 x1 = m.x1, x2 = m.x2, y1 = m.y1, y2 = m.y2;
    for (int i = 0; i < count; i++) {
        const int j = 2 * i;
        const __m128 in = LoadPair(x + j);
        __m128 y = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(LoadPair(coef[0] + j), in),
                                                               _mm_mul_ps(LoadPair(coef[1] + j), x1)),
                                                    _mm_mul_ps(LoadPair(coef[2] + j), x2)),
                                         _mm_mul_ps(LoadPair(coef[3] + j), y1)),
                              _mm_mul_ps(LoadPair(coef[4] + j), y2));
        ShiftMemory(x1, x2, y1, y2, in, y);
        if (Fade) y = _mm_add_ps(in, _mm_mul_ps(_mm_sub_ps(y, in), weight));
        _mm_storel_pi(reinterpret_cast<__m64*>(x + j), y);
    }
    PairMemory{x1, x2, y1, y2}.Store(l, r, k);
}

}   // namespace

void CParamEQ::RunCascadeRunPair(Section& l, Section& r, float* x, int count, const float (*coef)[2 * kEqChunk])
{
    const int n = l.count;
    for (int k = 0; k <= n; k++) BiquadRunPair<false>(l, r, k, x, count, coef, _mm_setzero_ps());
    if (l.orderExp > 0.0f) {
        const __m128 weight = _mm_setr_ps(l.orderExp - (float)n, r.orderExp - (float)n, 0.0f, 0.0f);
        BiquadRunPair<true>(l, r, n + 1, x, count, coef, weight);
    }
}

void CParamEQ::RunCascadeRun(Section& s, float* x, int c, int count, const float (*coef)[2 * kEqChunk])
{
    const int n = s.count;
    for (int k = 0; k <= n; k++) BiquadRun<false>(s, k, x, c, count, coef, 0.0f);
    if (s.orderExp > 0.0f) BiquadRun<true>(s, n + 1, x, c, count, coef, s.orderExp - (float)n);
}

void CParamEQ::RunCascadeBlock(Section& s, float* x, int count)
{
    const int n = s.count;
    for (int k = 0; k <= n; k++) BiquadBlock<false>(s, k, x, count, 0.0f);
    if (s.orderExp > 0.0f) BiquadBlock<true>(s, n + 1, x, count, s.orderExp - (float)n);
}

void CParamEQ::FlushChunk(const int* active, int activeCount, float* lanes, float* out0, float* out1, int start,
                          int count, float (*chunk)[5][2 * kEqChunk])
{
    for (int a = 0; a < activeCount; a++) {
        Section& l = m_Section[2 * active[a]];
        Section& r = m_Section[2 * active[a] + 1];
        if (out1 && l.count == r.count && (l.orderExp > 0.0f) == (r.orderExp > 0.0f)) {
            RunCascadeRunPair(l, r, lanes, count, chunk[a]);
        } else {
            RunCascadeRun(l, lanes, 0, count, chunk[a]);
            if (out1) RunCascadeRun(r, lanes, 1, count, chunk[a]);
        }
    }
    for (int i = 0; i < count; i++) out0[start + i] = lanes[2 * i];
    if (out1)
        for (int i = 0; i < count; i++) out1[start + i] = lanes[2 * i + 1];
}

CSignalBuffer* CParamEQ::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    Block block;
    if (!OpenBlock(this, n, kSilenceFrames, true, m_pInput, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    CMidiEvents* events = block.events;
    m_pBlockEvents = events;
    if (n > output->m_iCapacity) n = output->m_iCapacity;
    if (n < 0) n = 0;
    output->m_iLength = n;
    output->Clear();
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;

    const bool stereo = output->m_iChannels == 2 && output->m_pRight;
    const float angle = kTwoPi / (float)EngineRate();
    CSignalBuffer* pitchSignal = BlockPitch(this, n);
    const float* pitch = pitchSignal ? pitchSignal->m_pLeft : nullptr;
    int pitchStep = pitchSignal ? pitchSignal->m_iOversampling : 1;
    pitchStep = pitchStep < 1 ? 1 : (pitchStep > 16 ? 16 : pitchStep);

    // Per band: the modulation of its four ramped parameters, channel 0 and channel 1.
    const float* mod0[kBands][kSlotsPerBand] = {};
    const float* mod1[kBands][kSlotsPerBand] = {};
    int active[kBands];
    int activeCount = 0;
    for (int b = 0; b < kBands; b++) {
        const int type = (m_pType[b] ? ClampedIndex(m_pType[b]->m_fValue, 0, 8) : 0) + 1;
        m_iType[b] = type;
        m_bActive[b] = type > kOff ? 1 : 0;
        m_bKeyTrack[b] = 0;
        m_fRefHz[b] = kReferenceHz;
        m_bStereo[b] = 0;
        m_Section[2 * b].angle = m_Section[2 * b + 1].angle = angle;
        if (!m_bActive[b]) continue;
        active[activeCount++] = b;

        CParam* params[kSlotsPerBand] = {m_pFreq[b], m_pReso[b], m_pGain[b], m_pOrder[b]};
        const int slot0 = kSlotsPerBand * b;
        float first[kSlotsPerBand];
        first[kSlotFreq] = GetParamSignal(slot0 + kSlotFreq, params[kSlotFreq], n, events, true);
        for (int k = kSlotReso; k < kSlotsPerBand; k++) first[k] = GetParamSignal(slot0 + k, params[k], n);
        bool apart = false;
        for (int k = 0; k < kSlotsPerBand; k++) {
            const CSignalBuffer* s = SlotSignal(this, slot0 + k);
            mod0[b][k] = ModChannel(s, 0);
            // Channel 1 of a stereo band follows the second channel of a two-channel signal and
            // the only channel of a one-channel one (a band made stereo by another parameter
            // still follows this one's modulation on both sides).
            mod1[b][k] = ModChannel(s, 1);
            if (TwoChannels(s) ||
                ((params[k]->m_iFlags & kParamSplit) && !KRamp::SameBits(params[k]->m_fValue2, params[k]->m_fValue)))
                apart = true;
        }
        KRamp* r = m_Ramp[b];
        if (!mod0[b][kSlotFreq]) r[kRampFreq].SetTarget(params[kSlotFreq]->m_fValue);
        for (int k = kSlotReso; k < kSlotsPerBand; k++) r[k].SetTarget(first[k]);
        KRamp* r1 = r + kRampsPerChannel;
        if (!mod0[b][kSlotFreq]) r1[kRampFreq].SetTarget(params[kSlotFreq]->m_fValue2);
        for (int k = kSlotReso; k < kSlotsPerBand; k++) {
            const CSignalBuffer* s = SlotSignal(this, slot0 + k);
            r1[k].SetTarget(s ? ModChannel(s, 1)[0] : params[k]->m_fValue2);
        }
        m_bStereo[b] = stereo && apart ? 1 : 0;

        if (type == kAllpass || (pitchSignal && type >= kOff && type <= kNotch)) {
            m_bKeyTrack[b] = 1;
            m_fRefHz[b] = FilterKeyBaseHz(m_pGain[b]);   // options held within 12 keys and 8 octaves
        }
    }

    EvaluateOutputLevel(n);

    const float* in0 = FilterChannel(input, 0);
    const float* in1 = FilterChannel(input, 1);
    float* out0 = output->m_pLeft;
    float* out1 = stereo ? output->m_pRight : nullptr;
    uint32_t peak0 = 0, peak1 = 0;

    // Once every band's values rest and nothing modulates them, the sections keep their
    // coefficients to the end of the block: the rest runs section stage by section stage.
    bool modulated = false;
    bool bandModulated[kBands] = {};
    for (int a = 0; a < activeCount; a++)
        for (int k = 0; k < kSlotsPerBand; k++)
            if (mod0[active[a]][k] || mod1[active[a]][k]) bandModulated[active[a]] = modulated = true;
    auto resting = [&]() {
        for (int a = 0; a < activeCount; a++) {
            const int b = active[a];
            const int ramps = m_bStereo[b] ? 2 * kRampsPerChannel : kRampsPerChannel;
            for (int k = 0; k < ramps; k++)
                if (m_Ramp[b][k].m_iRemaining != 0) return false;
        }
        return true;
    };

    // The designs of a run of samples per active band (rows b0, b1, b2, c1, c2) and the run's
    // samples, both with the two channels of a sample side by side.
    float chunk[kBands][5][2 * kEqChunk];
    alignas(16) float lanes[2 * kEqChunk];
    int chunkShape[kBands][2] = {}, chunkStart = 0, chunkCount = 0;
    float chunkFade[kBands][2] = {};
    bool chunkRun = false;   // samples from the second on went through runs: peaks at the end
    for (int i = 0; i < n; i++) {
        if (i == 1) chunkRun = !(!modulated && resting());
        if (i == 1 && !modulated && resting()) {
            const int rest = n - 1;
            for (int j = 1; j < n; j++) out0[j] = in0 ? in0[j] : 0.0f;
            if (out1)
                for (int j = 1; j < n; j++) out1[j] = in1 ? in1[j] : 0.0f;
            for (int a = 0; a < activeCount; a++) {
                Section& l = m_Section[2 * active[a]];
                Section& r = m_Section[2 * active[a] + 1];
                if (out1 && l.count == r.count && (l.orderExp > 0.0f) == (r.orderExp > 0.0f)) {
                    RunCascadePair(l, r, out0 + 1, out1 + 1, rest);
                } else {
                    RunCascadeBlock(l, out0 + 1, rest);
                    if (out1) RunCascadeBlock(r, out1 + 1, rest);
                }
            }
            RaiseChunkPeaks(out0, out1, n, peak0, peak1);
            break;
        }
        bool shapeMoved = false;   // a section's stage count, cross-fade or seeding changed
        for (int a = 0; a < activeCount; a++) {
            const int b = active[a];
            KRamp* r = m_Ramp[b];
            const bool two = m_bStereo[b] != 0;
            bool moved = i == 0;
            for (int k = 0; k < kRampsPerChannel; k++) {
                if (r[k].m_iRemaining != 0) moved = true;
                r[k].Advance();
            }
            if (two)
                for (int k = kRampsPerChannel; k < 2 * kRampsPerChannel; k++) {
                    if (r[k].m_iRemaining != 0) moved = true;
                    r[k].Advance();
                }
            if (!moved) continue;
            const float* const* m0 = mod0[b];
            if (bandModulated[b]) {
                if (m0[kSlotFreq]) r[kRampFreq].SetTarget(m0[kSlotFreq][i] + m_pFreq[b]->m_fValue);
                for (int k = kSlotReso; k < kSlotsPerBand; k++)
                    if (m0[k]) r[k].SetTarget(m0[k][i]);
            }
            if (two && bandModulated[b]) {
                const float* const* m1 = mod1[b];
                KRamp* r1 = r + kRampsPerChannel;
                if (m1[kSlotFreq]) r1[kRampFreq].SetTarget(m1[kSlotFreq][i] + m_pFreq[b]->m_fValue2);
                for (int k = kSlotReso; k < kSlotsPerBand; k++)
                    if (m1[k]) r1[k].SetTarget(m1[k][i]);
            }
            const float hz = pitch ? pitch[(long)i * pitchStep] : kReferenceHz;
            Section& s0 = m_Section[2 * b];
            if (UpdateSection(b, s0, BandHz(b, r[kRampFreq].m_fValue, r[kRampGain].m_fValue, hz), r[kRampReso].m_fValue,
                              r[kRampGain].m_fValue, r[kRampOrder].m_fValue))
                shapeMoved = true;
            // Channel 1 of a band that is not stereo has channel 0's values, so its frequency
            // is the one channel 0 just took.
            const KRamp* c = two ? r + kRampsPerChannel : r;
            const float f1 = two ? BandHz(b, c[kRampFreq].m_fValue, c[kRampGain].m_fValue, hz) : s0.lastFreq;
            if (UpdateSection(b, m_Section[2 * b + 1], f1, c[kRampReso].m_fValue, c[kRampGain].m_fValue,
                              c[kRampOrder].m_fValue, &s0))
                shapeMoved = true;
        }

        // After the first sample the designs are recorded and the sections run over runs of
        // samples, stage by stage, as long as no section changes its stage count or cross-fade
        // (or seeds added stages); a sample that does runs alone once the run before it is done.
        // Only a sample whose updates changed an order can change a shape or seed stages.
        if (i > 0) {
            bool same = chunkCount > 0;
            bool alone = false;
            if (shapeMoved)
                for (int a = 0; a < activeCount; a++)
                    for (int c = 0; c < 2; c++) {
                        const Section& sec = m_Section[2 * active[a] + c];
                        if (sec.pending > 0) alone = true;
                        if (chunkCount > 0 && (sec.count != chunkShape[a][c] || sec.orderExp != chunkFade[a][c]))
                            same = false;
                    }
            if (chunkCount > 0 && (!same || alone)) {
                FlushChunk(active, activeCount, lanes, out0, out1, chunkStart, chunkCount, chunk);
                chunkCount = 0;
            }
            if (!alone) {
                if (chunkCount == 0) {
                    chunkStart = i;
                    for (int a = 0; a < activeCount; a++)
                        for (int c = 0; c < 2; c++) {
                            chunkShape[a][c] = m_Section[2 * active[a] + c].count;
                            chunkFade[a][c] = m_Section[2 * active[a] + c].orderExp;
                        }
                }
                const int j = 2 * chunkCount;
                for (int a = 0; a < activeCount; a++)
                    for (int c = 0; c < 2; c++) {
                        const Section& sec = m_Section[2 * active[a] + c];
                        float(*row)[2 * kEqChunk] = chunk[a];
                        row[0][j + c] = sec.b0;
                        row[1][j + c] = sec.b1;
                        row[2][j + c] = sec.b2;
                        row[3][j + c] = sec.c1;
                        row[4][j + c] = sec.c2;
                    }
                lanes[j] = in0 ? in0[i] : 0.0f;
                lanes[j + 1] = out1 && in1 ? in1[i] : 0.0f;
                if (++chunkCount == kEqChunk || i == n - 1) {
                    FlushChunk(active, activeCount, lanes, out0, out1, chunkStart, chunkCount, chunk);
                    chunkCount = 0;
                }
                continue;
            }
        }

        float y = in0 ? in0[i] : 0.0f;
        for (int a = 0; a < activeCount; a++) y = RunCascade(m_Section[2 * active[a]], y);
        out0[i] = y;
        const uint32_t p0 = FilterMagnitudeBits(y);
        if (p0 > peak0) peak0 = p0;
        if (out1) {
            float z = in1 ? in1[i] : 0.0f;
            for (int a = 0; a < activeCount; a++) z = RunCascade(m_Section[2 * active[a] + 1], z);
            out1[i] = z;
            const uint32_t p1 = FilterMagnitudeBits(z);
            if (p1 > peak1) peak1 = p1;
        }
    }
    if (chunkRun) {
        RaiseChunkPeaks(out0, out1, n, peak0, peak1);
    }
    output->m_uBlockPeak[0] = peak0;
    if (out1) output->m_uBlockPeak[1] = peak1;
    MarkBlock(output);
    ApplyOutputGain(n);
    return EndProcess();
}
