// Loads arbitrary bytes into an "EQ3" or an "EQ10" module (the first byte chooses) the way a
// patch load does, then renders blocks of several lengths, mono and stereo, with and without a
// voice pitch and a note event, and through a voice clone. Whatever was loaded, every block has
// its length and finite samples, and the crossover position/Hz mappings stay finite.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "FilterFuzzRig.h"
#include "modules/filters/EQ3.h"
#include "modules/filters/Equalizer.h"

using filterfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] % 2 == 0) {
        CEQ3* m = new CEQ3;
        filterfuzz::LoadAndRender(m, data, size, [](CEQ3*) { return true; });
        for (CParam* f : {m->m_pFreq1, m->m_pFreq2}) {
            Check(std::isfinite(m->ParamToFrequency(f)));
            for (int mode : {0, 1}) Check(std::isfinite(m->ValueToParam(f, 1000.0f, mode)));
        }
        delete m;
    } else {
        CEqualizer* m = new CEqualizer;
        filterfuzz::LoadAndRender(m, data, size, [](CEqualizer*) { return true; });
        delete m;
    }
    return 0;
}
