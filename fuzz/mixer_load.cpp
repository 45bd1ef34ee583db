// Loads arbitrary bytes into a "Mixer", "Stereo", "Inverter" or "Mid/Side" module (the first
// byte chooses) the way a patch load does, then renders blocks of several lengths, mono and
// stereo, with and without a voice pitch and a note event, and through a voice clone. Whatever
// was loaded, every block has its length and finite samples.
#include <cstdint>

#include "FilterFuzzRig.h"
#include "modules/controllers/Inverter.h"
#include "modules/controllers/MidSide.h"
#include "modules/controllers/Mixer.h"
#include "modules/controllers/Stereo.h"

namespace {

CMachine* Make(int kind)
{
    switch (kind) {
    case 0: return new CMixer;
    case 1: return new CStereo;
    case 2: return new CInverter;
    default: return new CMidSide;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CMachine* m = Make(data[0] % 4);
    filterfuzz::LoadAndRender(m, data, size, [](CMachine*) { return true; });
    delete m;
    return 0;
}
