#pragma once
// Helpers for the "Noise" tests: exact values of the engine's random step, a small power
// spectrum estimate, and a patch that drives the module with 16 times oversampled signals.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Measure.h"
#include "VoiceRig.h"
#include "modules/generators/Noise.h"

namespace noise_test {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// List indices of the parameters.
enum { kOut = 0, kAmp = 1, kSeed = 2, kLP = 3, kHP = 4, kWaveform = 5, kTrig = 6, kFilter = 7, kCycle = 8 };

// The engine's random step and the value in [-0.5, 0.5) it gives.
inline float StepValue(uint32_t& s)
{
    s = s * 196314165u + 907633515u;
    const uint32_t bits = (s >> 9) | 0x40000000u;
    float u;
    std::memcpy(&u, &bits, sizeof u);
    return u * 0.5f - 1.5f;
}

using testsupport::BandDb;
using testsupport::PowerSpectrum;
using testsupport::SlopePerOctave;

// A patch around one "Noise": a downstream module pushes a pitch and a phase-offset signal of
// chosen oversampling into it, as a voice allocator does.
struct NoiseRig : testsupport::VoiceRig<CNoise> {
    NoiseRig(int pitchOversampling, int phaseOversampling)
        : VoiceRig(pitchOversampling, phaseOversampling, 100.0f), noise(osc)
    {
        withPhase = true;
    }
    CNoise* noise;
};

}   // namespace noise_test
