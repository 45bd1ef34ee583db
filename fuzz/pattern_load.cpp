// Loads arbitrary bytes as the stored data of a "Pattern", directly and as an object chunk, and
// renders it under a "NotePitch" voice allocator (so that it is cloned per voice and the clones
// share the master's patterns) with held notes, releases, an all-notes-off and the recording
// switches taken from the data. Every block must come back with finite values, every event the
// module writes must be a note within 0..255 with a velocity within 0..127, and nothing may
// read outside the storage, a pattern or a table.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "Containers.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/controllers/Pattern.h"
#include "modules/controllers/Pitch.h"

using namespace modulefuzz;

namespace {

// The pulled chain: checks the events it can read and plays a level while the pitch is finite.
class CSink : public CMachine {
public:
    CSink()
    {
        m_bSource = 1;
        m_pszType = "Sink";
    }
    ~CSink() override { ReleaseOutput(); }
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override { return NewVoice<CSink>(master, voiceIndex); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        if (CMidiEvents* list = GetEvents()) {
            int pos = 0;
            uint8_t d1 = 0, flags = 0, status = 0;
            int8_t d2 = 0, kind = 0;
            int offset = 0;
            for (int guard = 0; guard <= kMidiEventCapacity; guard++) {
                if (!list->GetEvent(pos, &d1, &d2, &kind, &flags, &status, &offset)) break;
                if ((status & 0xF0) == 0x90) Check(d2 >= 0);
            }
        }
        const float* pitch = m_bHasPitchSignal && m_pPitchSignal ? m_pPitchSignal->m_pLeft : nullptr;
        for (int i = 0; i < n; i++) {
            if (pitch) Check(std::isfinite(pitch[i]));
            out[i] = pitch ? (float)((i * 37) % 101) / 500.0f : 0.0f;
        }
        m_pOutput->m_bSilent = 0;
        return EndProcess();
    }
};

void Render(CNotePattern* m, const uint8_t* data, size_t size)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;
    CPitch* alloc = new CPitch;
    CSink* sink = new CSink;
    Check(alloc && sink);
    CBox boxes[3];
    CMachine* chain[3] = {alloc, m, sink};
    const int indices[3] = {3, 2, 0};
    for (int b = 0; b < 3; b++) {
        std::snprintf(boxes[b].m_szName, kBoxNameSize, "Box%d", b + 1);
        boxes[b].m_pMachine = chain[b];
        chain[b]->m_pInstrument = &patch;
        chain[b]->m_iBoxIndex = indices[b];
    }
    for (int b = 0; b < 2; b++) {
        chain[b]->m_pInputs[0] = &boxes[b + 1];
        chain[b]->m_fAmounts[0] = 1.0f;
        chain[b]->m_iInputCount = 1;
        chain[b]->m_pFirstInput = &boxes[b + 1];
    }
    const uint8_t ctl = size > 0 ? data[0] : 0;
    alloc->m_pMode->SetValue((float)(ctl % 4));
    m->m_bStepRecord = (ctl & 0x10) ? 1 : 0;
    m->m_bLiveRecord = (ctl & 0x20) ? 1 : 0;
    g_iTempo = (ctl & 0x40) ? 0 : 60 + (int)(size > 1 ? data[1] : 0);
    for (int block = 0; block < 48; block++) {
        patch.m_lBlock++;
        events.Clear();
        const size_t at = 2 + (size_t)block % 8;
        const uint8_t note = size > at ? data[at] : (uint8_t)(60 + block % 5);
        events.m_Events[events.m_iCount++] =
            MidiEvent{note, (int8_t)(block % 6 == 5 ? 0 : 100), -1, 0, 0x90, block % 200};
        if (block % 7 == 3) events.m_Events[events.m_iCount++] = MidiEvent{(uint8_t)(note + 4), 90, -1, 1, 0x90, 201};
        if (block == 40) events.m_Events[events.m_iCount++] = MidiEvent{123, 0, -2, 0, 0xB0, 230};
        patch.m_lEventTotal += events.m_iCount;
        CSignalBuffer* out = alloc->GetData(256);
        Check(out != nullptr);
        for (int i = 0; i < 256; i++) Check(std::isfinite(out->m_pLeft[i]));
        const CMidiEvents* own = events.m_pChildren[2];
        Check(own->m_iCount >= 0 && own->m_iCount <= kMidiEventCapacity);
        for (int e = 0; e < own->m_iCount; e++) Check(own->m_Events[e].data2 >= 0 || own->m_Events[e].status != 0x90);
    }
    for (int b = 0; b < 3; b++) {
        chain[b]->m_iInputCount = 0;
        chain[b]->m_pInputs[0] = nullptr;
        chain[b]->m_pFirstInput = nullptr;
    }
    m->m_pInstrument = nullptr;
    delete alloc;
    delete sink;
    g_iTempo = kDefaultTempo;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool built = g_LookupTables.Build();
    (void)built;
    for (int asObject = 0; asObject < 2; asObject++) {
        CNotePattern* m = new CNotePattern;
        Check(m != nullptr);
        LoadStored(m, data, size, asObject);
        for (int i = 0; i < kPatternCount; i++)
            if (m->m_pPatterns[i]) Check(m->m_pPatterns[i]->m_iCount >= 0 && m->m_pPatterns[i]->m_iCount <= 100);
        Render(m, data, size);
        delete m;
    }
    return 0;
}
