#include "Phaser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects/EffectBlock.h"
#include "modules/effects/EffectFrame.h"

namespace {

constexpr ParamTableRow kParams[] = {
    Param(&CPhaser::m_pLDelay, "LDelay", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CPhaser::m_pRDelay, "RDelay", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CPhaser::m_pFeedback, "Fback", "Feedback", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.7f),
    Param(&CPhaser::m_pAmount, "Amount", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CPhaser::m_pType, "Type", nullptr, kParamKindSwitch, 0.0f, 7.0f, 1.0f),
    Param(&CPhaser::m_pAntiPhase, "AntiPhase", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CPhaser::m_pNegFeedback, "Neg FBack", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

enum { kMono, kShared, kSplit };   // the forms of effects::RenderForm

bool On(const CParam* p)
{
    return p && p->m_fValue != 0.0f;
}

// Lane arithmetic: one channel as a double, or both channels side by side in an SSE2 register
// (lane 0 the left, lane 1 the right). The stage chain runs the same operations on either, so
// the two forms give the same bits.
inline double Mul(double a, double b)
{
    return a * b;
}
inline double Add(double a, double b)
{
    return a + b;
}
inline double Sub(double a, double b)
{
    return a - b;
}
#if defined(__SSE2__)
inline __m128d Mul(__m128d a, __m128d b)
{
    return _mm_mul_pd(a, b);
}
inline __m128d Add(__m128d a, __m128d b)
{
    return _mm_add_pd(a, b);
}
inline __m128d Sub(__m128d a, __m128d b)
{
    return _mm_sub_pd(a, b);
}
#endif

// One sample through the allpass stages: y the chain's input, a the coefficient, a2 its square
// (exact in double: a is a float); returns the last stage's output. A stage is o = s - a y,
// s = a o + y. The stages go by pairs, the pair's output taken as s2 - a s1 + a2 y (the same
// value as s2 - a (s1 - a y)): the bracket does not wait for the input, so the path from a
// pair's input to its output is one multiply and one add, half that of one stage after the
// other. The first stage's output, which the states need, branches off that path. The chain
// runs in double: its rounding stays far below that of the float samples.
template <class V>
inline V RunStages(V* s, V y, V a, V a2, int stages)
{
    int k = 0;
    for (; k + 2 <= stages; k += 2) {
        const V first = Sub(s[k], Mul(a, y));
        const V second = Add(Sub(s[k + 1], Mul(a, s[k])), Mul(a2, y));
        s[k] = Add(Mul(a, first), y);
        s[k + 1] = Add(Mul(a, second), first);
        y = second;
    }
    if (k < stages) {
        const V o = Sub(s[k], Mul(a, y));
        s[k] = Add(Mul(a, o), y);
        y = o;
    }
    return y;
}

#if defined(__SSE2__)
// KPhaserChannel::CoefficientOf on the lanes of the left and right sweep positions, lane for
// lane the same operations; NaN gives the smallest corner.
inline __m128 CoefficientsOf(__m128 d, __m128 lower, __m128 span)
{
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    __m128 f = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(half, d), half), span), lower);
    f = _mm_min_ps(_mm_max_ps(f, _mm_set1_ps(CPhaser::kSmallestCorner)), _mm_set1_ps(CPhaser::kLargestCorner));
    return _mm_div_ps(_mm_sub_ps(one, f), _mm_add_ps(one, f));
}
#endif

}   // namespace

void KPhaserChannel::Clear()
{
    for (double& s : m_dState) s = 0.0;
    m_dFeedback = 0.0;
    m_fCoefficient = 0.0f;
    m_bValid = 0;
}

float KPhaserChannel::Process(float x, float d, float feedback, float amount)
{
    if (!m_bValid || !(d == m_fSweep)) {
        m_fCoefficient = CoefficientOf(d);
        m_fSweep = d;
        m_bValid = 1;
    }
    const double a = m_fCoefficient;
    const double y = RunStages(m_dState, m_dFeedback * (double)feedback + (double)x, a, a * a, m_iStages);
    m_dFeedback = y;
    return (float)((double)amount * y + (double)x);
}

float KPhaserChannel::CoefficientOf(float d) const
{
    float f = (0.5f * d + 0.5f) * (m_fUpper - m_fLower) + m_fLower;
    if (!(f >= CPhaser::kSmallestCorner)) f = CPhaser::kSmallestCorner;   // also NaN
    if (f > CPhaser::kLargestCorner) f = CPhaser::kLargestCorner;
    return (1.0f - f) / (1.0f + f);
}

// The right-hand signals are those of "Fback" and "Amount" in the split form, else null.
struct CPhaser::Block : effects::StereoBlock<4> {
    float left, right;   // block sweep positions
    bool negative, antiphase;
};

namespace {

// The feedback and wet amounts of a frame, left and right.
struct Amounts {
    float feedback, wet, feedbackR, wetR;
};

// Frame i's amounts: the ramps take their step (the right-hand ones in the split form only), a
// modulated "Fback" or "Amount" reads its signal instead (its right-hand one in the split form).
template <bool kSplitForm, bool kModulated, class Block>
inline Amounts StepAmounts(const Block& b, int i, KRamp& fb, KRamp& amount, KRamp& fbR, KRamp& amountR)
{
    fb.Advance();
    amount.Advance();
    if (kSplitForm) {
        fbR.Advance();
        amountR.Advance();
    }
    Amounts a{fb.m_fValue, amount.m_fValue, fbR.m_fValue, amountR.m_fValue};
    if (kModulated) {
        if (b.mod[CPhaser::kSlotFback]) {
            a.feedback = b.mod[CPhaser::kSlotFback][i];
            if (kSplitForm) a.feedbackR = b.modRight[CPhaser::kSlotFback][i];
        }
        if (b.mod[CPhaser::kSlotAmount]) {
            a.wet = b.mod[CPhaser::kSlotAmount][i];
            if (kSplitForm) a.wetR = b.modRight[CPhaser::kSlotAmount][i];
        }
    }
    return a;
}

}   // namespace

int CPhaser::StagesOf(float type)
{
    const float s = type + 1.0f;
    if (!(s >= 1.0f)) return 1;
    if (s >= (float)KPhaserChannel::kMaxStages) return KPhaserChannel::kMaxStages;
    return (int)s;
}

CPhaser::CPhaser()
    : m_pInput(nullptr), m_pLDelay(nullptr), m_pRDelay(nullptr), m_pFeedback(nullptr), m_pAmount(nullptr),
      m_pType(nullptr), m_pAntiPhase(nullptr), m_pNegFeedback(nullptr)
{
    for (KPhaserChannel& c : m_Channel) {
        c.m_fLower = kLowerCorner;
        c.m_fUpper = 800.0f / 44100.0f;
        c.m_iStages = 6;
        c.m_fSweep = 0.0f;
        c.Clear();
    }
    m_Feedback.Init(64);
    m_Amount.Init(64);
    m_FeedbackRight.Init(64);
    m_AmountRight.Init(64);
    m_pszInfo = "";
    MakeParams(kParams);
    controllers::FinishStereoController(this, "Phaser");
}

void CPhaser::Reset()
{
    CMachine::Reset();
    for (KPhaserChannel& c : m_Channel) c.Clear();
}

template <int kForm, bool kModulated>
void CPhaser::Render(Block& b)
{
    constexpr bool kTwo = kForm != kMono;
    constexpr bool kSplitForm = kForm == kSplit;
    KPhaserChannel& L = m_Channel[0];
    KPhaserChannel& R = m_Channel[1];
    KRamp fb = m_Feedback, amount = m_Amount, fbR = m_FeedbackRight, amountR = m_AmountRight;
    const float sign = b.negative ? -1.0f : 1.0f;
    const float antiphase = b.antiphase ? -1.0f : 1.0f;
    float dL = b.left, dR = b.right;
    uint32_t peakL = 0, peakR = 0;
    // The ramps and the peaks go back to the module and the block.
    auto finish = [&] {
        m_Feedback = fb;
        m_Amount = amount;
        m_FeedbackRight = fbR;
        m_AmountRight = amountR;
        b.peakL = peakL;
        b.peakR = peakR;
    };
#if defined(__SSE2__)
    if constexpr (kTwo) {
        // Both channels side by side, lane 0 the left and lane 1 the right, each lane the same
        // arithmetic as KPhaserChannel::Process.
        const int stages = L.m_iStages < R.m_iStages ? L.m_iStages : R.m_iStages;
        if (stages == L.m_iStages && stages == R.m_iStages) {
            __m128d state[KPhaserChannel::kMaxStages];
            for (int k = 0; k < stages; k++) state[k] = _mm_setr_pd(L.m_dState[k], R.m_dState[k]);
            __m128d last = _mm_setr_pd(L.m_dFeedback, R.m_dFeedback);
            const __m128 lower = _mm_setr_ps(L.m_fLower, R.m_fLower, 0.0f, 0.0f);
            const __m128 span = _mm_sub_ps(_mm_setr_ps(L.m_fUpper, R.m_fUpper, 0.0f, 0.0f), lower);
            const __m128 lower4 = _mm_movelh_ps(lower, lower), span4 = _mm_movelh_ps(span, span);
            // A steady block recomputes its coefficient here when the position or the corners
            // moved. A swept one takes a coefficient per sample from a table filled ahead of
            // the chain, 64 samples at a time and two samples per division, so the division
            // never holds up the stages.
            const bool swept = kModulated && (b.mod[kSlotLeft] || b.mod[kSlotRight]);
            if (!swept && (!L.m_bValid || !(dL == L.m_fSweep) || !R.m_bValid || !(dR * antiphase == R.m_fSweep))) {
                const __m128 c = CoefficientsOf(_mm_setr_ps(dL, dR * antiphase, 0.0f, 0.0f), lower, span);
                L.m_fCoefficient = _mm_cvtss_f32(c);
                R.m_fCoefficient = _mm_cvtss_f32(_mm_shuffle_ps(c, c, 1));
                L.m_fSweep = dL;
                R.m_fSweep = dR * antiphase;
                L.m_bValid = R.m_bValid = 1;
            }
            __m128d a = _mm_setr_pd(L.m_fCoefficient, R.m_fCoefficient);
            __m128d a2 = _mm_mul_pd(a, a);
            enum { kChunk = 64 };
            alignas(16) float sweep[2 * kChunk + 4], coefficient[2 * kChunk + 4];
            for (int i0 = 0; i0 < b.n; i0 += kChunk) {
                const int m = b.n - i0 < kChunk ? b.n - i0 : kChunk;
                if (swept) {
                    for (int j = 0; j < m; j++) {
                        sweep[2 * j] = b.mod[kSlotLeft] ? b.mod[kSlotLeft][i0 + j] : dL;
                        sweep[2 * j + 1] = (b.mod[kSlotRight] ? b.mod[kSlotRight][i0 + j] : dR) * antiphase;
                    }
                    sweep[2 * m] = sweep[2 * m + 1] = 0.0f;   // an odd count's spare lanes
                    for (int j = 0; j < 2 * m; j += 4)
                        _mm_store_ps(coefficient + j, CoefficientsOf(_mm_load_ps(sweep + j), lower4, span4));
                }
                for (int j = 0; j < m; j++) {
                    const int i = i0 + j;
                    auto [feedback, wet, feedbackR, wetR] =
                        StepAmounts<kSplitForm, kModulated>(b, i, fb, amount, fbR, amountR);
                    if (!kSplitForm) {
                        feedbackR = feedback;
                        wetR = wet;
                    }
                    if (swept) {
                        a = _mm_cvtps_pd(
                            _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(coefficient + 2 * j))));
                        a2 = _mm_mul_pd(a, a);
                    }
                    const __m128d x = _mm_setr_pd(b.inL[i], b.inR[i]);
                    const __m128d u = _mm_add_pd(_mm_mul_pd(last, _mm_setr_pd(feedback * sign, feedbackR * sign)), x);
                    const __m128d y = RunStages(state, u, a, a2, stages);
                    last = y;
                    alignas(16) float out[4];
                    _mm_store_ps(out, _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_setr_pd(wet, wetR), y), x)));
                    b.outL[i] = out[0];
                    b.outR[i] = out[1];
                    const uint32_t ml = controllers::MagnitudeBits(out[0]), mr = controllers::MagnitudeBits(out[1]);
                    peakL = ml > peakL ? ml : peakL;
                    peakR = mr > peakR ? mr : peakR;
                }
                if (swept && m > 0) {
                    L.m_fSweep = sweep[2 * m - 2];
                    R.m_fSweep = sweep[2 * m - 1];
                    L.m_fCoefficient = coefficient[2 * m - 2];
                    R.m_fCoefficient = coefficient[2 * m - 1];
                    L.m_bValid = R.m_bValid = 1;
                }
            }
            alignas(16) double keep[2];
            for (int k = 0; k < stages; k++) {
                _mm_store_pd(keep, state[k]);
                L.m_dState[k] = keep[0];
                R.m_dState[k] = keep[1];
            }
            _mm_store_pd(keep, last);
            L.m_dFeedback = keep[0];
            R.m_dFeedback = keep[1];
            finish();
            return;
        }
    }
#endif
    for (int i = 0; i < b.n; i++) {
        const auto [feedback, wet, feedbackR, wetR] =
            StepAmounts<kSplitForm, kModulated>(b, i, fb, amount, fbR, amountR);
        if (kModulated) {
            if (b.mod[kSlotLeft]) dL = b.mod[kSlotLeft][i];
            if (b.mod[kSlotRight]) dR = b.mod[kSlotRight][i];
        }
        const float outL = L.Process(b.inL[i], dL, feedback * sign, wet);
        controllers::PutSample(b.outL, i, outL, peakL);
        if (kTwo) {
            const float outR = kSplitForm ? R.Process(b.inR[i], dR * antiphase, feedbackR * sign, wetR)
                                          : R.Process(b.inR[i], dR * antiphase, feedback * sign, wet);
            controllers::PutSample(b.outR, i, outR, peakR);
        }
    }
    finish();
}

CSignalBuffer* CPhaser::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    float* out = effects::OpenBlock(this, n, m_bParamsMade, kSilenceFrames, m_pInput, result);
    if (!out) return result;
    CSignalBuffer* in = m_pInput;
    CSignalBuffer* o = m_pOutput;

    Block b;
    b.n = n;
    b.left = GetParamSignal(kSlotLeft, m_pLDelay, n);
    b.right = GetStereoParamSignal(kSlotRight, m_pRDelay, n);
    const float feedback = GetParamSignal(kSlotFback, m_pFeedback, n);
    const float amount = GetParamSignal(kSlotAmount, m_pAmount, n);
    m_Feedback.SetTarget(feedback);
    m_Amount.SetTarget(amount);

    CParam* const params[4] = {m_pLDelay, m_pRDelay, m_pFeedback, m_pAmount};
    bool modulated = false, apart = false;
    for (int k = 0; k < 4; k++) {
        const CSignalBuffer* s = m_bParamModulated[k] ? m_pParamSignal[k] : nullptr;
        b.mod[k] = s ? m_pParamCursor[k] : nullptr;
        b.modRight[k] = nullptr;
        if (!b.mod[k]) continue;
        modulated = true;
        if (k >= kSlotFback) b.modRight[k] = m_pParamCursorRight[k] ? m_pParamCursorRight[k] : m_pParamCursor[k];
    }
    for (int k = kSlotFback; k <= kSlotAmount; k++) {
        const CParam* p = params[k];
        const CSignalBuffer* s = b.mod[k] ? m_pParamSignal[k] : nullptr;
        if (s ? s->m_iChannels == 2 && m_pParamCursorRight[k]
              : ((p->m_iFlags & kParamSplit) && !KRamp::SameBits(p->m_fValue2, p->m_fValue)))
            apart = true;
    }

    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    const int form = !stereoOut ? kMono : (apart ? kSplit : kShared);
    if (form == kSplit) {
        m_FeedbackRight.SetTarget(b.mod[kSlotFback] ? b.modRight[kSlotFback][0] : m_pFeedback->m_fValue2);
        m_AmountRight.SetTarget(b.mod[kSlotAmount] ? b.modRight[kSlotAmount][0] : m_pAmount->m_fValue2);
    }

    EvaluateOutputLevel(n);

    // The upper corner follows the rate, the lower one stays a fraction of it: the coefficient
    // is recomputed when they move.
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : 44100;
    const float lower = kLowerCorner, upper = kUpperHz / (float)rate;
    const int stages = StagesOf(m_pType->m_fValue);
    for (KPhaserChannel& c : m_Channel) {
        if (c.m_fLower != lower || c.m_fUpper != upper) c.m_bValid = 0;
        c.m_fLower = lower;
        c.m_fUpper = upper;
        c.m_iStages = stages;
    }
    b.negative = On(m_pNegFeedback);
    b.antiphase = On(m_pAntiPhase);
    effects::SetBlockChannels(b, in, o, out, stereoOut);
    effects::RenderForm(form, modulated, [&](auto f, auto m) { Render<decltype(f)::value, decltype(m)::value>(b); });

    return controllers::CloseBlock(this, n, b.peakL, b.peakR);
}
