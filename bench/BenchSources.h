#pragma once
// Signal sources of the module benchmarks: modules with no inputs that play a fixed block, white
// noise, or a slow sine, for a measured module to pull.
#include "Machine.h"
#include "SignalBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kBlock = 256;

// A two-channel source playing a fixed block.
class CBlockSource : public CMachine {
public:
    explicit CBlockSource(float scale)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
        for (int i = 0; i < kBlock; ++i) {
            m_fLeft[i] = scale * std::sin(0.05f * (float)i);
            m_fRight[i] = scale * std::sin(0.031f * (float)i);
        }
    }
    ~CBlockSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        std::memcpy(out, m_fLeft, sizeof(float) * (size_t)n);
        std::memcpy(m_pOutput->m_pRight, m_fRight, sizeof(float) * (size_t)n);
        return EndProcess();
    }
    float m_fLeft[kBlock], m_fRight[kBlock];
};

// White noise of the given amplitude, one or two channels (left and right drawn in turn).
class CNoiseSource : public CMachine {
public:
    CNoiseSource(int channels, float amplitude) : m_fAmplitude(amplitude)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = channels;
    }
    ~CNoiseSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) {
            out[i] = Next();
            if (m_iChannels == 2) m_pOutput->m_pRight[i] = Next();
        }
        return EndProcess();
    }
    float Next()
    {
        m_uSeed = m_uSeed * 196314165u + 907633515u;
        return m_fAmplitude * ((float)(m_uSeed >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }
    float m_fAmplitude;
    uint32_t m_uSeed = 1;
};

// A slow sine of amplitude 0.05: a modulation source whose values move every frame.
class CWobble : public CMachine {
public:
    CWobble()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CWobble() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) out[i] = 0.05f * std::sin(0.001f * (float)(m_lFrame + i));
        m_lFrame += n;
        return EndProcess();
    }
    long m_lFrame = 0;
};

}   // namespace
