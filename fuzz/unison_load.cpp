// Loads arbitrary bytes as the stored data of a "Unison", directly and as an object chunk, and
// renders it under a "NotePitch" voice allocator of up to 16 voices (so that note voices times
// unison voices can pass the 128 voice indices), with held notes and a pulled chain that checks
// the pitch it receives. Every block must come back with finite values, and nothing may read
// outside the storage, a table or the voice clones.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/controllers/Pitch.h"
#include "modules/controllers/Unison.h"

using namespace modulefuzz;

namespace {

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
        const CSignalBuffer* p = m_bHasPitchSignal ? m_pPitchSignal : nullptr;
        if (p) Check(p->m_iLength >= 0 && p->m_iLength <= p->m_iCapacity);
        for (int i = 0; i < n; i++) {
            float f = p ? p->m_pLeft[(i * p->m_iOversampling) < p->m_iCapacity ? i * p->m_iOversampling : 0] : 0.0f;
            Check(std::isfinite(f));
            out[i] = std::sin(0.01f * (float)i * (1.0f + f * 0.001f)) * 0.5f;
        }
        m_pOutput->m_bSilent = 0;
        return EndProcess();
    }
};

void Render(CUnison* m, const uint8_t* data, size_t size)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;
    CPitch* alloc = new CPitch;
    CSink* sink = new CSink;
    Check(alloc && sink);
    CBox boxes[3];
    CMachine* chain[3] = {alloc, m, sink};
    const int indices[3] = {3, 1, 0};
    for (int b = 0; b < 3; b++) {
        std::snprintf(boxes[b].m_szName, kBoxNameSize, "Box%d", b + 1);
        boxes[b].m_pMachine = chain[b];
        chain[b]->m_pInstrument = &patch;
        chain[b]->m_iBoxIndex = indices[b];
        chain[b]->m_iChannels = 2;
    }
    for (int b = 0; b < 2; b++) {
        chain[b]->m_pInputs[0] = &boxes[b + 1];
        chain[b]->m_fAmounts[0] = 1.0f;
        chain[b]->m_iInputCount = 1;
        chain[b]->m_pFirstInput = &boxes[b + 1];
    }
    const uint8_t ctl = size > 0 ? data[0] : 0;
    alloc->m_pMode->SetValue((float)(ctl % 9));
    for (int block = 0; block < 12; block++) {
        patch.m_lBlock++;
        events.Clear();
        for (int k = 0; k < 4; k++) {
            const size_t at = 1 + (size_t)(block * 4 + k) % 16;
            const uint8_t note = size > at ? data[at] : (uint8_t)(48 + 7 * k);
            events.m_Events[events.m_iCount++] =
                MidiEvent{(uint8_t)(note & 0x7F), (int8_t)(block == 9 ? 0 : 100), -1, 0, 0x90, 10 * k + block};
        }
        patch.m_lEventTotal += events.m_iCount;
        CSignalBuffer* out = alloc->GetData(256);
        Check(out != nullptr);
        for (int i = 0; i < 256; i++) Check(std::isfinite(out->m_pLeft[i]));
    }
    for (int b = 0; b < 3; b++) {
        chain[b]->m_iInputCount = 0;
        chain[b]->m_pInputs[0] = nullptr;
        chain[b]->m_pFirstInput = nullptr;
    }
    m->m_pInstrument = nullptr;
    delete alloc;
    delete sink;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool built = g_LookupTables.Build();
    (void)built;
    for (int asObject = 0; asObject < 2; asObject++) {
        CUnison* m = new CUnison;
        Check(m != nullptr);
        LoadStored(m, data, size, asObject);
        Render(m, data, size);
        delete m;
    }
    return 0;
}
