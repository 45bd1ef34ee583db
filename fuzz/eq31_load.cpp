// Loads arbitrary bytes into an "EQ31" module the way a patch load does, then renders blocks
// of several lengths, mono and stereo, with a note event, and through a voice clone. Whatever
// was loaded, every block has its length, its samples are finite and every bar is within
// 0 ... 1.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/filters/BigEQ.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckBlock(const CSignalBuffer* out, int n) {
    Check(out != nullptr);
    Check(out->m_iLength == n);
    for (int c = 0; c < out->m_iChannels; ++c) {
        const float* x = c ? out->m_pRight : out->m_pLeft;
        for (int i = 0; i < n; ++i) Check(std::isfinite(x[i]));
    }
}

// Plays a loud two-channel tone, as the equaliser's input.
class CTone : public CMachine {
public:
    CTone() { m_bSource = 1; m_bNoHistory = 1; m_iChannels = 2; }
    ~CTone() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; ++i) {
            out[i] = std::sin(0.07f * (float)(m_iPhase + i));
            if (m_pOutput->m_iChannels == 2) m_pOutput->m_pRight[i] = out[i] > 0.0f ? 0.9f : -0.9f;
        }
        m_iPhase += n;
        return EndProcess();
    }
    int m_iPhase = 0;
};

}   // namespace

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
