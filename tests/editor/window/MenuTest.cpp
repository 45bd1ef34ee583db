// The patch window's menus on the real engine: the main context menu and the tool menu of a
// right click, the add-module menu of a double click (none in the top right corner), and
// "Patch Properties" disabled while no program is shown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "CReg.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "PatchBoxes.h"
#include "WindowRig.h"
#include "editor/ControlPanel.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/PopupMenu.h"

using namespace windowtest;

// The same box is taken away and given back, so each check on the empty window has its counterpart
// on the filled one: frames, menu state and control panel must all follow the program in both
// directions.
TEST(PatchWindow, ANullProgramLeavesAnEmptyCanvasAndDisablesPatchProperties)
{
    // GTEST_SKIP returns from the test at once, so the rig below is only built when there is data
    // to open.
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    // Fetched before the null rebuild, because the window's own patch pointer is null afterwards
    // and the second rebuild needs the box.
    CInstrumentBox* box = w->GetProgramBox();
    // The handle is looked up once and serves both state checks: a rebuild changes the state of
    // the item in this menu.
    const int menu = Handle(w->Menu()->m_pNative);
    ASSERT_EQ(g_menus[menu].items.at(kMainMenuPatchProperties).first, "Patch Properties");
    w->RebuildFromPatch(nullptr);
    EXPECT_EQ(w->m_iFrameCount, 0);
    EXPECT_EQ(w->m_pPatch, nullptr);
    // The item is recorded as 1 without a program and as 2 with one, so the two checks tell a
    // disabled item from one that was never touched.
    EXPECT_EQ(g_menus[menu].states[kMainMenuPatchProperties], 1);
    EXPECT_FALSE(w->m_pControlPanel->m_bReady);
    rig.Paint();   // an empty canvas paints
    w->RebuildFromPatch(box);
    EXPECT_GT(w->m_iFrameCount, 0);
    EXPECT_EQ(g_menus[menu].states[kMainMenuPatchProperties], 2);
    EXPECT_TRUE(w->m_pControlPanel->m_bReady);
}

// The quiet corner is pinned from both sides: (1492, 8) still opens nothing, while (1491, 0), one
// pixel further left, and (1495, 9), one pixel further down, do open the menu. A point must be
// inside both limits to be ignored.
TEST(PatchWindow, ADoubleClickInTheTopRightCornerOpensNothing)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    const struct {
        int x, y;
        bool opens;
    } cases[] = {{1499, 0, false}, {1492, 8, false}, {1491, 0, true}, {1495, 9, true}, {700, 300, true}};
    for (const auto& c : cases) {
        // Packs the point into one number for the failure message: (1492, 8) reads 1492008.
        SCOPED_TRACE(c.x * 1000 + c.y);
        // g_shown collects every menu shown, so it is emptied for each case to make the size below
        // count this double click alone.
        g_shown.clear();
        w->OnLButtonDblClk(0, CPoint{c.x, c.y});
        // An ASSERT, since the next check reads g_shown[0], which must exist.
        ASSERT_EQ(g_shown.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(g_shown[0], Handle(w->m_pAddModuleMenu->m_pNative));
        }
    }
}

TEST(PatchWindow, RightClicksOpenTheMainMenuOrTheToolMenu)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    rig.Paint();
    w->OnRButtonDown(0, CPoint{900, 300});
    ASSERT_EQ(g_shown.size(), 1u);
    // Each pair is an item's text and its command id; submenus carry -1 and separators 0.
    const std::vector<std::pair<std::string, int>> main = {{"Add Module", -1},
                                                           {"Patch Properties", 6203},
                                                           {"-", 0},
                                                           {"Load Patch", -1},
                                                           {"Store Patch", -1},
                                                           {"New Patch", -1},
                                                           {"-", 0},
                                                           {"Bank Select", -1},
                                                           {"Patch Browser", 6212},
                                                           {"-", 0},
                                                           {"Options", -1},
                                                           {"-", 0},
                                                           {"Manual", 6211},
                                                           {"About...", 6210}};
    EXPECT_EQ(rig.Shown(0).items, main);
    // The same point as before, so only the modifier flags can choose the other menu. The list was
    // not cleared, hence the size of 2 and the index 1 below.
    w->OnRButtonDown(kMouseShift | kMouseControl, CPoint{900, 300});
    ASSERT_EQ(g_shown.size(), 2u);
    const std::vector<std::pair<std::string, int>> tool = {
        {"Load Patch Script...", 9349}, {"Save screenshot...", 9350}, {"-", 0}, {"MPE", -1}};
    EXPECT_EQ(rig.Shown(1).items, tool);
}

// Ids run on from a submenu's first one, and in the submenus checked the first ids lie 20 apart
// per category: Replace starts at 12500, so category 1 starts at 12520 and category 5 at 12600.
// Insert starts at 12700, so category 3 starts at 12760.
TEST(PatchWindow, TheReplaceAndInsertMenusListTheModulesOfEachCategory)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    const Menu& replace = g_menus[Handle(Internals(w).m_pReplaceMenu->m_pNative)];
    const Menu& insert = g_menus[Handle(Internals(w).m_pInsertMenu->m_pNative)];
    const char* const categories[6] = {"Generator", "Filter", "Amplifier", "Controller", "Effect", "Modulator"};
    // Replace has one row more than Insert: the six categories, then "Bypass", which is a plain
    // command and not a submenu.
    ASSERT_EQ(replace.items.size(), 7u);
    ASSERT_EQ(insert.items.size(), 6u);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(replace.items[k], std::make_pair(std::string(categories[k]), -1));
        EXPECT_EQ(insert.items[k], std::make_pair(std::string(categories[k]), -1));
    }
    EXPECT_EQ(replace.items[6], std::make_pair(std::string("Bypass"), 12620));
    // (submenu, first id, first type)
    const struct {
        CPopupMenu* menu;
        int id;
        const char* type;
    } firsts[] = {
        {Internals(w).m_pReplaceSubmenus[0], 12500, "Osc 1"},    {Internals(w).m_pReplaceSubmenus[1], 12520, "SVF"},
        {Internals(w).m_pReplaceSubmenus[5], 12600, "LFO"},      {Internals(w).m_pInsertSubmenus[0], 12700, "Osc 1"},
        {Internals(w).m_pInsertSubmenus[3], 12760, "NotePitch"}, {Internals(w).m_pInsertSubmenus[4], 12780, "Delay"}};
    for (const auto& f : firsts) {
        SCOPED_TRACE(f.id);
        const Menu& m = g_menus[Handle(f.menu->m_pNative)];
        ASSERT_FALSE(m.items.empty());
        EXPECT_EQ(m.items[0], std::make_pair(std::string(f.type), f.id));
        // Row i must carry the first id plus i, so the third row of the submenu starting at 12520
        // has 12522. A gap or a swapped id fails here.
        for (size_t i = 0; i < m.items.size(); i++) EXPECT_EQ(m.items[i].second, f.id + int(i));
    }
}

TEST(PatchWindow, AShiftClickOrADoubleClickOnAWireArrowOpensTheInsertMenu)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    rig.Paint();
    ASSERT_GT(w->m_iWireCount, 0);
    // The click point is taken from the wire itself, so the test does not depend on where the
    // program's frames lie.
    const CPoint arrow = {w->m_Wires[0].arrow[0], w->m_Wires[0].arrow[1]};
    w->OnLButtonDown(kMouseShift, arrow);
    w->OnLButtonDblClk(0, arrow);
    ASSERT_EQ(g_shown.size(), 2u);
    // Both gestures must show the very same menu, not merely one menu each.
    for (int k : g_shown) EXPECT_EQ(k, Handle(Internals(w).m_pInsertMenu->m_pNative));
    EXPECT_EQ(Internals(w).m_iCurrentWire, 0);
    // The amount popup must stay closed, so neither gesture may open it beside the insert menu.
    EXPECT_EQ(Internals(w).m_pAmountPopup, nullptr);
}
