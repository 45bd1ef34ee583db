// The panel of the "Additive" generator: a bar editor of the module's 1024 harmonics beside the
// standard display, the waveform list in the "Wave" combo, and the editor's menu commands.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "MsgBox.h"
#include "Param.h"
#include "gui/HostFile.h"
#include "gui/HostForm.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/WaveControl.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/StickControl.h"
#include "modules/generators/Additive.h"
#include "panels/generators/GeneratorPanels.h"
#include "panels/generators/HarmonicBars.h"
#include "panels/generators/WaveformImport.h"
#include "panels/generators/WaveformSave.h"

namespace {

enum : int {
    kMonicsKnob = 6005,
    kScaleKnob = 6006,   // "Scale", or "Offset" in the phase view
    kGibbsKnob = 6007,   // expanded only
    kWaveCombo = 6021,
    kTriggerSwitch = 6151,
    kViewFirst = 6151,   // the bar display's view buttons 6151-6153
    kViewLast = 6153,
    kMenuClear = 9602,
    kMenuInvert = 9603,
    kMenuSave = 9604,
    kMenuImport = 9605,
    kMenuSaw = 9608,
    kMenuPhasePlus = 9614,
    kMenuFirstWaveform = 9622,
    kMenuLastWaveform = 9701,
};

// "Gibbs" is made by the panel, with the expanded display only.
bool MadeByAdditivePanel(const CMachine*)
{
    // With false here the table never makes the "Gibbs" knob itself; the row stays in the table
    // only so that CreatePanel can look it up by its id.
    return false;
}

// The "Wave" combo starts with the shapes; the panel lists the whole waveform list when it
// attaches and binds the combo after the list and the parameter's range are set.
constexpr const char* kShapeItems[] = {"Saw", "Square", "Tri", "Ramp", "Sine"};
// An item's position in the combo is its waveform index, so the shapes have to fill indices 0 to
// kWaveformShapes - 1 exactly; files are numbered from there on.
static_assert(sizeof kShapeItems / sizeof kShapeItems[0] == kWaveformShapes, "an item per shape");

constexpr auto kAdditiveRows =
    Rows(Knobs(6001,
               {Bind<&CAdditive::m_pInit>, Bind<&CAdditive::m_pPhase>, Bind<&CAdditive::m_pDetune>,
                Bind<&CAdditive::m_pFreq>}),
         Knob(kMonicsKnob, At(0).Plus(SquareKnobX), At(kGridY0), Bind<&CAdditive::m_pMonics>),
         Knob(kScaleKnob, At(0).Plus(SquareKnobX), At(0).Plus(SquareKnobSecondY), Bind<&CAdditive::m_pScale>)
             .Pair(Bind<&CAdditive::m_pOffset>, nullptr),
         Knob(kGibbsKnob, At(0).Plus(SquareKnobX), At(0).Plus(SquareKnobThirdY), Bind<&CAdditive::m_pGibbs>)
             .If(MadeByAdditivePanel),
         Switch(kTriggerSwitch, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CAdditive::m_pTrigger>),
         Combo(kWaveCombo, "Wave", 11, kShapeItems, At(kGridCX | kGridX0, 72), At(kGridComboY),
               Bind<&CAdditive::m_pWaveform>));

}   // namespace

constexpr PanelSpec kAdditivePanel = MakePanelSpec("Additive", 40, 6, 0, kAdditiveRows);

BEGIN_MESSAGE_MAP(CAdditiveComponent, CStandardComponent)
ON_COMMAND(6021, CAdditiveComponent, OnWaveformCombo)
END_MESSAGE_MAP()

CAdditiveComponent::CAdditiveComponent() : m_pAdditive(nullptr), m_pBars(nullptr), m_bComboFollow(false), m_iChosen(-1)
{
}

CAdditiveComponent::~CAdditiveComponent()
{
    // The display takes its bar editor and the editor's transform with it.
    delete m_pBars;
    m_pBars = nullptr;
}

CStickControl* CAdditiveComponent::Bars() const
{
    // Null when there is no display or the display has no bar editor, since creation can fail
    // without throwing; callers test the result before they use it.
    return m_pBars ? m_pBars->m_pStick : nullptr;
}

int CAdditiveComponent::WaveformCount()
{
    return WaveformIndexCount(WaveformFiles());
}

int CAdditiveComponent::ChosenWaveform() const
{
    return m_iChosen;
}

void CAdditiveComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    // The module pointer stays null until AttachMachine finds the module, so handlers that run in
    // between return early instead of using a module from before.
    m_pAdditive = nullptr;
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = Grid();
    // The bar display is made once and kept if the panel is created again. Its height follows the
    // display: with U = 10 it is 65 expanded and 45 otherwise.
    if (!m_pBars) {
        const int h = (m_bDisplayExpanded ? 6 : 4) * g.U + 5;
        m_pBars = NewHarmonicBars(g, h, 0, this, false);
    }
    if (m_bDisplayExpanded)
        if (const PanelRow* gibbs = RowOf(kGibbsKnob)) MakeControl(*gibbs);
    for (int id : {kMonicsKnob, kScaleKnob, kGibbsKnob}) SquareKnob(ControlOf(id));
    // From here on Select reports choices to the host; the constructor leaves this off, so nothing
    // is reported before the controls exist.
    m_bComboFollow = true;
}

// Binds controls and bar editor to the current module. Select calls this again after each accepted
// choice, so it must stay repeatable: it reads everything back from the module and its parameters
// and reports nothing to the host.
void CAdditiveComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    m_pAdditive = dynamic_cast<CAdditive*>(m_pMachine);
    CAdditive* a = m_pAdditive;
    if (!a) return;
    BindScaleKnob();
    UpdateWaveformList();
    CParam* wave = a->m_pWaveform;
    const int last = WaveformCount() - 1;
    if (wave) {
        // The range ends half a step above the last index. With five shapes and three files, last
        // is 7, the range is 0 to 7.5, and centre and half range are both 3.75. A changed file
        // count therefore changes the parameter's range.
        const float top = float(last + 1) - 0.5f;
        wave->m_fMin = 0.0f;
        wave->m_fMax = top;
        wave->m_fCentre = wave->m_fHalfRange = top / 2.0f;
    }
    // The combo shows the "Waveform" parameter's waveform, as long as the harmonics are still
    // that waveform's: cleared, inverted or edited harmonics name none, and neither does an
    // index beyond the list.
    int chosen = wave ? ClampedIndex(wave->m_fValue, -1, last + 1) : -1;
    // The clamp above leaves room for one index past the end, so a value beyond the list is told
    // apart from the last waveform. With last = 7, a value of 12 becomes 8 and names none, rather
    // than showing waveform 7.
    if (chosen > last) chosen = -1;
    // Select writes 0 to "Waveform" when the harmonics are cleared or inverted, and 0 alone would
    // read as "Saw"; the preset tells the two apart. With the clear preset, a file's index still
    // stands and only a shape's is dropped.
    if (a->m_iPreset == -1 || a->m_iPreset == kAdditivePresetShiftPhases ||
        (a->m_iPreset == kAdditivePresetClear && chosen < kWaveformShapes))
        chosen = -1;
    if (CControl* combo = ControlOf(kWaveCombo)) combo->SetParam(wave);
    ShowChosen(chosen);
    if (CStickControl* s = Bars()) {
        // The editor gets the address of the module's own harmonics, not a copy, so it must be
        // pointed at the new data whenever the panel turns to another module.
        s->m_pData = &a->m_Data;
        s->m_fAmplitudeScale = FiniteValueOr(a->m_pScale, 1.0f);
        s->m_fPhaseSpread = FiniteValueOr(a->m_pOffset, 0.0f);
        // The view shows what the module plays: its harmonic count and window.
        s->m_iBarCount = HarmonicCountOf(FiniteValueOr(a->m_pMonics, 1.0f));
        s->m_fTaper = FiniteValueOr(a->m_pGibbs, 1.0f);
        s->m_iCheckedItem = chosen;
        RedrawBars();
    }
}

void CAdditiveComponent::BindScaleKnob()
{
    CAdditive* a = m_pAdditive;
    CControl* knob = ControlOf(kScaleKnob);
    CStickControl* s = Bars();
    if (!a || !knob) return;
    // Without a bar editor there is no phase view, and the knob falls back to "Scale".
    const bool phase = s && s->m_iMode == CStickControl::kPhases;
    knob->SetParam(phase ? a->m_pOffset : a->m_pScale);
}

// Sets what the panel shows as chosen and nothing else: neither "Waveform" nor the harmonics
// change. m_iChosen is set before the combo is looked up, so it holds even when there is no combo.
void CAdditiveComponent::ShowChosen(int index)
{
    if (index < 0 || index >= WaveformCount()) index = -1;
    m_iChosen = index;
    CCombo* c = dynamic_cast<CCombo*>(ControlOf(kWaveCombo));
    if (!c) return;
    if (index < 0) {
        c->m_iSelected = -1;
        if (c->m_pMenu) c->m_pMenu->SelectItem(-1);
        return;
    }
    // The combo keeps the full index even where its menu has fewer items, because OnWaveformCombo
    // reads the choice from here.
    c->m_iSelected = index;
    if (!c->m_pMenu) return;
    if (index < c->m_pMenu->m_iItemCount) {
        c->m_pMenu->SelectItem(index);
        return;
    }
    // Beyond the items: the name as the menu's text (its own selection stays on an item).
    char name[kWaveformItemChars + 1];
    WaveformName(WaveformFiles(), index, name, int(sizeof name));
    // With 50 items and index 51, the menu selects item 49 and then gets the name of waveform 51
    // as its text.
    c->m_pMenu->SelectItem(c->m_pMenu->m_iItemCount - 1);
    c->m_pMenu->SetTextF("%s", name);
}

void CAdditiveComponent::UpdateWaveformList()
{
    FillWaveformItems(WaveformFiles(), &m_Items);
    CCombo* c = dynamic_cast<CCombo*>(ControlOf(kWaveCombo));
    if (!c || !c->m_pMenu) return;
    CMenuControl* menu = c->m_pMenu;
    // Old item pointers are cleared before the count drops to 0, so entries beyond a shorter new
    // list do not keep names from the earlier one.
    for (const char*& item : menu->m_pItems) item = nullptr;
    menu->m_iItemCount = 0;
    for (int i = 0; i < m_Items.count; i++) menu->AddItem(m_Items.names[i]);
    const int preset = m_pAdditive ? m_pAdditive->m_iPreset : -1;
    // The presets for edited, cleared and inverted harmonics are all negative and show as none.
    ShowChosen(preset >= 0 ? preset : -1);
}

void CAdditiveComponent::RedrawBars()
{
    if (!m_pBars) return;
    // Changing the editor's fields does not repaint by itself, so callers store the new values
    // first and then call this. The whole client area is marked, as one setting can move all the
    // bars.
    m_pBars->InvalidateRect(&m_pBars->m_rcClient);
    m_pBars->m_bDirty = true;
    m_pBars->Redraw();
}

void CAdditiveComponent::SelectAdditiveWaveform(int index)
{
    Select(index, true);
}

// Carries out a choice in a fixed order: show it, reset the parameters, change the harmonics, bind
// the controls again, then report. The report comes last so that it finds the combo and "Waveform"
// already in their final state.
void CAdditiveComponent::Select(int index, bool apply)
{
    CAdditive* a = m_pAdditive;
    const int count = WaveformCount();
    // An index outside the list names nothing: the harmonics stay as they are.
    if (index >= count || index < kAdditivePresetShiftPhases) return;
    // The negative indices for clear and invert turn into "none" here, so ChosenWaveform() below
    // gives -1 for them while `index` still tells which was asked for.
    ShowChosen(index);
    if (a) {
        if (a->m_pWaveform) a->m_pWaveform->SetValue(index < 0 ? 0.0f : float(index));
        if (a->m_pScale) a->m_pScale->SetValue(1.0f);
        if (a->m_pOffset) a->m_pOffset->SetValue(0.0f);
    }
    CStickControl* s = Bars();
    // Files are numbered after the shapes: with five shapes, index 7 is file 2. The editor imports
    // the file before the module is told of the preset.
    if (apply && index >= kWaveformShapes && s) s->ImportWaveform(index - kWaveformShapes);
    if (a) {
        if (apply) {
            a->SetHarmonicPreset(index);
        } else {
            // The harmonics already hold the imported data, and applying the preset would replace
            // them. So only the preset number is recorded and the module is asked to rebuild.
            a->m_iPreset = index < kWaveformShapes ? index : kAdditivePresetClear;
            a->m_bRebuild = 1;
        }
    }
    if (s) {
        s->m_iCheckedItem = ChosenWaveform();
        s->m_fOffset = 0.0f;
        s->m_fZoom = 1.0f;
    }
    AttachMachine();
    // OnIdle switches this off while it follows automation, so a change that came from outside is
    // not sent back to the host as a user's edit.
    if (!m_bComboFollow) return;
    // The choice reaches "Waveform" and the host as the user's.
    CControl* combo = ControlOf(kWaveCombo);
    CParam* p = combo ? combo->GetParam() : nullptr;
    if (!p) return;
    if (ChosenWaveform() >= 0) {
        OnComboCommand(uint32_t(kWaveCombo));
    } else {
        // None chosen: "Waveform" holds 0, which is what the host is told.
        p->m_bUserChanged = 1;
        ReportParamEdit(false, combo, "%s", "");
    }
}

void CAdditiveComponent::OnWaveformCombo()
{
    const CCombo* c = dynamic_cast<const CCombo*>(ControlOf(kWaveCombo));
    if (m_pAdditive && c) SelectAdditiveWaveform(c->m_iSelected);
}

bool CAdditiveComponent::ImportHarmonics(const char* path)
{
    CAdditive* a = m_pAdditive;
    if (!a) return false;
    // The import writes straight into the module's harmonics, so the choice can only be reset
    // after its result is known.
    const bool ok = ImportWavefile(path, &a->m_Data);
    // A refused file leaves the harmonics, the choice and the settings as they were; an
    // imported one names no waveform and plays at scale 1 and offset 0.
    if (ok) Select(kAdditivePresetClear, false);
    RedrawBars();
    return ok;
}

int CAdditiveComponent::OnDropFile(const char* path)
{
    ImportHarmonics(path);
    return 1;
}

// Starts a chain of questions: the name goes to WaveformNamed and on to SaveWaveformNamed. If the
// file exists, that asks again, and ReplaceAnswered calls it a second time with `replace` set.
void CAdditiveComponent::SaveWaveform()
{
    if (!m_pAdditive) return;
    AskWaveformName(m_pRoot, this, WaveformNamed);
}

// A static callback that finds its panel through the dialog's target; if the target is no such
// panel, or nothing was chosen, nothing happens.
void CAdditiveComponent::ImportChosen(CHostFile& dialog, bool chosen)
{
    if (CAdditiveComponent* self = dynamic_cast<CAdditiveComponent*>(dialog.m_pTarget))
        if (chosen) self->ImportHarmonics(dialog.Path());
}

void CAdditiveComponent::WaveformNamed(CHostForm& form, bool answered)
{
    if (CAdditiveComponent* self = dynamic_cast<CAdditiveComponent*>(form.m_pTarget))
        if (answered) self->SaveWaveformNamed(form.m_szText);
}

void CAdditiveComponent::ReplaceAnswered(CHostForm& form, bool answered)
{
    // The panel and its module as they are at the answer, as with an answer given at once.
    if (CAdditiveComponent* self = dynamic_cast<CAdditiveComponent*>(form.m_pTarget))
        if (answered) self->SaveWaveformNamed(form.m_szText, true);
}

void CAdditiveComponent::SaveWaveformNamed(const char* name, bool replace)
{
    CAdditive* a = m_pAdditive;
    if (!a) return;
    float table[kWaveformFrames];
    // Rendered anew on each call, so after the question about replacing, the file gets the
    // harmonics as they are then.
    if (!RenderWaveformToSave(a, table)) {
        MsgBox(0, "Unable to create Wavefile");
        return;
    }
    const EWaveformSave saved = SaveWaveformFile(g_pResource ? g_pResource->m_szDataPath : "", name, table, replace);
    if (saved == EWaveformSave::kExists) AskReplaceWaveform(m_pRoot, this, name, ReplaceAnswered);
    if (saved != EWaveformSave::kSaved) return;
    // The waveform list is scanned again before the combo is filled from it, otherwise the new
    // file would be absent from the items.
    if (g_pResource) g_pResource->ScanWaveforms();
    UpdateWaveformList();
    // Only the menu's text takes the saved name; the chosen index stays the one UpdateWaveformList
    // has just set.
    if (CCombo* c = dynamic_cast<CCombo*>(ControlOf(kWaveCombo)))
        if (c->m_pMenu) c->m_pMenu->SetTextF("%s", name);
}

void CAdditiveComponent::EditShownArray(int id)
{
    CAdditive* a = m_pAdditive;
    CStickControl* s = Bars();
    if (!a || !s) return;
    CAdditiveData& d = a->m_Data;
    const int n = d.m_iCount < kAdditiveHarmonics ? d.m_iCount : kAdditiveHarmonics;
    if (n <= 0 || !d.m_pValuesA || !d.m_pValuesB) return;
    // Null in the waveform view, where the edits of the shown array do nothing because the helpers
    // test for it. The two phase commands ignore the view and work on the phases.
    float* shown = s->m_iMode == CStickControl::kPhases       ? d.m_pValuesB
                   : s->m_iMode == CStickControl::kMagnitudes ? d.m_pValuesA
                                                              : nullptr;
    switch (id) {
    case 9608: ResetToSaw(shown, n); break;
    case 9609: RampDown(shown, n, true); break;
    case 9610: NormalizeArray(shown, n); break;
    case 9611: ShiftArray(shown, n, true); break;
    case 9612: ShiftArray(shown, n, false); break;
    case 9613: OffsetPhases(d.m_pValuesB, n, -0.25f); break;
    case 9614: OffsetPhases(d.m_pValuesB, n, 0.25f); break;
    default: return;
    }
    d.m_bChanged = 1;
    RedrawBars();
}

// Returns 1 for a command handled here and 0 for an unknown one. Id 6151 is also the trigger
// switch's, but arriving here it means a view button.
int CAdditiveComponent::OnCallback(int id, int value)
{
    if (id == int(kDisplayExpandId)) return CComponent::OnCallback(id, value);
    if (id >= kViewFirst && id <= kViewLast) {
        BindScaleKnob();
        if (CStickControl* s = Bars()) {
            // The knob's value is the bar editor's again.
            if (CControl* knob = ControlOf(kScaleKnob))
                if (CParam* p = knob->GetParam()) {
                    if (s->m_iMode == CStickControl::kPhases)
                        s->m_fPhaseSpread = FiniteValueOr(p, 0.0f);
                    else
                        s->m_fAmplitudeScale = FiniteValueOr(p, 1.0f);
                }
        }
        if (m_pFrame) m_pFrame->InvalidateChildren();
        return 1;
    }
    const int chosen = ChosenWaveform();
    if (id == int(kWaveformPreviousId) || id == int(kWaveformNextId)) {
        // The step button is released at once, so it acts as a push button even when there is no
        // waveform to step to.
        if (m_pBars)
            for (CSwitchControl* b : m_pBars->m_pButtons)
                if (b && b->m_uCommandId == uint32_t(id)) b->SetState(0);
        if (id == int(kWaveformPreviousId) && chosen > 0) SelectAdditiveWaveform(chosen - 1);
        // Stepping does not wrap round. From none (-1), next goes to index 0 while previous does
        // nothing; with eight waveforms, next stops at 7.
        if (id == int(kWaveformNextId) && chosen < WaveformCount() - 1) SelectAdditiveWaveform(chosen + 1);
        return 1;
    }
    switch (id) {
    case kMenuClear: SelectAdditiveWaveform(kAdditivePresetClear); return 1;
    case kMenuInvert: SelectAdditiveWaveform(kAdditivePresetShiftPhases); return 1;
    case kMenuSave: SaveWaveform(); return 1;
    case kMenuImport:
        // The list ends with an empty entry.
        CHostFile::AskOpen(m_pRoot, CHostFile::Make(ImportChosen, this), "wav\0", "wav", "Load Sample");
        return 1;
    default: break;
    }
    if (id >= kMenuSaw && id <= kMenuPhasePlus) {
        EditShownArray(id);
        return 1;
    }
    if (id >= kMenuFirstWaveform && id <= kMenuLastWaveform) {
        // Menu id 9629 is index 7. The ids reach up to index 79, and Select refuses those beyond
        // the list.
        SelectAdditiveWaveform(id - kMenuFirstWaveform);
        return 1;
    }
    return 0;
}

void CAdditiveComponent::OnSwitchCommand(uint32_t id)
{
    if (id == uint32_t(kTriggerSwitch)) CTablePanel::OnSwitchCommand(id);
}

// Returns true only for "Monics", whose edit is reported here because the status shows the number
// of harmonics instead of the knob's value; 0.5 reads as 32.
bool CAdditiveComponent::OnControlChange(CControl* control, int id)
{
    CStickControl* s = Bars();
    CParam* p = control ? control->GetParam() : nullptr;
    if (!p) return false;
    if (id == kMonicsKnob) {
        const int count = HarmonicCountOf(FiniteValueOr(p, 1.0f));
        char label[kPanelStatusSize];
        // Five columns are kept free for the four-digit count and a spare one: with 20 columns the
        // label gets at most 15.
        CutLabel(label, int(sizeof label), FormatParamLabel(control, nullptr), m_iStatusColumns - 5);
        ReportParamEdit(true, control, "%s%4d", label, count);
        if (s) s->m_iBarCount = count;
        RedrawBars();
        return true;
    }
    if (id == kScaleKnob && s) {
        if (s->m_iMode == CStickControl::kPhases)
            s->m_fPhaseSpread = FiniteValueOr(p, 0.0f);
        else
            s->m_fAmplitudeScale = FiniteValueOr(p, 1.0f);
        RedrawBars();
    } else if (id == kGibbsKnob && s) {
        s->m_fTaper = FiniteValueOr(p, 1.0f);
        RedrawBars();
    }
    return false;
}

void CAdditiveComponent::OnIdle()
{
    CAdditive* a = m_pAdditive;
    // The guard keeps a nested idle call from running the steps below a second time while the
    // first is still in them.
    if (m_iIdleGuard > 0 || !a) return;
    m_iIdleGuard++;
    CComponent::OnIdle();
    if (m_pDisplay && m_pDisplay->m_bVisible) {
        if (CWaveControl* v = m_pDisplay->m_pWave) v->m_pCurrentControl = m_pCurrentControl;
        SetDisplayData(m_pDisplay, a->m_pDisplay);
    }
    if (a->m_bOffsetChanged) {
        if (CStickControl* s = Bars()) s->m_fPhaseSpread = FiniteValueOr(a->m_pOffset, 0.0f);
        RedrawBars();
        // Cleared only after the view has taken the new offset, so the change is picked up once.
        a->m_bOffsetChanged = 0;
    }
    if (m_pBars) m_pBars->OnIdle();
    // "Waveform" moved from outside (automation): the harmonics follow, unreported.
    const int chosen = ChosenWaveform();
    // With none chosen, automation is not followed, which keeps edited, cleared or imported
    // harmonics from being overwritten. When it is followed, Select writes the whole index back to
    // "Waveform", so the next idle finds both equal and does nothing.
    if (chosen != -1 && a->m_pWaveform) {
        const int wanted = ClampedIndex(a->m_pWaveform->m_fValue, 0, WaveformCount() - 1);
        if (wanted != chosen) {
            m_bComboFollow = false;
            SelectAdditiveWaveform(wanted);
            m_bComboFollow = true;
        }
    }
    // The module saw its harmonics edited: they name no waveform any more.
    if (a->m_iPreset == -1 && ChosenWaveform() != -1) ShowChosen(-1);
    m_iIdleGuard--;
}
