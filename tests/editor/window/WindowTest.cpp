// The patch window on the real engine: what it shows of a program, where its command ids go,
// its simplex view, the stored MIDI controller assignments, the link highlight's timing, clicks
// on wire arrows, a host program change at the idle tick and the bank list from the host.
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
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/KnobControls.h"
#include "gui/PopupControls.h"

using namespace windowtest;

namespace {

// Rank of a box's category in the frame order Generator, Amplifier, Filter, Modulator,
// Controller, Effect, then the Output box.
int Rank(CInstrument* patch, const CBox* box)
{
    static const int kRank[kBoxCategories] = {0, 2, 4, 1, 5, 3};   // by category index
    const int c = patch->FindBoxCategory(box);
    return c < 0 ? 6 : kRank[c];
}

// Boxes fed by another box of the patch: (receiving, source).
bool FindLink(CInstrument* patch, CBox** to, CBox** from)
{
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    *to = *from = nullptr;
    patch->ForEachBox(kAll, [&](CBox* b) {
        if (!*to && b->m_iInputCount > 0 && b->m_pInputBoxes[0]) {
            *to = b;
            *from = b->m_pInputBoxes[0];
        }
    });
    return *to != nullptr;
}

}   // namespace

TEST(PatchWindow, OpensAt1500x750WithTheProgramsFramesInCategoryOrderAndThePanelAtHome)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(rig.Root()->m_iWidth, 1500);
    EXPECT_EQ(rig.Root()->m_iHeight, 750);
    EXPECT_EQ(w->m_rcClient.right, 1500);
    EXPECT_FALSE(Internals(w).m_bNonDefaultSize);
    CInstrument* patch = w->m_pPatch;
    ASSERT_NE(patch, nullptr);
    EXPECT_STREQ(w->GetProgramBox()->GetPatchName(), "Saw Voice");
    int boxes = 0;
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    patch->ForEachBox(kAll, [&](CBox*) { boxes++; });
    ASSERT_EQ(w->m_iFrameCount, boxes);
    for (int i = 1; i < w->m_iFrameCount; i++)
        EXPECT_LE(Rank(patch, w->m_pFrames[i - 1]->m_pBox), Rank(patch, w->m_pFrames[i]->m_pBox)) << i;
    EXPECT_EQ(w->m_pFrames[w->m_iFrameCount - 1]->m_pBox, patch->GetOutputBox());
    ASSERT_NE(w->m_pControlPanel, nullptr);
    EXPECT_EQ(w->m_pControlPanel->m_rcWindow.left, 425);
    EXPECT_EQ(w->m_pControlPanel->m_rcWindow.top, 625);
    EXPECT_TRUE(w->m_pControlPanel->m_bReady);
    EXPECT_EQ(rig.Line(1), " 1: Saw Voice");
    EXPECT_EQ(rig.Line(2), "|(Velmora Bass)");
}

TEST(PatchWindow, CommandIdsReachTheFirstEntryWhoseRangeHoldsThem)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig(false, true);   // 8698 stores program 0: into a copy of the banks, not the built ones
    CInstrumentWindowComponent* w = rig.W();
    const struct {
        uint32_t id;
        const char* handler;
    } cases[] = {
        {6210, "OnAbout"},
        {7050, "AddFedModule"},
        {7100, "AddFedModule"},
        {8566, "NewPatchFromTemplateCommand"},
        {8832, "UpdateControlPanel"},
        {10005, "OnModuleMenu"},
        {13200, "OnModulationInput"},   // a range of its own above every other command
        {13299, "OnModulationInput"},
        {8400, "RouteParamCommand"},
        {13403, "OnParameterOption"},
        {8401, "RouteParamCommand"},
        {8826, "OnModulationMode"},
        {8827, "OnModulationMode"},
        {8828, "OnNextProgram"},   // 8828-8834 reach their single entries
        {8829, "OnPreviousProgram"},
        {8830, "OnProgramButton"},
        {8831, "OnStoreMenu"},
        {8832, "UpdateControlPanel"},
        {8833, "OnLinkOutputDisplay"},
        {8834, "OnBankMenu"},
        {8543, "AssignControlSlot"},
        {6228, "ToggleSimplexView"},   // not the wire type
        {6229, "RemoveUnused"},
        {6225, "OnWireType"},
        {6230, "OnWireType"},
        {8697, "OnLoadProgram"},
        {8698, "OnStoreProgram"},
        {9385, "OnBankInstall"},
        {10014, "OnFrameForward"},
        {12620, "OnReplaceModule"},
        {12900, "OnSwapModule"},   // not InsertModule
        {12899, "InsertModule"},
        {9348, "OnExpressionDepth"},
        {9349, "OnToolCommand"},
        {7000, "AddModulatorToControl"},
        {6600, "OnPreset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Internals(w).m_pszLastHandler = nullptr;
        Internals(w).m_uLastId = 0;
        rig.synth->CancelPendingLoad();
        EXPECT_EQ(w->SendCommand(c.id), 1);
        ASSERT_NE(Internals(w).m_pszLastHandler, nullptr);
        EXPECT_STREQ(Internals(w).m_pszLastHandler, c.handler);
        EXPECT_EQ(Internals(w).m_uLastId, c.id);
    }
    // Past the table: the canvas's own map; an id nobody holds is not taken.
    Internals(w).m_pszLastHandler = nullptr;
    EXPECT_EQ(w->SendCommand(12151), 1);
    EXPECT_EQ(Internals(w).m_pszLastHandler, nullptr);
    EXPECT_EQ(w->SendCommand(5000), 0);
    rig.synth->CancelPendingLoad();
}

TEST(PatchWindow, SimplexToggleDocksThePanelOnlyWhenAllowed)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    {
        WindowRig rig(false);
        rig.W()->SendCommand(6228);
        EXPECT_FALSE(rig.W()->m_bSimplex);
        EXPECT_TRUE(rig.host.calls.empty());
    }
    WindowRig rig(true);
    CInstrumentWindowComponent* w = rig.W();
    w->SendCommand(6228);
    EXPECT_TRUE(w->m_bSimplex);
    ASSERT_NE(w->m_pControlPanel, nullptr);
    EXPECT_EQ(w->m_pControlPanel->m_rcWindow.left, 0);
    EXPECT_EQ(w->m_pControlPanel->m_rcWindow.top, 0);
    EXPECT_TRUE(w->m_pControlPanel->m_bDocked);
    EXPECT_EQ(rig.host.calls.back(), "ResizeVSTWindow(650, 125)");
    w->SendCommand(6228);
    EXPECT_FALSE(w->m_bSimplex);
    EXPECT_EQ(w->m_pControlPanel->m_rcWindow.left, 425);
    EXPECT_EQ(w->m_pControlPanel->m_rcWindow.top, 625);
    EXPECT_FALSE(w->m_pControlPanel->m_bDocked);
    EXPECT_EQ(rig.host.calls.back(), "ResizeVSTWindow(1500, 750)");
}

// A window built in the simplex view (the shell's editor flag) asks the host for the control
// panel's size once the engine lock that the window is built under is released: the host may
// wait in its resize for a thread of its own that waits for the lock.
TEST(PatchWindow, SimplexViewAtOpenAsksTheHostForItsSizeOutsideTheEngineLock)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    const int before = EngineLockShellCallsUnderLock();
    WindowRig rig(true, false, 1);
    EXPECT_TRUE(rig.W()->m_bSimplex);
    EXPECT_EQ(rig.host.lastResize, "ResizeVSTWindow(650, 125)");
    EXPECT_EQ(rig.host.resizesUnderLock, 0);
    EXPECT_EQ(EngineLockShellCallsUnderLock(), before);
    // Back to the whole window from the menu, without the lock: at once.
    rig.W()->SendCommand(6228);
    EXPECT_EQ(rig.host.lastResize, "ResizeVSTWindow(1500, 750)");
    EXPECT_EQ(rig.host.resizesUnderLock, 0);
}

TEST(PatchWindow, RebuildTakesTheStoredMidiControllerAssignments)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    {
        CReg reg;
        reg.SetInt("MidiControl05", 74);
        reg.SetInt("MidiControl31", 128);
    }
    CInstrumentWindowComponent* w = rig.W();
    w->RebuildFromPatch(w->GetProgramBox());
    CInstrument* patch = w->m_pPatch;
    EXPECT_EQ(patch->m_Controls[5].m_iController, 74);
    EXPECT_EQ(patch->m_MidiMap.m_iMap[74], 5);
    EXPECT_EQ(patch->m_Controls[31].m_iController, 128);
    EXPECT_EQ(patch->m_MidiMap.m_iMap[128], 31);
    EXPECT_EQ(patch->m_Controls[6].m_iController, -1);
    CReg reg;
    reg.SetInt("MidiControl05", -1);
    reg.SetInt("MidiControl31", -1);
}

TEST(PatchWindow, TheLinkHighlightBlinksOnlyAfter750MsWithA500MsPeriod)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    CBox *to = nullptr, *from = nullptr;
    ASSERT_TRUE(FindLink(w->m_pPatch, &to, &from));
    CFrame* source = w->FindFrame(from);
    CSwitchControl* led = w->FindFrame(to)->m_pCaption->m_pLed;
    ASSERT_NE(led, nullptr);
    const int resting = led->m_iFrame;
    rig.Paint();
    g_now = 100.0;
    w->SetLinkHighlight(true, source);
    EXPECT_EQ(w->SetLinkHighlight(), 1);
    EXPECT_TRUE(led->m_bShowAlternative);
    // (ms after the press, alternative frame): unchanged up to 750 ms, then lit when the time
    // mod 500 is above 250.
    const struct {
        int ms;
        int frame;
    } cases[] = {{100, resting}, {700, resting}, {749, resting}, {760, 1},  {999, 1}, {1000, 0},
                 {1250, 0},      {1251, 1},      {1499, 1},      {1500, 0}, {2760, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        g_now = 100.0 + c.ms / 1000.0;
        rig.Paint();
        w->OnIdle();
        EXPECT_TRUE(led->m_bShowAlternative);
        EXPECT_EQ(led->m_iAlternativeFrame, c.frame);
    }
    w->SetLinkHighlight(false, source);
    EXPECT_EQ(w->SetLinkHighlight(), 0);
    EXPECT_FALSE(led->m_bShowAlternative);
    EXPECT_EQ(led->m_iFrame, resting);
}

TEST(PatchWindow, ClicksOnAWireArrowOpenTheAmountPopupOrRemoveTheConnection)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    rig.Paint();
    int audio = -1;
    for (int i = 0; i < w->m_iWireCount && audio < 0; i++)
        if (!w->m_Wires[i].param) audio = i;
    ASSERT_GE(audio, 0);
    const CanvasWire wire = w->m_Wires[audio];
    const CPoint arrow = {wire.arrow[0], wire.arrow[1]};
    int input = 0;
    while (input < wire.box->m_iInputCount && wire.box->m_pInputBoxes[input] != wire.source) input++;
    ASSERT_LT(input, wire.box->m_iInputCount);
    const float amount = wire.box->m_fInputAmounts[input];
    w->OnLButtonDown(0, arrow);
    ASSERT_NE(Internals(w).m_pAmountPopup, nullptr);
    EXPECT_EQ(Internals(w).m_pAmountPopup->m_iBipolar, 0);
    EXPECT_EQ(Internals(w).m_pAmountPopup->m_pBox, wire.box);
    EXPECT_EQ(Internals(w).m_pAmountPopup->m_fValue, amount);
    Internals(w).m_pAmountPopup->OnLButtonUp(0, CPoint{0, 0});
    // A right click removes the connection under the patch-edit lock.
    const int inputs = wire.box->m_iInputCount;
    const int held = w->m_pPatch->m_iLock;
    w->OnRButtonDown(0, arrow);
    EXPECT_EQ(wire.box->m_iInputCount, inputs - 1);
    for (int i = 0; i < wire.box->m_iInputCount; i++) EXPECT_NE(wire.box->m_pInputBoxes[i], wire.source);
    EXPECT_EQ(w->m_pPatch->m_iLock, held) << "the edit lock is given back";
    EXPECT_EQ(w->m_iEditCounter.load(), 0);
    EXPECT_TRUE(g_shown.empty()) << "no menu on an arrow";
}

TEST(PatchWindow, AHostProgramChangeShowsTheNewProgramAtTheIdleTick)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    const std::string second = rig.synth->GetProgramName(1);
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, "Saw Voice");
    rig.synth->LoadProgram(0, 1);
    EXPECT_STREQ(w->GetProgramBox()->GetPatchName(), "Saw Voice") << "nothing changes before the idle tick";
    rig.synth->EditorIdle();
    EXPECT_STREQ(w->GetProgramBox()->GetPatchName(), second.c_str());
    EXPECT_EQ(w->m_pPatch, w->GetProgramBox()->GetInstrument());
    EXPECT_EQ(rig.Line(1), " 2: " + second);
    EXPECT_GT(w->m_iFrameCount, 0);
    for (int i = 0; i < w->m_iFrameCount; i++) {
        const CBox* b = w->m_pFrames[i]->m_pBox;
        EXPECT_TRUE(b == w->m_pPatch->GetOutputBox() || w->m_pPatch->FindBoxCategory(b) >= 0) << i;
    }
    EXPECT_EQ(w->m_iEditCounter.load(), 0);
    EXPECT_EQ(rig.synth->PendingProgram(), -1);
    rig.Paint();
}

TEST(PatchWindow, ABankListLongerThanItsFieldIsCutAndAnnouncedOnce)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    const std::string list(10000, 'b');
    rig.synth->SetBankUpdate(0, list.c_str());
    EXPECT_EQ(std::strlen(Internals(w).m_szBankListText), size_t(kBankListTextSize - 1));
    rig.synth->EditorIdle();
    rig.synth->EditorIdle();
    int announced = 0;
    for (const std::string& a : g_alerts) announced += a == "Bank list updated";
    EXPECT_EQ(announced, 1);
}

TEST(PatchWindow, ShadowsKeepTheCanvasRepaintingUntilTheLiftSettles)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    while (w->DrawShadows()) {}   // at rest
    // Dragged: ten steps of 0.1 up to the raised shadow; released: ten steps down again.
    for (bool dragged : {true, false}) {
        SCOPED_TRACE(dragged);
        w->m_pControlPanel->m_bDragging = dragged;
        int changing = 0;
        while (w->DrawShadows() && changing < 100) changing++;
        EXPECT_EQ(changing, 9);
        EXPECT_EQ(Internals(w).m_fPanelLift, dragged ? 1.0f : 0.0f);
    }
}

TEST(PatchWindow, LinkingTheOutputDisplayNeedsAnOutputFrame)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    CControl* master = w->m_pControlPanel->m_pMasterKnob;
    // The Output frame's panel links its volume knob when it has one.
    CControl* volume = w->GetOutputVolumeKnob();
    w->SendCommand(kCmdLinkOutputDisplay);
    EXPECT_EQ(master->m_pBuddy, volume);
    if (volume) {
        volume->m_pBuddy = nullptr;
        master->m_pBuddy = nullptr;
    }
    w->Update();   // no frames: no Output frame
    EXPECT_EQ(w->GetOutputVolumeKnob(), nullptr);
    w->SendCommand(kCmdLinkOutputDisplay);
    EXPECT_EQ(master->m_pBuddy, nullptr);
}
