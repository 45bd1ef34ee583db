#pragma once
// Bit-for-bit pins of a module's rendered sound: a table of settings is rendered on the module
// harness and each render's output hashed (FNV-1a over the bytes of every float, left then
// right); the table holds the hashes of renders made with the plain scalar code, so work on the
// speed of a module that changes a single bit of its output fails. PIN_PRINT=1 prints the
// hashes of the current build instead of checking them.
//
// A parameter may be moved per sample by a sine source (offset + amplitude x sin).
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Box.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"

namespace testsupport {

// FNV-1a over the bytes of floats.
struct RenderHash {
    uint64_t h = 1469598103934665603ull;
    void Add(const float* x, size_t n)
    {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(x);
        for (size_t i = 0; i < sizeof(float) * n; i++) h = (h ^ b[i]) * 1099511628211ull;
    }
    void Add(const std::vector<float>& x) { Add(x.data(), x.size()); }
};

// The hash of everything the harness collected (both channels).
inline uint64_t HashOf(const ModuleHarness& h)
{
    RenderHash r;
    r.Add(h.Left());
    r.Add(h.Right());
    return r.h;
}

// Whether to print the table instead of checking it.
inline bool PrintPins()
{
    const char* p = std::getenv("PIN_PRINT");
    return p && *p && *p != '0';
}

// Checks (or prints) one row's hash; the rendered output must also sound (a pin of silence pins
// nothing).
inline void ExpectPinned(const char* name, const ModuleHarness& h, uint64_t expected)
{
    const uint64_t got = HashOf(h);
    if (PrintPins()) {
        std::printf("    0x%016" PRIx64 "ull,   // %s\n", got, name);
        return;
    }
    double peak = 0.0;
    for (float v : h.Left()) peak = std::fmax(peak, std::fabs((double)v));
    for (float v : h.Right()) peak = std::fmax(peak, std::fabs((double)v));
    EXPECT_GT(peak, 1e-3) << name;
    EXPECT_EQ(got, expected) << name << std::hex << ": got 0x" << got;
}

// offset + amplitude x sin(2 pi hz t) as a module's output.
class CSineModSource : public CMachine {
public:
    CSineModSource(double hz, float offset, float amplitude, double rate)
        : m_dHz(hz), m_fOffset(offset), m_fAmplitude(amplitude), m_dRate(rate)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CSineModSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++)
            out[i] =
                m_fOffset + (float)(m_fAmplitude * std::sin(2.0 * M_PI * m_dHz * (double)(m_lFrame + i) / m_dRate));
        m_lFrame += n;
        return EndProcess();
    }

    double m_dHz;
    float m_fOffset, m_fAmplitude;
    double m_dRate;
    long m_lFrame = 0;
};

// A sine source moving one parameter of the harness's module while it lives.
class SineModulation {
public:
    SineModulation(ModuleHarness& h, const char* param, double hz, float offset, float amplitude)
        : m_pParam(h.Param(param)), m_Source(hz, offset, amplitude, (double)h.SampleRate())
    {
        m_Source.m_pInstrument = h.Patch();
        m_Box.m_pMachine = &m_Source;
        if (m_pParam) {
            m_pParam->m_iSourceCount = 1;
            m_pParam->SetModSource(0, &m_Box, 1.0f);
        }
    }
    ~SineModulation()
    {
        if (m_pParam) {
            m_pParam->SetModSource(-1, nullptr, 0.0f);
            m_pParam->m_iSourceCount = 0;
        }
        m_Box.m_pMachine = nullptr;
    }
    SineModulation(const SineModulation&) = delete;
    SineModulation& operator=(const SineModulation&) = delete;
    bool Found() const { return m_pParam != nullptr; }

private:
    CParam* m_pParam;
    CSineModSource m_Source;
    CBox m_Box;
};

}   // namespace testsupport
