#pragma once
// Helpers of the "LFO", "HFO" and "S&H" tests: the shared tables, frequency and tick
// measurement on rendered buffers, the engine's random step, and voice clones rendered
// alongside a harnessed master.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Machine.h"
#include "ModuleHarness.h"
#include "SignalBuffer.h"
#include "Tables.h"

namespace modtest {

using testsupport::MeanOf;
using testsupport::PeakOf;
using testsupport::RmsOf;

inline void BuildTables()
{
    static bool built = g_LookupTables.Build();
    (void)built;
}

// Frequency (Hz) from the rising zero crossings of x in [from, to), each placed by linear
// interpolation between its two frames; 0 with fewer than two crossings.
inline double CrossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate, double level = 0.0)
{
    if (to > x.size()) to = x.size();
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = from + 1; i < to; i++) {
        double a = x[i - 1] - level, b = x[i] - level;
        if (a < 0.0 && b >= 0.0) {
            double t = (double)(i - 1) + a / (a - b);
            if (first < 0.0) first = t;
            last = t;
            count++;
        }
    }
    if (count < 2) return 0.0;
    return (count - 1) * rate / (last - first);
}

// Frames at which x changes from the frame before.
inline std::vector<size_t> Changes(const std::vector<float>& x, size_t from = 1)
{
    std::vector<size_t> at;
    for (size_t i = from < 1 ? 1 : from; i < x.size(); i++)
        if (x[i] != x[i - 1]) at.push_back(i);
    return at;
}

// Mean spacing of a list of frames (first to last); 0 with fewer than two.
inline double MeanSpacing(const std::vector<size_t>& at)
{
    if (at.size() < 2) return 0.0;
    return (double)(at.back() - at.front()) / (double)(at.size() - 1);
}

// The rate curve entry exp(8i/8192 - 8) with entry 8191 exactly 1, and the curve at a knob value.
inline double RateEntry(int i)
{
    return i >= 8191 ? 1.0 : std::exp(8.0 * i / 8192.0 - 8.0);
}
inline double RateCurve(double v)
{
    return RateEntry((int)(8191.0 * v)) - RateEntry(0);
}

// The modulators' random step and its float in [2, 4).
inline uint32_t Lcg(uint32_t x)
{
    return x * 196314165u + 907633515u;
}
inline float LcgFloat(uint32_t x)
{
    uint32_t bits = (x >> 9) | 0x40000000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A harnessed master with `clones` voice clones; every block renders the master through the
// harness, then each clone (voice number = its index) into its own buffer.
struct VoiceRig {
    testsupport::ModuleHarness h;
    std::vector<std::vector<float>> voice;

    VoiceRig(CMachine* master, int clones) : h(master), voice((size_t)clones) { master->SetVoiceCount(clones); }
    CMachine* Clone(int k) const { return h.Module()->m_pVoices[k]; }
    void Render(int blocks)
    {
        for (int b = 0; b < blocks; b++) {
            h.Render(1);
            for (size_t k = 0; k < voice.size(); k++) {
                CMachine* c = Clone((int)k);
                c->m_iVoiceNumber = (int)k;
                CSignalBuffer* o = c->GetData(testsupport::ModuleHarness::kBlock);
                for (int i = 0; i < testsupport::ModuleHarness::kBlock; i++)
                    voice[k].push_back(o && i < o->m_iLength ? o->m_pLeft[i] : 0.0f);
            }
        }
    }
};

}   // namespace modtest
