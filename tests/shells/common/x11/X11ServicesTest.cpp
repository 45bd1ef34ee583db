// The host window services as X11 windows: menus, alerts, the text dialogs with their Return
// rules, the about box, and the bounded copies of dialog results.
#include "X11Fixture.h"

#include "WindowRig.h"

#include <cstdio>
#include <cstring>

#include "X11FontData.h"

namespace x11test {

namespace {

// One round of a menu test: the keys typed once the menu is up, and the id the menu must answer,
// with -1 standing for no choice.
struct MenuCase {
    const char* what;
    std::vector<const char*> keys;
    int chosen;
};

}   // namespace

// Each round shows the menu from the test's own thread while a second X connection on another
// thread waits for it and sends real key or pointer input. The round's result is the item id that
// comes back through Chosen.
TEST_F(X11Editor, AMenuMapsAWindowAndAnswersItsKeys)
{
    void* sub = AppCreateMenu();
    AppAddMenuItem(sub, "Inner", 201);
    void* menu = AppCreateMenu();
    AppAddMenuItem(menu, "Alpha", 101);
    AppAddMenuItem(menu, "-", 0);
    AppAddMenuItem(menu, "Beta", 102);
    AppAddMenuItem(menu, "Gamma", 103);
    AppAddMenuItem(menu, "--", 104);
    AppAddMenu(menu, "More", sub);
    // Items are addressed by position, not by id, and a separator takes a position too: 2 is
    // "Beta" and 0 is "Alpha".
    AppSetMenuItem(menu, 2, kMenuDisabled);
    AppSetMenuItem(menu, 0, kMenuChecked);
    AppSetMenuItem(menu, -1, kMenuChecked);   // ignored
    const KX11Menu* m = static_cast<KX11Menu*>(menu);
    // Six entries: four ordinary items, one separator and the submenu. The check stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(m->items.size(), 6u);
    EXPECT_TRUE(m->items[0].checked);
    EXPECT_TRUE(m->items[1].separator);
    EXPECT_FALSE(m->items[4].separator) << "\"--\" is an ordinary item";
    EXPECT_FALSE(m->items[2].enabled);

    // Nothing is selected when the menu opens, so the first Down lands on "Alpha". The second
    // passes positions 1 and 2 and lands on "Gamma" (103), the third on "--" (104). Up from no
    // selection goes to the last entry, "More", and Right opens its submenu with "Inner" already
    // selected, since Return then answers 201 without another Down.
    const MenuCase cases[] = {
        {"Escape closes the menu", {"Escape"}, -1},
        {"first item", {"Down", "Return"}, 101},
        {"the separator and the disabled item are skipped", {"Down", "Down", "Return"}, 103},
        {"\"--\" can be chosen", {"Down", "Down", "Down", "Return"}, 104},
        {"into the submenu", {"Up", "Right", "Return"}, 201},
        {"Escape closes the submenu first", {"Up", "Right", "Escape", "Escape"}, -1},
    };
    int ox, oy;
    ViewOrigin(&ox, &oy);
    for (const MenuCase& c : cases) {
        // Atomic because the remote thread writes them and the test reads them. If the remote
        // never got as far as storing a count, both stay -1 and the comparison after the round
        // fails.
        std::atomic<int> during{-1}, after{-1};
        int chosen;
        {
            // Counted before the menu is shown, so that one more mapped window can be told from
            // those already on the screen.
            const int before = Remote(Display()).Mapped();
            RemoteThread remote(Display(), [&](Remote& r) {
                // A mapped window alone is not enough: keys sent before the menu holds the
                // keyboard grab could go to another window.
                r.WaitFor([&] { return r.Mapped() > before && r.KeyboardGrabbed(); });
                during = r.Mapped();
                for (const char* k : c.keys) r.Key(k);
                // The count was taken before any submenu opened, so falling below it means the
                // whole menu is gone. With 3 windows before, it is 4 with the menu and 5 with the
                // submenu, and only 3 ends the wait.
                r.WaitFor([&] { return r.Mapped() < during; });
                after = r.Mapped();
            });
            chosen = Chosen(AppShowMenu(ox + 200, oy + 200, menu, &view));
        }
        EXPECT_EQ(chosen, c.chosen) << c.what;
        EXPECT_GT(during.load(), after.load()) << c.what << ": the menu window was mapped and went away";
    }
    // A click outside the menu dismisses it.
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            r.WaitFor([&] { return r.KeyboardGrabbed(); });
            r.ClickAt(ox + 1200, oy + 600);
        });
        EXPECT_EQ(Chosen(AppShowMenu(ox + 200, oy + 200, menu, &view)), -1);
    }
    // A click on an item chooses it (after the pointer moved over it).
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            r.WaitFor([&] { return r.KeyboardGrabbed(); });
            // The pointer first moves to 9 pixels below the menu's top and then clicks at 14, both
            // inside the first item, so the click finds the item already under the pointer.
            XTestFakeMotionEvent(r.d, -1, ox + 230, oy + 200 + 4 + 5, CurrentTime);
            // XSync gets the motion to the server, and the pause gives the menu time to handle it
            // before the button goes down.
            XSync(r.d, False);
            SleepMs(100);
            r.ClickAt(ox + 230, oy + 200 + 4 + 10);
        });
        EXPECT_EQ(Chosen(AppShowMenu(ox + 200, oy + 200, menu, &view)), 101);
    }
    AppDestroyMenu(menu);
    AppDestroyMenu(sub);
}

// The 128 entries of a program list (the knob menu's "Control" submenu, the Store menu) are
// 2,568 pixels in one column: the menu breaks into columns that all lie on the screen, and the
// keys and the mouse reach every entry.
TEST_F(X11Editor, AMenuTallerThanTheScreenBreaksIntoColumns)
{
    void* menu = AppCreateMenu();
    // The id is 1000 plus the position, so every expected answer below can be worked out from an
    // index: the last entry, "128. Program number 128", has position 127 and id 1127.
    for (int k = 0; k < 128; ++k) {
        char text[64];
        std::snprintf(text, sizeof text, "%d. Program number %d", k + 1, k + 1);
        AppAddMenuItem(menu, text, 1000 + k);
    }
    const KX11Menu* m = static_cast<KX11Menu*>(menu);
    Remote probe(Display());
    ASSERT_NE(probe.d, nullptr);
    const int sw = DisplayWidth(probe.d, DefaultScreen(probe.d)), sh = DisplayHeight(probe.d, DefaultScreen(probe.d));
    // The test computes the layout itself and later clicks where it says the entries are, so a
    // menu drawn by another layout would fail the mouse rounds.
    const KX11MenuLayout layout = X11LayoutMenu(*m, sh);
    ASSERT_EQ(layout.items.size(), 128u);
    EXPECT_GE(layout.columns, 2) << "a menu of 2,568 pixels on a screen of " << sh;
    EXPECT_LE(layout.h, sh);
    int ox, oy;
    ViewOrigin(&ox, &oy);
    int mx = ox + 200, my = oy + 200;
    // mx and my go in as the wanted corner and come out as the corner that fits the menu on the
    // screen. The mouse rounds below rely on the menu standing there.
    X11PlaceMenu(&mx, &my, layout.w, layout.h, 0, 0, sw, sh, mx);
    for (size_t i = 0; i < layout.items.size(); ++i) {
        const KX11MenuRect& r = layout.items[i];
        // Item rectangles are relative to the menu's corner; adding mx and my turns them into
        // screen positions for the next check.
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= layout.w && r.y + r.h <= layout.h) << "item " << i;
        EXPECT_TRUE(mx + r.x >= 0 && my + r.y >= 0 && mx + r.x + r.w <= sw && my + r.y + r.h <= sh)
            << "item " << i << " lies off the screen";
        if (i > 0) {   // down a column, then on at the top of the next one
            const KX11MenuRect& p = layout.items[i - 1];
            if (layout.column[i] == layout.column[i - 1])
                EXPECT_EQ(r.y, p.y + p.h) << "item " << i;
            else
                EXPECT_TRUE(layout.column[i] == layout.column[i - 1] + 1 && r.x > p.x && r.y < p.y) << "item " << i;
        }
    }
    // A short menu keeps its one column.
    KX11Menu shortMenu;
    shortMenu.items.resize(6);
    EXPECT_EQ(X11LayoutMenu(shortMenu, sh).columns, 1);

    // Counts the entries of column 0, which is also the index of the first entry of column 1. The
    // bound keeps the index inside the list if there is only one column.
    int perColumn = 0;
    while (perColumn < 128 && layout.column[size_t(perColumn)] == 0) ++perColumn;
    // The first Down selects entry 0, so n presses end on entry n - 1, and perColumn + 1 presses
    // reach entry perColumn, the top of the second column. Right from entry 0 keeps the row and
    // reaches that same entry.
    const MenuCase cases[] = {
        {"Up wraps to the last entry", {"Up", "Return"}, 1127},
        {"Right moves to the next column's row", {"Down", "Right", "Return"}, 1000 + perColumn},
        {"Left moves back", {"Down", "Right", "Left", "Return"}, 1000},
        {"Down runs on into the next column", std::vector<const char*>(size_t(perColumn + 1), "Down"),
         1000 + perColumn},
    };
    // A copy, since the long run of Down presses still needs its Return added.
    for (MenuCase c : cases) {
        // Comparing through std::string compares the text; two const char pointers would compare
        // addresses.
        if (c.keys.back() != std::string("Return")) c.keys.push_back("Return");
        int chosen;
        {
            const int before = Remote(Display()).Mapped();
            RemoteThread remote(Display(), [&](Remote& r) {
                r.WaitFor([&] { return r.Mapped() > before && r.KeyboardGrabbed(); });
                for (const char* k : c.keys) r.Key(k);
            });
            chosen = Chosen(AppShowMenu(ox + 200, oy + 200, menu, &view));
        }
        EXPECT_EQ(chosen, c.chosen) << c.what;
    }
    // The mouse chooses entries of every column, the last one included.
    for (const int item : {0, perColumn, 127}) {
        const KX11MenuRect& r = layout.items[size_t(item)];
        const int px = mx + r.x + r.w / 2, py = my + r.y + r.h / 2;
        RemoteThread remote(Display(), [&](Remote& rm) {
            rm.WaitFor([&] { return rm.KeyboardGrabbed(); });
            XTestFakeMotionEvent(rm.d, -1, px, py - 3, CurrentTime);
            XSync(rm.d, False);
            SleepMs(100);
            rm.ClickAt(px, py);
        });
        EXPECT_EQ(Chosen(AppShowMenu(ox + 200, oy + 200, menu, &view)), 1000 + item) << "item " << item;
    }
    AppDestroyMenu(menu);
}

// The right click only opens the menu and returns at once. The choice is collected by Chosen and
// then handed to the root with AnswerChoice, which dispatches it to the window, where ProbeWindow
// records it in commands.
TEST_F(X11Editor, ARightClickMapsTheMenuAndEscapeDispatches65535)
{
    // A window of the engine's toolkit whose right click opens its menu, with the X11 menu
    // services in its root and the open view as the root's user data.
    RootRig rig(1500, 750);
    KGUI& root = rig.root;
    root.m_pUserData = &view;
    root.AppCreateMenu = AppCreateMenu;
    root.AppDestroyMenu = AppDestroyMenu;
    root.AppAddMenuItem = AppAddMenuItem;
    root.AppAddMenu = AppAddMenu;
    root.AppSetMenuItem = AppSetMenuItem;
    root.AppClearMenu = AppClearMenu;
    root.AppShowMenu = AppShowMenu;
    root.AppClientToScreen = AppClientToScreen;
    ProbeWindow* w = rig.Add(&root, CRect{100, 200, 300, 400});
    w->AppendMenuItem("One", 100);
    w->AppendMenuItem("Two", 150);
    // A cancelled menu answers -1 and still dispatches one command: -1 in 16 unsigned bits is
    // 65535. The two items are recorded as "A" for id 100 and "range 150" for id 150.
    struct Case {
        std::vector<const char*> keys;
        int answer;
        std::string command;
    } cases[] = {{{"Escape"}, -1, "65535"}, {{"Down", "Return"}, 100, "A"}, {{"Up", "Return"}, 150, "range 150"}};
    for (const Case& c : cases) {
        std::atomic<bool> mapped{false};
        int answer;
        // Emptied for each round, so that the single command expected below can only come from
        // this round's answer.
        w->commands.clear();
        {
            const int before = Remote(Display()).Mapped();
            RemoteThread remote(Display(), [&](Remote& r) {
                mapped = r.WaitFor([&] { return r.Mapped() > before && r.KeyboardGrabbed(); });
                for (const char* k : c.keys) r.Key(k);
            });
            EXPECT_EQ(w->OnRButtonDown(0, CPoint{10, 20}), kAppDialogPending);
            EXPECT_TRUE(w->commands.empty()) << "nothing dispatched before the choice";
            // OnRButtonDown has already passed on the menu's pending result, so the wait for the
            // choice starts from the pending value itself.
            answer = Chosen(kAppDialogPending);
        }
        // The shell answers the editor of its view; this root stands beside it and is handed the
        // same answer.
        root.AnswerChoice(answer);
        EXPECT_TRUE(mapped.load()) << "no menu window was mapped";
        EXPECT_EQ(answer, c.answer);
        ASSERT_EQ(w->commands.size(), 1u);
        EXPECT_EQ(w->commands[0], c.command);
    }
    // The window goes while the root it was added to, declared earlier in rig, still exists.
    delete w;
}

// AppAlert's result is compared directly, without Served or Chosen: the call itself lasts until a
// button is chosen. It answers 1000 plus the button's position.
TEST_F(X11Editor, AlertsAnswerReturnWithTheFirstButtonAndEscapeWithTheLast)
{
    // The first button has the focus at the start. One Tab moves from "Yes" to "No" (1001), and
    // Shift+Tab wraps back from "Yes" to "Cancel" (1002). Space presses the focused button as
    // Return does.
    struct Case {
        std::vector<std::pair<const char*, bool>> keys;   // key, with Shift
        int result;
    } cases[] = {
        {{{"Return", false}}, 1000},
        {{{"Escape", false}}, 1002},
        {{{"Tab", false}, {"Return", false}}, 1001},
        {{{"Tab", true}, {"space", false}}, 1002},
    };
    // The null pointer ends the list; no count is passed.
    const char* buttons[] = {"Yes", "No", "Cancel", nullptr};
    for (const Case& c : cases) {
        int result;
        {
            RemoteThread remote(Display(), [&](Remote& r) {
                // Keys go to the focused window, so typing must wait for the alert to have the
                // focus. A failed ASSERT here leaves only this lambda, not the test.
                ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Aurelith Modular"); }));
                for (const auto& k : c.keys) r.Key(k.first, k.second);
            });
            result = AppAlert("Aurelith Modular", "Save the patch?\nIt has changed.", buttons, 0);
        }
        EXPECT_EQ(result, c.result);
    }
}

// text is both the initial value and the result, written only when the dialog ends with OK. Served
// waits for the pending dialog, so the buffer has to live until it returns.
TEST_F(X11Editor, ReturnDoesNotCloseTheGetStringDialog)
{
    char text[kAppTextSize] = "Old name";
    std::atomic<bool> openAfterReturn{false};
    int result;
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Rename"); }));
            r.Key("Return");
            // Time for a dialog that wrongly closed on Return to disappear; checking at once could
            // still find its window.
            SleepMs(200);
            openAfterReturn = r.HasWindow("Rename");
            r.Type("new");   // replaces the selected text
            r.Key("Tab");   // to OK
            r.Key("Return");
        });
        result = Served(AppDialogGetString("Rename", "Program name", text, &view));
    }
    EXPECT_TRUE(openAfterReturn.load());
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(text, "new");

    // Cancel leaves the text alone.
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Rename"); }));
            // The typed text reaches the field but not the buffer. The first Tab goes to OK and
            // the second to Cancel, so the result is 0 and the name from the first dialog stays.
            r.Type("zzz");
            r.Key("Tab");
            r.Key("Tab");
            r.Key("Return");
        });
        result = Served(AppDialogGetString("Rename", "Program name", text, &view));
    }
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(text, "new");
}

TEST_F(X11Editor, ReturnBreaksTheLineInThePropertiesDescription)
{
    char name[kAppNameSize] = "Pad";
    char author[kAppAuthorSize] = "Me";
    char description[kAppDescriptionSize] = "warm";
    int result;
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Properties"); }));
            r.Key("Return");   // in the name: swallowed
            r.Key("Tab");
            r.Key("Return");   // in the author: swallowed
            r.Key("Tab");
            // Entering the description puts the caret at its end with nothing selected, so "er"
            // extends "warm" to "warmer". In the rename dialog above, typing replaces the text
            // instead.
            r.Type("er");
            r.Key("Return");
            r.Type("pad");
            r.Key("Tab");
            r.Key("Return");   // OK
        });
        result = Served(AppDialogProperties(name, author, description, &view));
    }
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(name, "Pad");
    EXPECT_STREQ(author, "Me");
    EXPECT_STREQ(description, "warmer\npad");
}

namespace {

// The text of the row of glyphs whose top left is (x, y) in an image of width w (0xRRGGBB),
// drawn in `ink` with the dialogs' font; trailing blanks dropped, '#' for a cell no glyph fits.
std::string ReadRow(const std::vector<uint32_t>& px, int w, int x, int y, uint32_t ink)
{
    // The image carries no height of its own; it follows from the pixel count and the width, which
    // must not be 0.
    const int h = int(px.size()) / w;
    std::string out;
    // Only whole cells are read, so a partial cell at the right edge is left out.
    for (int cx = x; cx + kX11FontWidth <= w; cx += kX11FontWidth) {
        char found = '#';
        // '#' also serves as the mark for "not found yet": the first glyph that fits ends the
        // search, and a cell that fits none keeps it.
        for (int c = kX11FontFirst; c <= kX11FontLast && found == '#'; ++c) {
            bool same = true;
            for (int r = 0; r < kX11FontHeight && same; ++r)
                for (int b = 0; b < kX11FontWidth && same; ++b) {
                    // Rows below the image count as blank, and the height test comes first so that
                    // no pixel past the end is read. Only the exact ink colour counts as set.
                    const bool set = y + r < h && px[size_t(y + r) * size_t(w) + size_t(cx + b)] == ink;
                    // Bit 0 is the leftmost pixel of a glyph's row. Set and unset pixels must both
                    // agree, or a glyph would also match any other that contains its strokes.
                    same = set == bool(kX11Font[c - kX11FontFirst][r] & (1u << b));
                }
            if (same) found = char(c);
        }
        out += found;
    }
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an
    // empty string.
    return out.substr(0, out.find_last_not_of(' ') + 1);
}

}   // namespace

// A host embeds the editor in a window of its own top-level window. The "Properties" dialog is
// the transient of that top-level window (a window manager keeps it above the editor) and
// shows the description from its start, its long line broken into the field's rows.
TEST_F(X11Editor, ThePropertiesDialogBelongsToTheEditorsWindowAndShowsTheDescriptionFromItsStart)
{
    ::Display* d = XOpenDisplay(Display().c_str());
    ASSERT_NE(d, nullptr);
    const ::Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1500, 750, 0, 0, 0);
    XMapWindow(d, top);
    // This puts the fixture's parent window, with the view inside it, one level down, so the
    // top-level window is no longer the one the view was attached to.
    XReparentWindow(d, host.parent(), top, 0, 0);
    // Requests on different X connections have no fixed order. The sync makes sure the server has
    // the new window tree before the dialog is opened over the view's connection.
    XSync(d, False);

    const std::string text =
        "Five detuned copies of an \"Osc 1\" sawtooth stacked by \"Unison\", played at the note's pitch.";
    char name[kAppNameSize] = "Unison Saw";
    char author[kAppAuthorSize] = "Me";
    char description[kAppDescriptionSize];
    std::snprintf(description, sizeof description, "%s", text.c_str());
    ::Window owner = 0;
    std::vector<uint32_t> px;
    int w = 0;
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Properties"); }));
            const ::Window dialog = FindTopWindow(r.d, "Properties");
            // Without the hint, owner ends as 0 and the later comparison with top fails.
            XGetTransientForHint(r.d, dialog, &owner);
            XWindowAttributes a;
            XGetWindowAttributes(r.d, dialog, &a);
            if (XImage* img = XGetImage(r.d, dialog, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
                // w is set only once the image was read, so a failed capture leaves it 0 and is
                // caught before the height is divided by it.
                w = a.width;
                px.resize(size_t(a.width) * size_t(a.height));
                // The top byte of each pixel is masked off, so that the values compare equal to
                // plain 0xRRGGBB colours.
                for (int y = 0; y < a.height; ++y)
                    for (int x = 0; x < a.width; ++x)
                        px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFFu;
                XDestroyImage(img);
            }
            // Sent only after the pixels are copied, since the dialog closes on it and answers 0.
            r.Key("Escape");
        });
        EXPECT_EQ(Served(AppDialogProperties(name, author, description, &view)), 0);
    }
    // Destroying top also destroys the windows inside it, the view's parent among them, so the
    // checks from here on use only the copied pixels and ids.
    XDestroyWindow(d, top);
    XCloseDisplay(d);
    EXPECT_EQ(owner, top) << "the dialog is not the transient of the editor's top-level window";
    ASSERT_GT(w, 0);

    // The fields' white insides, top to bottom, down a column left of their text: the third
    // is the description's; its rows of text begin 3 pixels below its frame, 4 right of it.
    const int kColumn = 16, kWhite = 0xFFFFFF, kInk = 0x202020;
    const int h = int(px.size()) / w;
    std::vector<int> tops;
    // A field starts where the column turns white, and the row just above, its frame, is stored.
    // If white begins at row 40, 39 is stored and the text's first row is 39 + 3 = 42. The scan
    // starts at 1 because it looks one row back.
    for (int y = 1; y < h; ++y)
        if (px[size_t(y) * size_t(w) + kColumn] == kWhite && px[size_t(y - 1) * size_t(w) + kColumn] != kWhite)
            tops.push_back(y - 1);
    ASSERT_EQ(tops.size(), 3u) << "name, author and description fields";
    std::string shown, first;
    for (int row = 0; row < 6; ++row) {
        // The column at 16 lies 2 pixels right of the frame's left edge at 14, so the text begins
        // at 14 + 4 = 18. Rows follow each other at the font's height plus 2.
        const std::string line = ReadRow(px, w, kColumn - 2 + 4, tops[2] + 3 + row * (kX11FontHeight + 2), kInk);
        if (row == 0) first = line;
        // Each row broken after a space, which the reading drops.
        if (!line.empty()) shown += (shown.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(first, text.substr(0, first.size()));
    // An empty or very short first row would also pass as a beginning of the text, so a minimum
    // length is asked for.
    EXPECT_GE(first.size(), 40u);
    EXPECT_EQ(shown, text) << "the description's rows";
}

TEST_F(X11Editor, TheAboutBoxOpensAndClosesWithReturn)
{
    std::atomic<bool> seen{false};
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            seen = r.WaitFor([&] { return r.Focused("About Aurelith Modular"); });
            r.Key("Return");
        });
        // The call returns with the form still open and gives no result, so the wait below starts
        // from the pending value.
        AppAboutDialog("Aurelith Modular\nAudio Unit, version 2.02", "details", "text", "notice", &view);
        EXPECT_TRUE(view.FormOpen());
        Served(kAppDialogPending);
    }
    EXPECT_TRUE(seen.load());
}

TEST(X11Results, DialogResultsAreCutToTheirBuffersAndNonAsciiPathsRefused)
{
    // A buffer of 40 holds 39 characters and the terminator. In the buffer of 4, three bytes are
    // free, but the third would be the first half of a two-byte character, so only "ab" is kept.
    // With ascii set, a path with such a character is refused and the buffer keeps its old
    // content.
    struct Case {
        std::string text;
        size_t size;
        bool ascii;
        bool ok;
        std::string expect;
    } cases[] = {
        {"hello", 40, false, true, "hello"},
        {std::string(100, 'x'), 40, false, true, std::string(39, 'x')},
        {"ab\xC3\xA9", 4, false, true, "ab"},   // never half a character
        {"/tmp/caf\xC3\xA9.wav", 1024, true, false, "unchanged"},
        {"/tmp/cafe.wav", 1024, true, true, "/tmp/cafe.wav"},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.size, 0);
        // "unchanged" needs 10 bytes with its terminator, so only buffers larger than 9 get it;
        // the small one starts empty.
        std::strcpy(out.data(), c.size > 9 ? "unchanged" : "");
        EXPECT_EQ(X11CopyResult(out.data(), out.size(), c.text, c.ascii), c.ok) << c.text;
        if (c.size > 9 || c.ok) {
            EXPECT_EQ(std::string(out.data()), c.expect) << c.text;
        }
    }
}

TEST(X11Results, TheVst3AboutTitleNamesThePlugInKind)
{
    // Only the part of the second line before its comma is replaced; the version after it stays. A
    // title without a second line, or whose second line has no comma, comes back as it was.
    EXPECT_EQ(X11Vst3AboutTitle("Aurelith Modular\nAudio Unit, version 2.02"),
              "Aurelith Modular\nVST3-Plugin, version 2.02");
    EXPECT_EQ(X11Vst3AboutTitle("Aurelith Modular\nno comma"), "Aurelith Modular\nno comma");
    EXPECT_EQ(X11Vst3AboutTitle("One line, with comma"), "One line, with comma");
}

}   // namespace x11test
