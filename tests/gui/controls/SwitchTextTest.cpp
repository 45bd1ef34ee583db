// Switches, text lines, menus and combos.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ControlRig.h"
#include "Param.h"
#include "gui/Controls.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

// Drives the switch, text, menu, popup and combo controls by calling their mouse and idle handlers
// directly, then checks their fields, their painted pixels and the notifications they send. Answer
// is the callback target that collects those notifications, and the control under test reads its
// return value back. The tests build a Rig first, because its panel and window are passed to the
// control constructors and its root shows who holds the mouse capture. Pictures and fonts are
// handed over by address, so they are declared ahead of the controls that use them. Time-dependent
// behaviour follows g_lGuiClockMs, which the tests set themselves, so nothing waits.
class Answer : public CMyCallbackClass {
public:
    int OnCallback(int id, int) override
    {
        ids.push_back(id);
        // The result matters to a momentary switch: 0 lets it spring back on release, 1 keeps it
        // pressed.
        return answer;
    }
    std::vector<int> ids;
    int answer = 0;
};

}   // namespace

TEST(Switch, PressesAndReleases)
{
    Rig rig;
    Strip strip(10, 8, 4);
    struct Step {
        char what;   // 'd' left down, 'u' left up, 'D' right down, 'U' right up, 'c' double click
        int x, y;
        int frame;   // frame after the step
        int notes;   // notifications so far
    };
    // A press changes the frame at once, but the notification comes with the release. The toggle
    // runs 0, 1 (down), 1 (up, first note), 0 (down), 0 (up, second note). The hit-test rows fix
    // the limits for the 10 x 8 picture: x = 10, y = 8 still counts as inside, x = 11 does not.
    struct Case {
        const char* name;
        int style;
        int answer;
        std::vector<Step> steps;
    } cases[] = {
        {"toggle", 0, 0, {{'d', 1, 1, 1, 0}, {'u', 1, 1, 1, 1}, {'d', 1, 1, 0, 1}, {'u', 1, 1, 0, 2}}},
        {"momentary", SWITCH_MOMENTARY, 0, {{'d', 1, 1, 1, 0}, {'u', 1, 1, 0, 1}, {'c', 1, 1, 0, 1}}},
        {"momentary kept by its owner", SWITCH_MOMENTARY, 1, {{'d', 1, 1, 1, 0}, {'u', 1, 1, 1, 1}}},
        {"hit test outside", SWITCH_HITTEST, 0, {{'d', 11, 0, 0, 0}, {'u', 11, 0, 0, 0}}},
        {"hit test on the far edges", SWITCH_HITTEST, 0, {{'d', 10, 8, 1, 0}, {'u', 10, 8, 1, 1}}},
        {"right button only",
         SWITCH_RIGHT_BUTTON,
         0,
         {{'d', 1, 1, 0, 0}, {'u', 1, 1, 0, 0}, {'c', 1, 1, 0, 0}, {'D', 1, 1, 1, 0}, {'U', 1, 1, 1, 1}}},
        {"double click of a toggle presses", 0, 0, {{'c', 1, 1, 1, 0}, {'u', 1, 1, 1, 1}}},
    };
    for (const Case& k : cases) {
        // A fresh owner and switch for each case, so frame and note count start from 0 and no case
        // depends on the one before.
        Answer owner;
        owner.answer = k.answer;
        CSwitchControl sw(5, 5, 0, k.style, &strip.pic, 6151, rig.panel);
        EXPECT_EQ(sw.m_rcClient.right, 10);
        sw.m_pOwner = nullptr;
        sw.m_pCallbackTarget = &owner;
        for (const Step& s : k.steps) {
            const CPoint p = {s.x, s.y};
            if (s.what == 'd') sw.OnLButtonDown(0, p);
            if (s.what == 'u') sw.OnLButtonUp(0, p);
            if (s.what == 'D') sw.OnRButtonDown(0, p);
            if (s.what == 'U') sw.OnRButtonUp(0, p);
            if (s.what == 'c') sw.OnLButtonDblClk(0, p);
            EXPECT_EQ(sw.m_iFrame, s.frame) << k.name << " step " << s.what;
            EXPECT_EQ(int(owner.ids.size()), s.notes) << k.name << " step " << s.what;
        }
        // Whatever the sequence was, including presses that were refused, no control may still
        // hold the mouse at its end.
        EXPECT_EQ(rig.root.m_pCaptured, nullptr) << k.name;
    }
    // A disabled switch ignores presses.
    CSwitchControl off(5, 5, 0, 0, &strip.pic, 6151, rig.panel);
    off.m_bInputEnabled = false;
    off.OnLButtonDown(0, CPoint{1, 1});
    // Neither the frame nor the capture may change: a capture taken here would have no release to
    // end it.
    EXPECT_EQ(off.m_iFrame, 0);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
}

TEST(Switch, PaintsItsFrameOrTheAlternative)
{
    Rig rig;
    Strip strip(6, 6, 4);
    // The third argument is the starting frame, so the first paint shows frame 2 of the strip.
    CSwitchControl sw(0, 0, 2, 0, &strip.pic, 6151, rig.panel);
    CPixelBlock block;
    PaintAlone(&sw, block);
    EXPECT_EQ(Pixel(block, 2, 2), StripColor(2));
    sw.SetAltState(3);
    PaintAlone(&sw, block);
    EXPECT_EQ(Pixel(block, 2, 2), StripColor(3));
    // Setting a normal state ends the alternative one: frame 1 is painted, not the 3 set before.
    sw.SetState(1);
    PaintAlone(&sw, block);
    EXPECT_EQ(Pixel(block, 2, 2), StripColor(1));
    // Framed and taller than wide: nothing.
    CSwitchControl tall(0, 0, 4, 9, 0, SWITCH_FRAMED, &strip.pic, 6151, rig.panel);
    PaintAlone(&tall, block);
    // White is what the block holds where the control painted nothing.
    EXPECT_EQ(Pixel(block, 2, 2), 0xFFFFFFu);
}

namespace {

// A font of 87 glyphs of 4 x 6; glyph g paints StripColor(g, 9).
struct Font : Strip {
    // The last argument must stay equal to the second argument of StripColor in the pixel checks
    // below.
    Font() : Strip(4, 6, 87, 9) {}
};

}   // namespace

TEST(Text, FixedWidthErasesWithBlanks)
{
    Rig rig;
    ScopedMetrics metrics;
    // Equal to the font's cell width, so character n starts at x = 4n and the pixel at 4n + 1 lies
    // inside it.
    SkinMetrics::DisplayGlyphWidth = 4;
    Font font;
    CTextControl text(0, 0, 10, &font.pic, 6030, rig.panel);
    EXPECT_EQ(text.m_rcClient.right, 40);
    text.SetTextF("%s", "AB");
    CPixelBlock block;
    PaintAlone(&text, block);
    EXPECT_EQ(Pixel(block, 1, 1), StripColor(0, 9));   // A
    EXPECT_EQ(Pixel(block, 5, 1), StripColor(1, 9));   // B
    // "AB" fills cells 0 and 1; the other eight must be painted with the blank glyph, or a longer
    // earlier text would show through.
    for (int cell = 2; cell < 10; cell++) EXPECT_EQ(Pixel(block, cell * 4 + 1, 1), StripColor(kBlankGlyph, 9)) << cell;
    // Extra width adds characters; a text of no fixed width sizes the window.
    CTextControl wide(0, 0, 10, &font.pic, 6030, rig.panel, 9);
    EXPECT_EQ(wide.m_rcClient.right, 49);
    // The window is 10 x 4 + 9 = 49 pixels wide: 12 whole cells take 48, and the last pixel needs
    // a thirteenth.
    EXPECT_EQ(wide.m_iVisibleChars, 13);
    CTextControl sized(50, 0, 0, &font.pic, 6030, rig.panel);
    // Set ahead of the text, because SetTextF is the call that sizes and places the window: 6
    // characters x 4 = 24 pixels, and 50 - 24 / 2 = 38.
    sized.m_iAlignment = 1;
    sized.SetTextF("%s", "ABCDEF");
    EXPECT_EQ(sized.m_rcClient.right, 24);
    EXPECT_EQ(sized.m_rcWindow.left, 38);   // centred on x
}

TEST(Text, LongAndHostileTextsAreCut)
{
    Rig rig;
    Font font;
    CTextControl text(0, 0, 10, &font.pic, 6030, rig.panel);
    const std::string big(1000, 'x');
    // The formatted result would be 2000 characters; 255 are kept, with the terminator after them.
    text.SetTextF("%s%s", big.c_str(), big.c_str());
    EXPECT_EQ(std::string(text.m_szText), std::string(255, 'x'));
    text.SetIdleText(big.c_str());
    EXPECT_EQ(std::string(text.m_szIdleText), std::string(255, 'x'));
    // Menu items are names from files: shown as they are, never used as a format.
    CMenuControl menu(0, 0, 8, &font.pic, nullptr, 6021, rig.panel);
    const char* items[] = {"%s%n%x", "Two", "Three"};
    for (const char* item : items) menu.AddItem(item);
    menu.SelectItem(0);
    // Used as a format, this item would read arguments that were not passed, and %n would write
    // through one of them. An exact copy shows that the text went through as data.
    EXPECT_STREQ(menu.m_szText, "%s%n%x");
}

TEST(Text, StatusMessageYieldsToTheIdleText)
{
    Rig rig;
    Font font;
    CTextControl text(0, 0, 10, &font.pic, 6030, rig.panel);
    text.SetIdleText("Bank");
    g_lGuiClockMs = 1000;
    text.SetTextF("%s", "Cutoff: 12");
    // Started at 1000 for 6000 ms, the status is still shown at exactly 7000 and gives way at
    // 7001. The switch back happens in OnIdle, so the loop calls it after each change of the
    // clock.
    text.StartStatus(6000);
    struct Tick {
        int64_t at;
        const char* want;
    } ticks[] = {{1500, "Cutoff: 12"}, {7000, "Cutoff: 12"}, {7001, "Bank"}, {9000, "Bank"}};
    for (const Tick& t : ticks) {
        g_lGuiClockMs = t.at;
        text.OnIdle();
        EXPECT_STREQ(text.m_szText, t.want) << t.at;
    }
    // A new text cancels a pending status.
    text.SetTextF("%s", "Other");
    text.StartStatus(6000);
    text.SetTextF("%s", "Lasting");
    // The cancelled status was started at 9000 and would have run out at 15000, so this is well
    // past the point where the idle text "Bank" would have returned.
    g_lGuiClockMs = 100000;
    text.OnIdle();
    EXPECT_STREQ(text.m_szText, "Lasting");
}

TEST(Text, ReportsClicksToItsOwner)
{
    Rig rig;
    Font font;
    CTextControl text(0, 0, 10, &font.pic, 6030, rig.panel);
    Answer owner;
    text.m_pCallbackTarget = &owner;
    text.OnLButtonDown(0, CPoint{3, 2});
    EXPECT_EQ(text.m_iMouseEvent, kTextMouseDown);
    text.OnMouseMove(kMouseButtonHeld, CPoint{4, 2});   // no drag reports unless asked for
    text.m_bDragNotify = true;
    text.OnMouseMove(kMouseButtonHeld, CPoint{5, 2});
    EXPECT_EQ(text.m_iMouseEvent, kTextDrag);
    text.OnLButtonDblClk(0, CPoint{5, 2});
    EXPECT_EQ(text.m_iMouseEvent, kTextDoubleClick);
    // Three reports for four events: the move made before m_bDragNotify was set sent none. The id
    // is the same each time, so an owner tells press, drag and double click apart by
    // m_iMouseEvent.
    EXPECT_EQ(owner.ids, (std::vector<int>{6030, 6030, 6030}));
    EXPECT_EQ(text.m_ptMouse.x, 5);
}

TEST(Menu, SelectItemCutsToTheList)
{
    Rig rig;
    Font font;
    CMenuControl menu(0, 0, 8, &font.pic, nullptr, 6021, rig.panel);
    const char* items[] = {"Sine", "Saw", "Square"};
    for (const char* item : items) menu.AddItem(item);
    struct Case {
        int index, selected;
        // An index past the end takes the last item (7 becomes 2), while -1 clears the selection
        // and the text. The final row shows that a cleared menu can be selected again.
        const char* text;
    } cases[] = {{1, 1, "Saw"}, {7, 2, "Square"}, {-1, -1, ""}, {0, 0, "Sine"}};
    for (const Case& k : cases) {
        menu.SelectItem(k.index);
        EXPECT_EQ(menu.m_iSelected, k.selected) << k.index;
        EXPECT_STREQ(menu.m_szText, k.text) << k.index;
    }
    for (int i = 0; i < 60; i++) menu.AddItem("More");
    // With the three items above, 63 were offered; those beyond the limit are dropped. The check
    // only works while the limit is no more than 63.
    EXPECT_EQ(menu.m_iItemCount, kMaxPulldownItems);
}

TEST(Menu, PulldownRowsAndChoice)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::DisplayGlyphWidth = 4;
    Font font;
    Strip rows(4, 12, 87, 3);   // rows of 12 pixels
    const char* items[] = {"One", "Two", "Three"};
    {   // The list itself: a release selects the row under it; below the last row the
        // selection stays, and either way the owner hears of it.
        CPopupControl popup(5, 5, 8, &rows.pic, rig.window, &rows.pic, 0, 0);
        Answer owner;
        popup.m_pCallbackTarget = &owner;
        for (const char* item : items) popup.AddItem(item, 2);
        // The order of the rows matters, because the popup keeps its selection between rounds.
        // With rows of 12 pixels, 30 falls in row 2 and 13 in row 1. A release at 40 is below the
        // list, so it leaves 2 the first time and 0 the second.
        struct Case {
            int releaseY, selected;
        } cases[] = {{30, 2}, {40, 2}, {5, 0}, {-3, 0}, {40, 0}, {13, 1}};
        for (const Case& k : cases) {
            popup.Show();
            EXPECT_TRUE(popup.m_bVisible);
            EXPECT_EQ(popup.m_rcClient.bottom, 3 * 12 + 2);
            EXPECT_EQ(popup.m_iListHeight, 36);
            // Showing the list captures the mouse, which is how a release outside it still arrives
            // and closes it.
            EXPECT_EQ(rig.root.m_pCaptured, &popup);
            popup.OnLButtonUp(0, CPoint{5, k.releaseY});
            EXPECT_EQ(popup.m_iSelected, k.selected) << k.releaseY;
            EXPECT_FALSE(popup.m_bVisible);
            EXPECT_EQ(rig.root.m_pCaptured, nullptr);
        }
        // One notification per round, including the releases at 40 that changed nothing.
        EXPECT_EQ(owner.ids.size(), 6u);
        EXPECT_EQ(rig.window->wires.size(), 6u);
    }
    {   // Through a menu control: its press opens the list at the menu, the choice comes back.
        CMenuControl menu(10, 10, 8, &font.pic, nullptr, 6021, rig.panel);
        // The list font and the host have to be set before the press, since the press is what
        // opens the list.
        menu.m_pListFont = &rows.pic;
        menu.m_pPulldownHost = rig.window;
        Answer owner;
        menu.m_pCallbackTarget = &owner;
        for (const char* item : items) menu.AddItem(item);
        menu.OnLButtonDown(0, CPoint{2, 2});
        CPopupControl* popup = rig.window->pulldown;
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->m_pOwner, &menu);
        // The list reports to the menu under an id of its own; the menu's owner hears only the
        // menu's id, 6021, and only once.
        EXPECT_EQ(popup->m_uCommandId, 9000u);
        EXPECT_EQ(popup->m_iCount, 3);
        popup->OnLButtonUp(0, CPoint{5, 30});
        EXPECT_EQ(menu.m_iSelected, 2);
        EXPECT_STREQ(menu.m_szText, "Three");
        EXPECT_EQ(owner.ids, (std::vector<int>{6021}));
    }
}

TEST(Menu, ListsOutliveOrPrecedeTheirMenus)
{
    Rig rig;
    Font font;
    Strip rows(4, 12, 87, 3);
    // Held by pointer so that the test can destroy a menu while its list still exists.
    std::unique_ptr<CMenuControl> a(new CMenuControl(10, 10, 8, &font.pic, nullptr, 6021, rig.panel));
    std::unique_ptr<CMenuControl> b(new CMenuControl(10, 40, 8, &font.pic, nullptr, 6022, rig.panel));
    for (CMenuControl* m : {a.get(), b.get()}) {
        m->m_pListFont = &rows.pic;
        m->m_pPulldownHost = rig.window;
        m->AddItem("One");
        m->AddItem("Two");
    }
    a->OnLButtonDown(0, CPoint{2, 2});
    rig.window->pulldown->OnLButtonUp(0, CPoint{2, 2});
    // Making a choice does not unlink the list: the menu still points to it until another menu
    // opens one.
    EXPECT_NE(a->m_pPulldown, nullptr);
    b->OnLButtonDown(0, CPoint{2, 2});   // the canvas keeps one list: a's goes
    EXPECT_EQ(a->m_pPulldown, nullptr);
    // Called with no list left, so it has to cope with a null m_pPulldown.
    a->OnPulldownChoice();
    CPopupControl* list = rig.window->pulldown;
    b.reset();   // the menu goes while its list is open
    // The dying menu must clear the list's pointer to it; otherwise the release below would notify
    // a destroyed object. The list itself stays valid because the window keeps it.
    EXPECT_EQ(list->m_pOwner, nullptr);
    list->OnLButtonUp(0, CPoint{2, 14});
    // 14 lies in the second row of 12 pixels, so the choice is still recorded without a menu to
    // receive it.
    EXPECT_EQ(list->m_iSelected, 1);
}

TEST(Combo, LayoutsAndBinding)
{
    // The combo takes its font from the loaded skin, so without one there is nothing to lay out.
    if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    Rig rig;
    CBitmapPicture* small = g_pResource->Get("Global.Font.Small");
    CCombo left("Mode", 20, 30, -1, 6021, rig.panel, rig.window);
    ASSERT_NE(left.m_pMenu, nullptr);
    // A width of -1 puts the label to the left of the menu and gives 9 visible characters. A
    // positive width, as in the second combo, is the character count itself and puts the label
    // above, with the menu one font cell lower.
    EXPECT_EQ(left.m_pMenu->m_iVisibleChars, 9);
    EXPECT_EQ(left.m_pMenu->m_rcWindow.left, 20 + left.m_pLabel->m_rcClient.right + LayoutUnit(2));
    EXPECT_EQ(left.m_pMenu->m_rcWindow.top, 30);
    EXPECT_GT(left.m_pLabel->m_rcClient.right, 0);
    CCombo above("Mode", 20, 30, 12, 6022, rig.panel, rig.window);
    EXPECT_EQ(above.m_pMenu->m_iVisibleChars, 12);
    EXPECT_EQ(above.m_pMenu->m_rcWindow.left, 20);
    EXPECT_EQ(above.m_pMenu->m_rcWindow.top, 30 + small->m_iCellHeight);
    EXPECT_EQ(above.m_pLabel->m_rcWindow.top, 30);

    // Binding shows the parameter's item; flag 0x200 takes the right-click menu away.
    const char* items[] = {"Low", "Band", "High"};
    for (const char* item : items) left.m_pMenu->AddItem(item);
    CParam p;
    p.Init("Mode", kParamKindSwitch | kParamNoMenu, "Mode", 0, 2, 1);
    p.SetValue(1);
    left.SetParam(&p);
    EXPECT_EQ(left.GetValue(), 1.0f);
    EXPECT_STREQ(left.m_pMenu->m_szText, "Band");
    EXPECT_FALSE(left.m_pMenu->m_bMenuEnabled);
    // Emptied so that the check below sees only what SetValueNotify sends.
    rig.panel->commands.clear();
    left.SetValueNotify(2.7f);
    // 2.7 ends on index 2, the last item.
    EXPECT_STREQ(left.m_pMenu->m_szText, "High");
    EXPECT_EQ(rig.panel->commands, (std::vector<uint32_t>{6021}));
    // The tick: a changed assignment asks the patch window to refresh the control panel; a
    // refresh request shows the parameter's value.
    p.m_bChanged = 1;
    p.RequestRefresh();
    p.SetValue(0);
    // Both requests are pending here, and a single tick must serve both.
    left.OnIdle();
    EXPECT_EQ(rig.window->commands.back(), 8832u);
    EXPECT_STREQ(left.m_pMenu->m_szText, "Low");
    // The tick uses up the request, so the next one does not refresh again for it.
    EXPECT_FALSE(p.RefreshRequested());
}
