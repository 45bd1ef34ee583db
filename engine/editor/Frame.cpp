/*
 * Shows one module of a patch as a movable frame on the canvas: a title bar (CCaption) above a
 * panel made for the module's type. Title-bar input moves the frame, drags a wire or becomes a
 * command to its CFrame, which changes the CBox it shows or passes the command on to the canvas.
 * BindBox has to run before CreateComponent, which reads the box and the minimized state set
 * there. The state of a wire drag lives in the canvas, so that frames other than the source can
 * react to it while painting. Enabling, switching or changing the channels of a module is done as
 * a patch edit of the canvas.
 */
#include "editor/Frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Box.h"
#include "ComponentRegistry.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "editor/ComponentWindow.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

// Null for a picture that is not loaded; the callers then leave out the control or the drawing
// that needs it.
CBitmapPicture* Loaded(const char* name)
{
    return g_pResource->IsLoaded(name) ? g_pResource->Get(name) : nullptr;
}

// Fills the window's rectangle with the glow colour at the level's alpha.
void DrawGlow(const CWnd* w, CPixelBlock* target, int level)
{
    // g_iDragStyle is written by CCaption::OnMouseMove, so the colour follows what the dragged
    // wire currently points at.
    FillGlow(w, target, GlowColor(level, g_iDragStyle.load()));
}

// Both tests are needed: BeginDrag sets the kind before it sends the command that starts the wire,
// so a kind alone does not prove that there is a source.
bool DragInProgress(const CComponentWindowComponent* canvas)
{
    return canvas && canvas->m_iDragKind != 0 && canvas->m_pDragSource;
}

}   // namespace

CBox* g_pCurrentBox = nullptr;

// Rounds to the nearest multiple of the cell, then clamps to 0 and the limit. With cell 20, 47
// gives 40 and 51 gives 60; exactly half, 50, goes down to 40 because the test is strict. The
// limit is applied last and need not be a multiple of the cell.
int SnapToCell(int c, int cell, int limit)
{
    if (cell <= 0) return c;
    const int r = c % cell;
    c -= r;
    if (r > cell / 2) c += cell;
    if (c < 0) c = 0;
    if (c > limit) c = limit;
    return c;
}

// ---------------------------------------------------------------------------------------
// The fallback panel.

void CFallbackComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    const int g = SkinMetrics::CellSize;
    CreatePanelWindow(x, y, 10, 5, background, style, frame);
    // Without the slider picture no slider is made, and AttachMachine then has nothing to bind.
    if (g_pResource->IsLoaded("Global.Slider"))
        m_pSliders[1] = new (std::nothrow) CSlider(g / 2, g / 2, kSliderBase + 1, this, this, 0);
}

void CFallbackComponent::AttachMachine()
{
    if (m_pSliders[1] && m_pMachine && m_pMachine->m_pOut) m_pSliders[1]->SetParam(m_pMachine->m_pOut);
}

// ---------------------------------------------------------------------------------------
// CFrame

BEGIN_MESSAGE_MAP(CFrame, CWindowPanel)
ON_COMMAND(kFrameRebuild, CFrame, OnRebuild)
ON_COMMAND(kFrameLedChanged, CFrame, OnLedChanged)
ON_COMMAND(kFrameDisable, CFrame, OnDisable)
ON_COMMAND(kFrameToggleDisplayCmd, CFrame, OnToggleDisplay)
ON_COMMAND(kFrameDisplayModeCmd, CFrame, OnDisplayMode)
ON_COMMAND(kFrameStereoChanged, CFrame, OnStereoChanged)
ON_COMMAND(kFrameMinimize, CFrame, OnMinimize)
ON_COMMAND(kFrameTitleMenu, CFrame, OnTitleMenu)
ON_COMMAND(kFrameForward, CFrame, OnForward)
ON_COMMAND(kFrameControlMenu, CFrame, OnControlMenu)
ON_COMMAND(kFrameSelect, CFrame, OnSelect)
ON_COMMAND(10016, CFrame, OnReservedNotifyB)
ON_COMMAND(kFrameCurrentBox, CFrame, OnCurrentBox)
ON_COMMAND(kFrameMakeCurrent, CFrame, OnMakeCurrent)
ON_COMMAND(10015, CFrame, OnReservedNotifyA)
END_MESSAGE_MAP()

CFrame::CFrame(int x, int y, int cellsWide, int cellsHigh, CBitmapPicture* background, int style,
               CComponentWindowComponent* canvas)
    : m_iX(x), m_iY(y), m_iWidth(0), m_iHeight(0), m_pBackground(background), m_pComponent(nullptr),
      m_pCaption(nullptr), m_bMinimized(0), m_pCanvas(canvas), m_iCellWidth(SkinMetrics::CellSize),
      m_iTitleHeight(SkinMetrics::CellSize), m_pBox(nullptr), m_iGlow(0), m_bHighlight(0), m_ptMenu{0, 0}
{
    (void)style;
    // This size is provisional: CreateComponent replaces it with one that fits the panel it
    // builds.
    m_iWidth = cellsWide * m_iCellWidth;
    m_iHeight = cellsHigh * m_iTitleHeight;
    Create("frame", "", 0, CRect{x, y, x + m_iWidth, y + m_iHeight}, canvas, 0);
    m_uKind = FourCC('F', 'R', 'M', 'E');
    m_bPaintsOverlay = true;
    m_pCaption = new (std::nothrow) CCaption(0, 0, m_iWidth, m_iTitleHeight, Loaded("Component.Titlebar"), 0, this);
}

CFrame::~CFrame()
{
    // The canvas and g_pCurrentBox hold plain pointers that may name this frame or its box. They
    // are cleared here, or a later paint or command would follow them into freed memory. The wire
    // is hidden along with its source.
    if (m_pBox && g_pCurrentBox == m_pBox) g_pCurrentBox = nullptr;
    if (m_pCanvas) {
        if (m_pCanvas->m_pDragSource == this) {
            m_pCanvas->m_pDragSource = nullptr;
            m_pCanvas->m_bDragWireVisible = false;
        }
        if (m_pCanvas->m_pCurrent == this) m_pCanvas->m_pCurrent = nullptr;
        if (m_pCanvas->m_pLinkFrame == this) m_pCanvas->m_pLinkFrame = nullptr;
    }
    delete m_pComponent;
    m_pComponent = nullptr;
    delete m_pCaption;
    m_pCaption = nullptr;
}

void CFrame::OnMove(int x, int y)
{
    m_iX = x;
    m_iY = y;
    // The box keeps the place that is saved with the patch, which a save on a host thread reads
    // under the engine lock: a frame that moves it (a title-bar drag) writes it holding that lock
    // (the render never reads it); one that only follows its box (built, swapped) writes nothing.
    if (m_pBox && (m_pBox->m_iX != x || m_pBox->m_iY != y)) {
        KEngineLockGuard hold;
        m_pBox->m_iX = x;
        m_pBox->m_iY = y;
    }
}

void CFrame::OnPaint()
{
    // The frame's own background shows wherever title bar and panel leave a gap.
    CPixelBlock* block = TargetBlockOf(this);
    if (m_pBackground && block) m_pBackground->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *block, 4, 0);
}

void CFrame::StepGlow(bool rise)
{
    // The overlay passes of both the frame and its title bar come through here, so the shared
    // level moves one step for each of them.
    m_iGlow = StepGlowLevel(m_iGlow, rise);
}

bool CFrame::OverModulatableControl(CPoint p)
{
    // A minimized frame shows no panel, so nothing on it can be a target. The point comes in
    // canvas coordinates and is taken down to the panel's: (130, 90) on a frame at (100, 40) with
    // the panel at (0, 20) becomes (30, 30).
    if (!m_pComponent || m_bMinimized) return false;
    CPoint q = {p.x - m_rcWindow.left - m_pComponent->m_rcWindow.left,
                p.y - m_rcWindow.top - m_pComponent->m_rcWindow.top};
    CParam* param = m_pComponent->GetChildParam(&q);
    return param && (param->m_iFlags & kParamModulatable);
}

void CFrame::OnPaintOverlay(CPixelBlock* target)
{
    bool rise = false;
    if (DragInProgress(m_pCanvas)) {
        CPoint p = m_pCanvas->m_ptDrag;
        m_pCanvas->ScreenToClient(&p);
        const CRect& r = m_rcWindow;
        const bool over = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
        // The source glows throughout the drag. Another frame glows under the pointer, except over
        // a modulatable control, where the wire is aimed at that control and not at the whole
        // module.
        rise = m_pCanvas->m_pDragSource == this || (over && !OverModulatableControl(p));
    }
    StepGlow(rise);
    DrawGlow(this, target, m_iGlow);
    // Also set after the drag has ended, as long as some glow is left, so that the fade can run
    // out.
    if (m_iGlow > 0 && m_pCanvas) m_pCanvas->m_bAnimating = true;
}

int CFrame::OnKeyDown(int key, int repeat)
{
    return m_pComponent ? m_pComponent->OnKeyDown(key, repeat) : 0;
}

int CFrame::OnKeyUp(int key, int repeat)
{
    return m_pComponent ? m_pComponent->OnKeyUp(key, repeat) : 0;
}

void CFrame::BindBox(CBox* box)
{
    m_pBox = box;
    if (!box || !m_pCaption) return;
    CCaption* c = m_pCaption;
    if (c->m_pMenu) {
        // Emptied first, because binding another box would otherwise append to the old entries.
        // Menu positions must equal candidate indices, since OnRebuild uses the menu's selection
        // as an index; that is why a missing candidate still gets an empty entry.
        c->m_pMenu->m_iItemCount = 0;
        for (int i = 0; i < box->m_iCount && i < kMaxBoxCandidates && i < kMaxPulldownItems; i++) {
            CMachine* m = box->m_pCandidates[i];
            c->m_pMenu->AddItem(m && m->m_pszType ? m->m_pszType : "");
        }
        c->m_pMenu->SelectItem(box->m_iSelected);
    }
    // The Output box carries a fixed title instead of its own name, and its Connect button is
    // hidden.
    const bool output = std::strcmp(box->m_szCategory, "Output") == 0;
    c->SetTitle(output ? "Output" : box->m_szName);
    // The box stores the opposite sense: an open panel means not minimized.
    m_bMinimized = box->m_bPanelOpen ? 0 : 1;
    CMachine* m = box->m_pMachine;
    if (c->m_pLed) c->m_pLed->SetState(box->m_bEnabled ? 1 : 0);
    if (output && c->m_pConnect) c->m_pConnect->m_bVisible = false;
    // Some modules set their channel count on the audio thread at the start of each block
    // (the "Sampler" from its sample list): read as a whole word.
    if (c->m_pStereo) c->m_pStereo->SetState(m && __atomic_load_n(&m->m_iChannels, __ATOMIC_RELAXED) == 2 ? 1 : 0);
    if (c->m_pMinimize) c->m_pMinimize->SetState(m_bMinimized);
    c->m_bStereoCapable = m && (m->m_iFlags & kMachineStereoChoice) ? 1 : 0;
    c->ShowStereo(c->m_bStereoCapable != 0);
    // The size stays the same; the call is made for its button placement, which depends on whether
    // the Connect button is visible.
    c->SetSize(c->m_iWidth, c->m_iHeight);
}

void CFrame::CreateComponent()
{
    delete m_pComponent;
    m_pComponent = nullptr;
    CMachine* machine = m_pBox ? m_pBox->m_pMachine : nullptr;
    if (machine) {
        // A caption, when the module has one, chooses the panel ahead of the type name. An unknown
        // name leaves the index at -1, and the fallback panel below steps in.
        const char* name =
            machine->m_pszCaption && machine->m_pszCaption[0] ? machine->m_pszCaption : machine->m_pszType;
        const int index = name ? ComponentRegistry.FindComponentProxy(name) : -1;
        if (CComponentProxyBase* proxy = ComponentRegistry.Get(index)) m_pComponent = proxy->CreateComponent();
    }
    // A module without a panel of its own gets the fallback panel.
    if (!m_pComponent) m_pComponent = new (std::nothrow) CFallbackComponent;
    const int g = m_iTitleHeight;
    if (m_pComponent) {
        CComponent* p = m_pComponent;
        // These fields are filled before CreatePanel and AttachMachine, which may rely on them:
        // the fallback panel's AttachMachine, for one, takes the parameter for its slider from
        // m_pMachine.
        p->m_pInstrumentWindow = m_pCanvas;
        p->m_pHostServices = m_pCanvas ? m_pCanvas->m_pServer : nullptr;
        p->m_bDisplayExpanded = m_pBox ? m_pBox->m_bEditorFlag2 != 0 : true;
        p->m_pMachine = machine;
        // The saved bits are cut down to the modes this module has: saved bits 7 with a mask of 3
        // give 3. A module exists only together with a box here, so m_pBox needs no test of its
        // own.
        const int mode = machine ? int(m_pBox->m_iModeBits) & machine->m_iModeMask : 0;
        p->SetDisplayMode(mode);
        p->CreatePanel(0, g, m_pBackground, 0, this);
        p->AttachMachine();
        // The displays' handover of the module's blocks is made as the panel comes, so that the
        // render hands over its next block already.
        if (machine) machine->DisplayOutput();
        // So is the modulation view's of each modulated parameter, when the display can show it.
        if (machine && p->m_pDisplay && p->m_pDisplay->m_pWave)
            for (int i = 0; i < machine->m_iParamCount; i++)
                if (CParam* q = machine->m_pParams[i])
                    if (q->m_bModulated) q->ShownModulation();
        // The module takes the box's mode, and the display built by CreatePanel shows it.
        if (machine) machine->m_iDisplayMode = mode;
        p->SetDisplayMode(mode);
        p->m_bVisible = !m_bMinimized;
    }
    int w, h;
    const char* bar = "Component.Titlebar";
    // A minimized frame is ten cells wide and just the title bar high, whatever panel it has. The
    // panel is still built above, but invisible.
    if (m_bMinimized) {
        w = 10 * m_iCellWidth;
        h = m_iTitleHeight;
        if (g_pResource->IsLoaded("Component.Titlebar.Minimized")) bar = "Component.Titlebar.Minimized";
    } else {
        const int cw = m_pComponent ? m_pComponent->m_iCellsWide : 4;
        const int ch = m_pComponent ? m_pComponent->m_iCellsHigh : 3;
        // One extra row holds the title bar. With cells of 20, a panel of 8 x 6 cells gives a
        // frame of 160 x 140.
        w = m_iCellWidth * cw;
        h = m_iTitleHeight * (1 + ch);
    }
    if (m_pCaption) {
        m_pCaption->m_pBackground = Loaded(bar);
        m_pCaption->SetSize(w, m_iTitleHeight);
    }
    m_iWidth = w;
    m_iHeight = h;
    SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
    // The frame may have changed its size, and the wires drawn to it have to follow.
    if (m_pCanvas) m_pCanvas->InvalidateWires(false);
}

void CFrame::OnRebuild()
{
    // Without a box there is nothing to switch or enable, so just the fallback panel is made.
    if (!m_pBox) {
        CreateComponent();
        return;
    }
    CBox* box = m_pBox;
    // The wanted module and the wanted enabled state are read from the title bar, whose controls
    // have already changed by the time the command arrives. Without a menu or LED the box's own
    // values stand in, which means no change.
    const int chosen = m_pCaption && m_pCaption->m_pMenu ? m_pCaption->m_pMenu->m_iSelected : box->m_iSelected;
    const bool led = m_pCaption && m_pCaption->m_pLed ? m_pCaption->m_pLed->m_iFrame != 0 : box->m_bEnabled != 0;
    if (chosen == box->m_iSelected || chosen < 0 || chosen >= box->m_iCandidateCount || !box->m_pCandidates[chosen]) {
        // The same module: the panel is made again, with the LED's state applied.
        delete m_pComponent;
        m_pComponent = nullptr;
        // A patch edit is opened just when the state really differs, so that a plain rebuild, such
        // as one after minimizing, does not count as an edit.
        if ((box->m_bEnabled != 0) != led && box->m_pMachine) {
            if (m_pCanvas) m_pCanvas->BeginPatchEdit();
            box->Enable(led);
            if (m_pCanvas) m_pCanvas->EndPatchEdit();
        }
        CreateComponent();
    } else {
        // Switching the box's module is an edit of the patch: the panel goes first.
        delete m_pComponent;
        m_pComponent = nullptr;
        CPatchChange change;
        (m_pCanvas ? m_pCanvas->Edit() : CPatchEdit(nullptr)).SwitchModule(box, chosen, led, &change);
        // Read after the switch, because the box now holds a different module and the title bar
        // must show that one's stereo choice and channel count.
        CMachine* now = box->m_pMachine;
        CreateComponent();
        if (m_pCaption) {
            const bool stereo = now && (now->m_iFlags & kMachineStereoChoice);
            m_pCaption->m_bStereoCapable = stereo ? 1 : 0;
            m_pCaption->ShowStereo(stereo);
            m_pCaption->SetStereoButton(box->m_iChannels == 2);
            if (m_pCaption->m_pMinimize) m_pCaption->m_pMinimize->SetState(box->m_bPanelOpen ? 0 : 1);
            m_pCaption->SetSize(m_pCaption->m_iWidth, m_pCaption->m_iHeight);
        }
    }
    if (m_pCanvas) m_pCanvas->InvalidateWires(false);
}

// The LED has already flipped its picture, so its frame is the wanted state and not the old one. A
// box without a module is reported and left unchanged.
void CFrame::OnLedChanged()
{
    if (!m_pBox) return;
    if (!m_pBox->m_pMachine) MsgBox(0, "box->machine==NULL");
    const bool on = m_pCaption && m_pCaption->m_pLed ? m_pCaption->m_pLed->m_iFrame != 0 : true;
    if (m_pCanvas) m_pCanvas->BeginPatchEdit();
    if (m_pBox->m_pMachine) m_pBox->Enable(on);
    if (m_pCanvas) m_pCanvas->EndPatchEdit();
}

void CFrame::OnDisable()
{
    // OnLedChanged takes the wanted state from the LED, so the LED has to be switched off before
    // the call.
    if (m_pCaption && m_pCaption->m_pLed) m_pCaption->m_pLed->SetState(0);
    OnLedChanged();
}

void CFrame::OnToggleDisplay()
{
    if (!m_pBox) return;
    // The box saves the flag, which a host thread's state save reads under the engine lock.
    KEngineLockGuard hold;
    // Just the box changes here; a panel picks the flag up as m_bDisplayExpanded when
    // CreateComponent next builds one.
    m_pBox->m_bEditorFlag2 = m_pBox->m_bEditorFlag2 ? 0 : 1;
}

void CFrame::OnDisplayMode()
{
    // The panel has already changed its mode. Keeping it in the box lets CreateComponent restore
    // it for the next panel; one byte is stored.
    if (m_pBox && m_pComponent) m_pBox->m_iModeBits = uint8_t(m_pComponent->m_iDisplayMode);
}

void CFrame::OnStereoChanged()
{
    if (!m_pBox) return;
    const bool on = m_pCaption && m_pCaption->m_pStereo && m_pCaption->m_pStereo->m_iFrame != 0;
    if (m_pCanvas) m_pCanvas->BeginPatchEdit();
    // Box and module must agree on the count, and both are set before ApplyStereoMode so that the
    // panel adapts to the new value.
    m_pBox->m_iChannels = on ? 2 : 1;
    if (m_pBox->m_pMachine) m_pBox->m_pMachine->m_iChannels = on ? 2 : 1;
    if (m_pComponent) m_pComponent->ApplyStereoMode();
    if (m_pCanvas) m_pCanvas->EndPatchEdit();
}

void CFrame::OnMinimize()
{
    // The old minimized flag is exactly the new open flag: a minimized frame (1) becomes 0 here,
    // and the box's m_bPanelOpen becomes 1.
    const uint8_t old = m_bMinimized;
    m_bMinimized = old ? 0 : 1;
    if (m_pBox) {
        // Saved with the box, as the display flag.
        KEngineLockGuard hold;
        m_pBox->m_bPanelOpen = old;
    }
    // The engine lock was released with the block above, so it is not held while the panel is torn
    // down and built again.
    OnSelect();
    OnRebuild();
}

void CFrame::OnTitleMenu()
{
    if (!m_pCanvas) return;
    // The command carries no sender, so the canvas learns from m_pCurrent which frame it concerns;
    // it must be set before the dispatch. OnForward and OnControlMenu do the same.
    m_pCanvas->m_pCurrent = this;
    CCmdTarget::DispatchCommand(m_pCanvas, kFrameTitleMenu);
}

void CFrame::OnForward()
{
    if (!m_pCanvas) return;
    m_pCanvas->m_pCurrent = this;
    CCmdTarget::DispatchCommand(m_pCanvas, kFrameForward);
}

void CFrame::OnControlMenu()
{
    if (!m_pCanvas) return;
    m_pCanvas->m_pCurrent = this;
    CCmdTarget::DispatchCommand(m_pCanvas, kFrameControlMenu);
}

void CFrame::OnSelect()
{
    // With moving and sizing switched off but z-order left on, the null insert-after position
    // raises the frame above its siblings, as in Win32.
    SetWindowPos(nullptr, m_rcWindow.left, m_rcWindow.top, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (m_pCanvas) CCmdTarget::DispatchCommand(m_pCanvas, kFrameSelect);
}

void CFrame::OnReservedNotifyB() {}
void CFrame::OnReservedNotifyA() {}

void CFrame::OnCurrentBox()
{
    // The destructor resets this global when it still names the frame's box.
    g_pCurrentBox = m_pBox;
}

void CFrame::OnMakeCurrent()
{
    if (m_pCanvas) m_pCanvas->m_pCurrent = this;
}

// ---------------------------------------------------------------------------------------
// CCaption

BEGIN_MESSAGE_MAP(CCaption, CWindowPanel)
ON_COMMAND(kCaptionMenu, CCaption, OnMenuCommand)
ON_COMMAND(kCaptionLed, CCaption, OnLed)
ON_COMMAND(kCaptionStereo, CCaption, OnStereo)
ON_COMMAND(kCaptionMinimize, CCaption, OnMinimizeButton)
ON_COMMAND(kCaptionConnect, CCaption, OnConnect)
END_MESSAGE_MAP()

CCaption::CCaption(int x, int y, int width, int height, CBitmapPicture* background, int style, CFrame* frame)
    : m_iX(x), m_iY(y), m_iWidth(width), m_iHeight(height), m_pBackground(background), m_pFrame(frame), m_pLed(nullptr),
      m_pStereoBitmap(nullptr), m_pStereo(nullptr), m_pMinimizeBitmap(nullptr), m_pMinimize(nullptr),
      m_pConnectBitmap(nullptr), m_pConnect(nullptr), m_pMenu(nullptr), m_pTitleFont(nullptr), m_pTitle(nullptr),
      m_pszTitle(""), m_bStereoCapable(1), m_bMoving(0), m_bSnap(1),
      m_bPressedDrag(0), m_ptPress{0, 0}, m_ptPressScreen{0, 0}, m_ptDrop{0, 0}, m_ptMenu{0, 0}
{
    (void)style;
    Create("caption", "", 0, CRect{x, y, x + width, y + height}, frame, 0);
    m_uKind = FourCC('C', 'A', 'P', 'T');
    m_bPaintsOverlay = true;
    // Offsets are written for a cell of 20 pixels and scaled with rounding by (n * G + 10) / 20.
    // At G = 20 the LED's 4 stays 4 and the menu's 95 stays 95; at G = 30 they become 6 and 143.
    // The TextProps entries are added as corrections by the skin.
    const int G = SkinMetrics::CellSize, h = height;
    const int* TP = SkinMetrics::TextProps;
    int ledWidth = 0;
    if (CBitmapPicture* led = Loaded("Component.Titlebar.Button.Led")) {
        ledWidth = led->m_iCellPitch;
        m_pLed = new (std::nothrow) CSwitchControl((4 * G + 10) / 20 + TP[7], (h - led->m_iCellHeight) / 2 + TP[8], 1,
                                                   0, led, kCaptionLed, this);
    }
    CBitmapPicture* menuFont = Loaded("Component.Titlebar.Menu.Font");
    CBitmapPicture* menuBack = Loaded("Component.Titlebar.Menu.Background");
    if (menuFont) {
        const int mh = menuBack ? menuBack->m_iCellHeight : menuFont->m_iCellHeight;
        m_pMenu = new (std::nothrow)
            CMenuControl((95 * G + 10) / 20 + TP[9], (h - mh) / 2 + TP[10], 10, menuFont, menuBack, kCaptionMenu, this);
        if (m_pMenu) {
            m_pMenu->m_pOwner = this;   // its choice arrives here as 9010
            // The pull-down list is hosted by the canvas and not by the title bar, which is just
            // one row high.
            m_pMenu->m_pPulldownHost = frame ? frame->m_pCanvas : nullptr;
            m_pMenu->m_uLineColor = uint32_t(TP[1]);
            m_pMenu->m_iAlignment = TP[2] == 1 ? 1 : 2;
        }
    }
    m_pTitleFont = Loaded("Component.Titlebar.Font");
    if (m_pTitleFont) {
        // The title begins to the right of the LED: at G = 20 with an LED 12 wide that is 4 + 12 +
        // 2 = 18, before the skin's correction. Without an LED picture ledWidth is 0 and the title
        // moves left.
        m_pTitle =
            new (std::nothrow) CTextControl((4 * G + 10) / 20 + ledWidth + (2 * G + 10) / 20 + TP[5],
                                            (h - m_pTitleFont->m_iCellHeight) / 2 + TP[6], 12, m_pTitleFont, 0, this);
        if (m_pTitle) {
            m_pTitle->m_bEnabled = false;
            m_pTitle->m_uLineColor = uint32_t(TP[4]);
        }
    }
    m_pStereoBitmap = Loaded("Component.Titlebar.Button.Stereo");
    m_pMinimizeBitmap = Loaded("Component.Titlebar.Button.Minimize");
    // A skin without a Minimize picture can supply the Input picture in its place.
    if (!m_pMinimizeBitmap) m_pMinimizeBitmap = Loaded("Component.Titlebar.Button.Input");
    m_pConnectBitmap = Loaded("Component.Titlebar.Button.Connect");
    // The three buttons are created at (0, 0); the SetSize call at the end gives them their places
    // and therefore has to come after them.
    if (m_pStereoBitmap)
        m_pStereo = new (std::nothrow) CSwitchControl(0, 0, 0, 0, m_pStereoBitmap, kCaptionStereo, this);
    if (m_pMinimizeBitmap)
        m_pMinimize = new (std::nothrow) CSwitchControl(0, 0, 0, 0, m_pMinimizeBitmap, kCaptionMinimize, this);
    if (m_pConnectBitmap)
        m_pConnect = new (std::nothrow) CSwitchControl(0, 0, 0, 0, m_pConnectBitmap, kCaptionConnect, this);
    SetSize(width, height);
}

CCaption::~CCaption()
{
    delete m_pLed;
    delete m_pStereo;
    delete m_pMinimize;
    delete m_pConnect;
    delete m_pMenu;
    delete m_pTitle;
}

void CCaption::SetSize(int w, int h)
{
    m_iWidth = w;
    m_iHeight = h;
    SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
    const int G = SkinMetrics::CellSize;
    const int* TP = SkinMetrics::TextProps;
    const int bw = m_pStereoBitmap ? m_pStereoBitmap->m_iCellPitch : G;
    const int bh = m_pStereoBitmap ? m_pStereoBitmap->m_iCellHeight : G;
    const int a = G >= 20 ? 1 : 0, e = G == 20 ? 1 : 0;
    const int y = (h - bh + 1) / 2 + TP[12];
    auto place = [](CSwitchControl* c, int x, int y) {
        if (!c) return;
        // The position is kept in the control as well, because OnConnect uses it as the starting
        // point of the wire.
        c->m_iX = x;
        c->m_iY = y;
        c->SetWindowPos(nullptr, x, y, c->m_rcClient.right, c->m_rcClient.bottom, SWP_NOSIZE | SWP_NOZORDER);
    };
    // Buttons are placed from the right edge inwards. With w = 200, G = 20, bw = 18 and TP[11] =
    // 0, a and e are both 1 and the spacing is 17: Minimize lies at 178, Connect at 161 and Stereo
    // at 144. When Connect is hidden, n stays 2 and Stereo moves up to 161.
    place(m_pMinimize, w - bw - a - TP[11] + e - 4, y);
    int n = 2;
    if (m_pConnect && m_pConnect->m_bVisible) {
        place(m_pConnect, w - a - TP[11] - 2 * (bw - e) - 4, y);
        n = 3;
    }
    place(m_pStereo, w - a - TP[11] - n * (bw - e) - 4, y);
}

void CCaption::SetTitle(const char* text)
{
    m_pszTitle = text ? text : "";
    if (m_pTitle) m_pTitle->SetText(m_pszTitle);
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

void CCaption::ShowStereo(bool show)
{
    if (!m_pStereo) return;
    // A hidden button is also put to mono, so no stereo picture is left over from the previous
    // module. This sets the button alone, not the box's channel count.
    if (!show) m_pStereo->SetState(0);
    m_pStereo->m_bVisible = show;
}

void CCaption::SetStereoButton(bool on)
{
    if (m_pStereo) m_pStereo->SetState(on ? 1 : 0);
}

void CCaption::OnPaint()
{
    if (!m_pBackground) return;
    CPixelBlock* block = TargetBlockOf(this);
    if (block) m_pBackground->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *block, 1, 0);
}

void CCaption::OnPaintOverlay(CPixelBlock* target)
{
    if (!m_pFrame) return;
    CComponentWindowComponent* canvas = m_pFrame->m_pCanvas;
    bool rise = false;
    if (DragInProgress(canvas)) {
        CPoint p = canvas->m_ptDrag;
        canvas->ScreenToClient(&p);
        const CRect& r = m_pFrame->m_rcWindow;
        const bool over = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
        // The same rule as in CFrame::OnPaintOverlay, tested against the whole frame's rectangle,
        // so that title bar and panel glow together.
        rise = (over && !m_pFrame->OverModulatableControl(p)) || canvas->m_pDragSource == m_pFrame;
    }
    m_pFrame->StepGlow(rise);
    DrawGlow(this, target, m_pFrame->m_iGlow);
}

void CCaption::MoveFrameTo(CPoint point, bool snap)
{
    if (!m_pFrame) return;
    CComponentWindowComponent* canvas = m_pFrame->m_pCanvas;
    // Title-bar coordinates to canvas coordinates: the title bar lies at (0, 0) of its frame.
    int x = m_pFrame->m_rcWindow.left + m_rcWindow.left + point.x - m_ptPress.x;
    int y = m_pFrame->m_rcWindow.top + m_rcWindow.top + point.y - m_ptPress.y;
    if (snap) {
        const int G = SkinMetrics::CellSize;
        const int cw = canvas ? canvas->m_rcClient.right : 0, ch = canvas ? canvas->m_rcClient.bottom : 0;
        // The limit of one cell less than the canvas keeps the frame's top left cell reachable.
        // For example, a frame at 100 pressed at 12 and released at 30 lands at 118, which snaps
        // to 120 with cells of 20.
        x = SnapToCell(x, G, cw - G);
        y = SnapToCell(y, G, ch - G);
    }
    m_pFrame->MoveWindow(x, y, m_pFrame->m_rcClient.right, m_pFrame->m_rcClient.bottom);
    if (canvas) canvas->InvalidateWires(true);
    m_pFrame->InvalidateRect(&m_pFrame->m_rcClient);
    m_pFrame->m_bDirty = true;
}

// Kind 1 is a wire started by a Control-press on the title bar, kind 2 one started by the Connect
// button. Source frame, kind and screen position are stored in the canvas before the begin
// command, whose handler gets no other arguments.
void CCaption::BeginDrag(int kind, CFrame* frame, CPoint point)
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (!canvas) return;
    SetCapture();
    canvas->m_pCurrent = frame;
    canvas->m_iDragKind = kind;
    ClientToScreen(&point);
    canvas->m_ptDrag = point;
    if (m_pRoot) m_pRoot->SetCrosshairCursor(1);
    CCmdTarget::DispatchCommand(canvas, kCanvasBeginWireDrag);
}

void CCaption::EndDrag()
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (!canvas) return;
    m_bPressedDrag = 0;
    CCmdTarget::DispatchCommand(canvas, kCanvasCancelWireDrag);
    ReleaseCapture();
    // The kind must still be intact here, since it tells whether the Connect button has to be
    // released; it is cleared right after.
    if (canvas->m_iDragKind == 2 && m_pConnect) m_pConnect->SetState(0);
    canvas->m_iDragKind = 0;
    if (m_pRoot) m_pRoot->SetCrosshairCursor(0);
    canvas->InvalidateWires(true);
}

int CCaption::OnLButtonDown(uint32_t flags, CPoint point)
{
    m_ptPress = point;
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (!canvas) return 1;
    const bool control = (flags & kMouseControl) != 0;
    // A plain press with no wire in hand starts moving the frame. With a wire in hand, a press
    // drops it; with Control held, a press can start a new wire.
    if (canvas->m_iDragKind == 0 && !control) {
        canvas->m_iDragKind = 0;
        m_bMoving = 1;
        SetCapture();
        canvas->SetLinkHighlight(true, m_pFrame);
        m_ptPressScreen = point;
        ClientToScreen(&m_ptPressScreen);
        // The pointer is still at the press point, so the frame stays where it is; the call
        // redraws it and its wires.
        MoveFrameTo(point, false);
    } else {
        canvas->m_bChain = 1;
        const bool wasDragging = canvas->m_iDragKind != 0;
        CFrame* under = nullptr;
        if (wasDragging) under = DropAt(point);
        // DropAt clears both the kind and m_bChain before it sends the drop command, so after a
        // drop a further wire starts only if m_bChain was set again during that command. The new
        // wire then starts at the frame just dropped on.
        if (control && canvas->m_iDragKind == 0 && canvas->m_bChain) {
            CFrame* from = wasDragging ? under : m_pFrame;
            if (from) {
                BeginDrag(1, from, point);
                // Set for a wire begun by this very press, which may be dropped by letting go.
                // After a chained drop it stays 0, and the wire waits for the next press.
                m_bPressedDrag = !wasDragging;
            }
        }
    }
    if (m_pFrame) CCmdTarget::DispatchCommand(m_pFrame, kFrameSelect);
    return 1;
}

int CCaption::OnMouseMove(uint32_t, CPoint point)
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (!canvas) return 0;
    if (m_bMoving) {
        // The pointer on the screen, taken before the frame follows it.
        CPoint s = point;
        ClientToScreen(&s);
        MoveFrameTo(point, false);
        if (canvas->m_bLinkHighlight) {
            const int half = SkinMetrics::CellSize / 2;
            // The highlight survives a jitter of up to half a cell: with cells of 20 it goes once
            // the pointer is 11 pixels from the press point in either direction.
            if (std::abs(s.x - m_ptPressScreen.x) > half || std::abs(s.y - m_ptPressScreen.y) > half)
                canvas->SetLinkHighlight(false, m_pFrame);
        }
    }
    if (canvas->m_iDragKind != 0) {
        CPoint s = point;
        ClientToScreen(&s);
        canvas->m_ptDrag = s;
        CFrame* source = canvas->m_pDragSource;
        // Style 1 stands for a modulating wire, judged at first by the source module. Over another
        // frame the target decides instead: 1 on a modulatable control, 0 elsewhere on that frame.
        int style = source && source->m_pBox && source->m_pBox->m_pMachine &&
                (source->m_pBox->m_pMachine->m_iFlags & kMachineModulator)
            ? 1
            : 0;
        CPoint c = s;
        canvas->ScreenToClient(&c);
        CWnd* child = canvas->ChildWindowFromPoint(c);
        CFrame* over = dynamic_cast<CFrame*>(child);
        if (over && over != source) style = over->OverModulatableControl(c) ? 1 : 0;
        g_iDragStyle.store(style);
        // The wire can cross any part of the canvas, so the whole of it is repainted and not just
        // this frame.
        canvas->SetFullRepaint();
        canvas->InvalidateRect(&canvas->m_rcClient);
        canvas->m_bDirty = true;
    }
    return 1;
}

CFrame* CCaption::DropAt(CPoint point)
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (!canvas) return nullptr;
    m_bPressedDrag = 0;
    canvas->m_bChain = 0;
    // Here m_pCurrent is the title bar itself, not its frame as in BeginDrag, and m_ptDrop holds
    // the drop point in canvas coordinates. Both must be ready before the drop command is sent.
    canvas->m_pCurrent = this;
    CPoint p = point;
    ClientToScreen(&p);
    canvas->ScreenToClient(&p);
    m_ptDrop = p;
    // Saved before the dispatch and the reset below, because the Connect button must be released
    // if the wire came from it.
    const int kind = canvas->m_iDragKind;
    CCmdTarget::DispatchCommand(canvas, kCanvasDropWire);
    // Null when the wire was dropped on the bare canvas or on a child that is not a frame; no
    // chained wire can then start.
    CFrame* under = dynamic_cast<CFrame*>(canvas->ChildWindowFromPoint(p));
    if (m_pRoot) m_pRoot->SetCrosshairCursor(0);
    canvas->m_iDragKind = 0;
    ReleaseCapture();
    if (kind == 2 && m_pConnect) m_pConnect->SetState(0);
    canvas->InvalidateWires(true);
    return under;
}

int CCaption::OnLButtonUp(uint32_t, CPoint point)
{
    CComponentWindowComponent* dragCanvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (m_bPressedDrag && dragCanvas && dragCanvas->m_iDragKind == 1 && dragCanvas->m_pDragSource) {
        // A press-drag-release: the wire drops where the button comes up, unless that is
        // still the source's own frame (a plain Control-click, which the next press drops).
        CPoint p = point;
        ClientToScreen(&p);
        dragCanvas->ScreenToClient(&p);
        CWnd* over = dragCanvas->ChildWindowFromPoint(p);
        if (over != dragCanvas->m_pDragSource) {
            DropAt(point);
            return 1;
        }
    }
    if (!m_bMoving) return 1;
    m_bMoving = 0;
    ReleaseCapture();
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    if (canvas) canvas->SetLinkHighlight(false, m_pFrame);
    // The screen position is worked out before the final move: snapping shifts the title bar, and
    // the same client point would then map to another place on the screen.
    CPoint s = point;
    ClientToScreen(&s);
    const bool moved = s.x != m_ptPressScreen.x || s.y != m_ptPressScreen.y;
    MoveFrameTo(point, m_bSnap != 0);
    // The frame's place is saved with the patch.
    if (moved && canvas) canvas->NotePatchEdited();
    return 1;
}

int CCaption::OnLButtonDblClk(uint32_t flags, CPoint point)
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    // The move begun by the first press may still be running; it is ended here, so that the press
    // below starts from a clean state.
    if (m_bMoving) {
        m_bMoving = 0;
        ReleaseCapture();
        if (canvas) canvas->SetLinkHighlight(false, m_pFrame);
    }
    // Noted before OnLButtonDown, which drops a wire in hand and clears the kind. Without it, a
    // quick second click that drops a wire would also minimize the frame.
    const bool dragging = canvas && canvas->m_iDragKind != 0;
    OnLButtonDown(flags, point);
    if (!dragging && m_pFrame) {
        // OnMinimize does not set the button itself, so its picture is flipped here; a click on
        // the button has done that already.
        if (m_pMinimize) m_pMinimize->SetState(m_pMinimize->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(m_pFrame, kFrameMinimize);
        CCmdTarget::DispatchCommand(m_pFrame, kFrameCurrentBox);
    }
    return 1;
}

int CCaption::OnRButtonDown(uint32_t, CPoint point)
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    // While a wire is in hand the right button cancels it, and no menu opens.
    if (canvas && canvas->m_iDragKind != 0) {
        EndDrag();
        return 1;
    }
    CPoint s = point;
    ClientToScreen(&s);
    m_ptMenu = s;
    if (m_pFrame) {
        m_pFrame->m_ptMenu = s;
        CCmdTarget::DispatchCommand(m_pFrame, kFrameTitleMenu);
    }
    return 1;
}

void CCaption::OnMouseLeave(int)
{
    CComponentWindowComponent* canvas = m_pFrame ? m_pFrame->m_pCanvas : nullptr;
    // The test on m_pCurrent limits the cancelling to the frame the canvas currently names, so
    // leaving a different title bar does not end the drag.
    if (canvas && canvas->m_iDragKind != 0 && canvas->m_pCurrent == m_pFrame) EndDrag();
}

void CCaption::OnMenuCommand()
{
    if (!m_pFrame) return;
    // OnRebuild reads the choice from the menu. It replaces the frame's panel but keeps this title
    // bar, so the second dispatch still has a valid object to work from.
    CCmdTarget::DispatchCommand(m_pFrame, kFrameRebuild);
    CCmdTarget::DispatchCommand(m_pFrame, kFrameSelect);
}

void CCaption::OnLed()
{
    if (m_pFrame) CCmdTarget::DispatchCommand(m_pFrame, kFrameLedChanged);
}

void CCaption::OnStereo()
{
    // A module without a stereo choice ignores the button, which keeps its channel count from
    // being overwritten.
    if (m_pFrame && m_bStereoCapable) CCmdTarget::DispatchCommand(m_pFrame, kFrameStereoChanged);
}

void CCaption::OnMinimizeButton()
{
    if (m_pFrame) CCmdTarget::DispatchCommand(m_pFrame, kFrameMinimize);
}

void CCaption::OnConnect()
{
    // Just switching the button on starts a wire. It stays lit during the drag, and DropAt or
    // EndDrag puts it out.
    if (m_pConnect && m_pConnect->m_iFrame && m_pFrame) {
        BeginDrag(2, m_pFrame, CPoint{m_pConnect->m_iX, m_pConnect->m_iY});
    }
}

void CCaption::Reserved2() {}
