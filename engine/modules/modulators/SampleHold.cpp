/*
 * Turns an input signal into a stepped modulation signal: a clock adds up per frame, and when it
 * reaches 1 the current input value becomes the new target. GetData advances the clock, shapes the
 * move from the old value to the new one and mixes in the input. For stereo output a twin instance
 * renders the right channel from the input its master pulled, so the master has to pull it first.
 * Clock, start, target and held value carry over between blocks until Reset clears them.
 */
#include "SampleHold.h"

#include <cmath>

#include "MidiEvents.h"
#include "ModulatorRate.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

// "Rate" shows the tempo-aware rate text.
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CSampleHold::m_pRate, "Rate", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.25f)
        .Display(kDisplayRateMapped, 0.0f, 1000.1f),
    Param(&CSampleHold::m_pCurve, "Curve", nullptr, kParamKnob | kParamStereoPair, -1.0f, 1.0f, -1.0f),
    Param(&CSampleHold::m_pPhase, "Phase", nullptr, kParamKnob | kParamStereoPair, -1.0f, 1.0f, 0.0f),
    Param(&CSampleHold::m_pAmount, "Amount", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f),
    Param(&CSampleHold::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CSampleHold::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CSampleHold::m_pSlew, "Slew", nullptr, kParamKindSwitch, 0.0f, 3.0f, 2.0f),
};

}   // namespace

CSampleHold::CSampleHold()
{
    MakeParams(kParams);

    for (KRamp& r : m_Ramp) r.Init(64);
    m_fClockStep = 0.0f;
    m_fShape = 1e-6f;
    m_fWet = 1.0f;
    m_fDry = 0.0f;
    m_pInput = nullptr;
    m_iInputCount = 0;
    m_fAmounts[0] = 1.0f;

    m_bSource = 0;   // silent without an input
    FinishModule("S&H", "S&H", kMachineStereoChoice | kMachineModulator);
}

// Also runs inside the frame loop on All Notes Off: start, target and clock become 0, so the held
// part is 0 until the next tick.
void CSampleHold::Reset()
{
    CMachine::Reset();
    m_iHeldCount = 0;
    m_fCurrent = 0.0f;
    m_fTarget = 0.0f;
    m_fClock = 0.0f;
    m_fStart = 0.0f;
}

CSignalBuffer* CSampleHold::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return IsTwin() ? nullptr : ClearOutput(n);

    if (!IsTwin() && !m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);
    // Hands the twin its master's clock when the layout changes, so both channels start in step.
    if (m_pTwin && m_bLayoutChanged && m_pOutput && m_pOutput->m_iChannels == 2)
        static_cast<CSampleHold*>(m_pTwin)->m_fClock = m_fClock;

    // The input: the twin samples the right channel of its master's input.
    const float* in = nullptr;
    int inFrames = 0;
    if (IsTwin()) {
        CSignalBuffer* mi = m_pMaster ? static_cast<CSampleHold*>(m_pMaster)->m_pInput : nullptr;
        if (mi) {
            in = mi->m_pRight;
            inFrames = mi->m_iLength;
        }
    } else {
        m_pInput = ProcessInput(n);
        if (m_pInput) {
            in = m_pInput->m_pLeft;
            inFrames = m_pInput->m_iLength;
        }
    }

    float* out = GetOutputBuffer(n);
    if (!out) return IsTwin() ? nullptr : EndProcess();

    m_Ramp[kRampRate].SetTarget(ClampValue(GetParamSignal(0, m_pRate, n), 0.0f, 1.0f));
    m_Ramp[kRampCurve].SetTarget(ClampValue(GetParamSignal(1, m_pCurve, n), -1.0f, 1.0f));
    m_Ramp[kRampPhase].SetTarget(ClampValue(GetParamSignal(2, m_pPhase, n), -1.0f, 1.0f));
    m_Ramp[kRampAmount].SetTarget(ClampValue(GetParamSignal(3, m_pAmount, n), 0.0f, 1.0f));

    EvaluateOutputLevel(n);
    ProcessChained(n);

    const bool sync = m_pSync->m_fValue != 0.0f;
    m_pRate->m_iPower = sync ? 1 : 0;   // the rate text's tempo-sync indicator
    const bool trigger = m_pTrigger->m_fValue != 0.0f;
    const int slew = ClampedIndex(m_pSlew->m_fValue, kSlewUp, kSlewNone);
    const float* mod[kRampCount];
    const bool anyMod = KnobCursors(*this, mod, kRampCount);
    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;

    const int sampleRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float sr = (float)sampleRate;

    for (int i = 0; i < n; i++) {
        if (trigger) {
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                if ((status & 0xF0) == kStatusNoteOn) {
                    if (NoteEventForVoice(flags, kind, m_iVoiceNumber)) {
                        if (d2 >= 1) {
                            // A clock of 1 makes the test further down tick on this same frame. A
                            // legato note (flag bit 0 set while another is held) leaves the clock
                            // as it is.
                            if (!((flags & 1) && m_iHeldCount >= 1)) m_fClock = 1.0f;
                            m_iHeldCount++;
                        } else {
                            m_iHeldCount--;
                        }
                    }
                } else if (status == kStatusController && d1 == kControllerAllNotesOff) {
                    Reset();
                }
            };
            ReadFrameEvents(events, m_iEventCursor, i, n, n, untilEvent, onEvent);
        }

        bool changed = i == 0 || anyMod;
        for (KRamp& r : m_Ramp) {
            // IsRunning is read before Advance, so the frame that takes a ramp's last step still
            // recomputes the values.
            if (r.IsRunning()) changed = true;
            r.Advance();
        }
        float phase = m_Ramp[kRampPhase].m_fValue;
        if (mod[kRampPhase]) phase = ClampValue(mod[kRampPhase][i], -1.0f, 1.0f);
        if (changed) {
            const float rateKnob = mod[kRampRate] ? mod[kRampRate][i] : m_Ramp[kRampRate].m_fValue;
            const float curve = mod[kRampCurve] ? mod[kRampCurve][i] : m_Ramp[kRampCurve].m_fValue;
            const float amount = mod[kRampAmount] ? mod[kRampAmount][i] : m_Ramp[kRampAmount].m_fValue;
            float rate = std::fmax(1000.0f * ModRateCurve(rateKnob), 1e-8f);
            // ModTempoSnap gets the rate as cycles per 8192 frames: 2 Hz at 48000 Hz is passed as
            // about 0.341, and the result is scaled back to Hz.
            if (sync) rate = ModTempoSnap(rate * 8192.0f / sr) * sr / 8192.0f;
            // Keeps c off 0 and 1: at 1 the division for S would be by zero, and at 0 the glide
            // would be 0 / 0 when R is 0.
            m_fShape = ClampValue(curve * 0.5f + 0.5f, 1e-6f, 0.999999f);
            m_fWet = amount;
            m_fDry = 1.0f - amount;
            // At most one tick per frame: faster clocks tick every frame.
            m_fClockStep = ClampValue(rate / sr, 0.0f, 1.0f);
        }

        const float x = i < inFrames && in ? in[i] : 0.0f;
        m_fClock += m_fClockStep;
        if (m_fClock >= 1.0f) {
            // Keeps the overshoot, so the rate holds on average: steps of 0.3 run 0.3, 0.6, 0.9,
            // 1.2 and go on from 0.2.
            m_fClock -= 1.0f;
            m_fStart = m_fCurrent;
            m_fTarget = x;
        }

        // Phase shifts the glide by up to half a cycle and leaves the ticks alone. One wrap is
        // enough: phase 1 with the clock at 0.75 gives 1.25, then 0.25.
        float R = phase * 0.5f + m_fClock;
        if (R > 1.0f)
            R -= 1.0f;
        else if (R < 0.0f)
            R += 1.0f;
        // S equals c / (c - 1), which makes g pass 1 - c at mid-glide: c = 0.5 gives S = -1 and g
        // = R, a straight line; c = 0.75 gives S = -3 and g = 0.25 at R = 0.5.
        const float S = 1.0f / (m_fShape - 1.0f) + 1.0f;
        const float g = R / (R - S + R * S);
        const float glided = m_fStart + (m_fTarget - m_fStart) * g;
        switch (slew) {
        case kSlewUp: m_fCurrent = m_fTarget > m_fStart ? glided : m_fTarget; break;
        case kSlewDown: m_fCurrent = !(m_fTarget >= m_fStart) ? glided : m_fTarget; break;
        case kSlewBoth: m_fCurrent = glided; break;
        default: m_fCurrent = m_fTarget; break;
        }
        out[i] = m_fCurrent * m_fWet + x * m_fDry;
    }

    ApplyOutputGain(n);
    if (IsTwin()) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
