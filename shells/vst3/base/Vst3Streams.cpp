/*
 * Moves exact byte counts and little-endian integers through any IBStream, and implements one over
 * a vector. The integer functions rest on ReadExactly and WriteExactly, which repeat partial
 * transfers until the count is met. MemoryStream keeps a single position for reading and writing,
 * so written data is read back only after a seek or rewind.
 */
#include "Vst3Streams.h"

#include <limits>

namespace Steinberg {

bool ReadExactly(IBStream* s, void* buffer, int32 n)
{
    if (n < 0 || (!buffer && n > 0) || !s) return false;
    if (n == 0) return true;
    uint8* p = static_cast<uint8*>(buffer);
    int32 done = 0;
    // Some streams deliver in pieces; keep reading until a call makes no progress.
    while (done < n) {
        int32 got = 0;
        if (s->read(p + done, n - done, &got) != kResultOk) return false;
        // Zero bytes would keep the loop running forever, and a count above the request would push
        // done past n.
        if (got <= 0 || got > n - done) return false;
        done += got;
    }
    return true;
}

bool WriteExactly(IBStream* s, const void* buffer, int32 n)
{
    if (n < 0 || (!buffer && n > 0) || !s) return false;
    if (n == 0) return true;
    // IBStream::write takes a non-const pointer, so the cast is there for the signature only.
    uint8* p = const_cast<uint8*>(static_cast<const uint8*>(buffer));
    int32 done = 0;
    while (done < n) {
        int32 put = 0;
        if (s->write(p + done, n - done, &put) != kResultOk) return false;
        if (put <= 0 || put > n - done) return false;
        done += put;
    }
    return true;
}

bool ReadInt32LE(IBStream* s, int32& value)
{
    uint8 b[4];
    if (!ReadExactly(s, b, 4)) return false;
    // Each byte is widened to uint32 first, because a top byte of 0x80 or more shifted by 24 would
    // overflow an int. The bytes 78 56 34 12 give 0x12345678 on any machine.
    value = (int32)((uint32)b[0] | ((uint32)b[1] << 8) | ((uint32)b[2] << 16) | ((uint32)b[3] << 24));
    return true;
}

bool WriteInt32LE(IBStream* s, int32 value)
{
    uint32 v = (uint32)value;
    uint8 b[4] = {(uint8)v, (uint8)(v >> 8), (uint8)(v >> 16), (uint8)(v >> 24)};
    return WriteExactly(s, b, 4);
}

int64 StreamRemaining(IBStream* s)
{
    if (!s) return -1;
    int64 here = 0, end = 0;
    if (s->tell(&here) != kResultOk || here < 0) return -1;
    if (s->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk) {
        s->seek(here, IBStream::kIBSeekSet, nullptr);
        return -1;
    }
    int64 back = -1;
    // A stream that does not return to the old position counts as unable to tell, as further reads
    // would start in the wrong place.
    if (s->seek(here, IBStream::kIBSeekSet, &back) != kResultOk || back != here) return -1;
    return end >= here ? end - here : -1;
}

MemoryStream::MemoryStream(const void* data, size_t size)
    : m_data(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size)
{
}

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // FUnknown is reached through IBStream, so both identifiers yield the same pointer.
    if (iid && (QueryAs<IBStream>(this, iid, obj) || QueryAs<FUnknown>(static_cast<IBStream*>(this), iid, obj)))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead) *numBytesRead = 0;
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // Negative when a seek went past the end, which reads as zero bytes. With 10 bytes, position 7
    // and 8 requested, avail is 3 and 3 bytes are delivered with kResultOk.
    int64 avail = (int64)m_data.size() - m_pos;
    int32 n = (int32)(avail < numBytes ? (avail > 0 ? avail : 0) : numBytes);
    if (n > 0) std::memcpy(buffer, m_data.data() + m_pos, (size_t)n);
    m_pos += n;
    if (numBytesRead) *numBytesRead = n;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // With 4 bytes stored and position 6, writing 2 gives end 8: the vector grows to 8 and bytes 4
    // and 5 become zero.
    size_t end = (size_t)m_pos + (size_t)numBytes;
    if (end > m_data.size()) m_data.resize(end);
    if (numBytes > 0) std::memcpy(m_data.data() + m_pos, buffer, (size_t)numBytes);
    m_pos = (int64)end;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 base;
    switch (mode) {
    case kIBSeekSet: base = 0; break;
    case kIBSeekCur: base = m_pos; break;
    case kIBSeekEnd: base = (int64)m_data.size(); break;
    default: return kInvalidArgument;
    }
    // The sum is tested before it is formed, since signed overflow is undefined. A negative pos
    // cannot overflow because base is never below zero.
    if ((pos > 0 && base > std::numeric_limits<int64>::max() - pos) || base + pos < 0) return kInvalidArgument;
    // Positions past the end are allowed; a later write fills the gap with zeros.
    if (base + pos > (int64)std::numeric_limits<int32>::max()) return kInvalidArgument;
    m_pos = base + pos;
    if (result) *result = m_pos;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos) return kInvalidArgument;
    *pos = m_pos;
    return kResultOk;
}

}   // namespace Steinberg
