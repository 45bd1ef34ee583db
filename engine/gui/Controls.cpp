/*
 * Implements the bitmap switch, the text display, the pulldown menu and the labelled combo that
 * pairs a text display with a menu. User input first changes the control's own state, then
 * NotifyOwner runs, so the owner can read the new state back from the control. A menu borrows its
 * list window from a pulldown host: the popup's choice comes back as kCmdPulldownChoice, the menu
 * selects the item, and a combo hears of it through OnCallback and reports under its own command
 * id. In the other direction, combos poll their parameter in OnIdle and push its value into the
 * menu. Text displays also depend on regular OnIdle calls and g_lGuiClockMs to end a temporary
 * status text.
 */
#include "gui/Controls.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Param.h"
#include "gui/Bitmap.h"
#include "gui/ControlPlace.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

// Asks IsLoaded before Get, so a bitmap that is not loaded gives null instead of reaching Get.
// Null also comes back while no resource object exists.
CBitmapPicture* SkinBitmapIfLoaded(const char* name)
{
    return g_pResource && g_pResource->IsLoaded(name) ? g_pResource->Get(name) : nullptr;
}

CBitmapPicture* SkinBitmap(const char* name)
{
    return g_pResource ? g_pResource->Get(name) : nullptr;
}

// A proportional font is measured by its blank glyph, provided the strip has enough frames to
// contain one; otherwise the cell pitch serves. Returns 0 without a font, so callers that divide
// by the result must test it first.
int FontGlyphWidth(CBitmapPicture* font)
{
    if (!font) return 0;
    if (font->m_bProportional && font->m_pGlyphWidths && kBlankGlyph < font->m_iFrameCount)
        return font->m_pGlyphWidths[kBlankGlyph];
    return font->m_iCellPitch;
}

namespace {

int CellHeight(CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

// The destination must hold kControlTextSize bytes. Longer text is cut to 255 characters plus the
// terminator, and null becomes an empty string.
void CopyText(char* dest, const char* text)
{
    std::snprintf(dest, kControlTextSize, "%s", text ? text : "");
}

}   // namespace

// ---------------------------------------------------------------------------------------
// CSwitchControl.

CSwitchControl::CSwitchControl(int x, int y, int frame, int style, CBitmapPicture* bitmap, uint32_t id,
                               CWindowPanel* parent)
{
    // The size comes from one cell of the strip, so a null bitmap gives a switch of zero size.
    Init(x, y, bitmap ? bitmap->m_iCellPitch : 0, CellHeight(bitmap), frame, style, bitmap, id, parent);
}

CSwitchControl::CSwitchControl(int x, int y, int width, int height, int frame, int style, CBitmapPicture* bitmap,
                               uint32_t id, CWindowPanel* parent)
{
    Init(x, y, width, height, frame, style, bitmap, id, parent);
}

void CSwitchControl::Init(int x, int y, int w, int h, int frame, int style, CBitmapPicture* bitmap, uint32_t id,
                          CWindowPanel* parent)
{
    SetControlPlace(*this, x, y, w, h, id, parent);
    m_pBitmap = bitmap;
    // The frame is kept in one byte, so only 0 to 255 survive; 256 would become 0.
    m_iFrame = uint8_t(frame);
    m_iStyle = style;
    m_bShowAlternative = 0;
    m_iAlternativeFrame = 0;
    m_ptPress = {0, 0};
    Create("switchcontrol", "", 0, CRect{x, y, x + w, y + h}, parent, id);
    m_pOwner = parent;
    m_pCallbackTarget = nullptr;
    m_bInputEnabled = true;
    m_pBuddyWindow = nullptr;
    m_uReleaseFlags = 0;
}

void CSwitchControl::InvalidateWithBuddy()
{
    RedrawWindow();
    if (m_pBuddyWindow) m_pBuddyWindow->RedrawWindow();
}

void CSwitchControl::SetState(int frame)
{
    m_iFrame = uint8_t(frame);
    m_bShowAlternative = 0;
    m_iAlternativeFrame = 0;
    InvalidateWithBuddy();
}

// Shows another frame without touching m_iFrame, so the next press still toggles from the real
// state. SetState ends the alternative display.
void CSwitchControl::SetAltState(int frame)
{
    m_bShowAlternative = 1;
    m_iAlternativeFrame = uint8_t(frame);
    InvalidateWithBuddy();
}

bool CSwitchControl::Hit(CPoint p) const
{
    // Without SWITCH_HITTEST every point counts as a hit, so the position of the pointer decides
    // neither press nor release.
    if (!(m_iStyle & SWITCH_HITTEST)) return true;
    return p.x >= 0 && p.y >= 0 && p.x <= m_rcClient.right && p.y <= m_rcClient.bottom;
}

// Records the screen position of the control's own corner, not of the pointer; an owner can use it
// to place something beside the switch.
void CSwitchControl::TakePressPoint()
{
    CPoint p = {0, 0};
    ClientToScreen(&p);
    m_ptPress = p;
}

void CSwitchControl::Press(CPoint)
{
    if (!m_bInputEnabled) return;
    TakePressPoint();
    RedrawWindow();
    InvalidateChildren();
    // The frame changes on the press, while the owner is told only on the release. A toggle treats
    // every nonzero frame as on, so frame 3 goes to 0 and frame 0 goes to 1.
    if (m_iStyle & SWITCH_MOMENTARY)
        SetState(1);
    else
        SetState(m_iFrame == 0 ? 1 : 0);
    SetCapture();
}

void CSwitchControl::Release(CPoint)
{
    if (!m_bInputEnabled) return;
    TakePressPoint();
    // Only the control that took the capture in Press may report. A button-up with no press behind
    // it, for example one that began on another control, ends here without a notification.
    if (!m_pRoot || m_pRoot->m_pCaptured != this) return;
    ReleaseCapture();
    // A momentary switch springs back only when the notification returns 0. A callback target that
    // returns nonzero keeps it showing frame 1 and must reset it later with SetState(0).
    if (NotifyOwner(0) == 0 && (m_iStyle & SWITCH_MOMENTARY)) SetState(0);
}

int CSwitchControl::OnLButtonDown(uint32_t, CPoint point)
{
    if (m_iStyle & SWITCH_RIGHT_BUTTON) return 0;
    if (Hit(point)) Press(point);
    return 1;
}

int CSwitchControl::OnLButtonDblClk(uint32_t, CPoint point)
{
    // The second press of a fast pair arrives as a double click; a toggle must treat it as another
    // press or it would miss one change. A momentary switch ignores it.
    if ((m_iStyle & (SWITCH_RIGHT_BUTTON | SWITCH_MOMENTARY)) == 0 && Hit(point)) Press(point);
    return 1;
}

int CSwitchControl::OnLButtonUp(uint32_t flags, CPoint point)
{
    if (m_iStyle & SWITCH_RIGHT_BUTTON) return 0;
    // Stored before Release, because the owner is notified from inside that call and may want the
    // key flags.
    m_uReleaseFlags = flags;
    if (Hit(point)) Release(point);
    return 1;
}

int CSwitchControl::OnRButtonDown(uint32_t flags, CPoint point)
{
    if (!(m_iStyle & SWITCH_RIGHT_BUTTON)) return CWindowPanel::OnRButtonDown(flags, point);
    if (Hit(point)) Press(point);
    return 1;
}

int CSwitchControl::OnRButtonUp(uint32_t, CPoint point)
{
    if (!(m_iStyle & SWITCH_RIGHT_BUTTON)) return 0;
    if (Hit(point)) Release(point);
    return 1;
}

void CSwitchControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    CBitmapPicture* b = m_pBitmap;
    if (!block || !b) return;
    const int frame = m_bShowAlternative ? m_iAlternativeFrame : m_iFrame;
    const int w = m_rcClient.right, h = m_rcClient.bottom;
    if (m_iStyle & SWITCH_FRAMED) {
        if (w >= h) b->DrawFrame(0, 0, w, h, *block, 1, frame);
        return;
    }
    if (b->m_iFrameCount < 1) return;
    // A frame past the end of the strip shows the last one: frame 5 of a 4-frame strip draws frame
    // 3.
    const int f = frame < b->m_iFrameCount ? frame : b->m_iFrameCount - 1;
    // Frames lie side by side with a gap between them: with pitch 20 and gap 1, frame 2 starts at
    // 2 * 21 = 42. The product is formed in 64 bits before it is narrowed.
    const int64_t sx = int64_t(f) * (int64_t(b->m_iCellPitch) + b->m_iFrameGap);
    block->Blit(0, 0, b->m_iCellPitch, b->m_iCellHeight, b->m_Image, int(sx), 0, b->m_iBlendMode);
}

// ---------------------------------------------------------------------------------------
// CTextControl.

CTextControl::CTextControl(int x, int y, int visibleChars, CBitmapPicture* font, uint32_t id, CWindowPanel* parent,
                           int extraWidth)
{
    const int g = SkinMetrics::DisplayGlyphWidth;
    const int width = extraWidth + visibleChars * g;
    // The extra width must also be fillable with text, rounded up by one character. With a glyph
    // width of 8, 10 characters and 20 extra pixels, the control is 100 wide and draws up to 10 +
    // 2 + 1 = 13 characters.
    if (extraWidth > 0 && g > 0) visibleChars += extraWidth / g + 1;
    InitText(x, y, width, CellHeight(font), visibleChars, font, id, parent, "textcontrol");
}

CTextControl::CTextControl(int x, int y, int w, int h, int visibleChars, CBitmapPicture* font, uint32_t id,
                           CWindowPanel* parent, const char* className)
{
    InitText(x, y, w, h, visibleChars, font, id, parent, className);
}

void CTextControl::InitText(int x, int y, int w, int h, int visibleChars, CBitmapPicture* font, uint32_t id,
                            CWindowPanel* parent, const char* className)
{
    SetControlPlace(*this, x, y, w, h, id, parent);
    m_pBitmap = font;
    m_iVisibleChars = visibleChars;
    m_bDragNotify = m_bDrawAtAnchor = m_bLineMode = false;
    m_iLineLength = 0;
    m_uLineColor = 0;
    m_iUserValue = -1;
    m_szIdleText[0] = m_szText[0] = 0;
    m_ptTextOffset = {0, 0};
    m_pBackground = nullptr;
    m_iMouseEvent = 0;
    m_ptMouse = {0, 0};
    m_lStatusStart = 0;
    m_bStatusPending = false;
    m_iStatusDuration = 0;
    m_iAlignment = 0;
    m_bShowBackground = false;
    Create(className, "", 0, CRect{x, y, x + w, y + h}, parent, id);
    // Needs the window from Create, since setting text redraws and, with zero visible characters,
    // resizes it.
    SetTextF("%s", "");
    // This changes the font bitmap itself, so every control sharing that font sees the gap of 0.
    if (font) font->m_iFrameGap = 0;
    m_pOwner = nullptr;
    m_pCallbackTarget = nullptr;
    std::memset(m_szIdleText, ' ', kIdleTextBlanks);
    m_szIdleText[kIdleTextBlanks] = 0;
}

void CTextControl::SetText(const char* text)
{
    // Any new text cancels a running status. Call StartStatus after setting the status text, never
    // before, or the text will stay up instead of expiring.
    m_bStatusPending = false;
    CopyText(m_szText, text);
    // Zero visible characters means the control fits itself to its text. The old rectangle is
    // invalidated before the resize, as a shorter text would otherwise leave the remains of a
    // longer one outside the new bounds.
    if (m_iVisibleChars == 0) {
        if (m_pParent) m_pParent->m_bDirty = true;
        InvalidateRect(&m_rcClient);
        const int w = GetTextWidth(m_pBitmap, m_szText);
        SetWindowPos(nullptr, 0, 0, w, m_rcClient.bottom, SWP_NOMOVE | SWP_NOZORDER);
        // For a centred, self-sizing control m_iX is the middle, not the left edge: with m_iX 50
        // and a text 30 wide, the window moves to 35. m_iX itself is left alone so that the next
        // text centres on the same point.
        if (m_iAlignment == 1) SetWindowPos(nullptr, m_iX - w / 2, m_iY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    RedrawWindow();
}

// Takes effect at once, so it also ends a running status and leaves line mode.
void CTextControl::SetIdleText(const char* text)
{
    CopyText(m_szIdleText, text);
    m_bLineMode = false;
    SetTextF("%s", m_szIdleText);
}

void CTextControl::StartStatus(int durationMs)
{
    m_iStatusDuration = durationMs;
    m_lStatusStart = g_lGuiClockMs;
    m_bStatusPending = true;
}

void CTextControl::SetWidth(int width)
{
    SetWindowPos(nullptr, 0, 0, width, m_rcClient.bottom, SWP_NOMOVE | SWP_NOZORDER);
    const int g = FontGlyphWidth(m_pBitmap);
    // Two characters more than fit whole are allowed, so the text can run to the edge: width 100
    // and glyph width 8 give 12 + 2 = 14. A zero glyph width falls back to 0, which switches the
    // control to fitting its text.
    m_iVisibleChars = g > 0 ? width / g + 2 : 0;
}

void CTextControl::SetFont(CBitmapPicture* font)
{
    m_pBitmap = font;
    if (font) font->m_iFrameGap = 0;
    SetWindowPos(nullptr, 0, 0, m_iVisibleChars * SkinMetrics::DisplayGlyphWidth, CellHeight(font),
                 SWP_NOMOVE | SWP_NOZORDER);
    if (m_iVisibleChars == 0) SetText(m_szText);
    RedrawWindow();
}

void CTextControl::OnIdle()
{
    if (!m_bStatusPending) return;
    // The status lasts until the clock is strictly past its end: started at 1000 for 500 ms, it is
    // still shown at 1500 and goes at the first later tick. Setting the idle text clears the
    // pending flag, so this happens once.
    if (g_lGuiClockMs <= m_lStatusStart + m_iStatusDuration) return;
    m_bLineMode = false;
    SetTextF("%s", m_szIdleText);
}

void CTextControl::Redraw()
{
    RedrawWindow();
}

// The notification carries only a command id, so the event and point are stored first for the
// owner to read from the control.
int CTextControl::Report(int event, CPoint point)
{
    m_ptMouse = point;
    m_iMouseEvent = event;
    NotifyOwner(0);
    return 1;
}

int CTextControl::OnLButtonDown(uint32_t, CPoint point)
{
    return Report(kTextMouseDown, point);
}
int CTextControl::OnLButtonUp(uint32_t, CPoint point)
{
    return Report(kTextMouseUp, point);
}
int CTextControl::OnLButtonDblClk(uint32_t, CPoint point)
{
    return Report(kTextDoubleClick, point);
}
int CTextControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (!m_bDragNotify || !(flags & kMouseButtonHeld)) return 0;
    return Report(kTextDrag, point);
}

void CTextControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    const int w = m_rcClient.right, h = m_rcClient.bottom;
    int x = m_bDrawAtAnchor ? m_iX : m_ptTextOffset.x;
    const int y = m_bDrawAtAnchor ? m_iY : m_ptTextOffset.y;
    if (m_bShowBackground && m_pBackground) m_pBackground->DrawFrame(0, 0, w, h, *block, 1, 0);
    if (m_iAlignment == 1) {
        // Moves the text so that its middle meets the window's. With width 100, offset 2 and a
        // text 40 wide, the shift is 50 - 2 - 20 = 28 and the text starts at 30. Text too wide to
        // centre keeps its normal start, so its beginning stays visible.
        const int shift = w / 2 - m_ptTextOffset.x - GetTextWidth(m_pBitmap, m_szText) / 2;
        if (shift > 0) x += shift;
    }
    if (m_bLineMode) {
        const int len = m_iLineLength;
        // A negative length draws leftward from the origin: -5 fills 5 pixels starting at x = -5.
        // In line mode the text is not drawn at all.
        block->FillRect(len < 0 ? len : 0, h / 2, len < 0 ? -len : len, 1, m_uLineColor);
        return;
    }
    if (!m_pBitmap) return;
    DrawText(*block, m_pBitmap, x, y, m_szText, m_iVisibleChars > 0 ? m_iVisibleChars : 0, 0, w);
}

// ---------------------------------------------------------------------------------------
// CMenuControl.

BEGIN_MESSAGE_MAP(CMenuControl, CControl)
ON_COMMAND(kCmdPulldownChoice, CMenuControl, OnPulldownChoice)
END_MESSAGE_MAP()

int CMenuControl::Height(CBitmapPicture* font)
{
    if (SkinMetrics::CellSize > 20) return CellHeight(font) + SkinMetrics::ComboBorder[1] + SkinMetrics::ComboBorder[3];
    // The 4 is the 2-pixel text offset from SetUp, counted on both sides; change them together.
    // The larger layout takes its borders from the skin instead.
    return CellHeight(font) + 4;
}

int CMenuControl::Width(int n)
{
    if (SkinMetrics::CellSize > 20)
        return n * SkinMetrics::DisplayGlyphWidth + SkinMetrics::ComboBorder[0] + SkinMetrics::ComboBorder[2];
    return n * SkinMetrics::DisplayGlyphWidth + 4;
}

CMenuControl::CMenuControl(int x, int y, int n, CBitmapPicture* font, CBitmapPicture* background, uint32_t id,
                           CWindowPanel* parent)
    : CTextControl(x, y, Width(n), Height(font), n, font, id, parent, "menucontrol")
{
    SetUp(font, background);
}

CMenuControl::CMenuControl(int x, int y, int n, CBitmapPicture* font, uint32_t id, CWindowPanel* parent)
    : CTextControl(x, y, Width(n), Height(font), n, font, id, parent, "menucontrol")
{
    SetUp(font, SkinBitmap("Global.Menu.Background"));
}

void CMenuControl::SetUp(CBitmapPicture* font, CBitmapPicture* background)
{
    if (SkinMetrics::CellSize > 20)
        m_ptTextOffset = {SkinMetrics::ComboBorder[0], SkinMetrics::ComboBorder[1]};
    else
        m_ptTextOffset = {2, 2};
    m_pBackground = background;
    m_bShowBackground = background != nullptr;
    m_bMenuEnabled = true;
    m_pListFont = font;
    m_pPulldownHost = nullptr;
    m_pPulldown = nullptr;
    for (const char*& item : m_pItems) item = nullptr;
    m_iItemCount = 0;
    m_iSelected = 0;
}

CMenuControl::~CMenuControl()
{
    // The pulldown belongs to its host, and another menu may have claimed it since. The owner link
    // is cut only while it still points here, so the other menu keeps its list.
    if (m_pPulldown && m_pPulldown->m_pOwner == this) m_pPulldown->m_pOwner = nullptr;
}

bool CMenuControl::AddItem(const char* text)
{
    if (m_iItemCount >= kMaxPulldownItems) return false;
    // Only the pointer is stored, so the text must stay alive and in place for as long as the menu
    // can show it. A full list refuses the item and returns false.
    m_pItems[m_iItemCount++] = text;
    return true;
}

void CMenuControl::SelectItem(int index)
{
    // An index past the end selects the last item: 7 among three items becomes 2. With an empty
    // list the result is -1, which shows blank text. The owner is not notified.
    if (index > m_iItemCount - 1) index = m_iItemCount - 1;
    m_iSelected = index;
    // An item's text is data (slot and box names among them): shown, never used as a format.
    if (index < 0)
        SetTextF("%s", "");
    else
        SetTextF("%s", m_pItems[index] ? m_pItems[index] : "");
}

void CMenuControl::OnPulldownChoice()
{
    // The selection is updated before the owner is told, so a GetValue or m_iSelected read during
    // the notification sees the new choice.
    SelectItem(m_pPulldown ? m_pPulldown->m_iSelected : m_iSelected);
    NotifyOwner(0);
}

int CMenuControl::OnLButtonDown(uint32_t, CPoint point)
{
    // The host is held as a plain window and must also implement CPulldownHost; otherwise the
    // click is consumed and no list opens.
    CPulldownHost* host = m_pPulldownHost ? dynamic_cast<CPulldownHost*>(m_pPulldownHost) : nullptr;
    if (!host) return 1;
    CPoint screen = {0, 0};
    ClientToScreen(&screen);
    screen.y += 2;   // screen y grows upward
    CPopupControl* popup = host->CreatePulldown(screen.x + m_ptTextOffset.x - 1, screen.y + m_ptTextOffset.y - 3,
                                                m_iVisibleChars, m_pListFont, m_iUpperCaseOnly, m_iAlignment);
    m_pPulldown = popup;
    if (!popup) return 1;
    for (int i = 0; i < m_iItemCount; i++) popup->AddItem(m_pItems[i], 2);
    // The popup is filled and tied to this menu before it is shown, so that its choice arrives
    // through the message map at OnPulldownChoice.
    popup->m_pOwner = this;
    popup->m_uCommandId = kCmdPulldownChoice;
    popup->m_pCallbackTarget = nullptr;
    host->ShowPulldown();
    // The list follows the held button at once.
    const CPoint mine = RootOffset(), theirs = m_pPulldownHost->RootOffset();
    // Goes from this control to root coordinates, then to the host's, and adds the host window's
    // corner. With point.x 5, own offset 100, host offset 40 and host left 10, x becomes 75.
    const CPoint at = {point.x + mine.x - theirs.x + m_pPulldownHost->m_rcWindow.left,
                       point.y + mine.y - theirs.y + m_pPulldownHost->m_rcWindow.top};
    m_pPulldownHost->Mouse(kMouseMMOV, kMouseButtonHeld, at);
    return 1;
}

int CMenuControl::OnLButtonUp(uint32_t, CPoint)
{
    return 1;
}
int CMenuControl::OnLButtonDblClk(uint32_t, CPoint)
{
    return 1;
}

int CMenuControl::OnRButtonDown(uint32_t, CPoint point)
{
    if (!m_bMenuEnabled) return 1;
    // The frame that opens the parameter menu is expected two levels up; without one the click is
    // consumed quietly.
    CWindowPanel* frame = m_pParent ? dynamic_cast<CWindowPanel*>(m_pParent->m_pParent) : nullptr;
    if (!frame) return 1;
    ClientToScreen(&point);
    frame->m_ptSaved = point;
    // The command has no arguments, so the point and the control must be in the frame before it is
    // dispatched. Inside a combo the callback target is the combo, so the menu concerns the combo
    // and its parameter, not this inner control.
    frame->m_pCurrentControl = m_pCallbackTarget ? dynamic_cast<CWnd*>(m_pCallbackTarget) : nullptr;
    CCmdTarget::DispatchCommand(frame, kCmdParamMenu);
    return 1;
}

// ---------------------------------------------------------------------------------------
// CCombo.

CCombo::CCombo(const char* label, int x, int y, int n, uint32_t id, CWindowPanel* owner, CWindowPanel* pulldownHost)
    : m_iSelected(-1), m_pLabel(nullptr), m_pMenu(nullptr)
{
    m_iX = x;
    m_iY = y;
    m_pParentWindow = owner;
    m_pLabelFont = SkinBitmap("Global.Font.Small");
    m_pFont = SkinBitmap("Global.Font");
    CBitmapPicture* listFont = SkinBitmap("Global.Pulldown.Font");
    const int labelHeight = CellHeight(m_pLabelFont);
    // A negative n puts the label to the left of the menu, with -n as the menu's character count,
    // except that -1 stands for 9. Otherwise the label sits above and n is used as it is.
    if (n < 0) {
        // Centres the label against the height of the bordered menu: borders of 3 and 3, a list
        // font 14 high and a label 10 high give y + 5.
        const int ly =
            y + (SkinMetrics::ComboBorder[3] + SkinMetrics::ComboBorder[1] + CellHeight(listFont) - labelHeight) / 2;
        m_pLabel = new (std::nothrow) CTextControl(x, ly, 0, m_pLabelFont, 6031, owner);
        if (m_pLabel) m_pLabel->m_iUpperCaseOnly = SkinMetrics::TextProps[1];
        const int labelWidth = m_pLabel ? m_pLabel->GetTextWidth(m_pLabelFont, label ? label : "") : 0;
        m_pMenu =
            new (std::nothrow) CMenuControl(x + labelWidth + LayoutUnit(2), y, n == -1 ? 9 : -n, listFont, 6021, owner);
    } else {
        const bool centred = SkinMetrics::TextProps[3] != 0;
        // When centred, this is the middle of the menu's text, which a self-sizing label takes as
        // its centre. With x 10, n 10 and glyph width 8 it is 10 + 81 / 2 = 50.
        const int lx = centred ? x + (n * SkinMetrics::DisplayGlyphWidth + 1) / 2 : x;
        m_pLabel = new (std::nothrow) CTextControl(lx, y, 0, m_pLabelFont, 6031, owner);
        if (m_pLabel) {
            m_pLabel->m_iUpperCaseOnly = SkinMetrics::TextProps[1];
            m_pLabel->m_iAlignment = centred ? 1 : 0;
        }
        m_pMenu = new (std::nothrow) CMenuControl(x, y + labelHeight, n, listFont, 6021, owner);
    }
    if (m_pMenu) {
        m_pMenu->m_iUpperCaseOnly = SkinMetrics::TextProps[1];
        if (SkinMetrics::TextProps[2] == 1) m_pMenu->m_iAlignment = 1;
        m_pMenu->m_pCallbackTarget = this;
        // NotifyOwner prefers an owner window to the callback target, so the owner stays null for
        // the menu's choices to reach OnCallback.
        m_pMenu->m_pOwner = nullptr;
        m_pMenu->m_pPulldownHost = pulldownHost;
    }
    // Comes after the alignment is set, since setting the text is what sizes and centres the
    // label.
    if (m_pLabel) m_pLabel->SetTextF("%s", label ? label : "");
    m_pOwner = owner;
    m_uCommandId = id;
    m_pCallbackTarget = nullptr;
}

CCombo::~CCombo()
{
    // The combo owns both parts. Either can be null after a failed allocation, which is why the
    // other methods test them.
    delete m_pLabel;
    delete m_pMenu;
}

void CCombo::SetText(const char* text)
{
    if (m_pLabel) m_pLabel->SetTextF("%s", text ? text : "");
}

void CCombo::SetParam(CParam* param)
{
    m_pParam = param;
    if (param) m_iSelected = ClampedIndex(param->m_fValue, -1, kMaxPulldownItems - 1);
    if (m_pMenu) {
        // The menu limits the index to the items it has, so add the items before binding the
        // parameter; an empty menu would show blank text.
        if (param) m_pMenu->SelectItem(m_iSelected);
        if (!param || (param->m_iFlags & kParamNoMenu)) m_pMenu->m_bMenuEnabled = false;
    }
}

float CCombo::GetValue()
{
    return float(m_iSelected);
}

void CCombo::SetValueNotify(float value)
{
    // The parameter is not written here; passing the value on is left to the owner that receives
    // the notification.
    m_iSelected = ClampedIndex(value, -1, kMaxPulldownItems - 1);
    if (m_pMenu) m_pMenu->SelectItem(m_iSelected);
    NotifyOwner(0);
}

int CCombo::OnCallback(int id, int)
{
    // The menu has already selected its item, so the index is copied before the owner is told and
    // GetValue returns the new choice.
    if (m_pMenu) m_iSelected = m_pMenu->m_iSelected;
    if (id == 6021) NotifyOwner(0);
    return 0;
}

void CCombo::OnIdle()
{
    CParam* p = m_pParam;
    if (!p) return;
    // Only one flag is handled per call. If both are set, the assignment change goes first and
    // m_bValueChanged waits for the next idle call.
    if (p->m_bChanged) {
        p->m_bChanged = 0;
        if (m_pMenu && m_pMenu->m_pPulldownHost)
            CCmdTarget::DispatchCommand(m_pMenu->m_pPulldownHost, kCmdRefreshControlPanel);
    } else if (p->m_bValueChanged) {
        p->m_bValueChanged = 0;
    } else {
        return;
    }
    // Reached only when one of the flags was set, so a request on its own stays pending. It is
    // cleared after the menu has taken the value, and the owner is not notified because the change
    // came from the parameter.
    if (RefreshRequested(p)) {
        m_iSelected = ClampedIndex(p->m_fValue, -1, kMaxPulldownItems - 1);
        if (m_pMenu) m_pMenu->SelectItem(m_iSelected);
        ClearRefreshRequest(p);
    }
}
