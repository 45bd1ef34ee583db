// The sub-patch panel in the real patch window on "Two Layers" (bank "Factory", program 2: a
// sub-patch module with the slots "Upper" and "Lower"), driven by clicks through the root
// window as a person drives it: layout, the slot buttons with their questions, the selector,
// entering a slot and loading a program into one.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "editor/PatchBrowser.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/PopupControls.h"
#include "gui/SkinMetrics.h"
#include "panels/subpatch/SubPatchPanel.h"

using windowtest::WindowRig;

namespace {

// These four globals link the tests to the two callbacks below, which are plain functions and
// cannot reach the fixture. Tests queue answers in the deques and read back what was asked from
// the vectors; SetUp clears all four so nothing leaks from one test into the next.
std::deque<int> g_alertAnswers;   // button index per alert, 0 when none is queued
std::vector<std::string> g_alertTexts;
std::deque<std::string> g_stringAnswers;   // empty deque: the dialog is cancelled
std::vector<std::string> g_dialogs;

// The text is recorded before an answer is taken, so a cancelled question is logged too. The
// result is 1000 plus the button index; the tests use 0 as OK and 1 as Cancel, so an empty queue
// confirms every question.
int AnswerAlert(const char*, const char* text, const char**, int)
{
    g_alertTexts.push_back(text ? text : "");
    int button = 0;
    if (!g_alertAnswers.empty()) {
        button = g_alertAnswers.front();
        g_alertAnswers.pop_front();
    }
    return 1000 + button;
}

// `text` carries data both ways: it arrives holding the proposed string, which is logged first,
// and leaves holding the queued answer. Returning 0 leaves it untouched and means cancelled. The
// "%s" format copies an answer such as "%s%n%x" literally, cut to the buffer size.
int AnswerString(const char* title, const char* prompt, char* text, void*)
{
    g_dialogs.push_back(std::string(title) + "|" + prompt + "|" + text);
    if (g_stringAnswers.empty()) return 0;
    std::snprintf(text, kAppTextSize, "%s", g_stringAnswers.front().c_str());
    g_stringAnswers.pop_front();
    return 1;
}

// Fixture with one fresh patch window per test. Its accessors look up box, frame and panel again
// on each call, because switching "Edit" or "Adv" rebuilds the panel; a panel pointer kept across
// such a click would refer to the old one.
class SubPatchPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp with `rig` still null, which TearDown's reset accepts.
        if (!windowtest::HaveBuiltData()) GTEST_SKIP() << "no built data";
        g_alertAnswers.clear();
        g_alertTexts.clear();
        g_stringAnswers.clear();
        g_dialogs.clear();
        rig.reset(new WindowRig);
        KGUI* root = rig->Root();
        // The same alert function goes in by two routes, the root window's hook and the message
        // box callback, so a question is recorded whichever one raises it. Both are set before the
        // program is loaded.
        root->AppAlert = AnswerAlert;
        root->AppDialogGetString = AnswerString;
        MsgBoxSetCallback(AnswerAlert);
        rig->synth->LoadPatchDir(0, "Factory");
        // The load is only requested here, so the Tick must come before the checks on the panel
        // and the program name.
        rig->synth->RequestEditorLoad(2);
        Tick();
        ASSERT_NE(Panel(), nullptr);
        ASSERT_STREQ(W()->GetProgramBox()->GetPatchName(), "Two Layers");
    }
    void TearDown() override { rig.reset(); }

    CInstrumentWindowComponent* W() const { return rig->W(); }
    CInstrument* Shown() const { return W()->m_pPatch; }
    // The name is looked up in the patch on show. Once a slot has been entered, "Generator1" is
    // that slot's oscillator and no longer the sub-patch module, so Frame(), Panel() and Sub()
    // should be used at the outer level only.
    CBox* Box() const { return Shown() ? Shown()->FindBox("Generator1") : nullptr; }
    CFrame* Frame() const { return Box() ? W()->FindFrame(Box()) : nullptr; }
    CPatchComponent* Panel() const
    {
        CFrame* f = Frame();
        return f ? dynamic_cast<CPatchComponent*>(f->m_pComponent) : nullptr;
    }
    CPatchMachine* Sub() const { return Panel() ? Panel()->m_pPatchMachine : nullptr; }

    // One idle tick of the editor after a paint (the window ticks its frames once painted).
    void Tick(int n = 1)
    {
        // Each round paints before it idles, and one more paint follows the last round so that the
        // window reflects what that tick changed. Tick(2) is therefore paint, idle, paint, idle,
        // paint.
        for (int i = 0; i < n; i++) {
            rig->Paint();
            W()->OnIdle();
        }
        rig->Paint();
    }

    void Mouse(uint32_t code, CPoint p, uint32_t flags = 0)
    {
        KGUI* root = rig->Root();
        // The shell's y runs the opposite way from root pixels, so it is flipped: in a window 800
        // high, root y 100 is sent as 700.
        root->OnShellMouse(code, flags, CPoint{p.x, root->m_iHeight - p.y});
    }

    // The centre of a window in root pixels.
    static CPoint Centre(const CWnd* w)
    {
        const CPoint at = w->RootOffset();
        return {at.x + w->m_rcClient.right / 2, at.y + w->m_rcClient.bottom / 2};
    }

    // The window a person clicks for a control of the panel.
    CWnd* Pointed(uint32_t id) const
    {
        CPatchComponent* p = Panel();
        if (!p) return nullptr;
        // An id maps to a table slot by subtracting the table's base: 6004 is knob 4 and 6157 is
        // switch 7. Any id that is neither a knob nor the selector is taken as a switch without a
        // range check, so pass only ids of this panel.
        if (id >= 6001 && id <= 6019) {
            CModControl* k = dynamic_cast<CModControl*>(p->m_pKnobs[id - 6000]);
            return k ? k->m_pInner : nullptr;
        }
        if (id == kSubPatchSelector) {
            CCombo* c = dynamic_cast<CCombo*>(p->m_pCombos[1]);
            return c ? c->m_pMenu : nullptr;
        }
        CSwitch* s = dynamic_cast<CSwitch*>(p->m_pSwitches[id - 6150]);
        return s ? s->m_pButton : nullptr;
    }

    // A left click on a control, then the idle ticks that run what it asked for.
    void Click(uint32_t id, int ticks = 1)
    {
        // A failed ASSERT in this helper ends the helper, not the test that called it. The final
        // ticks matter because a button only leaves a request, which the editor carries out when
        // idle.
        CWnd* w = Pointed(id);
        ASSERT_NE(w, nullptr) << "no control " << id;
        ASSERT_TRUE(w->m_bVisible) << "control " << id << " hidden";
        const CPoint c = Centre(w);
        Mouse(kMouseMMOV, c);
        Mouse(kMouseLBDN, c);
        Mouse(kMouseLBUP, c);
        Tick(ticks);
    }

    // Picks a slot from the open list of the "patch" selector.
    void Choose(int item)
    {
        CWnd* w = Pointed(kSubPatchSelector);
        ASSERT_NE(w, nullptr);
        const CPoint c = Centre(w);
        Mouse(kMouseMMOV, c);
        Mouse(kMouseLBDN, c);
        CMenuControl* menu = static_cast<CMenuControl*>(w);
        // The pulldown is read after the press because the press is what opens it. The pointer
        // then moves to the row with the button held and is released there, which makes the
        // choice. `item` counts from 0.
        CPopupControl* list = menu->m_pPulldown;
        ASSERT_NE(list, nullptr);
        ASSERT_LT(item, list->m_iCount);
        ASSERT_NE(list->m_pRows[item], nullptr);
        const CPoint r = Centre(list->m_pRows[item]);
        Mouse(kMouseMMOV, r, kMouseButtonHeld);
        Mouse(kMouseLBUP, r);
        Tick();
    }

    // The slot names in order, with the selected one in brackets ("new" for a fresh default
    // patch, which is named "Instrument").
    std::string Slots() const
    {
        // Example: three slots with value 1 and a fresh middle patch give "Upper [new] Lower".
        // Without a selection parameter the index is -1 and nothing is bracketed. The renaming to
        // "new" comes before the brackets, since "[Instrument]" would not match.
        CPatchMachine* pm = Sub();
        if (!pm) return "?";
        std::string s;
        const int selected = pm->m_pPatch ? int(pm->m_pPatch->m_fValue) : -1;
        for (int i = 0; i < pm->GetSlotCount(); i++) {
            CInstrumentBox* b = pm->GetSlotBox(i);
            std::string name = !b ? "-" : b->GetPatchName();
            if (name == "Instrument") name = "new";
            if (i == selected) name = "[" + name + "]";
            s += (i ? " " : "") + name;
        }
        return s;
    }

    // The items of the selector's list, "|"-separated.
    std::string Items() const
    {
        // Names appear here as the list holds them, so a fresh slot reads "Instrument" and not
        // "new". A null entry is spelled out because a std::string cannot be built from a null
        // pointer.
        CCombo* c = dynamic_cast<CCombo*>(Panel()->m_pCombos[1]);
        std::string s;
        for (int i = 0; c && c->m_pMenu && i < c->m_pMenu->m_iItemCount; i++)
            s += (i ? "|" : "") + std::string(c->m_pMenu->m_pItems[i] ? c->m_pMenu->m_pItems[i] : "(null)");
        return s;
    }

    std::string SelectorText() const
    {
        CCombo* c = dynamic_cast<CCombo*>(Panel()->m_pCombos[1]);
        return c && c->m_pMenu ? c->m_pMenu->m_szText : "?";
    }

    void TurnOnEdit()
    {
        // The LED toggles, so clicking it when "Edit" is already on would switch it off and remove
        // the slot buttons.
        if (Sub()->m_pEdit->m_fValue > 0.0f) return;
        Click(kSubPatchEditLed);   // the panel is rebuilt on this tick
        ASSERT_GT(Sub()->m_pEdit->m_fValue, 0.0f);
        ASSERT_NE(Pointed(kSubPatchAddButton), nullptr);
    }

    std::unique_ptr<WindowRig> rig;
};

TEST_F(SubPatchPanel, EditAndAdvSetTheRowsKnobsAndButtons)
{
    const int c = SkinMetrics::CellSize;
    struct Case {
        bool edit, adv, expanded;
        int rows, knobs;
    };
    // The rows add up from 5: expanded adds 2, "Edit" adds 2 and "Adv" adds 3, so all three give 5
    // + 2 + 2 + 3 = 12. Only "Adv" changes the knobs, from 4 to 8.
    const Case cases[] = {
        {false, false, true, 7, 4}, {false, true, true, 10, 8},  {true, false, true, 9, 4},
        {true, true, true, 12, 8},  {false, false, false, 5, 4}, {true, true, false, 10, 8},
    };
    // The cases run in turn on the same window, so each one clicks only what differs from the
    // state the previous case left.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "edit " << k.edit << " adv " << k.adv << " expanded " << k.expanded);
        // A person's clicks on the LEDs (and a double click on the status line) set the state.
        if ((Sub()->m_pEdit->m_fValue > 0.0f) != k.edit) Click(kSubPatchEditLed);
        if ((Sub()->m_pAdv->m_fValue > 0.0f) != k.adv) Click(kSubPatchAdvLed);
        if ((Box()->m_bEditorFlag2 != 0) != k.expanded) {
            Panel()->ToggleDisplayExpanded();
            Tick();
        }
        CPatchComponent* p = Panel();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_iCellsHigh, k.rows);
        EXPECT_EQ(p->m_iCellsWide, 10);
        EXPECT_EQ(p->m_iPanelHeight, k.rows * c);
        // The frame is one cell row taller than its panel: 12 rows make a frame of 13 cells.
        EXPECT_EQ(Frame()->m_iHeight, (k.rows + 1) * c);
        for (int i = 0; i < 8; i++) EXPECT_EQ(p->m_pKnobs[1 + i] != nullptr, i < k.knobs) << "knob " << i;
        for (uint32_t id = kSubPatchEditButton; id <= kSubPatchRemoveButton; id++)
            EXPECT_EQ(p->m_pSwitches[id - 6150] != nullptr, k.edit) << "button " << id;
        // Every control lies inside the panel.
        for (uint32_t id : {6001u, 6004u, 6021u, 6157u, 6158u, 6159u}) {
            CWnd* w = Pointed(id);
            ASSERT_NE(w, nullptr) << id;
            const CPoint at = w->RootOffset(), panel = p->RootOffset();
            EXPECT_GE(at.y, panel.y) << id;
            EXPECT_LE(at.y + w->m_rcClient.bottom, panel.y + p->m_iPanelHeight) << id;
            EXPECT_LE(at.x + w->m_rcClient.right, panel.x + p->m_iPanelWidth) << id;
        }
    }
}

TEST_F(SubPatchPanel, KnobLabelsFollowTheSelectedSlot)
{
    CPatchMachine* pm = Sub();
    // The names are written straight into the second slot's first control while the first slot is
    // selected, so the label can change only once Choose(1) makes the panel read the other slot.
    CEventControl& lowerCut = pm->GetSlotBox(1)->GetInstrument()->m_Controls[0];
    std::snprintf(lowerCut.m_szShortName, sizeof lowerCut.m_szShortName, "Cut");
    std::snprintf(lowerCut.m_szLongName, sizeof lowerCut.m_szLongName, "Cutoff");
    auto label = [&](int knob) {
        CModControl* k = dynamic_cast<CModControl*>(Panel()->m_pKnobs[1 + knob]);
        return k && k->m_pCaption ? std::string(k->m_pCaption->m_szText) : std::string("(none)");
    };
    EXPECT_EQ(label(0), " ");
    Choose(1);
    EXPECT_EQ(Slots(), "Upper [Lower]");
    EXPECT_EQ(label(0), "Cut");
    EXPECT_EQ(label(1), " ");
    EXPECT_STREQ(pm->m_pControls[0]->m_pszLongName, "Cutoff");
    Choose(0);
    EXPECT_EQ(label(0), " ");
    // The labels survive a rebuild of the panel (an empty name would drop the caption).
    Click(kSubPatchAdvLed);
    EXPECT_EQ(label(0), " ");
    EXPECT_EQ(label(7), " ");
}

TEST_F(SubPatchPanel, SlotButtonsEditTheSlotsAfterAskingFirst)
{
    TurnOnEdit();
    EXPECT_EQ(Slots(), "[Upper] Lower");
    EXPECT_EQ(Items(), "Upper|Lower");

    Click(kSubPatchAddButton);
    // Add inserts right after the selected slot and selects the new one, so a new slot lands
    // between "Upper" and "Lower" and not at the end.
    EXPECT_EQ(Slots(), "Upper [new] Lower");
    Choose(1);
    Click(kSubPatchAddButton);   // on slot 2 of 3
    EXPECT_EQ(Slots(), "Upper new [new] Lower");
    EXPECT_EQ(Items(), "Upper|Instrument|Instrument|Lower");
    EXPECT_TRUE(g_alertTexts.empty());

    Choose(3);
    g_alertAnswers = {1};   // Cancel
    Click(kSubPatchRemoveButton);
    EXPECT_EQ(g_alertTexts.back(), "This will remove subpatch");
    EXPECT_EQ(Slots(), "Upper new new [Lower]");
    // With the answer queue empty the alert returns button 0, which confirms. Removing the last
    // slot moves the selection to the new last one, index 2, and the parameter's maximum follows
    // as slot count minus one: 3 - 1 = 2.
    Click(kSubPatchRemoveButton);   // OK: the last of 4
    EXPECT_EQ(Slots(), "Upper new [new]");
    EXPECT_EQ(SelectorText(), "Instrument");
    EXPECT_FLOAT_EQ(Sub()->m_pPatch->m_fMax, 2.0f);

    Choose(0);
    g_alertAnswers = {1};
    Click(kSubPatchClearButton);
    EXPECT_EQ(g_alertTexts.back(), "This will destroy subpatch");
    EXPECT_EQ(Slots(), "[Upper] new new");
    // Kept only to compare addresses after the clear, which puts a new box into the slot; it must
    // not be dereferenced afterwards.
    CInstrumentBox* upper = Sub()->GetSlotBox(0);
    Click(kSubPatchClearButton);
    EXPECT_EQ(Slots(), "[new] new new");
    EXPECT_NE(Sub()->GetSlotBox(0), upper);
    // A cleared generator slot holds only its Output box.
    CInstrument* cleared = Sub()->GetSlotBox(0)->GetInstrument();
    for (int k = 0; k < kBoxCategories; k++) EXPECT_EQ(cleared->GetBoxCount(k), 0);
    EXPECT_NE(cleared->GetOutputBox(), nullptr);
}

TEST_F(SubPatchPanel, FullAndSingleSlotLimits)
{
    TurnOnEdit();
    // Two slots plus six adds reach the limit of 8. Exactly one alert after the seventh add also
    // shows that the first six raised none.
    for (int i = 0; i < 6; i++) Click(kSubPatchAddButton);
    ASSERT_EQ(Sub()->GetSlotCount(), 8);
    const std::string full = Slots();
    Click(kSubPatchAddButton);
    ASSERT_EQ(g_alertTexts.size(), 1u);
    EXPECT_EQ(g_alertTexts[0], "Max number of subpatches is 8!");
    EXPECT_EQ(Slots(), full);
    // Down to one slot, whose removal clears it.
    for (int i = 0; i < 7; i++) Click(kSubPatchRemoveButton);
    ASSERT_EQ(Sub()->GetSlotCount(), 1);
    // The name is set without going through the panel, so the list is flagged for refilling by
    // hand. A distinct name is needed: a slot that was already fresh would read "[new]" whether or
    // not the removal cleared it.
    Sub()->GetSlotBox(0)->SetPatchName("Only");
    Panel()->m_bListDirty = 1;
    Click(kSubPatchRemoveButton);
    EXPECT_EQ(Sub()->GetSlotCount(), 1);
    EXPECT_EQ(Slots(), "[new]");
    EXPECT_EQ(Items(), "Instrument");
}

TEST_F(SubPatchPanel, RenameKeepsTwentyNineCharactersAndCancelKeepsTheName)
{
    TurnOnEdit();
    Click(kSubPatchRenameButton);   // cancelled
    ASSERT_EQ(g_dialogs.size(), 1u);
    // The dialog is offered the slot's current name as its starting text, the third part of the
    // logged string.
    EXPECT_EQ(g_dialogs[0], "Rename Patch|Patch Name:|Upper");
    EXPECT_EQ(Slots(), "[Upper] Lower");
    g_stringAnswers = {std::string(40, 'x')};
    Click(kSubPatchRenameButton);
    EXPECT_EQ(Slots(), "[" + std::string(29, 'x') + "] Lower");
    EXPECT_EQ(Items(), std::string(29, 'x') + "|Lower");
    // A name is shown as it is, never used as a format.
    g_stringAnswers = {"%s%n%x"};
    Click(kSubPatchRenameButton);
    EXPECT_EQ(Items(), "%s%n%x|Lower");
    EXPECT_EQ(SelectorText(), "%s%n%x");
}

TEST_F(SubPatchPanel, ListItemsAreCopiesThatOutliveTheSlotBoxes)
{
    TurnOnEdit();
    Choose(1);
    CCombo* combo = dynamic_cast<CCombo*>(Panel()->m_pCombos[1]);
    for (int i = 0; i < combo->m_pMenu->m_iItemCount; i++) {
        const char* item = combo->m_pMenu->m_pItems[i];
        // This compares addresses, not text: an item pointing into a slot's own name would dangle
        // once that slot is removed.
        for (int s = 0; s < Sub()->GetSlotCount(); s++) EXPECT_NE(item, Sub()->GetSlotBox(s)->GetPatchName());
    }
    Click(kSubPatchRemoveButton);
    EXPECT_EQ(Items(), "Upper");
    // The entry just past the shortened list must be null and not keep the removed "Lower".
    EXPECT_EQ(combo->m_pMenu->m_pItems[1], nullptr);
}

TEST_F(SubPatchPanel, NothingRunsBelowTheFirstSubPatchLevel)
{
    TurnOnEdit();
    // The level is forced from outside without entering a slot. Three ticks then leave the add
    // pending; it is held, not dropped, and runs on the first tick after the level returns to 0.
    Internals(W()).m_iSubPatchLevel = 2;
    Click(kSubPatchAddButton, 3);
    EXPECT_EQ(Slots(), "[Upper] Lower");
    EXPECT_EQ(Panel()->m_bPendingAdd, 1);
    Internals(W()).m_iSubPatchLevel = 0;
    Tick();
    EXPECT_EQ(Slots(), "Upper [new] Lower");
    EXPECT_EQ(Panel()->m_bPendingAdd, 0);
}

TEST_F(SubPatchPanel, EditEntersTheSelectedSlotAndExitComesBack)
{
    TurnOnEdit();
    CInstrumentBox* program = W()->GetProgramBox();
    CInstrumentBox* upper = Sub()->GetSlotBox(0);
    Click(kSubPatchEditButton, 2);
    EXPECT_EQ(W()->GetSubPatchLevel(), 1);
    EXPECT_EQ(W()->GetProgramBox(), upper);
    // The outer program's box is kept at index 0 while the slot is shown, and the exit below must
    // bring that same box back. The attached flag moves along, so only one of the two instruments
    // has it at a time.
    EXPECT_EQ(Internals(W()).m_pLevelBoxes[0], program);
    EXPECT_EQ(upper->GetInstrument()->m_bEditorAttached, 1);
    EXPECT_EQ(program->GetInstrument()->m_bEditorAttached, 0);
    // The canvas shows the slot's patch: its oscillator and its Output box.
    CBox* osc = Shown()->FindBox("Generator1");
    ASSERT_NE(osc, nullptr);
    EXPECT_STREQ(osc->m_pMachine->m_pszType, "Osc 1");
    EXPECT_NE(W()->FindFrame(osc), nullptr);
    EXPECT_NE(W()->FindFrame(Shown()->GetOutputBox()), nullptr);
    CSwitch* exit = dynamic_cast<CSwitch*>(W()->m_pControlPanel->m_pSwitches[kPanelExitSubPatch - 6150]);
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->m_pButton->m_bVisible);
    EXPECT_EQ(W()->GetShownSubPatch(), upper->GetInstrument()->m_pParent);

    // Click() knows only the sub-patch panel's controls, so the control panel's button is pressed
    // by hand here.
    const CPoint c = Centre(exit->m_pButton);
    Mouse(kMouseLBDN, c);
    Mouse(kMouseLBUP, c);
    Tick(2);
    EXPECT_EQ(W()->GetSubPatchLevel(), 0);
    EXPECT_EQ(W()->GetProgramBox(), program);
    EXPECT_EQ(program->GetInstrument()->m_bEditorAttached, 1);
    EXPECT_EQ(upper->GetInstrument()->m_bEditorAttached, 0);
}

TEST_F(SubPatchPanel, LoadPutsTheChosenProgramIntoTheSelectedSlot)
{
    TurnOnEdit();
    Choose(1);
    Click(kSubPatchLoadButton);
    // The patch browser opened for the slot.
    ASSERT_NE(Internals(W()).m_pBrowser, nullptr);
    EXPECT_TRUE(Internals(W()).m_pBrowser->m_bVisible);
    EXPECT_EQ(Internals(W()).m_pBrowser->m_iRole, 1);
    EXPECT_EQ(W()->m_pSubPatchTarget, Frame());
    EXPECT_EQ(std::string(Internals(W()).m_pszLastHandler ? Internals(W()).m_pszLastHandler : ""), "OnProgramButton");
    // The user picks program 4 ("FM Bell") from the list.
    W()->SendCommand(kCmdLoadProgramFirst + 3);
    Tick(2);
    // The outer program must keep its name: the load went into the slot and did not replace the
    // whole program.
    EXPECT_STREQ(W()->GetProgramBox()->GetPatchName(), "Two Layers");
    EXPECT_EQ(Slots(), "Upper [FM Bell]");
    EXPECT_EQ(Items(), "Upper|FM Bell");

    // The control panel's own Load loads whole programs again.
    CSwitch* load = dynamic_cast<CSwitch*>(W()->m_pControlPanel->m_pSwitches[kPanelLoad - 6150]);
    ASSERT_NE(load, nullptr);
    const CPoint c = Centre(load->m_pButton);
    Mouse(kMouseLBDN, c);
    Mouse(kMouseLBUP, c);
    // Checked without a tick, so the target must be dropped while the click itself is handled.
    EXPECT_EQ(W()->m_pSubPatchTarget, nullptr);
}

TEST_F(SubPatchPanel, APanelThatGoesIsNoLongerTheLoadTarget)
{
    TurnOnEdit();
    Click(kSubPatchLoadButton);
    ASSERT_EQ(W()->m_pSubPatchTarget, Frame());
    // A second Load (the browser now covers the button) hides it; the slot stays the target.
    W()->LoadIntoSubPatch(Frame(), CPoint{0, 0});
    Tick();
    ASSERT_FALSE(Internals(W()).m_pBrowser->m_bVisible);
    ASSERT_EQ(W()->m_pSubPatchTarget, Frame());
    // Switching "Adv" rebuilds the panel: the old panel's going clears the target.
    Click(kSubPatchAdvLed);
    EXPECT_EQ(W()->m_pSubPatchTarget, nullptr);
    EXPECT_NE(Panel(), nullptr);
}

}   // namespace

namespace {

TEST_F(SubPatchPanel, OpenListShowsEveryNameWhole)
{
    Panel()->m_pPatchMachine->GetSlotBox(1)->SetPatchName("Lower Layer");
    Panel()->m_bListDirty = 1;
    Tick();
    CMenuControl* menu = static_cast<CMenuControl*>(Pointed(kSubPatchSelector));
    const CPoint c = Centre(menu);
    Mouse(kMouseMMOV, c);
    Mouse(kMouseLBDN, c);   // held: the list stays open
    CPopupControl* list = menu->m_pPulldown;
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->m_bVisible);
    ASSERT_EQ(list->m_iCount, 2);
    CBitmapPicture* font = list->m_pRowFonts[2];
    ASSERT_NE(font, nullptr);
    const int glyph = std::max(SkinMetrics::DisplayGlyphWidth, font->m_iCellPitch);
    // The longest name, "Lower Layer", has 11 characters, so the list must be 11 glyphs wide plus
    // 2 pixels. The glyph width is the larger of the skin's metric and the font's own pitch.
    EXPECT_EQ(list->m_rcClient.right, 11 * glyph + 2);
    for (int i = 0; i < list->m_iCount; i++) {
        CTextControl* row = list->m_pRows[i];
        ASSERT_NE(row, nullptr);
        EXPECT_GE(row->m_rcClient.right, row->GetTextWidth(font, list->m_pItems[i])) << list->m_pItems[i];
        EXPECT_LE(row->m_rcClient.right, list->m_rcClient.right);
    }
    Mouse(kMouseLBUP, c);
}

}   // namespace

namespace {

TEST_F(SubPatchPanel, AStoredSelectionBeyondTheSlotsIsBoundedAtAttach)
{
    struct Case {
        float stored;
        const char* slots;
        const char* shown;
    };
    const Case cases[] = {
        {7.0f, "Upper [Lower]", "Lower"}, {-3.0f, "[Upper] Lower", "Upper"}, {1.0f, "Upper [Lower]", "Lower"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Both value and maximum are overwritten, as a stored patch could hold them. With two
        // slots the attach must bring 7 down to 1, raise -3 to 0, leave 1 alone and reset the
        // maximum to 1.
        Sub()->m_pPatch->m_fValue = c.stored;
        Sub()->m_pPatch->m_fMax = 7.0f;
        Click(kSubPatchAdvLed);   // rebuilds and attaches the panel again
        EXPECT_EQ(Slots(), c.slots);
        EXPECT_FLOAT_EQ(Sub()->m_pPatch->m_fMax, 1.0f);
        EXPECT_EQ(SelectorText(), c.shown);
    }
}

}   // namespace
