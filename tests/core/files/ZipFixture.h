#pragma once
// Builds zip archives in memory for the tests: local headers, data (stored or raw deflate),
// central directory and end record, with the offsets of each part so that tests can break them.
#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

namespace zipfixture {

inline std::string Deflate(const std::string& in)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, (uLong)in.size()) + 16, '\0');
    zs.next_in = (Bytef*)in.data();
    zs.avail_in = (uInt)in.size();
    zs.next_out = (Bytef*)&out[0];
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline void Put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}
inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
}
inline void Set16(std::string& s, size_t at, uint32_t v)
{
    s[at] = (char)(v & 0xff);
    s[at + 1] = (char)((v >> 8) & 0xff);
}
inline void Set32(std::string& s, size_t at, uint32_t v)
{
    Set16(s, at, v & 0xffff);
    Set16(s, at + 2, v >> 16);
}

struct Entry {
    std::string name;
    std::string data;
    int method;   // 0 stored, 8 deflated
};

struct Zip {
    std::string bytes;
    std::vector<size_t> local;   // offset of each local header
    std::vector<size_t> central;   // offset of each central entry
    size_t directory = 0;   // start of the central directory
    size_t end = 0;   // start of the end record
};

inline Zip Build(const std::vector<Entry>& entries, const std::string& comment = "")
{
    Zip z;
    std::string& s = z.bytes;
    std::vector<std::string> packed;
    for (const Entry& e : entries) {
        packed.push_back(e.method == 8 ? Deflate(e.data) : e.data);
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)e.data.data(), (uInt)e.data.size());
        z.local.push_back(s.size());
        Put32(s, 0x04034b50);
        Put16(s, 20);
        Put16(s, 0);
        Put16(s, (uint32_t)e.method);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, crc);
        Put32(s, (uint32_t)packed.back().size());
        Put32(s, (uint32_t)e.data.size());
        Put16(s, (uint32_t)e.name.size());
        Put16(s, 0);
        s += e.name;
        s += packed.back();
    }
    z.directory = s.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)e.data.data(), (uInt)e.data.size());
        z.central.push_back(s.size());
        Put32(s, 0x02014b50);
        Put16(s, 20);
        Put16(s, 20);
        Put16(s, 0);
        Put16(s, (uint32_t)e.method);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, crc);
        Put32(s, (uint32_t)packed[i].size());
        Put32(s, (uint32_t)e.data.size());
        Put16(s, (uint32_t)e.name.size());
        Put16(s, 0);
        Put16(s, 0);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, 0);
        Put32(s, (uint32_t)z.local[i]);
        s += e.name;
    }
    z.end = s.size();
    Put32(s, 0x06054b50);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, (uint32_t)entries.size());
    Put16(s, (uint32_t)entries.size());
    Put32(s, (uint32_t)(z.end - z.directory));
    Put32(s, (uint32_t)z.directory);
    Put16(s, (uint32_t)comment.size());
    s += comment;
    return z;
}

// Text of n bytes with enough repetition to deflate well and enough variety to matter.
inline std::string Sample(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 196314165u + 907633515u;
        s[i] = (i % 64 < 40) ? (char)('a' + (i % 26)) : (char)(x >> 24);
    }
    return s;
}

}   // namespace zipfixture
