#pragma once
// Small helpers shared by the note-driven modulator modules: the "Out" row, note-event
// addressing and the engine words they read while rendering.
#include <cstdint>
#include <new>

#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"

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
