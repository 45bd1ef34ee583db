// The patch window's layout commands on the real engine with the editor open: Minimize All and
// Maximize All (with Shift: the display strips), Auto Arrange and Remove Unused, on patches
// built here so that every frame and wire is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Param.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Controls.h"
#include "gui/SkinMetrics.h"

using namespace windowtest;

namespace {

struct Graph {
    WindowRig rig;
    CInstrumentWindowComponent* w = nullptr;
    CInstrument* p = nullptr;

    Graph()
    {
        w = rig.W();
        w->NewPatchFromTemplate(0);
        p = w->m_pPatch;
    }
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
    void Show()
    {
        w->RebuildFromPatch(w->GetProgramBox());
        p = w->m_pPatch;
        w->BuildWires(false);
    }
    CFrame* F(const CBox* b) const { return w->FindFrame(b); }
    // A frame's place and size in cells.
    int X(const CBox* b) const { return F(b)->m_rcWindow.left / Cell(); }
    int Y(const CBox* b) const { return F(b)->m_rcWindow.top / Cell(); }
    int Wd(const CBox* b) const { return (F(b)->m_rcWindow.right - F(b)->m_rcWindow.left) / Cell(); }
    int Ht(const CBox* b) const { return (F(b)->m_rcWindow.bottom - F(b)->m_rcWindow.top) / Cell(); }
    static int Cell() { return SkinMetrics::CellSize; }
};

void Modulate(Graph& g, CBox* target, const char* param, CBox* source, float amount)
{
    CMachine* m = target->m_pMachine;
    for (int i = 0; i < m->m_iParamCount; i++) {
        CParam* q = m->m_pParams[i];
        if (!q || std::strcmp(q->m_pszName, param) != 0) continue;
        ASSERT_TRUE(q->ToggleModSource(source->m_szName));
        q->m_fAmounts[q->m_iSourceCount - 1] = amount;
        g.p->ResolveModulation(target);
        return;
    }
    FAIL() << "no parameter " << param;
}

std::string Inputs(const CBox* b)
{
    std::string s;
    const CMachine* m = b ? b->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iInputCount; i++) {
        char t[64];
        std::snprintf(t, sizeof t, "%s%s*%g", s.empty() ? "" : " ", m->m_pInputs[i] ? m->m_pInputs[i]->m_szName : "?",
                      m->m_fAmounts[i]);
        s += t;
    }
    return s;
}

bool MinimizeButton(CFrame* f)
{
    return f->m_pCaption && f->m_pCaption->m_pMinimize && f->m_pCaption->m_pMinimize->m_iFrame != 0;
}

}   // namespace

// ---------------------------------------------------------------------------------------
// Auto Arrange.

// Osc 1 -> SVF -> Output, an LFO on the cutoff and a frame nothing reaches.
struct Chain : Graph {
    CBox *osc, *flt, *lfo, *lone;
    Chain()
    {
        osc = Add("Generator", "Osc 1", 300, 300);
        flt = Add("Filter", "SVF", 100, 500);
        lfo = Add("Modulator", "LFO", 500, 100);
        lone = Add("Generator", "Osc 1", 140, 260);
        flt->Connect(osc, 1.0f);
        Modulate(*this, flt, "Cutoff", lfo, 0.5f);
        Out()->Connect(flt, 1.0f);
        Show();
    }
};

TEST(AutoArrange, SourcesFirstInOneRowTheModulatorBeforeTheOutputAndUnreachedFramesStay)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Chain g;
    const CRect lone = g.F(g.lone)->m_rcWindow;
    ASSERT_GE(Internals(g.w).m_iWidth / Graph::Cell(), g.Wd(g.osc) + g.Wd(g.flt) + g.Wd(g.lfo) + g.Wd(g.Out()));
    EXPECT_EQ(g.w->SendCommand(kCmdAutoArrange), 1);
    EXPECT_STREQ(Internals(g.w).m_pszLastHandler, "AutoArrange");
    // Left to right: the oscillator, the filter it feeds, the LFO set aside for the last
    // frame, the Output.
    int x = 0;
    for (CBox* b : {g.osc, g.flt, g.lfo, g.Out()}) {
        EXPECT_EQ(g.X(b), x) << b->m_szName;
        EXPECT_EQ(g.Y(b), 0) << b->m_szName;
        // The box keeps the place its frame shows.
        EXPECT_EQ(b->m_iX, g.F(b)->m_rcWindow.left) << b->m_szName;
        EXPECT_EQ(b->m_iY, g.F(b)->m_rcWindow.top) << b->m_szName;
        x += g.Wd(b);
    }
    EXPECT_EQ(g.F(g.lone)->m_rcWindow.left, lone.left);
    EXPECT_EQ(g.F(g.lone)->m_rcWindow.top, lone.top);
}

TEST(AutoArrange, ARowTooShortForTheOutputStartsTheNextBelowEveryFrameOfTheFirst)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Chain g;
    const int used = g.Wd(g.osc) + g.Wd(g.flt) + g.Wd(g.lfo);
    // Room for three frames only (the row width counts in tens of cells).
    Internals(g.w).m_iWidth = ((used + 9) / 10 * 10 + 5) * Graph::Cell();
    ASSERT_LT((Internals(g.w).m_iWidth / Graph::Cell()) / 10 * 10, used + g.Wd(g.Out()));
    g.w->SendCommand(kCmdAutoArrange);
    int bottom = 0;
    for (CBox* b : {g.osc, g.flt, g.lfo}) {
        EXPECT_EQ(g.Y(b), 0) << b->m_szName;
        bottom = std::max(bottom, g.F(b)->m_rcWindow.bottom);
    }
    EXPECT_EQ(g.X(g.Out()), 0);
    EXPECT_EQ(g.F(g.Out())->m_rcWindow.top, bottom);
}

TEST(AutoArrange, AWindowNarrowerThanTenCellsStartsARowPerFrame)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Chain g;
    Internals(g.w).m_iWidth = 9 * Graph::Cell();
    Internals(g.w).m_iHeight = 200 * Graph::Cell();
    g.w->SendCommand(kCmdAutoArrange);
    // No frame fits a row of no columns: the LFO set aside goes ahead of the first audio
    // frame already, then each frame takes a row of its own.
    int y = 0;
    for (CBox* b : {g.lfo, g.osc, g.flt, g.Out()}) {
        EXPECT_EQ(g.X(b), 0) << b->m_szName;
        EXPECT_EQ(g.Y(b), y) << b->m_szName;
        // A row begins below the whole frame above it, title bar included.
        EXPECT_EQ(g.F(b)->m_rcWindow.top, y * Graph::Cell()) << b->m_szName;
        y += g.Ht(b);
    }
    EXPECT_GT(g.Ht(g.osc), 0);
}

TEST(AutoArrange, NinetySevenFramesInANarrowWindowStayOnTheWindowPastTheLastTrackedRow)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    // Every category full, each box feeding the Output.
    const char* categories[] = {"Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator"};
    std::vector<CBox*> boxes;
    for (const char* c : categories)
        for (int i = 0; i < kMaxCategoryBoxes; i++) boxes.push_back(g.Add(c, nullptr));
    ASSERT_EQ(boxes.size(), 96u);
    // A chain: box k feeds box k + 1, the last feeds the Output.
    for (size_t k = 0; k + 1 < boxes.size(); k++) boxes[k + 1]->Connect(boxes[k], 1.0f);
    g.Out()->Connect(boxes.back(), 1.0f);
    g.Show();
    for (int width : {9, 30, 75}) {
        Internals(g.w).m_iWidth = width * Graph::Cell();
        Internals(g.w).m_iHeight = 37 * Graph::Cell();
        g.w->SendCommand(kCmdAutoArrange);
        for (int i = 0; i < g.w->m_iFrameCount; i++) {
            const CRect r = g.w->m_pFrames[i]->m_rcWindow;
            EXPECT_GE(r.left, 0);
            EXPECT_GE(r.top, 0);
            EXPECT_LE(r.left, Internals(g.w).m_iWidth - Graph::Cell()) << width;
            EXPECT_LE(r.top, Internals(g.w).m_iHeight - Graph::Cell()) << width;
        }
        // The first frame of the chain starts the layout at the top left.
        EXPECT_EQ(g.F(boxes[0])->m_rcWindow.left, 0) << width;
    }
}

// ---------------------------------------------------------------------------------------
// Remove Unused.

TEST(RemoveUnused, BridgesADisabledModuleDropsWhatNothingReachesAndKeepsAScopeOnAKeptFrame)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* osc = g.Add("Generator", "Osc 1");
    CBox* flt = g.Add("Filter", "SVF");
    CBox* amp = g.Add("Amplifier", "Amplifier");
    CBox* lone = g.Add("Generator", "Osc 1");
    CBox* loneFx = g.Add("Effect", nullptr);
    CBox* scope = g.Add("Controller", "Scope");
    CBox* scopeOnLone = g.Add("Controller", "Scope");
    CBox* lfo = g.Add("Modulator", "LFO");
    flt->Connect(osc, 0.5f);
    amp->Connect(flt, 0.75f);
    g.Out()->Connect(amp, 1.0f);
    loneFx->Connect(lone, 1.0f);
    scope->Connect(amp, 1.0f);
    scopeOnLone->Connect(lone, 1.0f);
    Modulate(g, amp, "Out", lfo, 0.5f);
    flt->Enable(false);
    g.Show();
    g.w->SendCommand(kCmdRemoveUnused);
    EXPECT_STREQ(Internals(g.w).m_pszLastHandler, "RemoveUnused");
    // Left: the oscillator, the amplifier, the LFO that modulates it, the scope on the
    // amplifier and the Output; the oscillator now feeds the amplifier directly at 1.0.
    EXPECT_EQ(g.w->m_iFrameCount, 5);
    EXPECT_EQ(g.p->m_iBoxCount[kCatGenerator], 1);
    EXPECT_EQ(g.p->m_iBoxCount[kCatFilter], 0);
    EXPECT_EQ(g.p->m_iBoxCount[kCatEffect], 0);
    EXPECT_EQ(g.p->m_iBoxCount[kCatController], 1);
    EXPECT_EQ(g.p->m_iBoxCount[kCatModulator], 1);
    CBox* amp1 = g.p->FindBox("Amplifier1");
    ASSERT_NE(amp1, nullptr);
    EXPECT_EQ(Inputs(amp1), "Generator1*1");
    EXPECT_EQ(Inputs(g.Out()), "Amplifier1*1");
    CBox* scope1 = g.p->FindBox("Controller1");
    ASSERT_NE(scope1, nullptr);
    EXPECT_EQ(Inputs(scope1), "Amplifier1*1");
    EXPECT_STREQ(scope1->m_pMachine->m_pszType, "Scope");
    // Every frame still shows a box of the patch, titled with its current name.
    for (int i = 0; i < g.w->m_iFrameCount; i++) {
        CBox* b = g.w->m_pFrames[i]->m_pBox;
        ASSERT_NE(b, nullptr);
        if (b != g.Out()) {
            EXPECT_STREQ(g.w->m_pFrames[i]->m_pCaption->m_pszTitle, b->m_szName);
        }
    }
    // A second run finds nothing more to remove, and the current box stays.
    std::snprintf(Internals(g.w).m_szCurrentBoxName, sizeof Internals(g.w).m_szCurrentBoxName, "Amplifier1");
    g.w->SendCommand(kCmdRemoveUnused);
    EXPECT_EQ(g.w->m_iFrameCount, 5);
    EXPECT_STREQ(Internals(g.w).m_szCurrentBoxName, "Amplifier1");
}

TEST(RemoveUnused, AChainBehindAnUnusedModuleGoesInRepeatedPassesAndTheOutputStays)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* a = g.Add("Generator", "Osc 1");
    CBox* b = g.Add("Filter", "SVF");
    CBox* c = g.Add("Effect", nullptr);
    b->Connect(a, 1.0f);
    c->Connect(b, 1.0f);
    // The Output is disabled too: it is never removed.
    g.Out()->Enable(false);
    g.Show();
    g.w->SendCommand(kCmdRemoveUnused);
    EXPECT_EQ(g.w->m_iFrameCount, 1);
    EXPECT_EQ(g.w->m_pFrames[0]->m_pBox, g.Out());
}

// ---------------------------------------------------------------------------------------
// Minimize All and Maximize All.

TEST(MinimizeAll, ClosesAndOpensEveryFrameAndWithShiftSetsTheDisplayStrips)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Graph g;
    CBox* osc = g.Add("Generator", "Osc 1");
    CBox* scope = g.Add("Controller", "Scope");
    CBox* lfo = g.Add("Modulator", "LFO");
    g.Out()->Connect(osc, 1.0f);
    g.Show();
    const int n = g.w->m_iFrameCount;
    ASSERT_EQ(n, 4);
    g.w->SendCommand(kCmdMinimizeAll);
    for (int i = 0; i < n; i++) {
        CFrame* f = g.w->m_pFrames[i];
        EXPECT_EQ(f->m_bMinimized, 1) << i;
        EXPECT_EQ(f->m_pBox->m_bPanelOpen, 0) << i;
        EXPECT_TRUE(MinimizeButton(f)) << i;
        int32_t s[2];
        CWindowComponent::FrameSize(f, s);
        EXPECT_EQ(s[1], Graph::Cell()) << i;
    }
    EXPECT_STREQ(g.F(g.Out())->m_pCaption->m_pszTitle, "Output");
    g.w->SendCommand(kCmdMaximizeAll);
    for (int i = 0; i < n; i++) {
        CFrame* f = g.w->m_pFrames[i];
        EXPECT_EQ(f->m_bMinimized, 0) << i;
        EXPECT_EQ(f->m_pBox->m_bPanelOpen, 1) << i;
        EXPECT_FALSE(MinimizeButton(f)) << i;
    }

    // With Shift: the strips, not the frames.
    g.rig.Root()->m_iModifiers = kModShift;
    g.F(lfo)->OnMinimize();   // the LFO's frame is closed
    ASSERT_EQ(lfo->m_bPanelOpen, 0);
    for (CBox* b : {osc, scope, lfo, g.Out()}) b->m_bEditorFlag2 = 1;
    g.w->SendCommand(kCmdMinimizeAll);
    EXPECT_EQ(osc->m_bEditorFlag2, 0);
    EXPECT_EQ(scope->m_bEditorFlag2, 1);
    EXPECT_EQ(lfo->m_bEditorFlag2, 0);
    EXPECT_EQ(lfo->m_bPanelOpen, 0);
    for (CBox* b : {osc, scope, lfo, g.Out()}) b->m_bEditorFlag2 = 0;
    scope->m_bEditorFlag2 = 1;
    g.w->SendCommand(kCmdMaximizeAll);
    EXPECT_EQ(osc->m_bEditorFlag2, 1);
    EXPECT_EQ(scope->m_bEditorFlag2, 0);
    EXPECT_EQ(lfo->m_bEditorFlag2, 0);   // closed frames are left alone
    EXPECT_EQ(lfo->m_bPanelOpen, 0);
    EXPECT_EQ(g.F(lfo)->m_bMinimized, 1);
    g.rig.Root()->m_iModifiers = 0;
}
