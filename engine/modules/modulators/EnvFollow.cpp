#include "EnvFollow.h"

#include <cmath>

#include "HostTiming.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

void SetTimeDisplay(CParam* p, float rangeMs)
{
    p->m_pszText = nullptr;
    p->m_iDisplay = kDisplayMsMapped;
    p->m_fDisplayMin = 0.0f;
    p->m_fDisplayMax = rangeMs;
}

// The time knobs show value x their range in ms (the detector's time is linear in the knob),
// the ranges chosen from "10 ms" ... "10000 ms": "500 ms" for "Attack", "1000 ms" for "Release".
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CEnvFollow::m_pAttack, "Attack", nullptr, kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindTime, CEnvFollow::kAttackRangeDefault)
        .Display(kDisplayMsMapped, 0.0f, 500.0f),
    Param(&CEnvFollow::m_pRelease, "Release", nullptr, kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f,
          0.2f)
        .Range(kRangeKindTime, CEnvFollow::kReleaseRangeDefault)
        .Display(kDisplayMsMapped, 0.0f, 1000.0f),
    Param(&CEnvFollow::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvFollow::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvFollow::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvFollow::m_pScale, "Scale", nullptr, kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f),
    Param(&CEnvFollow::m_pSmooth, "Smooth", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
};

}   // namespace

float CEnvFollow::TimeRangeMs(const CParam* p)
{
    return TimeRangeEntryMs(p ? p->m_iRangeIndex : 0);
}

CEnvFollow::CEnvFollow()
{
    for (KRamp& r : m_Ramp) r.Init(64);
    m_Detector.Clear();   // the coefficients come with the first block, at the engine's rate

    MakeParams(kParams);

    m_pInput = nullptr;
    m_bSource = 0;   // silent without an input
    FinishModule("EnvFollow", "EnvFollow", kMachineStereoChoice | kMachineModulator);
}

void CEnvFollow::Reset()
{
    CMachine::Reset();
    m_Detector.Clear();   // the coefficients stay
    m_fEnvelopeCopy = 0.0f;
    m_fSmoothed = 0.0f;
}

CSignalBuffer* CEnvFollow::GetData(int n)
{
    // The time constants of the rate the block starts with, whatever is built meanwhile.
    const TimeConstants timeConstants = TimeConstantsFor((float)g_iSampleRate);
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return IsTwin() ? nullptr : ClearOutput(n);   // a parameter could not be created

    const bool twin = IsTwin();
    CSignalBuffer* in;
    if (twin) {
        in = m_pMaster ? static_cast<CEnvFollow*>(m_pMaster)->m_pInput : nullptr;
    } else {
        if (!m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);
        in = ProcessInput(n);
        m_pInput = in;
    }
    float* out = GetOutputBuffer(n);
    if (!out) return twin ? nullptr : EndProcess();
    const float* inL = in ? (twin ? in->m_pRight : in->m_pLeft) : nullptr;
    const int inFrames = in ? (in->m_iLength < n ? in->m_iLength : n) : 0;

    const float rangeA = TimeRangeMs(m_pAttack);
    const float rangeR = TimeRangeMs(m_pRelease);
    SetTimeDisplay(m_pAttack, rangeA);
    SetTimeDisplay(m_pRelease, rangeR);

    CParam* knobs[4] = {m_pAttack, m_pRelease, m_pScale, m_pSmooth};
    TargetKnobs(*this, m_Ramp, knobs, 4, n);
    EvaluateOutputLevel(n);
    ProcessChained(n);

    const bool bipolar = m_pBipolar->m_fValue != 0.0f;
    const bool invert = m_pInv->m_fValue != 0.0f;
    const bool rms = m_pMode->m_fValue == 1.0f;
    const float* mod[4];
    const bool modulated = KnobCursors(*this, mod, 4);
    // A mono output of a stereo input measures both of its channels.
    const bool combine = !twin && in && in->m_iChannels >= 2 && m_pOutput->m_iChannels != 2;
    const float* inR = combine ? in->m_pRight : inL;

    float value[4] = {};
    for (int i = 0; i < n; i++) {
        const bool changed = StepKnobs(m_Ramp, mod, i, value, knobs) || i == 0 || modulated;
        if (changed) SetEnvelopeCoefficients(&m_Detector, value[0] * rangeA, value[1] * rangeR, timeConstants);

        const float l = i < inFrames ? inL[i] : 0.0f;
        const float r = i < inFrames ? inR[i] : 0.0f;
        if (rms) {
            m_Detector.MeasureRms((l * l + r * r) * 0.5f);
        } else {
            const float al = std::fabs(l), ar = std::fabs(r);
            m_Detector.m_fLevel = al > ar ? al : ar;
        }
        m_Detector.Follow();
        m_fEnvelopeCopy = m_Detector.m_fEnvelope;

        const float e = m_Detector.m_fEnvelope < 1.0f ? m_Detector.m_fEnvelope : 1.0f;
        const float w = 1.0f - value[3];
        m_fSmoothed += (e - m_fSmoothed) * (w * w);
        const float v = invert ? -m_fSmoothed : m_fSmoothed;
        out[i] = (bipolar ? v : v - 1.0f) * value[2];
    }
    // An input that was not finite must not leave the follower stuck: start over.
    if (!std::isfinite(m_Detector.m_fEnvelope) || !std::isfinite(m_Detector.m_fWindowSum) ||
        !std::isfinite(m_fSmoothed)) {
        m_Detector.Clear();
        m_fEnvelopeCopy = 0.0f;
        m_fSmoothed = 0.0f;
    }

    ApplyOutputGain(n);
    if (twin) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
