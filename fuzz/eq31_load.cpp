// Loads arbitrary bytes into an "EQ31" module the way a patch load does, then renders blocks
// of several lengths, mono and stereo, with a note event, and through a voice clone. Whatever
// was loaded, every block has its length, its samples are finite and every bar is within
// 0 ... 1.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "FilterFuzzRig.h"
#include "modules/filters/BigEQ.h"

using filterfuzz::Check;
using filterfuzz::CheckBlock;
using filterfuzz::CTone;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CBigEQ* m = new CBigEQ;
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    s.ReadObject(m);
    for (int i = 0; i < m->m_Bars.m_iCount; ++i) {
        Check(m->m_Bars.m_pValuesA[i] >= 0.0f && m->m_Bars.m_pValuesA[i] <= 1.0f);
        Check(m->m_Bars.m_pValuesB[i] >= 0.0f && m->m_Bars.m_pValuesB[i] <= 1.0f);
    }

    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    m->m_pInstrument = &patch;
    CTone tone;
    tone.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &tone;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;

    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            ++patch.m_lBlock;
            const int n = block == 1 ? 100 : 256;
            events.m_iCount = block == 2 ? 1 : 0;
            events.m_Events[0] = MidiEvent{60, 100, -1, 0, 0x90, 10};
            CheckBlock(m->GetData(n), n);
            if (voice) CheckBlock(voice->GetData(n), n);
        }
    }
    delete voice;
    delete m;
    return 0;
}
