/*
 * Keeps a small dictionary of byte values and converts it to one flat image and back. Lookup is a
 * linear scan in insertion order, and that order also fixes the byte order of the image. Set holds
 * entries to the limits Parse enforces, so an image written from entries made by Set reads back.
 */
#include "AUClassInfo.h"

#include <cstring>

namespace ausdk {

namespace {

const char kMagic[4] = {'A', 'U', 'C', 'I'};

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}   // namespace

bool AUClassInfo::Set(const std::string& key, const void* bytes, size_t size)
{
    // An empty value may come with a null pointer; an empty key is refused here because Parse
    // refuses it too.
    if (key.empty() || key.size() > kMaxKeyBytes || size > kMaxValueBytes || (size && !bytes)) return false;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    for (auto& e : m_entries)
        if (e.first == key) {
            e.second.assign(b, b + size);
            return true;
        }
    if (m_entries.size() >= kMaxEntries) return false;
    m_entries.emplace_back(key, std::vector<uint8_t>(b, b + size));
    return true;
}

const std::vector<uint8_t>* AUClassInfo::Get(const std::string& key) const
{
    for (const auto& e : m_entries)
        if (e.first == key) return &e.second;
    return nullptr;
}

void AUClassInfo::Remove(const std::string& key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->first == key) {
            m_entries.erase(it);
            return;
        }
}

size_t AUClassInfo::SerialisedSize() const
{
    size_t n = 8;
    // Each entry costs two 4-byte lengths plus its bytes: a lone key "ab" with a 3-byte value
    // gives 8 + 8 + 2 + 3 = 21.
    for (const auto& e : m_entries) n += 8 + e.first.size() + e.second.size();
    return n;
}

std::vector<uint8_t> AUClassInfo::Serialise() const
{
    // The writes below are unchecked, so SerialisedSize must change together with the layout
    // written here.
    std::vector<uint8_t> out(SerialisedSize());
    uint8_t* p = out.data();
    auto put32 = [&p](uint32_t x) {
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(x >> (8 * i));
    };
    std::memcpy(p, kMagic, 4);
    p += 4;
    put32(uint32_t(m_entries.size()));
    for (const auto& e : m_entries) {
        put32(uint32_t(e.first.size()));
        std::memcpy(p, e.first.data(), e.first.size());
        p += e.first.size();
        put32(uint32_t(e.second.size()));
        if (!e.second.empty()) std::memcpy(p, e.second.data(), e.second.size());
        p += e.second.size();
    }
    return out;
}

bool AUClassInfo::Parse(const void* image, size_t size)
{
    m_entries.clear();
    const uint8_t* p = static_cast<const uint8_t*>(image);
    if (!p || size < 8 || std::memcmp(p, kMagic, 4) != 0) return false;
    const uint32_t count = Get32(p + 4);
    if (count > kMaxEntries) return false;
    size_t pos = 8;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never exceeds size, so size - pos cannot wrap; adding an untrusted length to pos
        // instead could overflow where size_t is 32 bits.
        if (size - pos < 4) return m_entries.clear(), false;
        const uint32_t keyLen = Get32(p + pos);
        pos += 4;
        if (keyLen == 0 || keyLen > kMaxKeyBytes || size - pos < keyLen) return m_entries.clear(), false;
        std::string key(reinterpret_cast<const char*>(p + pos), keyLen);
        pos += keyLen;
        if (size - pos < 4) return m_entries.clear(), false;
        const uint32_t valueLen = Get32(p + pos);
        pos += 4;
        if (valueLen > kMaxValueBytes || size - pos < valueLen) return m_entries.clear(), false;
        // A key given twice is a damaged image.
        if (Get(key)) return m_entries.clear(), false;
        m_entries.emplace_back(std::move(key), std::vector<uint8_t>(p + pos, p + pos + valueLen));
        pos += valueLen;
    }
    // Bytes left over after the last entry also make the image invalid.
    if (pos != size) return m_entries.clear(), false;
    return true;
}

}   // namespace ausdk
