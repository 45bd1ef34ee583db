#pragma once
// IBStream helpers: exact reads and writes with short transfers reported as failures,
// little-endian integers, and a growable memory stream.
#include "FObject.h"
#include <vector>

namespace Steinberg {

// Reads exactly n bytes; false when the stream is null, fails or delivers fewer bytes.
bool ReadExactly(IBStream* s, void* buffer, int32 n);
// Writes exactly n bytes; false when the stream is null, fails or takes fewer bytes.
bool WriteExactly(IBStream* s, const void* buffer, int32 n);
bool ReadInt32LE(IBStream* s, int32& value);
bool WriteInt32LE(IBStream* s, int32 value);
// Bytes from the current position to the end, or -1 when the stream cannot tell (the
// position is left where it was).
int64 StreamRemaining(IBStream* s);

// A stream over a byte vector in memory, readable, writable and seekable.
class MemoryStream : public FObject, public IBStream {
public:
    MemoryStream() = default;
    MemoryStream(const void* data, size_t size);

    tresult queryInterface(const TUID iid, void** obj) override;
    VST3_DELEGATE_REFCOUNT(FObject)

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const std::vector<uint8>& data() const { return m_data; }
    int64 position() const { return m_pos; }
    void rewind() { m_pos = 0; }

private:
    std::vector<uint8> m_data;
    int64 m_pos = 0;
};

}   // namespace Steinberg
