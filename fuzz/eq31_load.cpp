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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBigEQ* m = new CBigEQ;
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    s.ReadObject(m);
    for (int i = 0; i < m->m_Bars.m_iCount; ++i) {
        Check(m->m_Bars.m_pValuesA[i] >= 0.0f && m->m_Bars.m_pValuesA[i] <= 1.0f);
        Check(m->m_Bars.m_pValuesB[i] >= 0.0f && m->m_Bars.m_pValuesB[i] <= 1.0f);
    }

    testsupport::ModuleHarness h(m);   // owns the module
    h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            h.NextBlock();
            const int n = block == 1 ? 100 : 256;
            if (block == 2) h.BlockEvent(10, 0x90, 60, 100, -1, 0);
            CheckBlock(h.Pull(n), n);
            if (voice) CheckBlock(h.Pull(n, voice), n);
        }
    }
    delete voice;
    return 0;
}
