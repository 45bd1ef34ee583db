// The panel of the "Pad" generator: a bar editor of the module's harmonics and its harmonic
// profile beside the standard display, its four views and its menu commands.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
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
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/StickControl.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Pad.h"
#include "panels/generators/GeneratorPanels.h"
#include "panels/generators/HarmonicBars.h"
#include "panels/generators/WaveformImport.h"
#include "panels/generators/WaveformList.h"
#include "panels/generators/WaveformSave.h"

namespace {

// The menu ids from 9603 to 9605 do one thing in the profile view (the first word of the name) and
// another in the remaining views (the second word); OnCallback picks the reading. From 9622 on an
// id stands for a list entry, id - 9622, so 9625 is entry 3.
enum : int {
    kMonicsKnob = 6005,
    kBandwidthKnob = 6006,
    kBandwidthScaleKnob = 6007,   // expanded only
    kMenuClear = 9602,
    kMenuSmoothOrInvert = 9603,
    kMenuSymmetrizeOrSave = 9604,
    kMenuNormalizeOrImport = 9605,
    kMenuFlagOnlyFirst = 9606,
    kMenuFlagOnlyLast = 9621,
    kMenuSaw = 9608,
    kMenuShiftRight = 9612,
    kMenuFirstItem = 9622,
    kMenuLastItem = 9701,
};

// "BWScale" is made by the panel, with the expanded display only.
bool MadeByPadPanel(const CMachine*)
{
    // Answers false for any module, which keeps this row out of the table's own pass; CreatePanel
    // looks the row up and makes the knob itself.
    return false;
}

constexpr const char* kPrecalcItems[] = {"Low", "Standard", "High", "Super"};
static_assert(sizeof kPrecalcItems / sizeof kPrecalcItems[0] == kPadQualityCount, "an item per quality");

constexpr auto kPadRows =
    Rows(Knobs(6001, {Bind<&CPad::m_pStart>, Bind<&CPad::m_pStereo>, Bind<&CPad::m_pDetune>, Bind<&CPad::m_pFreq>}),
         Knob(kMonicsKnob, At(0).Plus(SquareKnobX), At(kGridY0), Bind<&CPad::m_pMonics>),
         Knob(kBandwidthKnob, At(0).Plus(SquareKnobX), At(0).Plus(SquareKnobSecondY), Bind<&CPad::m_pBW>),
         Knob(kBandwidthScaleKnob, At(0).Plus(SquareKnobX), At(0).Plus(SquareKnobThirdY), Bind<&CPad::m_pBWScale>)
             .If(MadeByPadPanel),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CPad::m_pTrigger>),
         Switch(6152, "ramp", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CPad::m_pRamp>),
         Switch(6153, "hq", At(kGridSX | kGridX0, 42), At(kGridUpper), Bind<&CPad::m_pHQ>),
         Combo(6021, "Precalc", 9, kPrecalcItems, At(kGridCX | kGridX0, 84), At(kGridComboY), Bind<&CPad::m_pPrecalc>));

}   // namespace

constexpr PanelSpec kPadPanel = MakePanelSpec("Pad", 40, 6, 0, kPadRows);

BEGIN_MESSAGE_MAP(CPadComponent, CStandardComponent)
ON_COMMAND_RANGE(6001, 6019, CPadComponent, OnKnobCommand)
ON_COMMAND(CPadComponent::kBarDisplayId, CPadComponent, OnBarDisplayCommand)
END_MESSAGE_MAP()

CPadComponent::CPadComponent() : m_pPad(nullptr), m_pBars(nullptr) {}

CPadComponent::~CPadComponent()
{
    delete m_pBars;
    m_pBars = nullptr;
}

// Null until CreatePanel has run, and also when the display could not be allocated, so callers
// test the result.
CStickControl* CPadComponent::Bars() const
{
    return m_pBars ? m_pBars->m_pStick : nullptr;
}

// Needs the curve pointer that AttachMachine sets; with it, the editor's phase mode stands for the
// harmonic profile. This decides which of the two command handlers a menu id reaches.
bool CPadComponent::ProfileView() const
{
    const CStickControl* s = Bars();
    return s && s->m_pProfile && s->m_iMode == CStickControl::kPhases;
}

void CPadComponent::RedrawBars()
{
    if (!m_pBars) return;
    m_pBars->InvalidateRect(&m_pBars->m_rcClient);
    m_pBars->m_bDirty = true;
    m_pBars->Redraw();
}

// The module's stored index may point past the end once the file list has become shorter; such an
// index counts as -1, no waveform. Negative presets from kAdditivePresetShiftPhases up pass
// through, so callers must not take every result as a list position.
int CPadComponent::ShownWaveform() const
{
    const int w = m_pPad ? m_pPad->m_iWaveform : -1;
    return w >= kAdditivePresetShiftPhases && w < WaveformIndexCount(WaveformFiles()) ? w : -1;
}

void CPadComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    // Cleared first: until AttachMachine sets it again, the handlers that test it leave the module
    // alone.
    m_pPad = nullptr;
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = Grid();
    // An existing display is kept when the panel is created again, so its height is the one worked
    // out the first time. With U at 20 that is r(5) + 120 pixels expanded and r(5) + 80 otherwise.
    if (!m_pBars) {
        const int h = g.r(5) + (m_bDisplayExpanded ? 6 : 4) * g.U;
        m_pBars = NewHarmonicBars(g, h, kBarDisplayId, this, true);
    }
    if (m_bDisplayExpanded)
        if (const PanelRow* row = RowOf(kBandwidthScaleKnob)) MakeControl(*row);
    for (int id : {kMonicsKnob, kBandwidthKnob, kBandwidthScaleKnob}) SquareKnob(ControlOf(id));
}

void CPadComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    // A module of another type gives null, and the bars then stay unconnected.
    m_pPad = dynamic_cast<CPad*>(m_pMachine);
    CPad* p = m_pPad;
    if (!p) return;
    if (CStickControl* s = Bars()) {
        // The editor gets pointers into the module, not copies: the bars and the menu commands
        // work on the same arrays, and the pointers are good only as long as that module lives.
        s->m_pData = &p->m_Data;
        s->m_fTaper = 0.0f;
        s->m_pProfile = p->m_fCurves;
        // A "Monics" value of 0.5 shows 2^5 = 32 bars; without the parameter the fallback 1.0
        // gives all 1024.
        s->m_iBarCount = HarmonicCountOf(FiniteValueOr(p->m_pMonics, 1.0f));
        s->m_iCheckedItem = ShownWaveform();
        RedrawBars();
    }
    if (m_pBars) {
        // Loads the display's two flags from the parameters; OnBarDisplayCommand carries them the
        // other way, writing exactly 1 or 0, which is why an exact comparison with 1 is enough
        // here.
        m_pBars->m_bKybdTrk = p->m_pHarmonic && p->m_pHarmonic->m_fValue == 1.0f ? 1 : 0;
        m_pBars->m_bAddNoise = p->m_pAddNoise && p->m_pAddNoise->m_fValue == 1.0f ? 1 : 0;
    }
}

void CPadComponent::PollMachine()
{
    if (m_pBars) m_pBars->OnIdle();
}

void CPadComponent::OnKnobCommand(uint32_t id)
{
    // The tables are built again when the harmonics or bandwidth knob is let go, not on every
    // step of the drag.
    if (m_pPad && (id == uint32_t(kMonicsKnob) || id == uint32_t(kBandwidthKnob) || id == uint32_t(kBandwidthScaleKnob)))
        if (CControl* knob = ControlOf(int(id)))
            if (knob->IsReleaseNotify()) m_pPad->m_bRebuild = 1;
    CTablePanel::OnKnobCommand(id);
}

// Takes over the "Monics" knob alone, to show a harmonic count in the status text and to change
// the number of bars during the drag. The tables wait for the release, which OnKnobCommand
// handles.
bool CPadComponent::OnControlChange(CControl* control, int id)
{
    if (id != kMonicsKnob) return false;
    CParam* p = control ? control->GetParam() : nullptr;
    if (!p) return false;
    const int count = HarmonicCountOf(FiniteValueOr(p, 1.0f));
    char label[kPanelStatusSize];
    // Five columns are held back for the count, which has at most four digits (1024). With 20
    // status columns the label gets 15 characters and the text ends at column 19.
    CutLabel(label, int(sizeof label), FormatParamLabel(control, nullptr), m_iStatusColumns - 5);
    ReportParamEdit(true, control, "%s%4d", label, count);
    if (CStickControl* s = Bars()) s->m_iBarCount = count;
    RedrawBars();
    return true;
}

// Answers 1 even without a module or after a refused file, since the import reports its own
// errors. The import writes into the arrays the bars show, so a redraw is all that must follow.
int CPadComponent::OnDropFile(const char* path)
{
    if (m_pPad) ImportWavefile(path, &m_pPad->m_Data);
    RedrawBars();
    return 1;
}

// Reached from the message map and from OnCallback. Both flags are written back whichever of them
// changed, then the tables are marked for rebuilding.
void CPadComponent::OnBarDisplayCommand()
{
    CPad* p = m_pPad;
    if (!p || !m_pBars) return;
    if (p->m_pHarmonic) p->m_pHarmonic->SetValue(m_pBars->m_bKybdTrk ? 1.0f : 0.0f);
    if (p->m_pAddNoise) p->m_pAddNoise->SetValue(m_pBars->m_bAddNoise ? 1.0f : 0.0f);
    p->m_bRebuild = 1;
}

// Indices below -1 are presets, those from 0 the built-in shapes, and those from kWaveformShapes
// the files, so kWaveformShapes + 2 loads file 2. -1 is refused because it means that nothing is
// selected. The check mark is read back from the module after the preset call rather than taken
// from the argument.
void CPadComponent::SelectPadWaveform(int index)
{
    CPad* p = m_pPad;
    if (!p || index < kAdditivePresetShiftPhases || index == -1 || index >= WaveformIndexCount(WaveformFiles())) return;
    CStickControl* s = Bars();
    if (index >= kWaveformShapes && s) s->ImportWaveform(index - kWaveformShapes);
    p->SetHarmonicPreset(index);
    if (s) s->m_iCheckedItem = ShownWaveform();
    RedrawBars();
}

void CPadComponent::SaveWaveform()
{
    if (!m_pPad) return;
    AskWaveformName(m_pRoot, this, WaveformNamed);
}

void CPadComponent::WaveformNamed(CHostForm& form, bool answered)
{
    if (CPadComponent* self = dynamic_cast<CPadComponent*>(form.m_pTarget))
        if (answered) self->SaveWaveformNamed(form.m_szText);
}

void CPadComponent::ReplaceAnswered(CHostForm& form, bool answered)
{
    // The panel and its module as they are at the answer, as with an answer given at once.
    if (CPadComponent* self = dynamic_cast<CPadComponent*>(form.m_pTarget))
        if (answered) self->SaveWaveformNamed(form.m_szText, true);
}

// The first pass runs with replace false. If the name is taken, the user is asked and
// ReplaceAnswered calls this again with replace true, which builds the table anew from the
// harmonics of that moment.
void CPadComponent::SaveWaveformNamed(const char* name, bool replace)
{
    CPad* p = m_pPad;
    if (!p) return;
    // One period of the harmonics as they are now, from a copy: the audio thread's table
    // worker never shares what is written.
    std::unique_ptr<float[]> table(new (std::nothrow) float[kAdditiveTableSize]);
    CAdditiveData copy;
    copy.CopyFrom(p->m_Data);
    // A copy that ran out of memory shows as a differing count or a missing array, so both are
    // tested before the table is built.
    if (!table || copy.m_iCount != p->m_Data.m_iCount || !copy.m_pValuesA || !copy.m_pValuesB) {
        MsgBox(0, "Unable to create Wavefile");
        return;
    }
    std::memset(table.get(), 0, sizeof(float) * kAdditiveTableSize);
    BuildAdditiveTable(table.get(), HarmonicCountOf(FiniteValueOr(p->m_pMonics, 1.0f)), &copy, 1, nullptr, 1.0f, 0.0f,
                       1.0f);
    // Keeps infinities and NaNs out of the written file.
    for (int i = 0; i < kAdditiveTableSize; i++)
        if (!std::isfinite(table[i])) table[i] = 0.0f;
    const EWaveformSave saved =
        SaveWaveformFile(g_pResource ? g_pResource->m_szDataPath : "", name, table.get(), replace);
    if (saved == EWaveformSave::kExists) AskReplaceWaveform(m_pRoot, this, name, ReplaceAnswered);
    // Only a file really written changes the list, so the folder is not scanned after a failure or
    // while the replace question is open.
    if (saved != EWaveformSave::kSaved) return;
    if (g_pResource) g_pResource->ScanWaveforms();
}

// Expects m_pPad to be set, which OnCallback checks before calling.
void CPadComponent::ProfileCommand(int id)
{
    CPad* p = m_pPad;
    float* profile = p->m_fCurves;
    // Clear and symmetrize work on the curve directly; symmetrize mirrors the first half onto the
    // second, so point 0 lands in the last point. The rest goes through EditHarmonics, with -2 and
    // -4 for the two fixed commands and 0 upward for list entries.
    if (id == kMenuClear)
        for (int k = 0; k < kPadCurvePoints; k++) profile[k] = 0.0f;
    else if (id == kMenuSmoothOrInvert)
        p->EditHarmonics(-2);
    else if (id == kMenuSymmetrizeOrSave)
        for (int k = 0; k < kPadCurvePoints / 2; k++) profile[kPadCurvePoints - 1 - k] = profile[k];
    else if (id == kMenuNormalizeOrImport)
        p->EditHarmonics(-4);
    else if (id >= kMenuFirstItem)
        p->EditHarmonics(id - kMenuFirstItem);
    p->m_Data.m_bChanged = 1;
    // Ids 9606 to 9621 change no point here, so they raise the flag without a redraw.
    if (id < kMenuFlagOnlyFirst || id > kMenuFlagOnlyLast) RedrawBars();
}

// The panel is found through the dialog's target and its module is read at the time of the answer,
// so a module attached while the dialog was open is the one that receives the harmonics.
void CPadComponent::ImportChosen(CHostFile& dialog, bool chosen)
{
    CPadComponent* self = dynamic_cast<CPadComponent*>(dialog.m_pTarget);
    if (!self || !self->m_pPad) return;
    if (chosen) ImportWavefile(dialog.Path(), &self->m_pPad->m_Data);
    self->RedrawBars();
}

void CPadComponent::HarmonicsCommand(int id)
{
    CPad* p = m_pPad;
    CAdditiveData& d = p->m_Data;
    // The array edits below run over n entries, so n never exceeds the data's own count.
    const int n = d.m_iCount < kAdditiveHarmonics ? d.m_iCount : kAdditiveHarmonics;
    CStickControl* s = Bars();
    switch (id) {
    case kMenuClear:
    case kMenuSmoothOrInvert:
        p->SetHarmonicPreset(id == kMenuClear ? kAdditivePresetClear : kAdditivePresetShiftPhases);
        if (s) s->m_iCheckedItem = -1;
        RedrawBars();
        return;
    case kMenuSymmetrizeOrSave: SaveWaveform(); return;
    case kMenuNormalizeOrImport:
        // The list ends with an empty entry.
        CHostFile::AskOpen(m_pRoot, CHostFile::Make(ImportChosen, this), "wav\0", "wav", "Import Wavefile");
        return;
    default: break;
    }
    // Must come before the range test below, which would drop these higher ids.
    if (id >= kMenuFirstItem) {
        SelectPadWaveform(id - kMenuFirstItem);
        return;
    }
    if (id < kMenuSaw || id > kMenuShiftRight) return;
    // The edits 9608 to 9612 apply to the amplitudes, and only while the magnitudes are shown. In
    // another view amp stays null and just the flag and the redraw follow.
    float* amp = s && s->m_iMode == CStickControl::kMagnitudes && n > 0 ? d.m_pValuesA : nullptr;
    if (amp) {
        switch (id) {
        case 9608: ResetToSaw(amp, n); break;
        case 9609: RampDown(amp, n, false); break;
        case 9610: NormalizeArray(amp, n); break;
        case 9611: ShiftArray(amp, n, true); break;
        case 9612: ShiftArray(amp, n, false); break;
        default: break;
        }
    }
    d.m_bChanged = 1;
    RedrawBars();
}

// Returns 1 for ids dealt with here and 0 for those outside the menu range or without a module.
int CPadComponent::OnCallback(int id, int value)
{
    if (id == int(kDisplayExpandId)) return CComponent::OnCallback(id, value);
    if (id == int(kBarDisplayId)) {
        OnBarDisplayCommand();
        return 1;
    }
    if (id == int(kWaveformPreviousId) || id == int(kWaveformNextId)) {
        // Puts the pressed button back to its unlit state, so that it can be pressed again.
        if (m_pBars)
            for (CSwitchControl* b : m_pBars->m_pButtons)
                if (b && b->m_uCommandId == uint32_t(id)) b->SetState(0);
        // With nothing selected (-1) or a negative preset, next starts at entry 0 and previous
        // does nothing. There is no wrap at the ends: of 12 entries, next stops at 11.
        const int w = ShownWaveform();
        if (id == int(kWaveformPreviousId) && w > 0) SelectPadWaveform(w - 1);
        if (id == int(kWaveformNextId) && w < WaveformIndexCount(WaveformFiles()) - 1)
            SelectPadWaveform(w < 0 ? 0 : w + 1);
        return 1;
    }
    if (!m_pPad || id < kMenuClear || id > kMenuLastItem) return 0;
    if (ProfileView())
        ProfileCommand(id);
    else
        HarmonicsCommand(id);
    return 1;
}
