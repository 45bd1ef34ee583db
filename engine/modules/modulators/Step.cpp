/*
 * Plays a looping or one-shot row of steps as a modulation signal. GetData sets up a block: it
 * works out the cycle length in frames from the tempo, brings up the selected pattern and derives
 * the position; RenderFrames then handles notes, finds the current step and produces the frames.
 * Patterns belong to the master, and voices read them through m_ppPatternSource. The place in the
 * cycle is kept both as the float m_fPosition and as the integer m_lFrameCounter, and code that
 * moves one has to keep the other in step.
 */
#include "Step.h"

#include <cmath>
#include <cstring>
#include <new>

#include "BreakpointUtil.h"
#include "EnvelopeCurve.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

const int CStep::kTempoNumerator[kTempoCount] = {1, 1, 1, 1, 1, 3, 3, 1, 1, 1, 3, 1};
const int CStep::kTempoDenominator[kTempoCount] = {1, 2, 4, 8, 16, 8, 16, 6, 12, 3, 4, 32};
const char* const CStep::kTempoLabels[kTempoCount] = {" 1/1",  " 1/2", " 1/4",  " 1/8", " 1/16", " 3/8",
                                                      " 3/16", " 1/6", " 1/12", " 1/3", " 3/4",  " 1/32"};

namespace {

constexpr float kClickKeep = 0.1f;   // click smoothing: the part of a change taken per frame
constexpr int kMaxSteps = 32;
// Host tempos are taken in thousandths of a beat per minute, between 1 and 999 BPM.
constexpr int64_t kMinTempoMilli = 1000;
constexpr int64_t kMaxTempoMilli = 999000;

int EngineSampleRate()
{
    return g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
}

// "Steptime" is shown in ms once the tempo is known.
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CStep::m_pAmp, "Amp", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CStep::m_pSteptime, "Steptime", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CStep::m_pSlope, "Slope", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CStep::m_pLoop, "Loop", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CStep::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStep::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CStep::m_pSteps, "Steps", nullptr, kParamKindCode3, 1.0f, 32.0f, 8.0f),
    Param(&CStep::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStep::m_pSnap, "Snap", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStep::m_pSmooth, "Smooth", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStep::m_pTempo, "Tempo", nullptr, kParamKindSwitch, 0.0f, 11.0f, 2.0f),
    Param(&CStep::m_pClick, "Clk", "Click", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CStep::m_pPattern, "Pattern", nullptr, kParamKindSwitch, 0.0f, 7.0f, 0.0f),
};

}   // namespace

// The knobs: Amp, Steptime, Slope.
struct CStep::Block : BreakpointBlock<3> {
    bool glideToNext;
    int steps;   // S, also the loop end marker
    float grid;   // quantisation grid (-1 = none)
    int64_t cycleFrames;   // D, whole frames of the block's loop cycle
    const CEnvelopeContainer* pattern;   // null: nothing to play (rests at 0)
};

CStep::CStep()
{
    MakeParams(kParams);
    for (CEnvelopeContainer*& slot : m_pPatterns) slot = nullptr;
    for (CEnvelopeContainer*& spare : m_pSpare) spare = nullptr;
    m_pPatterns[0] = new (std::nothrow) CEnvelopeContainer;
    m_bPatternMade = m_pPatterns[0] != nullptr;
    if (m_pPatterns[0]) InitPattern(*m_pPatterns[0]);
    FillSpares();
    m_ppPatternSource = m_pPatterns;

    for (KRamp& r : m_Ramp) r.Init(64);
    m_fIncrement = 0.0f;
    m_bLoopEnabled = 1;
    m_fCurveAmount = 0.0f;
    m_bSlopeChanged = 1;
    m_bFreeRun = 0;
    m_iUntilEvent = 0;

    m_iVersion = 1;
    m_bSource = 1;   // renders without inputs
    FinishModule("Step", "Step", kMachineModulator);
}

CStep::~CStep()
{
    // Frees this module's own slots; those a voice reads through m_ppPatternSource belong to its
    // master and are left alone.
    DeletePatterns();
    for (CEnvelopeContainer*& spare : m_pSpare) {
        delete spare;
        spare = nullptr;
    }
}

// Allocates a container for each slot that has neither a pattern nor a spare, so that GetData can
// bring up a pattern later without allocating while it renders. It has to run after slots are
// emptied, as CopyParams and Load do. A failed allocation leaves null, and the slot then rests at
// 0.
void CStep::FillSpares()
{
    for (int i = 0; i < kPatternSlots; i++)
        if (!m_pPatterns[i] && !m_pSpare[i]) m_pSpare[i] = new (std::nothrow) CEnvelopeContainer;
}

void CStep::DeletePatterns()
{
    for (CEnvelopeContainer*& slot : m_pPatterns) {
        delete slot;
        slot = nullptr;
    }
}

void CStep::InitPattern(CEnvelopeContainer& c)
{
    for (int i = 0; i < kPatternPoints; i++) {
        c.m_Points[i][0] = (float)i / (float)kPatternPoints;
        c.m_Points[i][1] = 1.0f;
        c.m_Points[i][2] = 1.0f;
        c.m_Points[i][3] = 0.75f;
    }
    c.m_Points[kPatternPoints][0] = 1.0f;
    c.m_Points[kPatternPoints][1] = 0.0f;
    c.m_Points[kPatternPoints][2] = 1.0f;
    c.m_Points[kPatternPoints][3] = 0.75f;
    c.m_iCount = kPatternPoints;
    c.m_iMarker1 = 2;
    c.m_iMarker2 = 2;
    c.m_fGrid = -1.0f;
}

CEnvelopeContainer* CStep::Pattern(int slot) const
{
    if (slot < 0 || slot >= kPatternSlots || !m_ppPatternSource) return nullptr;
    return m_ppPatternSource[slot];
}

void CStep::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    // Takes the address of the slot array, not of a pattern, so a pattern the master creates or
    // replaces later is what the voice reads in its next block.
    if (CStep* m = dynamic_cast<CStep*>(master)) m_ppPatternSource = m->m_pPatterns;
}

void CStep::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    CStep* o = dynamic_cast<CStep*>(other);
    // Copying from itself would delete each pattern before reading it.
    if (!o || o == this) return;
    for (int i = 0; i < kPatternSlots; i++) {
        delete m_pPatterns[i];
        m_pPatterns[i] = nullptr;
        if (!o->m_pPatterns[i]) continue;
        m_pPatterns[i] = new (std::nothrow) CEnvelopeContainer;
        if (m_pPatterns[i]) CopyContainerData(*m_pPatterns[i], *o->m_pPatterns[i]);
    }
    FillSpares();
}

// The order is pattern 0, the module, then for each further slot a presence word followed by the
// pattern if there is one. Load depends on this order.
void CStep::Save(CStorage* storage)
{
    if (m_pPatterns[0]) {
        m_pPatterns[0]->Save(storage);
    } else {
        // Pattern 0 has no presence word, so a default one is written in its place to keep the
        // layout readable.
        CEnvelopeContainer empty;
        InitPattern(empty);
        empty.Save(storage);
    }
    CMachine::Save(storage);
    for (int i = 1; i < kPatternSlots; i++) {
        int present = m_pPatterns[i] ? 1 : 0;
        storage->WriteInt(&present);
        if (present) m_pPatterns[i]->Save(storage);
    }
}

void CStep::Load(CStorage* storage)
{
    // Pattern 0 comes first; damaged data leaves the pattern that was there.
    CEnvelopeContainer first;
    if (m_pPatterns[0])
        CopyContainerData(first, *m_pPatterns[0]);
    else
        InitPattern(first);
    first.Load(storage);
    SanitizeContainerPoints(first);
    CMachine::Load(storage);

    DeletePatterns();
    m_pPatterns[0] = new (std::nothrow) CEnvelopeContainer;
    if (m_pPatterns[0]) CopyContainerData(*m_pPatterns[0], first);
    if (m_iLoadedVersion <= 0) {   // version 0 carries one pattern
        FillSpares();
        return;
    }
    for (int i = 1; i < kPatternSlots; i++) {
        int present = 0;
        storage->ReadInt(&present);
        if (storage->ReadFailed()) break;
        if (!present) continue;
        CEnvelopeContainer* c = new (std::nothrow) CEnvelopeContainer;
        // Stops instead of skipping the slot: the stored pattern has not been read, so the next
        // presence word would be taken from its data.
        if (!c) break;
        InitPattern(*c);
        c->Load(storage);
        SanitizeContainerPoints(*c);
        m_pPatterns[i] = c;
    }
    FillSpares();
}

void CStep::Reset()
{
    CMachine::Reset();
    m_bLooping = 0;
    m_fClick = 0.0f;
    std::memset(m_NoteTable, 0, sizeof m_NoteTable);
    m_iHeldCount = 0;
    m_fPosition = 1.0f;
    m_iSegment = kPatternPoints;   // the pattern counts as finished
    m_lFrameCounter = 0;
    m_lCycleRemainder = 0;
    m_iCycleCarry = 0;
    m_lFramesIntoCycle = 0;
    if (m_bParamsMade && m_bPatternMade) {
        // With Trigger off, or when the transport is just starting, the pattern begins at step 0
        // at once; otherwise it waits in the finished state for a note.
        bool transportStart = m_pInstrument && m_pInstrument->m_bStarting;
        if (!(m_pTrigger->m_fValue > 0.0f) || transportStart) {
            m_fPosition = 0.0f;
            m_iSegment = 0;
            m_bLooping = m_pLoop->m_fValue == 1.0f;
        }
    }
    m_iRestartCount = 0;
    m_fRestartPosition = 0.0f;
    // No real cycle length is negative, so the next GetData sees a change and recomputes the frame
    // counter from the position.
    m_fPrevCycleLength = -1.0f;
    m_fCycleLength = 0.0f;
}

void CStep::TransportStop()
{
    if (!m_bParamsMade || !m_bPatternMade) return;
    // A free-running pattern plays to its end when the host transport stops.
    if (!(m_pTrigger->m_fValue > 0.0f) && m_pLoop->m_fValue == 1.0f) m_bLooping = 0;
}

// Gives the cycle length in frames as an exact fraction w / m, so that GetData can carry the
// remainder. A step lasts the tempo fraction of a beat: 8 steps at 1/4, 120 BPM and 48000 Hz give
// w = 23040000000 and m = 480000, which is 48000 frames or 6000 per step.
void CStep::CycleWords(int steps, int tempoIndex, int64_t* w, int64_t* m)
{
    steps = ClampInt(steps, 1, kMaxSteps);
    tempoIndex = ClampInt(tempoIndex, 0, kTempoCount - 1);
    const int64_t rate = EngineSampleRate();
    // The host's step length carries fractional tempos; the tempo word is whole beats.
    int64_t tempo;
    const float stepLength = g_fStepLength;
    // The step length is the frames of a sixteenth note: 48000 * 15 / 6000 = 120 BPM, kept as
    // 120000. Zero, negative or non-finite lengths fall back to the whole-beat tempo.
    if (stepLength > 0.0f && std::isfinite(stepLength))
        tempo = std::llround((double)rate * 15.0 / (double)stepLength * 1000.0);
    else
        tempo = (int64_t)SafeTempo() * 1000;
    // The lower bound also keeps m at 1000 or more, so GetData cannot divide by zero.
    if (tempo < kMinTempoMilli) tempo = kMinTempoMilli;
    if (tempo > kMaxTempoMilli) tempo = kMaxTempoMilli;
    *w = rate * steps * kTempoNumerator[tempoIndex] * 60 * 1000;
    *m = tempo * kTempoDenominator[tempoIndex];
}

// Clears position and frame counter together: while looping, GetData derives the position from the
// counter, so a stale counter would undo the restart at the next block.
void CStep::Restart()
{
    m_fPosition = 0.0f;
    m_iSegment = 0;
    m_lFramesIntoCycle = 0;
    m_lFrameCounter = 0;
    m_iRestartCount += 1;
    m_fRestartPosition = 0.0f;
    m_bLooping = m_bLoopEnabled;
}

void CStep::HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status, int steps)
{
    if ((status & 0xF0) == kStatusNoteOn) {
        if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        if (data2 > 0) {
            // A legato note lets the pattern run on, except from the last step onwards: with 8
            // steps, a legato note in segment 7 restarts it.
            bool legato = (flags & 1) && m_iSegment < steps - 1 && m_iHeldCount >= 1;
            if (!legato) Restart();
            HoldNote(m_NoteTable, m_iHeldCount, data1, data2);
        } else if (data2 == 0) {
            // A release for a note that is not in the table is ignored, so the held count is not
            // lowered for a note that was never counted.
            if (m_NoteTable[data1] == 0) return;
            m_NoteTable[data1] = 0;
            m_iHeldCount--;
        }
    } else if (status == kStatusController && data1 == kControllerAllNotesOff) {
        Reset();
    }
}

// Events are read before the step search, so a note that restarts the pattern takes effect in its
// own frame. Segment and position carry over from frame to frame and between blocks. kQuantise is
// fixed at compile time, which keeps the rounding out of the loop when the grid is -1.
template <bool kQuantise>
void CStep::RenderFrames(Block& b)
{
    const CEnvelopeContainer* pattern = b.pattern;
    const float(*q)[4] = pattern ? pattern->m_Points : nullptr;
    const int count = pattern ? envcurve::UsablePointCount(*pattern) : 0;
    const int loopEnd = b.steps;   // the loop start is step 0

    for (int i = 0; i < b.n; i++) {
        bool slopeMoved = m_Ramp[2].IsRunning();
        for (KRamp& r : m_Ramp) r.Advance();
        if (slopeMoved) m_bSlopeChanged = 1;
        const float amp = b.mod[0] ? b.mod[0][i] : m_Ramp[0].m_fValue;
        const float steptime = b.mod[1] ? b.mod[1][i] : m_Ramp[1].m_fValue;
        float slope = m_Ramp[2].m_fValue;
        if (b.mod[2]) {
            slope = b.mod[2][i];
            m_bSlopeChanged = 1;
        }

        if (b.trigger) {
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                HandleEvent(d1, d2, kind, flags, status, b.steps);
            };
            ReadFrameEvents(b.events, m_iEventCursor, i, b.n, b.n, m_iUntilEvent, onEvent);
        } else if (!m_bFreeRun) {
            // Runs once after Trigger goes off: GetData clears m_bFreeRun while Trigger is on, so
            // switching it off starts the pattern from step 0.
            m_fPosition = 0.0f;
            m_iSegment = 0;
            m_lFramesIntoCycle = 0;
            m_lFrameCounter = 0;
            m_bLooping = m_bLoopEnabled;
            m_bFreeRun = 1;
        }

        if (m_bSlopeChanged) {
            // Positive slopes grow as a square, 0.5 giving 25 and 1 giving 100; zero and negative
            // slopes pass unchanged.
            m_fCurveAmount = slope > 0.0f ? (10.0f * slope) * (10.0f * slope) : slope;
            m_bSlopeChanged = 0;
        }
        const float h = m_fCurveAmount;

        // The value of step j at position t, gliding towards point k after the gate.
        auto inStep = [&](int j, int k, float t) -> float {
            return envcurve::StepValue(q, j, k, t, loopEnd, b.glideToNext, steptime, h);
        };

        float value = 0.0f;   // no pattern or no points: rests at 0
        bool jumped = false;
        if (count > 0) {
            int j = m_iSegment;
            bool settled = false;
            // Reached, for example, when Steps is lowered during play: segment 6 with only 4 steps
            // goes back to the first step.
            if (m_bLooping && j >= loopEnd) {
                j = 0;
                m_fPosition = q[0][0] > 0.0f ? q[0][0] : 0.0f;
                value = q[0][1];
                jumped = true;
            } else if (j < count - 1) {
                const float t = m_fPosition;
                int k = j + 1;
                bool found = false;
                // A loop and not a single test, since the position can pass more than one point at
                // once, for instance when GetData sets it anew for a block.
                while (t >= q[k][0]) {
                    if (m_bLooping && k >= loopEnd) {
                        j = 0;
                        m_fPosition = q[0][0] > 0.0f ? q[0][0] : 0.0f;
                        value = q[0][1];
                        m_iRestartCount += 1;
                        m_fRestartPosition = m_fPosition;
                        found = settled = jumped = true;
                        break;
                    }
                    if (!m_bLooping && k >= loopEnd) {
                        // The pattern ends: hold at the end of the last step played.
                        j = loopEnd - 1;
                        // Stays just short of the end point, so the value is taken from inside the
                        // last step and not from the one after it.
                        m_fPosition = q[loopEnd][0] - 1e-6f;
                        value = inStep(j, loopEnd, m_fPosition);
                        found = true;
                        break;
                    }
                    j = k;
                    if (j >= count - 1) {
                        j = count - 1;
                        value = q[j][1];
                        found = settled = true;
                        break;
                    }
                    k = j + 1;
                }
                if (!found) value = inStep(j, k, t);
            }
            // Catches a segment at the last usable point that the walk above did not settle, such
            // as one left there by the previous frame: it wraps when looping and otherwise holds
            // that point's value.
            if (!settled && j >= count - 1) {
                if (m_bLooping) {
                    j = 0;
                    m_fPosition = q[0][0];
                    value = q[0][1];
                    m_iRestartCount += 1;
                    m_fRestartPosition = m_fPosition;
                    jumped = true;
                } else {
                    j = count - 1;
                    value = q[j][1];
                }
            }
            m_iSegment = j;
        }
        // Rounds to the nearest multiple of 1 / grid: with grid 24, a value of 0.52 becomes 12.48,
        // then 12, and gives 0.5.
        if (kQuantise) value = std::trunc(value * b.grid + 0.5f) / b.grid;

        EndBreakpointFrame(*this, b, i, value, amp, kClickKeep);

        m_lFrameCounter++;
        // The modulo keeps the frames already run in the new cycle: with 48000 frames, a wrap at
        // counter 48000 makes it 48001 here and leaves 1, the frame just rendered.
        if (jumped) m_lFrameCounter %= b.cycleFrames;
    }
}

CSignalBuffer* CStep::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade || !m_bPatternMade)
        return ClearOutput(n);   // a parameter or the first pattern could not be created
    if (!m_ppPatternSource) m_ppPatternSource = m_pPatterns;

    // Selectors from stored data outside their lists are taken to the nearest entry.
    const int slot = ClampedIndex(m_pPattern->m_fValue, 0, kPatternSlots - 1);
    const bool trigger = m_pTrigger->m_fValue > 0.0f;
    if (trigger) m_bFreeRun = 0;

    float* out = GetOutputBuffer(n);
    if (!out) return EndProcess();
    const int frames = m_pOutput->m_iLength;

    CParam* knobs[3] = {m_pAmp, m_pSteptime, m_pSlope};
    Block b;
    BeginBreakpointBlock(*this, b, out, frames, trigger, knobs, 3, n, kOutSlot);
    b.glideToNext = m_pSmooth->m_fValue != 0.0f;
    m_bLoopEnabled = m_pLoop->m_fValue != 0.0f;
    // Switching Loop off stops the looping at once, so the pattern plays to its end; switching it
    // on takes effect when the pattern next starts.
    if (!m_bLoopEnabled) m_bLooping = 0;
    const int steps = ClampedIndex(m_pSteps->m_fValue, 1, kMaxSteps);
    b.steps = steps;

    // The knob text of "Steptime" spans one sixteenth note.
    const int rate = EngineSampleRate();
    m_pSteptime->m_iDisplay = kDisplayMsMapped;
    m_pSteptime->m_fDisplayMin = 0.0f;
    m_pSteptime->m_fDisplayMax = SafeStepLength() * 1000.0f / (float)rate;

    // Loop cycles of whole frames: the remainder of w / m is carried from cycle to cycle, so
    // the pattern keeps step with the tempo however long it runs.
    int64_t w = 0, m = 1;
    CycleWords(steps, ClampedIndex(m_pTempo->m_fValue, 0, kTempoCount - 1), &w, &m);
    const int64_t whole = w / m;
    int64_t cycle = whole + m_iCycleCarry;
    if (cycle < 1) cycle = 1;
    b.cycleFrames = cycle;
    m_lFramesIntoCycle += frames;
    int64_t current = cycle;
    while (m_lFramesIntoCycle >= current) {
        // With 8 steps at 1/4, 130 BPM and 44100 Hz, w / m is 40707 with a remainder of 360000 out
        // of 520000. The first cycle carries nothing; the second brings the sum to 720000, so one
        // frame is added to the next cycle and 200000 stays.
        m_lCycleRemainder += w % m;
        m_iCycleCarry = 0;
        if (m_lCycleRemainder >= m) {
            m_lCycleRemainder -= m;
            m_iCycleCarry = 1;
        }
        m_lFramesIntoCycle -= current;
        current = whole + m_iCycleCarry;
        if (current < 1) current = 1;
    }
    const double stepSpan = (double)steps / (double)kPatternPoints;
    m_fCycleLength = (float)((double)w / (double)m);
    // After a tempo change the counter is recomputed from the position: halfway through a
    // 48000-frame cycle stays halfway, at 48000, when the cycle becomes 96000.
    if (m_fCycleLength != m_fPrevCycleLength) {
        m_lFrameCounter = (int64_t)((double)m_fPosition * (double)m_fCycleLength / stepSpan);
        m_fPrevCycleLength = m_fCycleLength;
    }

    // Quantisation for the modulated parameter: steps of 1/(2G) for a range up to G > 1.
    const float rangeMax = m_fTargetMax;
    float grid = -1.0f;
    if (m_pSnap->m_fValue != 0.0f && rangeMax > 1.0f && std::isfinite(rangeMax)) grid = 2.0f * rangeMax;
    b.grid = grid;

    // The master creates the selected pattern and marks the played steps for the editor. The
    // editor paints with the grid and the markers: they are written only when they change.
    if (m_iVoiceIndex == -1) {
        // Moves the spare into the slot together with its ownership. Without a spare the slot
        // stays null and the output rests at 0.
        if (!m_pPatterns[slot] && m_pSpare[slot]) {
            InitPattern(*m_pSpare[slot]);
            m_pPatterns[slot] = m_pSpare[slot];
            m_pSpare[slot] = nullptr;
        }
        if (CEnvelopeContainer* p = m_pPatterns[slot]) {
            if (p->m_fGrid != grid) {
                p->m_fGrid = grid;
                p->m_bChanged = 1;
            }
            if (p->m_iMarker2 != steps) p->m_iMarker2 = steps;
            if (p->m_iMarker1 != 0) p->m_iMarker1 = 0;
        }
    }
    b.pattern = m_ppPatternSource[slot];

    m_fIncrement = (float)(stepSpan / (double)cycle);
    // Derived from the integer counter once per block, so rounding errors of the float position do
    // not build up over a long loop. A one-shot keeps its own position, since it is held at the
    // end while the counter runs on.
    if (m_bLooping) m_fPosition = (float)(stepSpan * (double)m_lFrameCounter / (double)m_fCycleLength);
    m_bSlopeChanged = 1;

    if (grid != -1.0f)
        RenderFrames<true>(b);
    else
        RenderFrames<false>(b);

    if (m_pOutput->m_iChannels == 2 && m_pOutput->m_pRight && m_pOutput->m_pRight != out)
        std::memcpy(m_pOutput->m_pRight, out, sizeof(float) * (size_t)frames);
    return EndProcess();
}
