// The patch browser in the patch window on the real engine and the skin "Ivory": its lists as
// they are filled, the refresh rule, mouse, wheel and keys as the root delivers them, loads at
// the idle tick with what the host is told, and the sub-patch role.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "CPatchDir.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "MsgBox.h"
#include "PatchMachine.h"
#include "ProgramList.h"
#include "ResourceShared.h"
#include "WindowRig.h"
#include "editor/ControlPanelDisplay.h"
#include "editor/Frame.h"
#include "editor/PatchBrowser.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/SkinMetrics.h"

#include "BrowserFixture.h"

using namespace windowtest;
using namespace browsertest;

namespace {

// Registers the banks of the rig's data folder as the shell does (its scan order).
void RegisterBanks(WindowRig& rig)
{
    g_iInstalledBankCount = 0;
    std::memset(g_szInstalledBanks, 0, sizeof g_szInstalledBanks);
    char names[kMaxBanks][kBankNameSize];
    const int n = CPatchDir::ReadPatchDir(rig.data.path().c_str(), names, kMaxBanks);
    for (int i = 0; i < n; i++) rig.synth->SetBankName(i, names[i]);
}

// The rig on a copy of the built banks, the banks registered, the browser open.
struct BrowserRig {
    explicit BrowserRig(bool fixture = false) : rig(false, true)
    {
        if (fixture) {
            std::string problem;
            EXPECT_TRUE(AddFixtureBanks(rig.data.file("Patches"), &problem)) << problem;
        }
        RegisterBanks(rig);
        rig.W()->SendCommand(kCmdPatchBrowser);
        rig.host.calls.clear();
    }
    CInstrumentWindowComponent* W() const { return rig.W(); }
    CPatchBrowser* B() const { return Internals(rig.W()).m_pBrowser; }
    KGUI* Root() const { return rig.Root(); }
    // A row's centre in root coordinates.
    static CPoint Centre(CWnd* w)
    {
        const CPoint o = w->RootOffset();
        return {o.x + w->m_rcClient.right / 2, o.y + w->m_rcClient.bottom / 2};
    }
    void Mouse(uint32_t code, uint32_t flags, CPoint p)
    {
        Root()->OnShellMouse(code, flags, {p.x, Root()->m_iHeight - p.y});
    }
    void Click(CWnd* w)
    {
        Mouse(kMouseLBDN, 0, Centre(w));
        Mouse(kMouseLBUP, 0, Centre(w));
    }
    void Key(int key) { Root()->m_pFirstChild->OnKeyDown(key, 1); }
    void Idle() { rig.synth->EditorIdle(); }
    // Selects a registered bank by name through its row (scrolling it into view first).
    int BankIndex(const char* name) const
    {
        for (int i = 0; i < g_iInstalledBankCount; i++)
            if (std::strcmp(g_szInstalledBanks[i], name) == 0) return i;
        return -1;
    }
    void ChooseBank(const char* name)
    {
        const int k = BankIndex(name);
        ASSERT_GE(k, 0) << name;
        B()->m_iTopBank = k < kBrowserBankRows ? 0 : k - kBrowserBankRows + 1;
        B()->FillBankList();
        Click(B()->BankRow(k - B()->m_iTopBank));
        rig.host.calls.clear();
    }
    int CurrentProgram() const { return W()->m_pBank->GetCurrentBox()->GetInstrument()->m_iProgram; }
    std::vector<std::string> ProgramRows() const
    {
        std::vector<std::string> rows;
        for (int k = 0; k < kBrowserProgramRows; k++)
            rows.push_back(B()->ProgramRowIsSeparator(k) ? "-" : B()->ProgramRowText(k));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
    // The program texts shown, separators left out.
    std::vector<std::string> ProgramTexts() const
    {
        std::vector<std::string> texts;
        for (int k = 0; k < kBrowserProgramRows; k++)
            if (!B()->ProgramRowIsSeparator(k) && B()->ProgramRowText(k)[0]) texts.push_back(B()->ProgramRowText(k));
        return texts;
    }
    int SeparatorRows() const
    {
        int n = 0;
        for (int k = 0; k < kBrowserProgramRows; k++) n += B()->ProgramRowIsSeparator(k);
        return n;
    }
    bool Highlighted(CTextControl* row) const
    {
        return row && row->m_pBitmap == SkinBitmapIfLoaded("ControlPanel.Display.Font.Highlight");
    }
    WindowRig rig;
};

}   // namespace

TEST(PatchBrowser, OpensAboveTheControlPanelWithTheBanksAndTheCurrentProgramMarked)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r;
    CPatchBrowser* b = r.B();
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetTypeName(), "PatchBrowser");
    EXPECT_TRUE(b->m_bVisible);
    const int cell = SkinMetrics::CellSize;
    const int height = CPatchBrowser::PanelHeight();
    EXPECT_GE(height, 16 * cell > 400 ? 16 * cell : 400);
    EXPECT_EQ(b->m_rcWindow.left, (1500 - 52 * cell) / 2);
    EXPECT_EQ(b->m_rcWindow.top, 750 - 5 * cell - height);
    EXPECT_EQ(b->m_rcWindow.right - b->m_rcWindow.left, 52 * cell);
    EXPECT_EQ(b->m_rcWindow.bottom - b->m_rcWindow.top, height);
    EXPECT_NE(b->m_pBackBuffer, nullptr);
    // Every row of both lists lies inside its list, whatever the height of the skin's font.
    for (int k = 0; k < kBrowserProgramRows; k++) {
        CTextControl* row = k < kBrowserBankRows ? b->BankRow(k) : nullptr;
        for (CTextControl* t : {row, b->ProgramRow(k)}) {
            if (!t) continue;
            const CRect& list = static_cast<CWnd*>(t->m_pParent)->m_rcClient;
            EXPECT_GE(t->m_rcWindow.top, 0) << k;
            EXPECT_LE(t->m_rcWindow.bottom, list.bottom) << k;
            EXPECT_LE(t->m_rcWindow.right, list.right) << k;
        }
    }
    ASSERT_NE(b->ProgramRow(kBrowserProgramRows - 1), nullptr);
    EXPECT_GT(b->ProgramRow(kBrowserRowsPerColumn * 4)->m_rcWindow.left,
              b->ProgramRow(kBrowserRowsPerColumn * 3)->m_rcWindow.left);
    EXPECT_EQ(r.W()->m_pRoot ? b->m_pNext : nullptr, nullptr) << "the browser lies above the frames";
    EXPECT_STREQ(b->BankRowText(0), "Velmora Bass");
    EXPECT_STREQ(b->BankRowText(1), "Velmora Effect");
    EXPECT_STREQ(b->BankRowText(2), "Factory");
    EXPECT_STREQ(b->BankRowText(3), "");
    EXPECT_TRUE(r.Highlighted(b->BankRow(0)));
    EXPECT_FALSE(r.Highlighted(b->BankRow(1)));
    const std::vector<std::string> rows = r.ProgramRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "1. Saw Voice");
    EXPECT_EQ(rows[4], "5. Grain Saw");
    EXPECT_TRUE(r.Highlighted(b->ProgramRow(0)));
    EXPECT_FALSE(r.Highlighted(b->ProgramRow(1)));
    // The main menu marks it; "Patch Browser" again hides it and clears the mark.
    Internals(r.W()).BuildMainMenu();
    EXPECT_EQ(g_menus[Handle(r.W()->Menu()->m_pNative)].states[kMainMenuPatchBrowser], 3);
    r.W()->SendCommand(kCmdPatchBrowser);
    EXPECT_FALSE(b->m_bVisible);
    EXPECT_EQ(g_menus[Handle(r.W()->Menu()->m_pNative)].states[kMainMenuPatchBrowser], 4);
    EXPECT_EQ(Internals(r.W()).m_pBrowser, b) << "made once, then only shown and hidden";
}

// After a custom window size the browser fits the window: its left edge and bank list inside,
// the program list narrowed to what is left, its rows within it.
TEST(PatchBrowser, FitsAWindowOfACustomSize)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r;
    static const char* s_size[2];
    const struct {
        const char *w, *h;
    } cases[] = {{"800", "600"}, {"1000", "700"}, {"400", "400"}, {"2000", "900"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.w) + "x" + c.h);
        s_size[0] = c.w, s_size[1] = c.h;
        r.Root()->AppDialogSize = [](char* w, char* h, const char*, void*) -> int {
            std::snprintf(w, kAppTextSize, "%s", s_size[0]);
            std::snprintf(h, kAppTextSize, "%s", s_size[1]);
            return 1;
        };
        r.W()->SendCommand(6224);
        ASSERT_NE(r.W(), nullptr);
        ASSERT_EQ(Internals(r.W()).m_pBrowser, nullptr) << "a new window";
        r.W()->SendCommand(kCmdPatchBrowser);
        CPatchBrowser* b = r.B();
        ASSERT_NE(b, nullptr);
        const int cell = SkinMetrics::CellSize, width = Internals(r.W()).m_iWidth;
        EXPECT_GE(b->m_rcWindow.left, 0);
        EXPECT_GE(b->m_rcWindow.top, 0);
        const int browserWidth = b->m_rcWindow.right - b->m_rcWindow.left;
        if (width >= 52 * cell) {
            EXPECT_EQ(browserWidth, 52 * cell);
            EXPECT_EQ(b->m_rcWindow.left, (width - 52 * cell) / 2);
        } else if (width >= 30 * cell) {
            EXPECT_EQ(browserWidth, width);
            EXPECT_LE(b->m_rcWindow.right, width);
        } else {
            EXPECT_EQ(b->m_rcWindow.left, 0) << "the bank list stays in the window";
        }
        EXPECT_LE(b->BankRow(0)->RootOffset().x + b->BankRow(0)->m_rcWindow.right - b->BankRow(0)->m_rcWindow.left,
                  width);
        EXPECT_STREQ(b->BankRowText(0), "Velmora Bass");
        for (int k = 0; k < kBrowserProgramRows; k++) {
            CTextControl* t = b->ProgramRow(k);
            ASSERT_NE(t, nullptr);
            const CRect& list = static_cast<CWnd*>(t->m_pParent)->m_rcClient;
            EXPECT_LE(t->m_rcWindow.right, list.right) << k;
        }
        EXPECT_EQ(b->ProgramRowText(0), std::string("1. Saw Voice").substr(0, std::strlen(b->ProgramRowText(0))));
    }
    r.W()->SendCommand(6223);   // the default size again
}

TEST(PatchBrowser, TheProgramListNumbersAroundSeparatorsAndSkipsEmptyEntries)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r;
    CInstrumentBank* bank = r.W()->m_pBank;
    std::memset(bank->m_szNames, 0, sizeof bank->m_szNames);
    const char* index[] = {"A", "-", "B", "", "C"};
    for (int i = 0; i < 5; i++) std::strcpy(bank->m_szNames[i], index[i]);
    r.B()->FillProgramList();
    EXPECT_EQ(r.B()->ProgramRowText(0), std::string("1. A"));
    EXPECT_TRUE(r.B()->ProgramRowIsSeparator(1));
    EXPECT_EQ(r.B()->ProgramRowNumber(1), -1);
    EXPECT_EQ(r.B()->ProgramRowText(2), std::string("2. B"));
    EXPECT_EQ(r.B()->ProgramRowText(3), std::string("4. C"));
    EXPECT_EQ(r.B()->ProgramRowNumber(3), 3);
    for (int k = 4; k < kBrowserProgramRows; k++) {
        EXPECT_STREQ(r.B()->ProgramRowText(k), "") << k;
        EXPECT_FALSE(r.B()->ProgramRowIsSeparator(k)) << k;
        EXPECT_EQ(r.B()->ProgramRowNumber(k), -1) << k;
    }
    // A separator row shows its line across the column; text set on it later replaces it.
    CTextControl* line = r.B()->ProgramRow(1);
    EXPECT_EQ(line->m_iLineLength, r.B()->m_iColumnWidth);
    std::strcpy(bank->m_szNames[1], "D");
    r.B()->FillProgramList();
    EXPECT_FALSE(r.B()->ProgramRowIsSeparator(1));
    EXPECT_EQ(r.B()->ProgramRowText(1), std::string("2. D"));
}

TEST(PatchBrowser, RefreshRefillsOnlyWhatChanged)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r(true);
    CPatchBrowser* b = r.B();
    b->Refresh();
    const int banks = b->m_iFills[0], programs = b->m_iFills[1];
    struct Case {
        const char* what;
        void (*change)(BrowserRig&);
        int bankFills, programFills;
    } cases[] = {
        {"nothing", [](BrowserRig&) {}, 0, 0},
        {"scroll", [](BrowserRig& r) { r.B()->m_iTopBank = 3; }, 1, 0},
        {"program", [](BrowserRig& r) { r.W()->m_pBank->GetCurrentBox()->GetInstrument()->m_iProgram = 2; }, 0, 1},
        {"bank", [](BrowserRig& r) { r.W()->m_pBank->m_iBankIndex = 1; }, 1, 1},
        {"a program change marked by the window", [](BrowserRig& r) { r.B()->m_iShownProgram = -2; }, 0, 1},
    };
    int b0 = banks, p0 = programs;
    for (const Case& c : cases) {
        c.change(r);
        b->Refresh();
        b->Refresh();   // a second tick finds nothing new
        EXPECT_EQ(b->m_iFills[0] - b0, c.bankFills) << c.what;
        EXPECT_EQ(b->m_iFills[1] - p0, c.programFills) << c.what;
        b0 = b->m_iFills[0];
        p0 = b->m_iFills[1];
    }
    // The idle tick refreshes only while the browser shows.
    r.W()->SendCommand(kCmdPatchBrowser);
    r.W()->m_pBank->m_iBankIndex = 2;
    r.Idle();
    EXPECT_EQ(b->m_iFills[0], b0);
}

TEST(PatchBrowser, FortyBanksScrollWithinTheListAndShowTheArchiveMarkRightAligned)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r(true);
    ASSERT_EQ(g_iInstalledBankCount, kFixtureBanks);
    CPatchBrowser* b = r.B();
    // "Archive" is listed with "|" before its mark, which draws the mark at the right edge.
    EXPECT_EQ(std::string(b->BankRowText(2)), std::string("Archive|\x03"));
    CPoint over = BrowserRig::Centre(b->BankRow(5));
    r.Mouse(kMouseMMOV, 0, over);
    struct Step {
        int delta, top;
    } steps[] = {{-120, 2}, {-50, 3}, {-49, 3}, {-1000, 8}, {-120, 8}, {120, 6}, {60, 5}, {49, 5}, {1000, 0}, {120, 0}};
    for (const Step& s : steps) {
        r.Root()->MouseWheel(0, s.delta);
        EXPECT_EQ(b->m_iTopBank, s.top) << s.delta;
        EXPECT_EQ(b->m_iFocus, 0);
    }
    r.Root()->MouseWheel(0, -1000);
    // The last rows show the last banks; nothing is left over from before.
    EXPECT_STREQ(b->BankRowText(0), g_szInstalledBanks[8]);
    EXPECT_STREQ(b->BankRowText(31), g_szInstalledBanks[39]);
    // With fewer banks than rows, rows past them are empty and the wheel does not move.
    g_iInstalledBankCount = 3;
    r.Root()->MouseWheel(0, -120);
    EXPECT_EQ(b->m_iTopBank, 0);
    b->FillBankList();
    EXPECT_EQ(std::string(b->BankRowText(2)), std::string("Archive|\x03"));
    for (int k = 3; k < kBrowserBankRows; k++) EXPECT_STREQ(b->BankRowText(k), "") << k;
    // An empty row selects nothing.
    r.rig.host.calls.clear();
    r.Click(b->BankRow(5));
    EXPECT_EQ(r.W()->m_pBank->m_iBankIndex, 0);
    EXPECT_TRUE(r.rig.host.calls.empty());
}

TEST(PatchBrowser, ABankRowMakesTheBankCurrentAndTellsTheHost)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r(true);
    CPatchBrowser* b = r.B();
    const int big = r.BankIndex("Big Bank");
    ASSERT_EQ(big, 38);
    r.Mouse(kMouseMMOV, 0, BrowserRig::Centre(b->BankRow(0)));
    r.Root()->MouseWheel(0, -1000);
    ASSERT_EQ(b->m_iTopBank, 8);
    r.Click(b->BankRow(big - 8));
    EXPECT_EQ(r.W()->m_pBank->m_iBankIndex, big);
    EXPECT_EQ(b->m_iFocus, 0);
    EXPECT_NE(r.rig.Line(2).find("(Big Bank)"), std::string::npos) << r.rig.Line(2);
    std::vector<std::string> calls = r.rig.host.calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "ForceProgramChange(0)");
    EXPECT_EQ(calls.back(), "UpdateDisplay");
    EXPECT_TRUE(r.Highlighted(b->BankRow(big - 8)));
    EXPECT_FALSE(r.Highlighted(b->BankRow(0)));
    // The list shows "Big Bank"; "Saw Voice" came from another bank, so nothing is marked.
    EXPECT_EQ(std::string(b->ProgramRowText(0)), "1. " + BigBankName(0));
    EXPECT_TRUE(b->ProgramRowIsSeparator(16));
    EXPECT_EQ(std::string(b->ProgramRowText(17)), "17. " + BigBankName(16));
    for (int k = 0; k < kBrowserProgramRows; k++) EXPECT_FALSE(r.Highlighted(b->ProgramRow(k))) << k;
    // Five columns: the last program stands in the fifth.
    EXPECT_EQ(std::string(b->ProgramRowText(BigBankRow(127))), "128. " + BigBankName(127));
    EXPECT_GE(b->ProgramRow(BigBankRow(127))->m_rcWindow.left, b->ProgramRow(128)->m_rcWindow.left);
    // The bank's "Bank Select" menu item follows.
    EXPECT_EQ(g_menus[Handle(Internals(r.W()).m_pBankSelectMenu->m_pNative)].states[big], 3);
}

// A bank change loads nothing: the control panel's display shows the new bank, and the program
// that is still loaded with the bank it came from, until a program of the new bank loads.
TEST(PatchBrowser, TheDisplayNamesTheBankOfTheLoadedProgramAfterABankChange)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r;
    EXPECT_EQ(r.rig.Line(1), " 1: Saw Voice");
    r.ChooseBank("Velmora Effect");
    EXPECT_EQ(r.rig.Line(1), " 1: Saw Voice (Velmora Bass)");
    EXPECT_NE(r.rig.Line(2).find("(Velmora Effect)"), std::string::npos) << r.rig.Line(2);
    r.ChooseBank("Velmora Bass");
    EXPECT_EQ(r.rig.Line(1), " 1: Saw Voice");
    r.ChooseBank("Velmora Effect");
    r.Click(r.B()->ProgramRow(0));
    r.Idle();
    const std::string name = r.W()->m_pBank->GetCurrentBox()->GetPatchName();
    EXPECT_EQ(r.rig.Line(1), " 1: " + name);
    EXPECT_NE(name, "Saw Voice");
    EXPECT_NE(r.rig.Line(2).find("(Velmora Effect)"), std::string::npos) << r.rig.Line(2);
}

TEST(PatchBrowser, ProgramRowsLoadAtTheIdleTickAndTheArrowsStep)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r(true);
    r.ChooseBank("Big Bank");
    CPatchBrowser* b = r.B();
    r.Click(b->ProgramRow(BigBankRow(20)));
    EXPECT_EQ(r.rig.synth->PendingProgram(), 20) << "the load waits for the idle tick";
    r.Idle();
    EXPECT_EQ(r.CurrentProgram(), 20);
    EXPECT_EQ(r.rig.Line(1), " 21: " + BigBankName(20));
    ASSERT_FALSE(r.rig.host.calls.empty());
    EXPECT_EQ(r.rig.host.calls.front(), "ForceProgramChange(20)");
    EXPECT_TRUE(r.Highlighted(b->ProgramRow(BigBankRow(20))));
    EXPECT_FALSE(r.Highlighted(b->ProgramRow(BigBankRow(19))));
    EXPECT_TRUE(b->m_bVisible) << "a load keeps the browser";
    EXPECT_EQ(b->m_pNext, nullptr) << "the new frames stay below the browser";

    struct Case {
        int key, expected, focus;
    } cases[] = {
        {40, 21, 1},   // Down: the next program
        {38, 20, 1},   // Up
        {39, 50, 1},   // Right: one column on (32 rows, two separators among them)
        {37, 20, 1},   // Left: one column back
        {37, 20, 0},   // Left in the first column: the bank list takes the focus
    };
    for (const Case& c : cases) {
        const int before = r.CurrentProgram();
        r.Key(c.key);
        r.Idle();
        EXPECT_EQ(r.CurrentProgram(), c.expected) << c.key << " from " << before;
        EXPECT_EQ(b->m_iFocus, c.focus) << c.key;
        if (c.key == 39 || (c.key == 37 && c.focus == 1)) {
            EXPECT_EQ(BigBankRow(c.expected) - BigBankRow(before), c.key == 39 ? 32 : -32);
        }
    }
    // Right in the bank list loads the bank's first program and gives the focus back.
    r.Key(39);
    r.Idle();
    EXPECT_EQ(r.CurrentProgram(), 0);
    EXPECT_EQ(b->m_iFocus, 1);
}

TEST(PatchBrowser, DraggingOverRowsLoadsEachProgramInTurn)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r(true);
    r.ChooseBank("Big Bank");
    CPatchBrowser* b = r.B();
    r.Mouse(kMouseLBDN, 0, BrowserRig::Centre(b->ProgramRow(3)));
    EXPECT_EQ(r.rig.synth->PendingProgram(), 3);
    r.Idle();
    std::vector<int> loaded = {r.CurrentProgram()};
    for (int row : {4, 4, 5}) {
        r.Mouse(kMouseMMOV, kMouseButtonHeld, BrowserRig::Centre(b->ProgramRow(row)));
        r.Idle();
        if (loaded.back() != r.CurrentProgram()) loaded.push_back(r.CurrentProgram());
    }
    r.Mouse(kMouseLBUP, 0, BrowserRig::Centre(b->ProgramRow(5)));
    EXPECT_EQ(loaded, (std::vector<int>{3, 4, 5}));
    // A move without the button loads nothing.
    r.Mouse(kMouseMMOV, 0, BrowserRig::Centre(b->ProgramRow(7)));
    r.Idle();
    EXPECT_EQ(r.CurrentProgram(), 5);
}

TEST(PatchBrowser, TheSearchFiltersByNumberAndName)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    BrowserRig r(true);
    r.ChooseBank("Big Bank");
    CPatchBrowser* b = r.B();
    const size_t all = r.ProgramRows().size();
    // Without the search switch, typing is not the browser's.
    EXPECT_EQ(b->HandleKey('1', 0), 0);
    r.Click(b->m_pProgramList->m_pButton1);
    EXPECT_EQ(b->m_bSearchMode, 1);
    EXPECT_EQ(b->HandleKey(' ', 0), 0) << "a blank does not start a search";
    r.Key('1');
    r.Key('2');
    EXPECT_STREQ(b->m_szSearch, "12");
    EXPECT_STREQ(b->m_pSearchLine->m_szText, ":12");
    const std::vector<std::string> expected = {
        "12. " + BigBankName(11),   "41. Bell 12 Bar",          "100. Dream 512",           "112. " + BigBankName(111),
        "120. " + BigBankName(119), "121. " + BigBankName(120), "122. " + BigBankName(121), "123. " + BigBankName(122),
        "124. " + BigBankName(123), "125. " + BigBankName(124), "126. " + BigBankName(125), "127. " + BigBankName(126),
        "128. " + BigBankName(127)};
    EXPECT_EQ(r.ProgramTexts(), expected);
    // Separators are not searched; the list ends with the 128th program, before the last one.
    EXPECT_EQ(r.SeparatorRows(), 7);
    // The search line stands at the bottom right of the list.
    const CRect& list = b->m_pProgramList->m_rcWindow;
    const CRect& line = b->m_pSearchLine->m_rcWindow;
    EXPECT_GT(line.left, list.left + (list.right - list.left) / 2);
    EXPECT_GT(line.top, list.top + (list.bottom - list.top) / 2);
    // Letters match whatever their case; Backspace shortens the text.
    r.Key(8);
    EXPECT_STREQ(b->m_szSearch, "1");
    r.Key(8);
    r.Key('b');
    r.Key('E');
    r.Key('l');
    EXPECT_EQ(r.ProgramTexts(), std::vector<std::string>{"41. Bell 12 Bar"});
    // At most 30 characters.
    for (int i = 0; i < 40; i++) EXPECT_EQ(b->HandleKey('x', 0), 1);
    EXPECT_EQ(std::strlen(b->m_szSearch), size_t(kBrowserSearchMax));
    EXPECT_EQ(b->HandleKey('-', 0), 0) << "only letters, digits and a blank are typed";
    // Escape empties the search, a second Escape hides the browser; the next showing starts
    // afresh.
    r.Key(27);
    EXPECT_STREQ(b->m_szSearch, "");
    EXPECT_EQ(r.ProgramRows().size(), all);
    EXPECT_TRUE(b->m_bVisible);
    r.Key(27);
    EXPECT_FALSE(b->m_bVisible);
    r.Key('1');
    EXPECT_STREQ(b->m_szSearch, "") << "keys reach the browser only while it shows";
    r.W()->SendCommand(kCmdPatchBrowser);
    EXPECT_EQ(b->m_bSearchMode, 0);
    EXPECT_EQ(b->m_iFocus, 1);
    EXPECT_EQ(b->m_pProgramList->m_pButton1->m_iFrame, 0);
}

TEST(PatchBrowser, WithoutAPatchTheListsStayEmptyAndKeysDoNothing)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig(false, true);
    RegisterBanks(rig);
    CInstrumentWindowComponent* w = rig.W();
    w->RebuildFromPatch(nullptr);
    w->SendCommand(kCmdPatchBrowser);
    CPatchBrowser* b = Internals(w).m_pBrowser;
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->m_bVisible);
    for (int k = 0; k < kBrowserProgramRows; k++) EXPECT_STREQ(b->ProgramRowText(k), "");
    rig.host.calls.clear();
    for (int key : {40, 38, 37, 39}) EXPECT_EQ(b->HandleKey(key, 0), 1);
    b->m_iFocus = 0;
    for (int key : {40, 38, 39}) EXPECT_EQ(b->HandleKey(key, 0), 1);
    rig.synth->EditorIdle();
    EXPECT_EQ(rig.synth->PendingProgram(), -1);
    EXPECT_TRUE(rig.host.calls.empty());
}

TEST(PatchBrowser, ASubPatchPanelOpensItBesideThePanelAndLoadsIntoTheSubPatch)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig(false, true);
    RegisterBanks(rig);
    CInstrumentWindowComponent* w = rig.W();
    CBox* box = w->m_pPatch->AddBox("Generator");
    ASSERT_NE(box, nullptr);
    const int sub = box->FindMachine("SubPatch");
    ASSERT_GE(sub, 0);
    box->SelectMachine(sub);
    w->RebuildFromPatch(w->GetProgramBox());
    CFrame* frame = w->FindFrame(box);
    ASSERT_NE(frame, nullptr);
    const int cell = SkinMetrics::CellSize;
    const int width = 52 * cell;
    const int defaultY = 750 - 5 * cell - CPatchBrowser::PanelHeight();

    struct Case {
        CPoint point;
        int x, y;
    } cases[] = {
        {{3 * cell + 7, 2 * cell + 3}, 3 * cell, 2 * cell},   // snapped down to the grid
        {{1400, cell + 1}, 1500 - width - 1, cell},   // kept inside the window
        {{5 * cell, 740}, (1500 - width) / 2, defaultY},   // too low: the default place
    };
    // The panel passes a screen point, as ClientToScreen gives it.
    auto screen = [w](CPoint p) {
        w->ClientToScreen(&p);
        return p;
    };
    for (const Case& c : cases) {
        Internals(w).OpenBrowserForSubPatch(frame, screen(c.point));
        CPatchBrowser* b = Internals(w).m_pBrowser;
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->m_bVisible);
        EXPECT_EQ(b->m_iRole, 1);
        EXPECT_EQ(b->m_rcWindow.left, c.x) << c.point.x << "," << c.point.y;
        EXPECT_EQ(b->m_rcWindow.top, c.y) << c.point.x << "," << c.point.y;
        Internals(w).OpenBrowserForSubPatch(frame, screen(c.point));
        EXPECT_FALSE(b->m_bVisible) << "a second Load hides it";
    }

    // A program chosen goes into the sub-patch; the program slot keeps "Saw Voice".
    Internals(w).OpenBrowserForSubPatch(frame, screen(CPoint{cell, cell}));
    CPatchBrowser* b = Internals(w).m_pBrowser;
    rig.synth->EditorIdle();
    const CPoint third = BrowserRig::Centre(b->ProgramRow(2));
    rig.Root()->OnShellMouse(kMouseLBDN, 0, {third.x, rig.Root()->m_iHeight - third.y});
    rig.Root()->OnShellMouse(kMouseLBUP, 0, {third.x, rig.Root()->m_iHeight - third.y});
    rig.synth->EditorIdle();
    EXPECT_STREQ(w->GetProgramBox()->GetPatchName(), "Saw Voice");
    CPatchMachine* pm = static_cast<CPatchMachine*>(box->m_pMachine);
    CInstrumentBox* inner = pm->GetSlotBox(pm->m_iSelected >= 0 ? pm->m_iSelected : 0);
    ASSERT_NE(inner, nullptr);
    char name[kProgramNameSize];
    w->m_pBank->GetListedProgramName(2, name, sizeof name);
    EXPECT_STREQ(inner->GetPatchName(), name);
    rig.synth->EditorIdle();
    EXPECT_EQ(b->m_iShownProgram, 2);
    const CBitmapPicture* highlight = SkinBitmapIfLoaded("ControlPanel.Display.Font.Highlight");
    EXPECT_EQ(b->ProgramRow(2)->m_pBitmap, highlight);
    EXPECT_NE(b->ProgramRow(0)->m_pBitmap, highlight) << "the slot's program is not the one marked";
    // A Refresh with nothing changed refills nothing in this role either.
    const int fills = b->m_iFills[1];
    rig.synth->EditorIdle();
    rig.synth->EditorIdle();
    EXPECT_EQ(b->m_iFills[1], fills);
    // The control panel's Load button leaves the role: the browser hides, then shows for
    // the program slot.
    w->ClearSender();
    w->SendCommand(kCmdProgramButton);
    EXPECT_EQ(w->m_pSubPatchTarget, nullptr);
    EXPECT_TRUE(b->m_bVisible);
    EXPECT_EQ(b->m_iRole, 0);
    // Shown for the sub-patch again, it goes when the sub-patch's frame goes.
    w->SendCommand(kCmdProgramButton);
    Internals(w).OpenBrowserForSubPatch(frame, screen(CPoint{cell, cell}));
    ASSERT_TRUE(b->m_bVisible);
    ASSERT_EQ(b->m_iRole, 1);
    w->RebuildFromPatch(w->GetProgramBox());
    EXPECT_FALSE(b->m_bVisible);
    EXPECT_EQ(w->m_pSubPatchTarget, nullptr);
}

TEST(PatchBrowser, ALoadWhileASubPatchIsShownReplacesThatSubPatchsPatchOnly)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig(false, true);
    CInstrumentWindowComponent* w = rig.W();
    CBox* box = w->m_pPatch->AddBox("Generator");
    ASSERT_NE(box, nullptr);
    box->SelectMachine(box->FindMachine("SubPatch"));
    CPatchMachine* pm = static_cast<CPatchMachine*>(box->m_pMachine);
    pm->UpdateSelectedPatch();
    const int slot = pm->m_iSelected >= 0 ? pm->m_iSelected : 0;
    CInstrumentBox* inner = pm->GetSlotBox(slot);
    ASSERT_NE(inner, nullptr);
    CInstrumentBox* program = w->GetProgramBox();
    // The canvas shows the sub-patch's inner patch, one level down.
    w->RebuildFromPatch(inner);
    w->SetSubPatchLevel(1);
    ASSERT_EQ(w->GetShownSubPatch(), pm);
    MsgBoxSetCallback(rig.Root()->AppAlert);
    w->SendCommand(kCmdLoadProgramFirst + 3);
    ASSERT_EQ(g_alerts.size(), 1u) << "the warning is answered with its first button";
    rig.synth->EditorIdle();
    CInstrumentBox* loaded = pm->GetSlotBox(slot);
    ASSERT_NE(loaded, nullptr);
    char name[kProgramNameSize];
    w->m_pBank->GetListedProgramName(3, name, sizeof name);
    EXPECT_STREQ(loaded->GetPatchName(), name);
    EXPECT_EQ(w->GetProgramBox(), loaded) << "the canvas shows the new inner patch";
    EXPECT_EQ(w->m_pPatch, loaded->GetInstrument());
    EXPECT_EQ(loaded->GetInstrument()->m_bEditorAttached, 1);
    EXPECT_EQ(w->m_pBank->GetCurrentBox(), program) << "the program slot keeps its patch";
    EXPECT_STREQ(program->GetPatchName(), "Saw Voice");
    EXPECT_EQ(w->m_iEditCounter.load(), 0);
    w->SetSubPatchLevel(0);
    w->RebuildFromPatch(program);
}
