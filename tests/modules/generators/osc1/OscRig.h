#pragma once
// One "Osc 1" on the voice rig: a patch with its event list and block counter, and one
// downstream module per voice that pushes the pitch and phase-offset signals into the
// oscillator (or its clone) through the module base's trigger-signal path, as a note allocator
// does before it pulls the chain.
#include "Measure.h"
#include "VoiceRig.h"
#include "modules/generators/Oscillator.h"

namespace osc_test {

constexpr double kRate = 44100.0;
constexpr int kBlock = testsupport::ModuleHarness::kBlock;

struct OscRig : testsupport::VoiceRig<COscillator> {
    using VoiceRig::VoiceRig;
};

// List indices of the parameters.
enum { kOut = 0, kPW = 1, kPhase = 2, kDetune = 3, kFreq = 4, kWaveform = 5, kTrigger = 6 };

using testsupport::ComponentPhase;
using testsupport::PhaseDiff;

}   // namespace osc_test
