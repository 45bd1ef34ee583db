// Loads arbitrary bytes into a "Delay" module the way a patch load does (stored values and
// option indices of any size, NaN included), then renders blocks of several lengths, mono and
// stereo, with and without a voice pitch and a note event, and through a voice clone. Every
// block has its length and finite samples, the lines keep their length and both delays stay
// on them, and the position/Hz mappings stay finite.
#include <cmath>
#include <cstdint>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "modules/effects/Echo.h"

using filterfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CEcho* m = new CEcho;
    if (!m) return 0;
    filterfuzz::LoadAndRender(m, data, size, [](CEcho* e) {
        for (const KDLine_Hermite& line : e->m_Line)
            if (line.m_iLength != CEcho::kLineLength || !(line.m_fDelay >= 0.0f) ||
                line.m_fDelay > (float)CEcho::kLineLength || line.m_iWrite < 0 || line.m_iWrite >= CEcho::kLineLength)
                return false;
        return true;
    });
    for (int i = 0; i < m->m_iParamCount; ++i) {
        CParam* p = m->m_pParams[i];
        for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}) Check(std::isfinite(m->ParamToValue(p, v)));
        for (int mode : {-1, 0, 1}) Check(std::isfinite(m->ValueToParam(p, 1000.0f, mode)));
    }
    delete m;
    return 0;
}
