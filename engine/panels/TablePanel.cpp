/*
 * Turns a PanelSpec table into live controls and keeps the radio rows in step with the module.
 * CreatePanel builds the window, display and grid, fixes the layout and makes the rows that need
 * no module; AttachMachine makes the remaining rows and binds parameters; OnSwitchCommand handles
 * radio presses. A row's id ties these together, serving as the control's slot in the panel's
 * tables and as the command it sends back. ChooseSpec has to run before CreatePanel, because
 * everything later reads the spec it selects.
 */
#include "panels/TablePanel.h"

#include <cmath>
#include <new>

#include "Machine.h"
#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace {

int Symbol(const PanelGrid& g, uint32_t bit)
{
    switch (bit) {
    case kGridX0: return g.X0;
    case kGridY0: return g.Y0;
    case kGridKX0: return g.KX0;
    case kGridKY0: return g.KY0;
    case kGridSX: return g.SX;
    case kGridSY: return g.SY;
    case kGridSW: return g.SW;
    case kGridSH: return g.SH;
    case kGridCX: return g.CX;
    case kGridCY: return g.CY;
    case kGridDX: return g.DX;
    case kGridD: return g.D;
    case kGridT: return g.T;
    case kGridH: return g.H;
    case kGridU: return g.U;
    case kGridBottom: return g.BOTTOM;
    case kGridUpper: return g.UPPER;
    case kGridComboY: return g.COMBO_Y;
    case kGridBY: return g.BY;
    case kGridTBH: return g.TBH;
    default: return 0;
    }
}

int Sum(const PanelGrid& g, uint32_t symbols)
{
    int s = 0;
    // The bit test ends the loop after bit 31, when the shift yields 0. For kGridX0 | kGridKX0,
    // which is 5, it visits 1, 2 and 4 and adds X0 and KX0.
    for (uint32_t bit = 1; bit && bit <= symbols; bit <<= 1)
        if (symbols & bit) s += Symbol(g, bit);
    return s;
}

// Whether a parameter's value stands for `value` (a radio switch's): the nearest whole number,
// nothing for a value that is not finite.
bool Holds(const CParam* p, int value)
{
    if (!p) return false;
    const float v = p->m_fValue;
    // The band is open at both ends: 2.4 counts as 2, while 2.5 counts as neither 2 nor 3, so no
    // switch lights.
    return std::isfinite(v) && std::fabs(v - float(value)) < 0.5f;
}

void SetLit(CControl* c, bool on)
{
    // The cast gives null both for a missing control and for one of another class, so callers may
    // pass whatever ControlOf returns.
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    if (s && s->m_pButton) s->m_pButton->SetState(on ? 1 : 0);
}

}   // namespace

// KnobColumn(2), resolved across, gives X0 + KX0 + 2 * KX. The extra function adds to the rest and
// does not replace it.
int PanelCoord::Resolve(const PanelGrid& g, bool down) const
{
    int v = Sum(g, plus) - Sum(g, minus) + steps * (down ? g.KY : g.KX) + g.r(twentieths) + pixels;
    if (extra) v += extra(g);
    return v;
}

int WideCellShift(const PanelGrid& g)
{
    // A 20-pixel cell gives 0 and a 24-pixel cell 12.
    return g.U <= 20 ? 0 : g.U / 2;
}

// Keeps only the address of the spec, so the table must outlive the panel.
CTablePanel::CTablePanel(const PanelSpec& spec) : m_iForcedLayout(-1), m_pSpec(&spec), m_iLayout(0), m_Grid{} {}

const char* CTablePanel::GetTypeName()
{
    return m_pSpec->name;
}

const PanelLayout& CTablePanel::GetLayout() const
{
    return m_pSpec->LayoutAt(m_iLayout);
}

// Searches the table, not the controls, so a row can be found whose control has not been made yet.
const PanelRow* CTablePanel::RowOf(int id) const
{
    const PanelLayout& l = GetLayout();
    for (int i = 0; i < l.count; i++)
        if (l.rows[i].id == id) return &l.rows[i];
    return nullptr;
}

// The offset from a kind's base is the table index, and index 0 is excluded. The table sizes
// appear again in Fits, and the two have to agree.
CControl** CTablePanel::SlotOf(int id) const
{
    CTablePanel* self = const_cast<CTablePanel*>(this);
    auto slot = [](CControl** table, int n, int id, int base) -> CControl** {
        return id > base && id - base < n ? &table[id - base] : nullptr;
    };
    if (CControl** s = slot(self->m_pKnobs, 20, id, int(kKnobBase))) return s;
    if (CControl** s = slot(self->m_pCombos, 10, id, int(kComboBase))) return s;
    if (CControl** s = slot(self->m_pSwitches, 19, id, int(kSwitchBase))) return s;
    if (CControl** s = slot(self->m_pSliders, 20, id, int(kSliderBase))) return s;
    return nullptr;
}

CControl* CTablePanel::ControlOf(int id) const
{
    CControl** s = SlotOf(id);
    return s ? *s : nullptr;
}

bool CTablePanel::Fits(const PanelRow& row)
{
    // Each kind only in its own id range; the level slider comes with the display.
    const int id = row.id;
    switch (row.kind) {
    case PanelRowKind::Knob: return id > int(kKnobBase) && id < int(kKnobBase) + 20;
    case PanelRowKind::Combo: return id > int(kComboBase) && id < int(kComboBase) + 10;
    // The first slider id is left out because that slot belongs to the level slider.
    case PanelRowKind::Slider: return id > int(kSliderBase) + 1 && id < int(kSliderBase) + 20;
    case PanelRowKind::Switch:
    case PanelRowKind::Radio:
    case PanelRowKind::TextButton: return id > int(kSwitchBase) && id < int(kSwitchBase) + 19;
    }
    return false;
}

bool CTablePanel::MakeControl(const PanelRow& row)
{
    if (!Fits(row)) return false;
    CControl** slot = SlotOf(row.id);
    // An occupied slot counts as success and keeps its control, so attaching again does not create
    // duplicates or lose pointers.
    if (!slot || *slot) return slot != nullptr;
    const int id = row.id;
    const int x = row.x.Resolve(m_Grid, false);
    const int y = row.y.Resolve(m_Grid, true);
    const uint32_t cmd = uint32_t(id);
    CControl* c = nullptr;
    switch (row.kind) {
    case PanelRowKind::Knob: {
        CKnob* k = new (std::nothrow) CKnob(x, y, cmd, this, this);
        if (k && row.stepped) k->SetStepped(true);
        c = k;
        break;
    }
    case PanelRowKind::Slider: c = new (std::nothrow) CSlider(x, y, cmd, this, this, 0); break;
    case PanelRowKind::Switch:
    case PanelRowKind::Radio:
        c = new (std::nothrow) CSwitch(row.caption ? row.caption : "", x, y, 0, row.switchStyle, cmd, this);
        break;
    case PanelRowKind::TextButton:
        c = new (std::nothrow) CSwitch(row.caption ? row.caption : "", x, y, row.buttonCells * m_Grid.U, m_Grid.TBH, 0,
                                       SWITCH_TEXT | SWITCH_MOMENTARY, SkinBitmap("Global.Textbutton.Background"),
                                       cmd, this);
        break;
    case PanelRowKind::Combo: {
        CCombo* k = new (std::nothrow)
            CCombo(row.caption ? row.caption : "", x, y, row.comboWidth, cmd, this, m_pInstrumentWindow);
        // A null item is added as an empty string rather than skipped, because skipping it would
        // shift the item numbers of those after it.
        if (k && k->m_pMenu && row.items)
            for (int i = 0; i < row.itemCount && i < kMaxPulldownItems; i++)
                k->m_pMenu->AddItem(row.items[i] ? row.items[i] : "");
        c = k;
        break;
    }
    }
    *slot = c;
    return c != nullptr;
}

void CTablePanel::ChooseSpec(const PanelSpec& plain, const PanelSpec& advanced, int (*pick)(const CMachine*))
{
    int layout = m_iForcedLayout;
    // The pick function receives the module pointer unchecked, so it has to cope with null if no
    // module is set yet.
    if (layout < 0 || layout > 1) layout = pick(m_pMachine);
    m_pSpec = layout == 1 ? &advanced : &plain;
}

bool CTablePanel::AdvancedOn(const CParam* adv)
{
    const float v = adv ? adv->m_fValue : 0.0f;
    return std::isfinite(v) && v > 0.0f;
}

void CTablePanel::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    const PanelSpec& s = *m_pSpec;
    CreatePanelWindow(x, y, s.cellsWide, s.heightBase + (m_bDisplayExpanded ? 2 : 0) - 1, background, style, frame);
    CreateDisplay(s.displayStyle);
    // Comes after the window and display, whose heights it needs, and before any MakeControl,
    // which resolves positions on it. Without a display the height is taken as 0.
    m_Grid = PanelGrid::Current(m_pDisplay ? m_pDisplay->m_iHeight : 0, m_iPanelHeight);

    int layout = m_iForcedLayout;
    if (layout < 0) layout = s.pickLayout ? s.pickLayout(m_pMachine) : 0;
    // An index outside the table, forced or picked, falls back to layout 0: with two layouts, a
    // forced 3 becomes 0.
    m_iLayout = layout >= 0 && layout < s.LayoutCount() ? layout : 0;
    const PanelLayout& l = GetLayout();
    for (int i = 0; i < l.count; i++)
        if (l.rows[i].made == PanelRowMade::Always) MakeControl(l.rows[i]);
}

void CTablePanel::AttachMachine()
{
    // Placed before the early return so that the level slider gets a null parameter when there is
    // no module.
    if (m_pSliders[1]) m_pSliders[1]->SetParam(m_pMachine ? m_pMachine->m_pOut : nullptr);
    CMachine* m = m_pMachine;
    if (!m) return;
    const PanelLayout& l = GetLayout();
    for (int i = 0; i < l.count; i++) {
        const PanelRow& row = l.rows[i];
        if (row.made == PanelRowMade::AtAttach || (row.made == PanelRowMade::If && row.when && row.when(m)))
            MakeControl(row);
        // The Fits test keeps a misnumbered row from binding a control of another kind, such as a
        // knob row whose id falls among the combos.
        CControl* c = Fits(row) ? ControlOf(row.id) : nullptr;
        if (!c || !row.Bound()) continue;
        CParam* p = row.param(m);
        if (!p) continue;
        CParam* q = row.second ? row.second(m) : nullptr;
        if (q) {
            const int which = row.pick ? row.pick(m) : 0;
            // Any pick result other than 1 selects the first parameter.
            c->SetParams2(which == 1 ? 1 : 0, p, q);
        } else {
            c->SetParam(p);
        }
    }
    // Last, because the loop may only just have made some of the radio switches.
    ShowRadios();
}

// Every radio row is set, not just the matching one, so the previously lit switch goes dark.
// Without a module or parameter all of them go dark.
void CTablePanel::ShowRadios()
{
    const PanelLayout& l = GetLayout();
    for (int i = 0; i < l.count; i++) {
        const PanelRow& row = l.rows[i];
        if (row.kind != PanelRowKind::Radio || !Fits(row)) continue;
        CParam* p = m_pMachine && row.param ? row.param(m_pMachine) : nullptr;
        SetLit(ControlOf(row.id), Holds(p, row.radioValue));
    }
}

void CTablePanel::OnSwitchCommand(uint32_t id)
{
    const PanelRow* row = RowOf(int(id));
    if (!row || row->kind != PanelRowKind::Radio) {
        CStandardComponent::OnSwitchCommand(id);
        return;
    }
    // A radio switch: the choice it stands for, written without status text or host report.
    CParam* p = m_pMachine && row->param ? row->param(m_pMachine) : nullptr;
    if (p) {
        const float before = p->m_fValue;
        p->SetValue(float(row->radioValue));
        if (CEditHost* host = EditHost())
            if (p->m_fValue != before) host->NotePatchEdited();
    }
    ShowRadios();
}
