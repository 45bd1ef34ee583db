// Loads arbitrary bytes into a "Comb", "Allpass", "Formant" or "Shelving" module (the first byte
// chooses which) the way a patch load does, then renders blocks of several lengths, mono and
// stereo, with and without a voice pitch and a note event, and through a voice clone.
// Whatever was loaded, every block has its length, its samples are finite, the selected
// entry is the module's one kernel entry, and the position/Hz mappings stay finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/filters/Comb.h"
#include "modules/filters/Formant.h"
#include "modules/filters/Shelving.h"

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

CFilter* Make(int kind) {
    switch (kind) {
    case 0: return new CCombFilter;
    case 1: return new CAllpassFilter;
    case 2: return new CFormantFilter;
    default: return new CShelvingFilter;
    }
}

// Plays a loud two-channel tone, as the filter's input.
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
    if (size < 1) return 0;
    CFilter* m = Make(data[0] % 4);
    if (!m) return 0;
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    s.ReadObject(m);
    Check(m->m_iSelected == 0);

    CInstrument patch;
    CMidiEvents& events = *patch.m_pEvents;   // the patch owns its event list
    m->m_pInstrument = &patch;
    CTone tone;
    tone.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &tone;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;

    // The last bytes, when present, choose the voice pitch.
    float hz = 440.0f;
    if (size >= 5) std::memcpy(&hz, data + size - 4, 4);
    CSignalBuffer pitch;
    pitch.Init(256, true, 1);
    for (int i = 0; i < pitch.m_iCapacity; ++i) pitch.m_pLeft[i] = hz;

    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            ++patch.m_lBlock;
            const int n = block == 1 ? 100 : 256;
            events.m_iCount = block == 2 ? 1 : 0;
            events.m_Events[0] = MidiEvent{60, 100, -1, 0, 0x90, 10};
            m->m_pPitchSignal = block == 3 ? nullptr : &pitch;
            m->m_bHasPitchSignal = block == 3 ? 0 : 1;
            CheckBlock(m->GetData(n), n);
            Check(m->m_iSelected == 0);
            if (voice) {
                voice->m_pPitchSignal = &pitch;
                voice->m_bHasPitchSignal = 1;
                CheckBlock(voice->GetData(n), n);
            }
        }
    }
    for (int i = 0; i < m->m_iParamCount; ++i) {
        CParam* p = m->m_pParams[i];
        for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) Check(std::isfinite(m->ParamToValue(p, v)));
        for (int mode : {-1, 0, 1}) Check(std::isfinite(m->ValueToParam(p, 1000.0f, mode)));
    }
    delete voice;
    delete m;
    return 0;
}
