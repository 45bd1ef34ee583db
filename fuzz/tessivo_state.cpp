// Tessivo's reading of host state on arbitrary bytes. The first byte chooses whether the
// stream can seek and how many bytes one read delivers; the rest is the stream. A state that
// is accepted is complete (header and all of its data within the bytes), has a terminated
// bank name, and writes back as the same bytes.
#include "TessivoState.h"
#include "Vst3Streams.h"

#include <cstdlib>
#include <cstring>

using namespace Steinberg;

namespace {

class TestStream : public MemoryStream {
public:
    TestStream(const void* data, size_t size, bool canSeek, int32 piece)
        : MemoryStream(data, size), m_canSeek(canSeek), m_piece(piece)
    {
    }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        return MemoryStream::read(buffer, m_piece > 0 && numBytes > m_piece ? m_piece : numBytes, numBytesRead);
    }
    tresult seek(int64 pos, int32 mode, int64* result) override
    {
        return m_canSeek ? MemoryStream::seek(pos, mode, result) : kNotImplemented;
    }
    tresult tell(int64* pos) override { return m_canSeek ? MemoryStream::tell(pos) : kNotImplemented; }

private:
    bool m_canSeek;
    int32 m_piece;
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool canSeek = (data[0] & 1) != 0;
    const int32 piece = data[0] >> 1;   // 0: whole reads
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    TestStream* in = new TestStream(bytes, n, canSeek, piece);
    KStateHeader h;
    uint8_t* payload = nullptr;
    if (ReadHostState(in, &h, &payload)) {
        if (!payload || h.dataSize < 0 || size_t(kStateHeaderSize) + size_t(h.dataSize) > n) std::abort();
        if (std::memchr(h.bankName, 0, kStateBankNameSize) == nullptr) std::abort();
        if (std::memcmp(payload, bytes + kStateHeaderSize, size_t(h.dataSize)) != 0) std::abort();
        MemoryStream* out = new MemoryStream();
        if (!WriteHostState(out, h, payload)) std::abort();
        const std::vector<uint8>& written = out->data();
        if (written.size() != size_t(kStateHeaderSize) + size_t(h.dataSize)) std::abort();
        for (size_t i = 0; i < written.size(); ++i) {
            // The bank name's last byte is always written as its terminator.
            const uint8_t expected = i == 8 + kStateBankNameSize - 1 ? 0 : bytes[i];
            if (written[i] != expected) std::abort();
        }
        out->release();
        std::free(payload);
    } else if (payload) {
        std::abort();
    }
    in->release();
    return 0;
}
