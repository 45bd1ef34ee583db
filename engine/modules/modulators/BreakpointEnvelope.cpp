/*
 * Plays a curve of breakpoints as a modulation signal, with a position that runs from 0 to 1 and a
 * pair of markers that loops or holds it while sustaining. GetData gathers the block's settings
 * and picks the RenderFrames instance for the curve's interpolation mode. For each frame,
 * RenderFrames takes in note events or starts a free-running pass, finds the segment under the
 * position, works out the level and refreshes the increment from PassFrames. HandleEvent and the
 * render loop share the position, segment and sustaining flag, so code that moves the position
 * back must also reset the segment.
 */
#include "BreakpointEnvelope.h"

#include <cmath>
#include <cstring>

#include "BreakpointUtil.h"
#include "EnvelopeCurve.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

constexpr float kClickKeep = 0.0625f;   // click smoothing: the part of a change taken per frame

float EngineSampleRate()
{
    return (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
}

// The curve amount H: the square of 10 x Slope for the exponential "Curve" with a positive
// Slope (a steep range for bending), else Slope itself.
inline float CurveAmount(float slope, bool exponentialSelected)
{
    // Only a positive slope is squared, since squaring would lose the sign: 0.5 becomes 5 x 5 =
    // 25, while -0.5 stays -0.5.
    if (exponentialSelected && slope > 0.0f) {
        float s = 10.0f * slope;
        return s * s;
    }
    return slope;
}

// "Duration" offers "Tempo Sync" and the length multiplier "1" ... "8" as its second option,
// shown as value^2 x 60000 ms.
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CEnvelope2::m_pAmp, "Amp", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CEnvelope2::m_pDuration, "Duration", nullptr, kParamKnob | kParamOfferTempoSync | kParamPower, 0.0f, 1.0f,
          0.25f)
        .Scale(kScaleKindMultiplier, 0)
        .Display(kDisplayMsSquaredMapped, 0.0f, 60000.0f),
    Param(&CEnvelope2::m_pSlope, "Slope", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CEnvelope2::m_pSustain, "Sustain", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CEnvelope2::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope2::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CEnvelope2::m_pOffset, "Offset", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope2::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope2::m_pClick, "Clk", "Click", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope2::m_pCurve, "Curve", nullptr, kParamKindSwitch, 0.0f, 4.0f, 1.0f),
};

}   // namespace

// The knobs: Amp, Duration, Slope, Offset.
struct CEnvelope2::Block : BreakpointBlock<4> {
    bool sync, exponentialSelected;
    int multiplier;   // k of 2^k
    // In frames; four steps make the beat that PassFrames works with.
    float stepLength;
    // The container in use for this block, which for a voice may be its master's.
    const CEnvelopeContainer* curve;
};

CEnvelope2::CEnvelope2()
{
    MakeParams(kParams);
    // The default curve: a quick rise, a fall to the sustain point (both markers on point 2)
    // and a release to 0.
    static const float kDefaultPoints[4][4] = {
        {0.0f, 0.0f, -1.0f, 1.0f}, {0.15f, 1.0f, -4.0f, 1.5f}, {0.65f, 0.5f, -2.0f, 1.5f}, {1.0f, 0.0f, -1.0f, 1.0f}};
    // In each row the first number is the position in the pass and the second the level there;
    // positions must not decrease, as the segment search walks them in order.
    std::memcpy(m_Container.m_Points, kDefaultPoints, sizeof kDefaultPoints);
    m_Container.m_iCount = 4;
    m_Container.m_iMarker1 = 2;
    m_Container.m_iMarker2 = 2;
    m_Container.m_fGrid = -1.0f;
    m_pCurveSource = &m_Container;

    for (KRamp& r : m_Ramp) r.Init(64);
    m_fIncrement = 0.0f;
    m_bDurationChanged = 1;
    m_fFramesPerUnit = 0.0f;
    m_fSyncSpan = 4.0f;
    m_fCurveAmount = 0.0f;
    m_bSustainEnabled = 1;
    m_fLastOut = 0.0f;
    m_iUntilEvent = 0;

    m_iVersion = 2;
    m_bSource = 1;   // renders without inputs
    m_iModeMask = 15;
    FinishModule("Envelope", "Envelope", kMachineModulator);
}

// A voice reads its master's curve through a pointer instead of holding a copy, so an edit in the
// master reaches it directly, and the master's container must outlive the voice's use of it. With
// a master of another type the voice keeps its present source.
void CEnvelope2::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    if (CEnvelope2* m = dynamic_cast<CEnvelope2*>(master)) m_pCurveSource = &m->m_Container;
}

void CEnvelope2::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    if (CEnvelope2* o = dynamic_cast<CEnvelope2*>(other)) CopyContainerData(m_Container, o->m_Container);
}

void CEnvelope2::Save(CStorage* storage)
{
    m_Container.Save(storage);
    CMachine::Save(storage);
}

void CEnvelope2::Load(CStorage* storage)
{
    // The container comes before the base class data, in the order Save writes them.
    m_Container.Load(storage);
    SanitizeContainerPoints(m_Container);
    CMachine::Load(storage);
    if (!m_bParamsMade) return;
    // Patches before version 1 played their curves four times as long.
    if (m_iLoadedVersion <= 0) m_pDuration->m_iPower = 2;
    // The container's flag is what GetData switches on, while the exponential slope range is
    // chosen from the parameter, so the two have to agree after loading.
    m_pCurve->SetValue((float)m_Container.m_iFlag);
}

void CEnvelope2::Reset()
{
    CMachine::Reset();
    m_bFreeRun = 0;
    m_bSustaining = 0;
    m_fClick = 0.0f;
    std::memset(m_NoteTable, 0, sizeof m_NoteTable);
    m_iHeldCount = 0;
    m_iSegment = 0;
    m_iRestartCount = 0;
    m_fRestartPosition = 0.0f;
    m_fPosition = 1.0f;   // at the end: the output holds the last point until a (re)start
    // With Trigger off no note will start the pass, so the position goes straight to Offset;
    // m_bFreeRun is 0, so the first rendered frame starts it again from the then current offset.
    if (m_bParamsMade && !(m_pTrigger->m_fValue > 0.0f)) {
        m_fPosition = ClampValue(m_pOffset->m_fValue, 0.0f, 1.0f);
        m_iSegment = 0;
        m_bSustaining = m_pSustain->m_fValue == 1.0f;
    }
}

// m_bFreeRun stays set, so RenderFrames does not switch sustaining back on and the pass runs on
// past the end marker to the last point.
void CEnvelope2::TransportStop()
{
    if (!m_bParamsMade) return;
    // A free-running pass leaves its loop when the host transport stops.
    if (!(m_pTrigger->m_fValue > 0.0f) && m_pSustain->m_fValue == 1.0f) m_bSustaining = 0;
}

// Length of a whole pass in frames. Unsynced it is d squared times 15 s times 2^k: d = 0.25 and k
// = 0 give 0.9375 s. Synced, d = 0.5 is one beat, d = 0 is 1/span of a beat and d = 1 is span
// beats.
float CEnvelope2::PassFrames(float d, int k, bool sync, float sampleRate, float stepLength)
{
    k = ClampInt(k, 0, kMultiplierCount - 1);
    const float multiplier = (float)(1 << k);
    if (!sync) return d * d * (sampleRate * 15.0f * multiplier);
    const float beat = 4.0f * stepLength;
    const float span = multiplier * 4.0f;
    float raw;
    if (d < 0.5f)
        raw = beat / ((1.0f - 2.0f * d) * (span - 1.0f) + 1.0f);
    else
        raw = ((2.0f * d - 1.0f) * (span - 1.0f) + 1.0f) * beat;
    // Synced lengths snap to whole beats above one beat and to whole fractions below. With k = 0
    // the span is 4: d = 0.75 gives 2.5 beats and returns 2, d = 0.25 gives 1/2.5 of a beat and
    // returns a third.
    if (raw > beat) return std::floor(raw / beat) * beat;
    float parts = std::ceil(beat / raw);
    // Also catches the NaN of 0 / 0 when the beat is 0.
    if (!(parts >= 1.0f)) parts = 1.0f;
    return beat / (parts < span ? parts : span);
}

void CEnvelope2::HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status, float offset)
{
    if ((status & 0xF0) == kStatusNoteOn) {
        if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        if (data2 > 0) {
            // With flag bit 0 set and a note already held, the new note joins the held ones
            // without restarting the pass.
            bool legato = (flags & 1) && m_iHeldCount >= 1;
            if (!legato) {
                m_fPosition = offset;
                m_iSegment = 0;
                m_iRestartCount += 1;
                m_fRestartPosition = offset;
                if (m_bSustainEnabled) m_bSustaining = 1;
            }
            HoldNote(m_NoteTable, m_iHeldCount, data1, data2);
        } else if (data2 == 0) {
            if (!ReleaseNote(m_NoteTable, m_iHeldCount, data1)) return;
            // The position is left alone: the pass carries on from where it is, so a note released
            // before the end marker still plays the rest of the way to it and beyond.
            if (m_bSustainEnabled) m_bSustaining = 0;
        }
    } else if (status == kStatusController && data1 == kControllerAllNotesOff) {
        Reset();
    }
}

template <int kMode>
void CEnvelope2::RenderFrames(Block& b)
{
    const CEnvelopeContainer& c = *b.curve;
    const float(*p)[4] = c.m_Points;
    const int count = envcurve::UsablePointCount(c);
    // Markers outside the points in use (an editor in the middle of a change, a damaged file)
    // are taken to the nearest point.
    const int loopStart = count > 0 ? ClampInt(c.m_iMarker1, 0, count - 1) : 0;
    const int loopEnd = count > 0 ? ClampInt(c.m_iMarker2, 0, count - 1) : 0;
    const float sampleRate = EngineSampleRate();

    for (int i = 0; i < b.n; i++) {
        // Read before Advance, so the step that completes the ramp still counts as a change of
        // duration.
        bool durationMoved = m_Ramp[1].IsRunning();
        for (KRamp& r : m_Ramp) r.Advance();
        if (durationMoved) m_bDurationChanged = 1;
        const float amp = b.mod[0] ? b.mod[0][i] : m_Ramp[0].m_fValue;
        float duration = m_Ramp[1].m_fValue;
        if (b.mod[1]) {
            duration = b.mod[1][i];
            m_bDurationChanged = 1;
        }
        // Without a modulation input the amount GetData set for the block stays in force.
        if (b.mod[2]) m_fCurveAmount = CurveAmount(b.mod[2][i], b.exponentialSelected);
        const float offset = b.mod[3] ? b.mod[3][i] : m_Ramp[3].m_fValue;

        if (b.trigger) {
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                HandleEvent(d1, d2, kind, flags, status, offset);
            };
            ReadFrameEvents(b.events, m_iEventCursor, i, b.n, b.n, m_iUntilEvent, onEvent);
        } else if (!m_bFreeRun) {
            // Runs once per free-running pass; the flag set below keeps later frames from starting
            // over.
            m_fPosition = offset;
            m_iSegment = 0;
            m_bSustaining = m_bSustainEnabled;
            m_bFreeRun = 1;
        }

        // The segment the position is in, from the current one on.
        float value = 0.0f;   // a curve without points rests at 0
        if (count > 0) {
            // The search only moves forward from the stored segment, and may cross several points
            // in one frame when the pass is short.
            int j = m_iSegment;
            bool settled = false;
            // Already at or past the end marker: go back to the start marker. With both markers on
            // one point this holds the level there on every frame until sustaining ends.
            if (m_bSustaining && j >= loopEnd) {
                j = loopStart;
                m_fPosition = p[loopStart][0] > 0.0f ? p[loopStart][0] : 0.0f;
                value = p[loopStart][1];
            } else if (j < count - 1) {
                const float t = m_fPosition;
                int k = j + 1;
                bool found = false;
                while (t >= p[k][0]) {
                    // Reaching the end marker while sustaining jumps to the start marker and drops
                    // any overshoot. With the default curve, t = 0.65 lands on point 2 at level
                    // 0.5 and the branch above holds it; after release the segment from 0.65 to
                    // 1.0 falls to 0.
                    if (m_bSustaining && k >= loopEnd) {
                        j = loopStart;
                        m_fPosition = p[loopStart][0] > 0.0f ? p[loopStart][0] : 0.0f;
                        value = p[loopStart][1];
                        m_iRestartCount += 1;
                        m_fRestartPosition = m_fPosition;
                        found = settled = true;
                        break;
                    }
                    j = k;
                    if (j >= count - 1) {
                        j = count - 1;
                        value = p[j][1];
                        found = settled = true;
                        break;
                    }
                    k = j + 1;
                }
                if (!found) value = envcurve::Interpolate<kMode>(p, j, k, t, count, m_fCurveAmount);
            }
            // Covers a frame that begins on the last point, and a stored segment left beyond the
            // end after points were removed.
            if (!settled && j >= count - 1) {
                j = count - 1;
                value = p[j][1];
            }
            m_iSegment = j;
        }

        if (m_bDurationChanged) {
            float length = PassFrames(duration, b.multiplier, b.sync, sampleRate, b.stepLength);
            // A length near zero completes the pass in a single frame instead of dividing by it.
            m_fIncrement = length >= 1e-5f ? 1.0f / length : 1.0f;
            m_bDurationChanged = 0;
        }
        EndBreakpointFrame(*this, b, i, value, amp, kClickKeep);
    }
    // Kept for GetData, which repeats it when the interpolation mode is unknown.
    if (b.n > 0) m_fLastOut = b.out[b.n - 1];
}

CSignalBuffer* CEnvelope2::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return ClearOutput(n);   // a parameter could not be created
    if (!m_pCurveSource) m_pCurveSource = &m_Container;

    const bool trigger = m_pTrigger->m_fValue > 0.0f;
    // Clearing the flag while Trigger is on lets a later switch to off begin a fresh pass from
    // Offset.
    if (trigger) m_bFreeRun = 0;

    float* out = GetOutputBuffer(n);
    if (!out) return EndProcess();
    const int frames = m_pOutput->m_iLength;

    CParam* knobs[4] = {m_pAmp, m_pDuration, m_pSlope, m_pOffset};
    Block b;
    BeginBreakpointBlock(*this, b, out, frames, trigger, knobs, 4, n, kOutSlot);
    m_bSustainEnabled = m_pSustain->m_fValue != 0.0f;
    // Switching Sustain off releases a running loop at once; switching it on again takes effect at
    // the next start of a pass.
    if (!m_bSustainEnabled) m_bSustaining = 0;

    b.exponentialSelected = m_pCurve->m_fValue == 1.0f;
    m_fCurveAmount = CurveAmount(m_Ramp[2].m_fValue, b.exponentialSelected);

    // The clamp keeps the shifts by this value in range.
    b.multiplier = ClampInt(m_pDuration->m_iPower, 0, kMultiplierCount - 1);
    b.sync = (m_pDuration->m_iFlags2 & kTempoSyncBit) != 0;
    b.stepLength = SafeStepLength();   // a host that has not set its tempo counts as 120 BPM
    m_fFramesPerUnit = EngineSampleRate() * 15.0f * (float)(1 << b.multiplier);
    m_fSyncSpan = (float)(1 << b.multiplier) * 4.0f;
    // Tempo, sync and multiplier can change between blocks without the Duration ramp moving, so
    // the increment is worked out anew in each block.
    m_bDurationChanged = 1;
    b.curve = m_pCurveSource;

    switch (m_pCurveSource->m_iFlag) {
    case kLinear: RenderFrames<kLinear>(b); break;
    case kExponential: RenderFrames<kExponential>(b); break;
    case kCubic: RenderFrames<kCubic>(b); break;
    case kHermite: RenderFrames<kHermite>(b); break;
    default:
        // An interpolation mode no editor offers (a damaged patch): the output holds its last
        // value rather than replaying whatever the buffer held.
        for (int i = 0; i < frames; i++) out[i] = m_fLastOut;
        break;
    }
    // The signal is mono; a separate right channel gets a copy, and one that shares the left
    // buffer is skipped because memcpy must not overlap.
    if (m_pOutput->m_iChannels == 2 && m_pOutput->m_pRight && m_pOutput->m_pRight != out)
        std::memcpy(m_pOutput->m_pRight, out, sizeof(float) * (size_t)frames);
    return EndProcess();
}
