// The editor-panel factories: one row per panel. The static initialiser sorts the registry by
// name afterwards, so the order of the rows does not matter. A table panel's row takes its
// name from its spec; a panel of another kind names itself: Panel<CMyComponent>("MyName").
#include "ComponentRegistry.h"
#include "MsgBox.h"
#include "panels/controllers/ControllerPanels.h"
#include "panels/controllers/KeyboardPanel.h"
#include "panels/controllers/PatternPanel.h"
#include "panels/generators/GeneratorPanels.h"
#include "panels/filters/FilterPanels.h"
#include "panels/effects/EffectPanels.h"
#include "panels/effects-dynamics/DynamicsPanels.h"
#include "panels/modulators/ModulatorPanels.h"
#include "panels/samplers/SamplerPanels.h"
#include "panels/subpatch/SubPatchPanel.h"

namespace {

// Each T gets its own instantiation and so its own function-local static: one proxy per panel
// class, built on the first call and alive until the program ends. The returned pointer therefore
// stays valid after RegisterPanels has returned.
template <class T>
CComponentProxyBase* Panel(const char* name)
{
    // The name counts only when the static is first initialised. A second row for the same T under
    // another name would yield this same proxy with its first name, so one class cannot serve two
    // names this way.
    static CComponentProxy<T> proxy(name);
    return &proxy;
}

// Needs a static T::Spec(), as CTablePanelOf supplies; a class without one fails to compile here
// and has to use the overload that takes a name. Only the table is read, so no panel is built to
// learn its name.
template <class T>
CComponentProxyBase* Panel()
{
    return Panel<T>(T::Spec().name);
}

}   // namespace

// Works in two passes: the array initialiser builds every proxy, then the loop offers them to the
// registry one by one in row order.
void RegisterPanels(CComponentRegistry& registry)
{
    // Only this array of pointers is local; the proxies it points to are statics, so nothing
    // dangles when it goes out of scope.
    CComponentProxyBase* const rows[] = {
        Panel<CClockSignalComponent>(),
        Panel<CInputComponent>(),
        Panel<CNoiseComponent>(),
        Panel<COscillatorComponent>(),
        Panel<COscillator2Component>(),
        Panel<CPhaseComponent>(),
        Panel<CSampleHoldComponent>(),
        Panel<CVelocityComponent>(),
        Panel<CControlSignalComponent>(),
        Panel<CStereoComponent>(),
        Panel<CInverterComponent>(),
        Panel<CPitchComponent>(),
        Panel<CFrequencyComponent>(),
        Panel<CAmplifierComponent>(),
        Panel<CEnvFollowComponent>(),
        Panel<CMidSideComponent>(),
        Panel<CMixerComponent>(),
        Panel<COutputComponent>(),
        Panel<CDecayComponent>(),
        Panel<CMidiControlComponent>(),
        Panel<CEnvelopeComponent>(),
        Panel<CLfoComponent>(),
        Panel<CHfoComponent>(),
        Panel<CPatchComponent>("SubPatch"),   // both sub-patch module types
        Panel<CStandardFilterComponent>(),   // the eight resonant filters
        Panel<CCombFilterComponent>(),
        Panel<CAllpassFilterComponent>(),
        Panel<CFormantFilterComponent>(),
        Panel<CShelvingFilterComponent>(),
        Panel<CEQ3Component>(),
        Panel<CEqualizerComponent>(),
        Panel<CBigEQComponent>(),
        Panel<CParamEQComponent>(),
        Panel<CEchoComponent>(),
        Panel<CReverbComponent>(),
        Panel<CPhaserComponent>(),
        Panel<CChorusComponent>(),
        Panel<CPitchShiftComponent>(),
        Panel<CRepeaterComponent>(),
        // The dynamics and waveshaping effects, the stereo widener and the boost filter.
        Panel<CCompressorComponent>(),
        Panel<CMultiCompComponent>(),
        Panel<CLimiterComponent>(),
        Panel<CMaximizerComponent>(),
        Panel<CDistortionComponent>(),
        Panel<CFolderComponent>(),
        Panel<CClipperComponent>(),
        Panel<CStereoEnhancerComponent>(),
        Panel<CBoostFilterComponent>(),
        Panel<CBitManglerComponent>(),
        Panel<CFMComponent>(),
        Panel<CUnisonComponent>(),
        Panel<CScopeComponent>(),
        Panel<CKeyboardComponent>("Keyboard"),
        Panel<CShaperComponent>(),
        Panel<CEnvelope2Component>(),
        Panel<CSamplerComponent>(),
        Panel<CGranularComponent>(),
        Panel<CAdditiveComponent>(),
        Panel<CPadComponent>(),
        Panel<CNotePatternComponent>(),
        Panel<CStepComponent>(),
    };
    // Checked at compile time, so adding a row too many breaks the build. It counts only the rows
    // of this table, not entries registered elsewhere, which is why Register's result is still
    // tested below.
    static_assert(sizeof rows / sizeof rows[0] <= kComponentRegistryCapacity, "more panels than the registry holds");
    // A refused row is logged and the loop carries on, so one refusal does not keep the later
    // panels out.
    for (CComponentProxyBase* row : rows)
        if (!registry.Register(row)) DebugPrint("panel registry: \"%s\" refused", row ? row->GetName() : "(none)");
}
