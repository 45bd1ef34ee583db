#pragma once
// Whole programs driven through the engine object the way a shell drives it: a patch built from
// its text description, handed to a fresh engine as host state, and rendered in blocks at
// 48 kHz with MIDI events queued at their blocks. RenderPin() hashes a render bit for bit
// (FNV-1a over every block's bytes, left then right).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchText.h"
#include "ProgramEngine.h"
#include "RenderHash.h"
#include "Storage.h"
#include "TestSupport.h"

namespace voicepin {

constexpr int kFrames = 256;
constexpr int kRate = 48000;

struct Midi {
    int block, offset, status, data1, data2;
};

inline Midi On(int block, int offset, int note, int velocity)
{
    return {block, offset, 0x90, note, velocity};
}
// Status 0x80, which the engine passes over (the shells hand it note-offs as note-ons of
// velocity 0): the pins were recorded with these events, so their notes stay held. Releases are
// compared with the idle and resting switches on and off in IdleVoiceTest and RestingSlotTest.
inline Midi Off(int block, int offset, int note)
{
    return {block, offset, 0x80, note, 0};
}

// The classic voice in Poly16: `generator` -> `filter` -> "Amplifier" under "NotePitch", "ADSR"
// (Modulator1) on the level, `modulator2` on the cutoff; `settings` are set lines placed before
// the modulation lines.
inline std::string ClassicVoice(const char* name, const char* generator, const char* filter, const char* modulator2,
                                const char* settings)
{
    return std::string("name ") + name + "\nbox Generator " + generator + "\nbox Filter " + filter +
        "\nbox Amplifier Amplifier\nbox Controller NotePitch\nbox Modulator ADSR\nbox Modulator " + modulator2 +
        R"(
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Output1
set Controller1 Octave = 4
set Controller1 Mode = 7
set Filter1 Cutoff = 0.7
)" + settings +
        R"(mod Modulator1 -> Amplifier1 Amp
mod Modulator2 -> Filter1 Cutoff = 0.5
)";
}

// Extra lines for the classic voice: an LFO (Modulator3) moving the cutoff all the time, a
// resonant filter of the second type following the key.
const char* const kMovingCutoff = R"(box Modulator LFO
set Filter1 Type = 1
set Filter1 Kybd = 1
set Filter1 Reso = 0.6
set Modulator3 Rate = 0.4
mod Modulator3 -> Filter1 Cutoff = 0.3
)";

// A pinned render: a program, its events, its length in blocks and the hash of its output.
struct PinCase {
    const char* name;
    std::string text;
    std::vector<Midi> notes;
    int blocks;
    uint64_t hash;
    uint64_t otherEstimateHash = 0;   // on the other reciprocal-square-root estimate (RenderHash.h)
};

// Notes held from the first blocks on (staggered offsets and pitches), released at block 150.
inline std::vector<Midi> Held(int count)
{
    std::vector<Midi> v;
    for (int k = 0; k < count; k++) {
        const int note = 36 + 5 * k % 48;
        v.push_back(On(k / 4, (k * 37) % kFrames, note, 60 + 4 * k));
        v.push_back(Off(150, (k * 11) % kFrames, note));
    }
    return v;
}

// Short notes that leave voices idle and wake them again, some overlapping.
inline std::vector<Midi> Staccato()
{
    std::vector<Midi> v;
    for (int k = 0; k < 40; k++) {
        const int note = 48 + (k * 7) % 24, start = 4 + k * 9;
        v.push_back(On(start, (k * 53) % kFrames, note, 50 + (k * 13) % 77));
        v.push_back(Off(start + 2 + k % 5, (k * 29) % kFrames, note));
    }
    return v;
}

// Twenty notes on top of each other: the allocator steals voices.
inline std::vector<Midi> Crowd()
{
    std::vector<Midi> v;
    for (int k = 0; k < 20; k++) v.push_back(On(2 + k, (k * 41) % kFrames, 40 + k, 100));
    for (int k = 0; k < 20; k++) v.push_back(Off(60 + k, 7, 40 + k));
    return v;
}

// Voice blocks the amplifier's clones accounted for without rendering their chains.
inline unsigned IdleBlocks(CInstrument* patch)
{
    unsigned count = 0;
    CBox* amp = patch ? patch->FindBox("Amplifier1") : nullptr;
    CMachine* m = amp ? amp->m_pMachine : nullptr;
    for (int v = 0; m && v < m->m_iVoiceAlloc && v < kMaxVoices; v++)
        if (m->m_pVoices[v]) count += m->m_pVoices[v]->m_iIdleBlocks;
    return count;
}

// The module of the box named `box`; null when there is none.
inline CMachine* ModuleOf(CInstrument* patch, const char* box)
{
    CBox* b = patch ? patch->FindBox(box) : nullptr;
    return b ? b->m_pMachine : nullptr;
}

// The parameter `name` of the module of box `box`; null when there is none.
inline CParam* FindParamOf(CInstrument* patch, const char* box, const char* name)
{
    CMachine* m = ModuleOf(patch, box);
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    return nullptr;
}

// The same for a parameter the test relies on: none is a test failure, and a stand-in
// parameter is returned for the test to write to, so that it goes on.
inline CParam* ParamOf(CInstrument* patch, const char* box, const char* name)
{
    if (CParam* p = FindParamOf(patch, box, name)) return p;
    ADD_FAILURE() << "no parameter " << box << " " << name;
    static CParam dummy;
    return &dummy;
}

// Sets the idle-voice shortcut for its lifetime.
class IdleShortcut {
public:
    explicit IdleShortcut(bool on) : m_bSaved(g_bIdleBlocks) { g_bIdleBlocks = on; }
    ~IdleShortcut() { g_bIdleBlocks = m_bSaved; }
    IdleShortcut(const IdleShortcut&) = delete;
    IdleShortcut& operator=(const IdleShortcut&) = delete;

private:
    bool m_bSaved;
};

// A fresh engine with the program built from `text` loaded as program 1.
class PinEngine {
public:
    explicit PinEngine(const std::string& text, const char* file = "program.txt") : m_left(kFrames), m_right(kFrames)
    {
        m_e = testsupport::EngineWithProgram(text, m_data.path().c_str(), &m_error, file);
    }
    ~PinEngine()
    {
        if (m_e) KSynthDestroy(m_e);
    }
    PinEngine(const PinEngine&) = delete;
    PinEngine& operator=(const PinEngine&) = delete;

    // Empty when the program loaded.
    const std::string& Error() const { return m_error; }

    // The host state of a block of `frames` frames; selects program 1 and returns it.
    CInstrument* Start(int frames)
    {
        m_e->SetSampleRate(kRate);
        m_e->SetStepLength(6000.0f);
        m_e->SetSongPosition(0.0, 0.0);
        m_e->SetBlockLength(frames);
        m_e->SetTempo(120);
        return m_e->SelectProgram(1);
    }

    // Queues the events of block `block`, their offsets within a block of `frames` frames.
    void Queue(const std::vector<Midi>& events, int block, int frames)
    {
        for (const Midi& m : events)
            if (m.block == block)
                m_e->QueueMidiEvent(uint8_t(m.data1), uint8_t(m.data2), m.offset % frames, uint8_t(m.status));
    }

    // Renders a block into Left() and Right(), with two host input channels when given.
    void Process(int frames, float** inputs = nullptr)
    {
        if (inputs) m_e->SetInputs(inputs, frames, 2);
        float* out[2] = {m_left.data(), m_right.data()};
        m_e->Process(out, frames, 2);
    }

    const float* Left() const { return m_left.data(); }
    const float* Right() const { return m_right.data(); }
    // The engine object, for what a host does besides rendering (parameters, programs).
    KSynth_Interface* Engine() const { return m_e; }

private:
    testsupport::TempDir m_data;
    KSynth_Interface* m_e = nullptr;
    std::vector<float> m_left, m_right;
    std::string m_error;
};

struct PinOptions {
    const char* file = "program.txt";
    bool hostInput = false;   // a fixed pseudo-random host input on both channels
    int idleShortcut = -1;   // 0 or 1 sets the idle-voice shortcut for the render; -1 leaves it
};

struct PinRender {
    uint64_t hash = 0;
    double peak = 0.0;   // of the left channel
    double stereoPeak = 0.0;   // of both channels
    unsigned idleBlocks = 0;   // IdleBlocks() after the last block
    std::string error;
};

// Renders `blocks` blocks of kFrames frames with the events queued at their blocks.
inline PinRender RenderPin(const std::string& text, const std::vector<Midi>& events, int blocks,
                           const PinOptions& options = PinOptions())
{
    PinRender r;
    PinEngine engine(text, options.file);
    if (!engine.Error().empty()) {
        r.error = engine.Error();
        return r;
    }
    IdleShortcut idle(options.idleShortcut < 0 ? g_bIdleBlocks : options.idleShortcut != 0);
    std::vector<float> inL(kFrames), inR(kFrames);
    uint32_t seed = 12345;
    testsupport::RenderHash hash(testsupport::kPinHashStart);
    CInstrument* patch = nullptr;
    for (int b = 0; b < blocks; b++) {
        if (options.hostInput)
            for (int i = 0; i < kFrames; i++) {
                seed = seed * 1664525u + 1013904223u;
                inL[i] = float(int32_t(seed) >> 8) * (0.25f / 8388608.0f);
                inR[i] = std::sin(float(b * kFrames + i) * 0.031f) * 0.5f;
            }
        float* inputs[4] = {inL.data(), inR.data(), inL.data(), inR.data()};
        patch = engine.Start(kFrames);
        engine.Queue(events, b, kFrames);
        engine.Process(kFrames, options.hostInput ? inputs : nullptr);
        hash.Add(engine.Left(), kFrames);
        hash.Add(engine.Right(), kFrames);
        const double left = testsupport::Peak(engine.Left(), kFrames);
        r.peak = std::fmax(r.peak, left);
        r.stereoPeak = std::fmax(r.stereoPeak, std::fmax(left, testsupport::Peak(engine.Right(), kFrames)));
    }
    r.idleBlocks = IdleBlocks(patch);
    r.hash = hash.Value();
    return r;
}

}   // namespace voicepin
