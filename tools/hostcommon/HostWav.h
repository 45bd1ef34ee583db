#pragma once
// A small WAV reader (PCM 8/16/24/32-bit integer, 32/64-bit float, plain or extensible
// format) and a 32-bit float WAV writer, for the test hosts' audio input and output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostcommon {

struct WavData {
    int channels = 0;
    double sampleRate = 0;
    std::vector<std::vector<float>> samples;   // one vector per channel
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

// Parses a WAV file image. Every size and count in it is checked against the bytes there
// are; on failure answers false with a message in error.
bool ParseWav(const uint8_t* bytes, size_t size, WavData& out, std::string& error);
// Reads a regular WAV file (a FIFO or device is refused at once): its format and at most
// maxFrames frames from the start. fileFrames, when given, receives the frames the file holds.
bool ReadWav(const std::string& path, WavData& out, std::string& error, size_t maxFrames = SIZE_MAX,
             size_t* fileFrames = nullptr);

// Writes channels of equal length as a 32-bit float WAV (through a temporary file renamed
// into place).
bool WriteWavFloat(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                   std::string& error);

// Prints one line per channel: its peak and RMS level, linear and in dBFS, and a mark when a
// sample is not finite.
void PrintChannelLevels(const std::vector<std::vector<float>>& channels);

}   // namespace hostcommon
