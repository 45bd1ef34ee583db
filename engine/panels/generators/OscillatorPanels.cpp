// The panels of the two oscillators.
#include "Machine.h"
#include "SignalBuffer.h"
#include "gui/Display.h"
#include "gui/WaveControl.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"
#include "panels/generators/GeneratorPanels.h"

namespace {

constexpr const char* kWaveItems[] = {"Saw", "Square", "Tri", "Ramp", "Sine"};

constexpr auto kOscillatorRows = Rows(
    Knobs(6001,
          {Bind<&COscillator::m_pPW>, Bind<&COscillator::m_pPhase>, Bind<&COscillator::m_pDetune>,
           Bind<&COscillator::m_pFreq>}),
    Combo(6021, "wave", 9, kWaveItems, At(kGridCX | kGridX0, 84), At(kGridComboY), Bind<&COscillator::m_pWaveform>),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&COscillator::m_pTrigger>));

// Everything of Y2 but the knob pitches and the symbols a coordinate adds up.
int Oscillator2ComboShift(const PanelGrid& g)
{
    return 2 * g.KY0 + (g.U <= 20 ? 3 : 0);
}

constexpr PanelCoord kOsc2ComboY = PanelCoord{kGridT | kGridY0 | kGridCY, 0, 2, 0, -5, &Oscillator2ComboShift};

// The second knob row: 6008 "Ringmod" sits in column 1, 6006 and 6007 in columns 2 and 3.
constexpr auto kOscillator2Rows = Rows(
    Knobs(6001,
          {Bind<&COscillator2::m_pPW>, Bind<&COscillator2::m_pPhase>, Bind<&COscillator2::m_pTune>,
           Bind<&COscillator2::m_pFreq>, Bind<&COscillator2::m_pMix>}),
    Knob(6008, KnobColumn(1), KnobRow(1), Bind<&COscillator2::m_pRingmod>),
    Knob(6006, KnobColumn(2), KnobRow(1), Bind<&COscillator2::m_pTune2>),
    Knob(6007, KnobColumn(3), KnobRow(1), Bind<&COscillator2::m_pFreq2>),
    Combo(6021, "wave1", 9, kWaveItems, At(kGridX0 | kGridCX, 0, 8), kOsc2ComboY, Bind<&COscillator2::m_pWaveform>),
    Combo(6022, "wave2", 9, kWaveItems, At(kGridCX | kGridX0, 84), kOsc2ComboY, Bind<&COscillator2::m_pWaveform2>),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&COscillator2::m_pTrigger>),
    Switch(6152, "hsync", At(kGridSX | kGridX0, 80), At(kGridBottom), Bind<&COscillator2::m_pHardSync>));

// The idle tick of both oscillator panels: the controls, then the display. In the time view
// the display shows the oscillator's last finished preview (taken only while
// `previewWhenHidden` or the display is shown) and asks the module to render it again in its
// next block; the other views show the module's last output as every panel's display does.
template <class Osc>
void OscillatorIdle(CStandardComponent* panel, Osc* osc, bool previewWhenHidden)
{
    if (panel->m_iIdleGuard > 0) return;
    panel->m_iIdleGuard++;
    panel->CComponent::OnIdle();
    if (CDisplay* d = panel->m_pDisplay) {
        if (CWaveControl* v = d->m_pWave) {
            v->m_pCurrentControl = panel->m_pCurrentControl;
            v->m_fGain = 1.0f;
        }
        if (d->m_iMode == 0) {
            if (osc && (previewWhenHidden || d->m_bVisible))
                if (CSignalBuffer* preview = osc->TakePreview()) SetDisplayData(d, preview);
            if (osc) osc->m_bPreviewRequest = 1;
        } else {
            SetDisplayData(d, panel->m_pMachine ? panel->m_pMachine->DisplayOutput() : nullptr);
        }
    }
    panel->m_iIdleGuard--;
}

}   // namespace

int Oscillator2ComboY(const PanelGrid& g)
{
    return kOsc2ComboY.Resolve(g, true);
}

// The preview's handover is made as the panel comes, so that the render publishes the preview
// of its next block.
void COscillatorComponent::AttachMachine()
{
    CTablePanelOf<kOscillatorPanel>::AttachMachine();
    if (COscillator* osc = dynamic_cast<COscillator*>(m_pMachine)) osc->TakePreview();
}

void COscillator2Component::AttachMachine()
{
    CTablePanelOf<kOscillator2Panel>::AttachMachine();
    if (COscillator2* osc = dynamic_cast<COscillator2*>(m_pMachine)) osc->TakePreview();
}

void COscillatorComponent::OnIdle()
{
    COscillator* osc = dynamic_cast<COscillator*>(m_pMachine);
    OscillatorIdle(this, osc, false);
}

void COscillator2Component::OnIdle()
{
    COscillator2* osc = dynamic_cast<COscillator2*>(m_pMachine);
    OscillatorIdle(this, osc, true);
}

constexpr PanelSpec kOscillatorPanel = MakePanelSpec("Osc 1", 10, 6, 0, kOscillatorRows);
constexpr PanelSpec kOscillator2Panel = MakePanelSpec("Osc 2", 10, 9, 0, kOscillator2Rows);
