// Loads arbitrary bytes into a "Comb", "Allpass", "Formant" or "Shelving" module (the first byte
// chooses which) the way a patch load does, then renders blocks of several lengths, mono and
// stereo, with and without a voice pitch and a note event, and through a voice clone.
// Whatever was loaded, every block has its length, its samples are finite, the selected
// entry is the module's one kernel entry, and the position/Hz mappings stay finite.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/filters/Comb.h"
#include "modules/filters/Formant.h"
#include "modules/filters/Shelving.h"

using filterfuzz::Check;

namespace {

CFilter* Make(int kind)
{
    switch (kind) {
    case 0: return new CCombFilter;
    case 1: return new CAllpassFilter;
    case 2: return new CFormantFilter;
    default: return new CShelvingFilter;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CFilter* m = Make(data[0] % 4);
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, [](auto* f) { return f->m_iSelected == 0; });
    for (int i = 0; i < m->m_iParamCount; ++i) {
        CParam* p = m->m_pParams[i];
        for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) Check(std::isfinite(m->ParamToValue(p, v)));
        for (int mode : {-1, 0, 1}) Check(std::isfinite(m->ValueToParam(p, 1000.0f, mode)));
    }
    delete m;
    return 0;
}
