#pragma once
// The recording line of the beat repeater: `length` floats in a circle, written one sample at
// a time (the writer stands inline in the repeater's loop) and read by the caller at any
// position. The buffer starts on a 64-byte boundary of a block taken zeroed from the
// allocator. A line owns its buffer (SetLength) or uses a part of a block its owner holds
// (Attach): the repeater takes its four lines as one block, which the system hands out as
// fresh zero pages, so a voice clone costs no writing of its pages.
#include <cstddef>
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
    // Uses n samples at buffer (null or n < 1: none), not owned by the line; write index 0.
    void Attach(float* buffer, int n);
    // Zeroes the samples; the write index stays.
    void Clear();

    // A zeroed block of n floats starting on a 64-byte boundary (null when it cannot be had),
    // and its release (null is ignored).
    static float* NewBlock(size_t n);
    static void FreeBlock(float* p);

    int m_iWrite;   // slot of the next write, 0 <= write < length
    int m_iLength;
    float* m_pBuffer;   // 64-byte aligned
    uint8_t m_bOwned;   // the buffer is a block of its own (its raw address just below it)
};
