// The control panel's two-line display: its line width, the glass overlay, lasting lines under
// passing messages, and the commands it sends the patch window.
#include <gtest/gtest.h>

#include <memory>

#include "ControlRig.h"
#include "editor/ControlPanelDisplay.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    }
    ScopedMetrics metrics;
};

}   // namespace

TEST_F(DisplayTest, LineWidthFromTheFont)
{
    Rig rig;
    SkinMetrics::CellSize = 20;
    SkinMetrics::DisplayButtonsWidth = 21;
    Strip font(8, 10, 87, 4);
    ScopedResource swap("ControlPanel.Display.Font", &font.pic);
    CControlPanelDisplay display(0, 0, 320, 40, 0, rig.topPanel, 1);
    EXPECT_EQ(display.LineChars(), 35);
    EXPECT_EQ(display.m_pLine1->m_rcClient.right, 35 * 8);
    EXPECT_EQ(display.m_pLine1->m_iVisibleChars, 35);
    ASSERT_NE(display.m_pButton1, nullptr);
    ASSERT_NE(display.m_pButton2, nullptr);
    EXPECT_EQ(display.m_pButton1->m_rcWindow.left, 320 - 21);
    // A font without width makes lines of no characters, not a division by nothing.
    Strip empty(0, 10, 87, 4);
    ScopedResource none("ControlPanel.Display.Font", &empty.pic);
    CControlPanelDisplay narrow(0, 0, 320, 40, 0, rig.topPanel, 2);
    EXPECT_EQ(narrow.LineChars(), 0);
    EXPECT_NE(narrow.m_pButton1, nullptr);
    EXPECT_EQ(narrow.m_pButton2, nullptr);
}

TEST_F(DisplayTest, OverlayChoiceAndBlend)
{
    Rig rig;
    CBitmapPicture* post2 = g_pResource->Get("Wave.Display.Post2");
    CBitmapPicture* post3 = g_pResource->Get("Wave.Display.Post3");
    {
        CControlPanelDisplay low(0, 0, 200, 60, 0, rig.topPanel, 1), high(0, 0, 200, 120, 0, rig.topPanel, 1);
        EXPECT_EQ(low.m_pOverlayBitmap, post2);
        EXPECT_EQ(high.m_pOverlayBitmap, post3);
        EXPECT_TRUE(high.m_bPaintsOverlay);
    }
    {
        ScopedResource gone("Wave.Display.Post3", nullptr);
        CControlPanelDisplay high(0, 0, 200, 120, 0, rig.topPanel, 1);
        EXPECT_EQ(high.m_pOverlayBitmap, nullptr);
        EXPECT_FALSE(high.m_bPaintsOverlay);
    }
    // Blend 0 mixes, 1 adds, anything else draws nothing.
    Strip glass(8, 8, 1, 0);
    for (int i = 0; i < 64; i++) glass.pic.m_Image.m_pPixels[i] = 0x80204060;
    ScopedResource swap("Wave.Display.Post2", &glass.pic);
    CControlPanelDisplay display(0, 0, 200, 60, 0, rig.topPanel, 1);
    struct Case {
        int blend;
        uint32_t want;
    } cases[] = {{2, 0x101010}, {0, MixPixel(0x101010, 0x204060, 0x80)}, {1, 0x305070}};
    for (const Case& k : cases) {
        SkinMetrics::WaveDisplayPost[4] = k.blend;
        SkinMetrics::WaveDisplayPost[0] = SkinMetrics::WaveDisplayPost[1] = 0;
        SkinMetrics::WaveDisplayPost[2] = SkinMetrics::WaveDisplayPost[3] = 0;
        CPixelBlock block;
        block.Create(800, 600);
        block.FillRect(0, 0, 800, 600, 0x101010);
        display.OnPaintOverlay(&block);
        const CPoint at = display.RootOffset();
        EXPECT_EQ(Pixel(block, at.x + 2, at.y + 2) & 0xFFFFFF, k.want & 0xFFFFFF) << k.blend;
        EXPECT_EQ(Pixel(block, at.x + 20, at.y + 2) & 0xFFFFFF, 0x101010u) << k.blend;   // one cell only
    }
}

TEST_F(DisplayTest, LastingLinesReturnAfterMessages)
{
    Rig rig;
    CControlPanelDisplay display(0, 0, 300, 40, 0, rig.topPanel, 1);
    display.SetLine(0, " 1:Init Patch");
    display.SetLine(-1, "|(Factory)");
    display.SetLine(3, "no such row");   // ignored
    EXPECT_STREQ(display.m_pLine1->m_szText, " 1:Init Patch");
    g_lGuiClockMs = 5000;
    display.m_pLine2->SetTextF(" %s|%3d", "Cutoff:", 64);
    display.m_pLine2->StartStatus(6000);
    display.m_pLine2->m_bLineMode = true;
    display.OnIdle();
    EXPECT_STREQ(display.m_pLine2->m_szText, " Cutoff:| 64");
    g_lGuiClockMs = 11001;
    display.OnIdle();
    EXPECT_STREQ(display.m_pLine2->m_szText, "|(Factory)");
    EXPECT_FALSE(display.m_pLine2->m_bLineMode);
}

TEST_F(DisplayTest, CommandsToThePatchWindow)
{
    Rig rig;
    CControlPanelDisplay display(100, 10, 300, 40, 0, rig.topPanel, 1);
    display.m_pWindow = rig.window;
    rig.window->commands.clear();
    // Up, down, a press on line 1; a right click and a release of line 1 do nothing.
    display.m_pButton1->OnLButtonDown(0, CPoint{1, 1});
    display.m_pButton1->OnLButtonUp(0, CPoint{1, 1});
    display.m_pButton2->OnLButtonDown(0, CPoint{1, 1});
    display.m_pButton2->OnLButtonUp(0, CPoint{1, 1});
    display.m_pLine1->OnLButtonDown(0, CPoint{4, 3});
    display.m_pLine1->OnLButtonUp(0, CPoint{4, 3});
    display.m_pLine1->OnRButtonDown(0, CPoint{4, 3});
    EXPECT_EQ(rig.window->commands, (std::vector<uint32_t>{8829, 8828, 8830}));
    EXPECT_EQ(display.m_pButton1->m_iFrame, 0);
    EXPECT_EQ(display.m_pButton2->m_iFrame, 0);
    // The saved point is the press in screen coordinates (y upward).
    CPoint expected = {4, 3};
    display.m_pLine1->ClientToScreen(&expected);
    EXPECT_EQ(rig.window->m_ptSaved.x, expected.x);
    EXPECT_EQ(rig.window->m_ptSaved.y, expected.y);
    // The display's own area opens the programs too, its button column does not.
    rig.window->commands.clear();
    display.OnLButtonDown(0, CPoint{10, 20});
    display.OnLButtonDown(0, CPoint{300 - 5, 20});
    EXPECT_EQ(rig.window->commands, (std::vector<uint32_t>{8830}));
    // While it lists rows of its own, the display sends nothing.
    display.m_iItemCount = 1;
    rig.window->commands.clear();
    display.m_pButton1->OnLButtonDown(0, CPoint{1, 1});
    display.m_pButton1->OnLButtonUp(0, CPoint{1, 1});
    display.OnLButtonDown(0, CPoint{10, 20});
    EXPECT_TRUE(rig.window->commands.empty());
    display.m_iItemCount = 0;
}

TEST_F(DisplayTest, AListHoldsAtMost160RowsAndNoLongerSendsCommands)
{
    Rig rig;
    auto display = std::make_unique<CControlPanelDisplay>(0, 0, 400, 300, 0, rig.topPanel, 2);
    display->BeginList(1);
    EXPECT_FALSE(display->m_pLine1->m_bVisible);
    EXPECT_FALSE(display->m_pLine2->m_bVisible);
    ASSERT_NE(display->m_pSearchLine, nullptr);
    int added = 0;
    for (int i = 0; i < kMaxDisplayItems + 5; i++) {
        CTextControl* row = new CTextControl(0, 0, 4, display->m_pFont, 11001 + uint32_t(i), display.get());
        if (display->AddItem(row))
            added++;
        else
            delete row;
    }
    EXPECT_EQ(added, kMaxDisplayItems);
    EXPECT_EQ(display->m_iItemCount, kMaxDisplayItems + 1);
    EXPECT_NE(display->Item(kMaxDisplayItems - 1), nullptr);
    EXPECT_EQ(display->Item(kMaxDisplayItems), nullptr);
    EXPECT_EQ(display->Item(-1), nullptr);
    // A list's clicks and buttons are its user's: the window hears nothing.
    display->m_pWindow = rig.window;
    display->OnLButtonDown(0, CPoint{5, 5});
    display->OnCallback(6030, 0);
    EXPECT_TRUE(rig.window->commands.empty());
    display.reset();   // deletes every row (the sanitizer tree sees a leak or a double free)
}
