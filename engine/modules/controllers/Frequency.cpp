/*
 * Turns knobs, notes and a received pitch into one frequency per sample, then pulls the input
 * chain with it. Each block loads four parameters; the loop refreshes them and reads notes once
 * per frame, builds an exponent in octaves, raises two to it, limits the result and lets m_dFreq
 * glide or jump there. The note handler sets the note position and glide flag before the same
 * frame's pitch is worked out. Frequency, held count and glide flags carry over between blocks
 * until Reset. The pitch buffer must be filled before ProcessInput, because the chain renders with
 * it.
 */
#include "Frequency.h"

#include <cmath>
#include <new>

#include "ControllerUtil.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/modulators/ModulatorUtil.h"

using namespace controllers;

namespace {

enum { kSlotFreq = 0, kSlotFine = 1, kSlotScale = 2, kSlotPorta = 3, kSlots = 4 };

constexpr int kHQ = 16;
constexpr int kHQLog2 = 4;
constexpr double kBaseHz = 65.4064;   // the pitch at "Freq" 0.5 without a received one
// The note position before the first note-on. With "Scale" at 0 it asks for 65.4064 Hz times 2^24,
// far beyond the limit, so the output sits at half the sample rate until a note arrives.
constexpr double kResetOctaves = 24.0;
constexpr int kPortaAuto = 1;   // "Porta"'s range choice "Auto"
// Longest glide in samples (keeps the step count within an int).
constexpr float kMaxGlide = 1073741824.0f;

// "Porta" offers the portamento mode ("Fixed", "Auto") and the time scale ("1" .. "8").
constexpr ParamTableRow kParams[] = {
    Param(&CFrequency::m_pFreq, "Freq", "Freq.", kParamKnob, 0.0f, 1.0f, 0.5f).NoClamp(),
    Param(&CFrequency::m_pFine, "Fine", "Freq.", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CFrequency::m_pScale, "Scale", "Note scale", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CFrequency::m_pPorta, "Porta", "Portamento", kParamKnob | kParamRangeIndex | kParamPower, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindPortaMode)
        .Scale(kScaleKindMultiplier),
    Param(&CFrequency::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CFrequency::m_pSnap, "Snap", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFrequency::m_pHQ, "HQ", "HQ", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFrequency::m_pNeg, "Neg", "Negate", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

bool On(const CParam* p)
{
    return p->m_fValue == 1.0f;
}

// A frequency within plus/minus the limit; NaN (an infinite factor times 0 Hz) gives 0.
double LimitFrequency(double f, double limit)
{
    if (f > limit) return limit;
    if (f < -limit) return -limit;
    return f == f ? f : 0.0;
}

}   // namespace

CFrequency::CFrequency()
    : m_pFreq(nullptr), m_pFine(nullptr), m_pScale(nullptr), m_pPorta(nullptr), m_pTrigger(nullptr), m_pSnap(nullptr),
      m_pHQ(nullptr), m_pNeg(nullptr), m_fScale(0.0f), m_fPorta(0.0f), m_dFreqStep(0.0), m_iGlideSteps(0),
      m_bGliding(0), m_fPortaScale(1.0f), m_pFreqSignal(nullptr), m_pLastInput(nullptr)
{
    m_FreqRamp.Init(64);
    m_FineRamp.Init(64);
    MakeParams(kParams);
    // A failed allocation leaves a null pointer, which GetData includes in the condition it gives
    // BeginBlock.
    m_pFreqSignal = new (std::nothrow) CSignalBuffer;
    if (m_pFreqSignal) m_pFreqSignal->Init(kBlockFrames, true, kHQ);
    m_iVersion = 1;
    FinishModule("Frequency", "Frequency", kMachineStereoChoice);
}

CFrequency::~CFrequency()
{
    delete m_pFreqSignal;
}

void CFrequency::Reset()
{
    CMachine::Reset();
    m_dFreq = kBaseHz;
    m_dNoteOctaves = kResetOctaves;
    m_iHeldNotes = 0;
    // Both flags are set so that the first note starts on its own pitch instead of sliding up from
    // kBaseHz.
    m_bNoGlide = 1;
    m_bFirstNote = 1;
}

CSignalBuffer* CFrequency::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    if (!BeginBlock(this, n, m_bParamsMade && m_pFreqSignal, result)) return result;

    const bool hq = On(m_pHQ);
    const int t = hq ? kHQ : 1, s = hq ? kHQLog2 : 0;
    CSignalBuffer* sig = m_pFreqSignal;
    sig->m_iOversampling = t;
    sig->m_iOversamplingLog2 = s;

    m_FreqRamp.SetTarget(GetParamSignal(kSlotFreq, m_pFreq, n));
    m_FineRamp.SetTarget(GetParamSignal(kSlotFine, m_pFine, n));
    m_fScale = GetParamSignal(kSlotScale, m_pScale, n);
    m_fPorta = GetParamSignal(kSlotPorta, m_pPorta, n);
    const float* mod[kSlots];
    for (int k = 0; k < kSlots; k++) mod[k] = ModCursor(this, k);

    // The loop takes one glide step per written sample, so the length grows with t; a glide lasts
    // as long with "HQ" as without.
    m_fPortaScale = std::ldexp(1.0f, ClampInt(m_pPorta->m_iPower, -16, 16)) * (float)t * SafeStepLength();
    const int total = n * t < sig->m_iCapacity ? n * t : sig->m_iCapacity;
    sig->m_iLength = total;
    CMidiEvents* events = GetEvents();
    m_bGliding = 0;
    m_iGlideSteps = 0;
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const double N = (double)(rate / 2);

    const bool trigger = On(m_pTrigger), snap = On(m_pSnap), neg = On(m_pNeg);
    const bool autoPorta = m_pPorta->m_iRangeIndex == kPortaAuto;
    const ReceivedSignal pitch(m_pPitchSignal, m_bHasPitchSignal != 0);
    int untilEvent = events && trigger ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    auto note = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
        // The mask drops the channel. A note-on with velocity 0 is a release: it lowers the count
        // but leaves the pitch at the last note struck.
        if ((status & 0xF0) != kStatusNoteOn || !NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        if (d2 > 0) {
            // Note 57 gives 0, note 69 gives 1 and note 45 gives -1 octave.
            m_dNoteOctaves = d1 * (1.0 / 12.0) - 4.75;
            // Taken before the count goes up: with "Auto", a note struck while no other is held
            // jumps, an overlapping one glides.
            const bool noneHeld = m_iHeldNotes <= 0;
            m_iHeldNotes++;
            m_bNoGlide = m_bFirstNote;
            m_bFirstNote = 0;
            if (noneHeld && autoPorta) m_bNoGlide = 1;
        } else if (m_iHeldNotes > 0) {
            m_iHeldNotes--;
        }
    };

    float* out = sig->m_pLeft;
    // A NaN start matches no ordinary exponent, so the first sample computes its power.
    float lastX = std::nanf(""), lastPower = 0.0f;
    for (int i = 0; i < total; i++) {
        // Works because t is a power of two. With t = 16 and s = 4, samples 32 to 47 all belong to
        // frame 2, which is read at sample 32.
        if ((i & (t - 1)) == 0) {
            // Once per frame: the modulated values, else the ramps' next steps; the notes.
            const int j = i >> s;
            if (mod[kSlotFreq])
                m_FreqRamp.m_fValue = mod[kSlotFreq][j];
            else
                m_FreqRamp.Advance();
            if (mod[kSlotFine])
                m_FineRamp.m_fValue = mod[kSlotFine][j];
            else
                m_FineRamp.Advance();
            if (mod[kSlotScale]) m_fScale = mod[kSlotScale][j];
            if (mod[kSlotPorta]) m_fPorta = mod[kSlotPorta][j];
            if (trigger) ReadFrameEvents(events, m_iEventCursor, j, n, n, untilEvent, note);
        }
        if (!trigger) m_dNoteOctaves = 0.0;

        double o = m_dNoteOctaves;
        // A received pitch already carries the note, so the tracked one is cleared; notes still
        // update the held count and the glide flag.
        if (pitch.Present()) {
            m_dNoteOctaves = 0.0;
            o = 0.0;
        }
        float f = m_FreqRamp.m_fValue;
        if (snap) f = std::floor(f * 192.0f + 0.5f) / 192.0f;
        // Sixteen octaves span the "Freq" range, with 0.5 cancelling the -8. "Freq" 0.5625 gives 9
        // - 8 = 1, an octave up; "Fine" 1 adds 16/192 = 1/12 octave.
        const float x = (float)((m_fScale + 1.0f) * o) + (f + m_FineRamp.m_fValue * (1.0f / 192.0f)) * 16.0f - 8.0f;
        if (!KRamp::SameBits(x, lastX)) {   // the power of two only when its exponent moves
            lastX = x;
            lastPower = std::exp2(x);
        }
        double h = lastPower;
        h *= pitch.Present() ? (double)pitch.At(i, s) : kBaseHz;
        h = LimitFrequency(h, N);

        // Glide, recomputed every sample: an exponential approach to a moving target.
        float p = m_fPorta * m_fPorta * m_fPortaScale;
        // Written as a negated test so that NaN also becomes 0.
        if (!(p >= 0.0f)) p = 0.0f;
        if (p > kMaxGlide) p = kMaxGlide;
        if (p > 0.5f && !m_bNoGlide) {
            // Each sample covers 1/p of the distance left: with p = 100, going from 100 to 200 Hz,
            // the first step is 1 Hz and the next 0.99 Hz.
            m_dFreqStep = (h - m_dFreq) / (double)p;
            m_iGlideSteps = (int)p;
            m_bGliding = 1;
            // For p between 0.5 and 1 the count truncates to 0 and the frequency lands on the
            // target; a step there would overshoot it.
            if (m_iGlideSteps > 0) {
                m_dFreq += m_dFreqStep;
                m_iGlideSteps--;
            } else {
                m_dFreq = h;
            }
        } else {
            m_bGliding = 0;
            m_dFreq = h;
        }
        // Only the written value is negated. m_dFreq keeps its sign, so switching "Neg" does not
        // disturb a glide.
        out[i] = neg ? -(float)m_dFreq : (float)m_dFreq;
    }

    PropagateTriggerSignals(sig, m_bHasTriggerSignal ? m_pTriggerSignal : nullptr, false, m_iVoiceNumber);
    m_pLastInput = ProcessInput(n);
    return PassScaled(this, m_pLastInput, n);
}
