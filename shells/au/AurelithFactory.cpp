// Aurelith's one export: the factory that hosts call to make the unit.
#include "AurelithPlugin.h"

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
VelmoraAUFactory(const AudioComponentDescription* description)
{
    return ausdk::AUMIDIEffectFactory<VelmoraAU>(description);
}
