// Loads arbitrary bytes into a "SoftClip" module the way a patch load does, then renders blocks
// of several lengths, mono and stereo, with a voice pitch, a note event and a voice clone. The
// first byte keeps the stored "HQ" and "Dist" switches (0), or forces HQ off or on and the
// distortion section off or on after the load (1..4), so every form runs whatever was stored.
// Every block has its length and finite samples, and the 8x ring is back at slot 0 after every
// output sample.
#include <cstdint>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/effects-dynamics/Clipper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int form = data[0] % 5;
    CClipper* m = new CClipper;
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, [form](CClipper* c) {
        if (form) {
            c->m_pHQ->m_fValue = (form - 1) & 1 ? 1.0f : 0.0f;
            c->m_pDistOn->m_fValue = (form - 1) & 2 ? 1.0f : 0.0f;
        }
        return c->m_Down[0].m_iRingIndex == 0 && c->m_Down[1].m_iRingIndex == 0;
    });
    delete m;
    return 0;
}
