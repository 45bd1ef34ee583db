#pragma once
// The part of the engine's storage object (CStorage) that a shell reads after GetChunk: the
// object begins with its table of virtual operations, then the byte buffer, the position (the
// bytes in use run from the buffer's start to it), the last error text, the error flag and
// the buffer size. Shells and engine are built apart, so this order is a binary contract like
// the interface's slot order; the engine's storage class is checked against it when it is
// compiled.
#include <cstddef>
#include <cstdint>
#include <cstring>

class CStorage;

struct KStorageLayout {
    void* vtable;
    unsigned char* m_pBuffer;
    uint64_t m_nPos;
    char m_szError[1024];
    int m_bError;
    uint32_t m_nSize;
};

// The fields of a storage block the engine made, read without knowing its class.
inline unsigned char* StorageBuffer(const CStorage* storage)
{
    unsigned char* p;
    std::memcpy(&p, reinterpret_cast<const char*>(storage) + offsetof(KStorageLayout, m_pBuffer), sizeof p);
    return p;
}
inline uint64_t StoragePosition(const CStorage* storage)
{
    uint64_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(storage) + offsetof(KStorageLayout, m_nPos), sizeof n);
    return n;
}
inline uint32_t StorageSize(const CStorage* storage)
{
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(storage) + offsetof(KStorageLayout, m_nSize), sizeof n);
    return n;
}
