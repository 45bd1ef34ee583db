// The "Unison" panel: two knob rows, the spread-mode, octave and chord combos, the dry/wet
// slider, the spread law as a radio pair, a monitor mode in which the display draws the
// voices' spread, and a warning while the module has to refuse voices.
#include <cstdio>

#include "Param.h"
#include "gui/Display.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Unison.h"
#include "panels/VoiceWarning.h"
#include "panels/controllers/ControllerPanels.h"

namespace {

// The combo row below the two knob rows (four pixels lower on 20-pixel cells) and the
// combos' shift q.
int UnisonComboY(const PanelGrid& g)
{
    return g.T + g.Y0 + g.CY + 2 * g.KY + 2 * g.KY0 - 2 + (g.U == 20 ? 4 : 0);
}
int ComboShift(const PanelGrid& g)
{
    return (4 * g.U + 10) / 40 + 8;
}
int OctComboX(const PanelGrid& g)
{
    return g.X0 + g.CX + ComboShift(g) + g.r(4) + g.r(56);
}
int ChordComboX(const PanelGrid& g)
{
    return g.X0 + g.CX + ComboShift(g) + g.r(105);
}
// The mix slider under the level slider.
int LevelSliderX(const PanelGrid& g)
{
    return g.LevelSliderX();
}
int MixSliderY(const PanelGrid& g)
{
    return g.D + g.Y0 + g.KY0 + g.r(6) + 2 * g.SLY + SkinMetrics::SliderHeight;
}

// The module detunes exponentially at a law of exactly 0, linearly at anything else.
bool LinearLaw(const CMachine* m)
{
    const auto* u = dynamic_cast<const CUnison*>(m);
    return !(u && u->m_pLaw && u->m_pLaw->m_fValue == 0.0f);
}

constexpr const char* kModeItems[] = {"Symmetric", "Straight", "Mirror", "Super"};
constexpr const char* kOctItems[] = {"Off", "Oct+1", "Oct+2", "Oct+3"};
constexpr const char* kChordItems[] = {"Off", "P5", "Maj", "Min"};

constexpr auto kUnisonRows = Rows(
    Knobs(6001, {Bind<&CUnison::m_pDetune>, Bind<&CUnison::m_pVol>, Bind<&CUnison::m_pStereo>}),
    Knob(6004, 3, Bind<&CUnison::m_pVoicesParam>).Stepped(),
    Knobs(6005,
          {Bind<&CUnison::m_pPhase>, Bind<&CUnison::m_pLfo>, Bind<&CUnison::m_pSpreadCurve>, Bind<&CUnison::m_pKybd>},
          1),
    Combo(6021, "mode", 9, kModeItems, At(kGridX0 | kGridCX, 0, 8), At(0).Plus(UnisonComboY), Bind<&CUnison::m_pMode>),
    Combo(6022, "Oct", 6, kOctItems, At(0).Plus(OctComboX), At(0).Plus(UnisonComboY), Bind<&CUnison::m_pOct>),
    Combo(6023, "Chord", 6, kChordItems, At(0).Plus(ChordComboX), At(0).Plus(UnisonComboY), Bind<&CUnison::m_pChord>),
    Slider(6172, At(0).Plus(LevelSliderX), At(0).Plus(MixSliderY), Bind<&CUnison::m_pMix>),
    Radio(6152, "lin", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CUnison::m_pLaw>, 1),
    Radio(6151, "exp", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CUnison::m_pLaw>, 0),
    Switch(6153, "anti", At(kGridSX | kGridX0, 36), At(kGridBottom), Bind<&CUnison::m_pAntiPhase>),
    Switch(6154, "antip.lfo", At(kGridSX | kGridX0, 36), At(kGridUpper), Bind<&CUnison::m_pAntiPhaseLfo>),
    Switch(6156, "invert", At(kGridSX | kGridX0, 96), At(kGridBottom), Bind<&CUnison::m_pInvert>),
    Switch(6155, "monitor", At(kGridSX | kGridX0, 96), At(kGridUpper), Bind<&CUnison::m_pMonitor>));

}   // namespace

constexpr PanelSpec kUnisonPanel = MakePanelSpec("Unison", 10, 10, 2, kUnisonRows);

CUnisonComponent::CUnisonComponent() : CTablePanelOf(6151, 6152, LinearLaw), m_bVoiceWarning(0) {}

void CUnisonComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CRadioPairPanel::CreatePanel(x, y, background, style, frame);
    m_bVoiceWarning = 0;
    // The spread picture uses the module's own spread values (chords included).
    if (m_pDisplay && m_pDisplay->m_pWave) m_pDisplay->m_pWave->m_pfnSpread = &CUnison::SpreadForView;
}

void CUnisonComponent::AttachMachine()
{
    CRadioPairPanel::AttachMachine();
    m_bVoiceWarning = 0;
}

void CUnisonComponent::OnIdle()
{
    if (m_iIdleGuard > 0) return;
    m_iIdleGuard++;
    CComponent::OnIdle();
    CUnison* m = dynamic_cast<CUnison*>(m_pMachine);
    CSignalBuffer* out = m_pMachine ? m_pMachine->DisplayOutput() : nullptr;
    if (CDisplay* d = m_pDisplay) {
        CWaveControl* v = d->m_pWave;
        if (v) {
            v->m_pCurrentControl = m_pCurrentControl;
            v->m_fGain = 1.0f;
        }
        if (v && m && m->m_pMonitor && m->m_pMonitor->m_fValue == 1.0f) {
            // Monitoring: the view draws the voices' spread from the module.
            v->m_pUnison = m;
            v->m_pfnSpread = &CUnison::SpreadForView;
            v->m_iMode = CWaveControl::kUnison;
            v->Redraw();
            d->SetSignalData(out);
            d->RefreshDisplay();
        } else {
            // Back to the view the display's mode switches chose.
            if (v && v->m_iMode == CWaveControl::kUnison && d->m_iMode != CWaveControl::kUnison) v->m_iMode = d->m_iMode;
            SetDisplayData(d, out);
        }
    }
    PollMachine();
    m_iIdleGuard--;
}

void CUnisonComponent::PollMachine()
{
    CUnison* m = dynamic_cast<CUnison*>(m_pMachine);
    PollVoiceWarning(m_pDisplay, m_bVoiceWarning, m && m->m_bOverflow, 128);
}
