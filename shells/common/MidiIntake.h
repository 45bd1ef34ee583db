#pragma once
// Turning what a host delivers into the engine's three-byte MIDI messages. Every value is
// bounded here: data bytes come out as 0..127, channels as 0..15, and anything that cannot
// be expressed as a channel message is refused (the function answers false).
#include <cstdint>

struct KMidiMessage {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// VST 3 hidden parameters that carry MIDI controllers: for channel c = 0..15 and controller
// k = 0..129 the parameter id is kFirstControllerParam + c * 130 + k; k = 128 is channel
// pressure and k = 129 pitch bend.
enum {
    kFirstControllerParam = 129,
    kControllersPerChannel = 130,
    kLastControllerParam = kFirstControllerParam + 16 * kControllersPerChannel - 1,   // 2208
};

// A normalised 0..1 host value scaled to a 7-bit data byte (integer part of value x 127).
uint8_t NormalisedToData7(double value);
// A normalised host value to a 14-bit pitch-bend word: integer part of value x 16384,
// clamped to 0..16383.
int NormalisedToPitchBend(double value);

// The message of a change of controller parameter id (kFirstControllerParam and above).
bool Vst3ControllerParamMessage(int id, double value, KMidiMessage* msg);
// The parameter that carries controller `controller` of `channel` on `bus` (IMidiMapping):
// only bus 0, channels 0..15 and controllers 0..129.
bool Vst3ControllerAssignment(int bus, int channel, int controller, int* id);
// Note on (a note off is a note on with velocity 0) and poly pressure from VST 3 events.
bool Vst3NoteMessage(bool on, int channel, int pitch, float velocity, KMidiMessage* msg);
bool Vst3PolyPressureMessage(int channel, int pitch, float pressure, KMidiMessage* msg);

// A raw channel message from an Audio Unit host (type = status & 0xF0, channel 0..15).
// Note offs become note ons with velocity 0; program changes and system messages are refused.
bool AudioUnitMessage(int type, int channel, int data1, int data2, KMidiMessage* msg);
