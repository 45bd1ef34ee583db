#pragma once
// A ring of two float channels through which the shells re-block host audio into the
// engine's fixed blocks. Audio thread only: no locks, no atomics, no allocation after Init.
#include <cstdint>

struct KStereoFifo {
    int32_t m_iRead = 0;   // next frame to read
    int32_t m_iWrite = 0;   // next frame to write
    int32_t m_iCapacity = 0;   // frames per channel, a power of two
    int32_t m_iMask = 0;   // capacity - 1
    float* m_pLeft = nullptr;
    float* m_pRight = nullptr;

    // Capacity 4n rounded up to a power of two; both channels zeroed; read 0, write n, so a
    // new FIFO holds n frames of silence. Returns false (and holds nothing) when n is not
    // positive or the memory is not there.
    bool Init(int n);
    void Free();

    // Frames available to read.
    int Fill() const { return (m_iWrite - m_iRead) & m_iMask; }
    // Frames that can still be written (one slot stays free to tell full from empty).
    int Space() const { return m_iCapacity ? m_iCapacity - 1 - Fill() : 0; }

    // Appends n frames; a null channel writes zeros. Frames beyond the free space are dropped;
    // returns the number written.
    int Write(const float* left, const float* right, int n);
    // Takes n frames into left/right (either may be null to discard), replacing or adding.
    // Frames beyond the fill come out as silence (replace) or leave the target untouched (add),
    // and the read position never passes the write position.
    int Read(float* left, float* right, int n, bool add = false);
    // Zeroes both channels and sets the positions; `frames` of silence are left to read.
    void Reset(int frames);
};
