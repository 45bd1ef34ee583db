/*
 * Lays out two row lists, banks on the left and numbered programs on the right, and turns clicks,
 * drags, keys and the wheel into bank and program choices. CreatePanel builds the rows once; the
 * fill methods then rewrite text, font and program number in place. OnCallback, HandleKey and
 * OnMouseWheel change the current bank, the scroll position, the focus or the search text, and the
 * fills record what they showed so that Refresh can tell when the lists are stale. A program
 * choice goes to the window as a command, while a bank choice is written to the bank here under
 * the engine lock.
 */
#include "editor/PatchBrowser.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "ProgramList.h"
#include "ResourceShared.h"
#include "editor/CommandIds.h"
#include "editor/ControlPanel.h"
#include "editor/ControlPanelDisplay.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

// Key codes the browser reads.
enum : int { kKeyBackspace = 8, kKeyEscape = 27, kArrowLeft = 37, kArrowUp = 38, kArrowRight = 39, kArrowDown = 40 };

// Converts twentieths of a cell to pixels, rounding to nearest by adding half the divisor. With a
// cell of 20, U(15) is (300 + 10) / 20 = 15; with a cell of 16 it is (240 + 10) / 20 = 12.
int U(int twentieths)
{
    return (twentieths * SkinMetrics::CellSize + 10) / 20;
}

int CellHeightOf(CBitmapPicture* b)
{
    // A missing font counts as height 0, so the layout sums still work without one.
    return b ? b->m_iCellHeight : 0;
}

CBitmapPicture* NormalFont()
{
    return SkinBitmap("ControlPanel.Display.Font");
}

CBitmapPicture* HighlightFont()
{
    CBitmapPicture* font = SkinBitmapIfLoaded("ControlPanel.Display.Font.Highlight");
    // Without a highlight font the current row is drawn like the others rather than with no font.
    return font ? font : NormalFont();
}

// Separator rows use the skin's grid colour (the graphic editors' axes and grid).
uint32_t SeparatorColour()
{
    return (g_pResource ? g_pResource->GetThemeColor(5, 1, 0, 0, 0) : 0x808080u) | 0xFF000000u;
}

// Tries the part at each position of the text. The inner loop also stops at the text's end, so a
// part longer than what is left fails without reading past it. The casts to unsigned char matter
// because tolower is undefined for negative values other than EOF. An empty part matches any text.
bool ContainsIgnoringCase(const char* text, const char* part)
{
    if (!part[0]) return true;
    for (const char* t = text; *t; ++t) {
        size_t i = 0;
        while (part[i] && t[i] &&
               std::tolower(static_cast<unsigned char>(t[i])) == std::tolower(static_cast<unsigned char>(part[i])))
            ++i;
        if (!part[i]) return true;
    }
    return false;
}

// The row's text without the idle blanks a fresh text control holds.
void SetRowText(CTextControl* row, const char* text)
{
    if (!row) return;
    // Equal text is left alone to spare the control. A row in line mode is rewritten regardless,
    // because a separator's text is "" and would otherwise compare equal to an emptied row.
    if (row->m_bLineMode || std::strcmp(row->m_szText, text) != 0) row->SetIdleText(text);
}

}   // namespace

BEGIN_MESSAGE_MAP(CPatchBrowser, CComponent)
ON_COMMAND_RANGE(kBrowserButtonFirst, kBrowserButtonLast, CPatchBrowser, OnButtonRange)
END_MESSAGE_MAP()

CPatchBrowser::CPatchBrowser()
    : m_pWindow(nullptr), m_pBankList(nullptr), m_pProgramList(nullptr), m_pSearchLine(nullptr), m_iBankListWidth(0),
      m_iListHeight(0), m_iBankRows(kBrowserBankRows), m_iProgramListWidth(0), m_iRowsPerColumn(kBrowserRowsPerColumn),
      m_iColumnWidth(0), m_iTopBank(0), m_iShownBank(-1), m_iShownTop(-1), m_iShownProgram(-1),
      m_iFocus(1), m_szSearch{}, m_bSearchMode(0), m_iLastBankRow(-1), m_iLastBankEvent(0), m_iLastProgramRow(-1),
      m_iLastProgramEvent(0), m_iRole(0), m_iFills{0, 0}
{
}

CPatchBrowser::~CPatchBrowser()
{
    delete m_pBankList;
    delete m_pProgramList;
    m_pBankList = m_pProgramList = nullptr;
    // The search line was taken from the program list in CreatePanel, so it is just forgotten here
    // and not deleted.
    m_pSearchLine = nullptr;
}

const char* CPatchBrowser::GetTypeName()
{
    return "PatchBrowser";
}

void CPatchBrowser::AttachMachine() {}

void CPatchBrowser::Update()
{
    Reset();
}

void CPatchBrowser::OnButtonRange(uint32_t) {}

// A shown bank of -1 differs from any registered bank's index, so the next Refresh refills both
// lists. The scroll position m_iTopBank is kept, and nothing is redrawn here.
void CPatchBrowser::Reset()
{
    m_iShownBank = -1;
    m_iShownProgram = -1;
    m_iFocus = 1;
    m_szSearch[0] = 0;
    m_iLastBankRow = -1;
    m_bSearchMode = 0;
}

int CPatchBrowser::PanelHeight()
{
    const int cell = SkinMetrics::CellSize;
    // With a cell of 20 the base height is 400, since 16 * 20 is 320; with a cell of 30 it is 480.
    const int height = 16 * cell > 400 ? 16 * cell : 400;
    // A column's 32 rows stand below the list's first font line: a skin whose list font is
    // taller than the height allows gets a browser tall enough to show every row.
    const int rows = 2 * U(1) + cell + (kBrowserRowsPerColumn + 1) * CellHeightOf(NormalFont());
    // With a cell of 20 and a 12-pixel font, rows is 2 * 1 + 20 + 33 * 12 = 418, which beats 400.
    // CreatePanel then gets a list height of 418 - 1 - 20 = 397, exactly the row offset of 1 plus
    // 33 font lines.
    return rows > height ? rows : height;
}

int CPatchBrowser::PanelWidth(int windowWidth)
{
    const int full = 52 * SkinMetrics::CellSize;
    // Never narrower than the bank list and a program list of a few characters per column.
    const int least = 30 * SkinMetrics::CellSize;
    // With a cell of 20 the full width is 1040 and the least is 600: a window of 800 gives 800,
    // one of 500 gives 600 and one of 1200 gives 1040.
    if (windowWidth <= 0 || windowWidth >= full) return full;
    return windowWidth > least ? windowWidth : least;
}

// The result bounds every index into g_szInstalledBanks in this class, so the global count is
// clamped at both ends before anyone uses it.
int CPatchBrowser::BankCount()
{
    const int n = g_iInstalledBankCount;
    return n < 0 ? 0 : n > kMaxBanks ? kMaxBanks : n;
}

// ---------------------------------------------------------------------------------------
// Creation.

void CPatchBrowser::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent)
{
    // The window pointer has to be set after this call: until then the fills, Refresh and the
    // selecting methods return without doing anything.
    m_pWindow = nullptr;
    m_iShownTop = -1;
    m_iTopBank = 0;
    m_iLastProgramEvent = 0;
    m_iLastProgramRow = -1;
    m_iRole = 0;
    m_iLastBankRow = -1;
    m_bSearchMode = 0;
    Reset();

    const int cell = SkinMetrics::CellSize;
    m_iPanelX = x;
    m_iPanelY = y;
    const CRect client = parent ? parent->m_rcClient : CRect{0, 0, 0, 0};
    m_iPanelWidth = PanelWidth(client.right - client.left);
    m_iPanelHeight = PanelHeight();
    m_pBackground = background;
    m_iStyle = style;
    if (!m_pInstrumentWindow) m_pInstrumentWindow = parent;
    Create("component", "", 0, CRect{x, y, x + m_iPanelWidth, y + m_iPanelHeight}, parent, 0);
    m_uKind = FourCC('C', 'O', 'M', 'P');

    m_iBankListWidth = 10 * cell;
    m_iListHeight = m_iPanelHeight - U(1) - cell;
    // The last term is the width a narrow window lacks, so the bank list keeps its ten cells. With
    // a cell of 20 the full panel gives 840 - 4 - 20 - 0 = 816, and a panel 800 wide gives 816 -
    // 240 = 576.
    m_iProgramListWidth = 42 * cell - U(4) - 2 * U(10) - (52 * cell - m_iPanelWidth);
    // The U(5) taken off is the gap between columns: 816 / 5 is 163, less 5 makes 158.
    m_iColumnWidth = m_iProgramListWidth / kBrowserColumns - U(5);
    // The vertical margin left out of m_iListHeight is split in half, so the lists stand about
    // midway between top and bottom.
    const int listX = U(10), listY = (cell + U(1)) / 2;
    const int rowX = U(15), rowY = U(1);

    // If this allocation fails the pointer stays null; the row accessors and fills check for that,
    // so the browser goes on without the list.
    m_pBankList = new (std::nothrow) CControlPanelDisplay(listX, listY, m_iBankListWidth, m_iListHeight, 0, this, 1);
    if (m_pBankList) {
        m_pBankList->BeginList(0);
        // As many rows per column as rows means a single column, so the column width of 0 is not
        // used.
        CreateRows(m_pBankList, rowX, rowY, kBrowserBankRows, kBrowserBankRowFirst, kBrowserBankRows, 0);
        // The scroll buttons and the wheel report to the browser because the scroll position lives
        // here, not in the list.
        for (CSwitchControl* b : {m_pBankList->m_pButton1, m_pBankList->m_pButton2})
            if (b) b->m_pCallbackTarget = this;
        m_pBankList->m_pWheelTarget = this;
    }
    const int programX = listX + m_iBankListWidth + U(4);
    m_pProgramList =
        new (std::nothrow) CControlPanelDisplay(programX, listY, m_iProgramListWidth, m_iListHeight, 0, this, 2);
    if (m_pProgramList) {
        m_pProgramList->BeginList(1);
        m_pSearchLine = m_pProgramList->m_pSearchLine;
        CreateRows(m_pProgramList, rowX, rowY, kBrowserProgramRows, kBrowserProgramRowFirst, kBrowserRowsPerColumn,
                   m_iColumnWidth);
        // This button is the search switch, whose frame OnCallback reads to turn the search on or
        // off.
        if (m_pProgramList->m_pButton1) m_pProgramList->m_pButton1->m_pCallbackTarget = this;
        m_pProgramList->m_pWheelTarget = this;
    }
    CreateBackBuffer();
}

// Creates the rows column by column with consecutive ids, which OnCallback turns back into row
// numbers by subtracting the first id. With 32 rows per column, i = 33 lands in the second column
// as r = 1, two font heights below y0. The extra font height leaves the list's first line free.
void CPatchBrowser::CreateRows(CControlPanelDisplay* list, int x0, int y0, int rows, uint32_t firstId,
                               int rowsPerColumn, int columnWidth)
{
    CBitmapPicture* font = list->m_pFont;
    const int glyph = FontGlyphWidth(font);
    const int available =
        rowsPerColumn >= rows ? list->m_rcCreated.right - 2 * x0 - SkinMetrics::DisplayButtonsWidth : columnWidth - x0;
    // Two characters are held back from the width. A column of 158 with a margin of 15 and an
    // 8-pixel glyph gives 143 / 8 - 2 = 15 characters. A font without a glyph width gives 0
    // instead of a division by zero.
    int chars = glyph > 0 ? available / glyph - 2 : 0;
    if (chars < 0) chars = 0;
    const int fontHeight = CellHeightOf(font);
    int columnOffset = 0;
    for (int i = 0; i < rows; i++) {
        if (i > 0 && rowsPerColumn > 0 && i % rowsPerColumn == 0) columnOffset += columnWidth;
        const int r = rowsPerColumn > 0 ? i % rowsPerColumn : i;
        CTextControl* row = new (std::nothrow)
            CTextControl(x0 + columnOffset, y0 + fontHeight * (r + 1), chars, font, firstId + uint32_t(i), list);
        if (!row) continue;
        row->m_bDragNotify = true;
        // The wheel over a row goes to the list, which passes it to the browser.
        row->m_bNoHover = true;
        row->m_pCallbackTarget = this;
        row->m_pOwner = nullptr;
        // No program yet: a click before the first fill loads nothing.
        row->m_iUserValue = -1;
        // A row the list does not take has no other owner, so it is deleted here.
        if (!list->AddItem(row)) delete row;
    }
}

// ---------------------------------------------------------------------------------------
// Row access.

CTextControl* CPatchBrowser::ProgramRow(int k) const
{
    return m_pProgramList ? static_cast<CTextControl*>(m_pProgramList->Item(k)) : nullptr;
}

CTextControl* CPatchBrowser::BankRow(int k) const
{
    return m_pBankList ? static_cast<CTextControl*>(m_pBankList->Item(k)) : nullptr;
}

const char* CPatchBrowser::ProgramRowText(int k) const
{
    CTextControl* row = ProgramRow(k);
    return row && !row->m_bLineMode ? row->m_szText : "";
}

const char* CPatchBrowser::BankRowText(int k) const
{
    CTextControl* row = BankRow(k);
    return row ? row->m_szText : "";
}

// The number is zero-based while the row's text counts from one: the row "8. Name" holds 7.
int CPatchBrowser::ProgramRowNumber(int k) const
{
    CTextControl* row = ProgramRow(k);
    return row ? row->m_iUserValue : -1;
}

bool CPatchBrowser::ProgramRowIsSeparator(int k) const
{
    CTextControl* row = ProgramRow(k);
    return row && row->m_bLineMode;
}

// In role 1 the program comes from the target's selected slot, or slot 0 when none is selected.
// The machine's type name is compared before the static_cast, which would be wrong for any other
// machine. Role 1 without a target falls through to the window's current instrument.
int CPatchBrowser::ProgramToShow() const
{
    if (m_iRole == 1 && m_pWindow && m_pWindow->m_pSubPatchTarget) {
        CFrame* target = m_pWindow->m_pSubPatchTarget;
        CMachine* m = target->m_pBox ? target->m_pBox->m_pMachine : nullptr;
        if (!m || !m->m_pszType || std::strcmp(m->m_pszType, "SubPatch") != 0) return -1;
        CPatchMachine* pm = static_cast<CPatchMachine*>(m);
        const int slot = pm->m_iSelected >= 0 ? pm->m_iSelected : 0;
        CInstrumentBox* box = pm->GetSlotBox(slot);
        return box && box->GetInstrument() ? box->GetInstrument()->m_iProgram : -1;
    }
    CInstrumentBank* bank = m_pWindow ? m_pWindow->m_pBank : nullptr;
    CInstrumentBox* box = bank ? bank->GetCurrentBox() : nullptr;
    return box && box->GetInstrument() ? box->GetInstrument()->m_iProgram : -1;
}

// ---------------------------------------------------------------------------------------
// Filling the lists.

void CPatchBrowser::FillBankList()
{
    CInstrumentBank* bank = m_pWindow ? m_pWindow->m_pBank : nullptr;
    // Returning before the shown values are recorded leaves the list marked stale, so a later
    // Refresh tries again.
    if (!bank || !m_pBankList) return;
    m_iFills[0]++;
    CBitmapPicture* normal = NormalFont();
    CBitmapPicture* highlight = HighlightFont();
    m_iShownBank = bank->m_iBankIndex;
    m_iShownTop = m_iTopBank;
    const int count = BankCount();
    // The same width for each row: the list less its button strip and a margin on both sides.
    const int width = m_iBankListWidth - SkinMetrics::DisplayButtonsWidth - 2 * U(15);
    for (int r = 0; r < kBrowserBankRows; r++) {
        CTextControl* row = BankRow(r);
        if (!row) continue;
        const int index = m_iTopBank + r;
        if (index < 0 || index >= count) {
            // Rows past the banks show nothing (no name left from an earlier list).
            SetRowText(row, "");
            if (row->m_pBitmap != normal) row->SetFont(normal);
            continue;
        }
        char name[kBankNameSize];
        std::snprintf(name, sizeof name, "%.*s", kBankNameSize - 1, g_szInstalledBanks[index]);
        // An archive bank ends in its mark; the character before the mark becomes "|", which
        // draws the mark right-aligned.
        if (char* mark = std::strchr(name, kArchiveMarker))
            if (mark > name) mark[-1] = '|';
        SetRowText(row, name);
        CBitmapPicture* font = index == bank->m_iBankIndex ? highlight : normal;
        // Font and width are set just where they differ, so unchanged rows cost nothing on a
        // refill.
        if (row->m_pBitmap != font) row->SetFont(font);
        if (row->m_rcClient.right != width) row->SetWidth(width);
    }
}

// Walks the bank's name entries and packs what is to be shown into rows from the top, so `used`
// counts rows and `program` counts programs. An entry "-" makes a separator and takes no program
// number; an empty name takes a number but no row. The entries "Piano", "-", "", "Organ" give "1.
// Piano", a line and "3. Organ".
void CPatchBrowser::FillProgramList()
{
    CInstrumentBank* bank = m_pWindow ? m_pWindow->m_pBank : nullptr;
    if (!bank || !m_pProgramList || !m_pWindow->m_pPatch) return;
    m_iFills[1]++;
    CBitmapPicture* normal = NormalFont();
    CBitmapPicture* highlight = HighlightFont();
    const int current = ProgramToShow();
    m_iShownProgram = current;
    // The current program number means something only in the bank it was loaded from. When another
    // bank is merely being browsed, the program with the same number there must not be marked; a
    // sub-patch target skips this test.
    const bool highlightHere = m_iRole == 1 || bank->m_iLoadedBank == bank->m_iBankIndex;
    const int rowWidth = m_iColumnWidth - U(15);

    // A copy of the names: a host thread's bank selection or restore rewrites them.
    ProgramNameTable names;
    CopyProgramNames(*bank, names);
    int used = 0, program = 0, limit = kIndexListedMax;
    for (int e = 0; e < kBankNameEntries && e < limit && used < kBrowserProgramRows; e++) {
        const char* name = names[e];
        if (std::strcmp(name, "-") == 0) {
            // Each separator raises the entry limit by one, so separators do not use up places
            // meant for programs.
            limit++;
            CTextControl* row = ProgramRow(used++);
            if (!row) continue;
            row->SetIdleText("");
            if (row->m_pBitmap != normal) row->SetFont(normal);
            // With -1 a click on the line loads nothing; this also wipes the number the row held
            // before.
            row->m_iUserValue = -1;
            row->m_bLineMode = true;
            row->m_iLineLength = m_iColumnWidth;
            row->m_uLineColor = SeparatorColour();
            row->RedrawWindow();
            continue;
        }
        const int n = program++;
        if (!name[0]) continue;
        char text[kControlTextSize];
        std::snprintf(text, sizeof text, "%d. %.*s", n + 1, kProgramNameSize - 1, name);
        // The filter sees the numbered text, so typing "12" finds program 12 as well as 112 and
        // 120. Skipping before `used` advances closes the gaps between matches. Separators were
        // handled above and stay in a filtered list.
        if (m_szSearch[0] && !ContainsIgnoringCase(text, m_szSearch)) continue;
        CTextControl* row = ProgramRow(used++);
        if (!row) continue;
        SetRowText(row, text);
        row->m_iUserValue = n;
        CBitmapPicture* font = highlightHere && n == current ? highlight : normal;
        if (row->m_pBitmap != font) row->SetFont(font);
        if (row->m_rcClient.right != rowWidth) row->SetWidth(rowWidth);
    }

    if (m_pSearchLine) {
        char line[kBrowserSearchMax + 2];
        // The buffer holds the colon, 30 search characters and the terminator, 32 bytes in all.
        std::snprintf(line, sizeof line, "%s%s", m_bSearchMode ? ":" : "", m_bSearchMode ? m_szSearch : "");
        m_pSearchLine->SetIdleText(line);
        // Read after the text is set, because the line is placed by its right edge in the list's
        // lower corner.
        const int textWidth = m_pSearchLine->m_rcClient.right;
        const int x =
            m_pProgramList->m_rcCreated.right - textWidth - SkinMetrics::CellSize - SkinMetrics::ComponentSpacing[0];
        const int y = m_pProgramList->m_rcCreated.bottom - CellHeightOf(m_pSearchLine->m_pBitmap) -
            SkinMetrics::ComponentSpacing[1];
        m_pSearchLine->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        m_pSearchLine->RedrawWindow();
    }

    // Clears rows left over from a longer list. The number goes too, or a click on a blank row
    // would load the program it used to show.
    for (int k = used; k < kBrowserProgramRows; k++) {
        CTextControl* row = ProgramRow(k);
        if (!row) continue;
        SetRowText(row, "");
        if (row->m_pBitmap != normal) row->SetFont(normal);
        row->m_iUserValue = -1;
    }
    RedrawWindow();
    InvalidateChildren();
}

void CPatchBrowser::Refresh()
{
    CInstrumentBank* bank = m_pWindow ? m_pWindow->m_pBank : nullptr;
    if (!bank || !m_pWindow->m_pPatch) return;
    const bool bankChanged = bank->m_iBankIndex != m_iShownBank;
    // A bank change refills both lists. When the program and the scroll position change together,
    // this call refills the programs and the next one finds the program unchanged and reaches the
    // scroll test below.
    if (bankChanged || ProgramToShow() != m_iShownProgram) {
        FillProgramList();
        if (bankChanged) FillBankList();
    } else if (m_iTopBank != m_iShownTop) {
        FillBankList();
    }
}

// ---------------------------------------------------------------------------------------
// Choosing.

void CPatchBrowser::SelectBankRow(int row)
{
    CInstrumentWindowComponent* w = m_pWindow;
    const int count = BankCount();
    if (!w || !w->m_pBank || count <= 0) return;
    int index = m_iTopBank + row;
    // StepBank can ask for a row outside the list, such as -1 above the first bank, and the clamp
    // keeps the selection on the end bank.
    if (index < 0) index = 0;
    if (index > count - 1) index = count - 1;
    char name[kBankNameSize];
    std::snprintf(name, sizeof name, "%.*s", kBankNameSize - 1, g_szInstalledBanks[index]);
    MsgBoxHoldBegin();
    {
        // A host thread's load or state save reads the bank's folder and names. A message about
        // the bank's index is shown once the lock is released.
        KEngineLockGuard hold;
        // Index and path change under one lock, so a thread that takes the lock never sees the new
        // index with the old folder.
        w->m_pBank->m_iBankIndex = index;
        w->m_pBank->SetBankIndexPath(name);
    }
    MsgBoxHoldEnd();
    MsgBoxShowQueued();
    w->m_iIndexGeneration = g_iBankIndexGeneration;
    if (w->m_pControlPanel) {
        w->m_pControlPanel->UpdateDisplayText(0);
        w->m_pControlPanel->RedrawWindow();
    }
    w->PushToHost();
    w->RefreshBankMenus();
    // Forgets the dragged row, since the selection may have come from a key. The bank list is not
    // repainted here; both callers follow with FillBankList to move the highlight.
    m_iLastBankRow = -1;
    FillProgramList();
}

void CPatchBrowser::LoadProgram(int program)
{
    if (!m_pWindow || program < 0) return;
    m_pWindow->m_bLoadIntoSubPatch = 0;
    // The zero-based program is encoded as an offset from the first load command. The highlight
    // follows later, when Refresh sees that the program has changed.
    m_pWindow->OnLoadProgram(kCmdLoadProgramFirst + uint32_t(program));
}

// A press selects its row, and while the button is held a drag selects when it reaches another
// row. Press on 3, drag within 3, drag to 4 gives true, false, true. The caller must store the row
// in lastRow after acting on it; this method updates just the event.
bool CPatchBrowser::RowSelects(int row, int event, int* lastRow, int* lastEvent)
{
    const bool held = *lastEvent == kTextMouseDown || *lastEvent == kTextDrag;
    if (held && event == kTextDrag) {
        *lastEvent = event;
        return row != *lastRow;
    }
    *lastEvent = event;
    return event == kTextMouseDown;
}

// Moves the current bank one up (-1) or down (+1), scrolling the list to keep it in view.
void CPatchBrowser::StepBank(int direction)
{
    CInstrumentBank* bank = m_pWindow ? m_pWindow->m_pBank : nullptr;
    if (!bank) return;
    const int count = BankCount();
    const int before = bank->m_iBankIndex;
    // SelectBankRow adds m_iTopBank again, so this asks for bank before + direction even when that
    // bank is scrolled out of view.
    SelectBankRow(before - m_iTopBank + direction);
    const int after = bank->m_iBankIndex;
    // With the top at 0, stepping down from bank 31 to 32 moves the top to 1. Stepping up past the
    // top makes the new bank the top row, which also brings back a view the wheel had moved away.
    if (direction > 0 && after >= m_iTopBank + kBrowserBankRows && m_iTopBank < count - kBrowserBankRows) m_iTopBank++;
    if (direction < 0 && after < m_iTopBank && m_iTopBank > 0) m_iTopBank = after < 0 ? 0 : after;
    FillBankList();
}

int CPatchBrowser::OnCallback(int id, int)
{
    if (id == int(kBrowserBankUp) || id == int(kBrowserBankDown)) {
        CSwitchControl* light =
            m_pBankList ? (id == int(kBrowserBankUp) ? m_pBankList->m_pButton1 : m_pBankList->m_pButton2) : nullptr;
        // The button is lit for the duration of the step.
        if (light) light->SetState(1);
        StepBank(id == int(kBrowserBankUp) ? -1 : 1);
        if (light) light->SetState(0);
        return 1;
    }
    if (id == int(kBrowserSearchSwitch)) {
        CSwitchControl* sw = m_pProgramList ? m_pProgramList->m_pButton1 : nullptr;
        // The switch's own frame is the source of the search state. Turning it on moves the focus
        // to the programs, where letters are read; turning it off empties the text so the full
        // list returns.
        m_bSearchMode = sw && sw->m_iFrame ? 1 : 0;
        if (m_bSearchMode)
            m_iFocus = 1;
        else
            m_szSearch[0] = 0;
        FillProgramList();
        return 1;
    }
    if (id >= int(kBrowserBankRowFirst) && id <= int(kBrowserBankRowLast)) {
        const int row = id - int(kBrowserBankRowFirst);
        CTextControl* text = BankRow(row);
        m_iFocus = 0;
        if (!text || !RowSelects(row, text->m_iMouseEvent, &m_iLastBankRow, &m_iLastBankEvent)) return 0;
        // A row past the banks is empty: it selects nothing.
        if (m_iTopBank + row >= BankCount()) return 0;
        SelectBankRow(row);
        // Must come after SelectBankRow, which resets this to -1; otherwise a drag within the same
        // row would select it again.
        m_iLastBankRow = row;
        FillBankList();
        return 1;
    }
    if (id >= int(kBrowserProgramRowFirst) && id <= int(kBrowserProgramRowLast)) {
        const int row = id - int(kBrowserProgramRowFirst);
        CTextControl* text = ProgramRow(row);
        m_iFocus = 1;
        if (!text || !RowSelects(row, text->m_iMouseEvent, &m_iLastProgramRow, &m_iLastProgramEvent)) return 0;
        // Separators and blank rows load nothing but still count as the last row of the drag.
        if (text->m_iUserValue >= 0 && !text->m_bLineMode) LoadProgram(text->m_iUserValue);
        m_iLastProgramRow = row;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Keys and wheel.

int CPatchBrowser::OnKeyDown(int key, int)
{
    uint32_t flags = 0;
    if (m_pRoot && (m_pRoot->m_iModifiers & 2)) flags |= kMouseShift;
    return HandleKey(key, flags);
}

void CPatchBrowser::Hide()
{
    // This is a toggle, so it relies on the browser being visible, as it is when the window
    // forwards keys.
    if (m_pWindow) m_pWindow->ToggleBrowser(CPoint{0, 0});
}

// Returns 1 for a key that is used up and 0 for one left to the caller. The meaning of the arrows
// depends on m_iFocus, while Escape works with either focus.
int CPatchBrowser::HandleKey(int key, uint32_t flags)
{
    CInstrumentWindowComponent* w = m_pWindow;
    CInstrumentBank* bank = w ? w->m_pBank : nullptr;
    const bool havePatch = bank && w->m_pPatch && bank->GetCurrentBox() && bank->GetCurrentBox()->GetInstrument();
    if (key == kKeyEscape) {
        // The first Escape clears the filter and leaves search mode on; the next one, with no text
        // left, hides the browser.
        if (m_szSearch[0]) {
            m_szSearch[0] = 0;
            FillProgramList();
        } else {
            Hide();
        }
        return 1;
    }
    if (m_iFocus == 1) {
        switch (key) {
        case kArrowDown:
            if (w) w->SendCommand(kCmdNextProgram);
            return 1;
        case kArrowUp:
            if (w) w->SendCommand(kCmdPreviousProgram);
            return 1;
        case kArrowLeft:
        case kArrowRight: {
            if (!havePatch) return 1;
            const int current = bank->GetCurrentBox()->GetInstrument()->m_iProgram;
            // Programs below 32 are in the first column, so Left moves the focus to the banks
            // without loading. From program 40 it asks StepProgram for a step back of one column
            // instead.
            if (key == kArrowLeft && current < kBrowserRowsPerColumn) {
                m_iFocus = 0;
                return 1;
            }
            ProgramNameTable names;
            CopyProgramNames(*bank, names);
            const int n = StepProgram(names, current, key == kArrowLeft ? -1 : 1, kBrowserRowsPerColumn);
            if (n != -1) LoadProgram(n);
            return 1;
        }
        case kKeyBackspace: {
            const size_t length = std::strlen(m_szSearch);
            if (length > 0) {
                m_szSearch[length - 1] = 0;
                FillProgramList();
            }
            return 1;
        }
        default: break;
        }
        const bool typable =
            (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9') || key == ' ';
        if (!typable) return 0;
        // Without search mode letters are passed back as unused, and so is a blank before any
        // other character.
        if (!m_bSearchMode || (key == ' ' && !m_szSearch[0])) return 0;
        const size_t length = std::strlen(m_szSearch);
        // A full search text swallows the key: 30 characters leave one byte of m_szSearch for the
        // terminator.
        if (length >= size_t(kBrowserSearchMax)) return 1;
        char c = char(key);
        // The case shows in the search line but does not affect which programs match.
        if (flags & kMouseShift) c = char(std::toupper(static_cast<unsigned char>(c)));
        m_szSearch[length] = c;
        m_szSearch[length + 1] = 0;
        FillProgramList();
        return 1;
    }
    // Focus on the bank list.
    switch (key) {
    case kArrowDown:
        if (havePatch) StepBank(1);
        return 1;
    case kArrowUp:
        if (havePatch) StepBank(-1);
        return 1;
    case kArrowRight: {
        m_iFocus = 1;
        // The bank's first program.
        if (!havePatch) return 1;
        ProgramNameTable names;
        CopyProgramNames(*bank, names);
        // Starting from -1, one step forward reaches the first program; a result of -1 means there
        // is none to load.
        const int n = StepProgram(names, -1, 1, 1);
        if (n != -1) LoadProgram(n);
        return 1;
    }
    default: return 0;
    }
}

int CPatchBrowser::OnMouseWheel(uint32_t, int delta)
{
    m_iFocus = 0;
    // Each 50 units scroll one bank: a delta of 120 moves the top up by 2, -120 down by 2. A delta
    // between -50 and 50 scrolls nothing, yet the focus has already moved to the bank list.
    const int n = delta / 50;
    const int count = BankCount();
    const int maxTop = count - kBrowserBankRows > 0 ? count - kBrowserBankRows : 0;
    if (delta >= 50) {
        m_iTopBank -= n > 1 ? n : 1;
    } else if (delta <= -50) {
        m_iTopBank += -n > 1 ? -n : 1;
    } else {
        return 1;
    }
    // With 40 banks the top stops at 8, so the last row shows the last bank. With fewer banks than
    // rows maxTop is 0 and the list does not scroll.
    if (m_iTopBank > maxTop) m_iTopBank = maxTop;
    if (m_iTopBank < 0) m_iTopBank = 0;
    if (m_iTopBank != m_iShownTop) FillBankList();
    return 1;
}
