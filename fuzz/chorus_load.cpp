// Loads arbitrary bytes into a "Chorus" module the way a patch load does (any module version,
// stored values, option indices and switch values of any size, NaN included), then renders
// blocks of several lengths, mono and stereo, with an "LFO" on "LDelay" (its voices one per
// chorus voice), and through a voice clone. Every block has its length and finite samples; the
// voice count, the lines, their delays and feedback rings and the oscillators stay in bounds;
// the position/Hz mappings stay finite. The first byte chooses whether the "LFO" is attached.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Box.h"
#include "FilterFuzzRig.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/effects/Chorus.h"
#include "modules/modulators/Lfo.h"

using filterfuzz::Check;
using filterfuzz::CheckBlock;

namespace {

bool InBounds(const CChorus* c)
{
    if (c->m_iVoices < 1 || c->m_iVoices > CChorus::kVoices) return false;
    for (const CChorus::Line& l : c->m_Line) {
        const int L = l.m_Line.m_iLength;
        if (L != 2 * c->m_iMaxDelay + 2) return false;
        if (!(l.m_Line.m_fDelay >= 0.0f) || l.m_Line.m_fDelay > (float)L) return false;
        if (l.m_Line.m_iWrite < 0 || l.m_Line.m_iWrite >= L) return false;
        if (l.m_iRingLength < 1 || l.m_iRingLength > CChorus::kLongestRing) return false;
    }
    for (const CChorus::Lfo& o : c->m_Lfo)
        if ((o.m_uPhase >> 32) >= (uint64_t)kLookupSize) return false;
    return true;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const bool built = g_LookupTables.Build();
    (void)built;
    CChorus* m = new CChorus;
    {
        CStorage s;
        s.SetBuffer(data + 1, (unsigned)(size - 1));
        s.ReadObject(m);
    }

    testsupport::ModuleHarness h(m);
    h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
    std::unique_ptr<CLfo> lfo(new CLfo);
    CBox box;
    std::strcpy(box.m_szName, "Modulator1");
    if (data[0] & 1) {
        lfo->m_pInstrument = m->m_pInstrument;
        lfo->m_pRate->SetValue(0.7f);
        box.m_pMachine = lfo.get();
        m->m_pLDelay->SetModSource(0, &box, 1.0f);
        m->m_pLDelay->m_iSourceCount = 1;
    }

    CMachine* voice = m->CreateVoice(m, 0);
    if (voice && (data[0] & 2)) m->SetVoiceCount(1);
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 4; ++block) {
            h.NextBlock();
            const int n = block == 1 ? 100 : 256;
            CheckBlock(h.Pull(n), n);
            Check(InBounds(m));
            CMachine* v = (data[0] & 2) ? m->Voice(0) : voice;
            if (v) {
                CheckBlock(h.Pull(n, v), n);
                Check(InBounds(static_cast<CChorus*>(v)));
            }
        }
    }
    for (int i = 0; i < m->m_iParamCount; ++i) {
        CParam* p = m->m_pParams[i];
        for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) Check(std::isfinite(m->ParamToValue(p, v)));
        for (int mode : {-1, 0, 1}) Check(std::isfinite(m->ValueToParam(p, 1000.0f, mode)));
    }
    m->m_pLDelay->SetModSource(-1, nullptr, 0.0f);
    m->m_pLDelay->m_iSourceCount = 0;
    box.m_pMachine = nullptr;
    delete voice;
    return 0;   // the harness deletes the module
}
