#pragma once
// Helpers shared by the note-restarted generators ("Osc 1", "Osc 2", "Noise", "Additive",
// "Pad"): reading the note events of a voice inside an (oversampled) render loop, counting
// held notes for legato, the four-point Hermite read and the halfband decimator of the
// wavetable generators,
// and the state "Osc 1" and "Osc 2" keep alike (reset, the load fix-up of "Random Poly
// Phase", the random phase of each voice clone). The oscillator helpers are written over the
// fields both classes name alike.
#include <cmath>
#include <cstdint>

#include "FastMath.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "Ramp.h"
#include "SignalBuffer.h"
#include "AvxScans.h"
#include "SteadyBlock.h"

namespace generators {

// The one oversampling factor the generators render at when their received signals are
// oversampled (whatever those signals' factor), and its log2.
constexpr int kOversampling = 16;
constexpr int kOversamplingLog2 = 4;
// The note-frequency table entry a generator plays without a pitch signal.
constexpr int kDefaultPitchEntry = 24;

// Samples from sample i to the next event, within 0..n (an event past the block's end counts
// as n, so the distance counted in sub-samples never overflows).
inline int EventDistance(CMidiEvents* events, int& cursor, int i, int n)
{
    const int d = events->GetNextEventOffset(cursor, i, n, true);
    return d < 0 ? 0 : (d > n ? n : d);
}

// The first of `total` engine-rate samples from which a received signal, read at sample
// (i << shift) but never past index `last`, holds its last value (the same bits) to the end of
// the block; 0 without a signal.
inline int ReceivedSteadyFrom(const float* x, int shift, int last, int total)
{
    if (!x || total < 1) return 0;
    if (shift == 0 && last >= total - 1) return SteadyTailFast(x, total);
    auto at = [&](int i) { return x[(i << shift) < last ? (i << shift) : last]; };
    int i = total - 1;
    while (i > 0 && KRamp::SameBits(at(i - 1), at(total - 1))) i--;
    return i;
}

// Reads the events due while countdown (in sub-samples, factor per sample) is 0 at sample
// `frame` of `frames`, handing each note event of this voice (an allocator's voice event for
// voiceNumber, or a host note) to onNote(velocity, flags); a list that runs out stops the
// reading for the `total` sub-samples of the block. Then counts the sub-sample.
template <class OnNote>
inline void ReadVoiceNotes(CMidiEvents* events, int& cursor, int voiceNumber, int frame, int frames, int factor,
                           int total, int& countdown, OnNote&& onNote)
{
    while (countdown == 0) {
        uint8_t flags = 0, status = 0;
        int8_t velocity = 0, kind = 0;
        if (!events || !events->GetEvent(cursor, nullptr, &velocity, &kind, &flags, &status)) {
            countdown = total + 1;   // nothing more to read in this block
            break;
        }
        const bool mine = (flags & 2) ? kind - 1 == voiceNumber : kind == kMidiKindHostNote;
        if ((status & 0xF0) == 0x90 && mine) onNote(velocity, flags);
        countdown = EventDistance(events, cursor, frame, frames) * factor;
    }
    --countdown;
}

// Counts a note-on (velocity above 0) or note-off into held; true when a note-on restarts: any
// note-on but a legato one (flag bit value 1) while a note is held.
inline bool CountHeldNote(int& held, int8_t velocity, uint8_t flags)
{
    if (velocity <= 0) {
        if (held > -0x40000000) --held;
        return false;
    }
    const bool restart = !((flags & 1) && held >= 1);
    if (held < 0x40000000) ++held;
    return restart;
}

// One step of the engine's 32-bit random generator, and the phase in [0.01, 0.99) that a
// generator state gives.
inline uint32_t NextSeed(uint32_t s)
{
    return s * 196314165u + 907633515u;
}
float RandomPhase(uint32_t s);

// The oscillators' own part of Reset: the next sample restarts, the preview is drawn again, no
// note is held, and "Random Poly Phase" starts over (not yet seen, phase 0, generator at 1).
template <class Osc>
void ResetOscillatorState(Osc& o)
{
    o.m_bRestartPending = 1;
    o.m_bPreviewRequest = 1;
    o.m_iHeldNotes = 0;
    o.m_fRandomPhase = 0.0f;
    o.m_iSeed = 1;
    o.m_iRandomPolyPhase = -1;
}

// The end of an oscillator's construction: the type name (also the caption, no info), the
// class's own Reset, a generator that sounds without inputs and keeps a single output block,
// its preview due, and the format version it saves.
template <class Osc>
void FinishOscillator(Osc& o, const char* type, int version)
{
    o.m_pszType = type;
    o.m_pszCaption = type;
    o.m_pszInfo = "";
    o.Osc::Reset();
    o.m_iFlags |= kMachineGenerator;
    o.m_bSource = 1;
    o.m_bPreviewRequest = 1;
    o.m_iVersion = version;
    o.m_bNoHistory = 1;
}

// After loading: patches older than firstVersion started the clones of a free-running
// oscillator at random phases without a choice, so they get "Random Poly Phase".
template <class Osc>
void LoadRandomPolyPhase(Osc& o, int firstVersion, int optionBit)
{
    if (o.m_iLoadedVersion < firstVersion && o.m_pTrigger && o.m_pPhase && o.m_pTrigger->m_fValue == 0.0f)
        o.m_pPhase->m_iFlags2 |= optionBit;
}

// "Random Poly Phase" at the start of a block: a clone takes a seed of its own and its first
// random phase whenever the option changes (and in its first block); a master keeps phase 0.
template <class Osc>
void FollowRandomPolyPhase(Osc& o, bool randomPolyOn)
{
    const int randomPoly = randomPolyOn ? 1 : 0;
    if (randomPoly == o.m_iRandomPolyPhase) return;
    o.m_iRandomPolyPhase = randomPoly;
    o.m_fRandomPhase = 0.0f;
    if (!o.m_pMaster) return;
    o.m_iSeed = (uint32_t)o.m_iVoiceIndex * 1303u;
    if (randomPoly) {
        o.m_iSeed = NextSeed(o.m_iSeed);
        o.m_fRandomPhase = RandomPhase(o.m_iSeed);
    }
}

// The next random phase of a clone at a restart.
template <class Osc>
void NextRandomPhase(Osc& o)
{
    o.m_iSeed = NextSeed(o.m_iSeed);
    o.m_fRandomPhase = RandomPhase(o.m_iSeed);
}

// Reads the events due while countdown is 0 as ReadVoiceNotes does, and also hands every
// "All Notes Off"-style controller record (status exactly 0xB0) to onController(controller),
// whatever voice it is addressed to.
template <class OnNote, class OnController>
inline void ReadVoiceEvents(CMidiEvents* events, int& cursor, int voiceNumber, int frame, int frames, int factor,
                            int total, int& countdown, OnNote&& onNote, OnController&& onController)
{
    while (countdown == 0) {
        uint8_t flags = 0, status = 0, data1 = 0;
        int8_t velocity = 0, kind = 0;
        if (!events || !events->GetEvent(cursor, &data1, &velocity, &kind, &flags, &status)) {
            countdown = total + 1;   // nothing more to read in this block
            break;
        }
        const bool mine = (flags & 2) ? kind - 1 == voiceNumber : kind == kMidiKindHostNote;
        if ((status & 0xF0) == 0x90 && mine) onNote(velocity, flags);
        if (status == 0xB0) onController((int)data1);
        countdown = EventDistance(events, cursor, frame, frames) * factor;
    }
    --countdown;
}

// A received signal as the render loops read it: its samples, its oversampling shift (larger
// factors than 2^8 are not believed) and its last index; nullptr with 0 and 0 when absent.
inline const float* ReceivedSignalView(bool has, const CSignalBuffer* b, int& shift, int& last)
{
    shift = 0;
    last = 0;
    if (!has || !b || !b->m_pLeft || b->m_iCapacity <= 0) return nullptr;
    const int s = b->m_iOversamplingLog2;
    shift = s < 0 ? 0 : (s > 8 ? 8 : s);
    last = b->m_iCapacity - 1;
    return b->m_pLeft;
}

// The value of a received signal (from ReceivedSignalView) at sub-sample j of a loop
// oversampled by 2^e.
inline float ReceivedSignalAt(const float* s, int shift, int last, int j, int e)
{
    const int k = (j << shift) >> e;
    return s[k < last ? k : last];
}

// The "Freq" knob of "Osc 1" and the wavetable generators ("Additive", "Pad"): its offset in octaves (value
// times the pitch range), snapped toward zero to semitones or cents when the knob's power says
// so, and 2^offset through the parameter's memo. Begin reads the knob's setup for a block and
// forgets the memo.
struct KFreqKnob {
    float range;
    float snap;
    bool snapping;

    void Begin(CParam* p)
    {
        range = p->GetPitchRange();
        snap = p->m_iPower == 2 ? 0.083333328f : (p->m_iPower == 1 ? 0.00083333335f : 1.0f);
        if (p->m_iUnits == 8 || p->m_iUnits == 1) snap = 1.0f;
        snapping = p->m_iPower != 0;
        p->m_fExpKey = -1000.0f;
    }
    float Ratio(CParam* p, float value) const
    {
        float x = value * range;
        if (snapping) x = x - fmodf(x, snap);
        if (!KRamp::SameBits(x, p->m_fExpKey)) {
            p->m_fExpKey = x;
            p->m_fExpValue = exp2a(x);
        }
        return p->m_fExpValue;
    }
};

// Four-point Hermite interpolation between y1 and y2 at fraction t (0..1).
inline float Hermite4(float y0, float y1, float y2, float y3, float t)
{
    const float c1 = (y2 - y0) * 0.5f;
    const float c3 = (y3 - y0) * 0.5f + (y1 - y2) * 1.5f;
    const float c2 = y0 - y1 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + y1;
}

// The 15-tap halfband lowpass that brings a signal rendered at twice the sample rate back to
// the sample rate (seven samples of the doubled rate late). Coefficients of the odd taps are 0
// but for the centre one.
struct KHalfband {
    static constexpr int kHistory = 14;
    static constexpr float h0 = 0.5f, h1 = 0.30548629f, h3 = -0.0723192f, h5 = 0.020573566f, h7 = -0.0037406483f;
    float m_fHistory[kHistory];   // the last 14 input samples, oldest first

    void Reset()
    {
        for (float& x : m_fHistory) x = 0.0f;
    }
    // z points at 2n input samples with kHistory writable floats before them; writes the n
    // output samples to out (which may not overlap z's samples still to be read).
    void Decimate(float* z, int n, float* out)
    {
        float* d = z - kHistory;
        for (int k = 0; k < kHistory; ++k) d[k] = m_fHistory[k];
        for (int i = 0; i < n; ++i) {
            const float* w = z + 2 * i;   // w[0] = z[2i]
            out[i] = h7 * w[0] + h5 * w[-2] + h3 * w[-4] + h1 * w[-6] + h0 * w[-7] + h1 * w[-8] + h3 * w[-10] +
                h5 * w[-12] + h7 * w[-14];
        }
        const int total = 2 * n;
        for (int k = 0; k < kHistory; ++k) m_fHistory[k] = d[total + k];
    }
};

}   // namespace generators
