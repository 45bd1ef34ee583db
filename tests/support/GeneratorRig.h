#pragma once
// The rigs of the generators' tests ("Osc 1", "Osc 2", "Noise", "Additive", "Pad"): a module's
// chunk saved to bytes and read back, and "Osc 1" and "Osc 2" on the voice rig (a patch with
// its event list and block counter, and one downstream module per voice that pushes the pitch
// and phase-offset signals into the oscillator or its clone, as a note allocator does before it
// pulls the chain), with what their restart and phase tests measure alike.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Measure.h"
#include "Storage.h"
#include "VoiceRig.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"

namespace testsupport {

// The chunk a module writes, as bytes.
template <class M>
std::vector<unsigned char> SaveModule(M& m)
{
    CStorage s;
    s.WriteObject(&m);
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

// Reads a chunk into a module; false when the storage refused it.
template <class M>
bool LoadModule(M& m, const std::vector<unsigned char>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    return s.ReadObject(&m);
}

}   // namespace testsupport

namespace osc_test {

constexpr double kRate = 44100.0;
constexpr int kBlock = testsupport::ModuleHarness::kBlock;

struct OscRig : testsupport::VoiceRig<COscillator> {
    using VoiceRig::VoiceRig;
};

// List indices of the "Osc 1" parameters.
enum { kOut = 0, kPW = 1, kPhase = 2, kDetune = 3, kFreq = 4, kWaveform = 5, kTrigger = 6 };

using testsupport::ComponentPhase;
using testsupport::PhaseDiff;

// Restarts of a 441 Hz saw (increment 0.01) show as the fade-in 0, -0.49, -0.735, -0.8575.
inline std::vector<int> FindRestarts(const float* x, int n)
{
    std::vector<int> at;
    for (int k = 0; k + 3 < n; ++k)
        if (x[k] == 0.0f && std::fabs(x[k + 1] + 0.49f) < 1e-4f && std::fabs(x[k + 2] + 0.735f) < 1e-4f &&
            std::fabs(x[k + 3] + 0.8575f) < 1e-4f)
            at.push_back(k);
    return at;
}

// Phase of the 441 Hz fundamental of the last 10000 samples.
inline double TailPhase(const std::vector<float>& x)
{
    return ComponentPhase(x.data() + x.size() - 10000, 10000, 441.0);
}

// The random phase a generator state gives, worked out from its bits.
inline float ExpectedRandomPhase(uint32_t s)
{
    const uint32_t bits = (s >> 9) | 0x40000000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f * 0.49f - 0.97f;
}

// A note event of the retrigger tables: sample offset, velocity, kind (voice number + 1 with
// flag bit 2, else -1 for a host note), flags and status.
struct NoteEv {
    int offset, velocity, kind, flags, status;
};

// The samples of the third block at which a 441 Hz saw on a fresh rig restarts, with "Trigger"
// as given, the driving voice numbered voiceNumber and the events in that block.
template <class Rig>
std::vector<int> RestartsAfterNotes(bool trigger, int voiceNumber, const std::vector<NoteEv>& events,
                                    int triggerParam)
{
    Rig rig;
    rig.SetPitch(441.0f);
    rig.Param(triggerParam, trigger ? 1.0f : 0.0f);
    rig.drivers[0].m_iVoiceNumber = voiceNumber;
    rig.Render(2);
    rig.NextBlock();
    for (const NoteEv& e : events) rig.Note(e.offset, e.velocity, e.kind, e.flags, e.status);
    const float* x = rig.Pull();
    if (!x) return {-1};
    return FindRestarts(x, kBlock);
}

}   // namespace osc_test

namespace osc2_test {

using osc_test::ComponentPhase;
using osc_test::ExpectedRandomPhase;
using osc_test::FindRestarts;
using osc_test::kBlock;
using osc_test::kRate;
using osc_test::NoteEv;
using osc_test::PhaseDiff;
using osc_test::RestartsAfterNotes;
using osc_test::TailPhase;

// List indices of the "Osc 2" parameters.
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
