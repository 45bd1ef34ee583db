/*
 * Splits the signal into three bands with two chains of one-pole lowpasses and adds them up with
 * smoothed gains. GetData aims the ramps at the parameter values, advances them sample by sample,
 * lets Design turn them into gains and coefficients, and stores these in the channel records that
 * the filter lambda runs. The second ramp set is used only when the two output channels can have
 * different settings. A new sample rate or mode clears the records before the block is filtered.
 * The position-to-Hz conversion shares CrossoverHz with the audio path, so both follow the same
 * curve.
 */
#include "EQ3.h"

#include <cmath>
#include <new>
#include <type_traits>

#include "FastMath.h"
#include "HostTiming.h"
#include "Filter.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/filters/kernels/FilterCode.h"

using namespace filterfamily;

namespace {

// The order is shared by the first six rows of kParams, the params array in GetData, the
// modulation slots and both ramp sets. A new smoothed parameter must be added at the same place in
// each; kRamped is their count.
enum { kLow = 0, kMid = 1, kHi = 2, kAmount = 3, kFreq1 = 4, kFreq2 = 5, kRamped = 6 };
constexpr double kTwoPi = 6.283185307179586;

// 1 - exp(-2 pi hz / sr), in double precision.
float Coefficient(float hz, int sr)
{
    // This is the share of the remaining distance a lowpass stage covers per sample: 880 Hz at
    // 44100 Hz gives about 0.118. For positive arguments it lies between 0 and 1, so a stage does
    // not overshoot its input.
    return (float)(1.0 - std::exp(-(double)hz * kTwoPi / (double)sr));
}

// The integer part of "mode" as the filter reads it: 1 for "4 pole", else 0.
int ModeOf(const CParam* p)
{
    return p && p->m_fValue >= 1.0f ? 1 : 0;
}

int EngineRate()
{
    // The fallback keeps the divisor in Coefficient positive while no valid rate is set.
    return g_iSampleRate > 0 ? g_iSampleRate : 44100;
}

// A parameter's modulation at sample i of the channel (its only channel when mono).
inline const float* ModChannel(const CSignalBuffer* s, int channel)
{
    // Null tells the caller that the parameter is not modulated and that its plain value applies.
    if (!s) return nullptr;
    return channel > 0 && s->m_iChannels == 2 && s->m_pRight ? s->m_pRight : s->m_pLeft;
}
// The three band gains and "Amount" are shown in dB; the two crossovers are frequencies with
// the curve choice "Exponential" / "Parabolic", converted by the module.
constexpr ParamTableRow kParams[] = {
    Param(&CEQ3::m_pLow, "Low", "Low Gain", kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f)
        .Display(kDisplayDb, -1.0f, 1.0f),
    Param(&CEQ3::m_pMid, "Mid", "Mid Gain", kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f)
        .Display(kDisplayDb, -1.0f, 1.0f),
    Param(&CEQ3::m_pHi, "Hi", "High Gain", kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f)
        .Display(kDisplayDb, -1.0f, 1.0f),
    Param(&CEQ3::m_pAmount, "Amount", "Amount", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f)
        .Display(kDisplayDb, -1.0f, 1.0f),
    Param(&CEQ3::m_pFreq1, "Freq1", "Freq1", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz, -1.0f, 1.0f),
    Param(&CEQ3::m_pFreq2, "Freq2", "Freq2", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz, -1.0f, 1.0f),
    Param(&CEQ3::m_pFreqLoMid, "FreqLoMid", "FreqLoMid", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEQ3::m_pMode, "mode", "mode", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CEQ3::CEQ3()
    : m_pInput(nullptr), m_iStoredRate(-1), m_iStoredMode(-1), m_pLow(nullptr), m_pMid(nullptr), m_pHi(nullptr),
      m_pAmount(nullptr), m_pFreq1(nullptr), m_pFreq2(nullptr), m_pFreqLoMid(nullptr), m_pMode(nullptr),
      m_fFreq1Max(2000.0f), m_fFreq1Min(100.0f), m_fFreq2Max(16000.0f), m_fFreq2Min(2000.0f),
      m_fFreq1Log(FloatFromBits(0x408A441Au)), m_fFreq2Log(3.0f), m_iRate(44100)
{
    ResetStates(EngineRate());
    // No real rate or mode equals -1, so the first block to reach the check in GetData resets the
    // records again with the rate then in force.
    m_iStoredRate = -1;
    m_iStoredMode = -1;
    for (KRamp& r : m_RampA) r.Init(64);
    for (KRamp& r : m_RampB) r.Init(64);

    MakeParams(kParams);

    controllers::FinishStereoController(this, "EQ3");
}

// Resets the records of both modes although only one set runs, so a mode switch starts from
// silence and not from old history. The corners and gains set here last only until Design
// overwrites them at a block's first sample.
void CEQ3::ResetStates(int sr)
{
    const float a1 = Coefficient(880.0f, sr), a2 = Coefficient(5000.0f, sr);
    // Silent states with the default corners (880 Hz, 5 kHz) and flat gains.
    auto reset = [a1, a2](auto& c) {
        c = std::remove_reference_t<decltype(c)>{};
        c.a1 = a1;
        c.a2 = a2;
        c.gL = c.gM = c.gH = 1.0f;
        c.f1 = 880.0f;
        c.f2 = 5000.0f;
    };
    for (KTwoPole& c : m_Two) reset(c);
    for (KFourPole& c : m_Four) reset(c);
}

// Maps a position to Hz on the parameter's selected curve. For "Freq2" at 0.5 the parabolic curve
// gives 2000 + 0.25 * 14000 = 5500 Hz, the exponential one 2000 * 2^1.5, about 5657 Hz. Only the
// upper end is bounded here; ParamToValue bounds the lower end itself.
float CEQ3::CrossoverHz(int which, float v) const
{
    const CParam* p = which == 0 ? m_pFreq1 : m_pFreq2;
    const float lo = which == 0 ? m_fFreq1Min : m_fFreq2Min;
    const float hi = which == 0 ? m_fFreq1Max : m_fFreq2Max;
    const float range = which == 0 ? m_fFreq1Log : m_fFreq2Log;
    v = v < 1.0f ? v : 1.0f;   // a NaN counts as 1 too
    if (p && p->m_iRangeIndex == 1) return lo + v * v * (hi - lo);
    return lo * exp2a(v * range);
}

float CEQ3::ParamToValue(CParam* param, float position)
{
    if (!param) return 0.0f;
    // A stored position far below 0 (a damaged patch) would show an infinite frequency in the
    // parabolic form; a NaN still counts as 1.
    if (position < 0.0f) position = 0.0f;
    if (param == m_pFreq1) return CrossoverHz(0, position);
    if (param == m_pFreq2) return CrossoverHz(1, position);
    return 0.0f;
}

float CEQ3::ParamToFrequency(CParam* param)
{
    return ParamToValue(param, param ? param->m_fValue : 0.0f);
}

// Inverts CrossoverHz. The result is not limited to 1, and on the exponential curve a frequency
// below the minimum gives a negative position.
float CEQ3::ValueToParam(CParam* param, float hz, int curveMode)
{
    if (!param || (param != m_pFreq1 && param != m_pFreq2)) return 0.0f;
    const bool first = param == m_pFreq1;
    const float lo = first ? m_fFreq1Min : m_fFreq2Min;
    const float hi = first ? m_fFreq1Max : m_fFreq2Max;
    const float range = first ? m_fFreq1Log : m_fFreq2Log;
    // The floor keeps the logarithm finite for zero, negative or NaN input.
    hz = hz >= 1e-8f ? hz : 1e-8f;
    const bool exponential = curveMode < 0 ? param->m_iRangeIndex != 1 : curveMode != 0;
    if (exponential) return log2a(hz / lo) / range;
    const float q = (hz - lo) / (hi - lo);
    if (!(q > 0.0f)) return 0.0f;   // also below the minimum, where the root is undefined
    const float r = 1.0f / std::sqrt(q);
    // This is the square root of q, built from its reciprocal root with one Newton refinement
    // step. For "Freq1" at 575 Hz, q is 475 / 1900 = 0.25 and the position 0.5, which CrossoverHz
    // maps back to 575 Hz.
    return q * r * (3.0f - q * r * r) * 0.5f;
}

// "Amount" blends each gain with 1: a gain of 2 at amount 0.5 becomes 1.5, and amount 0 makes all
// three gains 1. m_iRate must already hold the current block's rate.
void CEQ3::Design(const KRamp ramps[6], float& gL, float& gM, float& gH, float& f1, float& f2, float& a1,
                  float& a2) const
{
    const float amount = ramps[kAmount].m_fValue, rest = 1.0f - amount;
    gL = ramps[kLow].m_fValue * amount + rest;
    gM = ramps[kMid].m_fValue * amount + rest;
    gH = ramps[kHi].m_fValue * amount + rest;
    f1 = CrossoverHz(0, ramps[kFreq1].m_fValue);
    f2 = CrossoverHz(1, ramps[kFreq2].m_fValue);
    a1 = Coefficient(f1, m_iRate);
    a2 = Coefficient(f2, m_iRate);
}

CSignalBuffer* CEQ3::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    CSignalBuffer* input = ProcessInput(n);
    m_pInput = input;
    if (CSignalBuffer* quiet = CheckInputSilence(input, n, kSilenceFrames, true)) return quiet;
    if (!GetOutputBuffer(n)) return EndProcess();
    CSignalBuffer* output = m_pOutput;
    // The sample loop writes n values per channel, so n must not exceed the output's capacity.
    if (n > output->m_iCapacity) n = output->m_iCapacity;
    if (n < 0) n = 0;
    output->m_bSilent = 0;
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;

    m_iRate = EngineRate();
    const int mode = ModeOf(m_pMode);
    // The stored history belongs to one rate and one filter order, so either change starts from
    // silence. The ramps are left alone and go on from their current values.
    if (m_iRate != m_iStoredRate || mode != m_iStoredMode) {
        ResetStates(m_iRate);
        m_iStoredRate = m_iRate;
        m_iStoredMode = mode;
    }

    CParam* const params[kRamped] = {m_pLow, m_pMid, m_pHi, m_pAmount, m_pFreq1, m_pFreq2};
    const float* modA[kRamped];
    const float* modB[kRamped];
    bool apart = false;
    for (int k = 0; k < kRamped; k++) {
        m_RampA[k].SetTarget(GetParamSignal(k, params[k], n));
        const CSignalBuffer* s = SlotSignal(this, k);
        modA[k] = ModChannel(s, 0);
        modB[k] = ModChannel(s, 1);
        // With a modulation signal, the channels differ only if it has two channels. Without one,
        // the parameter must be split and hold two different values, such as 1.0 and 0.5.
        if (s ? s->m_iChannels == 2 && s->m_pRight
              : ((params[k]->m_iFlags & kParamSplit) && !KRamp::SameBits(params[k]->m_fValue2, params[k]->m_fValue)))
            apart = true;
    }
    // Processing mark and CPU meter; the output level itself is not applied.
    EvaluateOutputLevel(n);

    const bool stereo = output->m_iChannels == 2 && output->m_pRight;
    const bool setB = stereo && apart;
    if (setB)
        for (int k = 0; k < kRamped; k++) m_RampB[k].SetTarget(modB[k] ? modB[k][0] : params[k]->m_fValue2);

    const float* in0 = FilterChannel(input, 0);
    const float* in1 = FilterChannel(input, 1);
    float* out0 = output->m_pLeft;
    float* out1 = stereo ? output->m_pRight : nullptr;
    uint32_t peak0 = 0, peak1 = 0;

    // The records of the running mode, channel 0 and 1, through the same field names.
    KTwoPole* two = m_Two;
    KFourPole* four = m_Four;
    auto setRecord = [&](int c, float gL, float gM, float gH, float f1, float f2, float a1, float a2) {
        if (mode) {
            KFourPole& r = four[c];
            r.gL = gL, r.gM = gM, r.gH = gH, r.f1 = f1, r.f2 = f2, r.a1 = a1, r.a2 = a2;
        } else {
            KTwoPole& r = two[c];
            r.gL = gL, r.gM = gM, r.gH = gH, r.f1 = f1, r.f2 = f2, r.a1 = a1, r.a2 = a2;
        }
    };
    auto filter = [&](int c, float x) -> float {
        if (mode) {
            KFourPole& r = four[c];
            // Each stage reads the stage before it after that one's update, so the order matters:
            // reversing it would add a sample of delay per stage.
            r.s1 += r.a1 * (x - r.s1);
            r.s2 += r.a1 * (r.s1 - r.s2);
            r.s3 += r.a1 * (r.s2 - r.s3);
            r.s4 += r.a1 * (r.s3 - r.s4);
            r.t1 += r.a2 * (x - r.t1);
            r.t2 += r.a2 * (r.t1 - r.t2);
            r.t3 += r.a2 * (r.t2 - r.t3);
            r.t4 += r.a2 * (r.t3 - r.t4);
            // x3 must be read before the shift below, while it still holds the input from three
            // samples ago. Shifting first would shorten the high band's delay to two samples.
            const float y = r.gM * (r.t4 - r.s4) + r.gL * r.s4 + r.gH * (r.x3 - r.t4);
            r.x3 = r.x2;
            r.x2 = r.x1;
            r.x1 = x;
            return y;
        }
        KTwoPole& r = two[c];
        r.s1 += r.a1 * (x - r.s1);
        r.s2 += r.a1 * (r.s1 - r.s2);
        r.t1 += r.a2 * (x - r.t1);
        r.t2 += r.a2 * (r.t1 - r.t2);
        // With equal gains the lowpass terms cancel and only the delayed input remains. With gL at
        // 2 and the others at 1, the result is xp + s2.
        const float y = r.gM * (r.t2 - r.s2) + r.gL * r.s2 + r.gH * (r.xp - r.t2);
        r.xp = x;
        return y;
    };

    for (int i = 0; i < n; i++) {
        // Modulation is read at the sample it belongs to: a new value starts its glide here.
        bool movedA = false, movedB = false;
        for (int k = 0; k < kRamped; k++) {
            // Sample 0 is left out because the target set before the loop already covers it.
            if (modA[k] && i > 0 && !KRamp::SameBits(modA[k][i], m_RampA[k].m_fTarget))
                m_RampA[k].SetTarget(modA[k][i]);
            // Tested before Advance, so that the step which brings a ramp to its target still
            // triggers a redesign with the final value.
            if (m_RampA[k].m_iRemaining != 0) movedA = true;
            m_RampA[k].Advance();
        }
        if (setB)
            for (int k = 0; k < kRamped; k++) {
                if (modB[k] && i > 0 && !KRamp::SameBits(modB[k][i], m_RampB[k].m_fTarget))
                    m_RampB[k].SetTarget(modB[k][i]);
                if (m_RampB[k].m_iRemaining != 0) movedB = true;
                m_RampB[k].Advance();
            }
        float gL, gM, gH, f1, f2, a1, a2;
        // Design computes two exponentials and two curve mappings, so it is skipped while no ramp
        // moves. The first sample always runs it, because the active record may have just been
        // reset.
        if (i == 0 || movedA) {
            Design(m_RampA, gL, gM, gH, f1, f2, a1, a2);
            setRecord(0, gL, gM, gH, f1, f2, a1, a2);
            // Without a second set, channel 1 follows channel 0 from the block's first sample.
            if (stereo && !setB && i == 0) setRecord(1, gL, gM, gH, f1, f2, a1, a2);
        }
        if (setB && (i == 0 || movedB)) {
            Design(m_RampB, gL, gM, gH, f1, f2, a1, a2);
            setRecord(1, gL, gM, gH, f1, f2, a1, a2);
        }

        // A missing input channel counts as silence, so the filter's tail still runs out.
        const float y0 = filter(0, in0 ? in0[i] : 0.0f);
        out0[i] = y0;
        // Bit patterns of non-negative floats sort like their values, so an integer maximum finds
        // the peak.
        const uint32_t b0 = FilterMagnitudeBits(y0);
        if (b0 > peak0) peak0 = b0;
        if (out1) {
            const float y1 = filter(1, in1 ? in1[i] : 0.0f);
            out1[i] = y1;
            const uint32_t b1 = FilterMagnitudeBits(y1);
            if (b1 > peak1) peak1 = b1;
        }
    }
    output->m_uBlockPeak[0] = peak0;
    // For mono output the second peak keeps the zero written at the start of the block.
    if (out1) output->m_uBlockPeak[1] = peak1;
    MarkBlock(output);
    return EndProcess();
}
