// The window tree, message maps, the root window's dirty list, capture, hover and wheel, and
// popup menus.
#include <gtest/gtest.h>

#include <memory>

#include "WindowRig.h"

namespace {

TEST(MessageMap, DerivedEntryWinsAndFirstMatchInATable)
{
    RootRig rig(100, 100);
    DerivedProbe w;
    w.Create("probe", "", 0, CRect{0, 0, 10, 10}, &rig.root, 0);
    struct Case {
        uint32_t id;
        int handled;
        const char* ran;
    } cases[] = {
        {100, 1, "B"},   // the derived class's entry beats its base's
        {150, 1, "range 150"},   // base table: range entry
        {250, 1, "range 250"},
        {300, 0, ""},   // no map holds it
        {0, 0, ""},   // the terminator never matches
    };
    for (const Case& c : cases) {
        w.commands.clear();
        EXPECT_EQ(CCmdTarget::DispatchCommand(&w, c.id), c.handled) << c.id;
        EXPECT_EQ(w.commands.empty() ? std::string() : w.commands[0], c.ran) << c.id;
    }
    ProbeWindow base;
    base.Create("probe", "", 0, CRect{0, 0, 10, 10}, &rig.root, 0);
    EXPECT_EQ(CCmdTarget::DispatchCommand(&base, 100), 1);
    ASSERT_EQ(base.commands.size(), 1u);
    EXPECT_EQ(base.commands[0], "A");   // single entry listed before the range that also holds 100
    // An explicit start map skips the derived one.
    w.commands.clear();
    EXPECT_EQ(CCmdTarget::DispatchCommand(&w, 100, &ProbeWindow::messageMap), 1);
    EXPECT_EQ(w.commands[0], "A");
}

TEST(Mouse, TopMostChildFirstEdgesInclusiveAndFallThrough)
{
    RootRig rig(200, 100);
    ProbeWindow* a = rig.Add(&rig.root, CRect{0, 0, 100, 50});
    ProbeWindow* b = rig.Add(&rig.root, CRect{50, 0, 150, 50});
    struct Case {
        int x, y;   // GUI pixels from the top left
        ProbeWindow* hit;
        const char* local;
    } cases[] = {
        {60, 10, b, "LBDN 0 (10, 10)"},   // overlap: the later child
        {150, 50, b, "LBDN 0 (100, 50)"},   // right and bottom edges count as inside
        {20, 10, a, "LBDN 0 (20, 10)"},
        {180, 80, nullptr, ""},
    };
    for (const Case& c : cases) {
        a->events.clear();
        b->events.clear();
        rig.root.OnShellMouse(kMouseLBDN, 0, CPoint{c.x, 100 - c.y});
        ProbeWindow* other = c.hit == a ? b : a;
        if (c.hit) {
            ASSERT_EQ(c.hit->events.size(), 1u) << c.x;
            EXPECT_EQ(c.hit->events[0], c.local);
        }
        EXPECT_TRUE(other->events.empty()) << c.x;
    }
    // Control and Shift of the modifier word become mouse flags 8 and 4.
    rig.root.m_iModifiers = kModControl | kModShift;
    a->events.clear();
    rig.root.OnShellMouse(kMouseLBDN, 0, CPoint{20, 90});
    EXPECT_EQ(a->events[0], "LBDN 12 (20, 10)");
    // Codes outside the ten are refused.
    EXPECT_EQ(a->Mouse(FourCC('X', 'X', 'X', 'X'), 0, CPoint{1, 1}), 0);
    delete a;
    delete b;
}

TEST(Mouse, CapturedWindowGetsFarEventsWithTheCaptureFlag)
{
    RootRig rig(400, 300);
    ProbeWindow* panel = rig.Add(&rig.root, CRect{100, 100, 300, 200});
    ProbeWindow* knob = rig.Add(panel, CRect{10, 10, 30, 30});
    ProbeWindow* other = rig.Add(&rig.root, CRect{0, 0, 50, 50});
    knob->SetCapture();
    rig.root.OnShellMouse(kMouseLBUP, 0, CPoint{5, 300 - 5});   // over `other`, far from the knob
    ASSERT_EQ(knob->events.size(), 1u);
    EXPECT_EQ(knob->events[0], "LBUP 256 (-105, -105)");
    EXPECT_TRUE(other->events.empty());
    EXPECT_EQ(knob->ReleaseCapture(), 1);
    EXPECT_EQ(knob->ReleaseCapture(), 0);
    // A 17th capture is ignored; the stack stays within its 16 entries.
    for (int i = 0; i < 17; ++i) (i < 16 ? knob : other)->SetCapture();
    EXPECT_EQ(rig.root.m_iCaptureCount, 16);
    EXPECT_EQ(rig.root.m_pCaptured, knob);
    // A destroyed window leaves the capture stack and the hover pointer.
    rig.root.m_pHover = knob;
    delete knob;
    EXPECT_EQ(rig.root.m_iCaptureCount, 0);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_EQ(rig.root.m_pHover, nullptr);
    EXPECT_EQ(panel->m_pFirstChild, nullptr);
    delete other;
    delete panel;
}

TEST(Mouse, HoverIsTheLastWindowWhoseMouseRanAndALeavingMoveClearsIt)
{
    RootRig rig(200, 100);
    ProbeWindow* a = rig.Add(&rig.root, CRect{10, 10, 50, 50});
    ProbeWindow* b = rig.Add(&rig.root, CRect{100, 10, 150, 50});
    rig.root.OnShellMouse(kMouseMMOV, 0, CPoint{20, 100 - 20});
    EXPECT_EQ(rig.root.m_pHover, a);   // b was offered the move first, a last
    // The wheel goes to the hover window, with a signed 16-bit delta.
    rig.root.MouseWheel(0, 0xFF88);
    EXPECT_EQ(a->events.back(), "WEEL 0 -120");
    // Leaving a onto a window that never hovers: the hover window is cleared.
    b->m_bNoHover = true;
    rig.root.OnShellMouse(kMouseMMOV, 0, CPoint{120, 100 - 20});
    EXPECT_EQ(rig.root.m_pHover, nullptr);
    // Without a hover window the wheel goes to the root's first child.
    rig.root.MouseWheel(0, 120);
    EXPECT_EQ(a->events.back(), "WEEL 0 120");
    delete b;
    delete a;
}

TEST(DirtyList, MergesTouchingRectanglesAndFlushesScaledAndFlipped)
{
    RootRig rig(100, 100, 512);
    rig.root.AddDirtyRect(CRect{10, 20, 30, 40}, nullptr);
    rig.root.FlushDirtyRects();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "Invalidate 20 120 40 40");
    // Sharing an edge merges; three apart rectangles bridged by a fourth collapse into one.
    struct Case {
        std::vector<CRect> adds;
        int count;
        CRect first;
    } cases[] = {
        {{{0, 0, 10, 10}, {10, 0, 20, 10}}, 1, {0, 0, 20, 10}},
        {{{0, 0, 5, 5}, {20, 0, 25, 5}, {40, 0, 45, 5}, {0, 2, 45, 3}}, 1, {0, 0, 45, 5}},
        {{{0, 0, 5, 5}, {7, 7, 9, 9}}, 2, {0, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        rig.root.m_iRectCount = 0;
        for (const CRect& r : c.adds) rig.root.AddDirtyRect(r, nullptr);
        ASSERT_EQ(rig.root.m_iRectCount, c.count);
        const CRect& f = rig.root.m_pRects[0];
        EXPECT_EQ(f.left, c.first.left);
        EXPECT_EQ(f.right, c.first.right);
        EXPECT_EQ(f.bottom, c.first.bottom);
    }
}

TEST(DirtyList, AFullListStillCoversANewRectangle)
{
    RootRig rig(2000, 2000);
    rig.root.m_iRectCount = 0;
    for (int i = 0; i < kMaxDirtyRects; ++i)
        rig.root.AddDirtyRect(CRect{(i % 16) * 100, (i / 16) * 100, (i % 16) * 100 + 5, (i / 16) * 100 + 5}, nullptr);
    ASSERT_EQ(rig.root.m_iRectCount, kMaxDirtyRects);
    rig.root.AddDirtyRect(CRect{1900, 1900, 1950, 1950}, nullptr);
    ASSERT_LE(rig.root.m_iRectCount, kMaxDirtyRects);
    bool covered = false;
    for (int i = 0; i < rig.root.m_iRectCount; ++i) {
        const CRect& e = rig.root.m_pRects[i];
        covered |= e.left <= 1900 && e.top <= 1900 && e.right >= 1950 && e.bottom >= 1950;
    }
    EXPECT_TRUE(covered);
}

TEST(DirtyList, ChildRectanglesReachTheRootInRootCoordinates)
{
    RootRig rig(300, 300);
    ProbeWindow* panel = rig.Add(&rig.root, CRect{100, 50, 200, 150});
    ProbeWindow* child = rig.Add(panel, CRect{10, 20, 30, 40});
    rig.root.m_iRectCount = 0;
    CRect r = {1, 2, 3, 4};
    child->InvalidateRect(&r);
    ASSERT_EQ(rig.root.m_iRectCount, 1);
    EXPECT_EQ(rig.root.m_pRects[0].left, 111);
    EXPECT_EQ(rig.root.m_pRects[0].top, 72);
    delete child;
    delete panel;
}

TEST(Tree, BringToTopAndSetWindowPos)
{
    RootRig rig(300, 300);
    ProbeWindow* a = rig.Add(&rig.root, CRect{0, 0, 10, 10});
    ProbeWindow* b = rig.Add(&rig.root, CRect{0, 0, 10, 10});
    rig.root.m_iRectCount = 0;
    b->BringToTop();   // already the last child: nothing, not even an invalidation
    EXPECT_EQ(rig.root.m_iRectCount, 0);
    a->BringToTop();
    EXPECT_EQ(rig.root.m_pFirstChild, b);
    EXPECT_EQ(b->m_pNext, a);
    EXPECT_GT(rig.root.m_iRectCount, 0);
    // The last child keeps its place: the rectangle is stored, nothing is invalidated.
    rig.root.m_iRectCount = 0;
    a->m_bDirty = false;
    a->SetWindowPos(nullptr, 20, 30, 40, 50, 0);
    EXPECT_EQ(a->m_rcWindow.left, 20);
    EXPECT_EQ(a->m_rcWindow.bottom, 80);
    EXPECT_EQ(rig.root.m_iRectCount, 0);
    EXPECT_FALSE(a->m_bDirty);
    // Before b: moved in the list, invalidated.
    a->SetWindowPos(b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(rig.root.m_pFirstChild, a);
    EXPECT_TRUE(a->m_bDirty);
    EXPECT_EQ(a->m_rcClient.right, 40);
    delete a;
    delete b;
}

TEST(PopupMenu, PointScaledFlippedAndDismissalDispatches65535)
{
    RootRig rig(1000, 750, 384);
    ProbeWindow* w = rig.Add(&rig.root, CRect{100, 200, 300, 400});
    w->AppendMenuItem("One", 100);
    g_calls.clear();
    g_menuAnswer = -1;
    EXPECT_EQ(w->OnRButtonDown(0, CPoint{10, 20}), -1);
    EXPECT_EQ(w->m_ptLastMenu.x, 10);
    EXPECT_EQ(w->m_ptLastMenu.y, 20);
    ASSERT_GE(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "ClientToScreen 165 795");
    ASSERT_EQ(w->commands.size(), 1u);
    EXPECT_EQ(w->commands[0], "65535");
    // A chosen id reaches the owner's map.
    g_menuAnswer = 0x10000 + 250;   // only the low 16 bits are dispatched
    w->commands.clear();
    EXPECT_EQ(w->OnRButtonDown(0, CPoint{1, 1}), 0x10000 + 250);
    EXPECT_EQ(w->commands[0], "range 250");
    delete w;
}

TEST(PopupMenu, EmptyMenuShowsNothingButKeepsThePoint)
{
    RootRig rig(100, 100);
    ProbeWindow* w = rig.Add(&rig.root, CRect{0, 0, 50, 50});
    w->ClearMenu();   // builder made, no native menu
    g_calls.clear();
    EXPECT_EQ(w->OnRButtonDown(0, CPoint{7, 8}), 0);
    EXPECT_EQ(w->m_ptLastMenu.x, 7);
    for (const std::string& c : g_calls) EXPECT_NE(c, "CreateMenu");
    delete w;
}

TEST(PopupMenu, TextsCutAt63AndItemsStopAt268)
{
    RootRig rig(100, 100);
    ProbeWindow owner;
    owner.Create("probe", "", 0, CRect{0, 0, 10, 10}, &rig.root, 0);
    std::unique_ptr<CPopupMenu> menu(new CPopupMenu(&owner));
    const std::string seventy(70, 'x');
    g_calls.clear();
    EXPECT_TRUE(menu->AppendMenuItem(seventy.c_str(), 1));
    EXPECT_EQ(std::string(menu->ItemText(0)), std::string(63, 'x'));
    EXPECT_EQ(g_calls.back(), "AddMenuItem " + seventy + " 1");   // the shell sees the whole text
    for (int i = 1; i < 300; ++i) menu->AppendMenuItem("item", uint32_t(i));
    EXPECT_EQ(menu->m_iCount, kMaxPopupItems);
    EXPECT_FALSE(menu->AppendMenuItem("one more", 999));
    menu.reset();
    EXPECT_EQ(g_calls.back(), "DestroyMenu");
}

TEST(Root, ResizeWithSameValuesOnlyTellsTheShell)
{
    RootRig rig(100, 80);
    ProbeWindow* w = rig.Add(&rig.root, CRect{0, 0, 10, 10});
    g_calls.clear();
    rig.root.Resize(100, 80, 256, false);
    EXPECT_EQ(g_calls, std::vector<std::string>{"Resize 100 80 256"});
    EXPECT_EQ(rig.root.m_pFirstChild, w);
    rig.root.Resize(200, 80, 256, false);
    EXPECT_EQ(rig.root.m_iWidth, 200);
    EXPECT_EQ(rig.root.m_pTarget->m_iWidth, 200);
    EXPECT_EQ(rig.root.m_pFirstChild, nullptr);   // starts again without children
    w->m_pRoot = nullptr;
    delete w;
}

}   // namespace
