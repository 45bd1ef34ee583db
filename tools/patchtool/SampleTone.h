#pragma once
// The project's own sample: "Velmora Saw A2.wav", a band-limited sawtooth made here, so that
// the banks need no sample from elsewhere.
#include <string>

// Writes 1 s of a 110 Hz sawtooth of amplitude 0.5 (every harmonic below 20 kHz), 16-bit
// 44.1 kHz mono, with a sampler chunk whose loop spans its last 11 cycles (frames 39689 to
// 44099). False with a message in *error when the file cannot be written.
bool WriteSawTone(const std::string& path, std::string* error);
