// What the generator fuzz targets share: the module, loaded from the input bytes the way a
// patch load does, renders on the voice rig at the engine rate and 16 times oversampled, with
// and without a pitch signal, in blocks of two lengths, with note events, through itself and
// its first voice clone. Every block must have its length and finite samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "MidiEvents.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "VoiceRig.h"

namespace generatorfuzz {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

// A block of n finite samples; nullOk: a module may refuse a block (no buffer at all).
inline void CheckBlock(const float* out, const CSignalBuffer* buffer, int n, bool nullOk)
{
    if (!out) {
        Check(nullOk);
        return;
    }
    Check(buffer && buffer->m_iLength == n);
    for (int i = 0; i < n; ++i) Check(std::isfinite(out[i]));
}

// A note event of a block: offset, velocity, kind and flags (host notes: kind -1, flags 0).
struct Note {
    int offset, velocity, kind, flags;
};

// Block lengths and note offsets on a rig that runs at its engine's rate (KeptVoiceRig.h has
// its own).
template <class Rig>
int RigFrames(const Rig&, int frames)
{
    return frames;
}

// Sets the rig's pitch and phase signals up for an oversampling factor (KeptVoiceRig.h has its
// own, which keeps its buffers).
template <class Rig>
void Oversample(Rig& rig, int oversampling)
{
    rig.pitch.Init(256, true, oversampling);
    rig.phase.Init(256, true, oversampling);
}

// Loads data into the rig's module and renders it; the last eight bytes, when present, choose
// the pitch (Hz) and the phase offset (cycles). after(module) checks what else it rendered.
// The same on a given rig (the test rig or the kept one of KeptVoiceRig.h).
template <class M, class Rig, class After>
void LoadAndRenderOn(Rig& rig, const uint8_t* data, size_t size, std::initializer_list<Note> notes, bool nullOk,
                     After after)
{
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    s.ReadObject(rig.osc);
    rig.osc->SetVoiceCount(1);

    float hz = 440.0f, phase = 0.0f;
    if (size >= 8) {
        std::memcpy(&hz, data + size - 8, 4);
        std::memcpy(&phase, data + size - 4, 4);
    }
    for (int oversampling : {1, 16}) {
        Oversample(rig, oversampling);
        rig.SetPitch(hz);
        rig.SetPhaseSignal(phase);
        for (int block = 0; block < 3; ++block) {
            rig.NextBlock();
            for (const Note& e : notes) rig.Note(RigFrames(rig, e.offset), e.velocity, e.kind, e.flags);
            const int n = RigFrames(rig, block == 1 ? 100 : 256);
            rig.withPitch = block != 2;
            rig.withPhase = true;
            // Pulled before the output buffer is read: the first pull makes it.
            const float* out = rig.Pull(0, n);
            CheckBlock(out, rig.osc->m_pOutput, n, nullOk);
            rig.withPitch = true;
            rig.withPhase = false;
            if (M* clone = rig.Voice(1)) {
                out = rig.Pull(1, n);
                CheckBlock(out, clone->m_pOutput, n, nullOk);
            }
        }
    }
    after(rig.osc);
}

template <class M, class After>
void LoadAndRender(const uint8_t* data, size_t size, std::initializer_list<Note> notes, bool nullOk, After after)
{
    testsupport::VoiceRig<M> rig;
    LoadAndRenderOn<M>(rig, data, size, notes, nullOk, after);
}

}   // namespace generatorfuzz
