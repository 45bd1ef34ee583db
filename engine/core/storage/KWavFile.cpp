/*
 * Parses WAV images held in memory and writes new WAV files. OpenFromMemory walks the chunks once,
 * noting the format, the sample data and the first loop, and the size and data getters work from
 * those notes. Writing runs Create, any number of Write calls, then Finish, which fills in the two
 * sizes that Create could not know; m_Out carries the output, and a non-null m_pFile marks a file
 * in progress. Both sides share m_Header, so creating a file replaces the format of a parsed
 * image.
 */
#include "KWavFile.h"

#include <cstring>

namespace {

inline uint16_t Rd16(const unsigned char* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t Rd32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void Wr16(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void Wr32(unsigned char* p, uint32_t v)
{
    // Low half first, giving little-endian order: 36 is stored as 24 00 00 00 in hex.
    Wr16(p, v);
    Wr16(p + 2, v >> 16);
}

constexpr uint16_t kExtensible = 0xFFFE;

// The format an extensible "fmt " body names: the first two bytes of its sub-format GUID (at
// body offset 24) when the GUID's other 14 bytes are those of the standard audio family; 0 when
// the body is too short to hold it or the GUID is another.
int ExtensibleFormat(const unsigned char* body, uint32_t size)
{
    static const unsigned char kFamily[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The GUID starts at offset 24 and takes 16 bytes, so a body must have 40 to hold it.
    if (size < 40) return 0;
    if (std::memcmp(body + 26, kFamily, sizeof kFamily) != 0) return 0;
    return Rd16(body + 24);
}

}   // namespace

KWavFile::KWavFile()
    : m_pImage(nullptr), m_nPos(0), m_nImageSize(0), m_pData(nullptr), m_nDataSize(0), m_bLoop(0), m_nLoopStart(0),
      m_nLoopEnd(0), m_bFileLoop(0), m_nFileLoopStart(0), m_nFileLoopEnd(0), m_pFile(nullptr), m_nWritten(0),
      m_nSampleFormat(0), m_bTruncated(false)
{
    std::memset(&m_Header, 0, sizeof m_Header);
}

KWavFile::~KWavFile() {}

void KWavFile::OpenFromMemory(const void* image, unsigned size)
{
    // Not copied: m_pData will point into the image, so the image must outlive its use here.
    m_pImage = (const unsigned char*)image;
    m_nImageSize = image ? size : 0;
    m_nPos = m_bLoop = m_bFileLoop = 0;
    m_pData = nullptr;
    m_nDataSize = m_nLoopStart = m_nLoopEnd = m_nFileLoopStart = m_nFileLoopEnd = 0;
    m_bTruncated = false;
    m_nSampleFormat = 0;
    std::memset(&m_Header, 0, sizeof m_Header);

    const unsigned char* img = m_pImage;
    const uint64_t total = m_nImageSize;
    if (total >= 12) std::memcpy(&m_Header, img, 12);
    m_nPos = 12;
    if (total < 12 || std::memcmp(img, "RIFF", 4) != 0) {
        // Zero bits per sample marks the absence of a usable format.
        m_Header.bitsPerSample = 0;
        return;
    }

    bool haveFormat = false;
    // Kept in 64 bits, so that adding a 32-bit chunk size cannot wrap round and send the walk
    // backwards.
    uint64_t pos = 12;
    while (pos < total) {
        if (img[pos] == 0) {   // pad byte after a chunk of odd size
            ++pos;
            continue;
        }
        if (total - pos < 8) break;   // no room for a chunk header
        const unsigned char* chunk = img + pos;
        const uint32_t size = Rd32(chunk + 4);
        std::memcpy(m_Header.chunkId, chunk, 4);
        m_Header.chunkSize = size;
        const uint64_t start = pos + 8;
        const uint64_t room = total - start;
        const bool fits = size <= room;

        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (fits && size >= 16) {
                const unsigned char* f = img + start;
                m_Header.formatTag = Rd16(f);
                m_Header.channels = Rd16(f + 2);
                m_Header.sampleRate = Rd32(f + 4);
                m_Header.byteRate = Rd32(f + 8);
                m_Header.blockAlign = Rd16(f + 12);
                m_Header.bitsPerSample = Rd16(f + 14);
                // formatTag keeps the tag as stored, while m_nSampleFormat holds the format
                // resolved from an extensible header, or 0 if that fails.
                m_nSampleFormat = m_Header.formatTag == kExtensible ? ExtensibleFormat(f, size) : m_Header.formatTag;
                haveFormat = true;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            m_pData = img + start;
            // A data chunk that claims 1000 bytes with 600 left in the image gives 600 and sets
            // m_bTruncated.
            m_nDataSize = fits ? size : (uint32_t)room;
            if (!fits) m_bTruncated = true;
        } else if (std::memcmp(chunk, "smpl", 4) == 0) {
            // 36 bytes of sampler fields, then 24 bytes per loop; the first loop is used.
            if (fits && size >= 36 + 24 && Rd32(img + start + 28) != 0) {
                m_bLoop = 1;
                // The first loop record starts at 36 and holds its start and end at 8 and 12,
                // hence 44 and 48.
                m_nLoopStart = Rd32(img + start + 44);
                m_nLoopEnd = Rd32(img + start + 48);
                // The m_nFileLoop fields keep the loop as the file states it; the checks at the
                // end change only the other set.
                m_bFileLoop = 1;
                m_nFileLoopStart = m_nLoopStart;
                m_nFileLoopEnd = m_nLoopEnd;
            }
        }
        // Nothing can follow a chunk that runs past the end of the image.
        if (!fits) break;
        pos = start + size;
    }
    m_nPos = (int)(pos < total ? pos : total);
    if (!haveFormat) m_Header.bitsPerSample = 0;

    // A cut-off file keeps only whole frames.
    if (m_bTruncated && GetFrameBytes()) m_nDataSize -= m_nDataSize % GetFrameBytes();

    // Loops outside the sample data are dropped; an end one past the last frame is taken as
    // the last frame.
    if (m_bLoop) {
        const uint32_t frames = GetFrames();
        // Loop ends are inclusive: with 100 frames, an end of 100 becomes 99, while 101 drops the
        // loop.
        if (m_nLoopEnd == frames && frames > 0) m_nLoopEnd = frames - 1;
        if (m_nLoopStart > m_nLoopEnd || m_nLoopEnd >= frames) {
            m_bLoop = 0;
            m_nLoopStart = m_nLoopEnd = 0;
        }
    }
}

unsigned KWavFile::GetFrameBytes() const
{
    // Rounds up to whole bytes, so 12-bit samples take 2.
    unsigned sample = ((unsigned)m_Header.bitsPerSample + 7) / 8;
    unsigned packed = (unsigned)m_Header.channels * sample;
    // The larger value wins: stereo 24-bit samples in 4-byte slots pack to 6 bytes, but a block
    // align of 8 gives the true spacing.
    return packed > m_Header.blockAlign ? packed : m_Header.blockAlign;
}

unsigned KWavFile::GetFrames() const
{
    unsigned frame = GetFrameBytes();
    return frame ? m_nDataSize / frame : 0;
}

unsigned KWavFile::ReadData(void* dest, unsigned n)
{
    if (!m_pData || !dest) return 0;
    // Zero asks for everything, and larger requests are cut to the data size, so dest must have
    // room for m_nDataSize bytes in both cases.
    if (n == 0 || n > m_nDataSize) n = m_nDataSize;
    if (n) std::memcpy(dest, m_pData, n);
    return n;
}

bool KWavFile::Create(const char* path, int channels, int bits, int sampleRate, unsigned targetOptions)
{
    // Abandons an output still in progress before the new arguments are checked.
    m_Out.Abort();
    m_pFile = nullptr;
    m_nWritten = 0;
    if (channels < 1 || channels > 65535 || sampleRate < 1) return false;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const uint64_t blockAlign = (uint64_t)channels * (uint64_t)bits / 8;
    const uint64_t byteRate = (uint64_t)sampleRate * blockAlign;
    // Both values must fit their header fields, 16 and 32 bits wide; they are computed in 64 bits
    // so that the test sees the true product.
    if (blockAlign > 0xffff || byteRate > 0xffffffffull) return false;

    std::memcpy(m_Header.riff, "RIFF", 4);
    m_Header.riffSize = 0;
    std::memcpy(m_Header.wave, "WAVE", 4);
    std::memcpy(m_Header.chunkId, "fmt ", 4);
    m_Header.chunkSize = 16;
    // 32-bit output is tagged as floating point (3) and the other depths as PCM (1), so callers
    // must supply float samples for 32 bits.
    m_Header.formatTag = bits == 32 ? 3 : 1;
    m_Header.channels = (uint16_t)channels;
    m_Header.sampleRate = (uint32_t)sampleRate;
    m_Header.byteRate = (uint32_t)byteRate;
    m_Header.blockAlign = (uint16_t)blockAlign;
    m_Header.bitsPerSample = (uint16_t)bits;

    unsigned char head[44];
    std::memcpy(head, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 for a file without samples.
    // Finish replaces it and the zero data size.
    Wr32(head + 4, 36);
    std::memcpy(head + 8, "WAVE", 4);
    std::memcpy(head + 12, "fmt ", 4);
    Wr32(head + 16, 16);
    Wr16(head + 20, m_Header.formatTag);
    Wr16(head + 22, m_Header.channels);
    Wr32(head + 24, m_Header.sampleRate);
    Wr32(head + 28, m_Header.byteRate);
    Wr16(head + 32, m_Header.blockAlign);
    Wr16(head + 34, m_Header.bitsPerSample);
    std::memcpy(head + 36, "data", 4);
    Wr32(head + 40, 0);

    if (!m_Out.Open(path, targetOptions)) return false;
    if (!m_Out.Write(head, sizeof head)) {
        m_Out.Abort();
        return false;
    }
    m_pFile = m_Out.Stream();
    return true;
}

bool KWavFile::Write(const void* data, unsigned n)
{
    if (!m_pFile) return false;
    // Keeps the data size plus 36 within the 32-bit RIFF size that Finish writes.
    if ((uint64_t)m_nWritten + n > 0xffffffffull - 36) return false;
    if (n && !data) return false;
    if (!m_Out.Write(data, n)) return false;
    m_nWritten += n;
    return true;
}

bool KWavFile::Finish()
{
    // Nothing in progress counts as success, so a second call does no harm.
    if (!m_pFile) return true;
    unsigned char word[4];
    bool ok = true;
    Wr32(word, m_nWritten);
    // Offset 40 holds the data size and offset 4 the RIFF size: 1000 bytes written give 1000 and
    // 1036.
    ok = ok && std::fseek(m_pFile, 40, SEEK_SET) == 0 && std::fwrite(word, 1, 4, m_pFile) == 4;
    Wr32(word, m_nWritten + 36);
    ok = ok && std::fseek(m_pFile, 4, SEEK_SET) == 0 && std::fwrite(word, 1, 4, m_pFile) == 4;
    // Cleared before Abort or Commit, so a later Write fails instead of using the old stream.
    m_pFile = nullptr;
    if (!ok) {
        m_Out.Abort();
        return false;
    }
    return m_Out.Commit();
}
