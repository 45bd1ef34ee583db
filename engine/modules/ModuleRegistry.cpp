// The module types in their fixed registry order. Saved patches store a box's candidate row,
// and rows follow this order: a row is never moved, inserted or removed. Each row is a
// CMachineProxy<class> of its module class (whose header is included below).
#include <cstring>

#include "InstrumentBank.h"
#include "MachineRegistry.h"
#include "ModuleCarry.h"
#include "PatchMachine.h"
#include "modules/controllers/Amplifier.h"
#include "modules/controllers/FM.h"
#include "modules/controllers/Frequency.h"
#include "modules/controllers/Inverter.h"
#include "modules/controllers/Keyboard.h"
#include "modules/controllers/MidSide.h"
#include "modules/controllers/Mixer.h"
#include "modules/controllers/Pattern.h"
#include "modules/controllers/Phase.h"
#include "modules/controllers/Pitch.h"
#include "modules/controllers/Scope.h"
#include "modules/controllers/Stereo.h"
#include "modules/controllers/Unison.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Limiter.h"
#include "modules/effects-dynamics/Maximizer.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/effects-dynamics/Clipper.h"
#include "modules/effects-dynamics/Distortion.h"
#include "modules/effects-dynamics/Folder.h"
#include "modules/effects/Chorus.h"
#include "modules/effects-dynamics/StereoEnhancer.h"
#include "modules/effects/Echo.h"
#include "modules/effects/Phaser.h"
#include "modules/effects/PitchShift.h"
#include "modules/effects/Repeater.h"
#include "modules/effects/Reverb.h"
#include "modules/filters/BigEQ.h"
#include "modules/filters/Comb.h"
#include "modules/filters/EQ3.h"
#include "modules/filters/Equalizer.h"
#include "modules/filters/Formant.h"
#include "modules/filters/ParamEQ.h"
#include "modules/filters/ResonantFilter.h"
#include "modules/filters/Shelving.h"
#include "modules/filters/kernels/FilterCode.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Input.h"
#include "modules/generators/Noise.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"
#include "modules/generators/Pad.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/ClockSignal.h"
#include "modules/modulators/ControlSignal.h"
#include "modules/modulators/Decay.h"
#include "modules/modulators/EnvFollow.h"
#include "modules/modulators/Envelope.h"
#include "modules/modulators/Hfo.h"
#include "modules/modulators/Lfo.h"
#include "modules/modulators/MidiControl.h"
#include "modules/modulators/SampleHold.h"
#include "modules/modulators/Shaper.h"
#include "modules/modulators/Step.h"
#include "modules/modulators/Velocity.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"

namespace {

// A real module class: one static factory per class.
template <class T>
CMachineProxyBase* Module(const char* name, const char* category)
{
    // The static belongs to the template instance, so there is one proxy for each class T, built
    // on the first call with the name and category of that call. A later call with the same T
    // would get the same proxy back and its arguments would be ignored. Rows 67 and 68 share the
    // name "SubPatch" but still get two proxies, because their classes differ.
    static CMachineProxy<T> proxy(name, category);
    // The pointer stays valid until static objects are destroyed at program exit, so a caller does
    // not own it and must not delete it.
    return &proxy;
}

// What a filter box carries over when its module switches between the resonant filters: the
// family is the eight types by name, their modes are named by the kernels they installed.
const char* const kResonantTypes[] = {"SVF", "Moog", "Acid", "MS20", "Zolzer", "SVF2", "Moog2", "SKF"};

// Membership goes by type name, not by class or registry row. The eight strings equal the names of
// rows 8 to 15 in RegisterModules, listed in another order, so renaming one of those modules means
// changing its entry in kResonantTypes too.
bool IsResonantFilter(const CMachine* machine)
{
    // strcmp needs two real strings, so a null machine or one without a type name is answered here
    // as not in the family.
    if (!machine || !machine->m_pszType) return false;
    // The whole name must match, case included: "SVF2" does not match "SVF", which is why both are
    // listed.
    for (const char* type : kResonantTypes)
        if (std::strcmp(machine->m_pszType, type) == 0) return true;
    return false;
}

// Returns the kernel's own m_szName without copying it, so the text is to be used while that
// kernel still holds it. Null stands for every case without a usable name: not a filter, entry out
// of range, no kernel, or an empty name.
const char* FilterModeName(CMachine* m, int entry)
{
    // The cast gives null both for a null machine and for one that is not a CFilter, so the next
    // line handles the two alike.
    CFilter* f = dynamic_cast<CFilter*>(m);
    // f is tested first because the later tests read through it. An entry must lie below the
    // filter's own count and also below kFilterModes: with a count of 4, entries 0 to 3 pass and 4
    // gives null.
    if (!f || entry < 0 || entry >= f->m_iFilterCount || entry >= kFilterModes) return nullptr;
    // Only the kernel at index 0 is read; its name stands for the whole entry.
    FilterCode* k = f->m_pFilters[entry][0];
    return k && k->m_szName[0] ? k->m_szName : nullptr;
}

// The initialisers are positional, so their order must follow the members of KModuleCarryHooks.
// The last one is the same limit that FilterModeName checks its entry against.
const KModuleCarryHooks kResonantCarry = {IsResonantFilter, FilterModeName, kFilterModes};

}   // namespace

// Calling this again would hand over the same proxy objects, since each Module<T> keeps a single
// static one.
void RegisterModules(CMachineRegistry& r)
{
    // The position in the array decides the row; the numbers in the comments are only labels. With
    // a new row put ahead of row 8, a stored 9 would mean "SVF" instead of "SVF2". The array
    // itself is gone on return, but the proxies it points to live on.
    CMachineProxyBase* const rows[] = {
        /*  0 */ Module<CLfo>("LFO", "Modulator"),
        /*  1 */ Module<CEnvelope>("ADSR", "Modulator"),
        /*  2 */ Module<CEnvelope2>("Envelope", "Modulator"),
        /*  3 */ Module<CStep>("Step", "Modulator"),
        /*  4 */ Module<CHFO>("HFO", "Modulator"),
        /*  5 */ Module<CDecay>("Decay", "Modulator"),
        /*  6 */ Module<CVelocity>("MidiTrig", "Modulator"),
        /*  7 */ Module<CMidiControl>("MidiData", "Modulator"),
        /*  8 */ Module<CStatevarFilter>("SVF", "Filter"),
        /*  9 */ Module<CStatevarFilter2>("SVF2", "Filter"),
        /* 10 */ Module<CSallenKeyFilter>("SKF", "Filter"),
        /* 11 */ Module<CZFilter>("Zolzer", "Filter"),
        /* 12 */ Module<CMoogFilter>("Moog", "Filter"),
        /* 13 */ Module<CMoogFilter2>("Moog2", "Filter"),
        /* 14 */ Module<C303Filter>("Acid", "Filter"),
        /* 15 */ Module<CKorgFilter>("MS20", "Filter"),
        /* 16 */ Module<COscillator>("Osc 1", "Generator"),
        /* 17 */ Module<COscillator2>("Osc 2", "Generator"),
        /* 18 */ Module<CSampler>("Sampler", "Generator"),
        /* 19 */ Module<CAdditive>("Additive", "Generator"),
        /* 20 */ Module<CPad>("Pad", "Generator"),
        /* 21 */ Module<CGranular>("Granular", "Generator"),
        /* 22 */ Module<CNoise>("Noise", "Generator"),
        /* 23 */ Module<CPitch>("NotePitch", "Controller"),
        /* 24 */ Module<CFrequency>("Frequency", "Controller"),
        /* 25 */ Module<CPhase>("Phase", "Controller"),
        /* 26 */ Module<CFM>("FM", "Controller"),
        /* 27 */ Module<CUnison>("Unison", "Controller"),
        /* 28 */ Module<CNotePattern>("Pattern", "Controller"),
        /* 29 */ Module<CAmplifier>("Amplifier", "Amplifier"),
        /* 30 */ Module<CMixer>("Mixer", "Amplifier"),
        /* 31 */ Module<CStereo>("Stereo", "Amplifier"),
        /* 32 */ Module<CEcho>("Delay", "Effect"),
        /* 33 */ Module<CReverb>("Reverb", "Effect"),
        /* 34 */ Module<CDistortion>("Distortion", "Effect"),
        /* 35 */ Module<CPhaser>("Phaser", "Effect"),
        /* 36 */ Module<CChorus>("Chorus", "Effect"),
        /* 37 */ Module<CFolder>("Folder", "Effect"),
        /* 38 */ Module<CEQ3>("EQ3", "Filter"),
        /* 39 */ Module<CEqualizer>("EQ10", "Filter"),
        /* 40 */ Module<CBigEQ>("EQ31", "Filter"),
        /* 41 */ Module<CCombFilter>("Comb", "Filter"),
        /* 42 */ Module<CAllpassFilter>("Allpass", "Filter"),
        /* 43 */ Module<CFormantFilter>("Formant", "Filter"),
        /* 44 */ Module<CShelvingFilter>("Shelving", "Filter"),
        /* 45 */ Module<CParamEQ>("Parametric", "Filter"),
        /* 46 */ Module<CCompressor>("Compressor", "Effect"),
        /* 47 */ Module<CMultiComp>("MultiComp", "Effect"),
        /* 48 */ Module<CPitchShift>("PitchShift", "Effect"),
        /* 49 */ Module<CBitMangler>("BitShuffle", "Effect"),
        /* 50 */ Module<CEnvFollow>("EnvFollow", "Modulator"),
        /* 51 */ Module<CSampleHold>("S&H", "Modulator"),
        /* 52 */ Module<CShaper>("Shaper", "Modulator"),
        /* 53 */ Module<CControlSignal>("Control", "Modulator"),
        /* 54 */ Module<CClockSignal>("Clock", "Modulator"),
        /* 55 */ Module<CStereoEnhancer>("PanSpread", "Effect"),
        /* 56 */ Module<CMaximizer>("Maximizer", "Effect"),
        /* 57 */ Module<CLimiter>("Limiter", "Effect"),
        /* 58 */ Module<CBoostFilter>("Boost", "Effect"),
        /* 59 */ Module<CClipper>("SoftClip", "Effect"),
        /* 60 */ Module<CInverter>("Inverter", "Amplifier"),
        /* 61 */ Module<CMidSide>("Mid/Side", "Amplifier"),
        /* 62 */ Module<CRepeater>("Repeater", "Effect"),
        /* 63 */ Module<CScope>("Scope", "Controller"),
        /* 64 */ Module<CKeyboard>("Keyboard", "Controller"),
        /* 65 */ Module<CInput>("Input", "Generator"),
        /* 66 */ Module<CInstrumentBank>("InsBank", "Instrument Bank"),
        /* 67 */ Module<CPatchMachineGenerator>("SubPatch", "Generator"),
        /* 68 */ Module<CPatchMachineEffect>("SubPatch", "Effect"),
    };
    // The array takes its size from the rows, 0 to 68, so a dropped or extra row stops the build.
    // Two swapped rows keep the count and still compile, so the order has to be checked by eye.
    static_assert(sizeof rows / sizeof rows[0] == kModuleTypeCount, "every module type has its row");
    // Goes through the array from the first row to the last, so the registry receives the types in
    // the order that saved patches rely on.
    for (CMachineProxyBase* p : rows) r.Register(p);
    // Passes the address of a namespace-level constant, which stays valid after this function
    // returns.
    SetModuleCarryHooks(&kResonantCarry);
}
