#pragma once
// Shared pieces of the resonant filter module tests: the eight modules by kind, the cutoff map
// and the analogue prototype of the state-variable filter, saving and loading through a
// storage, and a constant-level module to modulate parameters with.
#include <complex>
#include <cstring>
#include <vector>

#include "FastMath.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "TestSupport.h"
#include "modules/filters/ResonantFilter.h"

namespace filtermod {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };

inline CResonantFilter* MakeResonant(int kind)
{
    switch (kind) {
    case kResonantSVF: return new CStatevarFilter;
    case kResonantSVF2: return new CStatevarFilter2;
    case kResonantSKF: return new CSallenKeyFilter;
    case kResonantZolzer: return new CZFilter;
    case kResonantMoog: return new CMoogFilter;
    case kResonantMoog2: return new CMoogFilter2;
    case kResonantAcid: return new C303Filter;
    case kResonantMS20: return new CKorgFilter;
    default: return nullptr;
    }
}

// The Hz of a cutoff position on the exponential map between 10 Hz and 22000 Hz.
inline double ExpHz(float position)
{
    float p = position < 1.0f ? position : 1.0f;
    double hz = exp2a(p * 11.1066256f) * 10.0f;
    return hz < 10.0 ? 10.0 : (hz > 22000.0 ? 22000.0 : hz);
}

// Damping of the state-variable filter for cutoff position c and resonance r:
// q = 2 - 2 (r k)^(1/4), k = 0.984252 ("Fixed Q") or growing with c ("Analog Q").
inline double Damping(double c, double r, int resoOption)
{
    double k = 0.984252;
    if (resoOption != 0) k = c * c * 0.492126 / (c * c * 0.99 + 0.00999999) + 0.492126;
    return 2.0 - 2.0 * (double)root4a((float)(r * k));
}

// Gain in dB of the analogue state-variable prototype at w = f / fc, one stage or two.
inline double PrototypeDb(int mode, double w, double q, bool twoStages)
{
    std::complex<double> s(0.0, w);
    std::complex<double> d = s * s + q * s + 1.0;
    std::complex<double> h = mode == LP ? 1.0 / d : mode == HP ? s * s / d : mode == BP ? s / d : (s * s + 1.0) / d;
    double g = std::abs(h);
    return testsupport::ToDb(twoStages ? g * g : g);
}

inline std::vector<unsigned char> Save(CMachine& m)
{
    CStorage s;
    s.WriteObject(&m);
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

inline bool Load(CMachine& m, const std::vector<unsigned char>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    return s.ReadObject(&m);
}

// A module without inputs writing a constant level: a modulation source.
class CLevel : public CMachine {
public:
    explicit CLevel(float level) : m_fLevel(level)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CLevel() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) out[i] = m_fLevel;
        return EndProcess();
    }
    float m_fLevel;
};

// Steady-state gain in dB of a module at hz (a fresh harness per measurement).
inline double GainDb(testsupport::ModuleHarness& h, double hz)
{
    return testsupport::ToDb(h.GainAt(hz, 16, 32));
}

}   // namespace filtermod
