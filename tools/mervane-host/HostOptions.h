#pragma once
// The command line of mervane-host: which engine to load, what to play into it and what to
// measure. Parsing never throws and never trusts a number: every value is range-checked and
// a bad argument gives a one-line reason.
#include <cstdint>
#include <string>
#include <vector>

#include "MidiIntake.h"
#include "ShellKind.h"

// A position or length in time: frames, or seconds when written with "s" or "ms".
struct HostTime {
    double value = 0.0;
    bool seconds = false;
    // Frames at the given rate (rounded to the nearest frame, never negative).
    int64_t Frames(double sampleRate) const;
};

// One MIDI channel message at a frame of the rendered output's input timeline.
struct HostEvent {
    HostTime at;
    KMidiMessage msg;
    int order = 0;   // position on the command line; equal frames keep this order
    int64_t frame = 0;   // resolved once the sample rate is known
};

// A test signal played into the main input in place of a WAV file (both sides alike).
enum HostSignalKind {
    kSignalNone,
    kSignalImpulse,   // 1.0 at one frame, 0 elsewhere
    kSignalSine,   // amplitude x sin(2 pi frequency k / rate)
    kSignalNoise,   // uniform white noise in [-amplitude, amplitude], the same every run
    kSignalRamp,   // frame k is k / 65536
    kSignalDc,   // level at every frame
};

struct HostSignal {
    HostSignalKind kind = kSignalNone;
    HostTime at;   // frame of the impulse
    double frequency = 0.0;
    double amplitude = 1.0;   // sine and noise; the level of dc
};

struct HostOptions {
    std::string engine;   // empty: the installed engine library
    std::string dataFolder;   // empty: the installed data folder
    std::string bank;   // empty: the shell's default bank
    int program = 0;
    std::string patch;   // patch file handed to the engine as host state
    std::string input;   // WAV file played into the main input
    std::string sidechain;   // WAV file played into the side-chain input
    std::string output;   // 32-bit float WAV written from the output (empty: none)
    KShellKind shell = kShellVst3;
    double sampleRate = 44100.0;
    bool sampleRateGiven = false;
    double tempo = 120.0;
    HostTime duration;
    bool durationGiven = false;
    int hostBlock = 512;
    bool playing = true;
    bool compensate = false;   // drop the 256 frames of latency from the output
    bool realtime = false;   // --realtime: each host call waits for its time, as a live host's
    HostTime windowStart, windowEnd;
    bool windowGiven = false;
    bool json = false;
    bool calls = false;
    HostSignal signal;   // --input-signal (in place of --input)
    HostTime samplesFirst, samplesLast;   // --samples A:B, both frames printed
    bool samplesGiven = false;
    int peaks = 0;   // --peaks N: the N largest magnitudes per channel (0: none)
    bool diffInput = false;   // --diff-input
    bool decay = false;   // --decay: RT60 of each channel
    bool onsets = false;   // --onsets: frames where each channel rises above -80 dBFS after 64 below
    int spectrumPeaks = 0;   // --spectrum-peaks N: the N strongest spectral peaks per channel (0: none)
    bool silentFrom = false;   // --silent-from: first frame from which each channel stays 0
    std::string compare;   // --compare FILE[,GAIN]: reference WAV file
    double compareGain = 1.0;
    bool listBanks = false;
    bool help = false;
    int channel = 0;   // 0..15, for --note, --cc and --bend
    std::vector<double> tones;   // --tone: frequencies whose level is reported
    std::vector<HostEvent> events;
};

enum {
    kHostMaxSampleRate = 384000,
    kHostMinSampleRate = 8000,
    kHostMaxBlock = 65536,
    kHostMaxSeconds = 600,   // longest render
    kHostMaxEvents = 100000,
    kHostMaxPeaks = 10000,
    kHostMaxPrintedSamples = 1000000,
    kHostMaxTones = 64,
};

// Parses argv[1..]. False with a reason in *error (usage errors); help sets options->help.
bool ParseHostArguments(int argc, const char* const* argv, HostOptions* options, std::string* error);

// Turns every time into frames once the sample rate is settled and orders the events by
// frame (stable). False with a reason when an event lies beyond the longest render.
bool ResolveHostEvents(HostOptions* options, std::string* error);

// "A4", "c#3", "Eb-1" or a number 0..127; -1 when the text is not a note.
int ParseHostNoteName(const char* text);

// The text of --help.
const char* HostUsage();
