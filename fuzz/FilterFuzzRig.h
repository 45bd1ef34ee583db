// What the filter-module fuzz targets share: the module, loaded from the input bytes the way a
// patch load does, is fed a loud two-channel tone on the module harness and rendered in blocks of
// several lengths, mono and stereo, with and without a voice pitch and a note event, and
// through a voice clone. Every block must have its length and finite samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Machine.h"
#include "ModuleHarness.h"
#include "SignalBuffer.h"
#include "Storage.h"

namespace filterfuzz {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

inline void CheckBlock(const CSignalBuffer* out, int n)
{
    Check(out != nullptr);
    Check(out->m_iLength == n);
    for (int c = 0; c < out->m_iChannels; ++c) {
        const float* x = c ? out->m_pRight : out->m_pLeft;
        for (int i = 0; i < n; ++i) Check(std::isfinite(x[i]));
    }
}

// Loads data[1..] into m and renders it on the module harness; selectedOk(m) must hold after
// the load and after each of the module's own blocks. The last four bytes, when present, choose
// the voice pitch. The module stays the caller's.
template <class M, class SelectedOk>
void LoadAndRender(M* m, const uint8_t* data, size_t size, SelectedOk selectedOk)
{
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    s.ReadObject(m);
    Check(selectedOk(m));

    testsupport::ModuleHarness h(m);
    // A loud two-channel tone as the input.
    h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
    float hz = 440.0f;
    if (size >= 5) std::memcpy(&hz, data + size - 4, 4);
    const testsupport::Signal pitch = testsupport::Signal::DC(hz);

    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            h.NextBlock();
            const int n = block == 1 ? 100 : 256;
            if (block == 2) h.BlockEvent(10, 0x90, 60, 100, -1, 0);
            if (block == 3)
                h.ClearPitch();
            else
                h.SetPitch(pitch);
            CheckBlock(h.Pull(n), n);
            Check(selectedOk(m));
            if (voice) {
                h.SetPitch(pitch);
                CheckBlock(h.Pull(n, voice), n);
            }
        }
    }
    delete voice;
    h.Release();
}

}   // namespace filterfuzz
