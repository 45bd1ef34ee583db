#pragma once
// Render steps the sample players ("Sampler", "Granular") share: the bounded conversions of
// their positions, the note stack and the decimation of their internal rate back to the host
// rate.
#include <cstdint>

class KDownsampler;

// A float to a frame count or index: NaN gives 0, the result stays within the int range.
inline int PlayerToInt(float x)
{
    if (!(x > -2.0e9f)) return x != x ? 0 : -2000000000;
    if (x > 2.0e9f) return 2000000000;
    return (int)x;
}

// A step in frames to 32.32 fixed point, bounded to +-maxStep frames (NaN gives 0).
inline int64_t PlayerToFixed(double frames, double maxStep)
{
    if (!(frames == frames)) return 0;
    if (frames > maxStep) frames = maxStep;
    if (frames < -maxStep) frames = -maxStep;
    return (int64_t)(frames * 4294967296.0);
}

// The MIDI key of a frequency (Hz), 0 to 120, as the key map is searched with.
int PlayerKeyOfFrequency(float hz);

// A note-on's key on a player's note stack (past 15 notes the last place takes each new key)
// and its velocity under the key, as the editor panel shows the top note.
template <class Player>
inline void PushPlayerNote(Player& p, int key, int8_t velocity)
{
    if (p.m_iNoteCount < 15) {
        p.m_iNoteStack[p.m_iNoteCount++] = key;
    } else {
        p.m_iNoteStack[15] = key;
    }
    p.m_Velocity[key & 255] = (uint8_t)velocity;
}

// The held key a player's panel shows: the top of its note stack (past 16 notes the 16th) with
// the velocity under it, key | velocity << 8, or -1 when no key is held.
template <class Player>
inline int PlayerHeldKeyWord(const Player& p)
{
    if (p.m_iNoteCount <= 0) return -1;
    const int top = p.m_iNoteCount > 16 ? 15 : p.m_iNoteCount - 1;
    int key = p.m_iNoteStack[top];
    if (key < 0) return -1;
    key = key > 127 ? 127 : key;
    const int velocity = p.m_Velocity[key];
    return key | (velocity > 127 ? 127 : velocity) << 8;
}

// The 14 earlier inputs the half-band filter of the decimation keeps per channel.
constexpr int kPlayerHalfBandHistory = 14;

// Brings `count` internal values at x back to n host frames at out. With halfBand, a 15-tap
// half-band low-pass keeps every second value first; its memory hist (14 values) is copied in
// front of x, which must have that room before it, and refreshed from the end of x. With a
// signal factor of 16 the downsampler takes the values the rest of the way, and the frames it
// has not produced yet are zero; with a factor of 1 the half-band output is the result.
void PlayerDecimate(float* x, int count, bool halfBand, int factor, float* hist, KDownsampler& down, float* out, int n);
