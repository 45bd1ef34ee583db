/*
 * Keeps recording the input into one of two sets of lines and, once a note has marked a slice,
 * replays that slice over the live signal. OnEvent sets the phase to 0 and GetData advances it per
 * sample; the first wrap ends the capture by swapping the sets, which freezes the finished one for
 * replay while the other records. Later wraps count passes until the limit is reached or, in held
 * mode, no note is down. The phase doubles as the state, kIdle meaning live signal only.
 */
#include "Repeater.h"

#include "ModuleResources.h"

#include <cmath>
#include <cstring>

#include "HostTiming.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects/EffectBlock.h"
#include "modules/filters/kernels/KDLine_Hermite.h"
#include "modules/modulators/ModulatorUtil.h"

namespace {

// "Interval" shows the slice in steps (0 ... 8); "Amount" in dB.
constexpr ParamTableRow kParams[] = {
    Param(&CRepeater::m_pInterval, "Interval", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayBeat | kDisplayMapped, 0.0f, 8.0f),
    Param(&CRepeater::m_pRepeat, "Repeat", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CRepeater::m_pDelta, "Delta", nullptr, kParamKnob, -2.0f, 2.0f, 0.0f),
    Param(&CRepeater::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CRepeater::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CRepeater::m_pSnap, "Snap", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

constexpr float kTwo32 = 4294967296.0f;
constexpr float kFastestSpeed = 1e6f;   // bound of the increment's conversion
constexpr int kMostRepeats = 1 << 20;

}   // namespace

int64_t CRepeater::SliceOf(float interval, float step, bool sync)
{
    // An "Interval" of 0.3 is 19.2 eighths, floored to 19 with "Sync": at 1000 samples per step
    // that makes 2375 samples, against 2400 without.
    const float eighths = sync ? std::floor(64.0f * interval) : 64.0f * interval;
    float L = step * 0.125f * eighths;
    // A slice of at least one sample keeps F above 0, which GetData needs as the divisor of its
    // remainder.
    if (!(L >= 1.0f)) L = 1.0f;   // also NaN
    if (L >= (float)kLineLength) L = (float)kLongestSlice;
    return (int64_t)((double)L * 4294967296.0);
}

int64_t CRepeater::IncrementOf(float delta)
{
    // "Delta" 0 advances one sample per frame, 1 advances two, -1 stands still and -2 runs
    // backwards at normal speed. The bound keeps the product near 4.3e15, well inside 64 bits.
    float speed = delta + 1.0f;
    if (speed != speed) speed = 1.0f;
    if (speed > kFastestSpeed) speed = kFastestSpeed;
    if (speed < -kFastestSpeed) speed = -kFastestSpeed;
    return (int64_t)(speed * kTwo32);
}

int CRepeater::RepeatsOf(float repeat)
{
    // The product is truncated, so 0.99 gives 31, and held mode needs a value from 1 to just below
    // 33/32; anything higher counts passes again.
    const float r = repeat * 32.0f;
    if (!(r >= 0.0f)) return 0;   // also NaN
    if (r >= (float)kMostRepeats) return kMostRepeats;
    return (int)r;
}

CRepeater::CRepeater()
    : m_pInput(nullptr), m_pInterval(nullptr), m_pRepeat(nullptr), m_pDelta(nullptr), m_pAmount(nullptr),
      m_pSync(nullptr), m_pSnap(nullptr), m_lPhase(kIdle), m_iCounter(0), m_iPlaying(0), m_iHeld(0),
      m_pLineBlock(nullptr)
{
    std::memset(m_Notes, 0, sizeof m_Notes);
    for (KRamp& r : m_Ramp) r.Init(64);
    m_lLoop[0] = m_lLoop[1] = 1;
    MakeParams(kParams);
    controllers::FinishStereoController(this, "Repeater");
    if (ModuleResourcesDeferred())
        m_bResourcesReleased = 1;
    else
        MakeLines();
}

CRepeater::~CRepeater()
{
    ReleaseResources();
}

void CRepeater::MakeLines()
{
    // One block for the four lines: it comes as fresh zero pages, which a voice clone created
    // while rendering does not have to write.
    m_pLineBlock = KDLine_Simple::NewBlock(4 * (size_t)kLineStride);
    // Both left lines come first in the block, then both right ones. With no block they stay
    // unattached and GetData clears its output.
    if (m_pLineBlock)
        for (int s = 0; s < 2; s++) {
            m_LineL[s].Attach(m_pLineBlock + (size_t)s * kLineStride, kLineLength);
            m_LineR[s].Attach(m_pLineBlock + (size_t)(2 + s) * kLineStride, kLineLength);
        }
}

void CRepeater::ReleaseResources()
{
    // The lines are detached first, so that none keeps a pointer into the freed block.
    for (int s = 0; s < 2; s++) {
        m_LineL[s].Attach(nullptr, 0);
        m_LineR[s].Attach(nullptr, 0);
    }
    KDLine_Simple::FreeBlock(m_pLineBlock);
    m_pLineBlock = nullptr;
}

void CRepeater::PrepareResources()
{
    ReleaseResources();
    MakeLines();
    CMachine::Reset();
    m_lPhase = kIdle;
    m_iCounter = 0;
    m_iPlaying = 0;
    m_iHeld = 0;
    std::memset(m_Notes, 0, sizeof m_Notes);
    m_lLoop[0] = m_lLoop[1] = 1;
}

void CRepeater::OnEvent(uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status)
{
    if ((status & 0xF0) == kStatusNoteOn) {
        if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        // A velocity of 0 or below is a release. The stored velocity keeps a release without a
        // matching note from lowering the count.
        if (d2 <= 0) {
            if (m_Notes[d1]) {
                m_Notes[d1] = 0;
                if (m_iHeld > 0) m_iHeld--;
            }
            return;
        }
        // With flag bit 0 set, a note played while another is held leaves the running repeat
        // alone. The test comes before this note is counted, or the note would see itself.
        if (!((flags & 1) && m_iHeld > 0)) {
            m_lPhase = 0;
            m_iCounter = 0;
        }
        // A repeated note-on for a held key is not counted twice, so one release still undoes it.
        if (!m_Notes[d1]) m_iHeld++;
        m_Notes[d1] = (uint8_t)d2;
    } else if (status == kStatusController && d1 == kControllerAllNotesOff) {
        // The base state is reset; the held notes are forgotten, so a repeat that waits for
        // their release ends with its current pass (the running pass plays on).
        Reset();
        std::memset(m_Notes, 0, sizeof m_Notes);
        m_iHeld = 0;
    }
}

CSignalBuffer* CRepeater::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    CSignalBuffer* in = ProcessInput(n);
    m_pInput = in;
    if (CSignalBuffer* quiet = CheckInputSilence(in, n, kSilenceFrames, true)) return quiet;
    const bool sync = m_pSync && m_pSync->m_fValue > 0.0f;
    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    if (!m_bParamsMade || !out || !o || !in || !in->m_pLeft) {
        ClearOutput(n);
        return EndProcess();
    }
    for (int s = 0; s < 2; s++)
        if (!m_LineL[s].m_pBuffer || !m_LineR[s].m_pBuffer) {
            ClearOutput(n);
            return EndProcess();
        }
    if (n > o->m_iCapacity) n = o->m_iCapacity;
    if (n > in->m_iCapacity) n = in->m_iCapacity;
    o->m_iLength = n;

    CParam* const params[4] = {m_pInterval, m_pRepeat, m_pDelta, m_pAmount};
    const float* mod[4];
    effects::TargetSlots(this, m_Ramp, params, mod, n);
    EvaluateOutputLevel(n);

    const int64_t F = SliceOf(m_Ramp[kSlotInterval].m_fValue, SafeStepLength(), sync);
    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;

    const float* inL = in->m_pLeft;
    const float* inR = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    float* outR = o->m_iChannels == 2 && o->m_pRight ? o->m_pRight : nullptr;
    uint32_t peakL = 0, peakR = 0;
    // The ramps that move in this block: a modulated one, or one not at rest (a ramp at rest
    // stays so: Advance changes nothing, and the events do not touch the ramps).
    unsigned moving = 0;
    for (int k = 0; k < 4; k++)
        if (mod[k] || m_Ramp[k].m_iRemaining != 0) moving |= 1u << k;
    for (int i = 0; i < n; i++) {
        ReadFrameEvents(events, m_iEventCursor, i, n, n, untilEvent,
                        [this](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                            OnEvent(d1, d2, kind, flags, status);
                        });
        if (moving)
            for (int k = 0; k < 4; k++) {
                if (!(moving & (1u << k))) continue;
                if (mod[k]) m_Ramp[k].SetTarget(mod[k][i]);
                m_Ramp[k].Advance();
            }
        const float x = inL[i];
        const float y = inR[i];
        // Recording goes on while idle and during replay, so a note only has to mark a start. The
        // write index of the playing set stands still and so marks the end of its slice.
        KDLine_Simple& recL = m_LineL[1 - m_iPlaying];
        KDLine_Simple& recR = m_LineR[1 - m_iPlaying];
        recL.m_pBuffer[recL.m_iWrite] = x;
        if (++recL.m_iWrite >= recL.m_iLength) recL.m_iWrite = 0;
        recR.m_pBuffer[recR.m_iWrite] = y;
        if (++recR.m_iWrite >= recR.m_iLength) recR.m_iWrite = 0;

        float outL = x, outRight = y;
        if (m_lPhase != kIdle) {
            // The phase runs at the "Delta" speed during the capture too: at speed 2 the swap
            // comes after half a slice of new input, and a backward speed brings it on the first
            // sample.
            m_lPhase += IncrementOf(m_Ramp[kSlotDelta].m_fValue);
            if (m_lPhase >= F || m_lPhase < 0) {
                const int before = m_iCounter;
                if (m_iCounter < kMostRepeats) m_iCounter++;
                // The remainder keeps the fraction past the end, so the loop stays in time: with a
                // slice of 2400 samples and speed 1.5, 2399 goes to 2400.5 and then 0.5.
                // Backwards, -0.5 becomes 2399.5.
                m_lPhase %= F;   // a phase far below 0 (a fast modulated backward replay)
                if (m_lPhase < 0) m_lPhase += F;   // lands inside the slice too
                // Only the wrap that ends a capture swaps the sets. The length is kept with the
                // set because "Interval" may change F under a running loop.
                if (before == 0) {
                    m_iPlaying = 1 - m_iPlaying;
                    m_lLoop[m_iPlaying] = F;
                }
                const int R = RepeatsOf(m_Ramp[kSlotRepeat].m_fValue);
                // The wrap that ends the capture already counts as 1, so R = 4 means one live pass
                // and three replays.
                if (R == 32 ? m_iHeld == 0 : m_iCounter >= R) m_lPhase = kIdle;
            }
            if (m_iCounter >= 1) {
                const float A = m_Ramp[kSlotAmount].m_fValue;
                const int64_t Lp = m_lLoop[m_iPlaying] > 0 ? m_lLoop[m_iPlaying] : 1;
                // The remainder (sign of the phase); a phase inside the loop is its own.
                const int64_t rem = m_lPhase >= 0 && m_lPhase < Lp ? m_lPhase : m_lPhase % Lp;
                // The slice ends at the frozen write index, so phase 0 reads a full slice behind
                // it. A write index of 100 and a slice of 2400 samples give -2300, which wraps to
                // 85900.
                const double back = (double)(Lp - rem) * (1.0 / 4294967296.0);
                const KDLine_Simple& playL = m_LineL[m_iPlaying];
                const KDLine_Simple& playR = m_LineR[m_iPlaying];
                float r = (float)((double)playL.m_iWrite - back);
                if (r < 0.0f) r += (float)kLineLength;
                if (!(r >= 0.0f)) r = 0.0f;
                if (r > (float)kLineLength) r = (float)kLineLength;
                float readL, readR;
                HermiteReadPair(playL.m_pBuffer, playR.m_pBuffer, kLineLength, r, r, &readL, &readR);
                outL = x * (1.0f - A) + readL * A;
                outRight = y * (1.0f - A) + readR * A;
            }
        }
        controllers::PutSample(out, i, outL, peakL);
        if (outR) {
            controllers::PutSample(outR, i, outRight, peakR);
        }
    }

    return controllers::CloseBlock(this, n, peakL, peakR);
}
