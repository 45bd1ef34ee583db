/*
 * Packs host values into three-byte channel messages without keeping any state. The VST 3
 * functions scale normalised values through the two converters, while the Audio Unit one masks raw
 * bytes. Functions that return bool write through their pointer only on success, so a caller must
 * test the result first.
 */
#include "MidiIntake.h"

#include <cmath>

uint8_t NormalisedToData7(double value)
{
    if (!(value > 0.0)) return 0;   // also NaN
    // Hosts pass a 7-bit value v as v / 127 in single precision, which can lie just below it
    // (100 / 127 times 127 gives 99.99999); the small allowance keeps v without rounding values
    // between two steps up.
    double v = value * 127.0 + 1e-3;
    // The limit is tested on the double, before the cast, so that infinity or a huge value gives
    // 127 instead of an undefined conversion.
    return v >= 127.0 ? 127 : uint8_t(int(v));
}

int NormalisedToPitchBend(double value)
{
    if (!(value > 0.0)) return 0;
    double b = value * 16384.0;
    return b >= 16383.0 ? 16383 : int(b);
}

bool Vst3ControllerParamMessage(int id, double value, KMidiMessage* msg)
{
    if (id < kFirstControllerParam || id > kLastControllerParam) return false;
    // Undoes the layout built by Vst3ControllerAssignment: id 520 gives n = 391, hence channel 3
    // and k = 1.
    const int n = id - kFirstControllerParam;
    const int channel = n / kControllersPerChannel;
    const int k = n % kControllersPerChannel;
    if (k == 128) {
        *msg = {uint8_t(0xD0 + channel), NormalisedToData7(value), 0};
    } else if (k == 129) {
        // The low seven bits go first: 0.5 gives 8192, sent as 0 and 64.
        int b = NormalisedToPitchBend(value);
        *msg = {uint8_t(0xE0 + channel), uint8_t(b & 0x7F), uint8_t(b >> 7)};
    } else {
        *msg = {uint8_t(0xB0 + channel), uint8_t(k), NormalisedToData7(value)};
    }
    return true;
}

bool Vst3ControllerAssignment(int bus, int channel, int controller, int* id)
{
    // A controller of -1 becomes 65535 here and fails the upper bound, so one comparison covers
    // both ends.
    const unsigned cc = uint16_t(controller);
    if (bus != 0 || cc >= unsigned(kControllersPerChannel) || channel < 0 || channel > 15) return false;
    *id = kFirstControllerParam + channel * kControllersPerChannel + int(cc);
    return true;
}

bool Vst3NoteMessage(bool on, int channel, int pitch, float velocity, KMidiMessage* msg)
{
    if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127) return false;
    *msg = {uint8_t(0x90 + channel), uint8_t(pitch), on ? NormalisedToData7(velocity) : uint8_t(0)};
    return true;
}

bool Vst3PolyPressureMessage(int channel, int pitch, float pressure, KMidiMessage* msg)
{
    if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127) return false;
    *msg = {uint8_t(0xA0 + channel), uint8_t(pitch), NormalisedToData7(pressure)};
    return true;
}

bool AudioUnitMessage(int type, int channel, int data1, int data2, KMidiMessage* msg)
{
    if (channel < 0 || channel > 15) return false;
    const uint8_t d1 = uint8_t(data1 & 0x7F), d2 = uint8_t(data2 & 0x7F);
    switch (type & 0xF0) {
    // The release velocity in d2 is dropped, since velocity 0 is what marks the note off.
    case 0x80: *msg = {uint8_t(0x90 + channel), d1, 0}; return true;
    case 0x90: *msg = {uint8_t(0x90 + channel), d1, d2}; return true;
    case 0xA0:
    case 0xB0:
    case 0xD0:
    case 0xE0: *msg = {uint8_t((type & 0xF0) + channel), d1, d2}; return true;
    default: return false;   // program change and system messages
    }
}
