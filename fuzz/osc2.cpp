// Loads arbitrary bytes into an "Osc 2" the way a patch load does, then renders blocks at the
// engine rate and 16 times oversampled, with and without a pitch signal, with notes and a voice
// clone. Whatever the loaded values, the output stays finite and every block has its length.
#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/generators/Oscillator2.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckBlock(const CSignalBuffer* out, int n) {
    Check(out != nullptr);
    Check(out->m_iLength == n);
    for (int i = 0; i < n; ++i) Check(std::isfinite(out->m_pLeft[i]));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    COscillator2* osc = new COscillator2;
    if (!osc) return 0;
    s.ReadObject(osc);

    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    osc->m_pInstrument = &patch;
    // Notes in each block: a host note, a legato note, a note for voice 1 (the first clone).
    events.m_iCount = 3;
    events.m_Events[0] = MidiEvent{60, 100, -1, 0, 0x90, 0};
    events.m_Events[1] = MidiEvent{60, 100, -1, 1, 0x90, 5};
    events.m_Events[2] = MidiEvent{60, 100, 1, 2, 0x90, 17};
    osc->SetVoiceCount(1);

    CBox box;
    box.m_pMachine = osc;
    CMachine driver, cloneDriver;
    driver.m_pInputs[0] = cloneDriver.m_pInputs[0] = &box;
    driver.m_iInputCount = cloneDriver.m_iInputCount = 1;
    cloneDriver.m_iVoiceIndex = 0;
    cloneDriver.m_iVoiceNumber = 0;

    // The last bytes, when present, choose the pitch and the phase offset.
    float hz = 440.0f, phase = 0.0f;
    if (size >= 8) {
        std::memcpy(&hz, data + size - 8, 4);
        std::memcpy(&phase, data + size - 4, 4);
    }
    for (int oversampling : {1, 16}) {
        CSignalBuffer pitch, offset;
        pitch.Init(256, true, oversampling);
        offset.Init(256, true, oversampling);
        for (int i = 0; i < pitch.m_iCapacity; ++i) {
            pitch.m_pLeft[i] = hz;
            offset.m_pLeft[i] = phase;
        }
        for (int block = 0; block < 3; ++block) {
            ++patch.m_lBlock;
            const int n = block == 1 ? 100 : 256;
            driver.PropagateTriggerSignals(block == 2 ? nullptr : &pitch, &offset, false, -1);
            CheckBlock(osc->GetData(n), n);
            cloneDriver.PropagateTriggerSignals(&pitch, nullptr, false, 0);
            if (CMachine* clone = osc->m_pVoices[0]) CheckBlock(clone->GetData(n), n);
        }
    }
    delete osc;
    return 0;
}
