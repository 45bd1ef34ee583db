#pragma once
// CControlPanelDisplay: the two-line display of the control panel (program number and name,
// or the MIDI-learn prompt; bank name and passing status messages). Clicking a line opens the
// program browser or menu, its up and down buttons step through the programs. The patch
// browser uses the same class for its lists and adds rows of its own (the display's items).
#include "gui/Controls.h"

constexpr int kMaxDisplayItems = 160;

class CControlPanelDisplay : public CControl {
public:
    // kind 1: up and down buttons; kind 2: one button; other kinds: none.
    CControlPanelDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* parent, int kind);
    ~CControlPanelDisplay() override;

    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnMouseWheel(uint32_t flags, int delta) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    void OnIdle() override;
    void Redraw() override;
    int OnCallback(int id, int value) override;

    // Index -1: line 2, 0: line 1, k >= 1: item k - 1. The text (at most 255 characters)
    // becomes the line's lasting text and is shown at once.
    void SetLine(int index, const char* text);
    // Characters per line.
    int LineChars() const { return m_iLineChars; }

    // Turns the display into a list of rows that its user adds (mode 0: bank list, 1: program
    // list, which also gets the search line at its bottom right). The two lines are hidden.
    void BeginList(int mode);
    // Appends a row (owned from now on); false when the display holds kMaxDisplayItems.
    bool AddItem(CWnd* item);
    CWnd* Item(int k) const { return k >= 0 && k < m_iItemCount - 1 ? m_pItems[k] : nullptr; }

    CRect m_rcCreated;
    CBitmapPicture* m_pSmallFont;
    CBitmapPicture* m_pFont;
    CBitmapPicture* m_pBackground;
    CBitmapPicture* m_pPanelBackground;
    CBitmapPicture* m_pUp;
    CBitmapPicture* m_pDown;
    CBitmapPicture* m_pButtonBitmap;
    CBitmapPicture* m_pOverlayBitmap;
    CTextControl* m_pLine1;
    CWnd* m_pItems[kMaxDisplayItems];
    CTextControl* m_pLine2;
    CSwitchControl* m_pButton1;
    CSwitchControl* m_pButton2;
    CWindowPanel* m_pWindow;   // receives the display's commands (the patch window)
    CWnd* m_pWheelTarget;
    int m_iItemCount;   // 0, or the rows added + 1
    int m_iListMode;   // -1: the two-line display; 0 bank list, 1 program list
    CTextControl* m_pSearchLine;   // the program list's search text (":" and the text)

private:
    void SendToWindow(uint32_t command);
    int m_iLineChars;
};
