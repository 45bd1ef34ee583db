#include "Decay.h"

#include <cmath>
#include <initializer_list>

#include "AvxScans.h"
#include "FastMath.h"
#include "MidiEvents.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "SteadyBlock.h"

namespace {

// "Decay", "Delay" and "Loop" are times shown as value^2 x 2000 ms.
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CDecay::m_pDecay, "Decay", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.25f)
        .Display(kDisplayMsSquaredMapped, 0.0f, 2000.0f),
    Param(&CDecay::m_pAmount, "Amount", nullptr, kParamKnob | kParamStereoPair, 0.0f, 2.0f, 2.0f),
    Param(&CDecay::m_pDelay, "Delay", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayMsSquaredMapped, 0.0f, 2000.0f),
    Param(&CDecay::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&CDecay::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CDecay::m_pLoop, "Loop", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayMsSquaredMapped, 0.0f, 2000.0f),
    Param(&CDecay::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CDecay::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CDecay::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CDecay::CDecay()
{
    MakeParams(kParams);

    for (KRamp& r : m_Ramp) r.Init(64);
    m_bRestart = 0;

    m_bSource = 1;   // renders without inputs
    FinishModule("Decay", "Decay", kMachineStereoChoice | kMachineModulator);
}

void CDecay::Reset()
{
    CMachine::Reset();
    m_fPhase = 0.0f;
    m_fLevel = 0.0f;
    m_fStartLevel = 0.0f;
    m_iStage = kStageFinished;
    m_fDecayRate = m_fDelayRate = m_fLoopRate = 0.0f;
    m_fLoopPhase = 0.0f;
    m_fSmoothed = 0.0f;
}

CSignalBuffer* CDecay::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return IsTwin() ? nullptr : ClearOutput(n);   // a parameter could not be created
    if (!IsTwin() && !m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);

    const int waveform = ClampedIndex(m_pWaveform->m_fValue, -1, 4);
    const bool trigger = m_pTrigger->m_fValue == 1.0f;
    const bool sync = m_pSync->m_fValue == 1.0f;
    const bool bipolar = m_pBipolar->m_fValue == 1.0f;
    const bool invert = m_pInv->m_fValue != 0.0f;
    float* out = GetOutputBuffer(n);
    if (!out) return IsTwin() ? nullptr : EndProcess();

    CParam* knobs[4] = {m_pDecay, m_pAmount, m_pDelay, m_pLoop};
    TargetKnobs(*this, m_Ramp, knobs, 4, n);
    EvaluateOutputLevel(n);
    ProcessChained(n);
    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;

    const float sr = (float)EnvelopeSampleRate();
    // One pole at 1000 Hz.
    const float smoothing = m_Smoothing.Get(sr, 0, [sr] { return 1.0f - std::exp(-6283.185f / sr); });
    const float shape = waveform == 0 ? 1.0f : (waveform == 1 ? 0.5f : 2.0f);
    const float frames = 2.0f * sr;   // frames per unit of the squared knobs
    // Tempo grid of the synced loop: a sixteenth of a step, and how many of them fill the
    // longest free period. A host that has not set its tempo yet counts as 120 BPM.
    const float grid = SafeStepLength() / kSyncDivisions;
    float gridsPerUnit = std::trunc(frames / grid);
    if (!std::isfinite(gridsPerUnit)) gridsPerUnit = 0.0f;
    const float* mod[4];
    const bool modulated = KnobCursors(*this, mod, 4);

    // The frame from which the knob signals hold their last values (see the end of the loop).
    int steadyFrom = 0;
    for (int k = 0; k < 4; k++) {
        int t = SteadyTail(mod[k], n);
        if (t > steadyFrom) steadyFrom = t;
    }

    for (int i = 0; i < n; i++) {
        float value[4];
        bool changed = StepKnobs(m_Ramp, mod, i, value) || i == 0 || modulated;
        const float decay = value[0], amount = value[1], delay = value[2], loop = value[3];

        if (trigger) {
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                if ((status & 0xF0) == kStatusNoteOn) {
                    if (d2 > 0 && NoteEventForVoice(flags, kind, m_iVoiceNumber)) m_bRestart = 1;
                } else if (status == kStatusController && d1 == kControllerAllNotesOff) {
                    Reset();
                    changed = true;   // the rates were cleared
                }
            };
            ReadFrameEvents(events, m_iEventCursor, i, n, n, untilEvent, onEvent);
        }

        if (m_bRestart) {
            m_iStage = kStageDelay;
            m_bRestart = 0;
            m_fLoopPhase = 0.0f;
        }

        // The rates follow the knobs (recomputed only when one of them moved).
        if (changed) {
            float l2 = loop * loop;
            m_fLoopRate = 0.0f;
            if (l2 >= 1e-5f) {
                if (sync) {
                    float period = std::trunc(l2 * gridsPerUnit) * grid;
                    m_fLoopRate = (period > 0.0f && std::isfinite(period)) ? 1.0f / period : 0.0f;
                } else {
                    m_fLoopRate = 1.0f / (l2 * frames);
                }
            }
            float de2 = delay * delay, dc2 = decay * decay;
            m_fDelayRate = 1.0f / ((de2 > 1e-5f ? de2 : 1e-5f) * frames);
            float fall = 1.0f / ((dc2 > 1e-5f ? dc2 : 1e-5f) * frames);
            // The fall never outlasts the loop period.
            m_fDecayRate = fall > m_fLoopRate ? fall : m_fLoopRate;
        }

        switch (m_iStage) {
        case kStageDelay:
            m_fStartLevel = 1.0f;
            if (delay == 0.0f) {
                m_iStage = kStageFalling;
                m_fPhase = 0.0f;
            } else {
                m_fLevel = 0.0f;
                m_fPhase += m_fDelayRate;
                if (m_fPhase >= 1.0f) {
                    m_iStage = kStageFalling;
                    m_fPhase = 0.0f;
                }
            }
            break;
        case kStageFalling:
            m_fPhase += m_fDecayRate;
            // 1 - phase^shape with the engine's fast power.
            m_fLevel = m_fStartLevel - exp2a(shape * log2a(m_fPhase)) * m_fStartLevel;
            if (m_fPhase >= 1.0f) {
                m_fPhase = 0.0f;
                m_iStage = kStageFinished;
            }
            break;
        default: break;
        }

        if (m_fLoopRate != 0.0f) {
            m_fLoopPhase += m_fLoopRate;
            if (m_fLoopPhase > 1.0f) m_bRestart = 1;
        }

        m_fSmoothed += (m_fLevel - m_fSmoothed) * smoothing;
        float v = 2.0f * m_fSmoothed - 1.0f;
        if (invert) v = -v;
        out[i] = (bipolar ? v : 0.5f * v - 0.5f) * amount;

        // A finished fall that does not loop, with the knobs holding still, no event left in the
        // block and the smoother at its fixed point, repeats this frame to the end of the block.
        if (i + 1 < n && i >= steadyFrom && m_iStage != kStageDelay && m_iStage != kStageFalling &&
            m_fLoopRate == 0.0f && !m_bRestart && (!trigger || untilEvent >= n - 1 - i) && !m_Ramp[0].IsRunning() &&
            !m_Ramp[1].IsRunning() && !m_Ramp[2].IsRunning() && !m_Ramp[3].IsRunning() &&
            KRamp::SameBits(m_fSmoothed + (m_fLevel - m_fSmoothed) * smoothing, m_fSmoothed)) {
            const float x = out[i];
            FillTailFast(out, i + 1, n, x);
            break;
        }
    }

    ApplyOutputGain(n);
    if (IsTwin()) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
