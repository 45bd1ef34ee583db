// Loads arbitrary bytes into an "EnvFollow" or a "Shaper" module the way a patch load does
// (the first byte chooses the type; the Shaper's data starts with its curve), then renders
// blocks mono and stereo with a loud input, directly and through a voice clone. Whatever was
// loaded, every block has its length and its samples are finite, and the curve stays within
// its 100 points with finite values and a known interpolation.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/modulators/EnvFollow.h"
#include "modules/modulators/Shaper.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

void CheckBlock(const CSignalBuffer* out, int n)
{
    Check(out != nullptr);
    Check(out->m_iLength == n);
    for (int c = 0; c < out->m_iChannels; ++c) {
        const float* x = c ? out->m_pRight : out->m_pLeft;
        for (int i = 0; i < n; ++i) Check(std::isfinite(x[i]));
    }
}

// A loud two-channel input: a sine on the left, a square on the right.
class CTone : public CMachine {
public:
    CTone()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
    }
    ~CTone() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; ++i) {
            out[i] = 3.0f * std::sin(0.05f * (float)(m_iPhase + i));
            if (m_pOutput->m_iChannels == 2) m_pOutput->m_pRight[i] = out[i] > 0.0f ? 0.9f : -2.5f;
        }
        m_iPhase += n;
        return EndProcess();
    }
    int m_iPhase = 0;
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool shaper = data[0] & 1;
    const bool asObject = data[0] & 2;
    CMachine* m = shaper ? static_cast<CMachine*>(new CShaper) : static_cast<CMachine*>(new CEnvFollow);
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    if (asObject)
        s.ReadObject(m);
    else
        m->Load(&s);
    Check(s.m_nPos <= s.m_nSize);
    if (shaper) {
        const CEnvelopeContainer& c = static_cast<CShaper*>(m)->m_Curve;
        Check(c.m_iCount >= 0 && c.m_iCount <= kEnvelopeMaxPoints);
        Check(c.m_iFlag >= 0 && c.m_iFlag <= 3);
        for (int i = 0; i < c.m_iCount; ++i)
            for (float f : c.m_Points[i]) Check(std::isfinite(f));
    }

    CInstrument patch;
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
            CheckBlock(m->GetData(n), n);
            if (voice) CheckBlock(voice->GetData(n), n);
        }
    }
    delete voice;
    delete m;
    return 0;
}
