#pragma once
// What the dynamics tests share: a sine source that modulates a parameter (the side-chain),
// level figures in dB and a bit-for-bit comparison of a rendered range with the input.
#include <cmath>
#include <cstddef>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"

namespace dynamicstest {

// A sine of a given peak as a module's output, pulled as a modulation source.
class CSineSource : public CMachine {
public:
    CSineSource(double hz, float amplitude, double rate) : m_dHz(hz), m_fAmplitude(amplitude), m_dRate(rate)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CSineSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++)
            out[i] = (float)(m_fAmplitude * std::sin(2.0 * M_PI * m_dHz * (double)(m_lFrame + i) / m_dRate));
        m_lFrame += n;
        return EndProcess();
    }

    double m_dHz;
    float m_fAmplitude;
    double m_dRate;
    long m_lFrame = 0;
};

// A source box modulating one parameter of the harness's module, removed when it goes.
class Modulation {
public:
    Modulation(testsupport::ModuleHarness& h, const char* param, CMachine* source) : m_pParam(h.Param(param))
    {
        m_pSource = source;
        m_pSource->m_pInstrument = h.Patch();
        m_Box.m_pMachine = m_pSource;
        m_pParam->m_iSourceCount = 1;
        m_pParam->SetModSource(0, &m_Box, 1.0f);
    }
    ~Modulation()
    {
        m_pParam->SetModSource(-1, nullptr, 0.0f);
        delete m_pSource;
    }
    Modulation(const Modulation&) = delete;
    Modulation& operator=(const Modulation&) = delete;

private:
    CParam* m_pParam;
    CMachine* m_pSource;
    CBox m_Box;
};

inline double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The first frame from `from` on at which out differs from the input signal, or -1.
inline long FirstDifference(const std::vector<float>& out, const testsupport::Signal& input, size_t from, double rate)
{
    const std::vector<float> x = testsupport::Generate(input, 0, out.size(), rate);
    for (size_t i = from; i < out.size(); i++)
        if (out[i] != x[i]) return (long)i;
    return -1;
}

inline bool AllFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

}   // namespace dynamicstest
