#pragma once
// The recording line of the beat repeater: `length` floats in a circle, written one sample at
// a time (the writer stands inline in the repeater's loop) and read by the caller at any
// position. The buffer starts on a 64-byte boundary of a block taken zeroed from the
// allocator, so a fresh line (a voice clone's) costs no writing of its pages.
#include <cstdint>

class KDLine_Simple {
public:
    KDLine_Simple();
    virtual ~KDLine_Simple();
    KDLine_Simple(const KDLine_Simple&) = delete;
    KDLine_Simple& operator=(const KDLine_Simple&) = delete;

    // Frees the old buffer and takes n zeroed samples (write index 0). False when the memory
    // cannot be had (or n < 1): the line is then empty (length 0, no buffer).
    bool SetLength(int n);
    // Zeroes the samples; the write index stays.
    void Clear();

    int m_iWrite;   // slot of the next write, 0 <= write < length
    int m_iLength;
    float* m_pBuffer;   // 64-byte aligned; the raw block's address is stored just below it
};
