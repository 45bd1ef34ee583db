/*
 * Turns commands from the controls of a machine's panel into parameter changes and passes these on
 * to the display, the edit host and the plug-in server. The message maps route a command id to a
 * handler, which finds the control in its table, writes its value to the parameter and notes a
 * real change. The panel's OnControlChange may then answer the command; if it does not,
 * ReportParamEdit does. The base class deletes the control tables and the display, but not the
 * frame, machine or background it points to. CreatePanelWindow must precede CreateDisplay, whose
 * layout uses the panel height.
 */
#include "gui/Component.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "Box.h"
#include "EventControl.h"
#include "KServer_Interface.h"
#include "Machine.h"
#include "Param.h"
#include "PatchEdit.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/KnobControls.h"
#include "gui/PanelGrid.h"
#include "gui/SkinMetrics.h"
#include "gui/WaveControl.h"

namespace {

// N is deduced from the array itself, so the loop covers exactly the table it is given. Each slot
// is nulled so that it does not keep a dangling pointer.
template <class T, int N>
void DeleteAll(T* (&table)[N])
{
    for (T*& p : table) {
        delete p;
        p = nullptr;
    }
}

template <class T, int N>
T* Slot(T* (&table)[N], uint32_t id, uint32_t base)
{
    // Slot 0 has no id: with base 100 and 20 entries, ids 101 to 119 map to slots 1 to 19, while
    // 100 and 120 give null. Testing id <= base first keeps the unsigned subtraction from
    // wrapping. An empty slot gives null as well, so callers must test the result.
    if (id <= base || id - base >= uint32_t(N)) return nullptr;
    return table[id - base];
}

// The state of a switch slot: a composite switch's button, or a bare button.
int SwitchState(CControl* c)
{
    // A composite switch keeps its state in its inner button, and one without a button counts as
    // off, as does a null or any other kind of control.
    if (CSwitch* s = dynamic_cast<CSwitch*>(c)) return s->m_pButton ? s->m_pButton->m_iFrame : 0;
    if (CSwitchControl* s = dynamic_cast<CSwitchControl*>(c)) return s->m_iFrame;
    return 0;
}

bool IsAutomated(const CParam* p)
{
    // Having a control assigned is not enough; the index must also lie in 0..kAutomationSlots - 1
    // before ReportParamEdit may use it.
    return p->m_bHasControl && p->m_iAutomationIndex >= 0 && p->m_iAutomationIndex < kAutomationSlots;
}

float Clamp01(float v)
{
    if (!(v >= 0.0f)) return 0.0f;   // NaN too
    return v > 1.0f ? 1.0f : v;
}

}   // namespace

// ---------------------------------------------------------------------------------------
// CComponent.

BEGIN_MESSAGE_MAP(CComponent, CWnd)
ON_COMMAND(6030, CComponent, OnStatusTextCommand)
ON_COMMAND(6400, CComponent, OnDisplayMode)
END_MESSAGE_MAP()

CComponent::CComponent()
    : m_iPanelX(0), m_iPanelY(0), m_iPanelWidth(0), m_iPanelHeight(0), m_iCellsWide(0), m_iCellsHigh(0),
      m_pCurrentControl(nullptr), m_pDisplay(nullptr), m_bReportGuard(false), m_pHostServices(nullptr),
      m_bDisplayExpanded(true),
      m_iDisplayMode(0), m_pObjects10{}, m_pCombos{}, m_pSliders{}, m_pKnobs{}, m_pObjects20{}, m_pSwitches{},
      m_pBackground(nullptr), m_pInstrumentWindow(nullptr), m_pFrame(nullptr), m_pMachine(nullptr), m_iStyle(0),
      m_iCaptionRows(1), m_iStatusColumns(SkinMetrics::DisplayChars), m_iIdleGuard(0)
{
}

CComponent::~CComponent()
{
    delete m_pDisplay;
    m_pDisplay = nullptr;
    // This may point at one of the controls deleted next, so it is cleared before the tables go.
    m_pCurrentControl = nullptr;
    DeleteAll(m_pKnobs);
    DeleteAll(m_pSliders);
    DeleteAll(m_pObjects20);
    DeleteAll(m_pObjects10);
    DeleteAll(m_pCombos);
    DeleteAll(m_pSwitches);
}

void CComponent::OnPaint()
{
    if (!m_pBackground) return;
    CPixelBlock* block = TargetBlockOf(this);
    // Style 4 asks for a nine-cell frame from the first frame of the strip; a background with a
    // single frame is tiled over the panel instead.
    if (block) m_pBackground->DrawFrame(0, 0, m_iPanelWidth, m_iPanelHeight, *block, 4, 0);
}

int CComponent::OnLButtonDown(uint32_t, CPoint)
{
    NotifyFrame(kFrameSelectModule);
    return 1;
}

int CComponent::OnRButtonDown(uint32_t, CPoint)
{
    return 1;
}

int CComponent::OnKeyDown(int, int)
{
    return 0;
}

int CComponent::OnKeyUp(int, int)
{
    return 0;
}

int CComponent::OnCallback(int id, int)
{
    if (id == int(kDisplayExpandId)) {
        ToggleDisplayExpanded();
        return 1;
    }
    return 0;
}

int CComponent::Reserved2()
{
    return 0;
}
const char* CComponent::GetTypeName()
{
    return nullptr;
}
void CComponent::InvalidateWires(bool) {}
void CComponent::SetEditing(bool) {}

void CComponent::SetDisplayMode(int mode)
{
    m_iDisplayMode = mode;
    // With a machine attached, the display follows the machine's mode and not the argument, which
    // is still stored in the panel. The mask keeps the mode within 0..3.
    if (m_pDisplay) m_pDisplay->SetMode((m_pMachine ? m_pMachine->m_iDisplayMode : mode) & 3);
}

void CComponent::CreatePanel(int, int, CBitmapPicture*, int, CWindowPanel*) {}

void CComponent::CreatePanelWindow(int x, int y, int cellsWide, int cellsHigh, CBitmapPicture* background, int style,
                                   CWindowPanel* frame)
{
    // Callers give the size in cells but the position in pixels: with 10-pixel cells, a panel 12
    // cells wide at x = 30 spans 30 to 150.
    const int u = SkinMetrics::CellSize;
    m_iCellsWide = cellsWide;
    m_iCellsHigh = cellsHigh;
    m_iPanelX = x;
    m_iPanelY = y;
    m_iPanelWidth = cellsWide * u;
    m_iPanelHeight = cellsHigh * u;
    m_pBackground = background;
    m_iStyle = style;
    m_pFrame = frame;
    Create("component", "", 0, CRect{x, y, x + m_iPanelWidth, y + m_iPanelHeight}, frame, 0);
    m_uKind = FourCC('C', 'O', 'M', 'P');
}
void CComponent::AttachMachine() {}
void CComponent::Update()
{
    // Updating is nothing more than attaching the machine again, and AttachMachine is empty at
    // this level.
    AttachMachine();
}
int CComponent::CreatePulldown()
{
    return 0;
}
void CComponent::ShowPulldown() {}
void CComponent::SetFullRepaint() {}

void CComponent::ApplyStereoMode()
{
    if (!m_pMachine) return;
    // Any channel count other than 1 counts as split. Only knobs whose parameter carries
    // kParamSplit are touched.
    const bool split = m_pMachine->m_iChannels != 1;
    for (CControl* knob : m_pKnobs) {
        CParam* p = knob ? knob->GetParam() : nullptr;
        if (!p || !(p->m_iFlags & kParamSplit)) continue;
        p->m_bChanged = 1;
        p->m_bUserChanged = 1;
        p->m_bStereo = split ? 1 : 0;
        if (!split) continue;
        // m_bStereo is already set when these setters run. Side 1 or side 2 is set again to the
        // value it holds; with no side chosen the second side is given the first one's value, so
        // 0.3 and 0.7 are meant to become 0.3 and 0.3.
        if (p->m_iEditSide == 1)
            p->SetValue(p->m_fValue);
        else if (p->m_iEditSide == 2)
            p->SetSecondValue(p->m_fValue2);
        else
            p->SetSecondValue(p->m_fValue);
    }
}

void CComponent::OnStatusTextCommand()
{
    CTextControl* status = m_pDisplay ? m_pDisplay->m_pStatus : nullptr;
    // The status line sends the same command for its other mouse events too, so those are filtered
    // out here.
    if (!status || status->m_iMouseEvent != kTextDoubleClick) return;
    NotifyFrame(kFrameToggleDisplay);
    NotifyFrame(kFrameRebuildPanel);
}

void CComponent::ToggleDisplayExpanded()
{
    // The toggle goes out before the rebuild, so that the rebuilt panel can take the new display
    // state into account.
    NotifyFrame(kFrameToggleDisplay);
    NotifyFrame(kFrameRebuildPanel);
}

void CComponent::OnDisplayMode()
{
    if (!m_pDisplay) return;
    // The new mode travels from the display to the panel and the machine before the frame is told,
    // so a handler that reads either one finds the new value.
    m_iDisplayMode = m_pDisplay->m_iMode;
    if (m_pMachine) m_pMachine->m_iDisplayMode = m_iDisplayMode;
    NotifyFrame(kFrameDisplayMode);
}

void CComponent::OnIdle()
{
    // Knobs, sliders and combos get idle time; switches and the two object tables do not.
    for (CControl* c : m_pKnobs)
        if (c) c->OnIdle();
    for (CControl* c : m_pSliders)
        if (c) c->OnIdle();
    for (CControl* c : m_pCombos)
        if (c) c->OnIdle();
}

void CComponent::NotifyFrame(uint32_t id)
{
    // Without a frame the command is simply dropped, so callers need no test of their own.
    if (m_pFrame) CCmdTarget::DispatchCommand(m_pFrame, id);
}

CEditHost* CComponent::EditHost() const
{
    // The window is asked whether it also implements this interface. Null means either no window
    // or one without it, and callers have to test for that.
    return m_pInstrumentWindow ? dynamic_cast<CEditHost*>(m_pInstrumentWindow) : nullptr;
}

CPanelHost* CComponent::PanelHost() const
{
    return m_pInstrumentWindow ? dynamic_cast<CPanelHost*>(m_pInstrumentWindow) : nullptr;
}

// ---------------------------------------------------------------------------------------
// CStandardComponent.

namespace {

// A parameter's two values before a control's command, to see whether the command changed
// them; a change is an edit the host is told about (CEditHost::NotePatchEdited).
struct ParamValues {
    float first, second;
};

ParamValues ValuesOf(const CParam* p)
{
    return {p->m_fValue, p->m_fValue2};
}

void NoteIfChanged(CEditHost* host, const CParam* p, ParamValues before)
{
    // The comparison is exact, so a command that writes back the value already held is not an
    // edit. The earlier values must be taken before the parameter is set.
    if (host && (p->m_fValue != before.first || p->m_fValue2 != before.second)) host->NotePatchEdited();
}

// A knob's or combo's command: its parameter (and a linked control) takes the control's value,
// the host hears of a change, the panel's own reaction or else the status line's report (shown
// or not) follows, and the control becomes the panel's current one.
void ApplyValueCommand(CStandardComponent& panel, CControl* control, CParam* p, uint32_t id, bool show)
{
    const ParamValues before = ValuesOf(p);
    CStandardComponent::ApplyControlValue(control);
    NoteIfChanged(panel.EditHost(), p, before);
    // A panel that returns true takes over the whole answer. ReportParamEdit is then skipped, and
    // with it the automation edit, the status text and the clearing of m_bUserChanged.
    if (!panel.OnControlChange(control, int(id)))
        panel.ReportParamEdit(show, control, "%s%3d", CStandardComponent::FormatParamLabel(control, nullptr),
                              p->GetValue());
    panel.m_pCurrentControl = control;
}

}   // namespace

BEGIN_MESSAGE_MAP(CStandardComponent, CComponent)
ON_COMMAND_RANGE(6001, 6019, CStandardComponent, OnKnobCommand)
ON_COMMAND_RANGE(6021, 6029, CStandardComponent, OnComboCommand)
ON_COMMAND_RANGE(6151, 6168, CStandardComponent, OnSwitchCommand)
ON_COMMAND_RANGE(6171, 6189, CStandardComponent, OnSliderCommand)
END_MESSAGE_MAP()

const char* CStandardComponent::FormatParamLabel(CControl* control, const char* valueText)
{
    // One buffer serves all calls, so the text lasts only until the next call; copy it to keep it.
    // A null control or one without a parameter gives an empty string.
    static char text[kControlTextSize];
    text[0] = 0;
    CParam* p = control ? control->GetParam() : nullptr;
    if (!p) return text;
    const char* label = p->m_pszLongName && p->m_pszLongName[0] ? p->m_pszLongName : p->m_pszName;
    const char* side = "";
    // The side is shown for split parameters only. A long name of "Cutoff" on side 1 with the
    // value text "40" gives "Cutoff(L):40|".
    if (p->m_iFlags & kParamSplit) side = p->m_iEditSide == 1 ? "(L)" : p->m_iEditSide == 2 ? "(R)" : "";
    if (!valueText) valueText = p->GetValueText();
    std::snprintf(text, sizeof text, "%s%s:%s|", label ? label : "", side, valueText ? valueText : "");
    return text;
}

void CStandardComponent::ApplyControlValue(CControl* control)
{
    if (!control) return;
    CParam* p = control->GetParam();
    if (!p) return;
    const float v = control->GetValue();
    CControl* buddy = control->m_pBuddy;
    if (!buddy) {
        p->SetValue(v);
        return;
    }
    // The guard stops two linked controls from setting each other without end. While this control
    // passes its value on, a command from the buddy that comes back here finds the guard set and
    // goes no further than its own parameter.
    control->m_bLinkGuard = true;
    p->SetValue(v);
    if (!buddy->m_bLinkGuard) buddy->SetValueNotify(v);
    control->m_bLinkGuard = false;
}

void CStandardComponent::ReportParamEdit(bool show, CControl* control, const char* format, ...)
{
    // A report that arrives while another is running, for instance because the server's edit leads
    // back into the panel, is dropped.
    if (m_bReportGuard || !control) return;
    CParam* p = control->GetParam();
    if (!p) return;
    m_bReportGuard = true;
    CEditHost* host = EditHost();
    KServer_Interface* server = host ? host->GetEditServer() : m_pHostServices;
    const bool automated = IsAutomated(p);
    if (server && automated && p->m_bUserChanged) {
        const int index = p->m_iAutomationIndex;
        const float span = p->m_fMax - p->m_fMin;
        // The server gets a value relative to the parameter's range: 6 in a range of -12 to 12 is
        // 18 / 24 = 0.75. An empty range or a result that is not finite gives 0.
        float v = span != 0.0f ? (p->m_fValue - p->m_fMin) / span : 0.0f;
        if (!std::isfinite(v)) v = 0.0f;
        // While a sub-patch is shown, the index belongs to that sub-patch, so the edit goes
        // through it and not straight to the server.
        if (host && host->GetSubPatchLevel() > 0) {
            SubPatchPerformEdit(host->GetShownSubPatch(), index, server, v);
        } else {
            CPanelHost* panel = PanelHost();
            if (CEventControl* ec = panel ? panel->GetPanelAutomationControl(index) : nullptr) {
                const float lo = ec->m_fRangeMin, hi = ec->m_fRangeMax;
                // This undoes the automation control's own range: with 0.5 to 1.0, a value of 0.75
                // is sent as 0.5. A reversed range works too, as 1.0 to 0.0 turns 0.75 into 0.25,
                // and values outside the range are clamped.
                v = hi != lo ? Clamp01((v - lo) / (hi - lo)) : 0.0f;
            }
            server->PerformEdit(index, v);
        }
    }
    // An automated parameter with m_bUserEdit set but no change by the user leaves the status line
    // as it is.
    if (show && m_pDisplay && !(automated && !p->m_bUserChanged && p->m_bUserEdit)) {
        char text[kPanelStatusSize];
        text[0] = 0;
        if (format) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof text, format, args);
            va_end(args);
        }
        // The finished text is passed as an argument, so a percent sign in a label or value is not
        // taken for a format.
        m_pDisplay->SetTextF("%s", text);
    }
    // The flag is used up by this report, even when there was no server to tell; the next
    // automation edit needs it set again.
    p->m_bUserChanged = 0;
    m_bReportGuard = false;
}

void CStandardComponent::SquareKnob(CControl* knob)
{
    CModControl* m = dynamic_cast<CModControl*>(knob);
    CWindowPanel* inner = m ? m->m_pInner : nullptr;
    if (!inner) return;
    // The window's rectangle is already relative to its parent: it stays where it is.
    const CRect r = inner->m_rcWindow;
    const int w = r.Width();
    // The height is made equal to the width, with the top left corner kept. Controls that are not
    // a CModControl, or have no inner window, are left alone.
    inner->MoveWindow(r.left, r.top, w, w);
}

void CStandardComponent::OnIdle()
{
    // An idle call that arrives while one is still at work returns at once. Any new early return
    // below must lower the count again, or the panel would stop idling for good.
    if (m_iIdleGuard > 0) return;
    m_iIdleGuard++;
    CComponent::OnIdle();
    if (m_pDisplay) {
        if (CWaveControl* v = m_pDisplay->m_pWave) {
            // The wave display is handed the current control again on each pass, so it follows a
            // selection made by a knob, combo or slider command.
            v->m_pCurrentControl = m_pCurrentControl;
            v->m_fGain = 1.0f;
        }
        SetDisplayData(m_pDisplay, m_pMachine ? m_pMachine->DisplayOutput() : nullptr);
    }
    PollMachine();
    m_iIdleGuard--;
}

void CStandardComponent::CreateDisplay(int skin)
{
    // A negative skin means a panel without display and level slider; the back buffer is still
    // created.
    if (skin >= 0) {
        m_pDisplay = new (std::nothrow)
            CDisplay(SkinMetrics::DisplayMargin, SkinMetrics::ComponentSpacing[1], m_bDisplayExpanded,
                     (skin << kDisplayStyleSkinShift) | (m_iDisplayMode & 0x1F), kDisplayId, this);
        if (m_pDisplay) {
            // The slider's position depends on the height of the finished display, so the display
            // has to exist first. A slider already in slot 1 is deleted, and the slot becomes null
            // if the new one cannot be allocated.
            const PanelGrid g = PanelGrid::Current(m_pDisplay->m_iHeight, m_iPanelHeight);
            delete m_pSliders[1];
            m_pSliders[1] =
                new (std::nothrow) CSlider(g.LevelSliderX(), g.LevelSliderY(), kSliderBase + 1, this, this, -1);
            if (m_pSliders[1]) m_pSliders[1]->m_pCallbackTarget = this;
        }
    }
    CreateBackBuffer();
}

void CStandardComponent::PollMachine() {}

bool CStandardComponent::OnControlChange(CControl*, int)
{
    return false;
}

void CStandardComponent::CopyParamSettings(CParam* target, CParam* source)
{
    // Copying a parameter onto itself is treated like a missing one: nothing happens, and the
    // current control stays selected.
    if (!target || !source || target == source) return;
    if (CPanelHost* host = PanelHost()) host->ClearCurrentControl();
    // The sources move while the audio thread may walk them: the edit verb's scope keeps the
    // render out, with the patch window as its gate when there is one.
    CInstrument* patch = m_pMachine ? m_pMachine->m_pInstrument : nullptr;
    CEditHost* host = EditHost();
    CPatchEdit edit = host ? host->EditOf(patch) : CPatchEdit(patch);
    edit.CopyParamSettings(target, source, nullptr);
}

void CStandardComponent::OnKnobCommand(uint32_t id)
{
    CControl* knob = Slot(m_pKnobs, id, kKnobBase);
    CParam* p = knob ? knob->GetParam() : nullptr;
    if (!p) return;
    ApplyValueCommand(*this, knob, p, id, true);
}

void CStandardComponent::OnComboCommand(uint32_t id)
{
    CControl* combo = Slot(m_pCombos, id, kComboBase);
    CParam* p = combo ? combo->GetParam() : nullptr;
    if (!p) return;
    // ReportParamEdit sends an automation edit only when this flag is set, so it is set before the
    // value is applied. The false below keeps the combo's text off the status line.
    p->m_bUserChanged = 1;
    ApplyValueCommand(*this, combo, p, id, false);
}

void CStandardComponent::OnSwitchCommand(uint32_t id)
{
    CControl* sw = Slot(m_pSwitches, id, kSwitchBase);
    CParam* p = sw ? sw->GetParam() : nullptr;
    if (!p) return;
    const ParamValues before = ValuesOf(p);
    // Any frame other than 0 counts as on. A linked control is not followed here, and the panel's
    // current control stays what it was.
    p->SetValue(SwitchState(sw) ? 1.0f : 0.0f);
    NoteIfChanged(EditHost(), p, before);
    // " ON" and "OFF" have the same length, so the status text keeps its width when the switch
    // changes.
    if (!OnControlChange(sw, int(id)))
        ReportParamEdit(true, sw, "%s%s", FormatParamLabel(sw, nullptr), p->m_fValue != 0.0f ? " ON" : "OFF");
}

void CStandardComponent::OnSliderCommand(uint32_t id)
{
    CControl* slider = Slot(m_pSliders, id, kSliderBase);
    if (!slider) return;
    const float v = slider->GetValue();
    CParam* p = slider->GetParam();
    if (!p) return;
    const ParamValues before = ValuesOf(p);
    // The value goes straight to the parameter, without the linked-control step of
    // ApplyControlValue. The slider still becomes the current control, whether or not the panel
    // answered the command itself.
    p->SetValue(v);
    NoteIfChanged(EditHost(), p, before);
    if (!OnControlChange(slider, int(id)))
        ReportParamEdit(true, slider, "%s%3d", FormatParamLabel(slider, nullptr), p->GetValue());
    m_pCurrentControl = slider;
}
