#pragma once
// CBitPatternControl: the editor of the bit map of the bit-shuffle effect. One cell per output
// bit, bit 0 at the right end as in a binary number; each cell shows the input bit that feeds
// it. A left drag moves a cell's entry to another place (the entries between shift one place
// toward where it came from); a right drag up or down changes a cell's entry by one for every
// 5 pixels. Every change is written at once into the module's two tables (the pattern and its
// shift-and-mask words, with the module's own rule), and the owner is notified.
//
// The control does not own the module's tables: the panel hands it pointers to both (16 ints
// each) and the control starts from the pattern they hold. Main thread only.
#include <cstdint>

#include "gui/editors/EditorControl.h"

class CBitPatternControl : public CEditorControl {
public:
    static constexpr int kEntries = 16;
    static constexpr int kNoBit = -1;   // an entry that feeds no bit (only from the module)

    CBitPatternControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display);

    void OnPaint() override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonUp(uint32_t flags, CPoint point) override;
    void OnMouseLeave(int flag) override;
    void OnIdle() override {}

    // The module's pattern and words (16 ints each, not owned; null: none). The map starts
    // from the pattern; entries outside 0..15 are kept as kNoBit.
    void SetModuleTables(int* pattern, int* words);
    // Sets the cell count, held to 1..16.
    void SetCellCount(int count);
    // The cell under a point, -1 outside the band of cells (above or below it).
    int CellAt(CPoint point) const;
    // Writes the map into the module's tables.
    void WriteModuleTables();
    // The shift-and-mask word of output bit j fed by input bit `source` (0 for an entry
    // outside 0..15).
    static int WordOf(int source, int j);
    // Draws the control into a block in the window's own coordinates.
    void Render(CPixelBlock& target);

    uint32_t m_uOutlineColour, m_uSecondColour, m_uTextColour, m_uCellColour, m_uHighlightColour;
    CWindowPanel* m_pDisplay;
    int m_iCellCount;
    int m_iReorderSource;   // -1 = none
    int m_iValueCell;   // the cell of a right drag, -1 = none
    int m_iMap[kEntries];   // m_iMap[j]: the input bit that feeds output bit j
    int m_iLastY, m_iLastX;
    int* m_pPattern;   // the module's tables (not owned)
    int* m_pWords;
    int m_iMarginX;
    CRect m_rcPlot;

private:
    int Count() const;
    // A press that starts a drag from the cell under the point (the left button's reorder or the
    // right button's value drag, `drag`), unless a drag runs already.
    int PressCell(CPoint point, int* drag);
    // Moves the entry of `from` to the place `to`.
    void MoveEntry(int from, int to);
};
