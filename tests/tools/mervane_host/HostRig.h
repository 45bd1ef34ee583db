#pragma once
// Runs the host tool in-process against the test engine library, with a data folder of its
// own, and reads back what the engine wrote down.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "HostRun.h"
#include "TestSupport.h"

struct HostRig {
    testsupport::TempDir dir;

    // Parses the arguments (engine and data folder added) and runs the host.
    int Run(std::vector<std::string> args, HostResult* result, std::string* parseError = nullptr)
    {
        args.insert(args.begin(), {"mervane-host", "--engine", HOST_FAKE_ENGINE, "--data", dir.path()});
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        HostOptions options;
        std::string error;
        if (!ParseHostArguments(int(argv.size()), argv.data(), &options, &error)) {
            if (parseError) *parseError = error;
            return kHostUsage;
        }
        return RunHost(options, result);
    }

    // The engine's lines, optionally only those beginning with prefix.
    std::vector<std::string> Log(const std::string& prefix = "") const
    {
        std::ifstream in(dir.file("engine-calls.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        return lines;
    }

    void Folder(const std::string& rel) const { mkdir(dir.file(rel).c_str(), 0755); }
};

// A RIFF WAVE image. samples holds interleaved frames in -1..1; they are stored in the given
// format (tag 1 integer PCM, 3 float; extensible wraps the tag in a WAVE_FORMAT_EXTENSIBLE chunk).
inline std::string WavImage(int tag, int bits, int channels, int rate, const std::vector<double>& samples,
                            bool extensible = false)
{
    auto put = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    const int bytes = bits / 8;
    std::string data;
    for (double x : samples) {
        if (tag == 3 && bits == 32) {
            const float f = float(x);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put(data, u, 4);
        } else if (tag == 3) {
            uint64_t u;
            std::memcpy(&u, &x, 8);
            put(data, uint32_t(u), 4);
            put(data, uint32_t(u >> 32), 4);
        } else if (bits == 8) {
            put(data, uint32_t(std::lround(x * 128.0) + 128), 1);
        } else {
            const double scale = std::ldexp(1.0, bits - 1);
            put(data, uint32_t(int32_t(std::lround(x * scale))), bytes);
        }
    }
    std::string fmt;
    put(fmt, extensible ? 0xFFFE : uint32_t(tag), 2);
    put(fmt, uint32_t(channels), 2);
    put(fmt, uint32_t(rate), 4);
    put(fmt, uint32_t(rate * channels * bytes), 4);
    put(fmt, uint32_t(channels * bytes), 2);
    put(fmt, uint32_t(bits), 2);
    if (extensible) {
        put(fmt, 22, 2);
        put(fmt, uint32_t(bits), 2);
        put(fmt, 3, 4);
        put(fmt, uint32_t(tag), 2);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string out = "RIFF";
    put(out, uint32_t(4 + 8 + fmt.size() + 8 + data.size()), 4);
    out += "WAVEfmt ";
    put(out, uint32_t(fmt.size()), 4);
    out += fmt + "data";
    put(out, uint32_t(data.size()), 4);
    return out + data;
}
