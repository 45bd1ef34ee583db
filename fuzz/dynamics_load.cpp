// Loads arbitrary bytes into a "Compressor", "MultiComp" or "Limiter" (the first byte chooses)
// the way a patch load does, then renders blocks of several lengths, mono and stereo, through a
// voice clone too, with a loud side-chain (and knob) modulation. Whatever was loaded, every
// block has its length and finite samples, and the selected band stays within the bands.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "Box.h"
#include "FilterFuzzRig.h"
#include "Instrument.h"
#include "Param.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Limiter.h"
#include "modules/effects-dynamics/MultiComp.h"

using filterfuzz::Check;
using filterfuzz::CheckBlock;

namespace {

// A loud modulation signal.
class CLoud : public CMachine {
public:
    CLoud()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
    }
    ~CLoud() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; ++i) out[i] = 4.0f * std::sin(0.03f * (float)(m_iPhase + i));
        m_iPhase += n;
        return EndProcess();
    }
    int m_iPhase = 0;
};

CMachine* Make(int kind)
{
    switch (kind) {
    case 0: return new CCompressor;
    case 1: return new CMultiComp;
    default: return new CLimiter;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int kind = data[0] % 3;
    CMachine* m = Make(kind);
    if (!m) return 0;
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    s.ReadObject(m);

    testsupport::ModuleHarness h(m);
    h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
    CLoud loud;
    loud.m_pInstrument = h.Patch();
    CBox box;
    box.m_pMachine = &loud;
    // The side-chain, and a knob of every module, modulated by the loud signal.
    const char* modulated = kind == 0 ? "Sidechain" : (kind == 1 ? "Thres" : "Attack");
    CParam* p = h.Param(modulated);
    Check(p != nullptr);
    p->m_iSourceCount = 1;
    p->SetModSource(0, &box, 1.0f);
    if (kind == 0) {
        CParam* knee = h.Param("Knee");
        knee->m_iSourceCount = 1;
        knee->SetModSource(0, &box, 1.0f);
    }

    CMachine* voice = m->CreateVoice(m, 0);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            h.NextBlock();
            const int n = block == 1 ? 100 : 256;
            CheckBlock(h.Pull(n), n);
            if (voice) CheckBlock(h.Pull(n, voice), n);
        }
    }
    if (kind == 1) {
        auto* mc = static_cast<CMultiComp*>(m);
        const int b = mc->SelectedBand();
        Check(b >= 0 && b < CMultiComp::kBands);
        for (CParam* f : {mc->m_pFreq1, mc->m_pFreq2}) {
            Check(std::isfinite(mc->ParamToValue(f, 0.0f)));
            for (int mode : {0, 1}) Check(std::isfinite(mc->ValueToParam(f, 1000.0f, mode)));
        }
    }
    p->SetModSource(-1, nullptr, 0.0f);
    if (kind == 0) h.Param("Knee")->SetModSource(-1, nullptr, 0.0f);
    delete voice;
    h.Release();
    delete m;
    return 0;
}
