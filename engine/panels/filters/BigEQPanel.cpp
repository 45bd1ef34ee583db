// The panel of the "EQ31" graphic equaliser: the 31 bands as bars drawn from the centre line in a
// bar display, over the response curve of the module's own band design.
#include <cmath>
#include <new>

#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EqResponse.h"
#include "gui/editors/StickControl.h"
#include "modules/filters/BigEQ.h"
#include "panels/filters/EqResponseBank.h"
#include "panels/filters/FilterPanels.h"

namespace {

enum : int {
    kScaleKnob = 6003,
    kWidthKnob = 6004,
    kRangeCombo = 6021,
    kPresetCombo = 6022,
    kNarrowSwitch = 6151,   // "12dB"
    kWideSwitch = 6152,   // "24dB"
};

constexpr float kNarrowDb = 12.0f;
constexpr float kWideDb = 24.0f;

constexpr const char* kRangeItems[] = {"Full", "Low", "Mid", "High"};
constexpr const char* kPresetItems[] = {"Reset", "Lowpass", "Highpass", "Lowboost", "Highboost", "Midboost", "Midcut"};
static_assert(sizeof kRangeItems / sizeof kRangeItems[0] == kBandRangeCount, "an item per range");

// The "Mode" pair is lit by the panel: "Mode" runs 0..4 and, as the module plays it, 0 means
// +-12 dB and anything else +-24 dB.
constexpr auto kBigEQRows = Rows(
    Knobs(6001, {Bind<&CBigEQ::m_pGain>, Bind<&CBigEQ::m_pAmount>}), Knob(kScaleKnob, 2, Bind<&CBigEQ::m_pScale>),
    Knob(kWidthKnob, 3, Bind<&CBigEQ::m_pBW>),
    Switch(kNarrowSwitch, "12dB", At(kGridSX | kGridX0), At(kGridUpper), nullptr),
    Switch(kWideSwitch, "24dB", At(kGridSX | kGridX0), At(kGridBottom), nullptr),
    Combo(kRangeCombo, "Range", 5, kRangeItems, At(kGridCX | kGridX0, 44), At(kGridComboY), Bind<&CBigEQ::m_pRange>),
    Combo(kPresetCombo, "Presets", 9, kPresetItems, At(kGridCX | kGridX0, 84, 4), At(kGridComboY), nullptr));

// "Mode" as the module reads it: true for +-12 dB.
bool Narrow(const CBigEQ* eq)
{
    return eq && eq->m_pMode && eq->m_pMode->m_fValue == 0.0f;
}

void SetLit(CControl* c, bool on)
{
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    if (s && s->m_pButton) s->m_pButton->SetState(on ? 1 : 0);
}

// A knob's value as the bars' scale or width setting; 1 for what is no number.
float Setting(float v)
{
    return std::isfinite(v) ? v : 1.0f;
}

}   // namespace

constexpr PanelSpec kBigEQPanel = MakePanelSpec("BigEQ", 40, 6, 3, kBigEQRows);

BEGIN_MESSAGE_MAP(CBigEQComponent, CStandardComponent)
ON_COMMAND(6021, CBigEQComponent, OnRangeCombo)
ON_COMMAND(6022, CBigEQComponent, OnPresetCombo)
END_MESSAGE_MAP()

CBigEQComponent::CBigEQComponent() : m_pBars(nullptr) {}

CBigEQComponent::~CBigEQComponent()
{
    // The display takes its bar control and that control's band model with it.
    delete m_pBars;
    m_pBars = nullptr;
}

CBigEQ* CBigEQComponent::EqModule() const
{
    return dynamic_cast<CBigEQ*>(m_pMachine);
}

void CBigEQComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CTablePanel::CreatePanel(x, y, background, style, frame);
    if (m_pBars) return;
    const PanelGrid& g = Grid();
    const int w = 30 * g.U - g.X0;
    const int h = g.H + g.BY - g.r(1) - 2 * g.Y0;
    if (w <= 0 || h <= 0) return;
    m_pBars = new (std::nothrow)
        CStickDisplay(10 * g.U - (3 * g.X0) / 4, g.Y0, w, h, 0, this, kBandCount, CStickControl::kAmplitudes);
    if (m_pBars) m_pBars->m_iScaleShown = 1;   // the dB grid and labels, the response curve
}

void CBigEQComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    CBigEQ* eq = EqModule();
    if (!eq) return;
    CStickControl* stick = m_pBars ? m_pBars->m_pStick : nullptr;
    if (stick) {
        stick->m_bCentreBaseline = true;
        if (!stick->m_pResponse)
            stick->m_pResponse = NewEqResponseBank(0, Narrow(eq) ? kNarrowDb : kWideDb);
        // The curve takes the knobs' scale and width as the module plays them.
        stick->m_fAmplitudeScale = Setting(eq->m_pScale ? eq->m_pScale->m_fValue : 1.0f);
        stick->m_fTaper = Setting(eq->m_pBW ? eq->m_pBW->m_fValue : 1.0f);
        ApplyRange();
    }
    ApplyGainRange();
    if (stick) {
        stick->m_pData = eq->m_Bars.m_iCount == kBandCount ? &eq->m_Bars : nullptr;
        stick->Redraw();
    }
}

bool CBigEQComponent::ApplyRange()
{
    CBigEQ* eq = EqModule();
    CStickControl* stick = m_pBars ? m_pBars->m_pStick : nullptr;
    if (!eq || !stick || !eq->m_pRange) return false;
    return SetEqResponseRange(stick->m_pResponse, ClampedIndex(eq->m_pRange->m_fValue, 0, kBandRangeCount - 1));
}

void CBigEQComponent::ApplyGainRange()
{
    CBigEQ* eq = EqModule();
    const bool narrow = Narrow(eq);
    if (eq) {
        SetLit(ControlOf(kNarrowSwitch), narrow);
        SetLit(ControlOf(kWideSwitch), !narrow);
    }
    if (!m_pBars) return;
    m_pBars->m_iRange = narrow ? 0 : 1;
    CStickControl* stick = m_pBars->m_pStick;
    if (!stick) return;
    stick->m_fYScale = (narrow ? 2.0f : 1.0f) * m_pBars->m_fScale;
    if (EqResponse* r = stick->m_pResponse) {
        const float range = narrow ? kNarrowDb : kWideDb;
        if (r->fGainRange != range) {
            r->fGainRange = range;
            r->bDirty = 1;
        }
    }
}

void CBigEQComponent::RedrawBars()
{
    if (!m_pBars) return;
    m_pBars->InvalidateRect(&m_pBars->m_rcClient);
    m_pBars->m_bDirty = true;
    m_pBars->Redraw();
}

void CBigEQComponent::OnSwitchCommand(uint32_t id)
{
    // No status text and no host report: the pair writes "Mode" itself.
    CBigEQ* eq = EqModule();
    if (eq && eq->m_pMode && (id == uint32_t(kNarrowSwitch) || id == uint32_t(kWideSwitch))) {
        const float before = eq->m_pMode->m_fValue;
        eq->m_pMode->SetValue(id == uint32_t(kNarrowSwitch) ? 0.0f : 1.0f);
        if (CEditHost* host = EditHost())
            if (eq->m_pMode->m_fValue != before) host->NotePatchEdited();
    }
    ApplyGainRange();
    RedrawBars();
}

bool CBigEQComponent::OnControlChange(CControl* control, int id)
{
    CStickControl* stick = m_pBars ? m_pBars->m_pStick : nullptr;
    if (stick && control && (id == kScaleKnob || id == kWidthKnob)) {
        if (id == kScaleKnob)
            stick->m_fAmplitudeScale = Setting(control->GetValue());
        else
            stick->m_fTaper = Setting(control->GetValue());
        RedrawBars();
    }
    return false;   // the standard status text follows
}

void CBigEQComponent::OnRangeCombo()
{
    CBigEQ* eq = EqModule();
    CControl* combo = ControlOf(kRangeCombo);
    if (!eq || !combo || !eq->m_pRange) return;
    const float chosen = combo->GetValue();
    if (!std::isfinite(chosen) || chosen < 0.0f) return;
    const float before = eq->m_pRange->m_fValue;
    eq->m_pRange->SetValue(float(ClampedIndex(chosen, 0, kBandRangeCount - 1)));
    if (CEditHost* host = EditHost())
        if (eq->m_pRange->m_fValue != before) host->NotePatchEdited();
    ApplyRange();
    RedrawBars();
}

void CBigEQComponent::OnPresetCombo()
{
    CBigEQ* eq = EqModule();
    CControl* combo = ControlOf(kPresetCombo);
    if (!eq || !combo) return;
    const float chosen = combo->GetValue();
    if (!std::isfinite(chosen) || chosen < 0.0f) return;
    eq->ApplyCurvePreset(ClampedIndex(chosen, 0, int(sizeof kPresetItems / sizeof kPresetItems[0]) - 1));
    if (CEditHost* host = EditHost()) host->NotePatchEdited();
    RedrawBars();
}

void CBigEQComponent::PollMachine()
{
    if (!m_pBars) return;
    m_pBars->OnIdle();
    // What changed from outside (host, slot, load) shows as the module plays it.
    CBigEQ* eq = EqModule();
    CStickControl* stick = m_pBars->m_pStick;
    if (!eq || !stick) return;
    bool changed = false;
    const float scale = Setting(eq->m_pScale ? eq->m_pScale->m_fValue : 1.0f);
    const float width = Setting(eq->m_pBW ? eq->m_pBW->m_fValue : 1.0f);
    if (scale != stick->m_fAmplitudeScale || width != stick->m_fTaper) {
        stick->m_fAmplitudeScale = scale;
        stick->m_fTaper = width;
        changed = true;
    }
    if ((m_pBars->m_iRange == 0) != Narrow(eq)) {
        ApplyGainRange();
        changed = true;
    }
    if (ApplyRange()) changed = true;
    if (changed) RedrawBars();
}
