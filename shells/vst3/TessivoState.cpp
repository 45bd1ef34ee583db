/*
 * Converts the plug-in's saved state between a KStateHeader with its block of engine data and the
 * bytes of a host stream. Writing encodes the header on the stack and sends it ahead of the data;
 * reading decodes the header first, because its dataSize decides how much to read next. The
 * caller's header and buffer are handed over only after the last piece has arrived, so a read that
 * fails midway leaves *h untouched and *data null.
 */
#include "TessivoState.h"

#include <cstdlib>
#include <cstring>

#include "Vst3Streams.h"

namespace {

void PutInt(uint8_t* p, int32_t v)
{
    // Shifting an unsigned copy puts the lowest byte first on any machine, negative values
    // included: -2 is stored as FE FF FF FF.
    const uint32_t u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

int32_t GetInt(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// Data is read in pieces of at most this many bytes, the buffer growing with each piece.
constexpr int32_t kReadPiece = 1 << 20;

}   // namespace

void EncodeStateHeader(const KStateHeader& h, uint8_t out[kStateHeaderSize])
{
    std::memset(out, 0, kStateHeaderSize);
    PutInt(out + 0, h.version);
    PutInt(out + 4, h.program);
    std::memcpy(out + 8, h.bankName, kStateBankNameSize);
    // A name that fills all 64 bytes loses its last one here, at offset 71.
    out[8 + kStateBankNameSize - 1] = 0;
    PutInt(out + 72, h.dataSize);
    PutInt(out + 76, h.reserved);
}

KStateHeader DecodeStateHeader(const uint8_t in[kStateHeaderSize])
{
    KStateHeader h;
    h.version = GetInt(in + 0);
    h.program = GetInt(in + 4);
    std::memcpy(h.bankName, in + 8, kStateBankNameSize);
    h.bankName[kStateBankNameSize - 1] = 0;
    h.dataSize = GetInt(in + 72);
    h.reserved = GetInt(in + 76);
    return h;
}

bool WriteHostState(Steinberg::IBStream* stream, const KStateHeader& h, const void* data)
{
    if (!stream || h.dataSize < 0 || (h.dataSize > 0 && !data)) return false;
    uint8_t head[kStateHeaderSize];
    EncodeStateHeader(h, head);
    return Steinberg::WriteExactly(stream, head, kStateHeaderSize) && Steinberg::WriteExactly(stream, data, h.dataSize);
}

bool ReadHostState(Steinberg::IBStream* stream, KStateHeader* h, uint8_t** data)
{
    if (!stream || !h || !data) return false;
    *data = nullptr;
    uint8_t head[kStateHeaderSize];
    if (!Steinberg::ReadExactly(stream, head, kStateHeaderSize)) return false;
    const KStateHeader header = DecodeStateHeader(head);
    if (header.dataSize < 0) return false;
    // When the stream can tell its length, a header that promises more than follows is
    // refused before anything is allocated.
    const int64_t remaining = Steinberg::StreamRemaining(stream);
    if (remaining >= 0 && remaining < header.dataSize) return false;

    size_t capacity = size_t(header.dataSize < kReadPiece ? header.dataSize : kReadPiece);
    // malloc(0) may return null, which would pass for a failure, so a state without data still
    // gets one byte.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    if (!buffer) return false;
    int32_t done = 0;
    while (done < header.dataSize) {
        const int32_t left = header.dataSize - done;
        const int32_t piece = left < kReadPiece ? left : kReadPiece;
        if (size_t(done) + size_t(piece) > capacity) {
            // For 2.5 MiB the buffer goes from 1 MiB to 2 MiB, then doubling to 4 MiB is cut to
            // 2.5 MiB.
            size_t grown = capacity * 2;
            if (grown < size_t(done) + size_t(piece)) grown = size_t(done) + size_t(piece);
            if (grown > size_t(header.dataSize)) grown = size_t(header.dataSize);
            // A failed realloc leaves the old block allocated, so buffer keeps its address until
            // it can be freed.
            uint8_t* bigger = static_cast<uint8_t*>(std::realloc(buffer, grown));
            if (!bigger) {
                std::free(buffer);
                return false;
            }
            buffer = bigger;
            capacity = grown;
        }
        if (!Steinberg::ReadExactly(stream, buffer + done, piece)) {
            std::free(buffer);
            return false;
        }
        done += piece;
    }
    *h = header;
    *data = buffer;
    return true;
}
