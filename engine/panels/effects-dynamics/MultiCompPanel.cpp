// The three-band compressor's panel: the band gains, the crossovers and the final gain on knobs
// of their own, six knobs that edit the band the "Band" combo selects, the "Peak"/"RMS" pair, the
// "Comp"/"Bypass"/"Mute" choice of the selected band, and the multiband display, in which a
// press picks a band and a vertical drag steps its gain.
#include <cmath>
#include <cstdint>
#include <new>

#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/MultiCompControl.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "panels/effects-dynamics/DynamicsPanels.h"

namespace {

enum : int {
    kBandCombo = 6021,
    kSolo = 6153,
    kFirstGainKnob = 6001,   // 6001-6003: "Low", "Mid", "High"
    kFirstBandKnob = 6008,   // 6008-6013: the selected band's Attack .. MakeUp
    kBandKnobs = 6,
};

// Gain steps of a drag: 48 to the unit.
constexpr float kGainSteps = 48.0f;

// The multiband display's left edge: A = 10 U - 3 X0 / 4.
int DisplayLeft(const PanelGrid& g)
{
    return 10 * g.U - (3 * g.X0) / 4;
}

// The y of the right-hand knob row: R2 = T + Y0 + KY - U - U / 5.
int RightRowY(const PanelGrid& g)
{
    return g.T + g.Y0 + g.KY - g.U - g.U / 5;
}

// The x of the rightmost knob, RX = 30 U - X0 - KX, and of the two left of it.
template <int Left>
int RightKnobX(const PanelGrid& g)
{
    return 30 * g.U - g.X0 - g.KX - Left * g.KX;
}

// Band knob k sits at A + X0 + k KX.
template <int K>
int BandKnobX(const PanelGrid& g)
{
    return DisplayLeft(g) + g.X0 + K * g.KX;
}

// The band-mode switch column, centred in what the band knobs leave of the display's width.
int ModeSwitchX(const PanelGrid& g)
{
    const int a = DisplayLeft(g);
    const int gw = SkinMetrics::DisplayGlyphWidth;
    return a + (30 * g.U - 2 * g.X0 - 9 * g.KX - a - g.SW - 7 * gw) / 2 + g.X0 + 6 * g.KX;
}

// Band-mode switch k below the top of the knob row: R2 + SH / 2 + k (SH - 1).
template <int K>
int ModeSwitchY(const PanelGrid& g)
{
    return RightRowY(g) + g.SH / 2 + K * (g.SH - 1);
}

// Parameter K of the band "Band" selects (held to 0..2).
template <int K>
CParam* SelectedBandParam(CMachine* m)
{
    CMultiComp* c = dynamic_cast<CMultiComp*>(m);
    return c ? c->m_pBand[c->SelectedBand()][K] : nullptr;
}

constexpr const char* kBandItems[] = {"Low", "Mid", "High"};

constexpr PanelCoord kRightRow = At(0).Plus(RightRowY);

constexpr auto kMultiCompRows = Rows(
    Knobs(6001,
          {Bind<&CMultiComp::m_pLow>, Bind<&CMultiComp::m_pMid>, Bind<&CMultiComp::m_pHigh>,
           Bind<&CMultiComp::m_pAmount>}),
    Combo(kBandCombo, "Band", 10, kBandItems, At(kGridCX | kGridX0, 96, -10), At(kGridComboY),
          Bind<&CMultiComp::m_pBandSelect>),
    Radio(6151, "Peak", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CMultiComp::m_pMode>, 0),
    Radio(6152, "RMS", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CMultiComp::m_pMode>, 1),
    Switch(kSolo, "Solo", At(kGridSX | kGridX0, 40), At(kGridBottom), Bind<&CMultiComp::m_pSolo>),
    Switch(6154, "Link", At(kGridSX | kGridX0, 40), At(kGridUpper), Bind<&CMultiComp::m_pLink>),
    Knob(6005, At(0).Plus(RightKnobX<2>), kRightRow, Bind<&CMultiComp::m_pFreq1>),
    Knob(6006, At(0).Plus(RightKnobX<1>), kRightRow, Bind<&CMultiComp::m_pFreq2>),
    Knob(6007, At(0).Plus(RightKnobX<0>), kRightRow, Bind<&CMultiComp::m_pGain>),
    Knob(6008, At(0).Plus(BandKnobX<0>), kRightRow, SelectedBandParam<CMultiComp::kAttack>),
    Knob(6009, At(0).Plus(BandKnobX<1>), kRightRow, SelectedBandParam<CMultiComp::kRelease>),
    Knob(6010, At(0).Plus(BandKnobX<2>), kRightRow, SelectedBandParam<CMultiComp::kRatio>),
    Knob(6011, At(0).Plus(BandKnobX<3>), kRightRow, SelectedBandParam<CMultiComp::kThres>),
    Knob(6012, At(0).Plus(BandKnobX<4>), kRightRow, SelectedBandParam<CMultiComp::kKnee>),
    Knob(6013, At(0).Plus(BandKnobX<5>), kRightRow, SelectedBandParam<CMultiComp::kMakeUp>),
    // The selected band's "Toggle": lit from its value, written quietly.
    Radio(6155, "Comp", At(0).Plus(ModeSwitchX), At(0).Plus(ModeSwitchY<0>), SelectedBandParam<CMultiComp::kToggle>, 0),
    Radio(6156, "Bypass", At(0).Plus(ModeSwitchX), At(0).Plus(ModeSwitchY<1>), SelectedBandParam<CMultiComp::kToggle>,
          1),
    Radio(6157, "Mute", At(0).Plus(ModeSwitchX), At(0).Plus(ModeSwitchY<2>), SelectedBandParam<CMultiComp::kToggle>,
          2));

// A band's gain after a drag step: w + d on the 1/48 grid, within -1..1. A stored gain that is
// no number counts as 0.
float SteppedGain(float w, float d)
{
    if (!std::isfinite(w)) w = 0.0f;
    float v = std::floor((w + d) * kGainSteps + 0.5f) / kGainSteps;
    if (!(v >= -1.0f)) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    return v;
}

}   // namespace

constexpr PanelSpec kMultiCompPanel = MakePanelSpec("MultiComp", 30, 6, 4, kMultiCompRows);

CMultiCompComponent::CMultiCompComponent() : m_pBands(nullptr), m_lStartMs(0) {}

CMultiCompComponent::~CMultiCompComponent()
{
    delete m_pBands;
    m_pBands = nullptr;
}

void CMultiCompComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    m_lStartMs = g_lGuiClockMs;
    CTablePanel::CreatePanel(x, y, background, style, frame);
}

void CMultiCompComponent::CreateDisplay(int skin)
{
    CTablePanel::CreateDisplay(skin);
    delete m_pBands;
    m_pBands = nullptr;
    // The multiband display fills the right 20 cells, before any control is made.
    const PanelGrid g = PanelGrid::Current(m_pDisplay ? m_pDisplay->m_iHeight : 0, m_iPanelHeight);
    const int e = m_bDisplayExpanded ? 1 : 0;
    int w = 20 * g.U - g.X0;
    if (w < 0) w = 0;
    m_pBands = new (std::nothrow) CMultiCompDisplay(DisplayLeft(g), g.Y0, w, (2 * e + 2) * g.U, 0, this);
    if (m_pBands && m_pBands->m_pBands) {
        // The editor's steps come straight to this panel as 9603.
        m_pBands->m_pBands->m_pOwner = nullptr;
        m_pBands->m_pBands->m_pCallbackTarget = this;
    }
}

void CMultiCompComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    CMultiComp* m = dynamic_cast<CMultiComp*>(m_pMachine);
    CMultiCompControl* bands = m_pBands ? m_pBands->m_pBands : nullptr;
    if (bands) {
        if (m) {
            CParam* toggles[CMultiComp::kBands];
            for (int b = 0; b < CMultiComp::kBands; b++) toggles[b] = m->m_pBand[b][CMultiComp::kToggle];
            bands->SetModule(m, m->m_pFreq1, m->m_pFreq2);
            bands->SetBandParams(m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pBandSelect, m->m_pSolo, toggles);
            bands->SetMeters(m->m_fMeterLevel, m->m_bMeterValid);
        } else {
            bands->SetModule(nullptr, nullptr, nullptr);
            bands->SetBandParams(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            bands->SetMeters(nullptr, nullptr);
        }
    }
    if (!m) return;
    // The band knobs hold all three bands and edit the selected one.
    const int b = m->SelectedBand();
    for (int k = 0; k < kBandKnobs; k++)
        if (CControl* knob = ControlOf(kFirstBandKnob + k))
            if (m->m_pBand[0][k] && m->m_pBand[1][k] && m->m_pBand[2][k])
                knob->SetParams3(unsigned(b), m->m_pBand[0][k], m->m_pBand[1][k], m->m_pBand[2][k]);
}

bool CMultiCompComponent::OnControlChange(CControl*, int)
{
    if (m_pBands) m_pBands->Redraw();
    return false;
}

void CMultiCompComponent::OnComboCommand(uint32_t id)
{
    CTablePanel::OnComboCommand(id);
    if (int(id) != kBandCombo) return;
    // Another band: the band knobs and the band-mode switches follow it, and so do the wires.
    AttachMachine();
    if (m_pFrame) {
        m_pFrame->InvalidateChildren();
        if (CComponent* canvas = dynamic_cast<CComponent*>(m_pFrame->m_pParent)) canvas->InvalidateWires(false);
    }
}

void CMultiCompComponent::OnSwitchCommand(uint32_t id)
{
    CMultiComp* m = dynamic_cast<CMultiComp*>(m_pMachine);
    if (!m) return;
    CTablePanel::OnSwitchCommand(id);
    // "Solo" off ends the LED's blinking.
    if (int(id) == kSolo && m->m_pSolo && m->m_pSolo->m_fValue == 0.0f)
        if (CSwitch* s = dynamic_cast<CSwitch*>(ControlOf(kSolo)))
            if (s->m_pButton) s->m_pButton->SetState(0);
}

int CMultiCompComponent::OnCallback(int id, int value)
{
    if (uint32_t(id) != kMultiCompEditorId) return CTablePanel::OnCallback(id, value);
    CMultiComp* m = dynamic_cast<CMultiComp*>(m_pMachine);
    CMultiCompControl* bands = m_pBands ? m_pBands->m_pBands : nullptr;
    if (!m || !bands) return 0;
    const int b = bands->m_iSelectedBand;
    const float d = bands->m_fDragStep;
    if (b < 0 || b >= CMultiComp::kBands || !std::isfinite(d)) return 0;
    // The picked band becomes the selected one, as if chosen in the combo.
    if (CCombo* combo = dynamic_cast<CCombo*>(ControlOf(kBandCombo)))
        if (combo->m_iSelected != b) combo->SetValueNotify(float(b));
    CControl* knob = ControlOf(kFirstGainKnob + b);
    CParam* p = knob ? knob->GetParam() : nullptr;
    if (!p) return 0;
    p->m_bUserChanged = 1;
    knob->SetValueNotify(SteppedGain(p->m_fValue, d));
    return 0;
}

void CMultiCompComponent::OnIdle()
{
    if (m_iIdleGuard > 0) return;
    m_iIdleGuard++;
    CComponent::OnIdle();
    CMultiComp* m = dynamic_cast<CMultiComp*>(m_pMachine);
    // While soloed the LED's other state shows in the second half of every second; once "Solo"
    // is off (from outside too) the LED is plainly dark.
    CSwitch* solo = dynamic_cast<CSwitch*>(ControlOf(kSolo));
    if (m && m->m_pSolo && solo && solo->m_pButton) {
        if (m->m_pSolo->m_fValue != 0.0f)
            solo->m_pButton->SetAltState(uint32_t(g_lGuiClockMs - m_lStartMs) % 1000u > 500u ? 1 : 0);
        else if (solo->m_pButton->m_bShowAlternative)
            solo->m_pButton->SetState(0);
    }
    if (m_pBands) m_pBands->OnIdle();
    if (m_pDisplay) {
        if (CWaveControl* v = m_pDisplay->m_pWave) {
            v->m_pCurrentControl = m_pCurrentControl;
            v->m_fGain = 1.0f;
        }
        SetDisplayData(m_pDisplay, m ? m->DisplayOutput() : nullptr);
    }
    // The panel shows nothing more of the module: no poll.
    m_iIdleGuard--;
}
