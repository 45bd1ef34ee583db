#pragma once
// SHA-256 of a byte stream, for checking the engine library against the digest installed
// beside it.
#include <cstddef>
#include <cstdint>

class KSha256 {
public:
    KSha256();
    void Update(const void* data, size_t n);
    // The 32-byte digest; the object must not be updated afterwards.
    void Final(uint8_t out[32]);

private:
    void Block(const uint8_t* p);
    uint32_t m_h[8];
    uint8_t m_buffer[64];
    size_t m_used;
    uint64_t m_total;
};
