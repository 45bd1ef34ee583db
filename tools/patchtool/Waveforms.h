#pragma once
// The project's shipped single-cycle waveforms: shapes the bar-graph editor's built-in menu
// entries lack, each one period of 4096 samples made as a plain sum of harmonics up to
// harmonic 2047 (no taper), written as mono 32-bit float WAV files at 44.1 kHz.
#include <string>
#include <vector>

struct ShippedWaveform {
    std::string name;   // the file name without ".wav"
    std::vector<double> amplitudes;   // amplitude of harmonic k at index k - 1
    std::vector<double> phases;   // phase of harmonic k in turns (0 = cosine)
};

constexpr int kWaveformFrames = 4096;
constexpr int kWaveformHarmonics = 2047;

// "Pulse 12", "Pulse 25", "Pulse 37", "Organ", "Formant A", "Formant O".
std::vector<ShippedWaveform> ShippedWaveforms();
// One period: the harmonic sum scaled to a peak of 0.95.
std::vector<float> RenderWaveform(const ShippedWaveform& w);
// Writes every shipped waveform into the folder (made when missing), each file replaced
// atomically. False with a message in *error.
bool WriteWaveforms(const std::string& folder, std::string* error);
