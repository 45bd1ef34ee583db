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
#include <memory>
#include <vector>

#include "Box.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "RenderHash.h"

namespace testsupport {

// The hash of everything the harness collected (both channels).
inline uint64_t HashOf(const ModuleHarness& h)
{
    RenderHash r(kPinHashStart);
    r.Add(h.Left());
    r.Add(h.Right());
    return r.Value();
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

// One parameter setting of a pinned case.
struct PinSetting {
    const char* name;
    float value;
};

// Sets every parameter of `settings` on the harness's module; fails at the first one the
// module does not have, naming the case.
inline ::testing::AssertionResult ApplySettings(ModuleHarness& h, const std::vector<PinSetting>& settings,
                                                const char* caseName)
{
    for (const PinSetting& s : settings)
        if (!h.Set(s.name, s.value)) return ::testing::AssertionFailure() << caseName << " " << s.name;
    return ::testing::AssertionSuccess();
}

// Moves `param` by a sine of `hz` (offset + amplitude x sin) into *mod; nothing when `param`
// is null. Fails when the module has no such parameter.
inline ::testing::AssertionResult Modulate(ModuleHarness& h, const char* param, double hz, float offset,
                                           float amplitude, std::unique_ptr<SineModulation>* mod)
{
    mod->reset();
    if (!param) return ::testing::AssertionSuccess();
    mod->reset(new SineModulation(h, param, hz, offset, amplitude));
    if (!(*mod)->Found()) return ::testing::AssertionFailure() << param;
    return ::testing::AssertionSuccess();
}

// The pinned table holds one hash per case (while the table is checked, not printed).
inline ::testing::AssertionResult PinsCoverCases(size_t pins, size_t cases)
{
    if (PrintPins() || pins == cases) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pins << " pinned hashes for " << cases << " cases";
}

}   // namespace testsupport
