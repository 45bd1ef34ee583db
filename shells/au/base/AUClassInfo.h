#pragma once
// A unit's saved state (its ClassInfo): a dictionary of text keys to byte values. It crosses
// between unit and host as a byte image:
//   "AUCI", uint32 count, then per entry uint32 key length, key bytes, uint32 value length,
//   value bytes (all integers little-endian).
// Reading an image checks every count and length against the bytes there are and against the
// limits below; an image that breaks any of them is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ausdk {

class AUClassInfo {
public:
    enum : uint32_t {
        kMaxEntries = 64,
        kMaxKeyBytes = 255,
        kMaxValueBytes = 256u << 20,   // 256 MiB
    };

    // Replaces the value of key (or adds it). False when a limit would be broken.
    bool Set(const std::string& key, const void* bytes, size_t size);
    bool Set(const std::string& key, const std::vector<uint8_t>& value) { return Set(key, value.data(), value.size()); }
    // The value of key, or null when absent.
    const std::vector<uint8_t>* Get(const std::string& key) const;
    bool Has(const std::string& key) const { return Get(key) != nullptr; }
    void Remove(const std::string& key);
    void Clear() { m_entries.clear(); }
    size_t Count() const { return m_entries.size(); }
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Entries() const { return m_entries; }

    // The byte image, and its size.
    std::vector<uint8_t> Serialise() const;
    size_t SerialisedSize() const;
    // Reads an image; on failure the dictionary is left empty and false is answered.
    bool Parse(const void* image, size_t size);

    bool operator==(const AUClassInfo& o) const { return m_entries == o.m_entries; }

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_entries;   // in insertion order
};

}   // namespace ausdk
