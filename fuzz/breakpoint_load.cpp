// Loads arbitrary bytes as the stored data of the breakpoint modulators ("Envelope" and
// "Step"), directly and as an object chunk, then renders blocks with notes, a voice clone and
// a copy of the module: every block must come back as a buffer of the asked length holding
// finite values, and nothing may read or write outside the storage, the point arrays or the
// pattern slots.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Step.h"

using namespace modulefuzz;

namespace {

CMachine* Make(int kind)
{
    if (kind == 0) return new CEnvelope2;
    return new CStep;
}

void Render(CMachine* m, CInstrument& patch, int blocks)
{
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    m->m_pInstrument = &patch;
    for (int block = 0; block < blocks; block++) {
        patch.m_lBlock++;
        events.Clear();
        MidiEvent& on = events.m_Events[events.m_iCount++];
        on = MidiEvent{60, (int8_t)(block % 3 == 2 ? 0 : 100), -1, 0, 0x90, 17 * block};
        CSignalBuffer* out = m->GetData(256);
        Check(out != nullptr);
        Check(out->m_iLength == 256);
        for (int i = 0; i < 256; i++) Check(std::isfinite(out->m_pLeft[i]));
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int kind = 0; kind < 2; kind++) {
        for (int asObject = 0; asObject < 2; asObject++) {
            CMachine* m = Make(kind);
            Check(m != nullptr);
            LoadStored(m, data, size, asObject);
            CInstrument patch;
            Render(m, patch, 4);
            CMachine* voice = m->CreateVoice(m, 0);
            Check(voice != nullptr);
            Render(voice, patch, 2);
            delete voice;
            CMachine* copy = Make(kind);
            copy->CopyParams(m);
            Render(copy, patch, 2);
            delete copy;
            m->m_pInstrument = nullptr;
            delete m;
        }
    }
    return 0;
}
