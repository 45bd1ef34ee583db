// The patch window on the real engine, the built bank "Velmora Bass" and the skin "Ivory",
// opened as a shell opens it, with a root whose menu callbacks and host services record every
// call: what it shows of a program, where its command ids go, its menus, its clicks on the
// canvas and on wires, the link highlight's timing and a host program change at the idle tick.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Box.h"
#include "CReg.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "TestSupport.h"
#include "editor/ControlPanel.h"
#include "editor/ControlPanelDisplay.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Control.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"

namespace {

// ---------------------------------------------------------------------------------------
// The recording host: native menus by handle, shown menus, alerts, host-service calls.

struct Menu {
    std::vector<std::pair<std::string, int>> items;   // text, id (-1 submenu)
    std::map<int, int> states;
};
std::map<int, Menu> g_menus;
int g_nextMenu = 1;
std::vector<int> g_shown;   // handles of the menus shown, in order
std::vector<std::string> g_alerts;
double g_now = 100.0;

double FakeSeconds()
{
    return g_now;
}

int Handle(void* m)
{
    return int(reinterpret_cast<intptr_t>(m));
}
void* AppCreateMenu()
{
    g_menus[g_nextMenu] = Menu();
    return reinterpret_cast<void*>(intptr_t(g_nextMenu++));
}
void AppDestroyMenu(void*) {}
void AppAddMenuItem(void* m, const char* text, int id)
{
    g_menus[Handle(m)].items.push_back({text, id});
}
void AppAddMenu(void* m, const char* text, void*)
{
    g_menus[Handle(m)].items.push_back({text, -1});
}
void AppSetMenuItem(void* m, int index, int state)
{
    g_menus[Handle(m)].states[index] = state;
}
void AppClearMenu(void* m)
{
    g_menus[Handle(m)].items.clear();
}
int AppShowMenu(int, int, void* m, void*)
{
    g_shown.push_back(Handle(m));
    return -1;
}
void NoConversion(int*, int*, void*) {}
int AppAlert(const char*, const char* text, const char**, int)
{
    g_alerts.push_back(text ? text : "");
    return 1000;
}

class Host : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return synth; }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override { calls.push_back("UpdateDisplay"); }
    void ForceProgramChange(int32_t p, int32_t) override { calls.push_back("ForceProgramChange(" + std::to_string(p) + ")"); }
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t w, int32_t h) override
    {
        calls.push_back("ResizeVSTWindow(" + std::to_string(w) + ", " + std::to_string(h) + ")");
        return true;
    }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
    KSynth_Interface* synth = nullptr;
    std::vector<std::string> calls;
};

bool HaveBuiltData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Velmora Bass").c_str(), &st) == 0;
}

// The engine with the editor open on "Velmora Bass" program 0 ("Saw Voice").
struct WindowRig {
    testsupport::TempDir data;
    Host host;
    KSynth* synth = nullptr;
    int parent = 0;
    double (*savedClock)() = nullptr;

    WindowRig(bool simplexAllowed = false)
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        for (const char* name : {"Patches", "Skins"})
            EXPECT_EQ(symlink((built + "/" + name).c_str(), data.file(name).c_str()), 0);
        mkdir(data.file("Presets").c_str(), 0755);
        mkdir(data.file("Waveforms").c_str(), 0755);
        g_menus.clear();
        g_shown.clear();
        g_alerts.clear();
        savedClock = g_pfnMonotonicSeconds;
        g_pfnMonotonicSeconds = &FakeSeconds;
        synth = static_cast<KSynth*>(KSynthCreate(&host, data.path().c_str()));
        host.synth = synth;
        synth->LoadPatchDir(0, "Velmora Bass");
        synth->LoadProgram(0, 0);
        synth->OpenEditor(&parent, 0, simplexAllowed ? 1 : 0, 1500, 750);
        KGUI* root = synth->GetGUI();
        root->AppCreateMenu = AppCreateMenu;
        root->AppDestroyMenu = AppDestroyMenu;
        root->AppAddMenuItem = AppAddMenuItem;
        root->AppAddMenu = AppAddMenu;
        root->AppSetMenuItem = AppSetMenuItem;
        root->AppClearMenu = AppClearMenu;
        root->AppShowMenu = AppShowMenu;
        root->AppClientToScreen = NoConversion;
        root->AppScreenToClient = NoConversion;
        root->AppAlert = AppAlert;
        synth->OpenEditor(&parent, kEditorKindStart, 0, 1500, 750);
        host.calls.clear();
    }
    ~WindowRig()
    {
        KSynthDestroy(synth);
        g_pfnMonotonicSeconds = savedClock;
        MsgBoxSetCallback(nullptr);
    }
    CInstrumentWindowComponent* W() const { return synth->PatchWindow(); }
    KGUI* Root() const { return synth->GetGUI(); }
    void Paint() { PaintWindowTree(Root(), CRect{0, 0, Root()->m_iWidth, Root()->m_iHeight}); }
    const Menu& Shown(size_t k) { return g_menus[g_shown.at(k)]; }
    std::string Line(int n) const
    {
        CControlPanelDisplay* d = W()->m_pControlPanel->m_pPanelDisplay;
        return (n == 1 ? d->m_pLine1 : d->m_pLine2)->m_szText;
    }
};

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
    EXPECT_FALSE(w->m_bNonDefaultSize);
    CInstrument* patch = w->m_pPatch;
    ASSERT_NE(patch, nullptr);
    EXPECT_STREQ(w->m_pProgramBox->GetPatchName(), "Saw Voice");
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
    WindowRig rig;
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
        {8350, "OnModulationInput"},
        {8400, "OnModulationInput"},   // not RouteParamCommand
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
        w->m_pszLastHandler = nullptr;
        w->m_uLastId = 0;
        w->m_iPendingProgram = -1;
        EXPECT_EQ(w->SendCommand(c.id), 1);
        ASSERT_NE(w->m_pszLastHandler, nullptr);
        EXPECT_STREQ(w->m_pszLastHandler, c.handler);
        EXPECT_EQ(w->m_uLastId, c.id);
    }
    // Past the table: the canvas's own map; an id nobody holds is not taken.
    w->m_pszLastHandler = nullptr;
    EXPECT_EQ(w->SendCommand(12151), 1);
    EXPECT_EQ(w->m_pszLastHandler, nullptr);
    EXPECT_EQ(w->SendCommand(5000), 0);
    w->m_iPendingProgram = -1;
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
    w->RebuildFromPatch(w->m_pProgramBox);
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
    } cases[] = {{100, resting}, {700, resting}, {749, resting}, {760, 1}, {999, 1},
                 {1000, 0},     {1250, 0},      {1251, 1},      {1499, 1}, {1500, 0}};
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
    const std::vector<std::pair<std::string, int>> main = {
        {"Add Module", -1}, {"Patch Properties", 6203}, {"-", 0},     {"Load Patch", -1}, {"Store Patch", -1},
        {"New Patch", -1},  {"-", 0},                   {"Bank Select", -1}, {"Patch Browser", 6212}, {"-", 0},
        {"Options", -1},    {"-", 0},                   {"Manual", 6211},    {"About...", 6210}};
    EXPECT_EQ(rig.Shown(0).items, main);
    w->OnRButtonDown(kMouseShift | kMouseControl, CPoint{900, 300});
    ASSERT_EQ(g_shown.size(), 2u);
    const std::vector<std::pair<std::string, int>> tool = {
        {"Load Patch Script...", 9349}, {"Save screenshot...", 9350}, {"-", 0}, {"MPE", -1}};
    EXPECT_EQ(rig.Shown(1).items, tool);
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
    ASSERT_NE(w->m_pAmountPopup, nullptr);
    EXPECT_EQ(w->m_pAmountPopup->m_iBipolar, 0);
    EXPECT_EQ(w->m_pAmountPopup->m_pBox, wire.box);
    EXPECT_EQ(w->m_pAmountPopup->m_fValue, amount);
    w->m_pAmountPopup->OnLButtonUp(0, CPoint{0, 0});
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
    EXPECT_STREQ(w->m_pProgramBox->GetPatchName(), "Saw Voice") << "nothing changes before the idle tick";
    rig.synth->EditorIdle();
    EXPECT_STREQ(w->m_pProgramBox->GetPatchName(), second.c_str());
    EXPECT_EQ(w->m_pPatch, w->m_pProgramBox->GetInstrument());
    EXPECT_EQ(rig.Line(1), " 2: " + second);
    EXPECT_GT(w->m_iFrameCount, 0);
    for (int i = 0; i < w->m_iFrameCount; i++) {
        const CBox* b = w->m_pFrames[i]->m_pBox;
        EXPECT_TRUE(b == w->m_pPatch->GetOutputBox() || w->m_pPatch->FindBoxCategory(b) >= 0) << i;
    }
    EXPECT_EQ(w->m_iEditCounter.load(), 0);
    EXPECT_EQ(w->m_iPendingProgram, -1);
    rig.Paint();
}

TEST(PatchWindow, ABankListLongerThanItsFieldIsCutAndAnnouncedOnce)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    const std::string list(10000, 'b');
    rig.synth->SetBankUpdate(0, list.c_str());
    EXPECT_EQ(std::strlen(w->m_szBankListText), size_t(kBankListTextSize - 1));
    rig.synth->EditorIdle();
    rig.synth->EditorIdle();
    int announced = 0;
    for (const std::string& a : g_alerts) announced += a == "Bank list updated";
    EXPECT_EQ(announced, 1);
}
