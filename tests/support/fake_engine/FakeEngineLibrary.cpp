// The stand-in engine (FakeEngine.h) as an engine library that a shell or the host tool loads at
// run time. Its compile definitions choose the form (fake_engine_library() in tests/CMakeLists.txt):
//   FAKE_TONE=level           a 1 kHz tone of this level on top of the input, each engine its
//                             own journal (the binding tests of the shared shell code)
//   FAKE_CREATES_NOTHING      CreateSynth makes nothing
//   FAKE_WITHOUT_DESTROY      no DestroySynth
//   FAKE_UNRESOLVED_SYMBOL    needs a function no library defines
//   FAKE_PLUGIN               chords, patches and storage, all engines on the one journal that
//                             FakeEngineJournalOf() hands to the test (the plug-in tests)
//   FAKE_HOST                 the last note, reports of i / 127, the journal written to
//                             "engine-calls.txt" in the data folder (the host tool's tests)
#include "FakeEngine.h"

#ifdef FAKE_UNRESOLVED_SYMBOL
extern "C" __attribute__((visibility("default"))) void FakeEngineFunctionNobodyDefines();
#endif

namespace {

FakeEngineJournal* SharedJournal()
{
    static FakeEngineJournal journal;
    return &journal;
}

}   // namespace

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
    FakeEngineOptions options;
    FakeEngineJournal* journal = nullptr;
#ifdef FAKE_TONE
    options.toneLevel = FAKE_TONE;
#endif
#ifdef FAKE_PLUGIN
    options.notes = FakeNotes::kChord;
    options.programs = FakePrograms::kPatch;
    options.measureSilence = true;
    options.calls = kFakePatchCalls;
    journal = SharedJournal();
#endif
#ifdef FAKE_HOST
    options.notes = FakeNotes::kLastNote;
    options.programs = FakePrograms::kRamp;
    options.sideChainToOutput = true;
    options.chatter = true;
    options.version = "fake-1";
    options.calls = kFakeTransportCalls | kFakeMidiCalls | kFakeSettingCalls | kFakePatchCalls;
    options.logFile = std::string(dataPath ? dataPath : ".") + "/engine-calls.txt";
#endif
    return new FakeEngine(server, dataPath, options, journal);
#endif
}

#ifndef FAKE_WITHOUT_DESTROY
MERVANE_EXPORT void DestroySynth(KSynth_Interface* synth)
{
    delete static_cast<FakeEngine*>(synth);
}
#endif

MERVANE_EXPORT FakeEngineJournal* FakeEngineJournalOf()
{
    return SharedJournal();
}
}
