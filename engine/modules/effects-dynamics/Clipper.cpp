/*
 * Shapes a stereo or mono signal with a soft-knee clipping curve and mixes the result with the dry
 * input. GetData reads the switches and block values, then picks one of four RenderFrames
 * variants, so that the choice of distortion and oversampling costs nothing per sample.
 * RenderFrames converts the decibel settings to gains, steers the ramps toward them, and passes
 * both channels through Clip with the same set of ramped values. The ramps, the noise state and
 * the decimators carry over from block to block, so GetData must fill the block values and the
 * target of the amount ramp before rendering starts.
 */
#include "Clipper.h"

#include <cmath>

#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/effects-dynamics/StereoEffect.h"

using namespace controllers;
using dynamics::Bounded;

namespace {

// The modulation slots 0 ... 7.
enum { kSlotDrive, kSlotThres, kSlotSoft, kSlotNoise, kSlotDist, kSlotBits, kSlotBias, kSlotAmount };

// "Drive", "Thres" and "Soft" show the decibels the module uses: 20 x (Drive - 1),
// 20 x (Thres - 1) and -6 x Soft.
constexpr ParamTableRow kParams[] = {
    Param(&CClipper::m_pDrive, "Drive", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f)
        .Display(kDisplayDbFine | kDisplayMapped, -20.0f, 0.0f),
    Param(&CClipper::m_pThres, "Thres", "Threshold", kParamKnob, 0.0f, 1.0f, 1.0f)
        .Display(kDisplayDbFine | kDisplayMapped, -20.0f, 0.0f),
    Param(&CClipper::m_pSoft, "Soft", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayDbFine | kDisplayMapped, 0.0f, -6.0f),
    Param(&CClipper::m_pNoise, "Noise", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindMultiplier, 0),
    Param(&CClipper::m_pAutoGain, "AutoGain", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CClipper::m_pDiff, "Diff", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CClipper::m_pHQ, "HQ", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CClipper::m_pDistAmount, "Dist", "Distortion", kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CClipper::m_pBits, "Bits", nullptr, kParamKnob | kParamOfferAntiphase, 0.0f, 1.0f, 0.5f)
        .Options(kParamOptionAntiphase),
    Param(&CClipper::m_pBias, "Bias", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CClipper::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CClipper::m_pDistOn, "Dist", "Distortion", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

// exp(dB x kDbToGain) equals 10^(dB / 20), so -20 dB gives 0.1.
constexpr float kDbToGain = 0.115129255f;   // ln 10 / 20

// The next draw of the noise generator: a float in [1, 2) from the state's top 23 bits.
inline float Draw(uint32_t& state)
{
    // The product wraps modulo 2^32. The multiplier is odd, so an odd state stays odd and can
    // never become 0, where the generator would stick.
    state *= 16807u;
    return FloatFromBits(0x3F800000u | (state >> 9));
}

inline float Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// The current values the clipper reads.
struct Values {
    // f is the ceiling, k the knee point, M the makeup including auto gain, h the drive gain, b
    // the blend, Q the quantiser levels per unit ahead of the makeup, and z the noise width in
    // quantiser steps.
    float f, k, M, h, b, Q, z;
};

inline Values Current(const KRamp* r, bool autoGain)
{
    Values v;
    v.f = r[CClipper::kCeiling].m_fValue;
    v.k = r[CClipper::kKnee].m_fValue;
    // Auto gain divides by the ramped ceiling, not by its target, so the makeup follows the
    // ceiling as it moves. A ceiling of 0.316 (-10 dB) turns a makeup of 2 into about 6.3.
    v.M = r[CClipper::kMakeup].m_fValue * (autoGain && v.f < 1.0f ? 1.0f / v.f : 1.0f);
    v.h = r[CClipper::kDriveGain].m_fValue;
    v.b = r[CClipper::kBlend].m_fValue;
    // Clip quantises before it applies M, so the level count is multiplied by M here. A step of
    // 1/Q then leaves Clip as 1/kLevels, whatever the makeup is.
    v.Q = r[CClipper::kLevels].m_fValue * v.M;
    v.z = r[CClipper::kNoise].m_fValue;
    return v;
}

// One channel through the curve (and the distortion section); the value handed on, times the
// makeup. Where no knee is left (ceiling at or below the knee point) the curve is a hard
// ceiling at f: the division by the knee width would give 0/0 at the knee point itself.
template <bool Dist>
inline float Clip(float x, float o, const Values& v, bool diff, uint32_t& noise)
{
    const float f = v.f, k = v.k;
    const float d = v.h * x;
    const float span = f - k;
    float y = d;
    if (d >= k) {
        float c;
        if (span > 0.0f) {
            c = (d - k) / span;
            // The slope is 1 at the knee and y approaches f as d grows, because the fraction tends
            // to the span. With f = 1, k = 0.708 and d = 1, c is 1 and y is 0.708 + 0.292 / 2 =
            // 0.854.
            y = (d - k) / (c + 1.0f) + k;
        } else {
            c = 1.0f;
            y = f;
        }
        if constexpr (Dist) {
            // Levels are counted from the ceiling, so with an offset of 0.5 the ceiling is itself
            // a level and other values round to the nearest one. For y = 0.854, f = 1 and Q = 32,
            // floor(-4.67 + 0.5) is -5 and yq is 0.84375.
            float yq = std::floor((y - f) * v.Q + o) / v.Q + f;
            // 1.5 - Draw lies above -0.5 and reaches at most 0.5, so the noise is centred and
            // spans z steps. A draw is taken only past the knee and with z not 0, so the sequence
            // depends on the signal.
            if (v.z != 0.0f) yq += (1.5f - Draw(noise)) * v.z / v.Q;
            // The blend starts at 0 at the knee, which avoids a jump there, and has its full share
            // b once d reaches f, where c is 1.
            y = y + (yq - y) * Clamp(c, 0.0f, 1.0f) * v.b;
        }
    }
    // The mirror image for negative values: c runs from 0 downward, so the divisor 1 - c is never
    // below 1.
    if (y + k < 0.0f) {
        float c, w;
        if (span > 0.0f) {
            c = (y + k) / span;
            w = (y + k) / (1.0f - c) - k;
        } else {
            c = -1.0f;
            w = -f;
        }
        if constexpr (Dist) {
            float yq = std::floor((w + f) * v.Q + o) / v.Q - f;
            if (v.z != 0.0f) yq += (Draw(noise) - 1.5f) * v.z / v.Q;
            // c is negative here, so multiplying by w - yq still moves w toward yq, as in the
            // positive half.
            w = w + Clamp(c, -1.0f, 0.0f) * v.b * (w - yq);
        }
        y = w;
    }
    // The difference is taken against the driven signal d, not the raw input, and includes what
    // the distortion section changed.
    if (diff) y = d - y;
    return y * v.M;
}

}   // namespace

float CClipper::RangeFactor(int rangeIndex)
{
    switch (rangeIndex) {
    case 1: return 2.0f;
    case 2: return 4.0f;
    case 3: return 8.0f;
    default: return 1.0f;
    }
}

CClipper::CClipper()
{
    for (int c = 0; c < 2; c++) m_Down[c].Init8();
    // The right offset alone gets 64 steps; the other eight ramps take 256.
    for (int r = 0; r < kDerived; r++) m_Ramp[r].Init(r == kOffsetRight ? 64 : 256);
    // The seed must not be 0, since Draw only multiplies the state.
    m_uNoise = 1;
    m_bAutoGain = true;
    m_bDiff = false;
    // These starting values equal the defaults in kParams.
    m_fDrive = 1.0f;
    m_fThres = 1.0f;
    m_fSoft = 0.5f;
    m_fNoiseValue = 0.0f;
    m_fDist = 1.0f;
    m_fBits = 0.5f;
    m_fBias = 0.0f;
    m_AmountRamp.Init(64);
    MakeParams(kParams);

    m_pInput = nullptr;
    FinishStereoController(this, "SoftClip");
    m_iVersion = 2;
    CMachine::Reset();
}

// Renders n frames; a null outR means mono. The block values in the members are overwritten sample
// by sample wherever a slot has a modulation signal.
template <bool Dist, bool HQ>
void CClipper::RenderFrames(const float* inL, const float* inR, float* outL, float* outR, int n, uint32_t* peakL,
                            uint32_t* peakR)
{
    const float* modDrive = ModCursor(this, kSlotDrive);
    const float* modThres = ModCursor(this, kSlotThres);
    const float* modSoft = ModCursor(this, kSlotSoft);
    const float* modAmount = ModCursor(this, kSlotAmount);
    const float* modNoise = Dist ? ModCursor(this, kSlotNoise) : nullptr;
    const float* modDist = Dist ? ModCursor(this, kSlotDist) : nullptr;
    const float* modBits = Dist ? ModCursor(this, kSlotBits) : nullptr;
    const float* modBias = Dist ? ModCursor(this, kSlotBias) : nullptr;
    const bool antiphase = Dist && (m_pBits->m_iFlags2 & kParamOptionAntiphase) != 0;
    const float range = Dist ? RangeFactor(m_pNoise->m_iRangeIndex) : 1.0f;
    const bool autoGain = m_bAutoGain, diff = m_bDiff;
    // This relies on the enum order: the first four ramps serve the plain curve, and those from
    // kBlend on serve only the distortion section. Without distortion the latter stand still and
    // later resume from where they stopped.
    const int derived = Dist ? kDerived : kBlend;   // the ramps in use
    uint32_t noise = m_uNoise;
    uint32_t pl = 0, pr = 0;

    // The decibel conversions, kept while their inputs stay the same.
    float lastDrive = 0.0f, lastThres = 0.0f, lastSoft = 0.0f;
    float h = 0.0f, f = 0.0f, k = 0.0f, q = 1.0f;
    // Forces the conversions on the first frame, since the cached values start as placeholders
    // that could match a real setting.
    bool fresh = true;
    float lastBits = m_fBits;

    for (int i = 0; i < n; i++) {
        if (modDrive) m_fDrive = modDrive[i];
        if (modThres) m_fThres = modThres[i];
        if (modSoft) m_fSoft = modSoft[i];
        float amount;
        if (modAmount) {
            amount = modAmount[i];
        } else {
            // This ramp steps once per output sample even with oversampling, and only while no
            // signal modulates the amount.
            m_AmountRamp.Advance();
            amount = m_AmountRamp.m_fValue;
        }

        const float drive = Bounded(m_fDrive, 0.0f, 2.0f);
        const float thres = Bounded(m_fThres, 0.0f, 1.0f);
        const float soft = Bounded(m_fSoft, 0.0f, 1.0f);
        if (fresh || !KRamp::SameBits(drive, lastDrive)) {
            // A drive of 1 gives 0.5, which the makeup target of 2 cancels, so quiet signals pass
            // at unity gain. The range runs from 0.05 at 0 to 5 at 2.
            h = 0.5f * std::exp((20.0f * drive - 20.0f) * kDbToGain);
            lastDrive = drive;
        }
        if (fresh || !KRamp::SameBits(thres, lastThres) || !KRamp::SameBits(soft, lastSoft)) {
            f = std::exp(-20.0f * (1.0f - thres) * kDbToGain);
            // The knee lies 6 x soft dB under the ceiling: thres 0.5 and soft 0.5 give -10 dB for
            // f (0.316) and -13 dB for k (0.224). With soft at 0 both are equal and Clip takes its
            // hard branch once the ramps meet.
            k = std::exp((-20.0f * (1.0f - thres) - 6.0f * soft) * kDbToGain);
            lastThres = thres;
            lastSoft = soft;
        }
        m_Ramp[kDriveGain].SetTarget(h);
        m_Ramp[kCeiling].SetTarget(f);
        m_Ramp[kKnee].SetTarget(k);
        m_Ramp[kMakeup].SetTarget(2.0f);
        if constexpr (Dist) {
            if (modNoise) m_fNoiseValue = modNoise[i];
            if (modDist) m_fDist = modDist[i];
            if (modBits) m_fBits = modBits[i];
            if (modBias) m_fBias = modBias[i];
            m_Ramp[kBlend].SetTarget(Bounded(m_fDist, 0.0f, 1.0f));
            if (fresh || !KRamp::SameBits(m_fBits, lastBits)) {
                const float bits = Bounded(m_fBits, 0.0f, 1.0f);
                // Squaring gives finer control at low settings: 0.5 yields 2^4 = 16 levels per
                // unit of output, and 1 yields 65536.
                q = std::exp2(16.0f * bits * bits);
                m_Ramp[kLevels].SetTarget(q);
                lastBits = m_fBits;
            }
            const float bias = Bounded(m_fBias, -1.0f, 1.0f);
            // With antiphase, bias moves the two offsets in opposite directions: 0 gives 0.25 and
            // 0.75, 0.1 gives 0.35 and 0.65. Otherwise both channels share bias + 0.5.
            m_Ramp[kOffsetLeft].SetTarget(antiphase ? bias + 0.25f : bias + 0.5f);
            m_Ramp[kOffsetRight].SetTarget(antiphase ? 0.75f - bias : bias + 0.5f);
            m_Ramp[kNoise].SetTarget(Bounded(m_fNoiseValue, 0.0f, 1.0f) * range);
        }
        fresh = false;

        // Both inputs are read before either output is written, so the frame stays intact even if
        // the buffers overlap at this index.
        const float xl = inL[i];
        const float xr = inR[i];
        float wl = 0.0f, wr = 0.0f;
        for (int j = 0; j < (HQ ? kOversampling : 1); j++) {
            // The ramps advance once for both channels, so left and right see the same curve at
            // each sub-sample.
            for (int r = 0; r < derived; r++) m_Ramp[r].Advance();
            const Values v = Current(m_Ramp, autoGain);
            const float sl = Clip<Dist>(xl, m_Ramp[kOffsetLeft].m_fValue, v, diff, noise);
            if constexpr (HQ)
                m_Down[0].Put8(sl, &wl);   // the eighth decimates the ring into wl
            else
                wl = sl;
            if (outR) {
                const float sr = Clip<Dist>(xr, m_Ramp[kOffsetRight].m_fValue, v, diff, noise);
                if constexpr (HQ)
                    m_Down[1].Put8(sr, &wr);
                else
                    wr = sr;
            }
        }

        const float yl = xl + amount * (wl - xl);
        PutSample(outL, i, yl, pl);
        if (outR) {
            const float yr = xr + amount * (wr - xr);
            PutSample(outR, i, yr, pr);
        }
    }
    // The loop draws from a local copy; without this store each block would repeat the same noise.
    m_uNoise = noise;
    *peakL = pl;
    *peakR = pr;
}

CSignalBuffer* CClipper::GetData(int n)
{
    const bool hq = m_pHQ && m_pHQ->m_fValue == 1.0f;
    const bool dist = m_pDistOn && m_pDistOn->m_fValue == 1.0f;
    CSignalBuffer *result = nullptr, *in = nullptr;
    float* out = stereofx::OpenKeptInput(this, n, m_bParamsMade, in, m_pInput, result);
    if (!out) return result;

    m_bAutoGain = m_pAutoGain->m_fValue == 1.0f;
    m_bDiff = m_pDiff->m_fValue == 1.0f;

    m_fDrive = GetParamSignal(kSlotDrive, m_pDrive, n);
    m_fThres = GetParamSignal(kSlotThres, m_pThres, n);
    m_fSoft = GetParamSignal(kSlotSoft, m_pSoft, n);
    const float amount = GetParamSignal(kSlotAmount, m_pAmount, n);
    // The distortion values are fetched only when that section runs; otherwise the members keep
    // what they last held.
    if (dist) {
        m_fDist = GetParamSignal(kSlotDist, m_pDistAmount, n);
        m_fBits = GetParamSignal(kSlotBits, m_pBits, n);
        m_fBias = GetParamSignal(kSlotBias, m_pBias, n);
        m_fNoiseValue = GetParamSignal(kSlotNoise, m_pNoise, n);
    }
    m_AmountRamp.SetTarget(Bounded(amount, 0.0f, 1.0f));

    EvaluateOutputLevel(n);
    CSignalBuffer* o = m_pOutput;
    o->m_uBlockPeak[0] = o->m_uBlockPeak[1] = 0;

    int len = o->m_iLength;
    // Rendering stops at the shorter of the two buffers, and a negative input length counts as 0.
    // ClearFrom takes over from there.
    if (in->m_iLength < len) len = in->m_iLength < 0 ? 0 : in->m_iLength;
    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    const float* inL = in->m_pLeft;
    // A mono input feeds both sides of a stereo output.
    const float* inR = stereoOut && in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    float* outR = stereoOut ? o->m_pRight : nullptr;
    uint32_t peakL = 0, peakR = 0;
    if (dist) {
        if (hq)
            RenderFrames<true, true>(inL, inR, out, outR, len, &peakL, &peakR);
        else
            RenderFrames<true, false>(inL, inR, out, outR, len, &peakL, &peakR);
    } else {
        if (hq)
            RenderFrames<false, true>(inL, inR, out, outR, len, &peakL, &peakR);
        else
            RenderFrames<false, false>(inL, inR, out, outR, len, &peakL, &peakR);
    }
    stereofx::ClearFrom(o, out, outR, len);
    return CloseBlock(this, n, peakL, peakR);
}
