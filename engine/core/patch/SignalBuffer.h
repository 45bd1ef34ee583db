#pragma once
// The block of one or two float channels that every module returns as its output, that
// mixes inputs and that carries the per-sample signal of a modulated parameter.
#include <cstdint>

// Floats allocated beyond the frames of each channel: at most 15 are skipped to reach the
// first 64-byte boundary, so at least 33 spare floats follow the last frame and vector loops
// may run in groups of 16 samples past the block's end.
constexpr int kSignalSpareFloats = 48;
// Block peak bits (|x| as float bits): below this a block is silent (1e-30) ...
constexpr uint32_t kSignalSilentBits = 0x0DA24260u;
// ... and above this it is broken (10000).
constexpr uint32_t kSignalBrokenBits = 0x461C4000u;

class CSignalBuffer {
public:
    CSignalBuffer();   // all fields empty; Init sets the buffer up
    ~CSignalBuffer();   // Free

    // Sets up the buffer: history off, block indices 0, oversampling 1 / log2 0 unless the
    // factor is not 1 (then factor, integer log2 of it, and frames x factor); capacity and
    // length = frames; channel 0 allocated, channel 1 too unless mono; m_pLeft = m_pRight =
    // channel 0 and m_iChannels 1 (a module switches to two when it writes stereo); Clear.
    void Init(int frames, bool mono, int oversampling);
    // Replaces the channel's raw block by a new zeroed array of frames + 48 floats (none when
    // frames is 0); aligned start and history start at its first 64-byte boundary; peak 0.
    // The previous array is not freed: call Free first (or use it on fresh buffers).
    void AllocChannel(int channel, int frames);
    // Zeroes m_iLength samples (at least 1) of each channel in use from its aligned start, or,
    // when the buffer keeps a history, of the block being written (where m_pLeft and m_pRight
    // point); clears the silent and broken flags, the ring flag and start, and the signal flags.
    void Clear();
    // Deletes both raw arrays and nulls the raw and aligned pointers.
    void Free();
    // Largest |sample| of the block per channel in use into m_fPeak, once per block: a caller
    // that consumes the peak clears m_bPeakValid for the next block.
    void ComputePeak();
    // Switches between one and two channels: one uses channel 0 for both pointers, two the
    // separate channel 1 (kept at one channel when channel 1 has no storage). The pointers
    // address the block being written when the buffer keeps a history.
    void SetChannels(int channels);

    int m_iCapacity;   // frames the channels can hold (frames x oversampling)
    int m_iLength;   // frames valid in the current block (at most m_iCapacity)
    float* m_pLeft;   // channel data of the current block; mono: both point to channel 0
    float* m_pRight;
    uint32_t m_uReserved;   // set to 0 by Init
    float m_fLayoutWord;   // set to 0 by Init and by every change of the channel layout
    float* m_pAlloc[10];   // raw array of each channel (2 used), null when absent
    float* m_pChannel[10];   // 64-byte aligned start of each channel (2 used)
    float m_fPeak[2];   // per-channel peak of the block's magnitude
    uint8_t m_bReserved;   // cleared by Init
    uint8_t m_bPeakValid;   // the peaks were computed for this block
    int m_iChannels;   // channels in use, 1 or 2
    uint32_t m_uBlockPeak[2];   // per-channel peak |x| as float bits, accumulated by modules
    uint8_t m_bSilent;   // the block is known to be all zeros
    uint8_t m_bBroken;   // a sample exceeded the sanity limit
    uint8_t m_bRing;   // the channels hold a ring capture (display)
    int m_iRingStart;   // index of the ring capture's first frame
    int m_iOversampling;   // 1 by default
    int m_iOversamplingLog2;   // 0 by default
    int m_iSignalFlags;   // flag bits carried with the block
    int m_iReadBlock;   // history block (0-2) the editor may read
    int m_iWriteBlock;   // history block (0-2) being written
    float* m_pHistory[2];   // aligned start of each channel's three-block history
    uint8_t m_bHistory;   // the buffer keeps three blocks per channel
    int m_iAllocFrames[2];   // frames (spare floats not counted) of each raw array, 0 when absent

private:
    CSignalBuffer(const CSignalBuffer&) = delete;
    CSignalBuffer& operator=(const CSignalBuffer&) = delete;
};
