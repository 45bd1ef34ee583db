/*
 * Lays out and runs a small display in one of two forms: two text lines with optional buttons, or
 * a list of rows that its user adds. The constructor makes this object the callback target of its
 * lines and buttons, so their clicks arrive in OnCallback, while clicks on the bare area arrive in
 * OnLButtonDown; both send commands to m_pWindow. m_iItemCount tells the forms apart: it is 0 for
 * the two lines, and once BeginList or AddItem raises it, clicks send no commands. m_pWindow
 * starts as null and must be set before a click has an effect.
 */
#include "editor/ControlPanelDisplay.h"

#include <initializer_list>
#include <new>

#include "gui/Bitmap.h"
#include "gui/Display.h"
#include "gui/ControlPlace.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace {

int CellHeight(CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

}   // namespace

CControlPanelDisplay::CControlPanelDisplay(int x, int y, int w, int h, uint32_t id, CWindowPanel* parent, int kind)
    : m_pLine1(nullptr), m_pLine2(nullptr), m_pButton1(nullptr), m_pButton2(nullptr), m_pWindow(nullptr),
      m_pWheelTarget(nullptr), m_iItemCount(0), m_iListMode(-1), m_pSearchLine(nullptr), m_iLineChars(0)
{
    for (CWnd*& item : m_pItems) item = nullptr;
    PlaceControl(*this, nullptr, x, y, w, h, id, parent);
    // Kept apart from m_rcClient because OnPaint and OnPaintOverlay work from the size at
    // creation.
    m_rcCreated = m_rcClient;
    m_pSmallFont = SkinBitmap("Global.Font.Small");
    m_pFont = SkinBitmap("ControlPanel.Display.Font");
    m_pBackground = SkinBitmap("ControlPanel.Display.Background");
    m_pPanelBackground = SkinBitmap("ControlPanel.Display.Panel.Background");
    m_pUp = SkinBitmap("ControlPanel.Button.Up");
    m_pDown = SkinBitmap("ControlPanel.Button.Down");
    m_pButtonBitmap = SkinBitmap("Wave.Display.Panel.Button");
    // Displays taller than 100 take Post3, the others Post2. When that picture is not loaded the
    // pointer is null and no overlay pass is asked for.
    m_pOverlayBitmap = h > 100 ? SkinBitmapIfLoaded("Wave.Display.Post3") : SkinBitmapIfLoaded("Wave.Display.Post2");
    if (m_pOverlayBitmap) m_bPaintsOverlay = true;

    const int g = FontGlyphWidth(m_pFont);
    const int u = SkinMetrics::CellSize, dbw = SkinMetrics::DisplayButtonsWidth;
    // Whole glyphs that fit beside the button column. With w = 300, a margin of 12, dbw = 20 and g
    // = 8 this gives 268 / 8 = 33; a glyph width of 0 or too narrow a display ends at 0.
    const int n = g > 0 ? (w - LayoutUnit(12) - dbw) / g : 0;
    m_iLineChars = n > 0 ? n : 0;
    const int m = CellHeight(m_pFont);
    const int u4 = LayoutUnit(4), u5 = LayoutUnit(5);
    const int y1 = h / 2 - m > u5 ? h / 2 - m : u5;
    const int y2 = h - m - u4 < h - h / 2 + u4 ? h - m - u4 : h - h / 2 + u4;
    m_pLine1 = new (std::nothrow) CTextControl(u4, y1, m_iLineChars, m_pFont, 6030, this);
    m_pLine2 = new (std::nothrow) CTextControl(u4, y2, m_iLineChars, m_pFont, 6031, this);
    for (CTextControl* line : {m_pLine1, m_pLine2}) {
        if (!line) continue;
        line->SetWindowPos(nullptr, 0, 0, m_iLineChars * g, m, SWP_NOMOVE | SWP_NOZORDER);
        line->m_pCallbackTarget = this;
        line->m_pOwner = nullptr;
    }
    if (kind == 1) {
        // These ids have the same numbers as kPanelLoad and kPanelStore, but OnCallback reads them
        // as previous and next program.
        m_pButton1 = new (std::nothrow) CSwitchControl(w - dbw, (u - CellHeight(m_pUp)) / 3, 0, 0, m_pUp, 6151, this);
        m_pButton2 = new (std::nothrow)
            CSwitchControl(w - dbw, h - (u - CellHeight(m_pDown)) / 3 - CellHeight(m_pDown), 0, 0, m_pDown, 6152, this);
    } else if (kind == 2) {
        m_pButton1 = new (std::nothrow)
            CSwitchControl(w - dbw, h - CellHeight(m_pButtonBitmap) - u / 4, 0, 0, m_pButtonBitmap, 6153, this);
    }
    for (CSwitchControl* b : {m_pButton1, m_pButton2}) {
        if (!b) continue;
        b->m_pCallbackTarget = this;
        b->m_pOwner = nullptr;
    }
}

CControlPanelDisplay::~CControlPanelDisplay()
{
    delete m_pLine1;
    // The count is one more than the number of rows: three rows give 4, and the loop deletes 0 to
    // 2. In the two-line form the limit is -1 and nothing is deleted.
    const int items = m_iItemCount - 1 < kMaxDisplayItems ? m_iItemCount - 1 : kMaxDisplayItems;
    for (int i = 0; i < items; i++) {
        delete m_pItems[i];
        m_pItems[i] = nullptr;
    }
    delete m_pButton1;
    delete m_pButton2;
    delete m_pLine2;
    delete m_pSearchLine;
}

void CControlPanelDisplay::BeginList(int mode)
{
    m_iListMode = mode == 1 ? 1 : 0;
    for (CTextControl* line : {m_pLine1, m_pLine2})
        if (line) line->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    // A count of 1 is an empty list. Just 0 is raised, so a repeated call keeps the rows already
    // added.
    if (m_iItemCount == 0) m_iItemCount = 1;
    if (m_iListMode == 1 && !m_pSearchLine) {
        // Sized to its text (no fixed character count).
        m_pSearchLine = new (std::nothrow) CTextControl(0, 0, 0, m_pFont, 0, this);
        if (m_pSearchLine) m_pSearchLine->m_bEnabled = false;
    }
}

bool CControlPanelDisplay::AddItem(CWnd* item)
{
    if (!item) return false;
    if (m_iItemCount < 1) m_iItemCount = 1;
    // With 160 rows the count is 161 and the next row is refused. It then still belongs to the
    // caller, since the destructor deletes stored rows only.
    if (m_iItemCount - 1 >= kMaxDisplayItems) return false;
    m_pItems[m_iItemCount - 1] = item;
    m_iItemCount++;
    return true;
}

// Row indices start at 1, so index 1 is m_pItems[0]. An index past the rows, or a row that is not
// a text control, is ignored.
void CControlPanelDisplay::SetLine(int index, const char* text)
{
    CTextControl* line = nullptr;
    if (index == -1)
        line = m_pLine2;
    else if (index == 0)
        line = m_pLine1;
    else if (index >= 1 && index <= kMaxDisplayItems && index - 1 < m_iItemCount - 1)
        line = dynamic_cast<CTextControl*>(m_pItems[index - 1]);
    if (line) line->SetIdleText(text);
}

void CControlPanelDisplay::OnIdle()
{
    if (m_pLine2) m_pLine2->OnIdle();
}

void CControlPanelDisplay::Redraw()
{
    if (m_pLine1) m_pLine1->Redraw();
    if (m_pLine2) m_pLine2->Redraw();
}

int CControlPanelDisplay::OnMouseWheel(uint32_t flags, int delta)
{
    return m_pWheelTarget ? m_pWheelTarget->OnMouseWheel(flags, delta) : 0;
}

int CControlPanelDisplay::OnMouseMove(uint32_t, CPoint point)
{
    m_ptLast = point;
    if (m_pRoot) m_pRoot->m_pHover = this;
    return 1;
}

int CControlPanelDisplay::OnLButtonUp(uint32_t, CPoint)
{
    return 1;
}

void CControlPanelDisplay::SendToWindow(uint32_t command)
{
    if (m_pWindow) CCmdTarget::DispatchCommand(m_pWindow, command);
}

int CControlPanelDisplay::OnLButtonDown(uint32_t, CPoint point)
{
    if (m_iItemCount > 0 || !m_pWindow) return 1;
    // The rightmost strip, one cell wide, is left out so that a near miss of the buttons does not
    // open the program menu.
    if (point.x >= m_rcClient.right - SkinMetrics::CellSize) return 1;
    m_pWindow->m_pCurrentControl = nullptr;
    CPoint origin = {0, 0};
    ClientToScreen(&origin);
    // Stored before the command goes out, so that its handler finds the screen position.
    m_pWindow->m_ptSaved = origin;
    SendToWindow(kCmdProgramButton);
    return 1;
}

int CControlPanelDisplay::OnCallback(int id, int)
{
    if (m_iItemCount > 0 || !m_pWindow) return 0;
    m_pWindow->m_pCurrentControl = nullptr;
    if (id == 6030 || id == 6031) {
        CTextControl* line = id == 6030 ? m_pLine1 : m_pLine2;
        // Just the press counts; other mouse events of the line come through the same callback and
        // must not send the command again.
        if (!line || line->m_iMouseEvent != kTextMouseDown) return 0;
        CPoint p = line->m_ptMouse;
        line->ClientToScreen(&p);
        m_pWindow->m_ptSaved = p;
        SendToWindow(kCmdProgramButton);
    } else if (id == 6151 && m_pButton1) {
        // The button shows its pressed picture while the command runs and is put back afterwards,
        // so it does not latch.
        m_pButton1->SetState(1);
        SendToWindow(kCmdPreviousProgram);
        m_pButton1->SetState(0);
    } else if (id == 6152 && m_pButton2) {
        m_pButton2->SetState(1);
        SendToWindow(kCmdNextProgram);
        m_pButton2->SetState(0);
    }
    return 0;
}

void CControlPanelDisplay::OnPaint()
{
    PaintDisplayFrame(this, m_rcCreated, m_pBackground, m_pPanelBackground);
}

void CControlPanelDisplay::OnPaintOverlay(CPixelBlock* target)
{
    CPoint at;
    if (ClipDisplayOverlay(this, target, m_pOverlayBitmap, m_rcCreated, &at))
        BlitDisplayOverlay(target, m_pOverlayBitmap, SkinMetrics::WaveDisplayPost[0]);
}
