// A stand-in engine library for the binding tests. Built in four forms: a working one,
// one whose CreateSynth makes nothing, one without DestroySynth, and one that needs a
// function no library defines.
#include "FakeSynth.h"

#ifdef FAKE_UNRESOLVED_SYMBOL
extern "C" __attribute__((visibility("default"))) void FakeEngineFunctionNobodyDefines();
#endif

extern "C" {

MERVANE_EXPORT KSynth_Interface* CreateSynth(KServer_Interface* server, const char* dataPath)
{
#ifdef FAKE_UNRESOLVED_SYMBOL
    FakeEngineFunctionNobodyDefines();
#endif
#ifdef FAKE_CREATES_NOTHING
    (void)server;
    (void)dataPath;
    return nullptr;
#else
    FakeSynth* synth = new FakeSynth(server, dataPath);
    synth->toneLevel = 0.5f;
    return synth;
#endif
}

#ifndef FAKE_WITHOUT_DESTROY
MERVANE_EXPORT void DestroySynth(KSynth_Interface* synth)
{
    delete static_cast<FakeSynth*>(synth);
}
#endif
}
