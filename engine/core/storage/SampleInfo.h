#pragma once
// The sample record of the sample players ("Sampler", "Granular"): one sample's format, its
// data, its loop and its place on the keyboard. The players keep lists of them; the sample
// editor shows one and writes its loop, root key and ranges directly.
//
// Every record, whatever put it there (a WAV file, a patch, a copy), passes Sanitize before a
// player reads it: 1 or 2 channels, 16, 24 or 32 bits, frames within the data block, the loop
// inside the frames, keys and velocities within 0..127, the root key within 0..127.
#include <cstddef>
#include <cstdint>

#include "Memory.h"

constexpr int kSampleNameSize = 256;
constexpr size_t kMaxSampleBytes = 0x80000000u;   // largest sample data block (2 GB)
constexpr int kDefaultRootKey = 36;

// One sample: its format, its data (interleaved frames, 16-bit integers or 32-bit floats), its
// loop and where it sits on the keyboard.
class CSampleInfo {
public:
    CSampleInfo();
    virtual ~CSampleInfo();

    // Same data block, rate, bits, channels, loop, root key, fine tune and loop flag.
    static bool IsSameSample(const CSampleInfo* a, const CSampleInfo* b);

    // Bytes of one value in memory: 2 for 16-bit data, 4 (float) otherwise.
    unsigned ValueBytes() const { return m_nBits == 16 ? 2u : 4u; }
    size_t FrameBytes() const { return (size_t)ValueBytes() * m_nChannels; }
    // Frames the player may read: 0 unless the format is playable and data is present.
    uint32_t PlayableFrames() const;
    const void* Data() const { return m_pData ? m_pData->m_pData : nullptr; }

    // Brings every field into the safe ranges above. A format that cannot be played empties
    // the record (no data, no frames); frames beyond the data block are dropped. Returns false
    // when data had to be dropped.
    bool Sanitize(bool floatOnly);

    uint32_t m_nSampleRate;
    uint32_t m_nBits;
    uint32_t m_nChannels;
    uint32_t m_nFrames;
    CMemBlock* m_pData;   // owned, never null
    char m_szName[kSampleNameSize];
    uint32_t m_nLoopStart;
    uint32_t m_nLoopEnd;
    uint8_t m_nRootKey;
    int8_t m_nFineTune;
    uint8_t m_bLoop;
    int8_t m_nVelLow;
    int8_t m_nVelHigh;
    int8_t m_nKeyLow;
    int8_t m_nKeyHigh;

private:
    CSampleInfo(const CSampleInfo&) = delete;
    CSampleInfo& operator=(const CSampleInfo&) = delete;
};
