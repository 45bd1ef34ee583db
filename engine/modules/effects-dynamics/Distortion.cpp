/*
 * Distorts its input block by block in two stages: a sample-and-hold with bit reduction, then one
 * of nine shaping curves, mixed with the unreduced input by Amount and scaled by the output level.
 * GetData settles what is fixed for a block (curve, oversampling factor, right channel's hold
 * phase, rounding offsets, Drive targets) and must do so before it calls RenderType, which picks
 * between two loops meant to give the same samples. RenderFrames moves ramps and modulation at
 * every frame; RenderSteady runs on constants when IsSteady finds nothing moving. Both carry the
 * reducer and filter memories over from block to block through the members.
 */
#include "Distortion.h"

#include <cmath>

#include "Box.h"
#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/StereoEffect.h"
#include "modules/modulators/ModulatorUtil.h"

// Indexed by type number, so the order has to match the branches of ShapeOf and the switches in
// Shape and GetData; the DistType range 0 to 8 covers the same nine entries.
const char* const CDistortion::kTypeNames[CDistortion::kTypes] = {
    "Soft", "Hard", "Variable", "Softfuzz", "Hardfuzz", "Softtube", "Hardtube", "Warmer", "Rational",
};

using namespace controllers;

namespace {

// GetData's params array follows this order, and IsSteady loops over slots 0 to 3 as exactly these
// four, so a new slot has to be added in those places too.
enum { kSlotDrive = 0, kSlotAmount = 1, kSlotBits = 2, kSlotRate = 3 };

constexpr unsigned kStereoKnob = kParamKnob | kParamStereoPair;

// With these defaults Bits maps to 32 and Rate to 1, which bypasses the reducer, and Amount 1
// plays the shaped signal alone.
constexpr ParamTableRow kParams[] = {
    Param(&CDistortion::m_pDrive, "Drive", nullptr, kStereoKnob, 0.0f, 1.0f, 0.0f),
    Param(&CDistortion::m_pAmount, "Amount", nullptr, kStereoKnob, 0.0f, 1.0f, 1.0f),
    Param(&CDistortion::m_pBits, "Bits", nullptr, kStereoKnob | kParamOfferAntiphase, 0.0f, 1.0f, 1.0f),
    Param(&CDistortion::m_pRate, "Rate", nullptr, kStereoKnob | kParamOfferAntiphase, 0.0f, 1.0f, 1.0f),
    Param(&CDistortion::m_pType, "DistType", nullptr, kParamKindSwitch, 0.0f, 8.0f, 0.0f),
    Param(&CDistortion::m_pHQ, "HQ", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

constexpr int kOversampling = 8;
constexpr float kMinHoldStep = 0.007874016f;   // 1/127: the slowest hold rate

// A stored value of a 0..1 parameter outside its range (or not a number) counts as its nearest end.
inline float Unit(float v)
{
    if (!(v >= 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// One curve per Type, u being the sample and d the drive from 0 to 1. The type is a template
// argument so that the sample loops hold no branch on it.
template <int Type>
inline float ShapeOf(float u, float d)
{
    if constexpr (Type == 0) {
        float v = u * (1.0f + d);
        // The output approaches 2 and -2 for loud input, and the slope near zero is 2 (1 + d).
        return 2.0f * v / sqrta(v * v + 1.0f);
    } else if constexpr (Type == 1) {
        float v = u * (1.0f + d);
        // The limits differ by sign, so the clipping is asymmetric: after the factor 4 the output
        // lies between -0.8 and 1.6.
        v = v < -0.2f ? -0.2f : v;
        v = v > 0.4f ? 0.4f : v;
        return 4.0f * v;
    } else if constexpr (Type == 2) {
        float k = 100.0f * d;
        float a = std::fabs(u);
        // At |u| = 1 numerator and denominator are both 2 + k, so full scale stays at 1 for every
        // drive; drive lifts the quieter samples.
        return u * (1.0f + k + a) / (u * u + 1.0f + k * a);
    } else if constexpr (Type == 3) {
        // The exponent p runs from 1 to 100. The curve is the p-th root of atan(|u|^p), with the
        // sign put back at the end; at d = 0 it is plain atan.
        float pf = 1.0f + 99.0f * d;
        double p = pf;
        double t = std::pow(std::fabs((double)u), p);
        // Keeps an overflowing power finite, and a NaN fails the comparison and becomes 1e30 as
        // well.
        t = t < 1e30 ? t : 1e30;
        // Tiny powers count as 0. At d = 1, |u| = 0.66 gives 0.66^100, just under 1e-18, so that
        // sample comes out as 0.
        if (t < 1e-18) t = 0.0;
        double a = std::atan(t);
        a = a < 1e30 ? a : 1e30;
        if (a < 1e-18) a = 0.0;
        double r = std::pow(a, 1.0 / p);
        r = r < -1e10 ? -1e10 : (r > 1e10 ? 1e10 : r);
        return (float)(u < 0.0f ? -r : r);
    } else if constexpr (Type == 4) {
        // Computes |u|^(1 - d) through logarithms: u = 0.25 at d = 0.5 has the logarithm -2,
        // halved to -1, which gives about 0.5. The sign is lost in the logarithm and restored
        // below.
        float l = log2a(std::fabs(u)) * (1.0f - d);
        float w = exp2a(l);
        return u < 0.0f ? -w : w;
    } else if constexpr (Type == 5) {
        double k = (double)(u * (1.0f + d));
        // At k = 0 both a and b are 1, so silence stays at 0. The second exponential has its own
        // rate s, which makes the two halves of the wave bend differently.
        double a = std::exp(0.686306 * k);
        double s = 1.0 + std::exp(-0.75 * std::sqrt(std::fabs(0.686306 * k)));
        double b = std::exp(-0.686306 * k * s);
        return (float)((a - b) * a / (a * a + 1.0));
    } else if constexpr (Type == 6) {
        float v1 = u * (1.0f + d);
        // Squaring drops the sign, so u and -u give the same output. It starts at 1.1 for u = 0
        // and falls towards -1.1 as the input grows.
        float v = 2.0f * v1 * v1;
        float p = (((v + 3.0f) * v + 6.0f) * v + 12.0f) * v;
        return -2.2f * p / (p + 24.0f) + 1.1f;
    } else if constexpr (Type == 7) {
        float v = u * (1.0f + d);
        // A rational curve close to 2 tanh(v) without an exponential: the slope at zero is 2 and
        // the limits are 2 and -2. At v = 1, h is 44 and the result 176 / 112, about 1.57.
        float g = std::fabs(2.0f * v);
        float h = ((g + 3.0f) * g + 6.0f) * g + 12.0f;
        return 4.0f * v * h / (g * h + 24.0f);
    } else {
        // The two bracketed weights add up to 1, so |u| = 1 maps to 1 whatever the drive. For
        // small samples the gain grows from about 1.1 at d = 0 to about 6.7 at d = 1.
        return u / ((0.9f - 0.75f * d) + (0.1f + 0.75f * d) * std::fabs(u));
    }
}

// One biquad step (direct form I) on a section's memories.
inline float Biquad(CDistortion::Section& m, float x, float b0, float b1, float b2, float a1, float a2)
{
    float y = b0 * x + b1 * m.x1 + b2 * m.x2 - a1 * m.y1 - a2 * m.y2;
    // The older memories take their values before x1 and y1 are overwritten; the other order would
    // lose a sample of delay.
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = y;
    return y;
}

}   // namespace

int CDistortion::TypeOf(float value)
{
    return ClampedIndex(value, 0, kTypes - 1);
}

// Turns a type known only at run time into the template argument; 8 and any number outside the
// cases share the last curve.
float CDistortion::Shape(int type, float u, float d)
{
    switch (type) {
    case 0: return ShapeOf<0>(u, d);
    case 1: return ShapeOf<1>(u, d);
    case 2: return ShapeOf<2>(u, d);
    case 3: return ShapeOf<3>(u, d);
    case 4: return ShapeOf<4>(u, d);
    case 5: return ShapeOf<5>(u, d);
    case 6: return ShapeOf<6>(u, d);
    case 7: return ShapeOf<7>(u, d);
    default: return ShapeOf<8>(u, d);
    }
}

CDistortion::CDistortion()
{
    for (int c = 0; c < 2; c++) {
        m_DriveBlock[c].Init(256);
        m_DriveFrame[c].Init(64);
        Reducer& r = m_Reducer[c];
        r.bits.Init(64);
        r.bits.m_fValue = 1.0f;
        r.rate.Init(64);
        r.rate.m_fValue = 1.0f;
        r.held = 0.0f;
        r.phase = 0.0f;
        r.offset = 0.5f;
        r.scale = 4294967296.0;   // 2^32, recomputed before first use
        m_Up[c] = Section{0, 0, 0, 0};
        m_Down[c] = Section{0, 0, 0, 0};
    }
    m_iFactor = 1;
    // Matches no real factor, so the first oversampled block designs the filter.
    m_iDesignedFactor = -1;
    m_fA1 = m_fA2 = m_fB0 = m_fB1 = m_fB2 = 0.0f;

    MakeParams(kParams);

    m_iBlockSize = 512;
    FinishStereoController(this, "Distortion");
    CMachine::Reset();
}

// Works out a second-order low-pass for the oversampled rate, used both before and after the
// shaper. At factor 8, w is about 0.334 rad per sub-sample. The feedback terms are stored with the
// sign that Biquad subtracts.
void CDistortion::DesignFilter(int factor)
{
    float w = 2.6703537f / (float)factor;   // 0.85 of the base rate's Nyquist frequency
    float s = std::sin(w), c = std::cos(w);
    float alpha = 0.7072136f * s;
    // Divides all coefficients by 1 + alpha, so Biquad needs no leading feedback coefficient. The
    // feedforward sum then equals 1 + a1 + a2, which gives a gain of 1 at zero frequency.
    float k = 1.0f / (1.0f + alpha);
    m_fB1 = (1.0f - c) * k;
    m_fB0 = m_fB2 = 0.5f * m_fB1;
    m_fA1 = -2.0f * c * k;
    m_fA2 = (1.0f - alpha) * k;
    for (int ch = 0; ch < 2; ch++) {
        m_Up[ch] = Section{0, 0, 0, 0};
        m_Down[ch] = Section{0, 0, 0, 0};
    }
}

namespace {

// Maps 0..1 to a word length of 1 to 32 bits, fractions included: 0.5 gives 16.5. The upper cap is
// exactly 32, which the bypass test compares against.
inline float BitTarget(float bits)
{
    float t = 1.0f + 31.0f * bits;
    t = t >= 1.0f ? t : 1.0f;   // NaN too
    return t <= 32.0f ? t : 32.0f;
}

// Keeps the rate within 1e-8 to 1, with NaN landing on the lower end. The hold step has its own,
// higher floor of kMinHoldStep.
inline float RateTarget(float rate)
{
    float t = rate > 1e-8f ? rate : 1e-8f;
    return t < 1.0f ? t : 1.0f;
}

// The reducer and the shaper of one channel for one frame: x the input sample, bits and rate
// the channel's frame values, d its drive. Returns the wet sample.
template <int Type, int Factor>
inline float ChannelFrame(CDistortion::Reducer& r, CDistortion::Section& up, CDistortion::Section& down, float x,
                          float bits, float rate, float d, const float* coef)
{
    const float bitTarget = BitTarget(bits);
    const float rateTarget = RateTarget(rate);

    r.bits.SetTarget(bitTarget);
    // Read before Advance, since the last step of a ramp brings the remaining count to 0; testing
    // afterwards would miss that step and leave the scale behind the bit value. At rest the exp2
    // is saved.
    const bool moved = r.bits.m_iRemaining != 0;
    r.bits.Advance();
    if (moved) r.scale = (double)std::exp2(r.bits.m_fValue);
    r.rate.SetTarget(rateTarget);
    r.rate.Advance();

    float xr;
    // Exact comparison works because the targets are capped at precisely 1 and 32. While bypassed,
    // the hold phase and the held sample stand still.
    if (r.rate.m_fValue == 1.0f && r.bits.m_fValue == 32.0f) {
        xr = x;
    } else {
        float step = r.rate.m_fValue > kMinHoldStep ? r.rate.m_fValue : kMinHoldStep;
        r.phase += step;
        if (r.phase >= 1.0f) {
            // One subtraction is enough: the phase was below 1 and the step is at most 1. A step
            // of 0.25 takes a new sample every fourth frame, the floor of 1/127 about every 127th.
            r.phase -= 1.0f;
            // Rounds to a grid of 2^bits steps per unit, in double because a float could not
            // resolve the offset at high bit counts. With 2 bits and offset 0.5, x = 0.3 becomes
            // floor(0.5 + 1.2) / 4 = 0.25.
            r.held = (float)(std::floor((double)r.offset + (double)x * r.scale) / r.scale);
        }
        xr = r.held;
    }

    if constexpr (Factor == 1) {
        (void)up, (void)down, (void)coef;
        return ShapeOf<Type>(xr, d);
    } else {
        const float b0 = coef[0], b1 = coef[1], b2 = coef[2], a1 = coef[3], a2 = coef[4];
        // The reduced sample is repeated for all sub-samples instead of padded with zeros, so no
        // make-up gain is needed. The first sub-sample's output is the one kept, and RenderSteady
        // has to keep the same one.
        float u = Biquad(up, xr, b0, b1, b2, a1, a2);
        const float wet = Biquad(down, ShapeOf<Type>(u, d), b0, b1, b2, a1, a2);
        for (int j = 1; j < Factor; j++) {   // the other sub-samples only move the memories
            u = Biquad(up, xr, b0, b1, b2, a1, a2);
            Biquad(down, ShapeOf<Type>(u, d), b0, b1, b2, a1, a2);
        }
        return wet;
    }
}

}   // namespace

// The general loop: modulated values are read per frame from their cursors, the rest from the
// block values, and the ramps advance as it goes.
template <int Type, int Factor>
void CDistortion::RenderFrames(const float* inL, const float* inR, float* outL, float* outR, int n, bool split,
                               uint32_t* peakL, uint32_t* peakR)
{
    const float* modDrive[2] = {ModCursor(this, kSlotDrive), nullptr};
    const float* modAmount[2] = {ModCursor(this, kSlotAmount), nullptr};
    const float* modBits[2] = {ModCursor(this, kSlotBits), nullptr};
    const float* modRate[2] = {ModCursor(this, kSlotRate), nullptr};
    const float* modOut = ModCursor(this, kOutSlot);
    // The right channel's frame values: the modulation's second channel in per-channel mode,
    // else the left ones.
    auto right = [&](const float*(&m)[2], int slot) {
        // A right cursor is set whenever the left one is, so testing the left cursor alone is
        // enough in the loop.
        m[1] = m[0] ? (split && m_pParamCursorRight[slot] ? m_pParamCursorRight[slot] : m[0]) : nullptr;
    };
    right(modDrive, kSlotDrive);
    right(modAmount, kSlotAmount);
    right(modBits, kSlotBits);
    right(modRate, kSlotRate);

    const float amountBlock[2] = {m_pAmount->m_fValue, split ? m_pAmount->m_fValue2 : m_pAmount->m_fValue};
    const float bitsBlock[2] = {m_pBits->m_fValue, split ? m_pBits->m_fValue2 : m_pBits->m_fValue};
    const float rateBlock[2] = {m_pRate->m_fValue, split ? m_pRate->m_fValue2 : m_pRate->m_fValue};
    const float coef[5] = {m_fB0, m_fB1, m_fB2, m_fA1, m_fA2};
    uint32_t pl = 0, pr = 0;

    for (int i = 0; i < n; i++) {
        m_DriveBlock[0].Advance();
        if (split) m_DriveBlock[1].Advance();
        if (modDrive[0]) {
            m_DriveBlock[0].m_fValue = modDrive[0][i];
            if (split) m_DriveBlock[1].m_fValue = modDrive[1][i];
        }
        // Drive is smoothed twice: the block ramp, or the modulation that overrides it, is the
        // moving target of a second ramp whose value reaches the shaper.
        m_DriveFrame[0].SetTarget(m_DriveBlock[0].m_fValue);
        m_DriveFrame[0].Advance();
        // Without split values the right ramp follows the left drive, so it is already at the left
        // value when the channels separate.
        m_DriveFrame[1].SetTarget(m_DriveBlock[split ? 1 : 0].m_fValue);
        m_DriveFrame[1].Advance();

        // Evaluated once per frame, ahead of the channels, so both use the same level.
        const float g = OutLevelAt(m_OutRamp, modOut, i);

        // Channel c's sample: the distorted input mixed in by "Amount", at the output level.
        auto channel = [&](int c, float x) {
            const float w = ChannelFrame<Type, Factor>(
                m_Reducer[c], m_Up[c], m_Down[c], x, modBits[c] ? modBits[c][i] : bitsBlock[c],
                modRate[c] ? modRate[c][i] : rateBlock[c], m_DriveFrame[c].m_fValue, coef);
            const float a = modAmount[c] ? modAmount[c][i] : amountBlock[c];
            // The dry side is the input before the reducer, so Amount 0 removes the effects of
            // Bits and Rate along with the distortion.
            return (x + (w - x) * a) * g;
        };
        const float yl = channel(0, inL[i]);
        PutSample(outL, i, yl, pl);

        if (outR) {
            const float yr = channel(1, inR[i]);
            PutSample(outR, i, yr, pr);
        }
    }
    *peakL = pl;
    *peakR = pr;
}

// A block in which nothing moves: no parameter is modulated and every ramp is at rest on its
// target, so each frame would only repeat the same values. The frames then run on constants and
// local copies of the state, both channels side by side; the samples are those of the general
// loop.
template <int Type, int Factor>
void CDistortion::RenderSteady(const float* inL, const float* inR, float* outL, float* outR, int n, uint32_t* peakL,
                               uint32_t* peakR)
{
    const float d[2] = {m_DriveFrame[0].m_fValue, m_DriveFrame[1].m_fValue};
    const float g = m_OutRamp.m_fValue;
    const float b0 = m_fB0, b1 = m_fB1, b2 = m_fB2, a1 = m_fA1, a2 = m_fA2;
    const int channels = outR ? 2 : 1;
    struct Lane {
        bool bypass;
        float step, phase, held;
        double offset, scale;
        float amount;
        Section up, down;
    } lane[2];
    // With a mono output the second lane's state stays unset; its later uses all depend on outR.
    for (int c = 0; c < channels; c++) {
        Reducer& r = m_Reducer[c];
        lane[c].bypass = r.rate.m_fValue == 1.0f && r.bits.m_fValue == 32.0f;
        lane[c].step = r.rate.m_fValue > kMinHoldStep ? r.rate.m_fValue : kMinHoldStep;
        lane[c].phase = r.phase;
        lane[c].held = r.held;
        lane[c].offset = r.offset;
        lane[c].scale = r.scale;
        lane[c].up = m_Up[c];
        lane[c].down = m_Down[c];
    }
    lane[0].amount = m_pAmount->m_fValue;
    // RenderType has to set m_bSteadySplit before calling, since this loop takes no split
    // argument.
    lane[1].amount = m_bSteadySplit ? m_pAmount->m_fValue2 : m_pAmount->m_fValue;

    auto reduce = [](Lane& l, float x) {
        if (l.bypass) return x;
        l.phase += l.step;
        if (l.phase >= 1.0f) {
            l.phase -= 1.0f;
            l.held = (float)(std::floor(l.offset + (double)x * l.scale) / l.scale);
        }
        return l.held;
    };
    uint32_t pl = 0, pr = 0;
    for (int i = 0; i < n; i++) {
        const float xl = inL[i];
        const float xrl = reduce(lane[0], xl);
        float wl = 0.0f, wr = 0.0f, xr = 0.0f, xrr = 0.0f;
        if constexpr (Factor == 1) {
            wl = ShapeOf<Type>(xrl, d[0]);
            if (outR) {
                xr = inR[i];
                xrr = reduce(lane[1], xr);
                wr = ShapeOf<Type>(xrr, d[1]);
            }
        } else {
            if (outR) {
                xr = inR[i];
                xrr = reduce(lane[1], xr);
                // The two channels share no state, so their filter chains can overlap inside one
                // loop.
                for (int j = 0; j < Factor; j++) {   // the other sub-samples only move the memories
                    const float ul = Biquad(lane[0].up, xrl, b0, b1, b2, a1, a2);
                    const float ur = Biquad(lane[1].up, xrr, b0, b1, b2, a1, a2);
                    const float yl = Biquad(lane[0].down, ShapeOf<Type>(ul, d[0]), b0, b1, b2, a1, a2);
                    const float yr = Biquad(lane[1].down, ShapeOf<Type>(ur, d[1]), b0, b1, b2, a1, a2);
                    if (j == 0) wl = yl, wr = yr;
                }
            } else {
                for (int j = 0; j < Factor; j++) {
                    const float ul = Biquad(lane[0].up, xrl, b0, b1, b2, a1, a2);
                    const float yl = Biquad(lane[0].down, ShapeOf<Type>(ul, d[0]), b0, b1, b2, a1, a2);
                    if (j == 0) wl = yl;
                }
            }
        }
        const float yl = (xl + (wl - xl) * lane[0].amount) * g;
        PutSample(outL, i, yl, pl);
        if (outR) {
            const float yr = (xr + (wr - xr) * lane[1].amount) * g;
            PutSample(outR, i, yr, pr);
        }
    }
    // Phase, held sample and filter memories are the state this loop changes; without the copy
    // back the next block would start from old values. The ramps were at rest and need nothing.
    for (int c = 0; c < channels; c++) {
        m_Reducer[c].phase = lane[c].phase;
        m_Reducer[c].held = lane[c].held;
        m_Up[c] = lane[c].up;
        m_Down[c] = lane[c].down;
    }
    *peakL = pl;
    *peakR = pr;
}

// Whether the block can run on constants (RenderSteady): nothing modulated, the output level,
// the Drive ramps and the reducer's ramps at rest on the values this block would give them.
bool CDistortion::IsSteady(bool split, bool stereoOut) const
{
    for (int s = 0; s < 4; s++)
        if (m_bParamModulated[s]) return false;
    if (m_bParamModulated[kOutSlot] || m_OutRamp.m_iRemaining != 0) return false;
    const int channels = stereoOut ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        const KRamp& block = m_DriveBlock[split ? c : 0];
        const KRamp& frame = m_DriveFrame[c];
        // The second Drive ramp must also have arrived at the value of the first, or the shaper's
        // drive would still be gliding.
        if (block.m_iRemaining != 0 || frame.m_iRemaining != 0 || !KRamp::SameBits(frame.m_fValue, block.m_fValue))
            return false;
        const bool right = split && c == 1;
        const Reducer& r = m_Reducer[c];
        const float bits = right ? m_pBits->m_fValue2 : m_pBits->m_fValue;
        const float rate = right ? m_pRate->m_fValue2 : m_pRate->m_fValue;
        // The reducer's targets are set inside ChannelFrame, so after a knob change these ramps
        // still look at rest on the old value. Comparing with the new target is what sends the
        // block to the general loop.
        if (r.bits.m_iRemaining != 0 || !KRamp::SameBits(r.bits.m_fValue, BitTarget(bits))) return false;
        if (r.rate.m_iRemaining != 0 || !KRamp::SameBits(r.rate.m_fValue, RateTarget(rate))) return false;
    }
    return true;
}

// Turns the oversampling factor into a template argument and chooses the loop. IsSteady looks at
// the Drive and output ramps, so their targets for this block must already be set.
template <int Type>
void CDistortion::RenderType(const float* inL, const float* inR, float* outL, float* outR, int n, bool split,
                             uint32_t* peakL, uint32_t* peakR)
{
    const bool steady = IsSteady(split, outR != nullptr);
    m_bSteadySplit = split;
    if (m_iFactor == kOversampling) {
        if (steady)
            RenderSteady<Type, kOversampling>(inL, inR, outL, outR, n, peakL, peakR);
        else
            RenderFrames<Type, kOversampling>(inL, inR, outL, outR, n, split, peakL, peakR);
    } else {
        if (steady)
            RenderSteady<Type, 1>(inL, inR, outL, outR, n, peakL, peakR);
        else
            RenderFrames<Type, 1>(inL, inR, outL, outR, n, split, peakL, peakR);
    }
}

CSignalBuffer* CDistortion::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    if (!BeginBlock(this, n, m_bParamsMade, result)) return result;
    CSignalBuffer* in = nullptr;
    float* out = OpenInput(this, n, in, result);
    if (!out) return result;

    // The right hold phase and the rounding offsets by the two Antiphase options.
    Reducer& left = m_Reducer[0];
    Reducer& rightRed = m_Reducer[1];
    if (m_pRate->m_iFlags2 & kParamOptionAntiphase) {
        // Puts the right channel half a hold period away from the left, wrapped below 1: a left
        // phase of 0.7 gives 0.2. This is redone every block, so the channels are tied together
        // again even if their rates differ.
        float p = left.phase + 0.5f;
        rightRed.phase = p >= 1.0f ? p - 1.0f : p;
    } else {
        rightRed.phase = left.phase;
    }
    const bool bitsAntiphase = (m_pBits->m_iFlags2 & kParamOptionAntiphase) != 0;
    // Offsets of 0.75 and 0.25 shift the rounding points of the channels half a step apart: a
    // scaled sample of 1.3 becomes 2 on the left and 1 on the right.
    left.offset = bitsAntiphase ? 0.75f : 0.5f;
    rightRed.offset = bitsAntiphase ? 0.25f : 0.5f;

    const int type = TypeOf(m_pType->m_fValue);
    EvaluateOutputLevel(n);

    CParam* const params[4] = {m_pDrive, m_pAmount, m_pBits, m_pRate};
    float leftValue[4];
    const bool split = stereofx::ReadLeftSlots(this, params, n, leftValue);
    CSignalBuffer* o = m_pOutput;

    m_iFactor = m_pHQ->m_fValue != 0.0f ? kOversampling : 1;
    o->m_uBlockPeak[0] = o->m_uBlockPeak[1] = 0;
    if (m_iFactor > 1 && m_iFactor != m_iDesignedFactor) DesignFilter(m_iFactor);
    // Recorded with HQ off too, so switching it back on designs again and clears the filter
    // memories instead of resuming with samples from before the pause.
    m_iDesignedFactor = m_iFactor;

    m_DriveBlock[0].SetTarget(Unit(leftValue[kSlotDrive]));
    if (split) {
        const bool modulated = m_bParamModulated[kSlotDrive] && m_pParamSignal[kSlotDrive];
        // The first modulation sample of the block serves as the right target; without a right
        // cursor the parameter's second value does.
        const float r =
            modulated && m_pParamCursorRight[kSlotDrive] ? m_pParamCursorRight[kSlotDrive][0] : m_pDrive->m_fValue2;
        m_DriveBlock[1].SetTarget(Unit(r));
    }

    const auto [len, inL, inR, outR] = stereofx::ChannelsOf(in, o);
    uint32_t peakL = 0, peakR = 0;
    // The curve is chosen once per block, so a type change takes effect at a block boundary.
    switch (type) {
    case 0: RenderType<0>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 1: RenderType<1>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 2: RenderType<2>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 3: RenderType<3>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 4: RenderType<4>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 5: RenderType<5>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 6: RenderType<6>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    case 7: RenderType<7>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    default: RenderType<8>(inL, inR, out, outR, len, split, &peakL, &peakR); break;
    }
    // "Out" is applied in the frame loop above, so the base's output gain is not.
    return CloseLevelledBlock(this, out, outR, len, peakL, peakR);
}
