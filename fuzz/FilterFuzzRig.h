// What the filter-module fuzz targets share: the module, loaded from the input bytes the way a
// patch load does, is fed a loud two-channel tone through a box and rendered in blocks of
// several lengths, mono and stereo, with and without a voice pitch and a note event, and
// through a voice clone. Every block must have its length and finite samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "SignalBuffer.h"
#include "Storage.h"

namespace filterfuzz {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

inline void CheckBlock(const CSignalBuffer* out, int n) {
    Check(out != nullptr);
    Check(out->m_iLength == n);
    for (int c = 0; c < out->m_iChannels; ++c) {
        const float* x = c ? out->m_pRight : out->m_pLeft;
        for (int i = 0; i < n; ++i) Check(std::isfinite(x[i]));
    }
}

// Plays a loud two-channel tone, as the filter's input.
class CTone : public CMachine {
public:
    CTone() { m_bSource = 1; m_bNoHistory = 1; m_iChannels = 2; }
    ~CTone() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; ++i) {
            out[i] = std::sin(0.07f * (float)(m_iPhase + i));
            if (m_pOutput->m_iChannels == 2) m_pOutput->m_pRight[i] = out[i] > 0.0f ? 0.9f : -0.9f;
        }
        m_iPhase += n;
        return EndProcess();
    }
    int m_iPhase = 0;
};

// Loads data[1..] into m and renders it; selectedOk(m) must hold after the load and after each
// of the module's own blocks. The last four bytes, when present, choose the voice pitch.
template <class M, class SelectedOk>
void LoadAndRender(M* m, const uint8_t* data, size_t size, SelectedOk selectedOk) {
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    s.ReadObject(m);
    Check(selectedOk(m));

    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    m->m_pInstrument = &patch;
    CTone tone;
    tone.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &tone;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;

    float hz = 440.0f;
    if (size >= 5) std::memcpy(&hz, data + size - 4, 4);
    CSignalBuffer pitch;
    pitch.Init(256, true, 1);
    for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;

    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            ++patch.m_lBlock;
            const int n = block == 1 ? 100 : 256;
            events.m_iCount = block == 2 ? 1 : 0;
            events.m_Events[0] = MidiEvent{60, 100, -1, 0, 0x90, 10};
            m->m_pPitchSignal = block == 3 ? nullptr : &pitch;
            m->m_bHasPitchSignal = block == 3 ? 0 : 1;
            CheckBlock(m->GetData(n), n);
            Check(selectedOk(m));
            if (voice) {
                voice->m_pPitchSignal = &pitch;
                voice->m_bHasPitchSignal = 1;
                CheckBlock(voice->GetData(n), n);
            }
        }
    }
    delete voice;
}

}   // namespace filterfuzz
