/*
 * Folds a signal through one to four sine stages per channel, then removes DC and mixes the result
 * with the input. GetData sets coefficients and ramp targets once per block and picks a
 * RenderFrames form compiled for the rate, the stage count and the use of feedback. RenderFrames
 * moves the ramps, writes the stage settings from them and sends each sample through Chain, or
 * through ChainPair when there are two output channels. Stage, DC blocker, feedback and decimator
 * memories carry over from block to block, so the samples must be rendered in order.
 */
#include "Folder.h"

#include <cmath>

#include "Box.h"
#include "CosPair.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/StereoEffect.h"

using namespace controllers;

namespace {

// "FBack" has a slot but no ramp: its value acts unsmoothed, per block or per modulation sample.
// The ramp numbers equal the first three slot numbers.
enum { kSlotAmount = 0, kSlotFolds = 1, kSlotSymmetry = 2, kSlotFBack = 3 };
enum { kRampAmount = 0, kRampFolds = 1, kRampSymmetry = 2 };

constexpr unsigned kStereoKnob = kParamKnob | kParamStereoPair;

// The rows do not follow the slot numbers: "Folds" stands first here while slot 0 is "Amount", so
// a row's position cannot serve as a slot index.
constexpr ParamTableRow kParams[] = {
    Param(&CFolder::m_pFolds, "Folds", nullptr, kStereoKnob, 0.0f, 1.0f, 0.0f),
    Param(&CFolder::m_pSymmetry, "Symmetry", nullptr, kStereoKnob | kParamOfferAntiphase, -1.0f, 1.0f, 0.0f),
    Param(&CFolder::m_pAmount, "Amount", nullptr, kStereoKnob, 0.0f, 1.0f, 1.0f),
    Param(&CFolder::m_pFBack, "FBack", nullptr, kStereoKnob, -1.0f, 1.0f, 0.0f),
    Param(&CFolder::m_pType, "Type", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CFolder::m_pHQ, "HQ", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFolder::m_pMode, "mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

constexpr float kHalfPi = 1.5707963267948966f;
constexpr float kPi = 3.14159265358979323846f;
// The stages' smoothing coefficients, a corner at a quarter of the base rate at either rate.
constexpr float kSmoothBase = 0.20787959f;   // exp(-pi/2)
// At eight steps per sample a quarter of the base rate is 1/32 of the step rate, hence exp(-2 pi /
// 32).
constexpr float kSmoothHigh = 0.82172495f;   // exp(-pi/16)

// One stage of one channel on its input u.
inline float StageStep(CFolder::Stage& st, float u)
{
    st.state = u + (st.state - u) * st.coef;
    const double phase = (double)(st.state * st.scale + st.offset);
    // -cos is the antiderivative of sin, so the difference quotient below is the mean of the sine
    // over the way from the last phase to this one. That softens the aliasing a plain sin(phase)
    // would give when the phase jumps far between samples.
    const double value = -std::cos(phase);
    // The difference is taken in double because both the values and the phases may nearly cancel;
    // at the 1e-8 limit a cosine error near 1e-16 still grows only to about 1e-8 in the quotient.
    const double step = phase - st.prevPhase;
    // A phase that hardly moves takes the sine of the mid-phase: no division by a tiny step.
    const double y = std::fabs(step) >= 1e-8 ? (value - st.prevValue) / step : std::sin((st.prevPhase + phase) * 0.5);
    st.prevPhase = phase;
    st.prevValue = value;
    return (float)y;
}

// One-pole high-pass: the input's change plus r times the last output, so a constant input decays
// to 0. The negated output is kept for the next step's feedback, also in the forms that do not
// read it, so a block that turns feedback on starts from the latest sample.
inline float DcStep(CFolder::DcBlocker& dc, float& feedback, float u)
{
    const float w = u - dc.x1 + dc.r * dc.y1;
    dc.x1 = u;
    dc.y1 = w;
    feedback = -w;
    return w;
}

// The fold stages, the DC blocker and the feedback of one channel for one (sub-)sample.
template <int S, bool FB>
inline float Chain(CFolder::Stage* stages, CFolder::DcBlocker& dc, float& feedback, float x, float fback)
{
    // The feedback is the output of the previous step, so at eight steps per sample its delay is
    // an eighth as long.
    float u = FB ? feedback * fback + x : x;
    for (int k = 0; k < S; k++) u = StageStep(stages[k], u);
    return DcStep(dc, feedback, u);
}

// One stage of both channels: the two cosines and the two divisions side by side. The same
// arithmetic as StageStep on each channel, the cosine from CosPair.
inline void StagePair(CFolder::Stage& a, CFolder::Stage& b, float& ua, float& ub)
{
    a.state = ua + (a.state - ua) * a.coef;
    b.state = ub + (b.state - ub) * b.coef;
    // _mm_set_pd takes the high lane first: channel a sits in lane 0 and b in lane 1, as the
    // stores below expect.
    const __m128d phase = _mm_set_pd((double)(b.state * b.scale + b.offset), (double)(a.state * a.scale + a.offset));
    const __m128d prevPhase = _mm_set_pd(b.prevPhase, a.prevPhase);
    const __m128d value = _mm_xor_pd(CosPair(phase), _mm_set1_pd(-0.0));
    const __m128d step = _mm_sub_pd(phase, prevPhase);
    // Both lanes are divided before the step is tested; a quotient from a zero step may be
    // infinite or NaN, and the selection below leaves it out.
    const __m128d y = _mm_div_pd(_mm_sub_pd(value, _mm_set_pd(b.prevValue, a.prevValue)), step);
    alignas(16) double p[2], v[2], d[2], q[2];
    _mm_store_pd(p, phase);
    _mm_store_pd(v, value);
    _mm_store_pd(d, step);
    _mm_store_pd(q, y);
    // A phase that hardly moves takes the sine of the mid-phase: no division by a tiny step.
    ua = (float)(std::fabs(d[0]) >= 1e-8 ? q[0] : std::sin((a.prevPhase + p[0]) * 0.5));
    ub = (float)(std::fabs(d[1]) >= 1e-8 ? q[1] : std::sin((b.prevPhase + p[1]) * 0.5));
    // The previous phases change only now, since the mid-phase sines above still need the old
    // ones.
    a.prevPhase = p[0];
    a.prevValue = v[0];
    b.prevPhase = p[1];
    b.prevValue = v[1];
}

// Chain for both channels at once, stage by stage. The same values as Chain on each channel
// within the cosine's last places.
template <int S, bool FB>
inline void ChainPair(CFolder::Stage* stagesL, CFolder::Stage* stagesR, CFolder::DcBlocker* dc, float* feedback,
                      float xL, float xR, float fbackL, float fbackR, float* wL, float* wR)
{
    float uL = FB ? feedback[0] * fbackL + xL : xL;
    float uR = FB ? feedback[1] * fbackR + xR : xR;
    for (int k = 0; k < S; k++) StagePair(stagesL[k], stagesR[k], uL, uR);
    *wL = DcStep(dc[0], feedback[0], uL);
    *wR = DcStep(dc[1], feedback[1], uR);
}

}   // namespace

CFolder::CFolder()
{
    for (int c = 0; c < 2; c++) {
        m_Dc[c] = DcBlocker{0.0f, 0.0f, 0.0f, 1.0f};
        m_Down[c].Init8();
        m_fFeedback[c] = 0.0f;
        for (int r = 0; r < 3; r++) m_Ramp[c][r].Init(64);
        for (int k = 0; k < kStages; k++) m_Stage[c][k] = Stage{0.0f, 0.0f, 0.0, -1.0, 0.0f, 0.0f};
    }
    MakeParams(kParams);

    m_pInput = nullptr;
    m_iBlockSize = 512;
    FinishStereoController(this, "Folder");
    CMachine::Reset();
}

void CFolder::Reset()
{
    CMachine::Reset();
    for (int c = 0; c < 2; c++) {
        // The previous phase 0 and value -1 belong together, as -cos(0) is -1; an unmatched pair
        // would put a false jump into the first quotient. Scale and offset survive, and the
        // cleared coefficient is set again by GetData for the stages in use.
        for (int k = 0; k < kStages; k++)
            m_Stage[c][k] = Stage{m_Stage[c][k].scale, m_Stage[c][k].offset, 0.0, -1.0, 0.0f, 0.0f};
        m_Dc[c].x1 = m_Dc[c].y1 = 0.0f;
        m_fFeedback[c] = 0.0f;
    }
    m_Ramp[0][kRampAmount].SetSteps(256);
    m_Ramp[0][kRampFolds].SetSteps(256);
    m_Ramp[0][kRampSymmetry].SetSteps(1024);
    // "Symmetry" heads for 0 and takes its first step now; the next block turns it back to the
    // parameter's value.
    m_Ramp[0][kRampSymmetry].SetTarget(0.0f);
    m_Ramp[0][kRampSymmetry].Advance();
}

template <bool HQ, int S, bool FB>
void CFolder::RenderFrames(const float* inL, const float* inR, float* outL, float* outR, int n, bool split, float gain,
                           uint32_t* peakL, uint32_t* peakR)
{
    const float* mod[2][4];
    bool anyModulated = false;
    for (int s = 0; s < 4; s++) {
        mod[0][s] = ModCursor(this, s);
        mod[1][s] = mod[0][s] && split && m_pParamCursorRight[s] ? m_pParamCursorRight[s] : mod[0][s];
        anyModulated = anyModulated || mod[0][s];
    }
    float fback[2] = {m_pFBack->m_fValue, split ? m_pFBack->m_fValue2 : m_pFBack->m_fValue};
    const bool antiphase = (m_pSymmetry->m_iFlags2 & kParamOptionAntiphase) != 0;
    const int channels = outR ? 2 : 1;
    const int rampSets = split ? 2 : 1;
    uint32_t pl = 0, pr = 0;

    for (int i = 0; i < n; i++) {
        // The first frame always refreshes the stages: the block may use more stages than the last
        // one, or another antiphase or channel setting, with no ramp moving.
        bool moved = i == 0 || anyModulated;
        for (int c = 0; c < rampSets; c++) {
            for (int r = 0; r < 3; r++) {
                KRamp& ramp = m_Ramp[c][r];
                // The remaining count is read before Advance, so the step that ends a ramp still
                // reaches the stages.
                moved = moved || ramp.m_iRemaining != 0;
                ramp.Advance();
            }
        }
        if (anyModulated) {
            for (int c = 0; c < rampSets; c++) {
                // A modulation sample replaces the ramp's value after Advance, so it acts at once
                // and unsmoothed; written earlier, it could be overwritten by the ramp's own step.
                if (mod[c][kSlotAmount]) m_Ramp[c][kRampAmount].m_fValue = mod[c][kSlotAmount][i];
                if (mod[c][kSlotFolds]) m_Ramp[c][kRampFolds].m_fValue = mod[c][kSlotFolds][i];
                if (mod[c][kSlotSymmetry]) m_Ramp[c][kRampSymmetry].m_fValue = mod[c][kSlotSymmetry][i];
            }
            if (mod[0][kSlotFBack]) {
                fback[0] = mod[0][kSlotFBack][i];
                fback[1] = split ? mod[1][kSlotFBack][i] : fback[0];
            }
        }
        const KRamp* right = m_Ramp[split ? 1 : 0];
        if (moved) {
            for (int c = 0; c < channels; c++) {
                const KRamp* values = c ? right : m_Ramp[0];
                // "Folds" at 0 gives pi/2, so a steady stage input of 1 just reaches the sine's
                // crest. At 1 the scale is pi: the crest comes at 0.5 and an input of 1 is folded
                // back to 0, with no offset.
                const float scale = values[kRampFolds].m_fValue * kHalfPi + kHalfPi;
                float offset = 2.0f * values[kRampSymmetry].m_fValue;
                // Only the right channel turns its offset round: "Symmetry" 0.5 gives +1 radian
                // left and -1 right.
                if (c && antiphase) offset = -offset;
                for (int k = 0; k < S; k++) {
                    m_Stage[c][k].scale = scale;
                    m_Stage[c][k].offset = offset;
                }
            }
        }

        const float xl = inL[i] * gain;
        float wl = 0.0f;
        if (outR) {
            const float xr = inR[i] * gain;
            float wr = 0.0f;
            if constexpr (HQ) {
                // The input sample is held for all the sub-steps; only the stages, the DC blocker
                // and the feedback run at the higher rate.
                for (int j = 0; j < kOversampling; j++) {
                    float vl, vr;
                    ChainPair<S, FB>(m_Stage[0], m_Stage[1], m_Dc, m_fFeedback, xl, xr, fback[0], fback[1], &vl, &vr);
                    m_Down[0].Put8(vl, &wl);   // the eighth decimates the ring into w
                    m_Down[1].Put8(vr, &wr);
                }
            } else {
                ChainPair<S, FB>(m_Stage[0], m_Stage[1], m_Dc, m_fFeedback, xl, xr, fback[0], fback[1], &wl, &wr);
            }
            const float yr = 2.0f * (xr + right[kRampAmount].m_fValue * (wr - xr));
            PutSample(outR, i, yr, pr);
        } else if constexpr (HQ) {
            for (int j = 0; j < kOversampling; j++)
                m_Down[0].Put8(Chain<S, FB>(m_Stage[0], m_Dc[0], m_fFeedback[0], xl, fback[0]), &wl);
        } else {
            wl = Chain<S, FB>(m_Stage[0], m_Dc[0], m_fFeedback[0], xl, fback[0]);
        }
        const float yl = 2.0f * (xl + m_Ramp[0][kRampAmount].m_fValue * (wl - xl));
        PutSample(outL, i, yl, pl);
    }
    *peakL = pl;
    *peakR = pr;
}

CSignalBuffer* CFolder::GetData(int n)
{
    CSignalBuffer *result = nullptr, *in = nullptr;
    float* out = stereofx::OpenKeptInput(this, n, m_bParamsMade, in, m_pInput, result);
    if (!out) return result;

    // "Type" 0 to 3 selects one to four stages; the bound also keeps the index into kForms within
    // its columns.
    const int stages = ClampedIndex(m_pType->m_fValue, 0, kStages - 1) + 1;
    const bool hq = m_pHQ->m_fValue != 0.0f;

    // In slot order, because rightValue indexes this array and the modulation arrays with the same
    // number.
    CParam* const params[4] = {m_pAmount, m_pFolds, m_pSymmetry, m_pFBack};
    float leftValue[4];
    const bool split = stereofx::ReadLeftSlots(this, params, n, leftValue);
    CSignalBuffer* o = m_pOutput;
    EvaluateOutputLevel(n);
    o->m_uBlockPeak[0] = o->m_uBlockPeak[1] = 0;

    const int baseRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float rate = (float)baseRate * (hq ? (float)kOversampling : 1.0f);
    // The mix in RenderFrames doubles its result, so 0.5 leaves the dry path at unity (1 x 0.5 x
    // 2) while 1 drives the folds twice as hard and doubles the dry path too.
    const float gain = m_pMode->m_fValue > 0.0f ? 1.0f : 0.5f;
    for (int c = 0; c < 2; c++) {
        m_Dc[c].w = 40.0f / rate;
        // The pole 1 - 2 pi x 20 / rate puts the corner near 20 Hz at either rate; at 44100 Hz r
        // is about 0.99715.
        m_Dc[c].r = 1.0f - kPi * m_Dc[c].w;
        for (int k = 0; k < stages; k++) m_Stage[c][k].coef = hq ? kSmoothHigh : kSmoothBase;
    }

    m_Ramp[0][kRampAmount].SetTarget(leftValue[kSlotAmount]);
    m_Ramp[0][kRampFolds].SetTarget(leftValue[kSlotFolds]);
    m_Ramp[0][kRampSymmetry].SetTarget(leftValue[kSlotSymmetry]);
    // The right ramps are retargeted and advanced only in split blocks; otherwise they rest, and
    // the next split block goes on from where they stopped.
    if (split) {
        auto rightValue = [&](int s) {
            const bool modulated = m_bParamModulated[s] && m_pParamSignal[s] && m_pParamCursorRight[s];
            return modulated ? m_pParamCursorRight[s][0] : params[s]->m_fValue2;
        };
        m_Ramp[1][kRampAmount].SetTarget(rightValue(kSlotAmount));
        m_Ramp[1][kRampFolds].SetTarget(rightValue(kSlotFolds));
        m_Ramp[1][kRampSymmetry].SetTarget(rightValue(kSlotSymmetry));
    }

    const auto [len, inL, inR, outR] = stereofx::ChannelsOf(in, o);
    uint32_t peakL = 0, peakR = 0;
    // Columns 0 to 3 hold the base rate and 4 to 7 the oversampled one: three stages with "HQ"
    // give 4 + 3 - 1 = 6, the form <true, 3>.
    const int form = (hq ? 4 : 0) + stages - 1;
    // With "FBack" at 0 on both sides and not modulated the feedback adds nothing, and the next
    // sample need not wait for this one's fold.
    const bool fb = m_pFBack->m_fValue != 0.0f || (split && m_pFBack->m_fValue2 != 0.0f) || ModCursor(this, kSlotFBack);
    using Render =
        void (CFolder::*)(const float*, const float*, float*, float*, int, bool, float, uint32_t*, uint32_t*);
    static constexpr Render kForms[2][8] = {
        {&CFolder::RenderFrames<false, 1, false>, &CFolder::RenderFrames<false, 2, false>,
         &CFolder::RenderFrames<false, 3, false>, &CFolder::RenderFrames<false, 4, false>,
         &CFolder::RenderFrames<true, 1, false>, &CFolder::RenderFrames<true, 2, false>,
         &CFolder::RenderFrames<true, 3, false>, &CFolder::RenderFrames<true, 4, false>},
        {&CFolder::RenderFrames<false, 1, true>, &CFolder::RenderFrames<false, 2, true>,
         &CFolder::RenderFrames<false, 3, true>, &CFolder::RenderFrames<false, 4, true>,
         &CFolder::RenderFrames<true, 1, true>, &CFolder::RenderFrames<true, 2, true>,
         &CFolder::RenderFrames<true, 3, true>, &CFolder::RenderFrames<true, 4, true>},
    };
    (this->*kForms[fb ? 1 : 0][form])(inL, inR, out, outR, len, split, gain, &peakL, &peakR);
    stereofx::ClearFrom(o, out, outR, len);
    return CloseBlock(this, n, peakL, peakR);
}
