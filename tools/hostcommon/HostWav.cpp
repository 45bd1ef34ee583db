/*
 * Turns WAV bytes into one float vector per channel and back. The two readers, one over a memory
 * image and one over a file, walk the chunks themselves but share CheckFormat, PrepareOutput and
 * Decode, and they call them in that order: the check makes the frame size usable as a divisor,
 * and the preparation creates the vectors Decode writes into by index. The file reader decodes
 * block by block, passing the running frame position. The writer checks its input, builds a
 * 44-byte header and then streams interleaved floats through KAtomicFile. Nothing is kept between
 * calls.
 */
#include "HostWav.h"

#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostcommon {

namespace {
const size_t kMaxWavBytes = (size_t)1 << 31;   // 2 GiB: larger files are refused

uint16_t U16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before its shift: a plain uint8_t is promoted to int, and a
    // top byte of 128 or more shifted by 24 would not fit in one.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    // Lowest byte first, whatever the byte order of the machine: 0x12345678 is appended as 78 56
    // 34 12.
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
}   // namespace

namespace {

struct Format {
    uint16_t format = 0;
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    // Bytes of one interleaved frame, such as 6 for 24-bit stereo. Once CheckFormat has accepted
    // the format this lies between 1 (8-bit mono) and 512 (64 channels of 64 bits), so dividing by
    // it is valid.
    size_t frameBytes() const { return (size_t)bits / 8 * (size_t)channels; }
};

// Checks the fmt chunk's body (fmtSize bytes, of which the first min(fmtSize, 40) are given).
bool CheckFormat(const uint8_t* fmt, uint32_t fmtSize, Format& f, std::string& error)
{
    if (fmtSize < 16) {
        error = "bad fmt chunk";
        return false;
    }
    f.format = U16(fmt);
    f.channels = U16(fmt + 2);
    f.rate = U32(fmt + 4);
    f.bits = U16(fmt + 14);
    if (f.format == 0xFFFE) {   // extensible: the sub-format's first two bytes are the format
        // The real format code sits at offset 24, so a short body must be refused before it is
        // read. The 40 bytes asked for here are also as much as ReadWav keeps of the chunk.
        if (fmtSize < 40) {
            error = "bad extensible fmt chunk";
            return false;
        }
        f.format = U16(fmt + 24);
    }
    if (f.channels < 1 || f.channels > 64) {
        error = "unsupported channel count";
        return false;
    }
    if (f.rate < 1000 || f.rate > 1000000) {
        error = "unsupported sample rate";
        return false;
    }
    // Format and width are checked as a pair, because Decode picks its branch from both and treats
    // what is left over as 32-bit PCM. 16-bit float or 64-bit PCM would otherwise be misread.
    if (!(f.format == 1 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)) &&
        !(f.format == 3 && (f.bits == 32 || f.bits == 64))) {
        error = "unsupported sample format (PCM 8/16/24/32 or float 32/64 only)";
        return false;
    }
    return true;
}

// Converts `frames` whole frames into out.samples from frame `first` on.
void Decode(const uint8_t* data, size_t frames, const Format& f, WavData& out, size_t first)
{
    const size_t bytesPerSample = (size_t)f.bits / 8, frameBytes = f.frameBytes();
    const bool isFloat = f.format == 3;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < f.channels; ++c) {
            // Frames are interleaved in the file: in 16-bit stereo, channel 1 of frame 3 starts at
            // byte 3 * 4 + 1 * 2 = 14.
            const uint8_t* p = data + i * frameBytes + (size_t)c * bytesPerSample;
            float v;
            if (isFloat && f.bits == 32) {
                // The bits are put together as an integer and then copied into the float, so
                // neither the alignment of p nor the byte order of the machine matters.
                uint32_t u = U32(p);
                std::memcpy(&v, &u, 4);
            } else if (isFloat) {
                uint64_t u = (uint64_t)U32(p) | ((uint64_t)U32(p + 4) << 32);
                double d;
                std::memcpy(&d, &u, 8);
                v = (float)d;
            } else if (f.bits == 8) {
                // 8-bit PCM is unsigned with silence at 128, unlike the wider formats: 0 gives -1,
                // 128 gives 0 and 255 gives about 0.992.
                v = (float)((int)p[0] - 128) / 128.f;
            } else if (f.bits == 16) {
                v = (float)(int16_t)U16(p) / 32768.f;
            } else if (f.bits == 24) {
                // The three bytes go into the top of the word so that the shift back down by 8
                // carries the sign along: FF FF FF becomes 0xFFFFFF00, then -1. Placed in the low
                // bytes it would come out as 16777215.
                int32_t x = (int32_t)(((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 24)) >> 8;
                v = (float)x / 8388608.f;
            } else {
                // Divided as a double because a float cannot hold every 32-bit integer; the value
                // is rounded once, at the final conversion.
                v = (float)((double)(int32_t)U32(p) / 2147483648.0);
            }
            if (!std::isfinite(v)) v = 0.f;   // no NaN or infinity reaches a plug-in
            out.samples[(size_t)c][first + i] = v;
        }
    }
}

void PrepareOutput(const Format& f, size_t frames, WavData& out)
{
    out.channels = f.channels;
    out.sampleRate = f.rate;
    // Replaces whatever out held with zeroed vectors of the final length. Decode only assigns to
    // existing elements, so this has to come first.
    out.samples.assign((size_t)f.channels, std::vector<float>(frames));
}

// Reads exactly n bytes at offset.
bool ReadAt(int fd, uint64_t offset, void* dest, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, (char*)dest + done, n - done, (off_t)(offset + done));
        // A signal may interrupt the call before anything was read, so that case is tried again. A
        // result of 0 means the file ended early, for instance because it shrank after its size
        // was taken, and counts as failure.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += (size_t)r;
    }
    return true;
}

}   // namespace

bool ParseWav(const uint8_t* bytes, size_t size, WavData& out, std::string& error)
{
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
    // Runs on to the end even when both chunks have been found, so the chunks may come in either
    // order and a repeated one replaces the earlier. The loop condition guarantees a whole 8-byte
    // chunk header, which keeps avail from wrapping below zero.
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
        // The chunk claims more than is left, so there is no next header to go to. Stopping here
        // also keeps pos from moving more than one byte past size.
        if (chunkSize > avail) break;
        // Chunk bodies are padded to an even length, and the pad byte is not counted in the size:
        // a 5-byte body at pos 12 puts the next header at 12 + 8 + 5 + 1 = 26.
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
    Format f;
    if (!CheckFormat(fmt, fmtSize, f, error)) return false;
    // The division drops an incomplete last frame: 10 data bytes of 16-bit stereo make 2 frames,
    // and the last 2 bytes are ignored.
    const size_t frames = dataSize / f.frameBytes();
    PrepareOutput(f, frames, out);
    Decode(data, frames, f, out, 0);
    return true;
}

// The file is walked chunk by chunk as the image parser walks an image, but only the chunk
// headers, the fmt chunk and the frames asked for are read: a long file costs no more memory
// than the part of it that is used.
bool ReadWav(const std::string& path, WavData& out, std::string& error, size_t maxFrames, size_t* fileFrames)
{
    out = WavData();
    if (fileFrames) *fileFrames = 0;
    // Opened without waiting on a FIFO; only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Closes the descriptor on each of the many returns below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    const uint64_t size = (uint64_t)st.st_size;
    if (size > kMaxWavBytes) {
        error = path + ": file too large";
        return false;
    }
    uint8_t head[12];
    if (size < 12 || !ReadAt(fd, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = path + ": not a RIFF/WAVE file";
        return false;
    }
    uint8_t fmt[40] = {};
    uint32_t fmtSize = 0;
    bool haveFmt = false, haveData = false;
    uint64_t dataAt = 0, dataSize = 0;
    uint64_t pos = 12;
    for (int chunks = 0; pos + 8 <= size; ++chunks) {
        // A chunk may be empty and take up just 8 bytes, so a 2 GiB file could ask for some 268
        // million header reads. The limit bounds that time.
        if (chunks == 100000) {
            error = path + ": too many chunks";
            return false;
        }
        uint8_t ch[8];
        if (!ReadAt(fd, pos, ch, 8)) {
            error = path + ": read error";
            return false;
        }
        const uint32_t chunkSize = U32(ch + 4);
        const uint64_t avail = size - pos - 8;
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            if (chunkSize < 16 || chunkSize > avail) {
                error = path + ": bad fmt chunk";
                return false;
            }
            // Cleared again for each fmt chunk, so a short one does not keep the tail of a longer
            // one before it.
            std::memset(fmt, 0, sizeof fmt);
            if (!ReadAt(fd, pos + 8, fmt, chunkSize < sizeof fmt ? chunkSize : sizeof fmt)) {
                error = path + ": read error";
                return false;
            }
            fmtSize = chunkSize;
            haveFmt = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            haveData = true;
            dataAt = pos + 8;
            // A data size beyond the file (streamed writers leave it open) means up to the end.
            dataSize = chunkSize > avail ? avail : chunkSize;
        }
        if (chunkSize > avail) break;
        pos += 8 + (uint64_t)chunkSize + (chunkSize & 1);
    }
    if (!haveFmt || !haveData) {
        error = path + (haveFmt ? ": no data chunk" : ": no fmt chunk");
        return false;
    }
    Format f;
    if (!CheckFormat(fmt, fmtSize, f, error)) {
        error = path + ": " + error;
        return false;
    }
    const size_t frameBytes = f.frameBytes();
    const size_t total = (size_t)(dataSize / frameBytes);
    // Set before any sample is read, and from the whole data chunk, so a caller passing maxFrames
    // = 0 learns the length without decoding.
    if (fileFrames) *fileFrames = total;
    const size_t frames = total < maxFrames ? total : maxFrames;
    PrepareOutput(f, frames, out);
    std::vector<uint8_t> block;
    // Blocks of about 64 KiB that hold whole frames only, so no sample is split between two reads:
    // 16-bit stereo gives 65536 / 4 = 16384 frames.
    const size_t blockFrames = std::max<size_t>(1, 65536 / frameBytes);
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min(blockFrames, frames - at);
        block.resize(n * frameBytes);
        if (!ReadAt(fd, dataAt + (uint64_t)at * frameBytes, block.data(), block.size())) {
            error = path + ": read error";
            // Some blocks may already be decoded; they are thrown away so that a failed read does
            // not leave a half-filled result.
            out = WavData();
            return false;
        }
        Decode(block.data(), n, f, out, at);
        at += n;
    }
    return true;
}

bool WriteWavFloat(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                   std::string& error)
{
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
    // The RIFF size written below is dataBytes + 36 and has to fit in 32 bits as well; the 64
    // bytes held back leave room for it.
    if (dataBytes > 0xFFFFFFFFull - 64) {
        error = "too long for a WAV file";
        return false;
    }
    uint32_t rate = (uint32_t)std::lround(sampleRate);
    std::vector<uint8_t> head;
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    // Counts everything after this field: WAVE, the fmt header and its 16-byte body, the data
    // header and the samples. One stereo frame gives 36 + 8 = 44. Samples take 4 bytes each, so no
    // pad byte is needed.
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

    // A new or regular file is replaced atomically; a device or FIFO is written into.
    KAtomicFile file;
    if (!file.Open(path.c_str(), KAtomicFile::kAllowStream)) {
        error = path + ": " + file.Problem();
        return false;
    }
    bool ok = file.Write(head.data(), head.size());
    std::vector<uint8_t> block;
    block.reserve(4096 * nch * 4);
    for (size_t i = 0; ok && i < frames; ++i) {
        for (uint16_t c = 0; c < nch; ++c) {
            uint32_t u;
            std::memcpy(&u, &channels[c][i], 4);
            Put32(block, u);
        }
        // Written out every 4096 frames and once more at the last frame, which carries the
        // remainder. With no frames the loop is skipped and the file is the header alone.
        if (block.size() >= 4096u * nch * 4 || i + 1 == frames) {
            ok = file.Write(block.data(), block.size());
            block.clear();
        }
    }
    // Commit is tried only when every write succeeded, so a partly written file is aborted instead
    // of being put in place.
    if (!ok || !file.Commit()) {
        error = path + ": write failed" + (*file.Problem() ? std::string(": ") + file.Problem() : std::string());
        file.Abort();
        return false;
    }
    return true;
}

void PrintChannelLevels(const std::vector<std::vector<float>>& channels)
{
    for (size_t c = 0; c < channels.size(); ++c) {
        const std::vector<float>& x = channels[c];
        double peak = 0., sum = 0.;
        bool finite = true;
        for (float s : x) {
            if (!std::isfinite(s)) finite = false;
            // With a NaN the comparison inside std::max is false and peak keeps its value, so the
            // finite flag is what reveals it. An infinity does become the peak.
            peak = std::max(peak, double(std::fabs(s)));
            sum += double(s) * s;
        }
        const double rms = x.empty() ? 0. : std::sqrt(sum / double(x.size()));
        auto db = [](double v) { return v > 0. ? 20. * std::log10(v) : -INFINITY; };
        std::printf("channel %zu: peak %.6f (%.2f dBFS)  rms %.6f (%.2f dBFS)%s\n", c, peak, db(peak), rms, db(rms),
                    finite ? "" : "  NOT FINITE");
    }
}

}   // namespace hostcommon
