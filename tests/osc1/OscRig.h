#pragma once
// A small patch around one "Osc 1": a patch object that owns the event list and counts the
// blocks, and one downstream module per voice that pushes the pitch and phase-offset signals
// into the oscillator (or its clone) through the module base's trigger-signal path, as a
// note allocator does before it pulls the chain.
#include <cmath>
#include <memory>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "modules/generators/Oscillator.h"
#include "Param.h"
#include "SignalBuffer.h"

namespace osc_test {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

struct OscRig {
    explicit OscRig(int oversampling = 1)
    {
        osc = new COscillator;
        osc->m_pInstrument = &patch;
        box.m_pMachine = osc;
        pitch.Init(kBlock, true, oversampling);
        phase.Init(kBlock, true, oversampling);
        SetPitch(440.0f);
        SetPhaseSignal(0.0f);
        for (int v = 0; v < 3; ++v) {
            drivers[v].m_pInputs[0] = &box;
            drivers[v].m_iInputCount = 1;
            drivers[v].m_iVoiceIndex = v - 1;   // driver v pushes into clone v - 1 (the master for 0)
            drivers[v].m_iVoiceNumber = v - 1;
        }
    }
    ~OscRig() { delete osc; }

    void SetPitch(float hz)
    {
        for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;
    }
    void SetPhaseSignal(float cycles)
    {
        for (int i = 0; i < phase.m_iCapacity; ++i) phase.m_pLeft[i] = cycles;
    }
    void Param(int index, float value) { osc->m_pParams[index]->SetValue(value); }

    // Clone v - 1 of the oscillator for voice v > 0, the oscillator itself for voice 0.
    COscillator* Voice(int v) { return v == 0 ? osc : static_cast<COscillator*>(osc->m_pVoices[v - 1]); }

    // One block of voice v (call NextBlock first when a new block begins).
    const float* Pull(int v = 0)
    {
        drivers[v].PropagateTriggerSignals(withPitch ? &pitch : nullptr, withPhase ? &phase : nullptr, false,
                                           drivers[v].m_iVoiceNumber);
        CSignalBuffer* out = Voice(v)->GetData(kBlock);
        return out ? out->m_pLeft : nullptr;
    }
    void NextBlock()
    {
        ++patch.m_lBlock;
        events.Clear();
    }
    // Renders blocks of voice 0 and appends them to out.
    void Render(int blocks, std::vector<float>& out)
    {
        for (int b = 0; b < blocks; ++b) {
            NextBlock();
            const float* x = Pull(0);
            if (!x) return;
            out.insert(out.end(), x, x + kBlock);
        }
    }
    std::vector<float> Render(int blocks)
    {
        std::vector<float> out;
        Render(blocks, out);
        return out;
    }

    // A note event of the current block in the main list (host notes: kind -1, flags 0), in
    // the order of their offsets.
    void Note(int offset, int velocity, int kind = -1, int flags = 0, int status = 0x90)
    {
        MidiEvent& e = events.m_Events[events.m_iCount++];
        e = MidiEvent{60, (int8_t)velocity, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
    }

    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch's own list
    CBox box;
    CMachine drivers[3];
    CSignalBuffer pitch, phase;
    bool withPitch = true;
    bool withPhase = false;
    COscillator* osc = nullptr;
};

// List indices of the parameters.
enum { kOut = 0, kPW = 1, kPhase = 2, kDetune = 3, kFreq = 4, kWaveform = 5, kTrigger = 6 };

// Phase of the component at freq in cycles (0..1), for x = cos(2 pi (f t + phase)).
inline double ComponentPhase(const float* x, size_t n, double freq, double rate = kRate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)n);
        const double a = 2.0 * M_PI * freq * (double)i / rate;
        re += w * x[i] * std::cos(a);
        im -= w * x[i] * std::sin(a);
    }
    double p = std::atan2(im, re) / (2.0 * M_PI);
    return p - std::floor(p);
}

// Difference of two phases in cycles, within -0.5..0.5.
inline double PhaseDiff(double a, double b)
{
    double d = a - b;
    return d - std::floor(d + 0.5);
}

}   // namespace osc_test
