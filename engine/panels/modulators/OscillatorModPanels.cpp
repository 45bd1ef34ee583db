// The panels of the oscillating modulators: the low-frequency oscillator and the audio-rate one
// that can follow the played note at a ratio.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Param.h"
#include "editor/CommandIds.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "modules/modulators/Hfo.h"
#include "modules/modulators/Lfo.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

// ---------------------------------------------------------------------------------------
// LFO

// "Kybd.Mode" 0 shows "Fade" on the third knob; any other value "Kybd".
bool KybdChosen(const CMachine* m)
{
    const auto* l = dynamic_cast<const CLfo*>(m);
    return l && l->m_pKybdMode && l->m_pKybdMode->m_fValue != 0.0f;
}
// The entry of the pair ("Kybd", "Fade") the third knob edits.
int KybdPick(const CMachine* m)
{
    return KybdChosen(m) ? 0 : 1;
}

// The wave combo lies right of the radio pair's captions; a wide LED column pushes it on.
int WaveComboShift(const PanelGrid& g)
{
    const int lead = (g.r(6) - g.X0) / 2;
    return g.r(28) + (lead > 0 ? lead : 0);
}

constexpr const char* kLfoWaveItems[] = {"Sine", "Tri", "Sqr", "Saw", "Rnd", "Rnd16"};

// The menu is four characters wide on cells up to 20 pixels, five on larger ones.
constexpr PanelRow kLfoWave = Combo(6021, "wave", 4, kLfoWaveItems, At(kGridX0 | kGridCX, 93).Plus(WaveComboShift),
                                    At(kGridComboY), Bind<&CLfo::m_pWaveform>);
constexpr int kLfoWideWaveWidth = 5;

constexpr auto kLfoRows =
    Rows(Knobs(6001, {Bind<&CLfo::m_pRate>, Bind<&CLfo::m_pAmount>}),
         Knob(6003, 2, Bind<&CLfo::m_pKybd>).Pair(Bind<&CLfo::m_pFade>, KybdPick), Knob(6004, 3, Bind<&CLfo::m_pPhase>),
         kLfoWave, Switch(6151, "trig", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CLfo::m_pTrigger>),
         Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CLfo::m_pBipolar>),
         Radio(6153, "fade", At(kGridSX | kGridX0, 49), At(kGridBottom), Bind<&CLfo::m_pKybdMode>, 0),
         Radio(6154, "kybd", At(kGridSX | kGridX0, 49), At(kGridUpper), Bind<&CLfo::m_pKybdMode>, 1),
         Switch(6155, "inv", At(kGridSX | kGridX0, 84), At(kGridUpper), Bind<&CLfo::m_pInv>),
         Switch(6156, "sync", At(kGridSX | kGridX0, 84), At(kGridBottom), Bind<&CLfo::m_pSync>));

// ---------------------------------------------------------------------------------------
// HFO

// The module follows the note at "Ratio" while "FM" is exactly 1, else runs at "Rate".
bool RatioChosen(const CMachine* m)
{
    const auto* h = dynamic_cast<const CHFO*>(m);
    return h && h->m_pFM && h->m_pFM->m_fValue == 1.0f;
}
int RatioPick(const CMachine* m)
{
    return RatioChosen(m) ? 1 : 0;
}

constexpr const char* kHfoWaveItems[] = {"Saw", "Square", "Tri", "Ramp", "Sine"};

// The first knob edits one parameter, "Rate" or "Ratio" (bound alone, see AttachMachine).
constexpr PanelRow kHfoRows[] = {
    Knob(6001, 0, Bind<&CHFO::m_pRate>).Pair(Bind<&CHFO::m_pRatio>, RatioPick),
    Knob(6002, 1, Bind<&CHFO::m_pAmount>),
    Knob(6003, 2, Bind<&CHFO::m_pFade>),
    Knob(6004, 3, Bind<&CHFO::m_pPhase>),
    Combo(6021, "wave", 8, kHfoWaveItems, At(kGridCX | kGridX0, 96), At(kGridComboY), Bind<&CHFO::m_pWaveform>),
    Switch(6151, "trig", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CHFO::m_pTrigger>),
    Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CHFO::m_pBipolar>),
    Switch(6153, "sync", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CHFO::m_pFM>),
    Switch(6154, "snap", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CHFO::m_pSnap>),
};

// log2 of a positive float from its bit pattern, with a parabola through the mantissa.
double FastLog2(float x)
{
    int32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const double v = double(bits) * (1.0 / 8388608.0) - 127.0;
    const double m = v - std::floor(v);
    return v + 0.346607 * (m - m * m);
}

int SwitchLit(CControl* c)
{
    auto* s = dynamic_cast<CSwitch*>(c);
    return s && s->m_pButton ? s->m_pButton->m_iFrame : 0;
}

}   // namespace

constexpr PanelSpec kLfoPanel = MakePanelSpec("LFO", 10, 6, 1, kLfoRows);
constexpr PanelSpec kHfoPanel = MakePanelSpec("HFO", 10, 6, 1, kHfoRows);

// ---------------------------------------------------------------------------------------
// LFO

CLfoComponent::CLfoComponent() : CTablePanelOf(6153, 6154, KybdChosen) {}

void CLfoComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CRadioPairPanel::CreatePanel(x, y, background, style, frame);
    if (Grid().U <= 20) return;
    // Larger cells: the same combo one character wider.
    delete m_pCombos[1];
    m_pCombos[1] = nullptr;
    PanelRow wide = kLfoWave;
    wide.comboWidth = kLfoWideWaveWidth;
    MakeControl(wide);
}

void CLfoComponent::OnSwitchCommand(uint32_t id)
{
    CRadioPairPanel::OnSwitchCommand(id);
    if (id != 6153 && id != 6154) return;
    CLfo* m = dynamic_cast<CLfo*>(m_pMachine);
    if (!m) return;
    // The third knob follows the choice at once, and so do the wires drawn to it.
    if (CControl* knob = ControlOf(6003))
        if (m->m_pKybd && m->m_pFade) knob->SetParams2(KybdPick(m), m->m_pKybd, m->m_pFade);
    if (m_pFrame) m_pFrame->InvalidateChildren();
    if (CComponent* canvas = dynamic_cast<CComponent*>(m_pInstrumentWindow)) canvas->InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// HFO

void CHfoComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    // The first knob holds the one parameter the module plays, nothing besides.
    CHFO* m = dynamic_cast<CHFO*>(m_pMachine);
    CControl* knob = ControlOf(6001);
    if (!m || !knob) return;
    CParam* p = RatioChosen(m) ? m->m_pRatio : m->m_pRate;
    if (p) knob->SetParam(p);
}

void CHfoComponent::OnSwitchCommand(uint32_t id)
{
    CHFO* m = dynamic_cast<CHFO*>(m_pMachine);
    if (!m) return;
    CControl* knob = ControlOf(6001);
    if (id == 6153 && m->m_pRate && m->m_pRatio && knob) {
        // The switch still holds the old "FM"; its LED the new state, which the base writes.
        const bool was = RatioChosen(m);
        const bool will = SwitchLit(ControlOf(6153)) != 0;
        CParam* from = was ? m->m_pRatio : m->m_pRate;
        CParam* to = will ? m->m_pRatio : m->m_pRate;
        // The copy is an edit verb: the audio thread does not walk a source list while it is
        // rewritten.
        if (from != to) CopyParamSettings(to, from);
        knob->SetParam(to);
        // The slot follows the knob: the patch window assigns it to the new parameter. An
        // index outside the slots (from a stored patch) sends nothing.
        const int k = to->m_iAutomationIndex;
        AssignSlotToControl(m_pInstrumentWindow, knob, k);
        if (m_pFrame) m_pFrame->InvalidateChildren();
        if (CComponent* canvas = dynamic_cast<CComponent*>(m_pInstrumentWindow)) canvas->InvalidateWires(false);
    }
    CTablePanel::OnSwitchCommand(id);
}

int CHfoComponent::FormatRatio(char* text, int size, float ratio, bool snap)
{
    if (!text || size <= 0) return 0;
    const float c = std::fabs(ratio) * 31.0f;
    const float q = snap ? std::floor(c + 1.5f) : c + 1.0f;
    return std::snprintf(text, size_t(size), ratio >= 0.0f ? "%2.2f/1" : "1/%2.2f", double(q));
}

int CHfoComponent::FormatRate(char* text, int size, float rate, bool snap)
{
    if (!text || size <= 0) return 0;
    const float f = std::exp2(16.0f * rate - 8.0f);
    double hz = double(f) * 65.4064;
    if (snap) {
        // The nearest semitone of a 440 Hz tuning.
        const double n = std::floor(12.0 * FastLog2(f * 4.7568293f) + 0.5);
        hz = 13.75 * std::exp2(n / 12.0);
    }
    return std::snprintf(text, size_t(size), "%5.2fHz", hz);
}

bool CHfoComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6001) return false;
    CHFO* m = dynamic_cast<CHFO*>(m_pMachine);
    CParam* p = control ? control->GetParam() : nullptr;
    if (!m || !p || !m->m_pSnap) return false;
    const float snap = m->m_pSnap->m_fValue;
    char hint[96];
    if (p == m->m_pRatio) {
        FormatRatio(hint, int(sizeof hint), p->m_fValue, snap == 1.0f);
        char label[128];
        std::snprintf(label, sizeof label, "%s%s|", "M/CRatio:", hint);
        ReportParamEdit(true, control, "%s%3d", label, p->GetValue());
        return true;
    }
    if (p != m->m_pRate) return false;
    FormatRate(hint, int(sizeof hint), p->m_fValue, snap > 0.0f);
    ReportParamEdit(true, control, "%s%3d", FormatParamLabel(control, hint), p->GetValue());
    return true;
}
