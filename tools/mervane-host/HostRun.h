#pragma once
// mervane-host as a library: start an engine the way the plug-in shells do, play events and
// audio into it through the shells' block loop, and collect the output with its statistics.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "HostAnalysis.h"
#include "HostOptions.h"
#include "HostShell.h"

// Largest WAV file read as input, and largest patch file handed over as host state.
constexpr uint64_t kHostMaxWavBytes = uint64_t(1) << 30;
constexpr uint64_t kHostMaxPatchBytes = uint64_t(256) << 20;

// Audio read from a WAV file, as float stereo (a mono file feeds both sides).
struct HostAudio {
    int sampleRate = 0;
    int channels = 0;   // channels of the file
    std::vector<float> left, right;
};

// Converts a WAV image (integer PCM of 8, 16, 24 or 32 bits, float of 32 or 64 bits, also in
// the extensible format) to float stereo, keeping at most maxFrames frames. False with a
// reason when the image is not a WAV file the host can play.
bool DecodeWav(const void* image, size_t size, size_t maxFrames, HostAudio* out, std::string* error);
// Reads a regular file of at most maxBytes bytes whole. False with a reason.
bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<unsigned char>* out, std::string* error);

struct HostResult {
    std::string error;   // why the run failed (empty on success)
    std::vector<std::string> warnings;   // things the user should know about the run
    std::string library, dataFolder;
    std::string version;   // the engine's version text
    KShellKind shell = kShellVst3;
    int bankIndex = -1;   // selected bank, -1 for none
    std::string bankName;
    int program = 0;
    bool patchUsed = false;
    double sampleRate = 44100.0;
    double tempo = 120.0;
    int hostBlock = 512;
    int64_t inputFrames = 0;   // frames played into the host (duration, plus 256 when compensating)
    bool compensated = false;
    std::vector<float> left, right;   // the output
    int64_t windowStart = 0, windowEnd = 0;
    ChannelStats stats[2];
    struct Tone {
        double hz = 0.0;
        double amplitude[2] = {0.0, 0.0};   // left, right
    };
    std::vector<Tone> tones;   // one per --tone, in the order given
    int eventsPlayed = 0;
    int eventsLate = 0;   // events at or after the end of the render
    int eventsFiltered = 0;   // controller messages the RPN/MPE filter took
    uint32_t eventsDropped = 0;   // events the block loop's rings had no room for
    std::vector<HostServerCall> calls;
    uint64_t unrecordedCalls = 0;
    int64_t samplesFirst = 0, samplesLast = -1;   // --samples, bounded to the output
    std::vector<HostPeak> peaks[2];   // --peaks (frames of the whole output)
    HostDifference inputDifference[2];   // --diff-input
    HostDifference compareDifference[2];   // --compare
    std::vector<int64_t> onsets[2];   // --onsets (frames of the whole output)
    std::vector<HostSpectralPeak> spectrumPeaks[2];   // --spectrum-peaks, strongest first
    double decay[2] = {-1.0, -1.0};   // --decay: RT60 in seconds, -1 when not measurable
    int64_t silentFrom[2] = {-1, -1};   // --silent-from: a frame of the output
    int64_t compareFrames = 0;   // frames of the reference file
};

// Fills out[0..frames) with the test signal at the given rate.
void RenderSignal(const HostSignal& signal, double sampleRate, int64_t frames, std::vector<float>* out);

enum { kHostOk = 0, kHostFailed = 1, kHostUsage = 2 };

// Runs the whole job; returns kHostOk, kHostFailed or kHostUsage (result->error says why).
int RunHost(const HostOptions& options, HostResult* result);

// Writes the banks of the data folder (options.dataFolder, or the installed one).
int ListBanks(const HostOptions& options, FILE* out, std::string* error);

// The report: a table for people, or one JSON object.
void PrintReport(const HostOptions& options, const HostResult& result, FILE* out);
void PrintJson(const HostOptions& options, const HostResult& result, FILE* out);
