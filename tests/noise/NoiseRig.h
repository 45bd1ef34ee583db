#pragma once
// Helpers for the "Noise" tests: exact values of the engine's random step, a small power
// spectrum estimate, and a patch that drives the module with 16 times oversampled signals.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/generators/Noise.h"

namespace noise_test {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// List indices of the parameters.
enum { kOut = 0, kAmp = 1, kSeed = 2, kLP = 3, kHP = 4, kWaveform = 5, kTrig = 6, kFilter = 7, kCycle = 8 };

// The engine's random step and the value in [-0.5, 0.5) it gives.
inline float StepValue(uint32_t& s)
{
    s = s * 196314165u + 907633515u;
    const uint32_t bits = (s >> 9) | 0x40000000u;
    float u;
    std::memcpy(&u, &bits, sizeof u);
    return u * 0.5f - 1.5f;
}

// Mean power spectrum (Welch, Hann window, 4096-point segments with half overlap), in bins of
// rate / 4096.
inline std::vector<double> PowerSpectrum(const std::vector<float>& x, size_t from, size_t to)
{
    constexpr size_t N = 4096;
    std::vector<double> power(N / 2, 0.0);
    int segments = 0;
    std::vector<std::complex<double>> a(N);
    for (size_t start = from; start + N <= to; start += N / 2, ++segments) {
        for (size_t i = 0; i < N; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)N);
            a[i] = w * x[start + i];
        }
        for (size_t i = 1, j = 0; i < N; ++i) {   // bit reversal
            size_t bit = N >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= N; len <<= 1) {
            const std::complex<double> wl = std::polar(1.0, -2.0 * M_PI / (double)len);
            for (size_t i = 0; i < N; i += len) {
                std::complex<double> w(1.0);
                for (size_t k = 0; k < len / 2; ++k, w *= wl) {
                    const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        for (size_t k = 0; k < N / 2; ++k) power[k] += std::norm(a[k]);
    }
    if (segments > 0)
        for (double& p : power) p /= segments;
    return power;
}

// Mean power in dB of the bins between lo and hi Hz.
inline double BandDb(const std::vector<double>& power, double lo, double hi, double rate = kRate)
{
    const double bin = rate / 4096.0;
    double sum = 0.0;
    int count = 0;
    for (size_t k = (size_t)std::ceil(lo / bin); k < power.size() && (double)k * bin < hi; ++k, ++count) sum += power[k];
    return count > 0 ? 10.0 * std::log10(sum / count + 1e-30) : -300.0;
}

// Least-squares slope in dB per octave of the octave bands from lo Hz upwards.
inline double SlopePerOctave(const std::vector<double>& power, double lo, int octaves, double rate = kRate)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < octaves; ++k) {
        const double y = BandDb(power, lo * std::ldexp(1.0, k), lo * std::ldexp(1.0, k + 1), rate);
        sx += k;
        sy += y;
        sxx += (double)k * k;
        sxy += k * y;
    }
    return (octaves * sxy - sx * sy) / (octaves * sxx - sx * sx);
}

// A patch around one "Noise": a downstream module pushes a pitch and a phase-offset signal of
// chosen oversampling into it, as a voice allocator does.
struct NoiseRig {
    NoiseRig(int pitchOversampling, int phaseOversampling)
    {
        noise = new CNoise;
        noise->m_pInstrument = &patch;
        ownEvents = patch.m_pEvents;
        patch.m_pEvents = &events;
        box.m_pMachine = noise;
        pitch.Init(kBlock, true, pitchOversampling);
        phase.Init(kBlock, true, phaseOversampling);
        for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = 100.0f;
        for (int i = 0; i < phase.m_iCapacity; ++i) phase.m_pLeft[i] = 0.0f;
        driver.m_pInputs[0] = &box;
        driver.m_iInputCount = 1;
    }
    ~NoiseRig()
    {
        delete noise;
        patch.m_pEvents = ownEvents;
    }
    std::vector<float> Render(int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            ++patch.m_lBlock;
            events.Clear();
            driver.PropagateTriggerSignals(&pitch, &phase, false, -1);
            CSignalBuffer* o = noise->GetData(kBlock);
            if (!o) break;
            out.insert(out.end(), o->m_pLeft, o->m_pLeft + kBlock);
        }
        return out;
    }

    CInstrument patch;
    CMidiEvents events;
    CMidiEvents* ownEvents = nullptr;
    CBox box;
    CMachine driver;
    CSignalBuffer pitch, phase;
    CNoise* noise = nullptr;
};

}   // namespace noise_test
