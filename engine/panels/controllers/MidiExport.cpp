/*
 * Turns a step pattern into a MIDI file in three stages. BuildPatternTrack walks the steps and
 * appends delta-timed events to a track buffer, BuildMidiFile wraps those bytes in headers and
 * meta events, and WriteMidiFile puts the result on disk. An event that does not fit sets the
 * buffer's overflow flag, and the later stages then refuse the buffer, so a shortened track is not
 * written.
 */
#include "panels/controllers/MidiExport.h"

#include <cmath>
#include <cstring>

#include "AtomicFile.h"
#include "Containers.h"

namespace {

constexpr int kTicksPerStep = 16;
constexpr int kMaxSteps = 32;
constexpr int kMaxDelta = 0x0FFFFFFF;   // four bytes of seven bits

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A float's whole part (floor) held to lo..hi; not a number: fallback.
int FloorIn(float v, int lo, int hi, int fallback)
{
    // A NaN is unequal to itself. It and out-of-range values must be gone before the cast to int,
    // which is undefined for them.
    if (v != v) return fallback;
    if (v <= float(lo)) return lo;
    if (v >= float(hi)) return hi;
    return int(std::floor(v));
}

bool Append(MidiTrackBuffer& b, int delta, uint8_t status, int data1, int data2)
{
    // Overflow sticks: a shorter event after the lost one would otherwise be written with its time
    // out of place.
    if (b.overflow) return false;
    delta = Clamp(delta, 0, kMaxDelta);
    uint8_t vlq[4];
    int n = 0;
    // The seven-bit groups are taken lowest first and written back in reverse, the high bit set on
    // all but the last: 200 is gathered as 0x48, 0x81 and written as 0x81, 0x48.
    vlq[n++] = uint8_t(delta & 0x7F);
    while ((delta >>= 7) != 0 && n < 4) vlq[n++] = uint8_t(0x80 | (delta & 0x7F));
    if (b.length < 0 || b.length + n + 3 > MidiTrackBuffer::kCapacity) {
        b.overflow = true;
        return false;
    }
    while (n > 0) b.events[b.length++] = vlq[--n];
    b.events[b.length++] = status;
    b.events[b.length++] = uint8_t(Clamp(data1, 0, 127));
    b.events[b.length++] = uint8_t(Clamp(data2, 0, 127));
    return true;
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}   // namespace

MidiTrackBuffer::MidiTrackBuffer()
    : events{}, length(0), division(64), numerator(4), denominatorPower(2), thirtySeconds(8), overflow(false)
{
}

bool WriteMidiNoteOn(MidiTrackBuffer& b, int delta, int note, int velocity)
{
    return Append(b, delta, 0x90, note, velocity);
}

bool WriteMidiNoteOff(MidiTrackBuffer& b, int delta, int note)
{
    return Append(b, delta, 0x80, note, 0);
}

int BuildMidiFile(const MidiTrackBuffer& b, uint8_t* out)
{
    if (!out || b.overflow || b.length < 0 || b.length > MidiTrackBuffer::kCapacity) return -1;
    const int n = b.length;
    uint8_t* p = out;
    std::memcpy(p, "MThd", 4);
    Put32(p + 4, 6);
    p[8] = 0, p[9] = 0;   // format 0
    p[10] = 0, p[11] = 1;   // one track
    p[12] = 0, p[13] = b.division;
    std::memcpy(p + 14, "MTrk", 4);
    // The track length counts the events, 21 bytes of meta events before them and 4 of end of
    // track after them.
    Put32(p + 18, uint32_t(n + 25));
    const uint8_t tempo[7] = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    const uint8_t key[6] = {0x00, 0xFF, 0x59, 0x02, 0x00, 0x00};
    const uint8_t time[8] = {0x00, 0xFF, 0x58, 0x04, b.numerator, b.denominatorPower, 0x30, b.thirtySeconds};
    std::memcpy(p + 22, tempo, sizeof tempo);
    std::memcpy(p + 29, key, sizeof key);
    std::memcpy(p + 35, time, sizeof time);
    std::memcpy(p + 43, b.events, size_t(n));
    const uint8_t end[4] = {0x01, 0xFF, 0x2F, 0x00};
    std::memcpy(p + 43 + n, end, sizeof end);
    return kMidiFileOverhead + n;
}

int WriteMidiFile(const MidiTrackBuffer& b, const char* path)
{
    if (!path || !path[0]) return 0;
    uint8_t bytes[kMidiFileMaxSize];
    const int size = BuildMidiFile(b, bytes);
    if (size < 0) return 0;
    return KAtomicFile::WriteWhole(path, bytes, size_t(size)) ? 1 : 0;
}

bool BuildPatternTrack(const CEnvelopeContainer& c, const MidiPatternSettings& s, MidiTrackBuffer& out)
{
    const int S = Clamp(s.steps, 1, kMaxSteps);
    const int R = s.rows < 1 ? 1 : s.rows;
    // With 13 rows, note 0 and octave 0 the base is 6 + 24 = 30, so a value of 0.5 gives row 0 and
    // note 30, and 1.0 gives row 7 and note 37.
    const int base = (R - 1) / 2 + Clamp(s.note, -1000, 1000) + 12 * Clamp(s.octave, -1000, 1000) + 24;
    int pending = 0;   // ticks since the last event
    bool held = false;
    int last = 0;
    for (int i = 0; i < S; i++) {
        const float* p = c.m_Points[i];
        // Written as a negation so that a NaN velocity counts as a rest.
        if (!(p[2] > 0.0f)) {
            pending += kTicksPerStep;
            continue;
        }
        const int row = FloorIn((p[1] - 0.5f) * float(R) + 0.5f, -100000, 100000, 0);
        const int n = Clamp(row + base, 0, 127);
        // A sounding step never writes a note-on of velocity 0, which would end the note.
        const int vel = Clamp(FloorIn(p[2] * 127.0f, 0, 127, 0), 1, 127);
        const float length = p[3];
        const int d = FloorIn(length * float(kTicksPerStep), 0, kTicksPerStep, kTicksPerStep);
        if (!s.sustain) {
            // At length 0.5 the note-off comes 8 ticks after the note-on, and the other 8 ticks go
            // into the next event's delta.
            WriteMidiNoteOn(out, pending, n, vel);
            WriteMidiNoteOff(out, d, n);
            pending = kTicksPerStep - d;
            continue;
        }
        if (held && n != last) {
            WriteMidiNoteOff(out, pending, last);
            pending = 0;
            held = false;
        }
        if (!held) {
            WriteMidiNoteOn(out, pending, n, vel);
            pending = 0;
            last = n;
        }
        // A held note of the same pitch is not struck again: steps of length 1 and 0.5 give one
        // note-on, then a note-off 16 + 8 = 24 ticks later.
        if (length != 1.0f) {
            WriteMidiNoteOff(out, pending + d, n);
            pending = kTicksPerStep - d;
            held = false;
        } else {
            pending += kTicksPerStep;
            held = true;
        }
    }
    if (held) WriteMidiNoteOff(out, pending, last);
    return !out.overflow;
}
