#pragma once
// Shared helpers of the comb, allpass, formant and shelving module tests: complex responses
// measured from rendered sine tones and impulse responses, and the module by type name.
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <vector>

#include "../resonant/FilterModuleRig.h"
#include "Instrument.h"
#include "Measure.h"
#include "modules/filters/Comb.h"
#include "modules/filters/Formant.h"
#include "modules/filters/Shelving.h"

namespace plainrig {

using testsupport::ModuleHarness;
using testsupport::Signal;
using cplx = std::complex<double>;

constexpr double kRate = 44100.0;

inline CMachine* Make(const char* type)
{
    const std::string t(type);
    if (t == "Comb") return new CCombFilter;
    if (t == "Allpass") return new CAllpassFilter;
    if (t == "Formant") return new CFormantFilter;
    if (t == "Shelving") return new CShelvingFilter;
    return nullptr;
}

using testsupport::Phasor;

// The module's complex response at hz: a sine through it, settled, output over input.
inline cplx ResponseAt(ModuleHarness& h, double hz, int settle = 16, int measure = 16)
{
    Signal s = Signal::Sine(hz, 0.5f);
    h.SetInput(s);
    h.Render(settle);
    const size_t from = h.Frames();
    h.Render(measure);
    const size_t n = h.Frames() - from;
    std::vector<float> in = testsupport::Generate(s, (long)from, n, h.SampleRate());
    return Phasor(h.Left().data() + from, n, hz, h.SampleRate()) / Phasor(in.data(), n, hz, h.SampleRate());
}

inline double Db(cplx v)
{
    return testsupport::ToDb(std::abs(v));
}

// The response rendered for a unit impulse at frame 0, `blocks` blocks long (the silence gate
// off, so that a tail after a silent stretch is heard).
inline std::vector<float> ImpulseResponse(ModuleHarness& h, int blocks)
{
    h.Module()->m_pInstrument->m_bEditorAttached = 1;
    h.SetInput(Signal::Impulse(0, 1.0f));
    h.Render(blocks);
    return h.Left();
}

// The DFT of a (decayed) impulse response at hz: the transfer function there.
inline cplx TransferAt(const std::vector<float>& ir, double hz, double rate = kRate)
{
    cplx sum = 0.0;
    for (size_t i = 0; i < ir.size(); i++) {
        const double a = -2.0 * M_PI * hz * (double)i / rate;
        sum += (double)ir[i] * cplx(std::cos(a), std::sin(a));
    }
    return sum;
}

inline bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The largest step between neighbouring samples of x[from, to).
inline double LargestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from + 1; i < to && i < x.size(); i++) m = std::max(m, (double)std::fabs(x[i] - x[i - 1]));
    return m;
}

struct ParamRow {
    const char* name;
    const char* longName;
    unsigned flags;
    float min, max, def;
};

// Checks a module's parameter list against rows (the saved order, "Out" first).
inline void ExpectParams(const CMachine& m, const std::vector<ParamRow>& rows)
{
    ASSERT_EQ(m.m_iParamCount, (int)rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const ParamRow& r = rows[i];
        const CParam* p = m.m_pParams[i];
        SCOPED_TRACE(r.name);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_pszName, r.name);
        EXPECT_STREQ(p->m_pszLongName, r.longName);
        EXPECT_EQ(p->m_iFlags, r.flags);
        EXPECT_EQ(p->m_fMin, r.min);
        EXPECT_EQ(p->m_fMax, r.max);
        EXPECT_EQ(p->m_fDefault, r.def);
        EXPECT_EQ(p->m_fValue, r.def);
    }
}

}   // namespace plainrig
