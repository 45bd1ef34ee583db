/*
 * Renders a control signal from the last accepted note-on. GetData sets up the knobs and event
 * cursor for the block, then for each frame steps the knobs, reads the events due and only then
 * computes the output. The note and velocity parts live in members, so a value holds across blocks
 * until another note-on, a reset or a switched-off Trigger replaces it.
 */
#include "Velocity.h"

#include "MidiEvents.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

constexpr float kInv127 = 0.007874016f;

constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CVelocity::m_pNote, "Note", "Note scale", kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CVelocity::m_pVelocity, "Velocity", "Velocity scale", kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CVelocity::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CVelocity::m_pMix, "Mix", "Mix (Note/Velo)", kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CVelocity::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CVelocity::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CVelocity::m_pRamp, "Ramp", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CVelocity::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CVelocity::CVelocity()
{
    MakeParams(kParams);

    for (KRamp& r : m_Ramp) r.Init(64);
    m_bSource = 1;   // renders without inputs
    FinishModule("MidiTrig", "MidiTrig", kMachineModulator);
}

void CVelocity::Reset()
{
    CMachine::Reset();
    m_fVelocityValue = 0.0f;
    m_fNoteValue = 0.0f;
    m_fGlide = 0.0f;
}

CSignalBuffer* CVelocity::GetData(int n)
{
    const bool trigger = ClampedIndex(m_pTrigger ? m_pTrigger->m_fValue : 0.0f, -1, 1) != 0;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return ClearOutput(n);   // a parameter could not be created
    const bool bipolar = m_pBipolar->m_fValue == 1.0f;
    const bool ramp = m_pRamp->m_fValue == 1.0f;
    const bool invert = m_pInv->m_fValue == 1.0f;

    float* out = GetOutputBuffer(n);
    if (!out) return EndProcess();
    const int len = m_pOutput ? m_pOutput->m_iLength : 0;

    // This order must match m_Ramp and the unpacking of value[] below; it differs from the
    // parameter table, where Amount precedes Mix.
    CParam* knobs[4] = {m_pNote, m_pVelocity, m_pMix, m_pAmount};
    TargetKnobs(*this, m_Ramp, knobs, 4, n);
    EvaluateOutputLevel(n);
    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;

    const float range = bipolar ? 4.0f : 2.0f;
    const float* mod[4];
    KnobCursors(*this, mod, 4);
    const float* level = m_bParamModulated[kOutSlot] ? m_pParamCursor[kOutSlot] : nullptr;

    for (int i = 0; i < len; i++) {
        float value[4];
        StepKnobs(m_Ramp, mod, i, value);
        const float note = value[0], velocity = value[1], mix = value[2], amount = value[3];

        // Without Trigger the mix below reduces to the Mix knob itself, and note-ons are ignored.
        if (!trigger) {
            m_fVelocityValue = 1.0f;
            m_fNoteValue = 0.0f;
        }
        // Note and Velocity are applied here, once per note-on, so turning them later leaves a
        // held value alone, while Mix and Amount act on every frame.
        auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
            if ((status & 0xF0) == kStatusNoteOn) {
                if (d2 > 0 && trigger && NoteEventForVoice(flags, kind, m_iVoiceNumber)) {
                    m_fNoteValue = note * (float)d1 * kInv127;
                    // Velocity fades toward full level: at 0.5, a data byte of 64 gives 0.5 *
                    // 0.504 + 0.5 = 0.752.
                    m_fVelocityValue = velocity * ((float)d2 * kInv127) + (1.0f - velocity);
                }
            } else if (status == kStatusController && d1 == kControllerAllNotesOff) {
                Reset();
            }
        };
        ReadFrameEvents(events, m_iEventCursor, i, n, len, untilEvent, onEvent);

        float m = m_fNoteValue + mix * (m_fVelocityValue - m_fNoteValue);
        // Amount 0 gives a constant 1, not 0.
        float a = amount * m + (1.0f - amount);
        if (ramp)
            m_fGlide += (a - m_fGlide) * kGlide;
        else
            m_fGlide = a;
        // Inverting after the glide keeps m_fGlide unaffected by the switch.
        float v = invert ? 1.0f - m_fGlide : m_fGlide;
        const float g = OutLevelAt(m_OutRamp, level, i);
        // For v = 0.75 this gives 1.0 bipolar or -0.5 unipolar, before the level.
        out[i] = (v * range - 2.0f) * g;
    }
    return EndProcess();
}
