// Loads arbitrary bytes as the stored data of a "Frequency", "Phase" or "Keyboard" module (the
// first byte picks one), directly and as an object chunk, then renders blocks with notes (any
// note byte, voice events too), a received pitch and phase signal of either oversampling,
// all-notes-off on channel 1, on-screen keys from the data and the editor attached or not. Every
// block must come back with finite samples, the handed-up signals within their buffers, the
// keyboard's held list within 15 and its child list within the list's capacity.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Box.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/controllers/Frequency.h"
#include "modules/controllers/Keyboard.h"
#include "modules/controllers/Phase.h"

using namespace modulefuzz;

namespace {

uint8_t At(const uint8_t* data, size_t size, size_t i, uint8_t otherwise)
{
    return i < size ? data[i] : otherwise;
}

void Render(CMachine* m, const uint8_t* data, size_t size)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;
    CFeed feed;
    feed.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &feed;
    std::snprintf(box.m_szName, sizeof box.m_szName, "Feed");
    const uint8_t flags = At(data, size, 1, 0);
    CSignalBuffer pitch, phase;
    pitch.Init(256, true, (flags & 1) ? 16 : 1);
    phase.Init(256, true, (flags & 2) ? 16 : 1);
    for (int i = 0; i < pitch.m_iCapacity; i++) pitch.m_pLeft[i] = 55.0f + (float)(i % 300) * 70.0f - 3000.0f;
    for (int i = 0; i < phase.m_iCapacity; i++) phase.m_pLeft[i] = (float)(i % 17) * 0.3f - 2.0f;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_fAmounts[0] = 1.0f;
    m->m_iInputCount = 1;
    m->m_pFirstInput = &box;
    m->m_iChannels = (flags & 4) ? 2 : 1;
    m->m_iBoxIndex = At(data, size, 2, 0) % 16;
    m->m_iVoiceNumber = (int)(At(data, size, 3, 0) % 4) - 1;
    CKeyboard* kb = dynamic_cast<CKeyboard*>(m);
    for (int block = 0; block < 6; block++) {
        patch.m_lBlock++;
        patch.m_bEditorAttached = (flags >> 3 & 1) ^ (block & 1);
        events.Clear();
        const uint8_t note = At(data, size, 4 + (size_t)block, 60);   // any byte, beyond 127 too
        const int8_t kind = (int8_t)At(data, size, 10 + (size_t)block, 0xFF);
        events.m_Events[events.m_iCount++] = MidiEvent{note, (int8_t)(block == 4 ? 0 : 100), -1, 0, 0x90, 3 * block};
        events.m_Events[events.m_iCount++] = MidiEvent{note, 90, kind, 2, 0x90, 3 * block + 5};
        if (block == 3) events.m_Events[events.m_iCount++] = MidiEvent{123, 0, -2, 0, 0xB0, 40};
        events.m_Events[events.m_iCount++] = MidiEvent{(uint8_t)(note + 1), 0, kind, 3, 0x90, 200};
        patch.m_lEventTotal += events.m_iCount - (block == 2 ? 1 : 0);   // one block misses an event
        if (kb) {
            const int keys = At(data, size, 16 + (size_t)block, 0) % 40;
            for (int k = 0; k < keys; k++) kb->QueueKey((int)At(data, size, 22 + (size_t)k, 60) << (k & 1 ? 8 : 0));
        }
        const bool withPitch = block != 1;
        m->m_pPitchSignal = withPitch ? &pitch : nullptr;
        m->m_bHasPitchSignal = withPitch;
        m->m_pTriggerSignal = block != 2 ? &phase : nullptr;
        m->m_bHasTriggerSignal = block != 2;
        CSignalBuffer* out = m->GetData(256);
        Check(out != nullptr);
        Check(out->m_iLength >= 0 && out->m_iLength <= out->m_iCapacity);
        for (int i = 0; i < out->m_iLength; i++)
            Check(std::isfinite(out->m_pLeft[i]) && std::isfinite(out->m_pRight[i]));
        if (CFrequency* f = dynamic_cast<CFrequency*>(m)) {
            const CSignalBuffer* s = f->m_pFreqSignal;
            Check(s->m_iLength == 256 * s->m_iOversampling);
            for (int i = 0; i < s->m_iLength; i++) Check(std::fabs(s->m_pLeft[i]) <= 22050.0f);
        }
        if (CPhase* p = dynamic_cast<CPhase*>(m)) {
            const CSignalBuffer* s = p->m_pPhaseSignal;
            Check(s->m_iLength == 256 * s->m_iOversampling);
            for (int i = 0; i < s->m_iLength; i++) Check(std::isfinite(s->m_pLeft[i]));
        }
        if (kb) {
            Check(kb->m_iHeldCount >= 0 && kb->m_iHeldCount <= kKeyboardHeldMax);
            for (int c = 0; c < kMidiChildLists; c++) Check(events.m_pChildren[c]->m_iCount <= kMidiEventCapacity);
        }
    }
    m->m_iInputCount = 0;
    m->m_pInputs[0] = nullptr;
    m->m_pFirstInput = nullptr;
    m->m_pInstrument = nullptr;
    m->m_pPitchSignal = nullptr;
    m->m_pTriggerSignal = nullptr;
}

CMachine* Make(uint8_t which)
{
    switch (which % 3) {
    case 0: return new CFrequency;
    case 1: return new CPhase;
    default: return new CKeyboard;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool built = g_LookupTables.Build();
    (void)built;
    if (size < 1) return 0;
    for (int asObject = 0; asObject < 2; asObject++) {
        CMachine* m = Make(data[0]);
        Check(m != nullptr);
        LoadStored(m, data + 1, size - 1, asObject);
        Render(m, data, size);
        delete m;
    }
    return 0;
}
