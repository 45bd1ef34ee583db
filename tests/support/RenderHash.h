#pragma once
// Bit-for-bit pins of rendered output: a 64-bit FNV-1a hash over the float bits of a render,
// a deterministic modulation source (mono or two channels), and the check of a table of named
// hashes. With RENDER_HASH_PRINT=1 in the environment the check prints the current build's
// table instead of comparing, to take a new table from an engine whose output is known good.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Machine.h"
#include "SignalBuffer.h"

namespace testsupport {

// FNV-1a over the bytes of floats, lowest byte first.
class RenderHash {
public:
    RenderHash() = default;
    // A hash that starts from another value than the FNV offset basis.
    explicit RenderHash(uint64_t start) : m_uHash(start) {}
    void Add(const float* x, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            uint32_t u;
            std::memcpy(&u, &x[i], sizeof u);
            for (int b = 0; b < 4; b++) {
                m_uHash ^= (u >> (8 * b)) & 0xFFu;
                m_uHash *= 0x100000001B3ull;
            }
        }
    }
    void Add(const std::vector<float>& x) { Add(x.data(), x.size()); }
    uint64_t Value() const { return m_uHash; }

private:
    uint64_t m_uHash = 0xCBF29CE484222325ull;
};

// The start value of the pinned tables of module renders (RenderPin.h, the sample players):
// they were taken with it.
constexpr uint64_t kPinHashStart = 1469598103934665603ull;

// A modulation source: a sine of `hz` around `offset` with `depth`, plus white noise of
// `noise` (its own generator), on one channel or two (the second a quarter cycle later, with
// its own noise).
class CHashModSource : public CMachine {
public:
    CHashModSource(double hz, float offset, float depth, float noise, bool stereo, double rate, uint32_t seed = 5)
        : m_dHz(hz), m_fOffset(offset), m_fDepth(depth), m_fNoise(noise), m_dRate(rate), m_uSeed(seed)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = stereo ? 2 : 1;
    }
    ~CHashModSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        float* right = m_iChannels == 2 ? m_pOutput->m_pRight : nullptr;
        for (int i = 0; i < n; i++) {
            const double t = 2.0 * M_PI * m_dHz * (double)(m_lFrame + i) / m_dRate;
            out[i] = (float)(m_fOffset + m_fDepth * std::sin(t)) + m_fNoise * Next();
            if (right) right[i] = (float)(m_fOffset + m_fDepth * std::cos(t)) + m_fNoise * Next();
        }
        m_lFrame += n;
        return EndProcess();
    }

private:
    float Next()
    {
        m_uSeed = m_uSeed * 1664525u + 1013904223u;
        return (float)(m_uSeed >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
    double m_dHz;
    float m_fOffset, m_fDepth, m_fNoise;
    double m_dRate;
    uint32_t m_uSeed;
    long m_lFrame = 0;
};

// A case's hash, and for a render that reads the processor's reciprocal-square-root estimate
// (RSQRTSS, which the equalisers and the level detector refine by a Newton step) the same
// render's hash on processors whose estimate differs in its low bits: AMD and Intel processors
// give different estimates, so such a render has one hash for each.
struct NamedHash {
    const char* name;
    uint64_t hash;
    uint64_t otherEstimateHash = 0;
};

// The render matches the case on this processor: its hash, or the hash taken with the other
// reciprocal-square-root estimate where the case has one.
inline bool HashMatches(uint64_t got, uint64_t hash, uint64_t otherEstimateHash)
{
    return got == hash || (otherEstimateHash != 0 && got == otherEstimateHash);
}

// Compares the hashes of the cases with the expected table (or prints the table).
inline void CheckHashes(const std::vector<NamedHash>& got, const std::vector<NamedHash>& expected)
{
    const char* print = std::getenv("RENDER_HASH_PRINT");
    if (print && print[0] == '1') {
        for (const NamedHash& h : got) std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", h.name, h.hash);
        return;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_STREQ(got[i].name, expected[i].name);
        EXPECT_TRUE(HashMatches(got[i].hash, expected[i].hash, expected[i].otherEstimateHash))
            << got[i].name << ": the render changed (hash 0x" << std::hex << got[i].hash << ")";
    }
}

}   // namespace testsupport
