// Loads arbitrary bytes as the stored data of each envelope module ("ADSR", "Decay",
// "MidiTrig"), directly and as an object chunk, then renders a few blocks with notes: every
// block must come back as a buffer of the asked length, options from the data are bounded, and
// nothing reads outside the storage or the module's tables.
#include <cstddef>
#include <cstdint>

#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/modulators/Decay.h"
#include "modules/modulators/Envelope.h"
#include "modules/modulators/Velocity.h"

using namespace modulefuzz;

namespace {

CMachine* Make(int kind)
{
    switch (kind) {
    case 0: return new CEnvelope;
    case 1: return new CDecay;
    default: return new CVelocity;
    }
}

void Render(CMachine* m)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    m->m_pInstrument = &patch;
    for (int block = 0; block < 3; block++) {
        patch.m_lBlock++;
        events.Clear();
        MidiEvent& on = events.m_Events[events.m_iCount++];
        on = MidiEvent{60, (int8_t)(block == 2 ? 0 : 100), -1, 0, 0x90, 17 * block};
        CSignalBuffer* out = m->GetData(256);
        Check(out != nullptr);
        Check(out->m_iLength == 256);
    }
    m->m_pInstrument = nullptr;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int kind = 0; kind < 3; kind++) {
        for (int asObject = 0; asObject < 2; asObject++) {
            CMachine* m = Make(kind);
            Check(m != nullptr);
            LoadStored(m, data, size, asObject);
            Render(m);
            delete m;
        }
    }
    return 0;
}
