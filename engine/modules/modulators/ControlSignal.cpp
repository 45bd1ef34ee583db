/*
 * Renders one selected source as a control signal, frame by frame. Each frame steps the knobs,
 * takes in the notes due at that frame, reads the source, smooths it and then shapes it into the
 * output. Notes update the held count and last note whichever source is selected, and these
 * persist across blocks together with the smoother state until Reset.
 */
#include "ControlSignal.h"

#include <cstring>

#include "FastMath.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "MidiControl.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

constexpr float kInv127 = 0.007874016f;

// The sample of a received signal for frame i: the signal advances by its oversampling factor
// per frame; a read past its block takes its last sample.
float ReceivedSample(const CSignalBuffer* s, int i)
{
    // With a factor of 4, frame 10 reads sample 40; a factor of 0 or less counts as 1.
    int step = s->m_iOversampling > 0 ? s->m_iOversampling : 1;
    long pos = (long)i * step;
    int last = s->m_iCapacity - 1;
    if (pos > last) pos = last;
    return pos >= 0 ? s->m_pLeft[pos] : 0.0f;
}

constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CControlSignal::m_pScale, "Scale", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CControlSignal::m_pPolarity, "Polarity", nullptr, kParamKnob, -1.0f, 1.0f, 1.0f),
    Param(&CControlSignal::m_pBias, "Bias", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CControlSignal::m_pSmooth, "Smooth", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CControlSignal::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CControlSignal::m_pSignal, "Signal", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
};

}   // namespace

CControlSignal::CControlSignal()
{
    MakeParams(kParams);

    for (KRamp& r : m_Ramp) r.Init(64);
    m_bSource = 1;   // renders without inputs
    FinishModule("Control", "Control", kMachineModulator);
}

void CControlSignal::Reset()
{
    CMachine::Reset();
    m_iHeldCount = 0;
    m_fLastNote = 0.0f;
    m_fSmoothed = 0.0f;
}

CSignalBuffer* CControlSignal::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return ClearOutput(n);   // a parameter could not be created
    for (KRamp& r : m_Ramp) r.SetSteps(kKnobSteps);

    float* out = GetOutputBuffer(n);
    if (!out) return EndProcess();
    const int len = m_pOutput ? m_pOutput->m_iLength : 0;

    CParam* knobs[4] = {m_pScale, m_pPolarity, m_pBias, m_pSmooth};
    TargetKnobs(*this, m_Ramp, knobs, 4, n);
    EvaluateOutputLevel(n);

    const int source = ClampedIndex(m_pSignal->m_fValue, -1, kNone);
    // Switch values that match no source leave here, before any note is read or the smoother
    // moves.
    if (source < kFrequency || source > kNote) {
        // No source selected: the block is silent.
        std::memset(out, 0, sizeof(float) * (size_t)len);
        ApplyOutputGain(n);
        return EndProcess();
    }

    const float range = m_pBipolar->m_fValue != 0.0f ? 2.0f : 1.0f;
    const bool bipolar = m_pBipolar->m_fValue != 0.0f;
    const float* mod[4];
    KnobCursors(*this, mod, 4);

    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    // An unset sample rate falls back to the default, which keeps the division below finite.
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float invRate = 1.0f / (float)rate;

    const CSignalBuffer* pitch = m_bHasPitchSignal && m_pPitchSignal ? m_pPitchSignal : nullptr;
    const CSignalBuffer* phase = m_bHasTriggerSignal && m_pTriggerSignal ? m_pTriggerSignal : nullptr;
    // A signal without data or samples counts as absent, so its source reads 0 and ReceivedSample
    // never meets a null pointer.
    if (pitch && (!pitch->m_pLeft || pitch->m_iCapacity < 1)) pitch = nullptr;
    if (phase && (!phase->m_pLeft || phase->m_iCapacity < 1)) phase = nullptr;

    float c = 0.0f;
    for (int i = 0; i < len; i++) {
        // 1. Knobs, and the smoothing coefficient when one of them moved.
        float value[4];
        // StepKnobs must stay first in this condition: the || would otherwise skip it, leaving
        // value unset and the ramps standing still. Frame 0 forces the first computation of c.
        const bool changed = StepKnobs(m_Ramp, mod, i, value) || i == 0 || mod[3] != nullptr;
        const float scale = value[0], polarity = value[1], bias = value[2], smooth = value[3];
        if (changed) c = CMidiControl::SmoothingCoefficient(smooth, invRate);

        // 2. Notes of this frame.
        auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
            if ((status & 0xF0) == kStatusNoteOn && NoteEventForVoice(flags, kind, m_iVoiceNumber)) {
                // A note-on with velocity 0 counts as a release. The last note is kept after it,
                // so "Note" holds its value; note 60 gives about 0.472.
                if (d2 > 0) {
                    m_fLastNote = (float)d1 * kInv127;
                    if (m_iHeldCount < 0x7FFFFFFF) m_iHeldCount++;
                } else if (m_iHeldCount > -0x7FFFFFFF) {
                    m_iHeldCount--;
                }
            }
        };
        ReadFrameEvents(events, m_iEventCursor, i, n, len, untilEvent, onEvent);

        // 3. The source.
        float x = 0.0f;
        switch (source) {
        case kFrequency:
            if (pitch) x = 0.1f * log2a(ReceivedSample(pitch, i));
            break;
        case kPhase:
            if (phase) x = ReceivedSample(phase, i) * 0.5f + 0.5f;
            break;
        // Overlapping notes keep the gate at 1 until the count drops below 1, so releasing one of
        // two held notes changes nothing.
        case kTrigger: x = m_iHeldCount >= 1 ? 1.0f : 0.0f; break;
        default: x = m_fLastNote; break;
        }

        // 4. Smoothing.
        if (c < 0.5f) x = m_fSmoothed + (x - m_fSmoothed) * c;
        m_fSmoothed = x;

        // 5. Scale, range, polarity and bias.
        float v = m_fSmoothed * scale;
        // Polarity does not affect the bias. With v = 0.75, polarity -1 and bias 0.1, bipolar
        // gives 0.2 - 0.5 = -0.3 and unipolar 0.1 - 0.75 = -0.65.
        out[i] = bias * range + (bipolar ? 2.0f * v - 1.0f : v) * polarity;
    }

    ApplyOutputGain(n);
    return EndProcess();
}
