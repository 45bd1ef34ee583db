#pragma once
// Tessivo's component state as the host stores it with a song: an 80-byte header followed
// directly by the engine's patch data. All integers are 32-bit little-endian.
//
//   offset  size  field
//        0     4  version: 183
//        4     4  program: the plug-in's current program when saved
//        8    64  bank name: the current bank's name, terminated (bytes after the
//                 terminator carry no meaning)
//       72     4  data size: bytes of engine data that follow
//       76     4  reserved: 0
//       80  size  engine data
//
// Reading trusts nothing in the stream: the header must be complete, the data size must be
// non-negative and the data must really follow (a stream that ends early is refused), and the
// bank name is always terminated within its 64 bytes. Memory grows with the bytes actually
// read, never with what the header claims.
#include <cstddef>
#include <cstdint>

#include "Vst3Interfaces.h"

enum {
    kStateVersion = 183,
    kStateHeaderSize = 80,
    kStateBankNameSize = 64,
};

struct KStateHeader {
    int32_t version = kStateVersion;
    int32_t program = 0;
    char bankName[kStateBankNameSize] = {0};
    int32_t dataSize = 0;
    int32_t reserved = 0;
};

// The 80 header bytes of h.
void EncodeStateHeader(const KStateHeader& h, uint8_t out[kStateHeaderSize]);
// The header of 80 bytes; the bank name comes out terminated (its last byte forced to 0).
KStateHeader DecodeStateHeader(const uint8_t in[kStateHeaderSize]);

// Writes the header (with h.dataSize bytes of data) and the data. False when the stream
// refuses a byte or the size is negative.
bool WriteHostState(Steinberg::IBStream* stream, const KStateHeader& h, const void* data);

// Reads a whole state: the header into *h and its data into a new buffer *data (malloc'd,
// at least one byte, freed by the caller with free()). False, with nothing allocated, when the
// stream is null, fails, ends before the header or before dataSize bytes of data, or the
// data size is negative.
bool ReadHostState(Steinberg::IBStream* stream, KStateHeader* h, uint8_t** data);
