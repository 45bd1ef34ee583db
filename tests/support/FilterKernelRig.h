#pragma once
// A small host for the resonant filter kernels: it plays the part of a filter module, feeding
// a kernel block by block with the module parameters it reads and optional per-sample signals,
// and the measurements the kernel tests share.
#include "TestSupport.h"
#include "modules/filters/kernels/FilterCode.h"

#include <cmath>
#include <vector>

namespace filtertest {

constexpr double kRate = 44100.0;

struct Controls {
    float cutoff = 1.0f;   // "Cutoff" position (first value)
    float cutoffOffset = 0.0f;   // block offset when there is no cutoff signal
    float cutoff2 = -1.0f;   // second value; negative: same as the first
    float reso = 0.0f;
    float kybd = 0.0f;
    float sat = 0.0f;
    float drive = 0.0f;
    int type = 0;
    int mapMode = 1;   // 1 exponential, 0 quadratic
    int resoOption = 1;   // 0 "Fixed Q", 1 "Analog Q"
    // Per-sample signals (whole render length) or empty.
    std::vector<float> cutoffMod, resoMod, kybdMod, satMod, driveMod, pitch;
    int pitchOversampling = 1;
    int baseKey = 0, baseOctave = 0;   // "Kybd" options
};

// Renders x through the kernel on the given channel, in blocks of 256 samples.
inline std::vector<float> Render(FilterCode& k, const std::vector<float>& x, const Controls& c, int channel = 0)
{
    KFilterParam cutoff, reso, kybd;
    cutoff.m_fValue = c.cutoff;
    cutoff.m_fValue2 = c.cutoff2 < 0 ? c.cutoff : c.cutoff2;
    reso.m_fValue = reso.m_fValue2 = c.reso;
    kybd.m_fValue = kybd.m_fValue2 = c.kybd;
    kybd.m_iRangeIndex = c.baseKey;
    kybd.m_iPower = c.baseOctave;
    std::vector<float> y(x.size());
    std::vector<float> pitchBlock(256 * 16);
    for (size_t pos = 0; pos < x.size(); pos += 256) {
        const int n = (int)std::min<size_t>(256, x.size() - pos);
        auto sig = [&](const std::vector<float>& v, KFilterSignal& s) -> const KFilterSignal* {
            if (v.empty()) return nullptr;
            s.m_pLeft = s.m_pRight = const_cast<float*>(v.data() + pos);
            return &s;
        };
        KFilterSignal in, out, cm, rm, km, sm, dm, pm;
        in.m_pLeft = in.m_pRight = const_cast<float*>(x.data() + pos);
        out.m_pLeft = out.m_pRight = y.data() + pos;
        const KFilterSignal* pitch = nullptr;
        if (!c.pitch.empty()) {   // an oversampled pitch signal repeats each value
            for (int i = 0; i < n * c.pitchOversampling; ++i) pitchBlock[i] = c.pitch[pos + i / c.pitchOversampling];
            pm.m_pLeft = pm.m_pRight = pitchBlock.data();
            pm.m_iOversampling = c.pitchOversampling;
            pitch = &pm;
        }
        const KFilterSignal* cms = sig(c.cutoffMod, cm);
        const KFilterSignal* rms = sig(c.resoMod, rm);
        k.m_pCutoffParam = &cutoff;
        k.m_pResoParam = &reso;
        k.m_pKybdParam = &kybd;
        k.m_iType = (uint8_t)c.type;
        k.m_iMapMode = c.mapMode;
        k.m_iResoOption = c.resoOption;
        k.ProcessDrive(channel, &in, &out, n, cms, cms ? cms->m_pLeft[0] : c.cutoffOffset, rms ? rms->m_pLeft[0] : 0.0f,
                       c.kybd, c.sat, c.drive, rms, sig(c.kybdMod, km), sig(c.satMod, sm), sig(c.driveMod, dm), pitch);
    }
    return y;
}

inline std::vector<float> Sine(double hz, size_t n, double amp = 1.0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (float)(amp * std::sin(2.0 * M_PI * hz * (double)i / kRate));
    return v;
}

// The Hz a cutoff position maps to on the kernels' map of the given mode.
inline float PositionHz(float position, int mapMode = 1)
{
    KFilterUtil u;
    u.RebuildMap(mapMode, false);
    return u.PositionToFreq(position);
}
inline float HzPosition(float hz, int mapMode = 1)
{
    KFilterUtil u;
    u.RebuildMap(mapMode, false);
    return u.FreqToPosition(mapMode, hz);
}

// Level in dB of a kernel K's steady answer to a sine of amplitude amp at hz: the tone's
// amplitude over 8192 samples after settle samples, relative to amp.
template <class K>
double KernelToneDb(int mode, double hz, const Controls& c, size_t settle, double amp = 1.0)
{
    K k;
    k.SetMode(mode);
    const size_t n = settle + 8192;
    std::vector<float> y = Render(k, Sine(hz, n, amp), c);
    return testsupport::ToDb(testsupport::ToneAmplitude(y.data() + settle, 8192, hz, kRate) / amp);
}

// n samples of white noise in -amp ... amp from a linear congruential generator started at seed;
// with impulseEvery, every such sample (the first included) is a full-scale 1.
inline std::vector<float> KernelNoise(size_t n, uint32_t seed, float amp = 1.0f, size_t impulseEvery = 0)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 196314165u + 907633515u;
        x[i] = amp * (float)((int32_t)seed) * (1.0f / 2147483648.0f);
        if (impulseEvery && i % impulseEvery == 0) x[i] = 1.0f;
    }
    return x;
}

inline bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}   // namespace filtertest
