// The X11 editor view: the engine's pixels on the screen, mouse, wheel and keys as the engine's
// event codes, re-attaching, and a parent window that goes first.
#include "X11Fixture.h"

#include <cstring>

namespace x11test {

hostcommon::XvfbServer* X11Editor::s_xvfb = nullptr;
testsupport::TempDir* X11Editor::s_home = nullptr;

namespace {

std::string Code(uint32_t c)
{
    return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

std::vector<KX11View::SentEvent> Sent(const KX11View& v)
{
    KX11View::SentEvent e[KX11View::kSentEvents];
    const int n = v.SentEvents(e, KX11View::kSentEvents);
    return std::vector<KX11View::SentEvent>(e, e + n);
}

}   // namespace

TEST_F(X11Editor, TheWindowShowsTheEnginesFrameBufferPixelForPixel)
{
    ASSERT_EQ(view.Width(), 1500);
    ASSERT_EQ(view.Height(), 750);
    host.run(0.5);
    std::vector<uint32_t> screen;
    int w = 0, h = 0;
    ASSERT_TRUE(host.grab(screen, w, h));
    ASSERT_EQ(w, 1500);
    ASSERT_EQ(h, 750);
    const uint32_t* engine = view.Editor()->GetPixels(0, 0);
    ASSERT_NE(engine, nullptr);
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((engine[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFFu) != screen[size_t(y) * size_t(w) + size_t(x)]) {
                if (!differ) firstX = x, firstY = y;
                ++differ;
            }
    EXPECT_EQ(differ, 0) << "first difference at " << firstX << "," << firstY;
    // Not a blank window: the engine painted more than one colour.
    int colours = 0;
    for (uint32_t p : screen)
        if (p != screen[0]) {
            colours = 2;
            break;
        }
    EXPECT_EQ(colours, 2);
}

TEST_F(X11Editor, MouseWheelAndButtonsArriveAsTheEnginesCodes)
{
    struct Case {
        const char* what;
        std::vector<std::string> xtest;
        std::vector<std::string> codes;
    } cases[] = {
        {"click", {"click:100,200"}, {"LBDN", "LBUP"}},
        {"Alt-click is the option click", {"alt-click:700,632"}, {"RBDN", "LBUP"}},
        {"double click", {"dclick:820,630"}, {"LBDN", "LBUP", "LBDC", "LBUP"}},
        {"right click", {"rclick:760,634"}, {"RBDN", "RBUP"}},
        {"middle click", {"mclick:60,60"}, {"MBDN", "MBUP"}},
        {"two clicks far apart are no double click", {"click:60,240", "click:200,240"}, {"LBDN", "LBUP", "LBDN", "LBUP"}},
    };
    // Right and double clicks land on the control panel's plain top strip, where they open no menu
    // (on the canvas they open one, whose modal loop would wait for a choice and take the release).
    for (const Case& c : cases) {
        const int before = int(Sent(view).size());
        std::string error;
        // Far from the last press, so that no case makes a double click of the one before.
        ASSERT_TRUE(host.startXTest(c.xtest, 0, 450, error)) << error;
        while (!host.xtestDone()) host.run(0.05);
        host.joinXTest();
        host.run(0.2);
        std::vector<std::string> got;
        const auto all = Sent(view);
        for (size_t i = size_t(before); i < all.size(); ++i)
            if (all[i].code != kMouseMMOV) got.push_back(Code(all[i].code));
        EXPECT_EQ(got, c.codes) << c.what;
    }
    // Positions: device pixels flipped to the engine's upward y.
    std::string error;
    ASSERT_TRUE(host.startXTest({"click:123,200"}, 450, 100, error));
    while (!host.xtestDone()) host.run(0.05);
    host.run(0.2);
    const auto all = Sent(view);
    ASSERT_GE(all.size(), 2u);
    const auto& down = all[all.size() - 2];
    EXPECT_EQ(Code(down.code), "LBDN");
    EXPECT_EQ(down.x, 123);
    EXPECT_EQ(down.y, 750 - 200);
}

TEST_F(X11Editor, AWheelNotchIsOneHundredTwentyUpward)
{
    std::string error;
    ASSERT_TRUE(host.startXTest({"wheel-up:200,200", "wheel-down:200,200"}, 0, 100, error));
    while (!host.xtestDone()) host.run(0.05);
    host.run(0.2);
    std::vector<int> deltas;
    for (const auto& e : Sent(view))
        if (e.code == kMouseWEEL) deltas.push_back(e.y);
    EXPECT_EQ(deltas, (std::vector<int>{120, -120}));
}

TEST_F(X11Editor, KeysTheEngineDoesNotUseGoOnToTheHostWindow)
{
    std::string error;
    // A click gives the view the keyboard; the stand-in patch window uses no key.
    ASSERT_TRUE(host.startXTest({"click:20,20", "key:a", "key:Down"}, 0, 100, error));
    while (!host.xtestDone()) host.run(0.05);
    host.run(0.3);
    EXPECT_EQ(host.forwardedKeys(), (std::vector<std::string>{"a", "Down"}));
}

TEST(X11Keys, XKeysMapToTheEnginesCodes)
{
    struct Case {
        unsigned long sym;
        const char* text;
        int key;
    } cases[] = {{0xff08, "", 8},  {0xffff, "", 8},  {0xff09, "\t", 9}, {0xff0d, "\r", 13}, {0xff1b, "\x1b", 27},
                 {0xff51, "", 37}, {0xff52, "", 38}, {0xff53, "", 39},  {0xff54, "", 40},   {0xff55, "", 33},
                 {0xff56, "", 34}, {'a', "a", 'a'},  {'A', "A", 'A'},   {0xffe1, "", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(KX11View::EngineKey(c.sym, c.text, int(std::strlen(c.text))), c.key) << std::hex << c.sym;
    EXPECT_EQ(KX11View::ModifierWord(ControlMask), 1);
    EXPECT_EQ(KX11View::ModifierWord(ShiftMask), 2);
    EXPECT_EQ(KX11View::ModifierWord(Mod4Mask), 4);
    EXPECT_EQ(KX11View::ModifierWord(Mod1Mask), 0);
}

TEST_F(X11Editor, ReattachingGivesAFreshGuiWithoutXErrors)
{
    Detach();
    EXPECT_EQ(host.registrations(), 0u);
    Attach();
    ASSERT_TRUE(view.Attached());
    EXPECT_EQ(view.ErrorCount(), 0);
    EXPECT_NE(view.Editor()->GetPixels(0, 0), nullptr);
    host.run(0.3);
    std::vector<uint32_t> screen;
    int w = 0, h = 0;
    ASSERT_TRUE(host.grab(screen, w, h));
    EXPECT_EQ(screen[size_t(375) * size_t(w) + 750], view.Editor()->GetPixels(750, 375)[0] & 0xFFFFFFu);
}

TEST_F(X11Editor, NoDisplayOrNoParentRefusesTheViewWithoutEndingTheHost)
{
    KX11View other;
    EXPECT_FALSE(other.Attach(host.parent(), &plugin, 300, 200, ":99999"));
    EXPECT_EQ(other.Fd(), -1);
    // A window id that does not exist: an X error on the view's own connection, not an exit.
    EXPECT_FALSE(other.Attach(0x7FFFFF0, &plugin, 300, 200, Display().c_str()));
    EXPECT_EQ(other.Fd(), -1);
    // The open view goes on working.
    EXPECT_TRUE(view.Attached());
    host.run(0.1);
}

TEST_F(X11Editor, AParentDestroyedFirstLeavesTheViewQuiet)
{
    host.destroyParent();
    host.run(0.3);
    EXPECT_FALSE(view.Attached());
    view.OnTimer();   // nothing happens, nothing crashes
    Detach();
}

}   // namespace x11test
