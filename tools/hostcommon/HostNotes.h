#pragma once
// The note syntax of the test hosts' command lines: --note PITCH[:VELOCITY[:ON[:OFF]]].
#include <string>

namespace hostcommon {

struct Note {
    int pitch = 60;
    double velocity = 0.8;   // 0 … 1
    double on = 0., off = 1.;   // seconds
    int channel = 0;   // 0 … 15
    bool offGiven = false;   // OFF was written out (a live render holds a note without one)
};

// Parses a note name or number ("60", "C4", "F#3", "Bb2"; C4 = 60); −1 when invalid.
int ParsePitch(const std::string& text);
// Parses PITCH[:VELOCITY[:ON[:OFF]]] (velocity 0 … 1, or 2 … 127 as a MIDI velocity;
// times in seconds, defaults 0.8, 0, 1).
bool ParseNote(const std::string& text, Note& note, std::string& error);

}   // namespace hostcommon
