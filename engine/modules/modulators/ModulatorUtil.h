#pragma once
// Small helpers shared by the note-driven modulator modules: the "Out" row, note-event
// addressing and reading, the output mapping of the envelopes and the engine words they read
// while rendering.
#include <cstdint>
#include <new>

#include "HostTiming.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "Ramp.h"

// A modulator's "Out": its level spans -1..1 (the first row of each modulator's table).
constexpr ParamTableRow kModulatorOutRow =
    Param(&CMachine::m_pOut, "Out", nullptr, kParamKnob | kParamLevel, -1.0f, 1.0f, 1.0f).Existing();

// Whether a note event belongs to the voice a module renders: an allocator's voice event
// (flag bit value 2) whose kind byte is that voice number plus one, or a host note event
// (flag bit clear, kind byte -1).
inline bool NoteEventForVoice(uint8_t flags, int8_t kind, int voiceNumber)
{
    if (flags & 2) return (int)kind - 1 == voiceNumber;
    return kind == -1;
}

// Reads the events of frame i inside a render loop. untilEvent counts the frames to the next
// event: when it is 0, every event of the frame goes to handle(data1, data2, kind, flags,
// status) in list order (a list that runs out sets it to `end`, ending the block's reading);
// then the frame is counted. frames is the block length the distances are measured in.
template <class Handle>
inline void ReadFrameEvents(CMidiEvents* events, int& cursor, int i, int frames, int end, int& untilEvent,
                            Handle&& handle)
{
    if (untilEvent == 0 && events) {
        do {
            uint8_t d1 = 0, flags = 0, status = 0;
            int8_t d2 = 0, kind = 0;
            if (!events->GetEvent(cursor, &d1, &d2, &kind, &flags, &status)) {
                untilEvent = end;
                break;
            }
            handle(d1, d2, kind, flags, status);
            untilEvent = events->GetNextEventOffset(cursor, i, frames, true);
        } while (untilEvent == 0);
    }
    untilEvent--;
}

// The envelopes' output mapping of a level 0..1: inverted first when asked, then -1..0
// (unipolar) or -1..1 (bipolar).
inline float MapLevel(float level, bool invert, bool bipolar)
{
    const float v = invert ? 1.0f - level : level;
    return (bipolar ? 2.0f * v : v) - 1.0f;
}

// The "Out" level of frame i: its per-sample signal when modulated, else the next step of its
// ramp.
inline float OutLevelAt(KRamp& ramp, const float* level, int i)
{
    if (level) return level[i];
    ramp.Advance();
    return ramp.m_fValue;
}

// A note-on (velocity above 0) into a table of held notes (velocity by note number) and their
// count.
inline void HoldNote(uint8_t* table, int& held, uint8_t note, int8_t velocity)
{
    if (table[note] == 0) held++;
    table[note] = (uint8_t)velocity;
}

// A note-off into the table: true when it let go of the last held note (the count is then 0),
// false for a note that was not held or while others still are.
inline bool ReleaseNote(uint8_t* table, int& held, uint8_t note)
{
    if (table[note] == 0) return false;
    table[note] = 0;
    if (--held > 0) return false;
    held = 0;
    return true;
}

// Status bytes the modulators react to.
constexpr int kStatusNoteOn = 0x90;
constexpr int kStatusController = 0xB0;
constexpr int kControllerAllNotesOff = 123;

// The second copy of the engine sample rate, as the envelope modules read it; a rate the host
// has not set (zero or negative) counts as the default.
inline int EnvelopeSampleRate()
{
    return g_iSampleRate2 > 0 ? g_iSampleRate2 : kDefaultSampleRate;
}

// An int kept within [lo, hi].
inline int ClampInt(int x, int lo, int hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// A float kept within [lo, hi]; NaN gives lo.
inline float ClampValue(float x, float lo, float hi)
{
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

// After a gap in the blocks the ramps jump to their targets; a stereo twin takes its master's
// ramps (masterRamps) instead, so that both channels go on alike.
template <int N>
inline void CatchUpRamps(KRamp (&ramps)[N], const KRamp* masterRamps)
{
    if (masterRamps) {
        for (int k = 0; k < N; k++) {
            ramps[k].m_iRemaining = masterRamps[k].m_iRemaining;
            ramps[k].m_fIncrement = masterRamps[k].m_fIncrement;
            ramps[k].m_fTarget = masterRamps[k].m_fTarget;
            ramps[k].m_fValue = masterRamps[k].m_fValue;
        }
    } else {
        for (KRamp& r : ramps) r.SetIdle();
    }
}

// The block's signal of each knob (knobs[k] in modulation slot k) as the target of ramps[k],
// held in the knob's range.
inline void TargetKnobs(CMachine& m, KRamp* ramps, CParam* const* knobs, int count, int n)
{
    for (int k = 0; k < count; k++) {
        float v = m.GetParamSignal(k, knobs[k], n);
        ramps[k].SetTarget(ClampValue(v, knobs[k]->m_fMin, knobs[k]->m_fMax));
    }
}

// The per-sample modulation of slots 0..count-1 into mod (null where a slot has none); true
// when any slot has one.
inline bool KnobCursors(const CMachine& m, const float** mod, int count)
{
    bool any = false;
    for (int k = 0; k < count; k++) {
        mod[k] = m.m_bParamModulated[k] ? m.m_pParamCursor[k] : nullptr;
        if (mod[k]) any = true;
    }
    return any;
}

// Frame i's value of each knob: every ramp takes its step, and a knob's value is its
// modulation of the frame where it has one (held in the range of limits[k] when limits is
// given), else its ramp's. True when any ramp was still running before the step.
template <int N>
inline bool StepKnobs(KRamp* ramps, const float* const (&mod)[N], int i, float (&value)[N],
                      CParam* const* limits = nullptr)
{
    bool running = false;
    for (int k = 0; k < N; k++) {
        if (ramps[k].IsRunning()) running = true;
        ramps[k].Advance();
        if (!mod[k])
            value[k] = ramps[k].m_fValue;
        else
            value[k] = limits ? ClampValue(mod[k][i], limits[k]->m_fMin, limits[k]->m_fMax) : mod[k][i];
    }
    return running;
}

// What a block of the breakpoint modulators ("Envelope", "Step") holds for every frame, as
// BeginBreakpointBlock fills it: the output and its frames, the events, the trigger, the
// "Bipolar", "Inv" and click smoothing switches, and the per-sample signals of the kKnobs knobs
// and of the "Out" level (null where one is not modulated).
template <int kKnobs>
struct BreakpointBlock {
    float* out;
    int n;
    CMidiEvents* events;
    bool trigger, bipolar, invert, smooth;
    const float* mod[kKnobs];
    const float* level;
};

// The start of a block of the breakpoint modulators ("Breakpoint Envelope", "Step"): knob k's
// signal (modulation slot k) becomes the target of ramp k, held in the knob's range; the output
// level is evaluated; b takes the output and its `frames`, the events (the distance to the first
// counted), the trigger, the "Bipolar", "Inv" and "Click" switches and the modulation cursors of
// the knobs and of the output level (slot outSlot).
template <class Module, class Block>
inline void BeginBreakpointBlock(Module& m, Block& b, float* out, int frames, bool trigger, CParam* const* knobs,
                                 int count, int n, int outSlot)
{
    TargetKnobs(m, m.m_Ramp, knobs, count, n);
    m.EvaluateOutputLevel(n);
    CMidiEvents* events = m.GetEvents();
    m.m_iUntilEvent = events ? events->GetNextEventOffset(m.m_iEventCursor, 0, frames, true) : frames;
    b.out = out;
    b.n = frames;
    b.events = events;
    b.trigger = trigger;
    b.bipolar = m.m_pBipolar->m_fValue != 0.0f;
    b.invert = m.m_pInv->m_fValue != 0.0f;
    b.smooth = m.m_pClick->m_fValue == 0.0f;
    KnobCursors(m, b.mod, count);
    b.level = m.m_bParamModulated[outSlot] ? m.m_pParamCursor[outSlot] : nullptr;
}

// The end of a frame of the breakpoint modulators: the play position advances (held at the end
// of the curve), and the frame's value goes out mapped as MapLevel does, smoothed against clicks
// when b asks for it (clickKeep the part of a change taken per frame), at amp x 2 x the "Out"
// level.
template <class Module, class Block>
inline void EndBreakpointFrame(Module& m, Block& b, int i, float value, float amp, float clickKeep)
{
    m.m_fPosition += m.m_fIncrement;
    if (m.m_fPosition > 1.0f) m.m_fPosition = 1.0f;
    float o = MapLevel(value, b.invert, b.bipolar);
    if (b.smooth) o = m.m_fClick + (o - m.m_fClick) * clickKeep;
    m.m_fClick = o;
    b.out[i] = amp * 2.0f * o * OutLevelAt(m.m_OutRamp, b.level, i);
}
