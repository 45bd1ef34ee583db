#pragma once
// RIFF WAVE files: parsing an image already in memory (format, sample data, the first loop
// of a sampler chunk) and writing a file block by block with the sizes patched at the end.
// The reader never reads outside the image: chunk sizes are bounded by the bytes present,
// a cut-off "data" chunk yields the whole frames it has (and IsTruncated() says so), and a
// loop that does not lie inside the data is dropped. Converting samples is the caller's part.
#include <cstdint>
#include <cstdio>

#include "AtomicFile.h"

struct KWavHeader {
    char riff[4];   // "RIFF"
    uint32_t riffSize;
    char wave[4];   // "WAVE"
    char chunkId[4];   // the last chunk header read ("fmt " when writing)
    uint32_t chunkSize;
    uint16_t formatTag;   // 1 integer PCM, 3 IEEE float
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;   // 0 when the image is not a readable WAV file
};
static_assert(sizeof(KWavHeader) == 36, "WAV header image is 36 bytes");

class KWavFile {
public:
    KWavFile();
    ~KWavFile();   // an unfinished file being written is discarded
    KWavFile(const KWavFile&) = delete;
    KWavFile& operator=(const KWavFile&) = delete;

    // Parses the image (kept by the caller while the data is used). Bits per sample stay 0
    // when it is not a RIFF file or has no usable format chunk.
    void OpenFromMemory(const void* image, unsigned size);
    // Copies n bytes of sample data (all of it when n is 0; never more than there is);
    // returns the bytes copied.
    unsigned ReadData(void* dest, unsigned n);

    int GetFormatTag() const { return m_Header.formatTag; }
    // The format of the samples: the format tag (1 integer PCM, 3 IEEE float), or for
    // WAVE_FORMAT_EXTENSIBLE (0xFFFE) the format its sub-format GUID names; 0 when an
    // extensible format chunk is too short or names a GUID of another family.
    int GetSampleFormat() const { return m_nSampleFormat; }
    int GetChannels() const { return m_Header.channels; }
    int GetSampleRate() const { return (int)(m_Header.sampleRate & 0x7fffffff); }
    int GetBits() const { return m_Header.bitsPerSample; }
    int GetBlockAlign() const { return m_Header.blockAlign; }
    const unsigned char* GetData() const { return m_pData; }
    unsigned GetDataSize() const { return m_nDataSize; }
    // Bytes of one frame: the larger of the block align and channels x bytes per sample, so
    // that frames x frame size never runs past the data whatever the header claims.
    unsigned GetFrameBytes() const;
    // Whole frames of sample data (0 without a usable format).
    unsigned GetFrames() const;
    bool IsTruncated() const { return m_bTruncated; }

    // Starts a file: 32 bits are IEEE float, other sizes (8, 16, 24) integer PCM.
    // False for a format that cannot be written or a path that cannot be created. The path
    // must name a regular file or nothing; a tool's output may also be a device or a FIFO
    // (targetOptions KAtomicFile::kAllowStream).
    bool Create(const char* path, int channels, int bits, int sampleRate, unsigned targetOptions = 0);
    // Why the file could not be created or completed ("" when nothing failed there).
    const char* Problem() const { return m_Out.Problem(); }
    // Appends sample bytes; false (count unchanged) on a failed write or a file past 4 GB.
    bool Write(const void* data, unsigned n);
    // Patches the sizes and puts the file in place of any previous one; false when the file
    // could not be completed (the previous file then stays). Without a file being written,
    // does nothing.
    bool Finish();

    KWavHeader m_Header;
    const unsigned char* m_pImage;
    int m_nPos;
    unsigned m_nImageSize;
    const unsigned char* m_pData;
    uint32_t m_nDataSize;
    int m_bLoop;
    uint32_t m_nLoopStart;
    uint32_t m_nLoopEnd;
    // The first loop exactly as the sampler chunk states it (before the checks above), for
    // readers with loop rules of their own.
    int m_bFileLoop;
    uint32_t m_nFileLoopStart;
    uint32_t m_nFileLoopEnd;
    FILE* m_pFile;
    uint32_t m_nWritten;
    int m_nSampleFormat;
    bool m_bTruncated;

private:
    KAtomicFile m_Out;
};
