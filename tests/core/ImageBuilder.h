#pragma once
// Builds storage images byte by byte, independently of CStorage's writers, and a storage
// that records every error it reports.
#include "Storage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testimage {

class Image {
public:
    Image& u8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    Image& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Image& i32(int32_t v) { return u32(uint32_t(v)); }
    Image& f32(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u32(u);
    }
    Image& str(const std::string& s)
    {
        u8(uint8_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Image& raw(const std::vector<uint8_t>& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Opens a chunk whose length is patched by end(); a length given here is written as is.
    Image& begin()
    {
        open.push_back(bytes.size());
        return u32(0);
    }
    Image& end()
    {
        size_t start = open.back();
        open.pop_back();
        uint32_t len = uint32_t(bytes.size() - start);
        for (int i = 0; i < 4; ++i) bytes[start + i] = uint8_t(len >> (8 * i));
        return *this;
    }
    std::vector<uint8_t> bytes;
    std::vector<size_t> open;
};

// A storage that keeps every error text it reports.
class RecordingStorage : public CStorage {
public:
    void Error(const char* text) override
    {
        errors.push_back(text ? text : "");
        CStorage::Error(text);
    }
    void Load(const Image& image)
    {
        SetBuffer(image.bytes.data(), unsigned(image.bytes.size()));
        errors.clear();
        m_bError = 0;
    }
    std::vector<uint8_t> Written() const { return std::vector<uint8_t>(m_pBuffer, m_pBuffer + m_nPos); }
    bool AnyErrorContains(const std::string& text) const
    {
        for (const auto& e : errors)
            if (e.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> errors;
};

}   // namespace testimage
