/*
 * Turns the magnitude of each input sample into a gain for its channel and multiplies that same
 * sample by it. GetData opens the input, may leave early through the silence gate and aims the
 * knob ramps; its frame loop then converts moving knob values into coefficients, updates the
 * envelopes and asks KLimiterChannel::Gain for the gain. Envelopes, gains and run counters stay in
 * the object between blocks, so detection carries on across block borders. The gain of one frame
 * decides on the next whether the counter that opens the gate grows or restarts.
 */
#include "Limiter.h"

#include <cmath>
#include <initializer_list>

#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/DynamicsUtil.h"
#include "modules/modulators/ModulatorUtil.h"

using dynamics::Bounded;

namespace {

constexpr int kGateFrames = 256;
// The run counters stop here instead of overflowing an int; any count from kGateFrames up opens
// the gate just the same.
constexpr int kRunLimit = 1 << 30;

// "Thres" shows the threshold the limiter uses, 20 x value - 20 dB.
constexpr ParamTableRow kParams[] = {
    Param(&CLimiter::m_pAttack, "Attack", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.1f)
        .Range(kRangeKindTime, 4)
        .Display(kDisplayMsSquaredMapped, 1.0f, 500.0f),
    Param(&CLimiter::m_pRelease, "Release", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindTime, 5)
        .Display(kDisplayMsSquaredMapped, 1.0f, 1000.0f),
    Param(&CLimiter::m_pThres, "Thres", "Threshold", kParamKnob, 0.0f, 1.0f, 105.0f / 127.0f)
        .Display(kDisplayDbFine | kDisplayMapped, -20.0f, 0.0f),
    Param(&CLimiter::m_pKnee, "Knee", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f),
    Param(&CLimiter::m_pMonitor, "Monitor", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CLimiter::m_pLink, "Link", "Stereo Link", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

void KLimiterChannel::SetAttack(float ms)
{
    // The time is stored because GetData compares it with the new knob time and passes it in again
    // when the sample rate changes. With an exponent of -1 the coefficient is the share of the gap
    // closed per frame: 10 ms at 44100 Hz is 441 frames, so 1 - exp(-1/441) = 0.002265.
    m_fAttack = std::fabs(ms);
    m_fAttackCoeff = m_fAttack == 0.0f ? 0.0f : 1.0f - std::exp(m_fExponent / (m_fAttack * 0.001f * m_fRate));
}

void KLimiterChannel::SetRelease(float ms)
{
    m_fRelease = std::fabs(ms);
    // Here the coefficient is the share of the gap kept per frame, the opposite sense to the
    // attack: 100 ms at 44100 Hz gives exp(-1/4410) = 0.99977.
    m_fReleaseCoeff = m_fRelease == 0.0f ? 0.0f : std::exp(m_fExponent / (m_fRelease * 0.001f * m_fRate));
}

float KLimiterChannel::Gain(float envelope) const
{
    // The envelope in dB. The added 0.000001 keeps the logarithm finite for an envelope of 0,
    // which reads as -120 dB.
    const double s = std::log((double)(envelope + 0.000001f)) * 8.685889638065037;
    const double t = m_fThreshold;
    const double h = 10.0f * m_fKnee;
    const double w = 20.0f * m_fKnee;
    double db;
    // The parabola joins both straight parts without a step: with T = -6 and a knee of 0.5, h is 5
    // and w is 10, so S = -11 gives 0 dB, S = -6 gives -25 x 0.5 / 10 = -1.25 dB and S = -1 gives
    // -5 dB, which is T - S. A knee of 0 takes the other branch, so nothing is divided by 0.
    if (s < t + h && w > 0.0 && s > t - h)
        db = (t - h - s) * (s - (t - h)) * 0.5 / w;
    else
        db = t - s < 0.0 ? t - s : 0.0;
    // 0 dB comes out as exactly 1.0, which the run counter's test for full gain relies on.
    return (float)std::exp(db * 0.11512925464970228);
}

CLimiter::CLimiter()
{
    m_pInput = nullptr;
    for (KRamp& r : m_Ramp) r.Init(64);
    m_iRun[0] = m_iRun[1] = 0;
    m_fEnvelope[0] = m_fEnvelope[1] = 0.0f;

    MakeParams(kParams);
    m_Monitor.Init(dynamics::kMonitorFrames, false, 1);
    m_Monitor.SetChannels(1);

    FinishModule("Limiter", "Limiter", kMachineStereoChoice);
}

CLimiter::~CLimiter() {}

void CLimiter::Reset()
{
    CMachine::Reset();
    m_iRun[0] = m_iRun[1] = 0;
    m_fEnvelope[0] = m_fEnvelope[1] = 0.0f;
}

CSignalBuffer* CLimiter::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    if (!dynamics::OpenInput(this, n, m_bParamsMade, m_pInput, result)) return result;
    CSignalBuffer* in = m_pInput;
    // The gate is consulted only after a while without gain reduction on both channels.
    if (m_iRun[0] >= kGateFrames && m_iRun[1] >= kGateFrames)
        if (CSignalBuffer* quiet = CheckInputSilence(in, n, kGateFrames, true)) return quiet;

    const float rangeA = dynamics::TimeRange(m_pAttack);
    const float rangeR = dynamics::TimeRange(m_pRelease);
    for (CParam* p : {m_pAttack, m_pRelease}) {
        p->m_pszText = nullptr;
        p->m_iDisplay = kDisplayMsSquaredMapped;
        p->m_fDisplayMin = 0.0f;
        p->m_fDisplayMax = p == m_pAttack ? rangeA : rangeR;
    }

    float* outL = GetOutputBuffer(n);
    if (!outL) return EndProcess();
    CSignalBuffer* o = m_pOutput;
    const int frames = o->m_iLength;
    const bool stereo = o->m_iChannels == 2;

    const bool monitor = m_pMonitor->m_fValue == 1.0f;
    const bool link = m_pLink->m_fValue == 1.0f;

    // The order must match the kSlot constants, since the ramps and modulation cursors are indexed
    // by them.
    CParam* const knobs[kSlots] = {m_pAttack, m_pRelease, m_pThres, m_pKnee};
    for (int k = 0; k < kSlots; k++) m_Ramp[k].SetTarget(GetParamSignal(k, knobs[k], n));
    const float* mod[kSlots];
    KnobCursors(*this, mod, kSlots);

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    for (KLimiterChannel& c : m_Channel) {
        // The frame loop recomputes coefficients when a time changes, not when the rate does, so a
        // new rate has to reapply the stored times here.
        if (c.m_fRate != (float)rate) {
            c.m_fRate = (float)rate;
            c.m_fRateRecip = 1.0f / c.m_fRate;
            c.SetAttack(c.m_fAttack);
            c.SetRelease(c.m_fRelease);
        }
    }

    m_Monitor.SetChannels(link || !stereo ? 1 : 2);
    m_Monitor.m_iLength = frames;
    float* monL = monitor ? m_Monitor.m_pLeft : nullptr;
    float* monR = monitor && !link && stereo ? m_Monitor.m_pRight : nullptr;

    EvaluateOutputLevel(n);

    const float* inL = in->m_pLeft;
    const float* inR = in->m_iChannels == 2 ? in->m_pRight : in->m_pLeft;
    float* outR = stereo ? o->m_pRight : nullptr;
    int read = 0;   // modulation samples read so far
    uint32_t peakL = 0, peakR = 0;
    float envL = m_fEnvelope[0], envR = m_fEnvelope[1];
    KLimiterChannel& cl = m_Channel[0];
    KLimiterChannel& cr = m_Channel[1];

    int moving = dynamics::MovingFrames(m_Ramp, kSlots);

    // Channel c's frame i: its run of frames at full gain counted, the gain of the envelope (the
    // monitor shows the last one), the limited sample and its peak.
    auto limit = [&](int c, int i, float x, float env, float* mon, float* out, uint32_t& peak) {
        KLimiterChannel& ch = m_Channel[c];
        const float g = ch.m_fGain;
        // g is still the gain of the previous frame, so the count lags by one frame.
        m_iRun[c] = g < 1.0f ? 0 : (m_iRun[c] < kRunLimit ? m_iRun[c] + 1 : kRunLimit);
        ch.m_fGain = ch.Gain(env);
        if (mon) mon[i] = g * 3.99f;
        const float y = x * ch.m_fGain;
        controllers::PutSample(out, i, y, peak);
    };

    for (int i = 0; i < frames; i++) {
        if (dynamics::StepRamps(m_Ramp, kSlots, mod, i, frames, &read, &moving)) {
            const float a = Bounded(m_Ramp[kSlotAttack].m_fValue, 0.0f, 1.0f);
            const float r = Bounded(m_Ramp[kSlotRelease].m_fValue, 0.0f, 1.0f);
            // The squared knob gives finer control of short times, from 1 ms up to the range: 0.1
            // with a range of 500 gives 0.01 x 499 + 1 = 5.99 ms.
            const float tA = a * a * (rangeA - 1.0f) + 1.0f;
            const float tR = r * r * (rangeR - 1.0f) + 1.0f;
            const float t = Bounded(m_Ramp[kSlotThres].m_fValue, 0.0f, 1.0f) * 20.0f - 20.0f;
            const float k = Bounded(m_Ramp[kSlotKnee].m_fValue, 0.0f, 1.0f);
            for (KLimiterChannel& c : m_Channel) {
                // Comparing first avoids an exponential per channel while just the threshold or
                // knee moves.
                if (tA != c.m_fAttack) c.SetAttack(tA);
                if (tR != c.m_fRelease) c.SetRelease(tR);
                c.m_fThreshold = t;
                c.m_fKnee = k;
            }
        }

        const float xl = inL[i];
        const float al = std::fabs(xl);
        // A rising envelope adds a share of the gap, a falling one keeps a share of it, hence the
        // two different forms.
        envL = al > envL ? envL + (al - envL) * cl.m_fAttackCoeff : al + (envL - al) * cl.m_fReleaseCoeff;
        const float xr = inR[i];
        if (stereo) {
            const float ar = std::fabs(xr);
            envR = ar > envR ? envR + (ar - envR) * cr.m_fAttackCoeff : ar + (envR - ar) * cr.m_fReleaseCoeff;
        } else {
            envR = envL;
        }
        // The larger value is written back to both detectors, so the quieter channel also releases
        // from it on the next frame.
        if (link) envL = envR = envL > envR ? envL : envR;

        limit(0, i, xl, envL, monL, outL, peakL);
        if (outR) limit(1, i, xr, envR, monR, outR, peakR);
    }
    // An input that was not finite must not leave a detector stuck: start over.
    if (!std::isfinite(envL)) envL = 0.0f;
    // A NaN fails the comparison with the next magnitude, and the release form then mixes it back
    // in, so it would persist.
    if (!std::isfinite(envR)) envR = 0.0f;
    for (KLimiterChannel& c : m_Channel)
        if (!std::isfinite(c.m_fGain)) c.m_fGain = 0.0f;
    m_fEnvelope[0] = envL;
    m_fEnvelope[1] = envR;

    dynamics::MarkOutput(o, peakL, peakR);
    ApplyOutputGain(n);
    // The right channel is not limited for a mono output; without this copy its counter would
    // stand still and could keep the gate shut.
    if (!stereo) m_iRun[1] = m_iRun[0];
    m_MonitorHandover.Publish(&m_Monitor);
    return EndProcess();
}
