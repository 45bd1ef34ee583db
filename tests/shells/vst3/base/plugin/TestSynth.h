#pragma once
// A small plug-in on the VST 3 base for the tests: a sine synthesizer that also passes its
// main input and a share of its side-chain input, with a gain, a program list whose
// program-change parameter loads presets, a read-only and a hidden parameter, MIDI mapping
// and MIDI learn. Everything it renders is sample-exact whatever the host's block size.
#include "FObject.h"
#include "PluginFactory.h"
#include "SingleComponentEffect.h"
#include "UpdateHandler.h"

namespace testsynth {

using namespace Steinberg;
using namespace Steinberg::Vst;

enum ParamIds : ParamID {
    kProgramId = 0,   // the program list's program-change parameter
    kGainId = 1,   // −48 … +12 dB
    kSideMixId = 2,   // 0 … 1
    kSynthOnId = 3,   // off/on
    kPeakId = 4,   // read-only
    kHiddenId = 5,   // hidden
};

class TestSynth : public SingleComponentEffect, public UpdateHandler, public IMidiMapping, public IMidiLearn {
public:
    TestSynth();
    static FUnknown* create(void*);

    tresult queryInterface(const TUID iid, void** obj) override;
    VST3_DELEGATE_REFCOUNT(SingleComponentEffect)

    tresult initialize(FUnknown* context) override;
    tresult terminate() override;
    tresult setActive(TBool state) override;
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult process(ProcessData& data) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    tresult triggerUpdates(FUnknown* object, int32 message) override;

    tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber cc, ParamID& id) override;
    tresult onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber cc) override;

    static const int kVoices = 8;

private:
    struct Voice {
        int pitch = -1;
        int channel = 0;
        double phase = 0., step = 0., level = 0., velocity = 0.;
        bool releasing = false;
        uint64_t age = 0;
    };
    void applyChange(ParamID id, ParamValue value);
    void noteOn(int channel, int pitch, float velocity);
    void noteOff(int channel, int pitch);
    float renderSynth();
    void loadProgram(int program);

    // What the processor uses (normalised values).
    double m_gain = 0.8, m_sideMix = 0., m_synthOn = 1.;
    int m_program = 0;
    Voice m_voices[kVoices];
    uint64_t m_noteCounter = 0;
};

}   // namespace testsynth
