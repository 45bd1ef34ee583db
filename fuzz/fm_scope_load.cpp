// Loads arbitrary bytes as the stored data of an "FM" operator and of a "Scope", directly and as
// an object chunk, then renders blocks with notes, a voice pitch and an input: the operator in
// every mode, with and without 16 times oversampling; the scope with the editor attached and not,
// in every sync and control choice. Every block must come back as a buffer of the asked length
// with finite values, and nothing may read outside the storage, the note table or a trace.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/controllers/FM.h"
#include "modules/controllers/Scope.h"

using namespace modulefuzz;

namespace {

void Render(CMachine* m, const uint8_t* data, size_t size, bool attached = false)
{
    CInstrument patch;
    patch.m_bEditorAttached = attached;
    CMidiEvents& events = *patch.m_pEvents;
    CFeed feed;
    feed.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &feed;
    std::snprintf(box.m_szName, sizeof box.m_szName, "Feed");
    CSignalBuffer pitch;
    pitch.Init(256, true, size > 0 && (data[0] & 1) ? 16 : 1);
    for (int i = 0; i < pitch.m_iCapacity; i++) pitch.m_pLeft[i] = 55.0f + (float)(i % 300) * 7.0f;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_fAmounts[0] = 1.0f;
    m->m_iInputCount = 1;
    m->m_pFirstInput = &box;
    m->m_iChannels = 2;
    for (int block = 0; block < 4; block++) {
        patch.m_lBlock++;
        events.Clear();
        const uint8_t note = size > 1 ? data[1] : 60;   // any byte, beyond the table too
        events.m_Events[events.m_iCount++] = MidiEvent{note, (int8_t)(block == 3 ? 0 : 100), -1, 0, 0x90, 13 * block};
        events.m_Events[events.m_iCount++] = MidiEvent{note, 90, -1, 1, 0x90, 13 * block + 5};
        const bool withPitch = block != 1;
        m->m_pPitchSignal = withPitch ? &pitch : nullptr;
        m->m_bHasPitchSignal = withPitch;
        CSignalBuffer* out = m->GetData(256);
        Check(out != nullptr);
        Check(out->m_iLength == 256);
        for (int i = 0; i < 256; i++) Check(std::isfinite(out->m_pLeft[i]) && std::isfinite(out->m_pRight[i]));
        if (std::strcmp(m->m_pszType, "FM") == 0) {
            const CFM* fm = static_cast<const CFM*>(m);
            Check(fm->m_pOperator->m_iLength <= fm->m_pOperator->m_iCapacity);
        }
    }
    m->m_iInputCount = 0;
    m->m_pInputs[0] = nullptr;
    m->m_pFirstInput = nullptr;
    m->m_pInstrument = nullptr;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool built = g_LookupTables.Build();
    (void)built;
    for (int asObject = 0; asObject < 2; asObject++) {
        CFM* m = new CFM;
        Check(m != nullptr);
        LoadStored(m, data, size, asObject);
        // Every mode the editor offers (and one beyond), the oversampling from the data.
        for (int mode = 0; mode < 7; mode++) {
            m->m_pMode->m_fValue = (float)mode;
            m->m_pHQ->m_fValue = size > 2 && (data[2] & (1 << (mode % 8))) ? 1.0f : 0.0f;
            Render(m, data, size);
        }
        delete m;

        CScope* scope = new CScope;
        Check(scope != nullptr);
        LoadStored(scope, data, size, asObject);
        for (int k = 0; k < 6; k++) {
            scope->m_pSync->m_fValue = (float)k;
            scope->m_pControl->m_fValue = (float)(4 - k);
            Render(scope, data, size, k != 5);
        }
        delete scope;
    }
    return 0;
}
