// Loads arbitrary bytes into a resonant filter module the way a patch load does (the first byte
// chooses which of the eight types), then renders blocks of several lengths, mono and stereo,
// with and without a voice pitch and a note event, and through a voice clone. Whatever was
// loaded, every block has its length, its samples are finite, the selected entry is one of the
// module's modes, and the position/Hz mappings stay finite.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/filters/ResonantFilter.h"

using filterfuzz::Check;

namespace {

CResonantFilter* Make(int kind)
{
    switch (kind) {
    case kResonantSVF: return new CStatevarFilter;
    case kResonantSVF2: return new CStatevarFilter2;
    case kResonantSKF: return new CSallenKeyFilter;
    case kResonantZolzer: return new CZFilter;
    case kResonantMoog: return new CMoogFilter;
    case kResonantMoog2: return new CMoogFilter2;
    case kResonantAcid: return new C303Filter;
    default: return new CKorgFilter;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CResonantFilter* m = Make(data[0] % kResonantKinds);
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size,
                              [](auto* f) { return f->m_iSelected >= 0 && f->m_iSelected < f->m_iFilterCount; });
    for (float p : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) Check(std::isfinite(m->ParamToFrequency(m->m_pCutoff, p)));
    for (int mode : {-1, 0, 1}) Check(std::isfinite(m->FrequencyToParam(m->m_pCutoff, mode, 1000.0f)));
    delete m;
    return 0;
}
