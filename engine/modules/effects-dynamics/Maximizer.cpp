/*
 * Splits each channel into a low, a middle and a high part with a loop of two integrators, boosts
 * the low and high parts, lowers the high one as the input gets louder, and blends the sum with
 * the dry signal. GetData aims the ramps, sets the filter rate and picks a Render variant: with
 * shared values one processor filters both channels in its two lanes, with split values each
 * channel has its own processor. Render goes frame by frame while values move and hands the
 * remaining frames to RunSteady. Lane state carries over between blocks, and Repair must follow
 * rendering so that a bad input cannot persist into the next block.
 */
#include "Maximizer.h"

#include <emmintrin.h>

#include <cmath>

#include "Box.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/effects-dynamics/StereoEffect.h"

using dynamics::Bounded;

namespace {

constexpr unsigned kStereoKnob = kParamKnob | kParamStereoPair;

// No value texts of their own.
constexpr ParamTableRow kParams[] = {
    Param(&CMaximizer::m_pAmount, "Amount", nullptr, kStereoKnob, 0.0f, 1.0f, 1.0f),
    Param(&CMaximizer::m_pLow, "LowC", "Low Contour", kStereoKnob, 0.0f, 1.0f, 0.0f),
    Param(&CMaximizer::m_pProcess, "Process", nullptr, kStereoKnob, 0.0f, 1.0f, 0.0f),
    Param(&CMaximizer::m_pPeak, "Peak", "Peak Detector", kStereoKnob, 0.0f, 1.0f, 0.0f),
};

bool Finite(const KMaximizerProcessor::Lane& s)
{
    return std::isfinite(s.y2) && std::isfinite(s.y1) && std::isfinite(s.u) && std::isfinite(s.prevU) &&
        std::isfinite(s.prevY1) && std::isfinite(s.h);
}

// Frames [from, to) of two lanes whose values rest: lane 0 the left channel with record pl and
// state sl, lane 1 the right with pr and sr (the same record for shared values), both in one
// SSE register each. Per lane the arithmetic is KMaximizerProcessor::Run's, in its order.
void RunSteady(const KMaximizerProcessor& pl, KMaximizerProcessor::Lane& sl, const KMaximizerProcessor& pr,
               KMaximizerProcessor::Lane& sr, const float* inL, const float* inR, float* outL, float* outR, int from,
               int to, float amountL, float amountR, uint32_t* peakL, uint32_t* peakR)
{
    // The two upper elements are zero in the inputs, coefficients and states, so they stay at 0
    // and disturb neither the sound nor the peaks.
    auto pair = [](float l, float r) { return _mm_setr_ps(l, r, 0.0f, 0.0f); };
    const __m128 a0 = pair(pl.m_fA0, pr.m_fA0), a1 = pair(pl.m_fA1, pr.m_fA1);
    const __m128 b0 = pair(pl.m_fB0, pr.m_fB0), b1 = pair(pl.m_fB1, pr.m_fB1);
    const __m128 smoothIn = pair(pl.m_fSmoothIn, pr.m_fSmoothIn);
    const __m128 smoothMemory = pair(pl.m_fSmoothMemory, pr.m_fSmoothMemory);
    const __m128 lowGain = pair(pl.m_fLowGain, pr.m_fLowGain), highGain = pair(pl.m_fHighGain, pr.m_fHighGain);
    const __m128 peakFactor = pair(pl.m_fPeakFactor, pr.m_fPeakFactor);
    const __m128 amount = pair(amountL, amountR);
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), half3 = _mm_set1_ps(1.5f);
    // Clearing the sign bit gives the absolute value.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 y2 = pair(sl.y2, sr.y2), y1 = pair(sl.y1, sr.y1), u = pair(sl.u, sr.u);
    __m128 prevU = pair(sl.prevU, sr.prevU), prevY1 = pair(sl.prevY1, sr.prevY1), h = pair(sl.h, sr.h);
    // Peaks are kept as the bit patterns of magnitudes, which order like the floats themselves,
    // and continue from those of the frames already rendered.
    __m128i peak = _mm_setr_epi32((int)*peakL, (int)*peakR, 0, 0);
    for (int i = from; i < to; i++) {
        const __m128 x = pair(inL[i], inR[i]);
        // Falls from 1 to 0 as the input grows: with "Peak" at 0.5 the factor is 5, so a magnitude
        // of 0.1 gives 0.5 and 0.2 or more gives 0. In the maximum below, level has to stay the
        // first operand, because the instruction returns the second one when either is NaN.
        const __m128 level = _mm_sub_ps(one, _mm_mul_ps(peakFactor, _mm_and_ps(x, magnitude)));
        // max(level, 0) gives 0 for a NaN level, as "level > 0 ? level : 0" does.
        h = _mm_add_ps(_mm_mul_ps(h, smoothMemory), _mm_mul_ps(_mm_max_ps(level, zero), smoothIn));
        // The order of these steps is part of the filter. The first integrator takes u from the
        // previous frame and prevU from the one before; the second takes the new y1 and the old
        // prevY1. Each previous value is therefore replaced just after its integrator has used it,
        // and u is computed last, from both new outputs.
        y1 = _mm_add_ps(_mm_add_ps(y1, _mm_mul_ps(a0, u)), _mm_mul_ps(a1, prevU));
        prevU = u;
        y2 = _mm_add_ps(_mm_add_ps(y2, _mm_mul_ps(b0, y1)), _mm_mul_ps(b1, prevY1));
        prevY1 = y1;
        u = _mm_sub_ps(_mm_add_ps(x, _mm_mul_ps(half3, y1)), y2);
        // The dry sample is subtracted here and added back below, so "Amount" crossfades: 0 leaves
        // x, 1 leaves y1 + lowGain x y2 + highGain x h x u.
        const __m128 wet =
            _mm_add_ps(_mm_add_ps(_mm_sub_ps(y1, x), _mm_mul_ps(lowGain, y2)), _mm_mul_ps(_mm_mul_ps(highGain, h), u));
        const __m128 y = _mm_add_ps(x, _mm_mul_ps(amount, wet));
        // Magnitude bits are non-negative as signed words: a signed maximum keeps the largest.
        const __m128i bits = _mm_castps_si128(_mm_and_ps(y, magnitude));
        // SSE2 has no maximum for signed 32-bit integers, so a comparison mask selects the larger
        // word per lane.
        const __m128i more = _mm_cmpgt_epi32(bits, peak);
        peak = _mm_or_si128(_mm_and_si128(more, bits), _mm_andnot_si128(more, peak));
        outL[i] = _mm_cvtss_f32(y);
        // Without a right output the second lane still runs and its state advances; just its
        // sample and peak are dropped.
        if (outR) outR[i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
    }
    // One row per state variable and one column per lane, so that the loop below can hand each
    // column back to its own lane.
    alignas(16) float v[6][4];
    _mm_store_ps(v[0], y2);
    _mm_store_ps(v[1], y1);
    _mm_store_ps(v[2], u);
    _mm_store_ps(v[3], prevU);
    _mm_store_ps(v[4], prevY1);
    _mm_store_ps(v[5], h);
    KMaximizerProcessor::Lane* lanes[2] = {&sl, &sr};
    for (int c = 0; c < 2; c++) {
        KMaximizerProcessor::Lane& s = *lanes[c];
        s.y2 = v[0][c];
        s.y1 = v[1][c];
        s.u = v[2][c];
        s.prevU = v[3][c];
        s.prevY1 = v[4][c];
        s.h = v[5][c];
    }
    alignas(16) uint32_t p[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(p), peak);
    *peakL = p[0];
    *peakR = outR ? p[1] : *peakR;
}

}   // namespace

void KMaximizerProcessor::SetRate(int rate)
{
    // The coefficients scale with the sample period, so the filter keeps its frequencies at any
    // rate.
    const double r = -1.0 / (double)(rate > 0 ? rate : kDefaultSampleRate);
    // Two equal coefficients average the current and previous input, the trapezoidal rule. The
    // negative sign inverts each integrator: y1 comes out inverted and y2 upright again, which is
    // why adding 1.5 x y1 and subtracting y2 both act as negative feedback on u. At 44100 Hz these
    // are about -0.16, and the second pair is a tenth of that.
    m_fA0 = m_fA1 = (float)(r * 7047.216349541931);
    m_fB0 = m_fB1 = (float)(r * 704.7216349541932);
}

void KMaximizerProcessor::SetValues(float low, float process, float peak)
{
    m_fLow = low;
    m_fProcess = process;
    m_fPeak = peak;
    // On this scale 6 units double the gain. A value of 0 gives 3 units, a factor of 1.414, and a
    // value of 1 gives 13 units, about 4.49; the high gain follows the same curve.
    m_fLowGain = (float)std::exp((10.0 * low + 3.0) * 0.11552453003104923);
    m_fHighGain = (float)std::exp((10.0 * process + 3.0) * 0.11552453003104923);
    m_fPeakFactor = 10.0f * peak;
    // The two weights add up to 1, so h settles at the level it is fed, with a time constant of
    // about 3333 frames.
    m_fSmoothIn = 0.0003f;
    m_fSmoothMemory = 0.9997f;
}

void KMaximizerProcessor::ClearState()
{
    // Just the filter memory goes; rates, gains and smoothing weights stay valid.
    for (Lane& s : m_Lane) s = Lane{};
}

void KMaximizerProcessor::Repair()
{
    // Lanes are checked one by one, so a bad value in one channel does not interrupt the other.
    for (Lane& s : m_Lane)
        if (!Finite(s)) s = Lane{};
}

CMaximizer::CMaximizer()
{
    for (KRamp& r : m_Left) r.Init(64);
    for (KRamp& r : m_Right) r.Init(64);
    m_pInput = nullptr;
    MakeParams(kParams);
    controllers::FinishStereoController(this, "Maximizer");
}

void CMaximizer::Reset()
{
    CMachine::Reset();
    for (KMaximizerProcessor& p : m_Processor) p.ClearState();
}

template <bool Split>
void CMaximizer::Render(const float* inL, const float* inR, float* outL, float* outR, int frames, uint32_t* peakL,
                        uint32_t* peakR)
{
    const float* mod[2][kSlots];
    for (int k = 0; k < kSlots; k++) {
        mod[0][k] = controllers::ModCursor(this, k);
        // A null cursor marks a slot without modulation; the loops below test for it.
        mod[1][k] = Split ? controllers::ModCursor(this, kRightSlot + k) : nullptr;
    }
    constexpr int kSides = Split ? 2 : 1;
    KRamp* const ramps[2] = {m_Left, m_Right};
    KMaximizerProcessor& shared = m_Processor[0];
    // Without a split this is the same processor as shared, and the right channel then uses its
    // lane 1; with a split it is the second processor and lane 0.
    KMaximizerProcessor& right = m_Processor[Split ? 1 : 0];
    uint32_t pl = 0, pr = 0;
    int read = 0;   // modulation samples read so far
    int moving = dynamics::MovingFrames(m_Left, kSlots);
    if (Split) {
        const int r = dynamics::MovingFrames(m_Right, kSlots);
        moving = r > moving ? r : moving;
    }

    // Decides how much of the block needs the frame-by-frame loop. With 256 frames and ramps
    // moving for 64, that loop takes 64 and RunSteady 192; with resting ramps it takes 1 and
    // RunSteady 255; with any modulation it takes all 256.
    bool modulated = false;
    for (int c = 0; c < kSides; c++)
        for (int k = 0; k < kSlots; k++)
            if (mod[c][k]) modulated = true;
    // Without modulation the values rest once the ramps do (after the first frame, which
    // computes them): the rest of the block runs both channels side by side.
    const int general = modulated ? frames : (moving > 1 ? (moving < frames ? moving : frames) : (frames > 0 ? 1 : 0));

    for (int i = 0; i < general; i++) {
        // The first frame counts as moved, so the processors hold current values before either
        // loop uses them.
        bool moved = i == 0;
        if (i < moving)
            for (int c = 0; c < kSides; c++)
                for (int k = 0; k < kSlots; k++) {
                    KRamp& r = ramps[c][k];
                    // Tested before the ramp advances, so the step that completes a ramp still
                    // triggers a recalculation.
                    if (r.m_iRemaining != 0) moved = true;
                    r.Advance();
                }
        if (moved) {
            // The next sample of each modulation signal becomes its ramp's target.
            if (read < frames) {
                bool retargeted = false;
                for (int c = 0; c < kSides; c++)
                    for (int k = 0; k < kSlots; k++)
                        if (mod[c][k]) {
                            ramps[c][k].SetTarget(mod[c][k][read]);
                            retargeted = true;
                        }
                // read has its own pace: it grows on frames where something moved, so it can fall
                // behind i.
                read++;
                if (retargeted) {
                    int more = dynamics::MovingFrames(m_Left, kSlots);
                    if (Split) {
                        const int r = dynamics::MovingFrames(m_Right, kSlots);
                        more = r > more ? r : more;
                    }
                    // Turns a count that starts after this frame into a frame index: at i = 9 with
                    // 64 frames to go, moving becomes 74 and frames 10 to 73 advance the ramps. An
                    // earlier, longer end is kept.
                    more += i + 1;
                    moving = more > moving ? more : moving;
                }
            }
            for (int c = 0; c < kSides; c++) {
                const KRamp* v = ramps[c];
                m_Processor[c].SetValues(Bounded(v[kSlotLow].m_fValue, 0.0f, 1.0f),
                                         Bounded(v[kSlotProcess].m_fValue, 0.0f, 1.0f),
                                         Bounded(v[kSlotPeak].m_fValue, 0.0f, 1.0f));
            }
        }
        // "Amount" is not part of SetValues; it is taken from its ramp on each frame.
        const float amountL = Bounded(m_Left[kSlotAmount].m_fValue, 0.0f, 1.0f);
        const float amountR = Split ? Bounded(m_Right[kSlotAmount].m_fValue, 0.0f, 1.0f) : amountL;
        const float yl = shared.Run(0, inL[i], amountL);
        const float yr = right.Run(Split ? 0 : 1, inR[i], amountR);
        controllers::PutSample(outL, i, yl, pl);
        if (outR) {
            controllers::PutSample(outR, i, yr, pr);
        }
    }
    if (general < frames) {
        const float amountL = Bounded(m_Left[kSlotAmount].m_fValue, 0.0f, 1.0f);
        const float amountR = Split ? Bounded(m_Right[kSlotAmount].m_fValue, 0.0f, 1.0f) : amountL;
        // The lanes must be the ones the loop above used, or the filters would jump at the
        // changeover. pl and pr go in with the peaks found so far.
        RunSteady(shared, shared.m_Lane[0], right, right.m_Lane[Split ? 0 : 1], inL, inR, outL, outR, general, frames,
                  amountL, amountR, &pl, &pr);
    }
    *peakL = pl;
    *peakR = pr;
}

CSignalBuffer* CMaximizer::GetData(int n)
{
    CSignalBuffer *result = nullptr, *in = nullptr;
    float* outL = stereofx::OpenKeptInput(this, n, m_bParamsMade, in, m_pInput, result);
    if (!outL) return result;
    CSignalBuffer* o = m_pOutput;

    // The order must match the kSlot constants, since left, the ramps and the modulation slots
    // share the index.
    CParam* const params[kSlots] = {m_pAmount, m_pLow, m_pProcess, m_pPeak};
    float left[kSlots];
    const bool split = stereofx::ReadLeftSlots(this, params, n, left);
    for (int k = 0; k < kSlots; k++) m_Left[k].SetTarget(left[k]);
    // The right values: the second channel of a modulation signal (its only one when mono)
    // through the right-channel slots, else each parameter's second value.
    for (int k = 0; k < kSlots; k++) {
        const int r = kRightSlot + k;
        CSignalBuffer* s = m_bParamModulated[k] ? m_pParamSignal[k] : nullptr;
        if (split && s) {
            // The right slot borrows the left slot's signal and does not own it, so it is set anew
            // in each block.
            m_bParamModulated[r] = 1;
            m_pParamSignal[r] = s;
            m_pParamCursor[r] = s->m_iChannels == 2 && s->m_pRight ? s->m_pRight : s->m_pLeft;
            m_pParamCursorRight[r] = m_pParamCursor[r];
            m_Right[k].SetTarget(m_pParamCursor[r][0]);
        } else {
            // Cleared so that Render finds no cursor from an earlier block once the modulation or
            // the split has ended.
            m_bParamModulated[r] = 0;
            m_pParamSignal[r] = nullptr;
            m_pParamCursor[r] = m_pParamCursorRight[r] = nullptr;
            if (split) m_Right[k].SetTarget(params[k]->m_fValue2);
        }
    }

    EvaluateOutputLevel(n);

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    // Both processors get the rate, even if this block uses one, so the second is ready when the
    // values split.
    for (KMaximizerProcessor& p : m_Processor) p.SetRate(rate);

    const auto [frames, inL, inR, outR] = stereofx::ChannelsOf(in, o);
    uint32_t peakL = 0, peakR = 0;
    // The split is settled once per block as a template argument instead of being tested at run
    // time in each frame.
    if (split)
        Render<true>(inL, inR, outL, outR, frames, &peakL, &peakR);
    else
        Render<false>(inL, inR, outL, outR, frames, &peakL, &peakR);
    stereofx::ClearFrom(o, outL, outR, frames);
    // An input that was not a number must not leave a filter stuck: that lane starts over.
    for (KMaximizerProcessor& p : m_Processor) p.Repair();

    return controllers::CloseBlock(this, n, peakL, peakR);
}
