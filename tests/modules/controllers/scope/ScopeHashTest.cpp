// What the "Scope" records, pinned bit for bit: every "Sync" and "Control" choice, mono and
// stereo, a second input at an amount, notes, a received pitch and phase, "Freeze" switched
// mid-way and the song grid of "Clock" with the transport running. Each case hashes the four
// traces, their write positions and show lengths, the sweep and fill positions and the output of
// 24 blocks at 44.1 kHz. The table was taken from renders before the recording loop was tuned for
// speed. RENDER_HASH_PRINT=1 prints the current build's table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "RenderHash.h"
#include "SignalBuffer.h"
#include "modules/controllers/Scope.h"

using testsupport::CHashModSource;
using testsupport::ModuleHarness;
using testsupport::NamedHash;
using testsupport::RenderHash;
using testsupport::Signal;

namespace {

constexpr int kBlocks = 24;

struct Case {
    const char* name;
    float sync, control;
    bool stereo = false;
    std::function<void(ModuleHarness&, CScope*)> setup = nullptr;
};

void AddValue(RenderHash& hash, double v)
{
    const float f = (float)v;
    hash.Add(&f, 1);
}

uint64_t RenderCase(const Case& c)
{
    CScope* scope = new CScope;
    ModuleHarness h(scope);
    h.Patch()->m_bEditorAttached = 1;
    scope->PrepareTraces(44100);   // as the panel does when it comes
    scope->m_iChannels = c.stereo ? 2 : 1;
    h.SetInput(Signal::Sine(441.0, 0.5f), Signal::Noise(0.25f, 7));
    h.SetTempo(120);
    scope->m_pSync->m_fValue = c.sync;
    scope->m_pControl->m_fValue = c.control;
    // A second input at amount 0.5.
    CHashModSource second(3.0, 0.1f, 0.4f, 0.05f, true, 44100.0);
    second.m_pInstrument = h.Patch();
    CBox box;
    box.m_pMachine = &second;
    h.NoteOn(300, 64, 100);
    h.NoteOn(2000, 69, 90);
    h.NoteOff(2600, 64);
    h.NoteOn(4100, 57, 80);
    h.NoteOff(5000, 69);
    if (c.setup) c.setup(h, scope);
    const double beatsPerBlock = 256.0 / 44100.0 * 2.0;   // 120 beats per minute
    RenderHash hash;
    for (int b = 0; b < kBlocks; b++) {
        scope->m_pInputs[1] = &box;
        scope->m_fAmounts[1] = 0.5f;
        scope->m_iInputCount = 2;
        g_dSongPosition = 3.3 + b * beatsPerBlock;
        g_dBeatsPerBlock = beatsPerBlock;
        h.Render(1);
        AddValue(hash, scope->m_fSweepPos);
        AddValue(hash, scope->m_fFillPos);
        AddValue(hash, scope->m_fSweepLength);
        AddValue(hash, scope->m_iNotesOn);
        AddValue(hash, scope->m_fScopeFreq);
    }
    for (const CPlaywave& t : scope->m_aTraces) {
        AddValue(hash, (double)t.m_lWritePos);
        AddValue(hash, (double)t.m_lShowLength);
        if (!t.m_pWave) continue;
        hash.Add(t.m_pWave->m_pLeft, (size_t)t.m_iSize);
        if (t.m_pWave->m_iChannels == 2) hash.Add(t.m_pWave->m_pRight, (size_t)t.m_iSize);
    }
    hash.Add(h.Left());
    hash.Add(h.Right());
    scope->m_pInputs[1] = nullptr;
    scope->m_iInputCount = 1;
    return hash.Value();
}

}   // namespace

TEST(ScopeRenderHashes, Traces)
{
    const std::vector<Case> cases = {
        {"Freq, control Freq", 0, 0},
        {"Freq, control Freq, stereo", 0, 0, true},
        {"BPM, control Phase", 1, 1},
        {"Trigger, control Trigger", 2, 2},
        {"Trigger, control Trigger, stereo, Range 0", 2, 2, true,
         [](ModuleHarness& h, CScope*) { h.Set("Range", 0.0f); }},
        {"Clock, control Note", 3, 3, false, [](ModuleHarness&, CScope* s) { s->TransportStart(); }},
        {"Clock stopped, stereo", 3, 0, true},
        {"None, control 7", 4, 7},
        {"Freq with pitch and phase, Range 0", 0, 1, true,
         [](ModuleHarness& h, CScope*) {
             h.Set("Range", 0.0f);
             h.SetPitch(Signal::Sine(0.7, 300.0f));
         }},
        {"Freeze mid-way, muted", 0, 3, false,
         [](ModuleHarness& h, CScope*) {
             h.Set("Mute", 1.0f);
             h.Render(10);
             h.Set("Freeze", 1.0f);
         }},
    };
    std::vector<NamedHash> got;
    for (const Case& c : cases) got.push_back({c.name, RenderCase(c)});
    CheckHashes(got,
                {
                    {"Freq, control Freq", 0x4ea7211d01818f5bull},
                    {"Freq, control Freq, stereo", 0xb95930d0fa31ac99ull},
                    {"BPM, control Phase", 0x8ba557e4ddf15a42ull},
                    {"Trigger, control Trigger", 0x4c8849258803eeb7ull},
                    {"Trigger, control Trigger, stereo, Range 0", 0xa2171510d1624297ull},
                    {"Clock, control Note", 0xfc64a05eeb48b38eull},
                    {"Clock stopped, stereo", 0x1d2251cc4233de86ull},
                    {"None, control 7", 0x562d77b120e2cb88ull},
                    {"Freq with pitch and phase, Range 0", 0xbf8f7fc9ecba2f38ull},
                    {"Freeze mid-way, muted", 0x9b6db2d33083be1bull},
                });
}
