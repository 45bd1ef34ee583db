#pragma once
// A note pattern as a Standard MIDI File: format 0, one track, 64 ticks a quarter note, tempo
// 1,000,000 us a quarter, C major, 4/4; each step a sixteenth (16 ticks), channel 1, no running
// status. The events gather in a 4096-byte track buffer; an event that does not fit fails the
// export instead of being cut. The file is replaced as a whole (KAtomicFile): a failed write
// leaves the previous file as it was and no partial file behind. Main thread only.
#include <cstdint>

class CEnvelopeContainer;

struct MidiTrackBuffer {
    static constexpr int kCapacity = 4096;
    uint8_t events[kCapacity];   // the track's channel events, in order
    int length;   // bytes used
    uint8_t division;   // 64 ticks a quarter note
    uint8_t numerator;   // 4
    uint8_t denominatorPower;   // 2: a quarter note
    uint8_t thirtySeconds;   // 8 thirty-second notes a quarter
    bool overflow;   // an event did not fit

    MidiTrackBuffer();
};

// The file's bytes besides the events: header, track header, three meta events, end of track.
constexpr int kMidiFileOverhead = 47;
constexpr int kMidiFileMaxSize = kMidiFileOverhead + MidiTrackBuffer::kCapacity;

// Appends the delta time (a variable-length quantity, negative taken as 0) and a note-on
// (0x90, note, velocity) or note-off (0x80, note, 0). Note and velocity are held to 0..127.
// False (the buffer marked as overflowed, nothing appended) when the event does not fit.
bool WriteMidiNoteOn(MidiTrackBuffer& b, int delta, int note, int velocity);
bool WriteMidiNoteOff(MidiTrackBuffer& b, int delta, int note);

// The whole file into out (at least kMidiFileMaxSize bytes); its size, -1 for an overflowed
// buffer.
int BuildMidiFile(const MidiTrackBuffer& b, uint8_t* out);
// Writes the file; 1 when every byte reached it, 0 on any failure (an overflowed buffer
// included), the previous file then untouched.
int WriteMidiFile(const MidiTrackBuffer& b, const char* path);

// What the export reads of the module besides the pattern.
struct MidiPatternSettings {
    int steps;   // held to 1..32
    int rows;   // the note grid's rows R (at least 1)
    int note;   // whole parts of "Note" and "Octave"
    int octave;
    bool sustain;   // "Sustain" on: a note of full length is held into the next steps of its pitch
};

// The events of steps 0 .. steps - 1 of the pattern: a step's note is its row
// floor((value - 0.5) R + 0.5) above (R - 1) / 2 + note + 12 octave + 24, held to 0..127; a
// step of velocity 0 or less is a rest; a sounding step's velocity is its velocity x 127, at
// least 1; its length the part of the step's 16 ticks it sounds. False when the events
// overflowed the buffer.
bool BuildPatternTrack(const CEnvelopeContainer& c, const MidiPatternSettings& s, MidiTrackBuffer& out);
