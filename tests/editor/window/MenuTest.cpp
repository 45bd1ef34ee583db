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

TEST(PatchWindow, ANullProgramLeavesAnEmptyCanvasAndDisablesPatchProperties)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    CInstrumentBox* box = w->m_pProgramBox;
    const int menu = Handle(w->Menu()->m_pNative);
    ASSERT_EQ(g_menus[menu].items.at(kMainMenuPatchProperties).first, "Patch Properties");
    w->RebuildFromPatch(nullptr);
    EXPECT_EQ(w->m_iFrameCount, 0);
    EXPECT_EQ(w->m_pPatch, nullptr);
    EXPECT_EQ(g_menus[menu].states[kMainMenuPatchProperties], 1);
    EXPECT_FALSE(w->m_pControlPanel->m_bReady);
    rig.Paint();   // an empty canvas paints
    w->RebuildFromPatch(box);
    EXPECT_GT(w->m_iFrameCount, 0);
    EXPECT_EQ(g_menus[menu].states[kMainMenuPatchProperties], 2);
    EXPECT_TRUE(w->m_pControlPanel->m_bReady);
}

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
        SCOPED_TRACE(c.x * 1000 + c.y);
        g_shown.clear();
        w->OnLButtonDblClk(0, CPoint{c.x, c.y});
        ASSERT_EQ(g_shown.size(), c.opens ? 1u : 0u);
        if (c.opens) EXPECT_EQ(g_shown[0], Handle(w->m_pAddModuleMenu->m_pNative));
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
    w->OnRButtonDown(kMouseShift | kMouseControl, CPoint{900, 300});
    ASSERT_EQ(g_shown.size(), 2u);
    const std::vector<std::pair<std::string, int>> tool = {
        {"Load Patch Script...", 9349}, {"Save screenshot...", 9350}, {"-", 0}, {"MPE", -1}};
    EXPECT_EQ(rig.Shown(1).items, tool);
}
