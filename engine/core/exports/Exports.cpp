// The engine library's two exports, the only symbols it makes visible.
#include "KSynth.h"

extern "C" {

MERVANE_EXPORT KSynth_Interface* CreateSynth(KServer_Interface* server, const char* dataPath)
{
    return KSynthCreate(server, dataPath);
}

MERVANE_EXPORT void DestroySynth(KSynth_Interface* synth)
{
    KSynthDestroy(synth);
}

}   // extern "C"
