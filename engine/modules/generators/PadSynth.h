#pragma once
// KPadSynth: builds the looping wavetables of "Pad" with the PADsynth method. For a band with
// base frequency f it spreads every harmonic k x f of a spectrum over a range of frequency
// bins whose width grows with the harmonic number, shaped by a 128-point bandwidth profile; a
// 128-point curve over log frequency (20 Hz .. 20 kHz) then acts as an equaliser or adds a
// noise floor; every bin gets a fixed pseudo-random phase; one inverse FFT of the table length
// gives a table that loops seamlessly, normalised to a peak of 2.0. Tables are built for a
// sample rate of 44100 Hz.
//
// All buffers are made by the constructor; a build allocates nothing. The phase table comes
// from the object's own generator (the engine's 32-bit step from 0), so every object of a
// given size has the same phases, and no process-wide generator is touched. One thread at a
// time: "Pad" builds on its worker thread only.
#include <atomic>
#include <cstdint>

#include "FFT.h"

class KPadSynth {
public:
    // N: the table size (a power of two, at least 16); capacity: harmonic amplitudes held.
    KPadSynth(int N, int sampleRate, int capacity);
    virtual ~KPadSynth();

    // Whether every buffer was made.
    bool Ok() const;

    // Builds one table of N samples into destination from the amplitudes m_pAmps[1..nh - 1]
    // (see the class comment): profile and curve of profileLength (128) points, base frequency
    // f in Hz, bandwidth bw in cents (at least 0.3), bandwidth exponent e of the harmonic
    // number, the curve starting at the fundamental (harmonic) or at 20 Hz, and added as
    // noise (noise) or applied as a gain.
    void Synthesize(int nh, float* destination, const float* profile, const float* curve, int profileLength, float f,
                    float bw, float e, bool harmonic, bool noise);
    // The amplitude spectrum with the phase table into the complex spectrum, then its inverse
    // transform into result (N samples, not rescaled).
    void InverseTransform(int N, const float* spectrum, float* result);
    // Scales result to a peak magnitude of 2.0 (all zeros stay zeros; a result that is not
    // finite becomes silence).
    static void Normalize(int N, float* result);

    uint32_t m_uSeed;   // the generator state after the phase table
    KFFT<float>* m_pFFT;
    int m_iSize;   // N
    float* m_pAmps;   // m_iCapacity amplitudes; entry k belongs to harmonic k
    float* m_pSpectrum;   // N/2 amplitudes
    float* m_pPhases;   // N/2 phases in [0, 2 pi)
    float* m_pResult;   // N samples
    int m_iSampleRate;
    int m_iCapacity;
    // When given and set, a build in progress stops early and leaves its destination alone (the
    // owner is shutting down).
    const std::atomic<bool>* m_pCancel = nullptr;

private:
    float* m_pCos;   // cos and sin of the phases, N/2 each
    float* m_pSin;
    float* m_pComplex;   // N: the spectrum handed to the inverse transform

    KPadSynth(const KPadSynth&) = delete;
    KPadSynth& operator=(const KPadSynth&) = delete;
};
