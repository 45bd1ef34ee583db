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

// Which renders of LoadAndRenderOn's round an input pays for. The sample players' targets let
// one byte of the input choose (RenderChoice::Of), so that most inputs render one factor through
// one voice, while every factor, voice, block and order of the whole round is an input away.
// Bits 0-1: the factors (0 and 3: the engine rate, 1: 16 times oversampled, 2: both, the engine
// rate first); bits 2-3: the voices (0 and 3: the module itself, 1: its first voice clone, 2:
// both, the module first); bit 4: every block of a pass, or only its first. The byte
// kWholeRound, and RenderChoice{} itself, is the whole round; bits 5-7 are the target's.
struct RenderChoice {
    static constexpr uint8_t kWholeRound = 0x1a;

    bool plain = true;   // a pass at the engine rate
    bool oversampled = true;   // a pass 16 times oversampled (after the plain one)
    bool master = true;   // blocks of the module itself, with a pitch and a phase signal
    bool clone = true;   // blocks of its first voice clone, with a pitch signal
    bool allBlocks = true;   // every block of a pass (else the first only)

    static RenderChoice Of(uint8_t b)
    {
        RenderChoice c;
        const int factors = b & 3, voices = (b >> 2) & 3;
        c.plain = factors != 1;
        c.oversampled = factors == 1 || factors == 2;
        c.master = voices != 1;
        c.clone = voices == 1 || voices == 2;
        c.allBlocks = (b & 0x10) != 0;
        return c;
    }
    // How many of a pass's blocks render.
    int Blocks(int all) const { return allBlocks ? all : 1; }
};

// The byte of an input that chooses its renders: the one before the pitch and phase bytes (a
// stored chunk ends before it when a seed appends them), or the whole round for an input too
// short to have one.
inline uint8_t ChoiceByte(const uint8_t* data, size_t size)
{
    return size >= 9 ? data[size - 9] : RenderChoice::kWholeRound;
}

// Loads data into the rig's module and renders it; the last eight bytes, when present, choose
// the pitch (Hz) and the phase offset (cycles). after(module) checks what else it rendered.
// The same on a given rig (the test rig or the kept one of KeptVoiceRig.h); choice: the passes
// and voices that render (by default all of them).
template <class M, class Rig, class After>
void LoadAndRenderOn(Rig& rig, const uint8_t* data, size_t size, std::initializer_list<Note> notes, bool nullOk,
                     After after, RenderChoice choice = RenderChoice{})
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
        if (!(oversampling == 1 ? choice.plain : choice.oversampled)) continue;
        Oversample(rig, oversampling);
        rig.SetPitch(hz);
        rig.SetPhaseSignal(phase);
        for (int block = 0; block < choice.Blocks(3); ++block) {
            rig.NextBlock();
            for (const Note& e : notes) rig.Note(RigFrames(rig, e.offset), e.velocity, e.kind, e.flags);
            const int n = RigFrames(rig, block == 1 ? 100 : 256);
            if (choice.master) {
                rig.withPitch = block != 2;
                rig.withPhase = true;
                // Pulled before the output buffer is read: the first pull makes it.
                const float* out = rig.Pull(0, n);
                CheckBlock(out, rig.osc->m_pOutput, n, nullOk);
            }
            rig.withPitch = true;
            rig.withPhase = false;
            if (M* clone = choice.clone ? rig.Voice(1) : nullptr) {
                const float* out = rig.Pull(1, n);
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
