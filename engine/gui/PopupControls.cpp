/*
 * Drives three small controls: a pulldown list of text rows, a fader that changes one connection's
 * amount during a drag, and a level meter cut from a bitmap strip. The list and the fader live
 * alike: they make or re-show their window, take the mouse capture, follow the drag, and on
 * release tell the owner, hide, and have the canvas redraw its wires. Hiding does not delete them,
 * so the same object can be shown again. The meter only takes values and repaints the frame that
 * fits.
 */
#include "gui/PopupControls.h"

#include <cstdio>
#include <new>

#include "Box.h"
#include "Machine.h"
#include "Param.h"
#include "PatchEdit.h"
#include "gui/Bitmap.h"
#include "gui/ControlPlace.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

void InvalidateWiresOf(CWnd* canvas)
{
    if (CPulldownHost* host = canvas ? dynamic_cast<CPulldownHost*>(canvas) : nullptr) host->InvalidateWires(true);
}

void Hide(CWindowPanel* w)
{
    w->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
}

}   // namespace

// ---------------------------------------------------------------------------------------
// CPopupControl.

CPopupControl::CPopupControl(int x, int y, int columns, CBitmapPicture* font, CWindowPanel* parent,
                             CBitmapPicture* listFont, int upperCaseOnly, int alignment)
    : m_iActive(0), m_iVisibleChars(columns), m_iCount(0), m_iListHeight(0), m_iSelected(0),
      m_iUpperCaseOnly(upperCaseOnly), m_iAlignment(alignment)
{
    SetControlPlace(*this, x, y, font ? columns * font->m_iCellPitch : 0, font ? font->m_iCellHeight : 0, 0, parent);
    m_pBitmap = font;
    for (int i = 0; i < kMaxPulldownItems; i++) {
        m_pRows[i] = nullptr;
        m_pItems[i] = nullptr;
        m_iKinds[i] = 2;
    }
    // All three kinds start with the same font. RowHeight and RowAt measure with the font of kind
    // 2 alone, so a font put here for another kind needs the same cell height, or the hit test
    // drifts from the rows drawn.
    m_pRowFonts[0] = m_pRowFonts[1] = m_pRowFonts[2] = listFont;
    m_pHighlightFont = SkinBitmap("Global.Pulldown.Font.Highlight");
}

CPopupControl::~CPopupControl()
{
    // The menu that opened the list forgets it (and a menu that goes first forgets it too).
    CMenuControl* menu = m_pOwner ? dynamic_cast<CMenuControl*>(m_pOwner) : nullptr;
    if (menu && menu->m_pPulldown == this) menu->m_pPulldown = nullptr;
    DeleteRows();
}

void CPopupControl::DeleteRows()
{
    for (CTextControl*& row : m_pRows) {
        delete row;
        row = nullptr;
    }
}

// Only the pointer is kept, so the text must stay valid until Show has put it into a row. A kind
// outside 0..2 becomes 2, because Show uses it unchecked as the index into m_pRowFonts.
bool CPopupControl::AddItem(const char* text, int kind)
{
    if (m_iCount >= kMaxPulldownItems) return false;
    m_pItems[m_iCount] = text;
    m_iKinds[m_iCount] = kind >= 0 && kind <= 2 ? kind : 2;
    m_iCount++;
    return true;
}

int CPopupControl::RowHeight() const
{
    return m_pRowFonts[2] ? m_pRowFonts[2]->m_iCellHeight : 0;
}

// Sizes the window for the items added so far, then builds a text row for each; items added later
// need another Show. With 12 characters, a display glyph of 7 and list cells of 9 pixels, w is 12
// * 9 + 2 = 110 and extra is (9 - 7) * 12 = 24. The added 2 leaves one pixel on each side, which
// is why the rows start at (1, 1).
void CPopupControl::Show()
{
    // The rows draw in the list's own font: a font whose cells are wider than the display glyph
    // would lose the end of every item, so list and rows are as wide as the wider of the two
    // needs.
    int glyph = SkinMetrics::DisplayGlyphWidth;
    const int rowGlyph = m_pRowFonts[2] ? m_pRowFonts[2]->m_iCellPitch : 0;
    if (rowGlyph > glyph) glyph = rowGlyph;
    const int w = m_iVisibleChars * glyph + 2;
    const int extra = (glyph - SkinMetrics::DisplayGlyphWidth) * m_iVisibleChars;
    const int h = RowHeight() * m_iCount + 2;
    if (!m_bCreated) {
        Create("popupcontrol", "", 0, CRect{m_iX, m_iY, m_iX + w, m_iY + h}, m_pParentWindow, 0);
    } else {
        DeleteRows();
        SetWindowPos(nullptr, m_iX, m_iY, w, h, SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    int top = 1;
    for (int i = 0; i < m_iCount; i++) {
        CBitmapPicture* font = m_pRowFonts[m_iKinds[i]];
        CTextControl* row = new (std::nothrow) CTextControl(1, top, m_iVisibleChars, font, 0, this, extra);
        m_pRows[i] = row;
        if (!row) continue;
        row->m_iUpperCaseOnly = m_iUpperCaseOnly;
        row->m_iAlignment = m_iAlignment;
        row->SetTextF("%s", row->m_szIdleText);
        row->SetTextF("%s", m_pItems[i] ? m_pItems[i] : "");
        top += font ? font->m_iCellHeight : 0;
    }
    m_iListHeight = top - 1;
    BringToTop();
    SetCapture();
    m_iActive++;
}

// Gives the old row its plain look back before dressing the new one, so choosing the same row
// again also works. A row outside the list is ignored and the earlier selection stays, so a
// release above or below the items reports the last row selected.
void CPopupControl::Select(int row)
{
    if (row < 0 || row >= m_iCount) return;
    if (m_iSelected >= 0 && m_iSelected < m_iCount && m_pRows[m_iSelected]) {
        CTextControl* old = m_pRows[m_iSelected];
        old->m_pBackground = nullptr;
        old->m_bShowBackground = false;
        old->m_ptTextOffset = {0, 0};
        old->m_pBitmap = m_pRowFonts[2];
        old->RedrawWindow();
    }
    m_iSelected = row;
    if (CTextControl* now = m_pRows[row]) {
        now->m_pBackground = SkinBitmapIfLoaded("Global.Pulldown.Highlight.Background");
        now->m_bShowBackground = now->m_pBackground != nullptr;
        now->m_ptTextOffset = {0, 0};
        if (m_pHighlightFont) now->m_pBitmap = m_pHighlightFont;
        now->RedrawWindow();
    }
    RedrawWindow();
}

int CPopupControl::RowAt(CPoint p) const
{
    const int h = RowHeight();
    // Without the sign test, -5 / 11 would round to 0 and pick the first row. There is no upper
    // test: with rows 11 high, y = 25 gives 2 even in a list of two, and Select turns that away.
    if (h <= 0 || p.y < 0) return -1;
    return p.y / h;
}

int CPopupControl::OnLButtonDown(uint32_t, CPoint point)
{
    if (m_iActive) Select(RowAt(point));
    return 1;
}

int CPopupControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (m_iActive && (flags & kMouseButtonHeld)) Select(RowAt(point));
    return 1;
}

// The last Select comes first so that the owner finds the final m_iSelected when it is notified.
// Close still uses the object after NotifyOwner, so the owner must not delete the list from inside
// that call.
int CPopupControl::OnLButtonUp(uint32_t, CPoint point)
{
    Select(RowAt(point));
    if (m_iActive > 0) m_iActive--;
    if (m_pRoot && m_pRoot->m_pCaptured == this) ReleaseCapture();
    NotifyOwner(0);
    Close();
    return 1;
}

void CPopupControl::OnMouseLeave(int)
{
    if (!m_iActive) return;
    m_iActive = 0;
    Close();
}

void CPopupControl::Close()
{
    Hide(this);
    InvalidateWiresOf(m_pParent);
}

// PopupMenu[0] is the opacity and PopupMenu[1] the colour. At 255 a plain fill is enough;
// otherwise the opacity goes into the top byte, so 128 with colour 0x203040 blends with
// 0x80203040.
void CPopupControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    const uint32_t color = uint32_t(SkinMetrics::PopupMenu[1]) & 0xFFFFFF;
    const int alpha = SkinMetrics::PopupMenu[0];
    if (alpha == 255)
        block->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, color);
    else
        block->BlendRect(0, 0, m_rcClient.right, m_rcClient.bottom, color | uint32_t(alpha & 255) << 24);
}

// The open list is deleted before the new one is made, and *slot then holds the new list, or null
// if the allocation fails. The caller still has to add the items and call Show.
CPopupControl* CreatePulldownIn(CWindowPanel* canvas, CPopupControl** slot, int screenX, int screenY, int columns,
                                CBitmapPicture* listFont, int upperCaseOnly, int alignment)
{
    if (!canvas || !slot) return nullptr;
    CPoint p = {screenX, screenY};
    canvas->ScreenToClient(&p);
    delete *slot;
    *slot = new (std::nothrow) CPopupControl(p.x, p.y, columns, SkinBitmap("Global.Pulldown.Font"), canvas, listFont,
                                             upperCaseOnly, alignment);
    return *slot;
}

// ---------------------------------------------------------------------------------------
// CPopupVolumeControl.

CPopupVolumeControl::CPopupVolumeControl(int clickX, int clickY, CWindowPanel* canvas, float value, int index,
                                         CBox* box, CParam* param, int bipolar, CPoint pressScreen)
    : m_fValue(value), m_fValueAtPress(value), m_iIndex(index), m_pBox(box), m_pTarget(param),
      m_ptPressScreen(pressScreen), m_iBipolar(bipolar), m_bDone(false)
{
    m_iX = clickX - 12;
    m_iY = clickY - 50;
    m_iWidth = SkinMetrics::CellSize;
    m_iHeight = LayoutUnit(50);
    m_pParentWindow = canvas;
    m_uCommandId = 0;
}

void CPopupVolumeControl::Start()
{
    if (!m_bCreated)
        Create("popupvolumecontrol", "", 0, CRect{m_iX, m_iY, m_iX + m_iWidth, m_iY + m_iHeight}, m_pParentWindow, 0);
    else
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    BringToTop();
    SetCapture();
    ShowCursor(false);
    m_bDone = false;
}

// The value is worked out from the press position each time, not from the last move, so rounding
// does not build up. The full height spans 1.0 for a bipolar amount and 0.5 otherwise: in a window
// 50 high, moving up 25 pixels adds 25 / 50 = 0.5 or 25 / 100 = 0.25.
int CPopupVolumeControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (m_bDone || !(flags & kMouseButtonHeld)) return 1;
    CPoint press = m_ptPressScreen;
    ScreenToClient(&press);
    const int h = m_rcClient.bottom;
    const float range = float(m_iBipolar ? h : 2 * h);
    if (range <= 0.0f) return 1;
    const float d = float(point.y - press.y) / range;
    float v = m_fValueAtPress - d;
    if (v > 1.0f) v = 1.0f;
    const float lowest = m_iBipolar ? -1.0f : 0.0f;
    // Written as a negated test so that a NaN also lands on the lowest value.
    if (!(v >= lowest)) v = lowest;
    const bool changed = v != m_fValue;
    m_fValue = v;
    // The drag edits the connection; painting only shows the value.
    if (changed) ApplyValue();
    RedrawWindow();
    return 1;
}

int CPopupVolumeControl::OnLButtonUp(uint32_t, CPoint)
{
    Finish();
    return 1;
}

void CPopupVolumeControl::OnMouseLeave(int)
{
    Finish();
}

// Ends the drag once, whether the release or the leave comes first. m_bDone is set before anything
// else, so a nested or later call returns at once and the ShowCursor(false) of Start is matched by
// a single ShowCursor(true).
void CPopupVolumeControl::Finish()
{
    if (m_bDone) return;
    m_bDone = true;
    SetCursorPos(m_ptPressScreen.x, m_ptPressScreen.y);
    ShowCursor(true);
    if (m_pRoot && m_pRoot->m_pCaptured == this) ReleaseCapture();
    NotifyOwner(0);
    Hide(this);
    InvalidateWiresOf(m_pParent);
}

void CPopupVolumeControl::ApplyValue()
{
    // The connection as the popup opened on it: the source at m_iIndex of the box's inputs or
    // of the parameter's modulation sources.
    CBox* source = nullptr;
    CInstrument* patch = nullptr;
    if (m_iBipolar) {
        // The connection may have changed while the fader was open, so the index is held against
        // the current count as well as the array size.
        if (!m_pTarget || m_iIndex < 0 || m_iIndex >= kMaxModSources || m_iIndex >= m_pTarget->m_iSourceCount) return;
        source = m_pTarget->m_pSources[m_iIndex];
        patch = m_pTarget->m_pOwner ? m_pTarget->m_pOwner->m_pInstrument : nullptr;
    } else {
        if (!m_pBox || m_iIndex < 0 || m_iIndex >= kMaxBoxInputs || m_iIndex >= m_pBox->m_iInputCount) return;
        source = m_pBox->m_pInputBoxes[m_iIndex];
        patch = m_pBox->m_pMachine ? m_pBox->m_pMachine->m_pInstrument : nullptr;
    }
    if (!source) return;
    // The render reads the amounts and the host saves them: the edit verb changes them inside
    // the patch window's edit scope.
    CEditHost* host = m_pParentWindow ? dynamic_cast<CEditHost*>(m_pParentWindow) : nullptr;
    CPatchEdit edit = host ? host->EditOf(patch) : CPatchEdit(patch);
    edit.SetWireAmount(m_iBipolar ? nullptr : m_pBox, source, m_iBipolar ? m_pTarget : nullptr, m_fValue, nullptr);
}

void CPopupVolumeControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    const uint32_t c = g_pResource ? g_pResource->m_WireThemes[m_iBipolar ? 1 : 0].color : 0x808080;
    const uint32_t dark = ScaleColor(c, 0.8f), bright = ScaleColor(c, 1.8f);
    const int w = m_rcClient.right, h = m_rcClient.bottom;
    block->FillRect(0, 0, w, h, dark);
    int top, height;
    // A bipolar bar grows from the middle. With h = 40 and a value of 0.5, t is 10 and the bar
    // covers rows 10 to 19; at -0.5 it covers rows 20 to 29. The other bar grows from the bottom,
    // so 0.5 fills rows 20 to 39.
    if (m_iBipolar) {
        const int half = h / 2;
        const int t = int(float(half) * m_fValue);
        top = t > 0 ? half - t : half;
        height = t > 0 ? t : -t;
    } else {
        const int t = int(float(h) * m_fValue);
        top = h - t;
        height = t;
    }
    block->FillRect(0, top, w, height, bright);
    CBitmapPicture* font = g_pResource ? g_pResource->m_pFontMediumTransparent : nullptr;
    if (font && height > font->m_iCellHeight) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", int(m_fValue * (m_iBipolar ? 64.0f : 127.0f)));
        CTextDraw draw;
        const int x = (w - draw.GetTextWidth(font, text)) / 2;
        int y;
        if (m_iBipolar)
            y = m_fValue > 0 ? top + 2 : top + height - font->m_iCellHeight;
        else
            y = top + LayoutUnit(2);
        block->m_nTintColor = dark;
        draw.DrawText(*block, font, x, y, text, 0, 3, 0);
    }
    block->FillRect(0, 0, w, 1, 0);
    block->FillRect(0, h - 1, w, 1, 0);
    block->FillRect(0, 0, 1, h, 0);
    block->FillRect(w - 1, 0, 1, h, 0);
}

// ---------------------------------------------------------------------------------------
// CBarControl.

CBarControl::CBarControl(int x, int y, CBitmapPicture* bitmap, uint32_t id, CWindowPanel* parent)
    : m_fMin(0.0f), m_fMax(1.0f), m_fValue(0.0f), m_fSmoothed(0.0f), m_fFramePosition(0.0f)
{
    m_pBitmap = bitmap;
    m_fValuePerFrame = bitmap && bitmap->m_iFrameCount > 0 ? 1.0f / float(bitmap->m_iFrameCount) : 1.0f;
    PlaceControl(*this, nullptr, x, y, bitmap ? bitmap->m_iCellPitch : 0, bitmap ? bitmap->m_iCellHeight : 0, id,
                 parent);
}

void CBarControl::SetValueNotify(float v)
{
    if (!(v >= m_fMin)) v = m_fMin;   // NaN too
    if (v > m_fMax) v = m_fMax;
    m_fValue = v;
    m_fSmoothed += (m_fValue - m_fSmoothed) * 0.5f;
    m_fFramePosition = m_fValuePerFrame > 0.0f ? (m_fSmoothed - m_fMin) / m_fValuePerFrame : 0.0f;
    RedrawWindow();
}

int CBarControl::ShownFrame() const
{
    const int frames = m_pBitmap ? m_pBitmap->m_iFrameCount : 0;
    float p = m_fFramePosition;
    if (!(p >= 0.0f)) p = 0.0f;
    // The position is compared as a float before the cast, because converting one too large for
    // int is undefined. A full level gives position 20 of 20 frames and is held at frame 19; with
    // no frames the result is 0.
    int f = p >= float(frames) ? frames - 1 : int(p);
    if (f > frames - 1) f = frames - 1;
    return f < 0 ? 0 : f;
}

void CBarControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    CBitmapPicture* b = m_pBitmap;
    if (!block || !b || b->m_iFrameCount < 1) return;
    const int64_t sx = int64_t(ShownFrame()) * (int64_t(b->m_iCellPitch) + b->m_iFrameGap);
    block->Blit(0, 0, b->m_iCellPitch, b->m_iCellHeight, b->m_Image, int(sx), 0, b->m_iBlendMode);
}
