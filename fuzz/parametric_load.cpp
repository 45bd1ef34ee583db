// Loads arbitrary bytes into a "Parametric" module the way a patch load does, then renders
// blocks of several lengths, mono and stereo, with and without a voice pitch and a note event,
// and through a voice clone. Whatever was loaded, every block has its length and finite
// samples. The first byte, when its low bit is set, gives band 0's "Freq" a second value of
// its own, so the band runs stereo.
#include <cstdint>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/filters/ParamEQ.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CParamEQ* m = new CParamEQ;
    const bool split = (data[0] & 1) != 0;
    filterfuzz::LoadAndRender(m, data, size, [split](CParamEQ* eq) {
        if (split && eq->m_pFreq[0]) eq->m_pFreq[0]->m_fValue2 = 0.2f;
        return true;
    });
    delete m;
    return 0;
}
