// Loads arbitrary bytes as the stored data of the "MidiData", "Control" and "Clock" modules,
// directly and as an object chunk, then renders a few blocks with notes, controllers, pressure,
// pitch bend (MIDI learn on for "MidiData"), a pitch signal and a running transport, mono and
// stereo: every block must come back as a buffer of the asked length with finite samples, and
// nothing reads outside the storage, the events or the wave tables.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleFuzzRig.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/modulators/ClockSignal.h"
#include "modules/modulators/ControlSignal.h"
#include "modules/modulators/MidiControl.h"

using namespace modulefuzz;

namespace {

CMachine* Make(int kind)
{
    switch (kind) {
    case 0: return new CMidiControl;
    case 1: return new CControlSignal;
    default: return new CClockSignal;
    }
}

void Add(CMidiEvents& events, int d1, int d2, int kind, int flags, int status, int offset)
{
    if (events.m_iCount >= kMidiEventCapacity) return;
    events.m_Events[events.m_iCount++] =
        MidiEvent{(uint8_t)d1, (int8_t)d2, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
}

void Render(CMachine* m, const uint8_t* data, size_t size)
{
    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    CSignalBuffer pitch;
    pitch.Init(256, true, 1);
    for (int i = 0; i < 256; i++) pitch.m_pLeft[i] = 30.0f + 10.0f * (float)i;
    m->m_pInstrument = &patch;
    if (CMidiControl* mc = dynamic_cast<CMidiControl*>(m)) mc->m_pMidiLearn->SetValue(1.0f);
    m->TransportStart();
    m->Reset();
    // Event bytes from the end of the input, so the data reaches the renderer too.
    uint8_t b[8] = {0x90, 60, 100, 0xE0, 1, 2, 0xB0, 7};
    for (size_t i = 0; i < sizeof b && i < size; i++) b[i] = data[size - 1 - i];
    for (int block = 0; block < 4; block++) {
        patch.m_lBlock++;
        if (block == 2) m->m_iChannels = 2;
        g_dSongPosition = 3.5 + 0.1 * block;
        g_dBeatsPerBlock = 0.1;
        events.Clear();
        Add(events, 60, block == 3 ? 0 : 100, -1, 0, 0x90, 17 * block);
        Add(events, b[1], (int8_t)b[2], -2, 0, b[0], 40);
        Add(events, b[4], (int8_t)b[5], -2, 0, b[3], 80);
        Add(events, b[7], 123, -2, 0, b[6], 120);
        Add(events, 74, 64, -2, 0, 0xB1, 160);
        Add(events, 60, 90, -2, 0, 0xA0, 200);
        Add(events, 50, 0, -2, 0, 0xD0, 220);
        m->m_pPitchSignal = &pitch;
        m->m_bHasPitchSignal = 1;
        CSignalBuffer* out = m->GetData(256);
        Check(out != nullptr);
        Check(out->m_iLength == 256);
        for (int i = 0; i < 256; i++) {
            Check(std::isfinite(out->m_pLeft[i]));
            if (out->m_iChannels == 2) Check(std::isfinite(out->m_pRight[i]));
        }
    }
    m->TransportStop();
    m->m_pInstrument = nullptr;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool built = g_LookupTables.Build();
    (void)built;
    for (int kind = 0; kind < 3; kind++) {
        for (int asObject = 0; asObject < 2; asObject++) {
            CMachine* m = Make(kind);
            Check(m != nullptr);
            LoadStored(m, data, size, asObject);
            Render(m, data, size);
            delete m;
        }
    }
    return 0;
}
