/*
 * Draws a row of cells over a 16-entry map and lets the mouse edit it. A press finds its cell
 * through CellAt and takes the capture; moves and the release then change m_iMap, and
 * WriteModuleTables copies it to the module before the owner hears of the change. The drag state
 * is held in m_iReorderSource for the left button and m_iValueCell for the right, with at most one
 * of them set by a press. Render reads the same two fields to show the drag, and shares its band
 * and right-to-left order with CellAt.
 */
#include "gui/editors/BitPatternControl.h"

#include <cmath>
#include <cstdio>

#include "EngineLock.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/ControlDraw.h"
#include "gui/editors/EditorDraw.h"

using controldraw::Theme5;

namespace {

// Rows of the band of cells are this far inside the control's top and bottom.
constexpr int kBandInset = 10;

}   // namespace

CBitPatternControl::CBitPatternControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display)
    : m_uOutlineColour(Theme5(1)), m_uSecondColour(Theme5(2)), m_uTextColour(Theme5(0)), m_uCellColour(Theme5(1)),
      m_uHighlightColour(Theme5(2)), m_pDisplay(display), m_iCellCount(kEntries), m_iReorderSource(-1),
      m_iValueCell(-1), m_iLastY(0), m_iLastX(0), m_pPattern(nullptr), m_pWords(nullptr),
      m_iMarginX(LayoutUnit(4)), m_rcPlot{0, 0, width, height}
{
    for (int j = 0; j < kEntries; j++) m_iMap[j] = j;
    Place("bitpatterncontrol", x, y, width, height, id, display);
}

void CBitPatternControl::SetModuleTables(int* pattern, int* words)
{
    // The pointers are stored even when null, and a null pattern leaves the map as it was. A bad
    // entry is replaced in the control's map only; the module's table changes at the next
    // WriteModuleTables.
    m_pPattern = pattern;
    m_pWords = words;
    if (!pattern) return;
    for (int j = 0; j < kEntries; j++) {
        const int e = pattern[j];
        m_iMap[j] = e >= 0 && e < kEntries ? e : kNoBit;
    }
}

void CBitPatternControl::SetCellCount(int count)
{
    m_iCellCount = count < 1 ? 1 : count > kEntries ? kEntries : count;
}

int CBitPatternControl::Count() const
{
    // The field is public, so the range is enforced again here: Render divides by this count, and
    // both Render and CellAt need it to stay inside m_iMap.
    return m_iCellCount < 1 ? 1 : m_iCellCount > kEntries ? kEntries : m_iCellCount;
}

int CBitPatternControl::WordOf(int source, int j)
{
    if (source < 0 || source >= kEntries) return 0;
    // The high half is the signed distance source - j, the low half a mask of the source bit.
    // Source 5 into output 2 gives 0x00030020; source 2 into output 5 has distance -3 and gives
    // 0xFFFD0004.
    return int((uint32_t(source - j) << 16) | (1u << source));
}

void CBitPatternControl::WriteModuleTables()
{
    for (int j = 0; j < kEntries; j++) {
        const int e = m_iMap[j];
        const int source = e >= 0 && e < kEntries ? e : kNoBit;
        if (m_pPattern) m_pPattern[j] = source;
        if (m_pWords) m_pWords[j] = WordOf(source, j);
    }
}

int CBitPatternControl::CellAt(CPoint p) const
{
    const int top = m_rcPlot.top, bottom = m_rcPlot.bottom;
    if (p.y < top + kBandInset || p.y > bottom - kBandInset) return -1;
    // For a usual width both the span and the offset from the right margin are negative, so the
    // quotient counts cells from the right. With right 328, margin 4 and 16 cells the span is
    // -320: x = 320 gives -4 * 16 / -320 = 0, and x = 10 gives 15. A point in a side margin is
    // held to the end cell.
    const int64_t span = int64_t(2) * m_iMarginX - m_rcPlot.right;
    if (span == 0) return 0;
    const int64_t n = Count();
    int64_t cell = (int64_t(p.x) + m_iMarginX - m_rcPlot.right) * n / span;
    if (cell < 0) cell = 0;
    if (cell > n - 1) cell = n - 1;
    return int(cell);
}

void CBitPatternControl::MoveEntry(int from, int to)
{
    if (from < 0 || from >= kEntries || to < 0 || to >= kEntries || from == to) return;
    const int moved = m_iMap[from];
    if (from < to)
        for (int j = from; j < to; j++) m_iMap[j] = m_iMap[j + 1];
    else
        for (int j = from; j > to; j--) m_iMap[j] = m_iMap[j - 1];
    m_iMap[to] = moved;
}

// ---------------------------------------------------------------------------------------
// Mouse.

int CBitPatternControl::PressCell(CPoint point, int* drag)
{
    if (m_iValueCell >= 0 || m_iReorderSource >= 0) return 1;   // one drag at a time
    m_iLastX = point.x;
    m_iLastY = point.y;
    const int cell = CellAt(point);
    if (cell >= 0) {
        *drag = cell;
        Capture();
        Redraw();
    } else {
        *drag = -1;
    }
    return 1;
}

int CBitPatternControl::OnLButtonDown(uint32_t, CPoint point)
{
    return PressCell(point, &m_iReorderSource);
}

int CBitPatternControl::OnRButtonDown(uint32_t, CPoint point)
{
    return PressCell(point, &m_iValueCell);
}

int CBitPatternControl::OnMouseMove(uint32_t flags, CPoint point)
{
    // A left release that never arrived: the shells report a held left button on every move.
    // (Moves of a right drag come without a button flag, so only its release or the mouse
    // leaving ends it.)
    if (m_iReorderSource >= 0 && !(flags & kMouseButtonHeld)) return OnLButtonUp(flags, point);
    if (m_iValueCell >= 0) {
        const int dy = point.y - m_iLastY;
        if (dy > 4 || dy < -4) {
            const int cell = m_iValueCell;
            // Dragging 12 pixels down lowers the entry by 2, and the 2 pixels left over are
            // dropped as the last y moves to the pointer. Two cells may end up with the same bit,
            // and a kNoBit entry enters 0..15 at its first step.
            int v = m_iMap[cell] - dy / 5;
            v = v < 0 ? 0 : v > kEntries - 1 ? kEntries - 1 : v;
            m_iLastY = point.y;
            m_iLastX = point.x;
            if (v != m_iMap[cell]) {
                m_iMap[cell] = v;
                WriteModuleTables();
                NotifyOwner(0);
            }
            Redraw();
        }
        return 1;
    }
    m_iLastX = point.x;
    m_iLastY = point.y;
    if (m_iReorderSource >= 0) Redraw();
    return 1;
}

int CBitPatternControl::OnLButtonUp(uint32_t, CPoint point)
{
    if (m_iReorderSource < 0) return 1;
    const int source = m_iReorderSource;
    const int target = CellAt(point);
    // The drag state is cleared before the capture goes and the owner is told, so a nested mouse
    // call finds no drag to end twice. A release outside the band moves nothing but still sends
    // the release notice.
    m_iReorderSource = -1;
    Uncapture();
    // The owner reads the map when told: it is moved and written first.
    if (target >= 0) {
        MoveEntry(source, target);
        WriteModuleTables();
    }
    NotifyRelease();
    Redraw();
    return 1;
}

int CBitPatternControl::OnRButtonUp(uint32_t, CPoint)
{
    if (m_iValueCell < 0) return 1;
    m_iValueCell = -1;
    Uncapture();
    NotifyRelease();
    Redraw();
    return 1;
}

void CBitPatternControl::OnMouseLeave(int)
{
    if (m_pRoot && m_pRoot->m_pHover == this) m_pRoot->m_pHover = nullptr;
    // Leaving ends the drag like a release at the last recorded point, so a reorder lands on the
    // cell last highlighted.
    if (m_iReorderSource >= 0) OnLButtonUp(0, CPoint{m_iLastX, m_iLastY});
    if (m_iValueCell >= 0) OnRButtonUp(0, CPoint{m_iLastX, m_iLastY});
}

// ---------------------------------------------------------------------------------------
// Painting.

void CBitPatternControl::OnPaint()
{
    editordraw::PaintIntoTarget(*this);
}

void CBitPatternControl::Render(CPixelBlock& t)
{
    const int right = m_rcPlot.right, top = m_rcPlot.top, bottom = m_rcPlot.bottom;
    const uint32_t back = Theme5(0), end = Theme5(5);
    controldraw::Gradient(t, 0, 0, right, bottom, back, back);
    const int n = Count();
    const float w = float(right - 2 * m_iMarginX) / float(n);
    const int wi = int(w);
    const int y0 = top + kBandInset, y1 = bottom - kBandInset;
    CBitmapPicture* font = g_pResource ? g_pResource->m_pFontMediumTransparent : nullptr;
    const int textY = top + 4 + (bottom - top - 2 * kBandInset) / 2;
    const int landing = m_iReorderSource >= 0 ? CellAt(CPoint{m_iLastX, m_iLastY}) : -1;
    char text[16];
    auto cell = [&](int x0, int x1, uint32_t fill, int value) {
        controldraw::Gradient(t, x0, y0, x1, y1, fill, end != m_uCellColour ? end : fill);
        controldraw::Outline(t, x0, y0, x1, y1, m_uTextColour);
        std::snprintf(text, sizeof text, "%d", value);
        controldraw::CentredText(t, font, (x0 + x1) / 2, textY, text, m_uTextColour);
    };
    for (int i = 0; i < n; i++) {
        // Cell 0 is the rightmost: with right 328, margin 4 and 16 cells w is 20, so cell 0 starts
        // at 304 and cell 15 at 4.
        const int edge = int(float(right - m_iMarginX) - w - w * float(i));
        const bool lit = i == m_iValueCell || i == landing;
        cell(edge - 1, edge + wi + 2, lit ? m_uHighlightColour : m_uCellColour, m_iMap[i]);
    }
    if (m_iReorderSource >= 0 && m_iReorderSource < kEntries) {
        // Drawn last, so the dragged entry floats above the row, centred on the pointer.
        const int left = int(float(m_iLastX) - w / 2.0f);
        cell(left - 1, left + wi + 1, m_uHighlightColour, m_iMap[m_iReorderSource]);
    }
}
