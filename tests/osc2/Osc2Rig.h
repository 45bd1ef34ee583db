#pragma once
// A small patch around one "Osc 2", like the rig of the "Osc 1" tests: a patch object that owns
// the event list and counts the blocks, and one downstream module per voice that pushes the
// pitch and phase-offset signals into the oscillator (or its clone) as a note allocator does.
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
    kOut = 0, kPW, kPhase, kTune, kFreq, kMix, kTune2, kFreq2, kRingmod, kWaveform, kWaveform2, kTrigger, kHardSync,
    kParamCount
};

struct Osc2Rig {
    explicit Osc2Rig(int oversampling = 1)
    {
        osc = new COscillator2;
        osc->m_pInstrument = &patch;
        ownEvents = patch.m_pEvents;   // the patch's own list, given back before it goes
        patch.m_pEvents = &events;
        box.m_pMachine = osc;
        pitch.Init(kBlock, true, oversampling);
        phase.Init(kBlock, true, oversampling);
        SetPitch(440.0f);
        SetPhaseSignal(0.0f);
        for (int v = 0; v < 3; ++v) {
            drivers[v].m_pInputs[0] = &box;
            drivers[v].m_iInputCount = 1;
            drivers[v].m_iVoiceIndex = v - 1;   // driver v pushes into clone v - 1 (the master for 0)
            drivers[v].m_iVoiceNumber = v - 1;
        }
    }
    ~Osc2Rig()
    {
        delete osc;
        patch.m_pEvents = ownEvents;
    }
    Osc2Rig(const Osc2Rig&) = delete;
    Osc2Rig& operator=(const Osc2Rig&) = delete;

    void SetPitch(float hz)
    {
        for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;
    }
    void SetPhaseSignal(float cycles)
    {
        for (int i = 0; i < phase.m_iCapacity; ++i) phase.m_pLeft[i] = cycles;
    }
    void Param(int index, float value) { osc->m_pParams[index]->SetValue(value); }
    // One oscillator alone: Mix -1 gives oscillator 1, Mix +1 oscillator 2.
    void Solo(int oscillator) { Param(kMix, oscillator == 1 ? -1.0f : 1.0f); }

    // Clone v - 1 for voice v > 0, the oscillator itself for voice 0.
    COscillator2* Voice(int v) { return v == 0 ? osc : static_cast<COscillator2*>(osc->m_pVoices[v - 1]); }

    // One block of voice v (call NextBlock first when a new block begins).
    const float* Pull(int v = 0, int n = kBlock)
    {
        drivers[v].PropagateTriggerSignals(withPitch ? &pitch : nullptr, withPhase ? &phase : nullptr, false,
                                           drivers[v].m_iVoiceNumber);
        CSignalBuffer* out = Voice(v)->GetData(n);
        return out ? out->m_pLeft : nullptr;
    }
    void NextBlock()
    {
        ++patch.m_lBlock;
        events.Clear();
    }
    void Render(int blocks, std::vector<float>& out)
    {
        for (int b = 0; b < blocks; ++b) {
            NextBlock();
            const float* x = Pull(0);
            if (!x) return;
            out.insert(out.end(), x, x + kBlock);
        }
    }
    std::vector<float> Render(int blocks)
    {
        std::vector<float> out;
        Render(blocks, out);
        return out;
    }

    // A note event of the current block (host notes: kind -1, flags 0), in offset order.
    void Note(int offset, int velocity, int kind = -1, int flags = 0, int status = 0x90)
    {
        MidiEvent& e = events.m_Events[events.m_iCount++];
        e = MidiEvent{60, (int8_t)velocity, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
    }

    CMidiEvents* ownEvents = nullptr;
    CInstrument patch;
    CMidiEvents events;
    CBox box;
    CMachine drivers[3];
    CSignalBuffer pitch, phase;
    bool withPitch = true;
    bool withPhase = false;
    COscillator2* osc = nullptr;
};

// The last n samples of a render.
inline std::vector<float> Tail(const std::vector<float>& x, size_t n)
{
    return std::vector<float>(x.end() - (long)n, x.end());
}

}   // namespace osc2_test
