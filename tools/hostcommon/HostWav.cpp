#include "HostWav.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace hostcommon {

namespace {
const size_t kMaxWavBytes = (size_t)1 << 31;   // 2 GiB: larger files are refused

uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
} // namespace

bool ParseWav(const uint8_t* bytes, size_t size, WavData& out, std::string& error) {
    out = WavData();
    if (!bytes || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    const uint8_t* fmt = nullptr;
    uint32_t fmtSize = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        uint32_t chunkSize = U32(bytes + pos + 4);
        const uint8_t* body = bytes + pos + 8;
        size_t avail = size - pos - 8;
        if (std::memcmp(bytes + pos, "fmt ", 4) == 0) {
            if (chunkSize < 16 || chunkSize > avail) {
                error = "bad fmt chunk";
                return false;
            }
            fmt = body;
            fmtSize = chunkSize;
        } else if (std::memcmp(bytes + pos, "data", 4) == 0) {
            data = body;
            // A data size beyond the file (streamed writers leave it open) means up to the end.
            dataSize = chunkSize > avail ? avail : chunkSize;
        }
        if (chunkSize > avail) break;
        pos += 8 + (size_t)chunkSize + (chunkSize & 1);
    }
    if (!fmt) {
        error = "no fmt chunk";
        return false;
    }
    if (!data) {
        error = "no data chunk";
        return false;
    }
    uint16_t format = U16(fmt);
    int channels = U16(fmt + 2);
    uint32_t rate = U32(fmt + 4);
    int bits = U16(fmt + 14);
    if (format == 0xFFFE) {   // extensible: the sub-format's first two bytes are the format
        if (fmtSize < 40) {
            error = "bad extensible fmt chunk";
            return false;
        }
        format = U16(fmt + 24);
    }
    if (channels < 1 || channels > 64) {
        error = "unsupported channel count";
        return false;
    }
    if (rate < 1000 || rate > 1000000) {
        error = "unsupported sample rate";
        return false;
    }
    bool isFloat = format == 3;
    if (!(format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) &&
        !(isFloat && (bits == 32 || bits == 64))) {
        error = "unsupported sample format (PCM 8/16/24/32 or float 32/64 only)";
        return false;
    }
    size_t bytesPerSample = (size_t)bits / 8;
    size_t frameBytes = bytesPerSample * (size_t)channels;
    size_t frames = dataSize / frameBytes;
    out.channels = channels;
    out.sampleRate = rate;
    out.samples.assign((size_t)channels, std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const uint8_t* p = data + f * frameBytes + (size_t)c * bytesPerSample;
            float v;
            if (isFloat && bits == 32) {
                uint32_t u = U32(p);
                std::memcpy(&v, &u, 4);
            } else if (isFloat) {
                uint64_t u = (uint64_t)U32(p) | ((uint64_t)U32(p + 4) << 32);
                double d;
                std::memcpy(&d, &u, 8);
                v = (float)d;
            } else if (bits == 8) {
                v = (float)((int)p[0] - 128) / 128.f;
            } else if (bits == 16) {
                v = (float)(int16_t)U16(p) / 32768.f;
            } else if (bits == 24) {
                int32_t x = (int32_t)(((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 24)) >> 8;
                v = (float)x / 8388608.f;
            } else {
                v = (float)((double)(int32_t)U32(p) / 2147483648.0);
            }
            if (!std::isfinite(v)) v = 0.f;   // no NaN or infinity reaches a plug-in
            out.samples[(size_t)c][f] = v;
        }
    }
    return true;
}

bool ReadWav(const std::string& path, WavData& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (bytes.size() + n > kMaxWavBytes) {
            std::fclose(f);
            error = path + ": file too large";
            return false;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        error = path + ": read error";
        return false;
    }
    if (!ParseWav(bytes.data(), bytes.size(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool WriteWavFloat(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                   std::string& error) {
    if (channels.empty() || channels.size() > 64) {
        error = "no channels to write";
        return false;
    }
    size_t frames = channels[0].size();
    for (const auto& c : channels)
        if (c.size() != frames) {
            error = "channels of different lengths";
            return false;
        }
    uint16_t nch = (uint16_t)channels.size();
    uint64_t dataBytes = (uint64_t)frames * nch * 4;
    if (dataBytes > 0xFFFFFFFFull - 64) {
        error = "too long for a WAV file";
        return false;
    }
    uint32_t rate = (uint32_t)std::lround(sampleRate);
    std::vector<uint8_t> head;
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    Put32(head, (uint32_t)(4 + 8 + 16 + 8 + dataBytes));
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(head, 16);
    Put16(head, 3);   // IEEE float
    Put16(head, nch);
    Put32(head, rate);
    Put32(head, rate * nch * 4);
    Put16(head, (uint16_t)(nch * 4));
    Put16(head, 32);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    Put32(head, (uint32_t)dataBytes);

    std::string tmp = path + ".tmp" + std::to_string((long)::getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    std::vector<uint8_t> block;
    block.reserve(4096 * nch * 4);
    for (size_t i = 0; ok && i < frames; ++i) {
        for (uint16_t c = 0; c < nch; ++c) {
            uint32_t u;
            std::memcpy(&u, &channels[c][i], 4);
            Put32(block, u);
        }
        if (block.size() >= 4096u * nch * 4 || i + 1 == frames) {
            ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
            block.clear();
        }
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": write failed";
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace hostcommon
