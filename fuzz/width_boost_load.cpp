// Loads arbitrary bytes into a "PanSpread", "Maximizer" or "Boost" module (the first byte
// chooses, and whether a loud stereo source modulates its four knobs) the way a patch load
// does, then renders blocks of several lengths, mono and stereo, with a note event and through
// a voice clone. Whatever was loaded, every block has its length and finite samples, "Boost"
// stays on its one kernel with "Mode" 0, and its corner maps (of the loaded values too) stay
// finite.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "Box.h"
#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/effects-dynamics/Maximizer.h"
#include "modules/effects-dynamics/StereoEnhancer.h"

using filterfuzz::Check;
using filterfuzz::CheckBlock;

namespace {

// A loud two-channel modulation signal, the channels apart.
class CStereoLoud : public CMachine {
public:
    CStereoLoud()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
    }
    ~CStereoLoud() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        float* right = m_pOutput->m_iChannels == 2 ? m_pOutput->m_pRight : nullptr;
        for (int i = 0; i < n; ++i) {
            out[i] = 4.0f * std::sin(0.03f * (float)(m_iPhase + i));
            if (right) right[i] = -3.0f * std::cos(0.011f * (float)(m_iPhase + i));
        }
        m_iPhase += n;
        return EndProcess();
    }
    int m_iPhase = 0;
};

CMachine* Make(int kind)
{
    switch (kind) {
    case 0: return new CStereoEnhancer;
    case 1: return new CMaximizer;
    default: return new CBoostFilter;
    }
}

bool BoostHeld(CMachine* m)
{
    auto* b = static_cast<CBoostFilter*>(m);
    return b->m_iSelected == 0 && b->m_pMode->m_fValue == 0.0f;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int kind = data[0] % 3;
    const bool modulated = (data[0] / 3) & 1;
    CMachine* m = Make(kind);
    if (!m) return 0;
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    s.ReadObject(m);
    if (kind == 2) Check(BoostHeld(m));

    testsupport::ModuleHarness h(m);
    h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
    CStereoLoud loud;
    loud.m_pInstrument = h.Patch();
    CBox box;
    box.m_pMachine = &loud;
    // The four knobs after "Out".
    CParam* knobs[4] = {};
    for (int k = 0; k < 4 && k + 1 < m->m_iParamCount; ++k) {
        knobs[k] = m->m_pParams[k + 1];
        if (modulated) {
            knobs[k]->m_iSourceCount = 1;
            knobs[k]->SetModSource(0, &box, 1.0f);
        }
    }

    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            h.NextBlock();
            const int n = block == 1 ? 100 : 256;
            if (block == 2) h.BlockEvent(10, 0x90, 60, 100, -1, 0);
            CheckBlock(h.Pull(n), n);
            if (voice) CheckBlock(h.Pull(n, voice), n);
            if (kind == 2) Check(static_cast<CBoostFilter*>(m)->m_iSelected == 0);
        }
    }
    if (kind == 2) {
        auto* b = static_cast<CBoostFilter*>(m);
        for (CParam* p : {b->m_pLow, b->m_pHigh}) {
            Check(std::isfinite(b->ParamToValue(p, p->m_fValue)));
            for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) {
                Check(std::isfinite(b->ParamToValue(p, v)));
                for (int mode : {-1, 0, 1}) Check(std::isfinite(b->ValueToParam(p, 1000.0f * (v + 1.5f), mode)));
            }
        }
    }
    if (modulated)
        for (CParam* p : knobs)
            if (p) p->SetModSource(-1, nullptr, 0.0f);
    delete voice;
    h.Release();
    delete m;
    return 0;
}
