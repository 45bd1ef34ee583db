/*
 * Builds and runs a synthesizer's control panel: a text display, a master knob, a page of slot
 * knobs, text buttons, page lights, two level meters and two logos. CreatePanel makes the
 * controls, SetPatch hands over the patch with its control slots, and AttachMachine then binds the
 * knobs; while m_bReady is false, knob commands and the idle tick do nothing. A turned slot knob
 * travels through OnKnobCommand to its parameter, its slot and the host, while changes from
 * outside are picked up by OnIdle through refresh requests. OnIdle also feeds the meters, carries
 * out a requested exit from a sub-patch and switches the display text for MIDI learn. Which slot a
 * knob stands for depends on m_iPage, shared by binding, labels and reporting.
 */
#include "editor/ControlPanel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "EventControl.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "Output.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "SignalBuffer.h"
#include "editor/ControlPanelDisplay.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/KGUI.h"
#include "gui/KnobControls.h"
#include "gui/LevelMeter.h"
#include "gui/PopupControls.h"
#include "gui/SkinMetrics.h"

namespace {

// A null bitmap counts as zero wide, so the layout arithmetic still works when a skin bitmap is
// absent.
int CellWidth(CBitmapPicture* b)
{
    return b ? b->m_iCellPitch : 0;
}
int CellHeight(CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

// Deeper than any real nesting of sub-patches: the walk to the outermost patch stops there.
constexpr int kMaxPatchDepth = 8;
// A status message of a slot knob stays this long on line 2.
constexpr int kKnobStatusMs = 6000;

// x brought to the nearest multiple of u (a remainder above u / 2 goes up).
int SnapToGrid(int x, int u)
{
    int r = x % u;
    // In C++ the remainder takes the sign of x. With u = 20 and x = -3, r is -3 and becomes 17,
    // base is -20, and the result is 0, the nearest multiple.
    if (r < 0) r += u;
    const int base = x - r;
    // An exact half goes down: with u = 20, x = 30 gives 20 and x = 31 gives 40.
    return r > u / 2 ? base + u : base;
}

int ClampTo(int v, int lo, int hi)
{
    // The lower bound is applied last, so lo wins when hi is below it, as on a canvas narrower
    // than one cell.
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// A switch's button and caption are separate windows, so both are shown or hidden. The flags keep
// place, size and stacking order, which makes the zero arguments meaningless.
void ShowSwitch(CSwitch* s, bool show)
{
    if (!s) return;
    const uint32_t flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    if (s->m_pButton) s->m_pButton->SetWindowPos(nullptr, 0, 0, 0, 0, flags);
    if (s->m_pCaption) s->m_pCaption->SetWindowPos(nullptr, 0, 0, 0, 0, flags);
}

// Unbinds a composite knob from whatever parameter it showed.
void UnbindKnob(CKnob* knob)
{
    if (!knob) return;
    knob->m_pParam = nullptr;
    if (CKnobControl* inner = knob->Knob()) {
        // The inner knob has its own binding and a pointer into the patch's slot array. Both must
        // go together with the outer one, or they would outlive the patch.
        inner->SetParam(nullptr);
        inner->m_pAutomationSlot = nullptr;
    }
}

// Ends a buddy link of a control on both sides.
void Unbuddy(CControl* control)
{
    if (!control) return;
    if (CControl* other = control->m_pBuddy) {
        // The other side is cleared only while it still points back, since it may have been paired
        // with a different control in the meantime.
        if (other->m_pBuddy == control) other->m_pBuddy = nullptr;
    }
    control->m_pBuddy = nullptr;
}

}   // namespace

BEGIN_MESSAGE_MAP(CControlPanel, CComponent)
ON_COMMAND_RANGE(6151, 6165, CControlPanel, OnButtonCommand)
ON_COMMAND_RANGE(6001, 6019, CControlPanel, OnKnobCommand)
END_MESSAGE_MAP()

CControlPanel::CControlPanel()
    : m_bDocked(false), m_bExitRequested(false), m_bSubPatchMode(false), m_iPage(0), m_pMasterKnob(nullptr),
      m_pPanelDisplay(nullptr), m_ptAnchor{0, 0}, m_bDragging(false), m_bReady(false), m_bLearnShown(false),
      m_pLogo(nullptr), m_pLogo2(nullptr), m_pMeterBitmap(nullptr), m_pSlots(nullptr), m_pPatch(nullptr),
      m_pLogoSwitch(nullptr), m_pLogo2Switch(nullptr), m_pLeftMeter(nullptr), m_pRightMeter(nullptr)
{
    m_iCaptionRows = 0;
}

CControlPanel::~CControlPanel()
{
    // The buddy holds a pointer back to the master knob, so the link is cut before anything goes
    // away. The knob itself is not deleted in this body; the same pointer is also stored in
    // m_pKnobs.
    Unbuddy(m_pMasterKnob);
    delete m_pPanelDisplay;
    m_pPanelDisplay = nullptr;
    delete m_pLeftMeter;
    delete m_pRightMeter;
    delete m_pLogoSwitch;
    delete m_pLogo2Switch;
    m_pLeftMeter = m_pRightMeter = nullptr;
    m_pLogoSwitch = m_pLogo2Switch = nullptr;
    m_pMasterKnob = nullptr;
}

// Null when no window is set or when the window does not implement the host interface, so callers
// must test the result.
CControlPanelHost* CControlPanel::Host() const
{
    return m_pInstrumentWindow ? dynamic_cast<CControlPanelHost*>(m_pInstrumentWindow) : nullptr;
}

// Slot knobs follow the master knob directly in m_pKnobs, which is indexed by command id less
// kKnobBase. The cast relies on CreatePanel storing CKnob objects there. The result is also null
// when the knob could not be allocated.
CKnob* CControlPanel::SlotKnob(int i) const
{
    if (i < 0 || i >= kPanelSlotKnobs) return nullptr;
    return static_cast<CKnob*>(m_pKnobs[kPanelMasterKnob + 1 + i - kKnobBase]);
}

// The index is the command id less kSwitchBase, from 1 to 19; other ids give null, as does a place
// that holds no switch.
CSwitch* CControlPanel::Switch(uint32_t id) const
{
    if (id <= kSwitchBase || id - kSwitchBase >= 20) return nullptr;
    return static_cast<CSwitch*>(m_pSwitches[id - kSwitchBase]);
}

// ---------------------------------------------------------------------------------------
// Layout.

int CControlPanel::TopMargin()
{
    const int u = SkinMetrics::CellSize;
    const int c1 = SkinMetrics::ComponentSpacing[1];
    // Half the height that the rows leave over from five cells, less c1, because CreatePanel adds
    // c1 and this margin together. (3 * u + 10) / 20 is 3u/20 rounded to nearest: u = 20 gives 70
    // / 20 = 3. When the rows are too tall the margin becomes 0 rather than negative.
    const int t = (5 * u - (SkinMetrics::SwitchSpacing[1] + c1 + 2 * u + (u / 2) * 3) - (3 * u + 10) / 20) / 2 - c1;
    return t > 0 ? t : 0;
}

CPoint CControlPanel::HomePosition(int canvasWidth, int canvasHeight)
{
    // Centred on the bottom edge of the canvas. The cell count is halved in whole cells before it
    // is multiplied by u. MoveTo uses the same point as its magnet.
    const int u = SkinMetrics::CellSize;
    return CPoint{canvasWidth / 2 - kPanelCellsWide / 2 * u, canvasHeight - kPanelCellsHigh * u};
}

void CControlPanel::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent)
{
    const int u = SkinMetrics::CellSize;
    const int c0 = SkinMetrics::ComponentSpacing[0], c1 = SkinMetrics::ComponentSpacing[1];
    const int ks0 = SkinMetrics::KnobSpacing[0], ks3 = SkinMetrics::KnobSpacing[3];
    const int small = SkinMetrics::SmallFontHeight;
    m_iPanelX = x;
    m_iPanelY = y;
    m_iPanelWidth = kPanelCellsWide * u;
    m_iPanelHeight = kPanelCellsHigh * u;
    m_iCellsWide = kPanelCellsWide;
    m_iCellsHigh = kPanelCellsHigh;
    m_pBackground = background;
    m_iStyle = style;
    // A window given earlier through SetPatch stays; the parent only fills the gap.
    if (!m_pInstrumentWindow) m_pInstrumentWindow = parent;
    // The panel's own window must exist before the controls below, which are created with it as
    // their parent.
    Create("component", "", 0, CRect{x, y, x + m_iPanelWidth, y + m_iPanelHeight}, parent, 0);
    m_uKind = FourCC('C', 'N', 'T', 'L');

    m_pLogo = SkinBitmap("ControlPanel.Logo");
    m_pLogo2 = SkinBitmap("ControlPanel.Logo2");
    m_pMeterBitmap = SkinBitmap("Global.Volumebar");

    const int t = TopMargin();
    const int row = c1 + t + 2 * u;

    // The display with its up and down buttons.
    const int d = (kPanelCellsWide * u - 16 * u) / 2;
    // d is the strip left on either side of a display 16 cells wide. With u = 20 the display is
    // 320 wide and 40 - 210 / 20 = 30 high.
    m_pPanelDisplay =
        new (std::nothrow) CControlPanelDisplay(d, u / 3 + t + c1, 16 * u, 2 * u - (10 * u + 10) / 20, 0, this, 1);

    // The master knob and the eight slot knobs.
    const int k = CellWidth(SkinBitmap("Global.Knob"));
    // Apart from rounding, the knob's middle lands at d / 2, the centre of the strip left of the
    // display. With c0 = 20, d = 80 and k = 32, m is 10 - 16 + 30 = 24, and 24 + 16 = 40.
    const int m = c0 / 2 - k / 2 + (d - c0) / 2;
    m_pMasterKnob = new (std::nothrow) CKnob(m, row, kPanelMasterKnob, this, this);
    if (m_pMasterKnob && m_pMasterKnob->Knob()) m_pMasterKnob->Knob()->m_bContextMenu = false;
    m_pKnobs[kPanelMasterKnob - kKnobBase] = m_pMasterKnob;
    for (int i = 0; i < kPanelSlotKnobs; i++) {
        // Each knob is centred in a column ks0 wide, and the columns as a block are centred under
        // the display. The literal 8 has to agree with kPanelSlotKnobs, or the row moves off
        // centre.
        const int kx = d + ks0 * i + (ks0 - k) / 2 + (16 * u - 8 * ks0) / 2 + LayoutUnit(1);
        m_pKnobs[kPanelMasterKnob + 1 + i - kKnobBase] =
            new (std::nothrow) CKnob(kx, row, kPanelMasterKnob + 1 + uint32_t(i), this, this);
    }

    // The text buttons right of the display.
    CBitmapPicture* button = SkinBitmap("Global.Textbutton.Background");
    const int bw = 2 * u + LayoutUnit(2), bh = SkinMetrics::TextButtonHeight;
    const int bx = 21 * u, by = c1 + t + LayoutUnit(5);
    const struct {
        const char* label;
        uint32_t id;
        int style, x, y, width;
    } buttons[] = {
        {"Load", kPanelLoad, 25, bx + LayoutUnit(5), by, bw},
        {"Store", kPanelStore, 9, bx + bw + LayoutUnit(7), by, bw},
        {"Props", kPanelProps, 9, bx + bw + LayoutUnit(7), by + bh, bw},
        {"Bank", kPanelBank, 9, bx + LayoutUnit(5), by + bh, bw},
    };
    // Each switch is stored at its id less kSwitchBase, where Switch() looks for it, so a new
    // button needs an id inside that range.
    for (const auto& b : buttons)
        m_pSwitches[b.id - kSwitchBase] =
            new (std::nothrow) CSwitch(b.label, b.x, b.y, b.width, bh, 0, b.style, button, b.id, this);

    // The page lights left of the display.
    for (int p = 0; p < kPanelPages; p++) {
        // The page ids are consecutive: ShowPage and the default case of OnButtonCommand convert
        // between page and id by plain addition and subtraction.
        const uint32_t id = kPanelFirstPage + uint32_t(p);
        m_pSwitches[id - kSwitchBase] =
            new (std::nothrow) CSwitch("", d - u / 2 - LayoutUnit(2), c1 + t + 2 * u + 2 + p * (u / 2), 0, 0, id, this);
    }

    // "Exit SubPatch", hidden until the panel shows a sub-patch.
    CSwitch* exit = new (std::nothrow)
        CSwitch("Exit SubPatch", bx + LayoutUnit(6), by, 2 * bw, bh, 0, 9, button, kPanelExitSubPatch, this);
    // This button starts in the row of Load and Store and is as wide as both, so it must not be
    // visible at the same time; SetSubPatchMode swaps them.
    m_pSwitches[kPanelExitSubPatch - kSwitchBase] = exit;
    ShowSwitch(exit, false);

    // The meters beside the master knob, in decibels.
    const int mw = CellWidth(m_pMeterBitmap), mh = CellHeight(m_pMeterBitmap);
    const int my = ks0 / 2 + small / 2 + row + ks3 - mh / 2;
    // Each meter stands a quarter of its own width away from the knob: with mw = 8, the left one
    // ends 2 before m and the right one starts 2 after m + k.
    m_pLeftMeter = new (std::nothrow) CBarControl(m - mw - mw / 4, my, m_pMeterBitmap, 0, this);
    m_pRightMeter = new (std::nothrow) CBarControl(m + k + mw / 4, my, m_pMeterBitmap, 0, this);
    // Start at silence: the first levels must not fall from full scale.
    SetDecibelScale(m_pLeftMeter, m_pMeterBitmap);
    SetDecibelScale(m_pRightMeter, m_pMeterBitmap);

    // The two logos: the first opens the about box, the second only shows.
    m_pLogoSwitch = new (std::nothrow)
        CSwitchControl(kPanelCellsWide * u - (5 * u) / 2 - CellWidth(m_pLogo) / 2,
                       c1 + 2 * u - LayoutUnit(1) + small + ks3 + ks0 / 2 - CellHeight(m_pLogo) / 2 + t, 0,
                       SWITCH_HITTEST, m_pLogo, kPanelLogo, this);
    m_pLogo2Switch = new (std::nothrow) CSwitchControl((5 * u) / 2 + c0 - (3 * u + 10) / 20 - CellWidth(m_pLogo2) / 2,
                                                       (3 * u) / 2 + t - LayoutUnit(1) + c1 - CellHeight(m_pLogo2) / 2,
                                                       0, SWITCH_HITTEST, m_pLogo2, kPanelLogo2, this);
    // Clicks on the logos are to arrive in OnCallback, which acts on the first one's id and
    // returns 0 for others.
    for (CSwitchControl* logo : {m_pLogoSwitch, m_pLogo2Switch}) {
        if (!logo) continue;
        logo->m_pCallbackTarget = this;
        logo->m_pOwner = nullptr;
    }
    if (m_pLogo2Switch) {
        // SWP_NOMOVE makes the two zero coordinates ignored, so the window keeps its place and
        // width and is cut to half its height.
        m_pLogo2Switch->SetWindowPos(nullptr, 0, 0, m_pLogo2Switch->m_rcClient.right,
                                     m_pLogo2Switch->m_rcClient.bottom / 2, SWP_NOMOVE | SWP_NOZORDER);
        m_pLogo2Switch->m_bInputEnabled = false;
        m_pLogo2Switch->m_bEnabled = false;
    }

    m_iPage = 0;
    CreateBackBuffer();
    m_bSubPatchMode = false;
}

// ---------------------------------------------------------------------------------------
// Attaching.

void CControlPanel::SetPatch(CInstrument* patch, CWindowPanel* window)
{
    // Only the pointers change here; the knobs keep their former bindings until AttachMachine is
    // called. A null patch gives null slots, which sends AttachMachine down its unbinding path.
    m_pPatch = patch;
    m_pSlots = patch ? patch->m_Controls : nullptr;
    m_pInstrumentWindow = window;
    if (m_pPanelDisplay) m_pPanelDisplay->m_pWindow = window;
}

void CControlPanel::AttachMachine()
{
    // Cleared first, so knob commands and idle ticks are ignored until the new bindings stand;
    // without a patch it stays false. An exit request still waiting belonged to the former patch
    // and is dropped.
    m_bReady = false;
    m_bExitRequested = false;
    // The paired output knob may belong to the former patch, so the link goes even when no new one
    // can be made below.
    Unbuddy(m_pMasterKnob);
    if (!m_pPatch || !m_pSlots) {
        // Nothing to show: no knob keeps a parameter of a patch that may be gone.
        UnbindKnob(m_pMasterKnob);
        for (int i = 0; i < kPanelSlotKnobs; i++) UnbindKnob(SlotKnob(i));
        return;
    }
    // The master knob on the patch's volume, which takes the Output module's volume.
    CParam* volume = m_pPatch->m_pVolume;
    // The cast gives null for an output machine of another type; the patch volume then keeps its
    // own name and value.
    COutput* output = dynamic_cast<COutput*>(m_pPatch->GetOutputMachine());
    CParam* source = output ? output->m_pVolume : nullptr;
    if (volume && source) {
        volume->m_pszName = source->m_pszName;
        // The value is carried over by its relative position in the two ranges: 25 in 0..100
        // becomes 0.25 in 0..1. An empty source range gives the volume's minimum, and a result
        // that is not finite is not stored.
        const float span = source->m_fMax - source->m_fMin;
        float v = volume->m_fMin;
        if (span != 0.0f)
            v = volume->m_fMin + (volume->m_fMax - volume->m_fMin) * (source->m_fValue - source->m_fMin) / span;
        if (std::isfinite(v)) volume->SetValue(v);
    }
    if (m_pMasterKnob) {
        if (volume) {
            m_pMasterKnob->SetParam(volume);
        } else {
            UnbindKnob(m_pMasterKnob);
        }
    }
    // The meters' module asks for its blocks now, so the render hands over from the next one.
    CInstrument* outer = OutermostPatch();
    if (CMachine* meters = outer ? outer->GetOutputMachine() : nullptr) meters->DisplayOutput();
    // Must be set before the next two calls: LinkOutputKnob returns at once without it, and
    // ShowPage would set the lights but not bind the knobs.
    m_bReady = true;
    LinkOutputKnob();
    ShowPage(m_iPage);
}

// Pairs the master knob with the host's output volume knob through m_pBuddy on both sides. Former
// pairs of either knob are dissolved first, so no third control keeps pointing at one of them.
// Without a host knob nothing changes, and the call can be repeated once that knob exists.
void CControlPanel::LinkOutputKnob()
{
    if (!m_bReady || !m_pMasterKnob) return;
    CControlPanelHost* host = Host();
    CControl* knob = host ? host->GetOutputVolumeKnob() : nullptr;
    if (!knob || knob == m_pMasterKnob) return;
    Unbuddy(m_pMasterKnob);
    Unbuddy(knob);
    m_pMasterKnob->m_pBuddy = knob;
    knob->m_pBuddy = m_pMasterKnob;
}

void CControlPanel::UpdatePageNames()
{
    if (!m_pSlots) return;
    CEditHost* edit = EditHost();
    // Names are read inside the edit host's read scope, and each begin needs its matching end. In
    // the patch canvas this pair takes the same lock as an edit but does not report a change to
    // the host.
    if (edit) edit->BeginPatchRead();
    // The patch's slots are laid out page after page: with eight knobs to a page, knob 3 of page 2
    // is slot 2 * 8 + 3 = 19, counting from zero.
    for (int i = 0; i < kPanelSlotKnobs; i++) m_pSlots[m_iPage * kPanelSlotKnobs + i].UpdateControlName();
    if (edit) edit->EndPatchRead();
}

void CControlPanel::BindSlotKnobs()
{
    if (!m_pSlots) return;
    // An unlinked slot is named " ": its knob keeps the label that a later link fills.
    UpdatePageNames();
    for (int i = 0; i < kPanelSlotKnobs; i++) {
        CKnob* knob = SlotKnob(i);
        if (!knob) continue;
        CEventControl& slot = m_pSlots[m_iPage * kPanelSlotKnobs + i];
        CParam* p = slot.m_pParam;
        if (!p) {
            // A knob without a parameter is inert: OnKnobCommand returns as soon as it finds none.
            UnbindKnob(knob);
            continue;
        }
        const float v = slot.ApplyLinkedControl();
        knob->SetParam(p);
        if (CKnobControl* inner = knob->Knob()) {
            inner->m_pAutomationSlot = &slot;
            // The knob takes its position from the slot's fraction v, not from the parameter's
            // stored value. For a range of -12..12, v = 0.5 gives 0.
            inner->SetValue(p->m_fMin + (p->m_fMax - p->m_fMin) * v);
        }
    }
}

void CControlPanel::ShowPage(int page)
{
    // m_iPage is used to index the slot array without further checks, so a page outside the range
    // must be refused here.
    if (page < 0 || page >= kPanelPages) return;
    for (int k = 0; k < kPanelPages; k++) {
        CSwitch* light = Switch(kPanelFirstPage + uint32_t(k));
        if (light && light->m_pButton) light->m_pButton->SetState(k == page ? 1 : 0);
    }
    m_iPage = page;
    // Before the panel is attached only the lights and the page number change; AttachMachine calls
    // again with m_iPage and binds then.
    if (m_bReady) BindSlotKnobs();
}

void CControlPanel::SetSubPatchMode(bool on)
{
    // The program buttons and the exit button share one area, so they are switched in opposition.
    m_bSubPatchMode = on;
    for (uint32_t id : {kPanelLoad, kPanelStore, kPanelProps, kPanelBank}) ShowSwitch(Switch(id), !on);
    ShowSwitch(Switch(kPanelExitSubPatch), on);
}

void CControlPanel::RefreshLabels()
{
    // Refreshes only the captions; bindings and knob positions stay as BindSlotKnobs left them.
    if (!m_pSlots) return;
    UpdatePageNames();
    for (int i = 0; i < kPanelSlotKnobs; i++) {
        const CEventControl& slot = m_pSlots[m_iPage * kPanelSlotKnobs + i];
        CKnob* knob = SlotKnob(i);
        // The name goes through "%s" so that a percent sign in it is printed and not read as a
        // format.
        if (knob && knob->m_pCaption) knob->m_pCaption->SetTextF("%s", slot.m_szShortName);
    }
    RedrawWindow();
    InvalidateChildren();
}

// ---------------------------------------------------------------------------------------
// Commands.

void CControlPanel::OnButtonCommand(uint32_t id)
{
    CWindowPanel* window = m_pInstrumentWindow;
    CControlPanelHost* host = Host();
    CSwitch* button = Switch(id);
    const CPoint press = button && button->m_pButton ? button->m_pButton->m_ptPress : CPoint{0, 0};
    switch (id) {
    case kPanelLoad:
        if (!window) return;
        if (host) {
            host->ClearSender();
            // The program list of this button loads whole programs.
            host->ClearSubPatchTarget();
        }
        // The window's state is prepared before the dispatch, because the command's handler may
        // read it during the call.
        window->m_pCurrentControl = nullptr;
        window->m_ptSaved = press;
        CCmdTarget::DispatchCommand(window, kCmdProgramButton);
        return;
    case kPanelStore:
    case kPanelBank:   // the menus open where the button was pressed
        if (!window) return;
        window->m_ptSaved = press;
        CCmdTarget::DispatchCommand(window, id == kPanelStore ? kCmdStoreMenu : kCmdBankMenu);
        return;
    case kPanelProps:
        if (window) CCmdTarget::DispatchCommand(window, kCmdPatchProperties);
        return;
    case kPanelExitSubPatch:
        for (int k = 0; k < kPanelPages; k++) {
            CSwitch* light = Switch(kPanelFirstPage + uint32_t(k));
            if (light && light->m_pButton) light->m_pButton->SetState(0);
        }
        // Only a request: the next OnIdle performs the change of level, so it does not happen
        // inside the button's own command. The page lights go dark now, and ShowPage lights one
        // again when a patch is attached.
        m_bExitRequested = true;
        return;
    default:
        if (id >= kPanelFirstPage && id < kPanelFirstPage + kPanelPages) ShowPage(int(id - kPanelFirstPage));
        return;
    }
}

void CControlPanel::OnKnobCommand(uint32_t id)
{
    if (!m_bReady || id <= kKnobBase || id - kKnobBase >= 20) return;
    CControl* knob = m_pKnobs[id - kKnobBase];
    if (!knob || !knob->GetParam()) return;
    const CParam* p = knob->GetParam();
    // Taken before the new value is applied. Both values are compared afterwards, so a change in
    // either counts, while a command that alters nothing causes no edit notice.
    const float before = p->m_fValue, before2 = p->m_fValue2;
    if (id == kPanelMasterKnob)
        CStandardComponent::ApplyControlValue(knob);
    else if (id <= kPanelMasterKnob + kPanelSlotKnobs)
        ReportKnobEdit(id);
    // A value the user changed is an edit the host is told about.
    if (p->m_fValue != before || p->m_fValue2 != before2)
        if (CEditHost* edit = EditHost()) edit->NotePatchEdited();
    m_pCurrentControl = knob;
}

void CControlPanel::ReportKnobEdit(uint32_t id)
{
    if (m_bReportGuard || !m_pSlots) return;
    CControl* knob = m_pKnobs[id - kKnobBase];
    CParam* p = knob ? knob->GetParam() : nullptr;
    if (!p) return;
    // A nested call returns at the guard above, so a knob command raised while the value is being
    // applied or sent is not reported twice. No path below may return before the flag is cleared
    // at the end.
    m_bReportGuard = true;
    if (m_pPanelDisplay && m_pPanelDisplay->m_pLine2 && p->m_bUserChanged) {
        const char* name = p->m_pszLongName ? p->m_pszLongName : p->m_pszName;
        char label[kPanelLineSize];
        std::snprintf(label, sizeof label, "%s:", name ? name : "");
        CTextControl* line = m_pPanelDisplay->m_pLine2;
        line->SetTextF(" %s|%3d", label, p->GetValue());
        line->StartStatus(kKnobStatusMs);
    }
    CStandardComponent::ApplyControlValue(knob);
    // The slot number over all pages, which also serves as the host's parameter index. With eight
    // knobs to a page, the third slot knob on page 1 is 1 * 8 + 2 = 10.
    const int n = m_iPage * kPanelSlotKnobs + int(id - kPanelMasterKnob - 1);
    const float span = p->m_fMax - p->m_fMin;
    // The value the knob just gave the slot's own parameter (never split), not the parameter
    // read back: a host write on the render's thread may have moved it since.
    const float value = knob->GetValue();
    // The slot and the host take a fraction of the range, not the raw value: 30 in 20..120 becomes
    // 0.1. An empty range or a result that is not finite is sent as 0.
    float v = span != 0.0f ? (value - p->m_fMin) / span : 0.0f;
    if (!std::isfinite(v)) v = 0.0f;
    m_pSlots[n].SetControlValue(v, p);
    CEditHost* edit = EditHost();
    // The edit host's server comes first, even when it is null; m_pHostServices is used only when
    // there is no edit host.
    KServer_Interface* server = edit ? edit->GetEditServer() : m_pHostServices;
    if (server) {
        if (edit && edit->GetSubPatchLevel() > 0) {
            // Inside a sub-patch, n counts the inner patch's slots, which are not the host's. The
            // edit therefore goes through the machine that owns the sub-patch, with the
            // parameter's own automation index.
            SubPatchPerformEdit(m_pPatch ? m_pPatch->m_pParent : nullptr, p->m_iAutomationIndex, server, v);
        } else {
            server->PerformEdit(n, v);
        }
    }
    m_bReportGuard = false;
}

int CControlPanel::OnCallback(int id, int)
{
    if (id != int(kPanelLogo)) return 0;
    if (m_pInstrumentWindow) CCmdTarget::DispatchCommand(m_pInstrumentWindow, kCmdAbout);
    // Puts the logo back to its resting state after the click, so it does not stay pressed.
    if (m_pLogoSwitch) m_pLogoSwitch->SetState(0);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Idle tick, meters and display.

CInstrument* CControlPanel::OutermostPatch() const
{
    // Climbs from a patch to the machine that contains it and on to that machine's patch; a patch
    // nested twice takes two steps. The depth limit ends the loop even if the links formed a
    // circle. The result is null only when no patch is set.
    CInstrument* patch = m_pPatch;
    for (int depth = 0; patch && depth < kMaxPatchDepth; depth++) {
        CPatchMachine* owner = patch->m_pParent;
        if (!owner || !owner->m_pInstrument) break;
        patch = owner->m_pInstrument;
    }
    return patch;
}

void CControlPanel::LeaveSubPatch()
{
    CEditHost* edit = EditHost();
    CControlPanelHost* host = Host();
    if (!edit || !host) return;
    const int level = edit->GetSubPatchLevel();
    if (level <= 0) return;
    // Level n is entered from the box at level n - 1, so leaving level 2 fetches box 1. All
    // lookups that can refuse the exit come before the first change, so a refusal leaves the state
    // as it was.
    CInstrumentBox* outer = host->GetLevelBox(level - 1);
    if (!outer) return;
    // The shown box is fetched while the old level still holds. The attached mark moves from its
    // patch to the outer one, around the change of level.
    if (CInstrumentBox* shown = host->GetProgramBox())
        if (CInstrument* patch = shown->GetInstrument()) patch->m_bEditorAttached = 0;
    host->SetSubPatchLevel(level - 1);
    if (CInstrument* patch = outer->GetInstrument()) patch->m_bEditorAttached = 1;
    host->SetPendingBox(outer);
}

void CControlPanel::OnIdle()
{
    if (!m_bReady) return;
    // Host and MIDI changes of the slots show without being sent back.
    for (int i = 0; i < kPanelSlotKnobs; i++) {
        CKnob* knob = SlotKnob(i);
        CParam* p = knob ? knob->GetParam() : nullptr;
        CControl* inner = knob ? knob->m_pInner : nullptr;
        // The core asks for a refresh where it changes a value from outside (host, MIDI, a slot).
        if (!p || !inner || !(RefreshRequested(p) || p->ControlOn())) continue;
        // Cleared before the redraw, so a request made while the knob is being drawn stays set for
        // the next tick.
        ClearRefreshRequest(p);
        const bool notify = inner->m_bNotifyEnabled;
        inner->m_bNotifyEnabled = false;
        inner->Redraw();
        // The earlier setting is restored instead of plain true, so a knob that was already silent
        // stays silent.
        inner->m_bNotifyEnabled = notify;
    }
    if (m_pPatch) {
        if (m_bExitRequested) {
            // Cleared before the attempt, so a refused exit is not tried again on every tick.
            m_bExitRequested = false;
            LeaveSubPatch();
        }
        CInstrument* outer = OutermostPatch();
        CMachine* output = outer ? outer->GetOutputMachine() : nullptr;
        // The last finished block, not the one the audio thread may be writing.
        float peaks[2];
        // When no finished block can be read, the meters keep their last levels.
        if (output && FinishedBlockPeaks(output->DisplayOutput(), peaks)) SetLevels(peaks[0], peaks[1]);
        if (outer) {
            // While a slot waits to learn a controller, the text is rewritten on each tick.
            // m_bLearnShown remembers this, so the normal text is restored just once when learning
            // ends, instead of on every tick.
            if (outer->m_MidiMap.m_iLearnSlot != -1) {
                m_bLearnShown = true;
                UpdateDisplayText(1);
            } else if (m_bLearnShown) {
                m_bLearnShown = false;
                UpdateDisplayText(0);
                outer->m_MidiMap.m_iLastLearned = -1;
            }
        }
    }
    if (m_pPanelDisplay) m_pPanelDisplay->OnIdle();
}

void CControlPanel::SetLevels(float left, float right)
{
    // CreatePanel gave both meters a decibel scale, so the linear peaks have to be converted
    // before they are set.
    CBarControl* meters[2] = {m_pLeftMeter, m_pRightMeter};
    const float levels[2] = {left, right};
    for (int c = 0; c < 2; c++) {
        if (meters[c]) meters[c]->SetValueNotify(MeterDecibels(levels[c]));   // silence (and NaN) at -1000
    }
}

void CControlPanel::UpdateDisplayText(int mode)
{
    if (!m_pPanelDisplay || !m_pPatch) return;
    char line[kPanelLineSize];
    if (mode == 1) {
        std::snprintf(line, sizeof line, " Assign Midi Control to Control %d...", m_pPatch->m_MidiMap.m_iLearnSlot);
        m_pPanelDisplay->SetLine(0, line);
        m_pPanelDisplay->SetLine(-1, "");
    } else {
        CControlPanelHost* host = Host();
        CEditHost* edit = EditHost();
        const CInstrument* outer = OutermostPatch();
        // The entered sub-patches, outermost first.
        char path[kPanelLineSize];
        path[0] = 0;
        int used = 0;
        const int levels = edit ? edit->GetSubPatchLevel() : 0;
        for (int level = 0; host && level < levels && level < kMaxPatchDepth; level++) {
            CInstrumentBox* box = host->GetLevelBox(level);
            if (!box || used >= int(sizeof path) - 1) continue;
            const int n = std::snprintf(path + used, sizeof path - size_t(used), " %s >", box->GetPatchName());
            // snprintf returns the length it wanted to write, not what fitted: with 10 bytes left,
            // a piece of 14 characters writes 9 but returns 14. Holding used at the last index
            // keeps the next write inside the buffer, and the test above then skips further
            // levels.
            if (n > 0) used += n;
            if (used > int(sizeof path) - 1) used = int(sizeof path) - 1;
        }
        CInstrumentBox* box = host ? host->GetProgramBox() : nullptr;
        const char* name = box ? box->GetPatchName() : m_pPatch->GetPatchName();
        // After a bank change the program shown still comes from the bank it was loaded from,
        // which it names, so that it is not taken for a program of the new bank.
        char from[kPanelLineSize];
        from[0] = 0;
        // The source bank is asked for only at the top level. The buffer starts empty, so if the
        // host writes nothing the shorter form is chosen.
        if (host && levels == 0) host->GetLoadedBankName(from, int(sizeof from));
        from[sizeof from - 1] = 0;
        // Program numbers count from zero inside and from one on the display: program 4 named
        // Lead, from bank Old, reads " 5: Lead (Old)" at the top level.
        if (from[0])
            std::snprintf(line, sizeof line, " %d:%s %s (%s)", outer ? outer->m_iProgram + 1 : 0, path,
                          name ? name : "", from);
        else
            std::snprintf(line, sizeof line, " %d:%s %s", outer ? outer->m_iProgram + 1 : 0, path, name ? name : "");
        m_pPanelDisplay->SetLine(0, line);
        char bank[kPanelLineSize];
        bank[0] = 0;
        if (host) host->GetBankName(bank, int(sizeof bank));
        bank[sizeof bank - 1] = 0;
        std::snprintf(line, sizeof line, "|(%s)", bank);
        m_pPanelDisplay->SetLine(-1, line);
    }
    m_pPanelDisplay->OnIdle();
}

// ---------------------------------------------------------------------------------------
// Dragging.

int CControlPanel::OnLButtonDown(uint32_t, CPoint point)
{
    // The anchor is stored for every press, but a drag starts only in the top strip of a panel
    // that is not docked. The capture keeps mouse moves coming when the pointer leaves the panel.
    m_ptAnchor = point;
    if (point.y <= LayoutUnit(10) && !m_bDocked) {
        if (CControlPanelHost* host = Host()) host->ResetWireDragPoint();
        m_bDragging = true;
        SetCapture();
    }
    return 1;
}

int CControlPanel::OnMouseMove(uint32_t, CPoint point)
{
    if (m_bDragging) MoveTo(point, false);
    return 1;
}

int CControlPanel::OnLButtonUp(uint32_t, CPoint point)
{
    if (!m_bDragging) return 1;
    m_bDragging = false;
    // The capture is released only while this panel still holds it, so one taken by another window
    // in the meantime is not disturbed.
    if (m_pRoot && m_pRoot->m_pCaptured == this) ReleaseCapture();
    // The drop is the one move that snaps to the grid; moves during the drag follow the pointer
    // freely.
    MoveTo(point, true);
    return 1;
}

int CControlPanel::OnRButtonDown(uint32_t, CPoint point)
{
    CPoint p = point;
    ClientToScreen(&p);
    // Kept in screen coordinates, unlike the anchor of a left press, which stays relative to the
    // panel.
    m_ptSaved = p;
    return 1;
}

void CControlPanel::MoveTo(CPoint point, bool snap)
{
    if (!m_pParent) return;
    const int u = SkinMetrics::CellSize;
    const int canvasW = m_pParent->m_rcClient.right, canvasH = m_pParent->m_rcClient.bottom;
    // The point on the canvas, less the anchor: the new top left.
    int x = point.x + m_rcWindow.left - m_ptAnchor.x;
    // The pointer comes relative to the panel, so adding the panel's place and taking off the
    // anchor gives the new corner: a panel at 100, gripped at 30, with the pointer now at 45,
    // moves to 115.
    int y = point.y + m_rcWindow.top - m_ptAnchor.y;
    if (snap && u > 0) {
        // Leaves at least one cell of the panel on the canvas at the right and bottom, and keeps
        // the corner from going negative. During a drag this limit does not apply.
        x = ClampTo(SnapToGrid(x, u), 0, canvasW - u);
        y = ClampTo(SnapToGrid(y, u), 0, canvasH - u);
    }
    const CPoint home = HomePosition(canvasW, canvasH);
    // Tested after the grid, because the home position need not be a multiple of the cell size. It
    // holds during the drag as well, so the panel jumps home as soon as both distances are below
    // kPanelHomeSnap.
    if (std::abs(x - home.x) < kPanelHomeSnap && std::abs(y - home.y) < kPanelHomeSnap) {
        x = home.x;
        y = home.y;
    }
    MoveWindow(x, y, m_rcClient.right, m_rcClient.bottom);
    FitAttachedWindow();
    if (CControlPanelHost* host = Host()) host->RepaintCanvas();
}
