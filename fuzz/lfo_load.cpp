// Loads arbitrary bytes as the stored data of the free-running modulators ("LFO", "HFO",
// "S&H"), directly and as an object chunk, then renders a few blocks in stereo with notes,
// a voice pitch, an input and tempo sync under timing words taken from the data: every block
// must come back as a buffer of the asked length with finite values, and nothing reads outside
// the storage or the shared tables.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/modulators/Hfo.h"
#include "modules/modulators/Lfo.h"
#include "modules/modulators/SampleHold.h"

using namespace modulefuzz;

namespace {

CMachine* Make(int kind)
{
    switch (kind) {
    case 0: return new CLfo;
    case 1: return new CHFO;
    default: return new CSampleHold;
    }
}

void Render(CMachine* m, float stepLength)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    CFeed feed;
    feed.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &feed;
    std::snprintf(box.m_szName, sizeof box.m_szName, "Feed");
    CSignalBuffer pitch;
    pitch.Init(256, true, 1);
    for (int i = 0; i < 256; i++) pitch.m_pLeft[i] = 110.0f + (float)i;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_fAmounts[0] = 1.0f;
    m->m_iInputCount = 1;
    m->m_pFirstInput = &box;
    m->m_iChannels = 2;
    const float savedStep = g_fStepLength;
    g_fStepLength = stepLength;
    for (int block = 0; block < 3; block++) {
        patch.m_lBlock++;
        events.Clear();
        MidiEvent& on = events.m_Events[events.m_iCount++];
        on = MidiEvent{60, (int8_t)(block == 2 ? 0 : 100), -1, 0, 0x90, 17 * block};
        m->m_pPitchSignal = &pitch;
        m->m_bHasPitchSignal = 1;
        CSignalBuffer* out = m->GetData(256);
        Check(out != nullptr);
        Check(out->m_iLength == 256);
        for (int i = 0; i < 256; i++) Check(std::isfinite(out->m_pLeft[i]) && std::isfinite(out->m_pRight[i]));
    }
    g_fStepLength = savedStep;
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
    // The first four bytes also serve as the step length word the host would have set.
    float step = 5512.5f;
    if (size >= 4) std::memcpy(&step, data, sizeof step);
    for (int kind = 0; kind < 3; kind++) {
        for (int asObject = 0; asObject < 2; asObject++) {
            CMachine* m = Make(kind);
            Check(m != nullptr);
            LoadStored(m, data, size, asObject);
            // Tempo sync on, whatever the data said, so the snap meets the step length word.
            if (m->m_iParamCount > 6) {
                for (int i = 0; i < m->m_iParamCount; i++) {
                    CParam* p = m->m_pParams[i];
                    if (p && p->m_pszName && std::strcmp(p->m_pszName, "Sync") == 0) p->SetValue(1.0f);
                }
            }
            Render(m, step);
            delete m;
        }
    }
    return 0;
}
