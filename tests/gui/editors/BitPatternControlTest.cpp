// The bit-pattern editor on a real "BitShuffle": reordering cells with the left button (and
// what the module then plays), stepping a cell's entry with the right button, the band of
// cells the mouse must hit, lost releases, and what a reorder looks like.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ControlRig.h"
#include "ModuleHarness.h"
#include "gui/editors/BitPatternControl.h"
#include "modules/effects-dynamics/BitMangler.h"

using namespace controltest;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr int kCellW = 20;

struct BitRig {
    CBitMangler module;
    int width = 0;
    std::unique_ptr<ControlRig<CBitPatternControl>> rig;

    explicit BitRig(uint32_t entry5 = kTheme[5])
    {
        width = 16 * kCellW + 2 * LayoutUnit(4);
        rig.reset(new ControlRig<CBitPatternControl>(
            width, 80, [this](CWindowPanel* p) { return new CBitPatternControl(20, 30, width, 80, 6300, p); },
            entry5));
        c()->SetModuleTables(module.m_iPattern, module.m_iWords);
        rig->panel->read = [this] { return MapText(); };
    }
    CBitPatternControl* c() const { return rig->control; }
    // The x at the middle of cell i (cell 0 at the right end).
    int CellX(int i) const { return width - LayoutUnit(4) - kCellW * i - kCellW / 2; }
    std::string MapText() const
    {
        std::string s;
        for (int j = 0; j < 16; j++) s += std::to_string(c()->m_iMap[j]) + (j < 15 ? "," : "");
        return s;
    }
};

// A slow full-scale sine (a ramp up and down through every code) through a "BitShuffle" at
// full depth; the harness takes the module and gives it back.
std::vector<float> Shuffled(CBitMangler* m)
{
    ModuleHarness h(m);
    h.Set("Bits", 1.0f);
    h.Set("Dither", 0.0f);
    h.Set("Amount", 1.0f);
    h.Set("Gain", 1.0f);
    Signal ramp = Signal::Sine(43.0, 0.95f);   // a slow sine sweeps every code of the range
    h.SetInput(ramp);
    h.Render(8);
    h.Release();
    return h.Left();
}

}   // namespace

TEST(BitPatternControl, DroppingCellZeroOnCellThreeReordersTheModulesMap)
{
    BitRig r;
    r.rig->Mouse(kMouseLBDN, r.CellX(0), 40);
    EXPECT_EQ(r.c()->m_iReorderSource, 0);
    EXPECT_EQ(r.rig->root.m_pCaptured, r.c());
    r.rig->Mouse(kMouseMMOV, r.CellX(2), 42, kMouseButtonHeld);
    r.rig->Mouse(kMouseMMOV, r.CellX(3), 42, kMouseButtonHeld);
    r.rig->Mouse(kMouseLBUP, r.CellX(3), 42);

    const int expected[16] = {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int j = 0; j < 16; j++) {
        EXPECT_EQ(r.c()->m_iMap[j], expected[j]) << j;
        EXPECT_EQ(r.module.m_iPattern[j], expected[j]) << j;
    }
    EXPECT_EQ(r.module.m_iWords[0], 65538);   // bit 1 moves down one place
    EXPECT_EQ(r.module.m_iWords[3], -196607);   // bit 0 moves up three places
    for (int j = 4; j < 16; j++) EXPECT_EQ(r.module.m_iWords[j], 1 << j) << j;   // unchanged: no shift
    EXPECT_EQ(r.c()->m_iReorderSource, -1);
    EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
    // One notification, on the release, and the owner already sees the new map.
    ASSERT_EQ(r.rig->panel->notes.size(), 1u);
    EXPECT_TRUE(r.rig->panel->notes[0].release);
    EXPECT_EQ(r.rig->panel->notes[0].seen, "1,2,3,0,4,5,6,7,8,9,10,11,12,13,14,15");

    // The module now plays the shuffle of the new map: the same as a module given that map
    // through its own rule, and not the plain bit-depth reduction of the identity.
    CBitMangler* edited = new CBitMangler;
    for (int j = 0; j < 16; j++) {
        edited->m_iPattern[j] = r.module.m_iPattern[j];
        edited->m_iWords[j] = r.module.m_iWords[j];
    }
    CBitMangler* reference = new CBitMangler;
    reference->SetPattern(expected);
    CBitMangler* identity = new CBitMangler;
    const std::vector<float> a = Shuffled(edited), b = Shuffled(reference), c = Shuffled(identity);
    delete edited;
    delete reference;
    delete identity;
    ASSERT_EQ(a.size(), b.size());
    size_t same = 0, differ = 0;
    for (size_t i = 0; i < a.size(); i++) {
        same += a[i] == b[i];
        differ += a[i] != c[i];
    }
    EXPECT_EQ(same, a.size());
    EXPECT_GT(differ, a.size() / 2);
    // A sample worked out by hand: code bits 0..3 become bits 3, 0, 1, 2.
    EXPECT_EQ(CBitMangler::Shuffle(0x1, r.module.m_iWords, 16), 0x8);
    EXPECT_EQ(CBitMangler::Shuffle(0x6, r.module.m_iWords, 16), 0x3);
}

TEST(BitPatternControl, ReorderingMovesTheEntriesBetweenTowardTheSource)
{
    struct Case {
        int from, to;
        const char* map;
    };
    const Case cases[] = {
        {3, 0, "3,0,1,2,4,5,6,7,8,9,10,11,12,13,14,15"},
        {15, 14, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,15,14"},
        {5, 5, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"},
        {0, 15, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0"},
    };
    for (const Case& k : cases) {
        BitRig r;
        r.rig->Mouse(kMouseLBDN, r.CellX(k.from), 40);
        r.rig->Mouse(kMouseLBUP, r.CellX(k.to), 40);
        EXPECT_EQ(r.MapText(), k.map) << k.from << " -> " << k.to;
        for (int j = 0; j < 16; j++)
            EXPECT_EQ(r.module.m_iWords[j], CBitPatternControl::WordOf(r.c()->m_iMap[j], j)) << j;
    }
}

TEST(BitPatternControl, RightDragStepsTheEntryEveryFivePixels)
{
    // 12 pixels up in one move: two steps.
    {
        BitRig r;
        r.c()->m_iMap[4] = 4;
        r.rig->Mouse(kMouseRBDN, r.CellX(4), 50);
        r.rig->Mouse(kMouseMMOV, r.CellX(4), 38);   // right drags move without a button flag
        EXPECT_EQ(r.c()->m_iMap[4], 6);
        EXPECT_EQ(r.module.m_iPattern[4], 6);
        EXPECT_EQ(r.module.m_iWords[4], CBitPatternControl::WordOf(6, 4));
        r.rig->Mouse(kMouseRBUP, r.CellX(4), 38);
        EXPECT_EQ(r.c()->m_iValueCell, -1);
        EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
        ASSERT_EQ(r.rig->panel->notes.size(), 2u);
        EXPECT_FALSE(r.rig->panel->notes[0].release);
        EXPECT_EQ(r.rig->panel->notes[0].seen, "0,1,2,3,6,5,6,7,8,9,10,11,12,13,14,15");
        EXPECT_TRUE(r.rig->panel->notes[1].release);
    }
    // The same 12 pixels one at a time: a step at the 5th and at the 10th pixel only.
    {
        BitRig r;
        r.rig->Mouse(kMouseRBDN, r.CellX(4), 50);
        std::vector<int> values;
        for (int px = 1; px <= 12; px++) {
            r.rig->Mouse(kMouseMMOV, r.CellX(4), 50 - px);
            values.push_back(r.c()->m_iMap[4]);
        }
        EXPECT_EQ(values, (std::vector<int>{4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6}));
        r.rig->Mouse(kMouseRBUP, r.CellX(4), 38);
    }
    // Held to 0..15 at both ends.
    struct Case {
        int cell, dy, expected;
    };
    for (const Case k : {Case{2, 200, 0}, Case{2, -200, 15}, Case{15, -10, 15}, Case{0, 9, 0}}) {
        BitRig r;
        r.rig->Mouse(kMouseRBDN, r.CellX(k.cell), 50);
        r.rig->Mouse(kMouseMMOV, r.CellX(k.cell), 50 + k.dy);
        EXPECT_EQ(r.c()->m_iMap[k.cell], k.expected) << k.cell << " " << k.dy;
        EXPECT_EQ(r.module.m_iPattern[k.cell], k.expected);
        r.rig->Mouse(kMouseRBUP, 0, 0);
    }
}

TEST(BitPatternControl, OnlyTheBandOfCellsTakesPresses)
{
    BitRig r;
    // Above and below the band (10 pixels inside the control's edges): nothing starts.
    for (int y : {0, 9, 71, 79}) {
        r.rig->Mouse(kMouseLBDN, r.CellX(2), y);
        EXPECT_EQ(r.c()->m_iReorderSource, -1) << y;
        r.rig->Mouse(kMouseRBDN, r.CellX(2), y);
        EXPECT_EQ(r.c()->m_iValueCell, -1) << y;
        EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
    }
    // Within it, points beyond the ends take the end cells.
    EXPECT_EQ(r.c()->CellAt(CPoint{-500, 40}), 15);
    EXPECT_EQ(r.c()->CellAt(CPoint{5000, 40}), 0);
    EXPECT_EQ(r.c()->CellAt(CPoint{r.CellX(7), 10}), 7);
    EXPECT_EQ(r.c()->CellAt(CPoint{r.CellX(7), 70}), 7);
    // A release outside the band drops nothing.
    r.rig->Mouse(kMouseLBDN, r.CellX(1), 40);
    r.rig->Mouse(kMouseLBUP, r.CellX(6), 75);
    EXPECT_EQ(r.MapText(), "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
    EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
    // The cell count is held to 1..16; fewer cells cover the same width.
    for (int n : {-3, 0, 1, 8, 16, 17, 1000}) {
        r.c()->SetCellCount(n);
        const int held = n < 1 ? 1 : n > 16 ? 16 : n;
        EXPECT_EQ(r.c()->m_iCellCount, held);
        EXPECT_EQ(r.c()->CellAt(CPoint{0, 40}), held - 1);
        EXPECT_EQ(r.c()->CellAt(CPoint{r.width, 40}), 0);
    }
}

TEST(BitPatternControl, AnEntryOutsideTheBitsStaysWithoutABit)
{
    BitRig r;
    int pattern[16];
    for (int j = 0; j < 16; j++) pattern[j] = j;
    pattern[9] = 40;   // as a damaged patch may hold it: the module keeps no bit there
    r.module.SetPattern(pattern);
    ASSERT_EQ(r.module.m_iPattern[9], CBitMangler::kNoBit);
    r.c()->SetModuleTables(r.module.m_iPattern, r.module.m_iWords);
    EXPECT_EQ(r.c()->m_iMap[9], CBitPatternControl::kNoBit);
    // Another cell edited: the entry is written back with the module's rule.
    r.rig->Mouse(kMouseLBDN, r.CellX(0), 40);
    r.rig->Mouse(kMouseLBUP, r.CellX(1), 40);
    EXPECT_EQ(r.module.m_iPattern[9], CBitMangler::kNoBit);
    EXPECT_EQ(r.module.m_iWords[9], 0);
    EXPECT_EQ(r.module.m_iPattern[0], 1);
    // Dragged with the right button it becomes a real bit again.
    r.rig->Mouse(kMouseRBDN, r.CellX(9), 40);
    r.rig->Mouse(kMouseMMOV, r.CellX(9), 35);
    EXPECT_EQ(r.module.m_iPattern[9], 0);
    EXPECT_EQ(r.module.m_iWords[9], CBitPatternControl::WordOf(0, 9));
    r.rig->Mouse(kMouseRBUP, r.CellX(9), 35);
}

TEST(BitPatternControl, LostReleasesAndLeavingEndTheDrag)
{
    {
        // A move without the held button ends a reorder where the pointer is.
        BitRig r;
        r.rig->Mouse(kMouseLBDN, r.CellX(0), 40);
        r.rig->Mouse(kMouseMMOV, r.CellX(2), 40, 0);
        EXPECT_EQ(r.c()->m_iReorderSource, -1);
        EXPECT_EQ(r.MapText(), "1,2,0,3,4,5,6,7,8,9,10,11,12,13,14,15");
        EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
        ASSERT_EQ(r.rig->panel->notes.size(), 1u);
        EXPECT_TRUE(r.rig->panel->notes[0].release);
    }
    for (bool right : {false, true}) {
        BitRig r;
        r.rig->Mouse(right ? kMouseRBDN : kMouseLBDN, r.CellX(0), 40);
        r.rig->Mouse(kMouseMMOV, r.CellX(1), 40, right ? 0u : uint32_t(kMouseButtonHeld));
        r.rig->root.BroadcastMouseLeave();
        EXPECT_EQ(r.c()->m_iReorderSource, -1);
        EXPECT_EQ(r.c()->m_iValueCell, -1);
        EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
        ASSERT_FALSE(r.rig->panel->notes.empty());
        EXPECT_TRUE(r.rig->panel->notes.back().release);
    }
}

TEST(BitPatternControl, APressDuringADragLeavesItToItsRelease)
{
    struct Case {
        uint32_t first, second;
        int secondY;
    };
    for (const Case k : {Case{kMouseLBDN, kMouseLBDN, -60}, Case{kMouseLBDN, kMouseRBDN, 40},
                         Case{kMouseRBDN, kMouseRBDN, 200}, Case{kMouseRBDN, kMouseLBDN, 40}}) {
        BitRig r;
        const bool left = k.first == kMouseLBDN;
        r.rig->Mouse(k.first, r.CellX(0), 40);
        r.rig->Mouse(k.second, r.CellX(2), k.secondY);   // captured: it reaches the control
        EXPECT_EQ(r.c()->m_iReorderSource, left ? 0 : -1);
        EXPECT_EQ(r.c()->m_iValueCell, left ? -1 : 0);
        EXPECT_EQ(r.rig->root.m_pCaptured, r.c());
        r.rig->Mouse(left ? kMouseLBUP : kMouseRBUP, r.CellX(1), 40);
        EXPECT_EQ(r.rig->root.m_pCaptured, nullptr);
        EXPECT_EQ(r.rig->root.m_iCaptureCount, 0);
        EXPECT_EQ(r.c()->m_iReorderSource, -1);
        EXPECT_EQ(r.c()->m_iValueCell, -1);
    }
}

TEST(BitPatternControl, TheBitMapControlNeitherRedrawsOnTheTick)
{
    BitRig r;
    r.c()->m_bDirty = false;
    r.c()->OnIdle();
    EXPECT_FALSE(r.c()->m_bDirty);
}

TEST(BitPatternControl, AReorderShowsTheDraggedCellOnTopAndTheLandingCellLit)
{
    BitRig r;
    CBitPatternControl* c = r.c();
    auto render = [&] {
        r.rig->surface.FillRect(0, 0, r.width, 80, 0xFF00FF);
        c->Render(r.rig->surface);
    };
    const uint32_t cell = kTheme[1], lit = kTheme[2], outline = kTheme[0];
    render();
    // At rest: every cell in the cell colour, outlined, inside the band only.
    for (int i = 0; i < 16; i++) EXPECT_EQ(r.rig->At(r.CellX(i) - 6, 20), cell) << i;
    EXPECT_EQ(r.rig->At(r.CellX(3), 5), kTheme[0]);
    EXPECT_EQ(r.rig->At(r.CellX(3), 74), kTheme[0]);
    EXPECT_EQ(r.rig->At(r.CellX(3), 10), outline);
    EXPECT_EQ(r.rig->Count(lit), 0);

    // Cell 0 picked up and held over cell 5 (between its middle and its left edge).
    r.rig->Mouse(kMouseLBDN, r.CellX(0), 40);
    const int holdX = r.CellX(5) - 3;
    r.rig->Mouse(kMouseMMOV, holdX, 40, kMouseButtonHeld);
    render();
    // The landing cell is lit where the dragged cell does not cover it ...
    EXPECT_EQ(r.rig->At(r.CellX(5) + 8, 20), lit);
    // ... the dragged cell, as wide as a cell, is centred on the pointer and drawn over cells 5
    // and 6 ...
    const int left = holdX - kCellW / 2;
    EXPECT_EQ(r.rig->At(left + 2, 20), lit);
    EXPECT_EQ(r.rig->At(left + kCellW - 2, 20), lit);
    EXPECT_EQ(r.rig->At(left - 1, 30), outline);
    EXPECT_EQ(r.rig->At(left + kCellW, 30), outline);
    // ... and the others keep the cell colour.
    for (int i : {0, 1, 4, 7, 15}) EXPECT_EQ(r.rig->At(r.CellX(i) + 6, 20), cell) << i;
    r.rig->Mouse(kMouseLBUP, holdX, 40);
    render();
    EXPECT_EQ(r.rig->Count(lit), 0);
}

TEST(BitPatternControl, CellsFadeTowardTheGradientEndWhenTheSkinHasOne)
{
    BitRig r(0x000000);
    r.c()->Render(r.rig->surface);
    const int x = r.CellX(6);
    const uint32_t high = r.rig->At(x - 6, 11);   // the first row inside the outline
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(int((high >> shift) & 0xFF), int((kTheme[1] >> shift) & 0xFF), 6) << shift;
    const uint32_t low = r.rig->At(x - 6, 68);
    EXPECT_LT(low & 0xFF, 0x10u);   // near black at the bottom
    EXPECT_LT((low >> 8) & 0xFF, 0x10u);
}
