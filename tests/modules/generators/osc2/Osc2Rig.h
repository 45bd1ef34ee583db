#pragma once
// One "Osc 2" on the voice rig, like the "Osc 1" tests: a patch with its event list and block
// counter, and one downstream module per voice that pushes the pitch and phase-offset signals
// into the oscillator (or its clone) as a note allocator does.
#include <cmath>
#include <vector>

#include "../osc1/OscRig.h"   // kRate, kBlock, ComponentPhase, PhaseDiff
#include "modules/generators/Oscillator2.h"

namespace osc2_test {

using osc_test::ComponentPhase;
using osc_test::kBlock;
using osc_test::kRate;
using osc_test::PhaseDiff;

// List indices of the parameters.
enum {
    kOut = 0,
    kPW,
    kPhase,
    kTune,
    kFreq,
    kMix,
    kTune2,
    kFreq2,
    kRingmod,
    kWaveform,
    kWaveform2,
    kTrigger,
    kHardSync,
    kParamCount
};

struct Osc2Rig : testsupport::VoiceRig<COscillator2> {
    using VoiceRig::VoiceRig;
    // One oscillator alone: Mix -1 gives oscillator 1, Mix +1 oscillator 2.
    void Solo(int oscillator) { Param(kMix, oscillator == 1 ? -1.0f : 1.0f); }
};

// The last n samples of a render.
inline std::vector<float> Tail(const std::vector<float>& x, size_t n)
{
    return std::vector<float>(x.end() - (long)n, x.end());
}

}   // namespace osc2_test
