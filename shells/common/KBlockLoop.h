#pragma once
// The shells' audio road: host calls of any length in, engine blocks of 256 frames out.
// Host audio passes through ring FIFOs so that the engine runs one block behind the host
// (the output FIFO starts with one block of silence: the latency both plug-ins report).
// MIDI events wait in a ring with their offsets and reach the engine with the block and the
// position inside it where they fall. Once per host call the loop takes part in the engine's
// busy protocol: while the engine is busy (a program load or a patch edit) or the plug-in is
// suspended, it fades out what is left in the output FIFO and outputs silence.
// Audio thread only; nothing here allocates or locks after Init.
#include <cstdint>

#include "KMidiRing.h"
#include "KStereoFifo.h"
#include "ShellKind.h"

class KSynth_Interface;

// Host timing of one call, already made safe for the engine (see the two builders below).
struct KHostTiming {
    float sampleRate = 44100.0f;   // Hz
    float tempo = 120.0f;   // beats per minute
    double step = 5512.5;   // samples per sixteenth note
    double songPosition = 0.0;   // quarter notes at the first frame of the call
    bool playing = false;
};

// From a VST 3 process context. A tempo that is missing, not finite or at most 1e-6 counts
// as 120; a song position that is missing or not finite as 0; a sample rate that is not a
// positive finite number as 44100.
KHostTiming Vst3Timing(double sampleRate, bool tempoValid, double tempo, bool projectTimeValid, double projectTimeMusic,
                       bool playing);
// From an Audio Unit host's callbacks. Sample rates below 22050 count as 44100; a missing or
// failed tempo callback gives 120, and so does a tempo that is not finite or at most 1e-6.
// Playing is true without a transport callback and when it fails.
KHostTiming AudioUnitTiming(double sampleRate, bool haveTempo, bool tempoOk, double tempo, bool haveTransport,
                            bool transportOk, bool isPlaying);

// One host process call.
struct KProcessCall {
    // Main left, main right, side-chain left, side-chain right; a stream is used only when both
    // of its pointers are non-null. May be null.
    float* const* inputs = nullptr;
    float* outputs[2] = {nullptr, nullptr};   // left, right (either may be null)
    int frames = 0;
    const KHostTiming* timing = nullptr;   // null: the host gave no context
    bool replace = true;   // false: add into the outputs (VST 3 only)
    bool suspended = false;   // VST 3 only
};

class KBlockLoop {
public:
    enum { kBlock = 256, kStreams = 2 };

    explicit KBlockLoop(KShellKind kind);
    ~KBlockLoop();
    KBlockLoop(const KBlockLoop&) = delete;
    KBlockLoop& operator=(const KBlockLoop&) = delete;

    // Makes the three FIFOs; false when memory is short (the loop then renders silence).
    bool Init();

    void SetEngine(KSynth_Interface* engine) { m_pEngine = engine; }
    KSynth_Interface* Engine() const { return m_pEngine; }

    // Queues one MIDI message at sample `offset` of the current (or coming) host call; a
    // negative offset counts as 0. The engine receives it with the block that covers host
    // frame offset + 1, at that frame's position in the block, also when the host's calls are
    // not whole blocks. Returns false when the ring is full: the event is dropped and counted.
    bool AddMidiEvent(int data1, int data2, int offset, int status);

    // Runs one host call. *silent (may be null) is set when the outputs hold silence the
    // host may skip (no engine or no context), or when the engine reported its last rendered
    // block silent; the VST 3 shell turns it into its output silence flags.
    void Process(const KProcessCall& call, bool* silent);

    // Events dropped because a ring was full, since construction.
    uint32_t DroppedEvents() const { return m_midi.Dropped() + m_leftover.Dropped(); }
    // Undelivered events (tests and diagnostics).
    int PendingEvents() const { return m_midi.Count() + m_leftover.Count(); }

    float FadeGain() const { return m_fFadeGain; }
    int OutputFill() const { return m_out.Fill(); }

private:
    void ZeroOutputs(const KProcessCall& call);
    void Flush(const KProcessCall& call);
    void Render(const KProcessCall& call, bool* silent);
    void RenderBlock(const KHostTiming& timing, double songPosition, double beatsPerBlock, int avail, bool* silent);

    KShellKind m_kind;
    KSynth_Interface* m_pEngine = nullptr;
    KStereoFifo m_in[kStreams];   // main and side-chain input
    KStereoFifo m_out;
    KMidiRing m_midi;   // this call's events, times = offset + 1
    KMidiRing m_leftover;   // events waiting for their block
    float m_fFadeGain = 0.0f;
    uint8_t m_bLastPlaying = 0;
    bool m_bReady = false;
    bool m_bStreamUsed[kStreams] = {false, false};
};
