#pragma once
// CPatchBrowser: the floating panel over the patch window that lists the registered banks on
// the left and the programs of the current bank on the right (five columns of 32 rows). A
// click, a drag over rows or the arrow keys choose a bank or a program; a program is loaded
// through the window's "Load Patch" command, so the load happens at the window's next idle
// tick. With the search switch on, typed letters, digits and blanks filter the program list.
//
// The window creates the browser on first use and afterwards only shows and hides it; every
// showing starts with Reset. Opened by a sub-patch panel's Load button (role 1), the browser
// stands next to that panel and a chosen program goes into that sub-patch.
//
// The lists are refilled only when what they show changed: Refresh, run by the window's idle
// tick while the browser is visible, compares the bank, the program and the scroll position
// with the ones shown. Main thread only.
#include <cstdint>

#include "gui/Component.h"

class CControlPanelDisplay;
class CInstrumentWindowComponent;
class CTextControl;

constexpr int kBrowserBankRows = 32;
constexpr int kBrowserProgramRows = 160;
constexpr int kBrowserRowsPerColumn = 32;
constexpr int kBrowserColumns = kBrowserProgramRows / kBrowserRowsPerColumn;
constexpr int kBrowserSearchMax = 30;   // characters of the search text

class CPatchBrowser : public CComponent {
public:
    CPatchBrowser();
    ~CPatchBrowser() override;

    DECLARE_MESSAGE_MAP()

    int OnMouseWheel(uint32_t flags, int delta) override;
    // Keys the window forwards while the browser is visible; the letter case follows the
    // root's Shift key.
    int OnKeyDown(int key, int repeat) override;
    const char* GetTypeName() override;
    int OnCallback(int id, int value) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent) override;
    void AttachMachine() override;
    // Reset.
    void Update() override;

    // The buttons report through OnCallback; their message-map range does nothing.
    virtual void OnButtonRange(uint32_t id);
    // The idle step while visible: refills the lists whose content changed.
    virtual void Refresh();

    // A key with its modifier flags (4: Shift, as the mouse flags hold it).
    int HandleKey(int key, uint32_t flags);
    // Focus on the program list, search off and empty, and both lists marked for refilling.
    void Reset();
    void FillBankList();
    void FillProgramList();
    // Makes bank topBank + row (held within the registered banks) current.
    void SelectBankRow(int row);
    // The browser's height: 400 pixels or 16 cells, or more when the skin's list font needs it
    // for 32 rows.
    static int PanelHeight();
    // The browser's width: 52 cells, or the width of a narrower window (0: no window), the
    // program list giving up what the window lacks.
    static int PanelWidth(int windowWidth);
    // The banks the shell registered, held to the table.
    static int BankCount();
    // The program the lists mark: the sub-patch's in role 1, else the shown program's; -1 none.
    int ProgramToShow() const;
    // The text of a program row, row k (0..159) of the program list; "" for a row past them.
    const char* ProgramRowText(int k) const;
    const char* BankRowText(int k) const;
    // The program a row holds (-1: none, a separator or an empty row).
    int ProgramRowNumber(int k) const;
    bool ProgramRowIsSeparator(int k) const;
    CTextControl* ProgramRow(int k) const;
    CTextControl* BankRow(int k) const;

    CInstrumentWindowComponent* m_pWindow;
    CControlPanelDisplay* m_pBankList;
    CControlPanelDisplay* m_pProgramList;
    CTextControl* m_pSearchLine;
    int m_iBankListWidth;
    int m_iListHeight;
    int m_iBankRows;
    int m_iProgramListWidth;
    int m_iRowsPerColumn;
    int m_iColumnWidth;
    int m_iTopBank;
    int m_iShownBank, m_iShownTop, m_iShownProgram;
    int m_iFocus;   // 0 the bank list, 1 the program list
    char m_szSearch[kBrowserSearchMax + 1];
    uint8_t m_bSearchMode;
    int m_iLastBankRow, m_iLastBankEvent;
    int m_iLastProgramRow, m_iLastProgramEvent;
    int m_iRole;   // 1 while opened for a sub-patch
    int m_iFills[2];   // bank list and program list fills, for tests and measurements

private:
    void CreateRows(CControlPanelDisplay* list, int x0, int y0, int rows, uint32_t firstId, int rowsPerColumn,
                    int columnWidth);
    // The press-and-drag rule shared by both lists: true when the event selects the row.
    static bool RowSelects(int row, int event, int* lastRow, int* lastEvent);
    void StepBank(int direction);
    void LoadProgram(int program);
    void Hide();
};
