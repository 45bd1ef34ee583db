/*
 * Keeps two channels in one ring with shared read and write positions, so left and right cannot
 * drift apart. Init takes the memory and leaves n frames of silence; Write and Read then advance
 * the positions under the mask. After Free, capacity and mask are 0, so Fill and Space give 0 and
 * no null buffer is touched.
 */
#include "KStereoFifo.h"

#include <cstdlib>
#include <cstring>

namespace {
// 64-byte aligned block; the allocator's own address sits in the 8 bytes just before it.
float* AllocAligned(size_t bytes)
{
    char* raw = static_cast<char*>(std::malloc(bytes + 128));
    if (!raw) return nullptr;
    // The result lies 64 to 127 bytes past raw, which leaves room for the stored address and stays
    // within the 128 extra bytes: 0x1010 + 127 = 0x108F, masked to 0x1080.
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + 127) & ~uintptr_t(63));
    std::memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
    return reinterpret_cast<float*>(aligned);
}
void FreeAligned(float* p)
{
    if (!p) return;
    void* raw;
    std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof(void*), sizeof(void*));
    std::free(raw);
}
}   // namespace

bool KStereoFifo::Init(int n)
{
    Free();
    // The upper bound keeps 4 * n at 2^26 or less, far from int overflow; 256 frames give a
    // capacity of 1024.
    if (n <= 0 || n > (1 << 24)) return false;
    int32_t capacity = 1;
    while (capacity < 4 * n) capacity <<= 1;
    m_pLeft = AllocAligned(size_t(capacity) * sizeof(float));
    m_pRight = AllocAligned(size_t(capacity) * sizeof(float));
    if (!m_pLeft || !m_pRight) {
        Free();
        return false;
    }
    m_iCapacity = capacity;
    m_iMask = capacity - 1;
    Reset(n);
    return true;
}

void KStereoFifo::Free()
{
    FreeAligned(m_pLeft);
    FreeAligned(m_pRight);
    m_pLeft = m_pRight = nullptr;
    m_iCapacity = m_iMask = 0;
    m_iRead = m_iWrite = 0;
}

void KStereoFifo::Reset(int frames)
{
    if (!m_iCapacity) return;
    std::memset(m_pLeft, 0, size_t(m_iCapacity) * sizeof(float));
    std::memset(m_pRight, 0, size_t(m_iCapacity) * sizeof(float));
    if (frames < 0) frames = 0;
    // One slot must stay free, because equal positions mean empty.
    if (frames > m_iCapacity - 1) frames = m_iCapacity - 1;
    m_iRead = 0;
    m_iWrite = frames;
}

int KStereoFifo::Write(const float* left, const float* right, int n)
{
    int space = Space();
    if (n > space) n = space;
    for (int i = 0; i < n; ++i) {
        m_pLeft[m_iWrite] = left ? left[i] : 0.0f;
        m_pRight[m_iWrite] = right ? right[i] : 0.0f;
        m_iWrite = (m_iWrite + 1) & m_iMask;
    }
    return n > 0 ? n : 0;
}

int KStereoFifo::Read(float* left, float* right, int n, bool add)
{
    if (n <= 0) return 0;
    int have = Fill();
    int take = n < have ? n : have;
    for (int i = 0; i < take; ++i) {
        if (add) {
            if (left) left[i] += m_pLeft[m_iRead];
            if (right) right[i] += m_pRight[m_iRead];
        } else {
            if (left) left[i] = m_pLeft[m_iRead];
            if (right) right[i] = m_pRight[m_iRead];
        }
        m_iRead = (m_iRead + 1) & m_iMask;
    }
    if (!add) {
        for (int i = take; i < n; ++i) {
            if (left) left[i] = 0.0f;
            if (right) right[i] = 0.0f;
        }
    }
    return take;
}
