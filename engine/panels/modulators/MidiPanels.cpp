// The panels of the note- and MIDI-driven modulators: decay, note trigger, MIDI data.
#include <cmath>
#include <cstdio>

#include "HostTiming.h"
#include "Param.h"
#include "gui/Controls.h"
#include "modules/modulators/Decay.h"
#include "modules/modulators/MidiControl.h"
#include "modules/modulators/Velocity.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

constexpr const char* kDecayWaveItems[] = {"Linear", "Exp", "Log"};

// The loop is the fourth knob and so has the number 6004, which OnControlChange tests. Moving a
// knob in this list changes the numbers of those after it.
constexpr auto kDecayRows = Rows(
    Knobs(6001, {Bind<&CDecay::m_pDecay>, Bind<&CDecay::m_pAmount>, Bind<&CDecay::m_pDelay>, Bind<&CDecay::m_pLoop>}),
    Combo(6021, "wave", 8, kDecayWaveItems, At(kGridCX | kGridX0, 96), At(kGridComboY), Bind<&CDecay::m_pWaveform>),
    Switch(6151, "trig", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CDecay::m_pTrigger>),
    Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CDecay::m_pBipolar>),
    Switch(6153, "sync", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CDecay::m_pSync>),
    Switch(6154, "inv", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CDecay::m_pInv>));

// The control numbers repeat from panel to panel, so a number means something only together with
// its panel. This panel has no combo.
constexpr auto kVelocityRows =
    Rows(Knobs(6001,
               {Bind<&CVelocity::m_pNote>, Bind<&CVelocity::m_pVelocity>, Bind<&CVelocity::m_pMix>,
                Bind<&CVelocity::m_pAmount>}),
         Switch(6151, "trig", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CVelocity::m_pTrigger>),
         Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CVelocity::m_pBipolar>),
         Switch(6153, "ramp", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CVelocity::m_pRamp>),
         Switch(6154, "inv", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CVelocity::m_pInv>));

// The type combo sits a little further right on wide cells.
int TypeComboShift(const PanelGrid& g)
{
    // Up to a unit of 20 the combo moves by the scaled 4, above that by the scaled 14.
    return g.U <= 20 ? g.r(4) : g.r(14);
}

constexpr const char* kMidiTypeItems[] = {"Pitchbend", "Controller", "Aftertouch", "Timbre", "Manual"};

// Bipolar is 6151 in the bottom row here, while the two panels above have it as 6152 in the upper
// row. OnIdle relies on the control number being knob 6002 and the type being combo 6021.
constexpr auto kMidiControlRows =
    Rows(Knobs(6001,
               {Bind<&CMidiControl::m_pValue>, Bind<&CMidiControl::m_pControl>, Bind<&CMidiControl::m_pBias>,
                Bind<&CMidiControl::m_pSmooth>}),
         Combo(6021, "type", 10, kMidiTypeItems, At(kGridCX | kGridX0, 77).Plus(TypeComboShift), At(kGridComboY),
               Bind<&CMidiControl::m_pType>),
         Switch(6151, "bipolar", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CMidiControl::m_pBipolar>),
         Switch(6152, "link2next", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CMidiControl::m_pMidiLearn>),
         Switch(6153, "inv", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CMidiControl::m_pInv>),
         Switch(6154, "delta", At(kGridSX | kGridX0, 60), At(kGridUpper), Bind<&CMidiControl::m_pDelta>));

}   // namespace

constexpr PanelSpec kDecayPanel = MakePanelSpec("Decay", 10, 6, 1, kDecayRows);
constexpr PanelSpec kVelocityPanel = MakePanelSpec("MidiTrig", 10, 6, 1, kVelocityRows);
constexpr PanelSpec kMidiControlPanel = MakePanelSpec("MidiData", 10, 6, 1, kMidiControlRows);

// ---------------------------------------------------------------------------------------
// Decay

int CDecayComponent::FormatLoop(char* text, int size, float loop, int sampleRate, float stepLength)
{
    // With no room to write, nothing is formatted and the length is 0. Otherwise the result is
    // snprintf's, which may exceed the buffer if the text was cut.
    if (!text || size <= 0) return 0;
    // The rate and step length as the main thread last saw them; an unset word counts as
    // the default, so nothing here divides by zero.
    const double R = sampleRate > 0 ? double(sampleRate) : double(kDefaultSampleRate);
    const double S = stepLength > 0.0f && std::isfinite(stepLength) ? double(stepLength)
                                                                      : double(DefaultStepLength(int(R), kDefaultTempo));
    const double L = std::isfinite(loop) ? double(loop) : 0.0;
    // The loop counts whole sixteenths of a step over at most two seconds.
    const double g = S / 16.0;
    // The number of loop units that fit into two seconds. At 48000 Hz with a step of 6000 samples,
    // g is 375 and 96000 / 375 gives 256 units.
    const double units = std::floor(2.0 * R / g);
    // The square gives short loops finer control, and the floor keeps whole units. A loop of 0.5
    // gives 0.25 * 256 = 64 units or 24000 samples, shown as "(16.00/16x:500ms)". A loop of 0.05
    // gives 0.64, which drops to 0 and shows "(OFF)".
    const double b = std::floor(L * L * units) * g;
    if (b != 0.0) return std::snprintf(text, size_t(size), "(%1.2f/16x:%3.0fms)", b / (S / 4.0), 1000.0 * b / R);
    return std::snprintf(text, size_t(size), "(OFF)");
}

bool CDecayComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6004) return false;
    CDecay* m = dynamic_cast<CDecay*>(m_pMachine);
    // The sync parameter is needed as well, since it decides which text is shown.
    if (!m || !m->m_pLoop || !m->m_pSync) return false;
    // Without sync, the loop counts as switched off when its square is below 0.00001, which is a
    // knob value under about 0.0032.
    const float loop = m->m_pLoop->m_fValue;
    // A free-running loop shows the plain value; a synchronised or switched-off one its length.
    if (m->m_pSync->m_fValue != 1.0f && !(loop * loop < 0.00001f)) return false;
    char length[64];
    FormatLoop(length, int(sizeof length), loop, g_iSampleRate, g_fStepLength);
    char label[96];
    // The label ends up as, for example, "Loop:(OFF)|", and the knob's value follows it.
    std::snprintf(label, sizeof label, "%s%s|", "Loop:", length);
    ReportParamEdit(true, control, "%s%3d", label, m->m_pLoop->GetValue());
    return true;
}

// ---------------------------------------------------------------------------------------
// MidiData

void CMidiControlComponent::OnIdle()
{
    // The base's idle work runs first and on each call, whether or not a controller was learned.
    CTablePanel::OnIdle();
    CMidiControl* m = dynamic_cast<CMidiControl*>(m_pMachine);
    if (!m || !m->TakeLearned()) return;
    // The learned controller and type, shown at once.
    if (CControl* knob = ControlOf(6002)) {
        // Learning changes the parameters in the module, not through the controls, so knob and
        // combo are given their parameters again to show the new values.
        if (m->m_pControl) knob->SetParam(m->m_pControl);
        knob->Redraw();
    }
    if (CControl* combo = ControlOf(6021))
        if (m->m_pType) combo->SetParam(m->m_pType);
}
