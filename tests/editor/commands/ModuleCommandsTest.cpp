// The module menu of a title bar and the graph edits of the patch window: the Input submenu
// and its marks, adding a module at the pointer or feeding the current one, connecting an
// input from the menu, Insert, Replace, Bypass, Swap, Clone and Delete, and the title bar's
// module switch between resonant filters. Each runs on the real engine with the editor open,
// on patches built here so that every wire and amount is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Controls.h"
#include "gui/PopupMenu.h"
#include "gui/SkinMetrics.h"

using namespace windowtest;

namespace {

// An empty patch ("Empty Patch": the Output box alone) shown in the window, filled by the test.
struct Graph {
    // Declared first, so it outlives the raw pointers below, which are reached through it and are
    // not freed here.
    WindowRig rig;
    CInstrumentWindowComponent* w = nullptr;
    CInstrument* p = nullptr;

    // Template 0 is the empty patch. The patch pointer is read only afterwards, because the
    // command builds a new patch for the slot.
    Graph()
    {
        w = rig.W();
        w->NewPatchFromTemplate(0);
        p = w->m_pPatch;
    }
    // A null type leaves the module that AddBox gave the box. The box goes into the patch only; it
    // has no frame or wire in the window until Show() runs. A failed AddBox is recorded and
    // returned as null, since ASSERT cannot be used in a function with a result.
    CBox* Add(const char* category, const char* type, int x = 0, int y = 0)
    {
        CBox* b = p->AddBox(category);
        EXPECT_NE(b, nullptr) << category;
        if (!b) return nullptr;
        if (type) b->SelectMachine(b->FindMachine(type));
        b->m_iX = x;
        b->m_iY = y;
        return b;
    }
    CBox* Out() const { return p->GetOutputBox(); }
    // Frames for every box and the wire list, as the canvas shows them.
    void Show()
    {
        // The order matters: the frames are rebuilt from the program box, the patch pointer is
        // taken again from the window, and only then is the wire list made that Wire() searches.
        w->RebuildFromPatch(w->GetProgramBox());
        p = w->m_pPatch;
        w->BuildWires(false);
    }
    // The graph commands find their box by this name, not by a pointer, so setting it stands in
    // for a click on the title bar. The copy is cut at 35 characters.
    void Current(const CBox* b)
    {
        std::snprintf(Internals(w).m_szCurrentBoxName, sizeof Internals(w).m_szCurrentBoxName, "%.35s", b->m_szName);
    }
    // Names are renumbered when a box of the same category goes away, so after a command a name
    // can belong to another box than before. A CBox pointer keeps following the same box.
    CBox* Box(const char* name) const { return p->FindBox(name); }
    // The wire into `box` from `source` (on `param` for a modulation wire), or -1.
    int Wire(const CBox* box, const CBox* source, const CParam* param = nullptr) const
    {
        // The param comparison separates the two kinds of wire: with the default null only an
        // audio wire matches. The index holds until the wire list is built again.
        for (int i = 0; i < w->m_iWireCount; i++)
            if (w->m_Wires[i].box == box && w->m_Wires[i].source == source && w->m_Wires[i].param == param) return i;
        return -1;
    }
};

// "Generator1*0.5 Filter1*1": the module's live input list.
std::string Inputs(const CBox* b)
{
    // A null box or a box without a module gives the empty string, the same as a module without
    // inputs.
    std::string s;
    const CMachine* m = b ? b->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iInputCount; i++) {
        char t[64];
        // %g prints six significant digits, which hides float rounding: 1.0f reads "1" and 0.5f *
        // 0.8f reads "0.4". An input slot without a box shows as "?".
        std::snprintf(t, sizeof t, "%s%s*%g", s.empty() ? "" : " ", m->m_pInputs[i] ? m->m_pInputs[i]->m_szName : "?",
                      m->m_fAmounts[i]);
        s += t;
    }
    return s;
}

// The modulation sources of a parameter in the same form as Inputs(). The text comes from the
// stored names, so the pointers are checked separately here; a stale one would otherwise go
// unnoticed after a renumbering.
std::string Sources(const CParam* q)
{
    std::string s;
    for (int i = 0; q && i < q->m_iSourceCount; i++) {
        char t[64];
        std::snprintf(t, sizeof t, "%s%s*%g", s.empty() ? "" : " ", q->m_szSources[i], q->m_fAmounts[i]);
        s += t;
        // Every source must point at the box of its name.
        EXPECT_TRUE(q->m_pSources[i] && std::strcmp(q->m_pSources[i]->m_szName, q->m_szSources[i]) == 0)
            << q->m_szSources[i];
    }
    return s;
}

// Looks in the module the box has at the moment of the call. After a module switch the result
// still points at the old module's parameter, so it has to be looked up again.
CParam* Param(CBox* b, const char* name)
{
    CMachine* m = b ? b->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

// Adds one modulation wire straight in the patch. ToggleModSource stores the source by name at the
// end of the list, hence the amount goes to the last entry; ResolveModulation then turns the names
// into box pointers. The ASSERT leaves this helper only, not the calling test.
void Modulate(Graph& g, CBox* target, const char* param, CBox* source, float amount)
{
    CParam* q = Param(target, param);
    ASSERT_TRUE(q->ToggleModSource(source->m_szName));
    q->m_fAmounts[q->m_iSourceCount - 1] = amount;
    g.p->ResolveModulation(target);
}

CFrame* FrameOf(Graph& g, const CBox* b)
{
    return g.w->FindFrame(b);
}

std::vector<std::string> Items(const CPopupMenu* menu)
{
    std::vector<std::string> out;
    for (int i = 0; menu && i < menu->m_iCount; i++) out.push_back(menu->ItemText(i));
    return out;
}

// To be called once a Graph exists, since the cell size belongs to the skin and is set when the
// editor opens. The expected places are computed from it so that they hold for any skin.
int Cell()
{
    return SkinMetrics::CellSize;
}

}   // namespace

// ---------------------------------------------------------------------------------------
// The module menu.

TEST(ModuleMenu, TitleBarMenuListsTheInputsWithTheirMarksAndDisablesWhatTheOutputCannotTake)
{
    // Without the built data the editor cannot be tested here, so the test counts as skipped, not
    // failed.
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* osc = g.Add("Generator", "Osc 1");
    // Connected to nothing: it must appear in the Input menu without a mark.
    CBox* lfo = g.Add("Modulator", "LFO", 0, 200);
    CBox* flt = g.Add("Filter", "SVF", 300, 0);
    CBox* amp = g.Add("Amplifier", "Amplifier", 600, 0);
    flt->Connect(osc, 1.0f);
    amp->Connect(flt, 1.0f);
    g.Out()->Connect(amp, 1.0f);
    g.Show();

    // The items that must carry a mark for this box, and whether it is the Output box, for which
    // some commands are disabled.
    struct Case {
        CBox* box;
        std::vector<std::string> checked;
        bool output;
    };
    const Case cases[] = {{flt, {"Generator1"}, false}, {osc, {"none"}, false}, {g.Out(), {"Amplifier1"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box->m_szName);
        CFrame* f = FrameOf(g, c.box);
        ASSERT_NE(f, nullptr);
        // Emptied for each box, so that the size check below proves that exactly one menu was
        // opened by this command.
        g_shown.clear();
        g.w->m_pCurrent = f;
        f->m_ptMenu = CPoint{60, 171};
        g.w->SendCommand(kCmdModuleMenu);
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0], Handle(Internals(g.w).m_pModuleMenu->m_pNative));
        EXPECT_EQ(Internals(g.w).m_pMenuFrame, f);
        EXPECT_STREQ(Internals(g.w).m_szCurrentBoxName, c.box->m_szName);

        // The rig's record of the native menu: each item is its text and id, with -1 for an entry
        // that opens a submenu and 0 for a separator.
        const Menu& module = g_menus[Handle(Internals(g.w).m_pModuleMenu->m_pNative)];
        const std::vector<std::pair<std::string, int>> expected = {{"Input", -1}, {"-", 0},        {"Replace", -1},
                                                                   {"Insert", -1}, {"Swap", -1},   {"Clone", 6231},
                                                                   {"Delete", 6221}, {"-", 0},     {"Presets", -1}};
        EXPECT_EQ(module.items, expected);
        // Replace, Swap, Clone and Delete are state 1 (disabled) for the Output box and 2
        // (enabled) for others. Insert, at position 3, is left out, as a module can still go ahead
        // of the Output.
        for (int position : {2, 4, 5, 6}) EXPECT_EQ(module.states.at(position), c.output ? 1 : 2) << position;

        // "New", "-", the boxes in the order Generator, Controller, Amplifier, Filter, Effect,
        // Modulator, then "none": ids from 13000.
        const Menu& input = g_menus[Handle(Internals(g.w).m_pInputMenu->m_pNative)];
        const std::vector<std::pair<std::string, int>> inputItems = {
            {"New", -1},         {"-", 0},           {"Generator1", 13000}, {"Amplifier1", 13001},
            {"Filter1", 13002},  {"Modulator1", 13003}, {"none", 13004}};
        EXPECT_EQ(input.items, inputItems);
        // Starts after "New" and the separator, which carry no box.
        for (int i = 2; i < int(inputItems.size()); i++) {
            const std::string& text = inputItems[size_t(i)].first;
            const bool checked = std::find(c.checked.begin(), c.checked.end(), text) != c.checked.end();
            // The box's own name is tested first, because a box is never offered as its own input.
            // For Filter1 this gives 1 for "Filter1", 3 (checked) for "Generator1" and 4
            // (unchecked) for the rest, "none" included.
            const int expect = text == c.box->m_szName ? 1 : checked ? 3 : 4;
            EXPECT_EQ(input.states.at(i), expect) << text;
        }
    }
    (void)lfo;
    EXPECT_EQ(Items(Internals(g.w).m_pSwapMenu), (std::vector<std::string>{"Swap Backward", "Swap Forward"}));
    EXPECT_EQ(
        Items(Internals(g.w).m_pReplaceMenu),
        (std::vector<std::string>{"Generator", "Filter", "Amplifier", "Controller", "Effect", "Modulator", "Bypass"}));
}

TEST(ModuleMenu, InputItemsConnectTheChosenBoxEvenInAPatchOfNinetySevenBoxes)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    static const char* const kCategories[] = {"Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator"};
    // Six categories of 16 boxes make 96, and the Output box makes the 97 frames expected below.
    // The null type keeps each category's first choice of module.
    for (const char* c : kCategories)
        for (int i = 0; i < kMaxCategoryBoxes; i++) g.Add(c, nullptr, 20 * i, 0);
    g.Show();
    ASSERT_EQ(g.w->m_iFrameCount, 97);
    CBox* target = g.Out();
    // Must come before BuildInputMenu, which builds the list for the current box.
    g.Current(target);
    g.w->BuildInputMenu();
    // "New" and the separator, 96 boxes, then "none".
    ASSERT_EQ(Internals(g.w).m_pInputMenu->m_iCount, 2 + 96 + 1);
    // The 52nd box, in the order Generator, Controller, Amplifier, Filter: Filter4.
    const std::string text = Internals(g.w).m_pInputMenu->ItemText(2 + 51);
    EXPECT_EQ(text, "Filter4");
    g.w->SendCommand(kCmdAddInputFirst + 51);
    EXPECT_EQ(Inputs(target), "Filter4*1");
    EXPECT_STREQ(Internals(g.w).m_pszLastHandler, "AddInputFromMenu");
    // The same item again takes the input away; "none" clears every input.
    g.w->SendCommand(kCmdAddInputFirst + 51);
    EXPECT_EQ(Inputs(target), "");
    // The first and the last box of the list; new inputs are appended in the order they are
    // chosen, each with an amount of 1.
    g.w->SendCommand(kCmdAddInputFirst + 0);
    g.w->SendCommand(kCmdAddInputFirst + 95);
    EXPECT_EQ(Inputs(target), "Generator1*1 Modulator16*1");
    g.w->SendCommand(kCmdAddInputFirst + 96);   // "none"
    EXPECT_EQ(Inputs(target), "");
    // Clearing also resets the stored name of the first slot, not just the live list.
    EXPECT_STREQ(target->m_szInputNames[0], "none");

    // A full list refuses the 17th input without a message.
    for (int i = 0; i < kMaxBoxInputs; i++) g.w->SendCommand(kCmdAddInputFirst + uint32_t(i));
    g_alerts.clear();
    // Item 40 is Amplifier9, which is not connected yet. A box already in the list would be
    // removed instead and would not show the refusal.
    g.w->SendCommand(kCmdAddInputFirst + 40);
    EXPECT_EQ(target->m_pMachine->m_iInputCount, kMaxBoxInputs);
    EXPECT_TRUE(g_alerts.empty());
    // Ids beyond the menu's items do nothing.
    g.w->SendCommand(kCmdAddInputLast);
    EXPECT_EQ(target->m_pMachine->m_iInputCount, kMaxBoxInputs);
}

// ---------------------------------------------------------------------------------------
// Adding modules.

TEST(GraphCommands, AddModuleAtThePointerAndAModuleThatFeedsTheCurrentBox)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* amp = g.Add("Amplifier", "Amplifier", 400, 200);
    g.Show();
    const int G = Cell();

    // "Generator/Osc 2" at the pointer (903, 311): a new box on the grid point below it.
    g.w->OnMouseMove(0, CPoint{903, 311});
    const uint32_t osc2 = kCanvasAddModuleFirst + 1;   // the second Generator row
    ASSERT_STREQ(g.w->m_pCategorySubmenus[0]->ItemText(1), "Osc 2");
    g.w->SendCommand(osc2);
    CBox* added = g.Box("Generator1");
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->m_pMachine->m_pszType, "Osc 2");
    // Rounded down to the grid: with a cell of 20 the point (903, 311) becomes (900, 300).
    EXPECT_EQ(added->m_iX, 903 - 903 % G);
    EXPECT_EQ(added->m_iY, 311 - 311 % G);
    ASSERT_NE(FrameOf(g, added), nullptr);
    EXPECT_EQ(FrameOf(g, added)->m_rcWindow.left, added->m_iX);
    EXPECT_EQ(Inputs(added), "");

    // "Input"/"New"/"Filter" on the Amplifier: a filter ten cells to its left feeds it.
    g.Current(amp);
    // The offset is the category: 0 is Generator and 1 is Filter, as the two uses in this test
    // show.
    g.w->SendCommand(kCmdCategoryInputFirst + 1);
    CBox* fed = g.Box("Filter1");
    ASSERT_NE(fed, nullptr);
    EXPECT_EQ(Inputs(amp), "Filter1*1");
    // With a cell of 20 this is 400 - 200 = 200. The row is that of the Amplifier, rounded down to
    // the grid.
    EXPECT_EQ(fed->m_iX, 400 - 10 * G);
    EXPECT_EQ(fed->m_iY, 200 - 200 % G);

    // A 17th box of a category: the message, nothing else.
    for (int i = 1; i < kMaxCategoryBoxes; i++) g.w->SendCommand(osc2);
    ASSERT_EQ(g.p->m_iBoxCount[kCatGenerator], kMaxCategoryBoxes);
    g_alerts.clear();
    const int frames = g.w->m_iFrameCount;
    // Both ways of adding a Generator are tried, which is why two messages are expected. The
    // second must also leave the Amplifier's inputs alone.
    g.w->SendCommand(osc2);
    g.Current(amp);
    g.w->SendCommand(kCmdCategoryInputFirst + 0);
    EXPECT_EQ(g_alerts, (std::vector<std::string>(2, "Sorry, only up to 16 instances of this module is allowed !")));
    EXPECT_EQ(g.w->m_iFrameCount, frames);
    EXPECT_EQ(Inputs(amp), "Filter1*1");
}

TEST(GraphCommands, InsertIntoAWireOrAheadOfTheCurrentBox)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    // Each category has a block of 20 ids, and the row within the category is added to it: Filter
    // starts at 20, Amplifier at 40, Modulator at 100.
    const uint32_t insertAmplifier = kInsertMenuFirst + 20 * 2;   // "Amplifier/Amplifier"
    const uint32_t insertSvf = kInsertMenuFirst + 20 * 1;   // "Filter/SVF"

    {
        SCOPED_TRACE("an audio wire keeps its amount");
        Graph g;
        const int G = Cell();   // the skin's, once the editor is open
        CBox* osc = g.Add("Generator", "Osc 1", 100, 100);
        g.Out()->Connect(osc, 0.6f);
        g.Show();
        // A current wire makes Insert split that wire. The index can be taken only after Show(),
        // which builds the list.
        Internals(g.w).m_iCurrentWire = g.Wire(g.Out(), osc);
        ASSERT_GE(Internals(g.w).m_iCurrentWire, 0);
        g.w->OnMouseMove(0, CPoint{500, 300});
        g.w->SendCommand(insertSvf);
        CBox* n = g.Box("Filter1");
        ASSERT_NE(n, nullptr);
        // The old amount stays on the wire into the target, and the new wire into the inserted box
        // gets 1, so the level heard at the Output is unchanged by the wiring.
        EXPECT_EQ(Inputs(g.Out()), "Filter1*0.6");
        EXPECT_EQ(Inputs(n), "Generator1*1");
        // Five cells left of the pointer and four above it, then rounded down: with a cell of 20,
        // (500, 300) gives (400, 220).
        EXPECT_EQ(n->m_iX, 500 - 5 * G - (500 - 5 * G) % G);
        EXPECT_EQ(n->m_iY, 300 - 4 * G - (300 - 4 * G) % G);
        // The wire that was split no longer exists, so no wire may stay current.
        EXPECT_EQ(Internals(g.w).m_iCurrentWire, -1);
    }
    {
        SCOPED_TRACE("a modulation wire");
        Graph g;
        CBox* lfo = g.Add("Modulator", "LFO", 100, 300);
        CBox* flt = g.Add("Filter", "SVF", 300, 100);
        // The panel every module shows for now draws the level slider ("Out") alone.
        Modulate(g, flt, "Out", lfo, 0.5f);
        g.Show();
        CParam* level = Param(flt, "Out");
        // The parameter has to be passed, or Wire() would look for an audio wire between the two
        // boxes and return -1.
        Internals(g.w).m_iCurrentWire = g.Wire(flt, lfo, level);
        ASSERT_GE(Internals(g.w).m_iCurrentWire, 0);
        g.w->SendCommand(kInsertMenuFirst + 20 * 5);   // "Modulator/LFO"
        CBox* n = g.Box("Modulator2");
        ASSERT_NE(n, nullptr);
        // Unlike the audio wire above, the 0.5 is not carried over: both the modulation wire and
        // the new box's input stand at 1.
        EXPECT_EQ(Sources(level), "Modulator2*1");
        EXPECT_EQ(Inputs(n), "Modulator1*1");
    }
    {
        SCOPED_TRACE("ahead of a module without inputs");
        Graph g;
        const int G = Cell();
        CBox* flt = g.Add("Filter", "SVF", 400, 100);
        // Slot 0 holds an amount although nothing is connected to it. The inserted box becomes
        // input 0 and takes over that 0.7.
        flt->m_pMachine->m_fAmounts[0] = 0.7f;
        g.Show();
        g.Current(flt);
        // No current wire, so Insert works on the current box instead.
        Internals(g.w).m_iCurrentWire = -1;
        g.w->SendCommand(insertAmplifier);
        CBox* n = g.Box("Amplifier1");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(Inputs(flt), "Amplifier1*0.7");
        EXPECT_EQ(n->m_iX, 400 - 10 * G);
        EXPECT_EQ(n->m_iY, 100 - 100 % G);
    }
    {
        SCOPED_TRACE("ahead of a module with inputs");
        Graph g;
        const int G = Cell();
        CBox* a = g.Add("Generator", "Osc 1", 0, 0);
        CBox* b = g.Add("Generator", "Noise", 0, 200);
        CBox* flt = g.Add("Filter", "SVF", 400, 200);
        flt->Connect(a, 0.3f);
        flt->Connect(b, 0.9f);
        g.Show();
        g.Current(flt);
        g.w->SendCommand(insertAmplifier);
        CBox* n = g.Box("Amplifier1");
        ASSERT_NE(n, nullptr);
        // The new box takes over both inputs in their order with their amounts, and the filter is
        // left with one input at 1.
        EXPECT_EQ(Inputs(n), "Generator1*0.3 Generator2*0.9");
        EXPECT_EQ(Inputs(flt), "Amplifier1*1");
        // Halfway between the filter and its first input, rounded down to the grid: with a cell of
        // 20, 20 * (400 / 40) = 200 and 20 * (200 / 40) = 100. The second input, at y 200, would
        // have given a y of 200.
        EXPECT_EQ(n->m_iX, G * ((400 + 0) / (2 * G)));
        EXPECT_EQ(n->m_iY, G * ((200 + 0) / (2 * G)));
    }
}

// ---------------------------------------------------------------------------------------
// Replace, Bypass, Swap, Clone, Delete.

TEST(GraphCommands, BypassJoinsInputsToOutputsAndHandsModulationOn)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    {
        SCOPED_TRACE("a filter");
        Graph g;
        CBox* osc = g.Add("Generator", "Osc 1");
        CBox* flt = g.Add("Filter", "SVF", 300, 0);
        CBox* flt2 = g.Add("Filter", "SVF", 600, 0);
        // The amounts on either side of the bypassed filter are multiplied: 0.5 into it and 0.8
        // out of it give the 0.4 expected on the direct wire. That wire is appended after the
        // inputs that stay.
        flt->Connect(osc, 0.5f);
        g.Out()->Connect(flt, 0.8f);
        g.Out()->Connect(flt2, 1.0f);
        flt2->Connect(osc, 1.0f);
        g.Show();
        const int frames = g.w->m_iFrameCount;
        g.Current(flt);
        g.w->SendCommand(kCmdBypassModule);
        EXPECT_EQ(g.w->m_iFrameCount, frames - 1);
        // Filter2 is now Filter1, and its title says so.
        EXPECT_EQ(Inputs(g.Out()), "Filter1*1 Generator1*0.4");
        CFrame* f = FrameOf(g, g.Box("Filter1"));
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->m_pCaption->m_pszTitle, "Filter1");
        EXPECT_EQ(g.p->m_iBoxCount[kCatFilter], 1);
    }
    // Whether the LFO is a source of the cutoff before the bypass, and the source list expected
    // after it.
    struct Case {
        bool lfoThereAlready;
        const char* after;
    };
    // The LFO takes over the 0.5 of the bypassed modulator, which it feeds at 1. If it is a source
    // already, its own 0.3 stays and no second entry for the same box is made.
    for (const Case& c : {Case{false, "Modulator1*0.5"}, Case{true, "Modulator1*0.3"}}) {
        SCOPED_TRACE(c.lfoThereAlready ? "the LFO modulates the cutoff already" : "a modulator");
        Graph g;
        CBox* lfo = g.Add("Modulator", "LFO", 0, 300);
        CBox* mod = g.Add("Modulator", "LFO", 300, 300);
        CBox* flt = g.Add("Filter", "SVF", 300, 0);
        mod->Connect(lfo, 1.0f);
        if (c.lfoThereAlready) Modulate(g, flt, "Cutoff", lfo, 0.3f);
        Modulate(g, flt, "Cutoff", mod, 0.5f);
        g.Show();
        g.Current(mod);
        g.w->SendCommand(kCmdBypassModule);
        EXPECT_EQ(g.Box("Modulator2"), nullptr);
        EXPECT_EQ(Sources(Param(flt, "Cutoff")), c.after);
    }
}

TEST(GraphCommands, SwapExchangesTheTwoBoxesInTheChainAndTheirPlaces)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    // Y (Filter1) -> X (Filter2) -> Z (Amplifier1); Y also feeds W (Effect1) between K and L.
    struct Case {
        const char* name;
        const char* current;
        uint32_t id;
    };
    // The same exchange asked for from either end, so one set of expectations serves both cases.
    for (const Case& c : {Case{"backward on X", "Filter2", kCmdSwapBackward}, Case{"forward on Y", "Filter1", kCmdSwapForward}}) {
        SCOPED_TRACE(c.name);
        Graph g;
        CBox* src = g.Add("Generator", "Osc 1", 0, 0);
        CBox* y = g.Add("Filter", "SVF", 100, 40);
        CBox* x = g.Add("Filter", "Moog", 300, 40);
        CBox* z = g.Add("Amplifier", "Amplifier", 500, 40);
        CBox* k = g.Add("Generator", "Noise", 0, 200);
        CBox* l = g.Add("Generator", "Osc 2", 0, 400);
        CBox* wbox = g.Add("Effect", nullptr, 500, 300);
        y->Connect(src, 0.9f);
        x->Connect(y, 0.7f);
        z->Connect(x, 0.6f);
        wbox->Connect(k, 1.0f);
        // Connected between two other inputs to show that the swap changes the source in place and
        // does not move it to the end of the list.
        wbox->Connect(y, 0.4f);
        wbox->Connect(l, 1.0f);
        g.Out()->Connect(z, 1.0f);
        g.Show();
        g.Current(g.Box(c.current));
        g.w->SendCommand(c.id);
        // Amounts belong to the place in the chain, not to the box: 0.9 into the first filter, 0.7
        // between the two and 0.6 out of the second, as before. Names stay with their boxes, so
        // the chain now runs Filter2, Filter1.
        EXPECT_EQ(Inputs(x), "Generator1*0.9");
        EXPECT_EQ(Inputs(y), "Filter2*0.7");
        EXPECT_EQ(Inputs(z), "Filter1*0.6");
        // What Y fed as the first of the pair is now fed by X, with the same slot and amount.
        EXPECT_EQ(Inputs(wbox), "Generator2*1 Filter2*0.4 Generator3*1");
        EXPECT_EQ(x->m_iX, 100);
        EXPECT_EQ(y->m_iX, 300);
        EXPECT_EQ(FrameOf(g, x)->m_rcWindow.left, 100);
        EXPECT_EQ(FrameOf(g, y)->m_rcWindow.left, 300);
    }
    // Toward the Output, or backward without an input: nothing changes.
    for (uint32_t id : {kCmdSwapForward, kCmdSwapBackward}) {
        Graph g;
        CBox* osc = g.Add("Generator", "Osc 1", 0, 0);
        CBox* amp = g.Add("Amplifier", "Amplifier", 300, 0);
        g.Out()->Connect(amp, 1.0f);
        amp->Connect(osc, 0.5f);
        g.Show();
        // Forward is tried on the box that feeds the Output, backward on the generator at the head
        // of the chain.
        g.Current(id == kCmdSwapForward ? amp : osc);
        g.w->SendCommand(id);
        EXPECT_EQ(Inputs(g.Out()), "Amplifier1*1");
        EXPECT_EQ(Inputs(amp), "Generator1*0.5");
        EXPECT_EQ(amp->m_iX, 300);
    }
}

TEST(GraphCommands, CloneAddsAnUnconnectedCopyOneCellDownAndRight)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    // One cell right and down of the frame's cell: (40, 60) with a cell of 20, (50, 50) with
    // the 25 of the skin "Ivory".
    const int G = Cell();
    // Integer division finds the cell the corner lies in, and the clone goes one cell further: 37
    // / 20 is 1, giving 40, and 41 / 20 is 2, giving 60.
    const int x = G * (37 / G + 1), y = G * (41 / G + 1);
    if (G == 20) {
        EXPECT_TRUE(x == 40 && y == 60);
    }
    CBox* lfo = g.Add("Modulator", "LFO", 0, 300);
    CBox* flt = g.Add("Filter", "Moog", 37, 41);
    flt->Connect(lfo, 1.0f);
    Modulate(g, flt, "Cutoff", lfo, 0.5f);
    Param(flt, "Cutoff")->SetValue(0.25f);
    // The box and its module each hold a channel count, so both are set to keep them in agreement.
    flt->m_iChannels = 2;
    flt->m_pMachine->m_iChannels = 2;
    g.Show();
    // Puts the frame at the off-grid corner with its size unchanged, since the clone's place
    // follows from where the frame stands.
    FrameOf(g, flt)->MoveWindow(37, 41, FrameOf(g, flt)->m_rcClient.right, FrameOf(g, flt)->m_rcClient.bottom);
    g.Current(flt);
    g.w->SendCommand(kCmdCloneModule);
    CBox* c = g.Box("Filter2");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_iX, x);
    EXPECT_EQ(c->m_iY, y);
    EXPECT_STREQ(c->m_pMachine->m_pszType, "Moog");
    // Settings are copied, while the modulation source and the input of the original are not.
    EXPECT_FLOAT_EQ(Param(c, "Cutoff")->m_fValue, 0.25f);
    EXPECT_EQ(Sources(Param(c, "Cutoff")), "");
    EXPECT_EQ(Inputs(c), "");
    EXPECT_EQ(c->m_iChannels, 2);
    std::vector<CBox*> outputs(7 * 16 * 16);
    // Starts at -1 so that a 0 afterwards shows that the call has counted and found no box fed by
    // the clone.
    int n = -1;
    g.p->GetOutputBoxes(c->m_szName, outputs.data(), &n);
    EXPECT_EQ(n, 0);
    ASSERT_NE(FrameOf(g, c), nullptr);
    EXPECT_EQ(FrameOf(g, c)->m_rcWindow.left, x);
    EXPECT_EQ(FrameOf(g, c)->m_rcWindow.top, y);

    // A full category: the message and no box.
    for (int i = 2; i < kMaxCategoryBoxes; i++) g.w->SendCommand(kCmdCloneModule);
    ASSERT_EQ(g.p->m_iBoxCount[kCatFilter], kMaxCategoryBoxes);
    g_alerts.clear();
    const int frames = g.w->m_iFrameCount;
    g.w->SendCommand(kCmdCloneModule);
    EXPECT_EQ(g_alerts, std::vector<std::string>{"Sorry, only up to 16 instances of this module is allowed !"});
    EXPECT_EQ(g.w->m_iFrameCount, frames);
}

TEST(GraphCommands, ReplaceKeepsEveryWireAndAFullCategoryKeepsTheBox)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* a = g.Add("Generator", "Osc 1", 0, 0);
    CBox* b = g.Add("Generator", "Noise", 0, 200);
    CBox* mod = g.Add("Modulator", "LFO", 200, 300);
    CBox* flt = g.Add("Filter", "SVF", 400, 0);
    CBox* amp = g.Add("Amplifier", "Amplifier", 600, 0);
    // The modulator gets two inputs, two audio outputs and two modulation targets, one with a
    // negative amount, so each kind of wire is checked after the replacement.
    mod->Connect(a, 0.3f);
    mod->Connect(b, 0.6f);
    amp->Connect(mod, 0.8f);
    g.Out()->Connect(mod, 0.2f);
    Modulate(g, flt, "Cutoff", mod, 0.5f);
    Modulate(g, flt, "Reso", mod, -0.25f);
    g.Show();
    // Kept from before the command, to check that the same frame object is reused for the new box.
    CFrame* frame = FrameOf(g, mod);
    const int frames = g.w->m_iFrameCount;

    // Modulator1 becomes a generator, "Osc 2".
    g.Current(mod);
    ASSERT_STREQ(Internals(g.w).m_pReplaceSubmenus[0]->ItemText(1), "Osc 2");
    g.w->SendCommand(kReplaceMenuFirst + 1);
    EXPECT_EQ(g.Box("Modulator1"), nullptr);
    // Two Generators exist already, so the replacement is numbered third.
    CBox* n = g.Box("Generator3");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->m_pMachine->m_pszType, "Osc 2");
    EXPECT_EQ(Inputs(n), "Generator1*0.3 Generator2*0.6");
    EXPECT_EQ(Inputs(amp), "Generator3*0.8");
    EXPECT_EQ(Inputs(g.Out()), "Generator3*0.2");
    EXPECT_EQ(Sources(Param(flt, "Cutoff")), "Generator3*0.5");
    EXPECT_EQ(Sources(Param(flt, "Reso")), "Generator3*-0.25");
    EXPECT_EQ(n->m_iX, 200);
    EXPECT_EQ(n->m_iY, 300);
    EXPECT_EQ(FrameOf(g, n), frame) << "the frame shows the new box";
    EXPECT_EQ(g.w->m_iFrameCount, frames);
    ASSERT_NE(frame->m_pComponent, nullptr);
    // The panel must show the new box's module; one left on the old module would edit parameters
    // that are no longer in the patch.
    EXPECT_EQ(frame->m_pComponent->m_pMachine, n->m_pMachine);
    EXPECT_STREQ(frame->m_pCaption->m_pszTitle, "Generator3");

    // Replacing a filter by a filter of the same category renumbers nothing that stays.
    g.Current(flt);
    g.w->SendCommand(kReplaceMenuFirst + 20 + 4);   // "Filter/Moog"
    // Looked up by name again, as the replacement may be another object than the box it replaces.
    CBox* moog = g.Box("Filter1");
    ASSERT_NE(moog, nullptr);
    EXPECT_STREQ(moog->m_pMachine->m_pszType, "Moog");

    // A full category: the message; the box stays with its panel made again.
    for (int i = g.p->m_iBoxCount[kCatGenerator]; i < kMaxCategoryBoxes; i++) g.Add("Generator", nullptr);
    // The boxes were added to the patch directly, so the window needs to be brought up to date
    // before the next command.
    g.Show();
    g_alerts.clear();
    g.Current(amp);
    g.w->SendCommand(kReplaceMenuFirst + 0);
    EXPECT_EQ(g_alerts, std::vector<std::string>{"Sorry, only up to 16 instances of this module is allowed !"});
    // The same object under the same name, with its input untouched, shows that the refused
    // command changed nothing in the graph.
    EXPECT_EQ(g.Box("Amplifier1"), amp);
    EXPECT_EQ(Inputs(amp), "Generator3*0.8");
    ASSERT_NE(FrameOf(g, amp), nullptr);
    ASSERT_NE(FrameOf(g, amp)->m_pComponent, nullptr);
}

TEST(GraphCommands, DeleteRemovesTheBoxItsFrameAndEveryReferenceToIt)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* osc = g.Add("Generator", "Osc 1", 0, 0);
    CBox* lfo = g.Add("Modulator", "LFO", 0, 200);
    CBox* lfo2 = g.Add("Modulator", "LFO", 0, 400);
    CBox* flt = g.Add("Filter", "SVF", 300, 0);
    flt->Connect(osc, 1.0f);
    // The second LFO is both an input and a modulation source of the filter, so its renumbering
    // has to reach both lists.
    flt->Connect(lfo2, 0.5f);
    lfo->Connect(osc, 1.0f);
    Modulate(g, flt, "Cutoff", lfo, 0.5f);
    Modulate(g, flt, "Reso", lfo2, 0.5f);
    g.Out()->Connect(flt, 1.0f);
    g.Show();
    const int frames = g.w->m_iFrameCount;
    g.Current(lfo);
    g.w->SendCommand(kCmdDeleteModule);
    EXPECT_EQ(g.w->m_iFrameCount, frames - 1);
    // Only one modulator is left, and the parameter that the deleted one modulated has no source
    // any more.
    EXPECT_EQ(g.p->m_iBoxCount[kCatModulator], 1);
    EXPECT_EQ(Sources(Param(flt, "Cutoff")), "");
    // The second LFO is now Modulator1, in the input list, the source names and its title.
    EXPECT_EQ(Inputs(flt), "Generator1*1 Modulator1*0.5");
    EXPECT_EQ(Sources(Param(flt, "Reso")), "Modulator1*0.5");
    EXPECT_STREQ(FrameOf(g, lfo2)->m_pCaption->m_pszTitle, "Modulator1");
    // The Output box is not deleted.
    g.Current(g.Out());
    g.w->SendCommand(kCmdDeleteModule);
    EXPECT_NE(g.Out(), nullptr);
    EXPECT_EQ(g.w->m_iFrameCount, frames - 1);
}

// ---------------------------------------------------------------------------------------
// The title bar's module switch.

TEST(ModuleSwitch, ResonantFiltersCarryTheirSettingsModulationAndLinks)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    // The filter to switch to, and whether the SVF's settings are expected to follow.
    struct Case {
        const char* type;
        bool carries;
    };
    for (const Case& c : {Case{"Moog", true}, Case{"Acid", true}, Case{"EQ3", false}}) {
        SCOPED_TRACE(c.type);
        Graph g;
        CBox* lfo = g.Add("Modulator", "LFO", 0, 300);
        CBox* flt = g.Add("Filter", "SVF", 300, 0);
        CParam* cutoff = Param(flt, "Cutoff");
        CParam* reso = Param(flt, "Reso");
        CParam* mode = Param(flt, "Mode");
        cutoff->SetValue(0.3f);
        reso->SetValue(0.65f);
        mode->SetValue(1.0f);   // "Highpass"
        Modulate(g, flt, "Cutoff", lfo, 0.4f);
        CEventControl& slot = g.p->m_Controls[5];
        // The link is made both ways: the slot lists the parameter as a target and the parameter
        // holds the slot's number, 5. Both ends are checked after the switch.
        ASSERT_TRUE(slot.AddControlLink(5, cutoff));
        slot.m_fRangeMin = 0.2f;
        slot.m_fRangeMax = 0.9f;
        g.Show();
        CFrame* f = FrameOf(g, flt);
        ASSERT_NE(f, nullptr);
        const int row = flt->FindMachine(c.type);
        ASSERT_GE(row, 0);
        // Choosing the row changes only the menu; the frame reads it and switches the module when
        // the rebuild command arrives.
        f->m_pCaption->m_pMenu->SelectItem(row);
        CCmdTarget::DispatchCommand(f, kFrameRebuild);
        ASSERT_STREQ(flt->m_pMachine->m_pszType, c.type);
        ASSERT_NE(f->m_pComponent, nullptr);
        EXPECT_EQ(f->m_pComponent->m_pMachine, flt->m_pMachine);
        if (c.carries) {
            CParam* newCutoff = Param(flt, "Cutoff");
            // The new module has parameters of its own, so the old pointer now stands for the
            // parameter that must have been let go.
            ASSERT_NE(newCutoff, cutoff);
            EXPECT_FLOAT_EQ(newCutoff->m_fValue, 0.3f);
            EXPECT_FLOAT_EQ(Param(flt, "Reso")->m_fValue, 0.65f);
            EXPECT_FLOAT_EQ(Param(flt, "Mode")->m_fValue, 1.0f);
            EXPECT_EQ(Sources(newCutoff), "Modulator1*0.4");
            EXPECT_EQ(newCutoff->m_iAutomationIndex, 5);
            // The old parameter must give up the slot, which is to have one target, the new
            // cutoff, with its range unchanged.
            EXPECT_EQ(cutoff->m_iAutomationIndex, -1);
            ASSERT_EQ(slot.m_iTargetCount, 1);
            EXPECT_EQ(slot.m_pTargets[0], newCutoff);
            EXPECT_FLOAT_EQ(slot.m_fRangeMin, 0.2f);
            EXPECT_FLOAT_EQ(slot.m_fRangeMax, 0.9f);
        } else {
            // The link stays with the SVF's cutoff, and no parameter of the new module receives a
            // modulation source.
            EXPECT_EQ(slot.m_iTargetCount, 1);
            EXPECT_EQ(slot.m_pTargets[0], cutoff);
            for (int i = 0; i < flt->m_pMachine->m_iParamCount; i++)
                EXPECT_EQ(flt->m_pMachine->m_pParams[i]->m_iSourceCount, 0);
        }
        // Switching back to the same row re-applies the LED without a change of module.
        CMachine* now = flt->m_pMachine;
        // With the row unchanged the rebuild only takes over the LED: state 0 must reach the box
        // as disabled while the module object stays the same.
        f->m_pCaption->m_pLed->SetState(0);
        CCmdTarget::DispatchCommand(f, kFrameRebuild);
        EXPECT_EQ(flt->m_pMachine, now);
        EXPECT_EQ(flt->m_bEnabled, 0);
    }
}
