#pragma once
// A module driven the way a voice allocator drives it, on the module harness: one downstream
// module per voice pushes a pitch signal (Hz per sample) and a phase-offset signal, of a chosen
// oversampling, into the module or into its voice clone through the module base's
// trigger-signal path, and then pulls that voice's block. Events go straight into the patch's
// list for the current block. For the generators ("Osc 1", "Osc 2", "Noise") and any module
// that reads pushed signals.
//
//     testsupport::VoiceRig<COscillator> rig;   // the rig owns the module
//     rig.NextBlock();
//     rig.Note(0, 100);
//     const float* x = rig.Pull(0);
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"

namespace testsupport {

template <class M>
class VoiceRig {
public:
    static constexpr int kBlock = ModuleHarness::kBlock;
    static constexpr int kDrivers = 3;   // the module itself and its first two clones

    // Pitch and phase signals of the given oversampling (the phase's as the pitch's when 0).
    explicit VoiceRig(int pitchOversampling = 1, int phaseOversampling = 0, float hz = 440.0f)
        : harness(new M), osc(static_cast<M*>(harness.Module())), patch(*harness.Patch())
    {
        box.m_pMachine = osc;
        pitch.Init(kBlock, true, pitchOversampling);
        phase.Init(kBlock, true, phaseOversampling > 0 ? phaseOversampling : pitchOversampling);
        SetPitch(hz);
        SetPhaseSignal(0.0f);
        for (int v = 0; v < kDrivers; ++v) {
            drivers[v].m_pInputs[0] = &box;
            drivers[v].m_iInputCount = 1;
            drivers[v].m_iVoiceIndex = v - 1;   // driver v pushes into clone v - 1 (the master for 0)
            drivers[v].m_iVoiceNumber = v - 1;
        }
    }
    VoiceRig(const VoiceRig&) = delete;
    VoiceRig& operator=(const VoiceRig&) = delete;

    void SetPitch(float hz)
    {
        for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;
    }
    void SetPhaseSignal(float cycles)
    {
        for (int i = 0; i < phase.m_iCapacity; ++i) phase.m_pLeft[i] = cycles;
    }
    // Sets the parameter at a list index.
    void Param(int index, float value) { osc->m_pParams[index]->SetValue(value); }

    // Clone v - 1 of the module for voice v > 0, the module itself for voice 0.
    M* Voice(int v) { return v == 0 ? osc : static_cast<M*>(osc->m_pVoices[v - 1]); }

    // One block of n frames of voice v (call NextBlock first when a new block begins).
    const float* Pull(int v = 0, int n = kBlock)
    {
        drivers[v].PropagateTriggerSignals(withPitch ? &pitch : nullptr, withPhase ? &phase : nullptr, false,
                                           drivers[v].m_iVoiceNumber);
        CSignalBuffer* out = Voice(v)->GetData(n);
        return out ? out->m_pLeft : nullptr;
    }
    void NextBlock() { harness.NextBlock(); }
    // Renders blocks of voice 0 and appends them to out; stops at a block the module refuses.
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
        harness.BlockEvent(offset, status, 60, velocity, kind, flags);
    }

    ModuleHarness harness;   // owns the module and its patch
    M* osc;
    CInstrument& patch;   // the harness's patch, for modules a test adds beside the rig's
    CBox box;
    CMachine drivers[kDrivers];
    CSignalBuffer pitch, phase;
    bool withPitch = true;
    bool withPhase = false;
};

}   // namespace testsupport
