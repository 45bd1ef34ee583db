// Arbitrary bytes loaded as the stored block of an "Amplifier" and of an "Input", then a few
// blocks rendered with what was loaded (notes, host input, stereo and mono outputs), so that
// stored pan positions, declick and range choices, stream and mode values are exercised.
#include <cstddef>
#include <cstdint>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/controllers/Amplifier.h"
#include "modules/generators/Input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool tables = g_LookupTables.Build();
    (void)tables;
    if (size > (1u << 20)) return 0;

    CInstrument* patch = new CInstrument;
    CMidiEvents* events = patch->m_pEvents;   // the patch owns its event list
    CInput* input = new CInput;
    CAmplifier* amp = new CAmplifier;
    input->m_pInstrument = patch;
    amp->m_pInstrument = patch;
    CBox box;
    box.m_pMachine = input;
    amp->m_pInputs[0] = &box;
    amp->m_fAmounts[0] = 1.0f;
    amp->m_iInputCount = 1;
    amp->m_pFirstInput = &box;

    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    amp->Load(&s);
    s.Rewind();
    input->Load(&s);

    static float host[4][300];
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < 300; i++) host[c][i] = (float)((i * (c + 3)) % 17) * 0.05f - 0.4f;
    float* channels[4] = {host[0], host[1], host[2], host[3]};

    for (int channels_out = 1; channels_out <= 2; channels_out++) {
        amp->m_iChannels = channels_out;
        input->m_iChannels = 3 - channels_out;
        for (int b = 0; b < 3; b++) {
            MidiEvent& e = events->m_Events[events->m_iCount++];
            e.data1 = (uint8_t)(size ? data[b % size] : 60);
            e.data2 = (int8_t)(b == 2 ? 0 : 100);
            e.kind = kMidiKindHostNote;
            e.flags = 0;
            e.status = 0x90;
            e.offset = 17 * b;
            patch->m_lBlock++;
            patch->m_lEventTotal += events->m_iCount;
            HandOverHostInput(input, channels, 300, b, 1.0f);
            amp->GetData(kBlockFrames);
            events->Clear();
        }
    }
    delete amp;
    delete input;
    delete patch;
    return 0;
}
