// Loads arbitrary bytes as the chunk of a "BitShuffle" module the way a patch load does (its
// record: version, parameters, 16 pattern entries), then renders blocks of several lengths,
// mono and stereo, and through a voice clone that shares the master's pattern. Every block has
// its length and finite samples, and every pattern entry is a code bit (0..15) or no bit.
#include <cstdint>

#include "FilterFuzzRig.h"
#include "modules/effects-dynamics/BitMangler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CBitMangler* m = new CBitMangler;
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, [](CBitMangler* b) {
        for (int j = 0; j < CBitMangler::kPatternSize; ++j)
            if (b->m_iPattern[j] < CBitMangler::kNoBit || b->m_iPattern[j] >= CBitMangler::kPatternSize) return false;
        return true;
    });
    delete m;
    return 0;
}
