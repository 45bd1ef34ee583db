// Loads arbitrary bytes into a "Distortion" module the way a patch load does, then renders
// blocks of several lengths, mono and stereo, with a voice pitch, a note event and a voice
// clone. The first byte keeps the stored "HQ" (0), or forces it off (1) or on (2) after the
// load, so both paths run whatever was stored. Every block has its length and finite samples;
// the stored "DistType" always selects one of the nine shapers.
#include <cstdint>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/effects-dynamics/Distortion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int hq = data[0] % 3;
    CDistortion* m = new CDistortion;
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, [hq](CDistortion* d) {
        if (hq) d->m_pHQ->m_fValue = hq == 2 ? 1.0f : 0.0f;
        const int type = CDistortion::TypeOf(d->m_pType->m_fValue);
        return type >= 0 && type < CDistortion::kTypes && (d->m_iFactor == 1 || d->m_iFactor == 8);
    });
    delete m;
    return 0;
}
