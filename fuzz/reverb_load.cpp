// Loads arbitrary bytes into a "Reverb" module the way a patch load does (stored values and
// option indices of any size, NaN included), then renders blocks of several lengths, mono and
// stereo, with and without a voice pitch and a note event, and through a voice clone; then every
// type in turn with the switches the first byte chooses. Every block has its length and finite
// samples, the type in use is one of the eight, only its engines hold the line memory, and the
// position/Hz mappings stay finite.
#include <cmath>
#include <cstdint>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/effects/FdnReverb.h"
#include "modules/effects/Reverb.h"

using filterfuzz::Check;

namespace {

bool Sound(CReverb* r)
{
    if (r->m_iType < -1 || r->m_iType >= CReverb::kTypes) return false;
    for (int t = 0; t < CReverb::kTypes; t++)
        for (AFdnReverb* e : r->m_pPair[t])
            if (!e || (e->m_pStorage && t != r->m_iLentType)) return false;
    return true;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CReverb* m = new CReverb;
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, Sound);
    {
        testsupport::ModuleHarness h(m);
        h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
        const uint8_t bits = data[0];
        for (int t = 0; t < CReverb::kTypes; t++) {
            m->m_pType->SetValue((float)t);
            m->m_pStereo->SetValue((float)((bits >> (t & 3)) & 1));
            m->m_pMod->SetValue((float)((bits >> 4) & 1));
            m->m_pSync->SetValue((float)((bits >> 5) & 1));
            m->m_pFilter->SetValue((float)((bits >> 6) & 1));
            m->m_iChannels = (bits >> 7) ? 1 : 2;
            for (int block = 0; block < 2; block++) {
                h.NextBlock();
                filterfuzz::CheckBlock(h.Pull(256), 256);
                Check(Sound(m));
            }
        }
        h.Release();
    }
    for (int i = 0; i < m->m_iParamCount; ++i) {
        CParam* p = m->m_pParams[i];
        for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) Check(std::isfinite(m->ParamToValue(p, v)));
        for (int mode : {-1, 0, 1}) Check(std::isfinite(m->ValueToParam(p, 1000.0f, mode)));
    }
    delete m;
    return 0;
}
