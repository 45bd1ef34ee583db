// Loads arbitrary bytes into a "Folder" module the way a patch load does, then renders blocks of
// several lengths, mono and stereo, with a voice pitch, a note event and a voice clone. The
// first byte keeps the stored "HQ" (0), or forces it off (1) or on (2) after the load, so both
// paths run whatever was stored. Every block has its length and finite samples, and the 8x
// ring is back at slot 0 after every output sample.
#include <cstdint>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/effects-dynamics/Folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int hq = data[0] % 3;
    CFolder* m = new CFolder;
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, [hq](CFolder* f) {
        if (hq) f->m_pHQ->m_fValue = hq == 2 ? 1.0f : 0.0f;
        return f->m_Down[0].m_iRingIndex == 0 && f->m_Down[1].m_iRingIndex == 0;
    });
    delete m;
    return 0;
}
