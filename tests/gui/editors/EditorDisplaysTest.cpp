// The editor displays in the build's Ivory skin: the filter plot's dB labels as drawn, the
// bar-graph display's button sets (names, views, what resets pan and zoom), its
// frequency-response status line and the clicks on its boxes, the sample display's lasting
// text under timed messages, names that reach texts only as text, and sizes that never go
// negative.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BuiltSkin.h"
#include "gui/Bitmap.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "gui/editors/FilterPlotControl.h"
#include "gui/editors/StickControl.h"

namespace {

// The module panel: records what reaches its message map and its callback.
class RecordPanel : public CWindowPanel {
public:
    // Filled through the message map below, so it shows which commands got as far as the panel, in
    // order of arrival.
    void OnCommandId(uint32_t id) { commands.push_back(int(id)); }
    // Kept apart from commands because a button may report by callback or by command, and the
    // tests check which of the two ways was used.
    int OnCallback(int id, int) override
    {
        callbacks.push_back(id);
        return 0;
    }
    std::vector<int> commands;
    std::vector<int> callbacks;
    DECLARE_MESSAGE_MAP()
};

// The range takes command ids 1 to 0xFFFF, so an id that a display forwards by mistake is recorded
// too and makes the comparison of commands fail.
BEGIN_MESSAGE_MAP(RecordPanel, CWindowPanel)
ON_COMMAND_RANGE(1, 0xFFFF, RecordPanel, OnCommandId)
END_MESSAGE_MAP()

class SetCallback : public CMyCallbackClass {
public:
    // A receiver separate from the panel, so a test can tell a button set's own callback from what
    // the panel hears.
    int OnCallback(int id, int) override
    {
        ids.push_back(id);
        return 0;
    }
    std::vector<int> ids;
};

// Both live for the whole suite: made in SetUpTestSuite, deleted and set back to null in
// TearDownTestSuite.
testsupport::TempDir* g_data = nullptr;
testsupport::SkinState* g_skinState = nullptr;

// Each test calls Root() first, then builds one display on the panel and hands it to display,
// which owns it. Click() and Block() rely on that. TearDown() may also be called inside a test to
// start again at another size.
class EditorDisplays : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_data = new testsupport::TempDir;
        // Made before the built skin is loaded, so that Restore() at the end of the suite has the
        // earlier state to go back to.
        g_skinState = new testsupport::SkinState;
        ASSERT_TRUE(testsupport::LoadBuiltSkin(
            *g_data, [](const char*, const char*, const char**, int) { return 1000; }, "Envelope.Display.Font"));
    }
    static void TearDownTestSuite()
    {
        // Restore() comes first, while the temporary directory given to the skin loader still
        // exists.
        g_skinState->Restore();
        delete g_skinState;
        g_skinState = nullptr;
        delete g_data;
        g_data = nullptr;
    }
    // Starts a root with a panel that covers it fully. A test that needs a second root must call
    // TearDown() in between, since the panel and display hang on the first one.
    void Root(int w, int h)
    {
        root.Init(w, h, 256, false, nullptr, "displaytest");
        rooted = true;
        panel.reset(new RecordPanel);
        panel->Create("panel", "", 0, CRect{0, 0, w, h}, &root, 0);
    }
    // Goes from child to parent: display, panel, root. It leaves null pointers and rooted false,
    // so the call the test framework makes after a test that already tore down by hand does
    // nothing.
    void TearDown() override
    {
        display.reset();
        panel.reset();
        if (rooted) root.Destroy();
        rooted = false;
    }
    // A left click at (x, y) of a window, as the root delivers it.
    void Click(CWnd* w, int x, int y)
    {
        // The root takes y from the bottom edge, the window from the top, hence the subtraction.
        // With a root 200 high and a window at offset 10, y = 2 is sent as 200 - 12 = 188.
        const CPoint o = w->RootOffset();
        const CPoint at{o.x + x, root.m_iHeight - (o.y + y)};
        root.OnShellMouse(kMouseMMOV, 0, at);
        root.OnShellMouse(kMouseLBDN, 0, at);
        root.OnShellMouse(kMouseLBUP, 0, at);
    }
    // Looks at the current display, so display must be set before this is called.
    CPixelBlock* Block() { return TargetBlockOf(display.get()); }

    KGUI root;
    bool rooted = false;
    std::unique_ptr<RecordPanel> panel;
    // Declared last and so destroyed first, ahead of the panel and the root it hangs on.
    std::unique_ptr<CEditorDisplay> display;
};

// A pixel tinted toward the labels' magenta (glyph edges are blended with the strip).
bool Magenta(uint32_t c)
{
    // Red and blue must each exceed green by more than 60. Full magenta gives 255 for both, a half
    // blend over black (0x800080) gives 128 and still counts, and any grey gives 0.
    const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
    return r - g > 60 && b - g > 60;
}

int Glyph()
{
    // Read at call time because the value belongs to the loaded skin. The tests use it as the
    // width of one status column when they turn columns into x positions.
    return SkinMetrics::DisplayGlyphWidth;
}

TEST_F(EditorDisplays, FilterPlotLabelsFollowTheScale)
{
    // Labels in a colour of their own; rows of each label looked for in the strip.
    const uint32_t saved = g_pResource->m_FontThemes[1].color;
    // Set before the displays are built and painted, so that label pixels can be told from the
    // rest of the strip by colour alone.
    g_pResource->m_FontThemes[1].color = 0xFF00FF;
    // Heights 119 and 120 sit on either side of the point where the outer labels appear. At 120
    // the scale is 120 / 60 = 2 pixels per dB, which puts the 24 dB labels 48 pixels from the 0 dB
    // one; at 90 it is 1.5 and they would be 36 away.
    struct Case {
        int height;
        bool wide;   // "+24" and "-24" shown
    } cases[] = {{90, false}, {120, true}, {119, false}, {240, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.height);
        Root(500, k.height + 20);
        auto* d = new CFilterPlotDisplay(0, 0, 480, k.height, 6500, panel.get());
        display.reset(d);
        EXPECT_FLOAT_EQ(d->m_fScale, float(k.height) / 60.0f);
        EXPECT_FLOAT_EQ(d->m_pPlot->m_fYScale, d->m_fScale);
        CPixelBlock* b = Block();
        ASSERT_NE(b, nullptr);
        // The clip is opened to the whole block and the block blackened, so that magenta found
        // afterwards comes from the OnPaint() below and not from earlier drawing.
        b->SetClip(0, 0, b->m_iWidth, b->m_iHeight, 0, 0);
        b->FillRect(0, 0, b->m_iWidth, b->m_iHeight, 0);
        d->OnPaint();
        const CRect& g = d->m_pPlot->m_rcPlot;
        // Row of the 0 dB label: the middle of the plot rectangle, with LayoutUnit(2) taken off
        // its height, moved by the plot's own m_iY. The other labels are measured from here.
        const int y0 = d->m_pPlot->m_iY + g.top + (g.bottom - g.top - LayoutUnit(2)) / 2;
        const int fh = g_pResource->m_pFontSmallTransparent->m_iCellHeight;
        // Searches one font cell height of rows from y down, in the button strip at the right edge
        // of the 480 pixel display. Rows outside the block are skipped, so a label that would lie
        // wholly off it counts as not drawn.
        auto labelAt = [&](int y) {
            for (int r = y; r < y + fh && r < b->m_iHeight; r++)
                for (int x = 480 - SkinMetrics::DisplayButtonsWidth; x < 480; x++)
                    if (r >= 0 && Magenta(b->m_pPixels[r * b->m_iWidth + x])) return true;
            return false;
        };
        const float s = d->m_fScale;
        // The offset is computed in float and cut to int only at the end; rounding the scale first
        // would shift the rows at heights such as 119.
        EXPECT_EQ(labelAt(int(float(y0) - 24 * s)), k.wide);
        EXPECT_TRUE(labelAt(int(float(y0) - 12 * s)));
        EXPECT_TRUE(labelAt(y0));
        EXPECT_TRUE(labelAt(int(float(y0) + 12 * s)));
        EXPECT_EQ(labelAt(int(float(y0) + 24 * s)), k.wide);
        // The next case needs a fresh root and panel of its own height.
        TearDown();
    }
    g_pResource->m_FontThemes[1].color = saved;
}

TEST_F(EditorDisplays, FilterPlotReportsAsTheDisplay)
{
    Root(500, 140);
    auto* d = new CFilterPlotDisplay(0, 0, 480, 120, 6500, panel.get());
    display.reset(d);
    // The notification starts at the inner plot, yet the panel must see the id given to the
    // display, 6500.
    d->m_pPlot->NotifyOwner(0);
    EXPECT_EQ(panel->commands, std::vector<int>{6500});
    // Its menu and drag commands other than 9600 stay with the display.
    CCmdTarget::DispatchCommand(d, 9601);
    EXPECT_EQ(panel->commands, std::vector<int>{6500});
}

TEST_F(EditorDisplays, ThreeButtonSetResetsPanAndZoomOnlyAcrossTheWaveform)
{
    Root(600, 200);
    // Starts in the magnitude view, so the first step, to Phase, does not touch the waveform view
    // and must keep pan and zoom.
    auto* d = new CStickDisplay(0, 0, 580, 180, 6500, panel.get(), 1024, CStickControl::kMagnitudes);
    display.reset(d);
    SetCallback cb;
    d->CreateButtonSet(CStickDisplay::kThreeButtons, &cb, 1);
    ASSERT_NE(d->m_pButtons[2], nullptr);
    EXPECT_EQ(d->m_pButtons[3], nullptr);
    // A reset is expected when the view changes and the waveform is the old or the new one.
    // Magnitude to Phase keeps the values, Phase to Waveform resets them, and a second click on
    // Magnitude keeps them.
    struct Step {
        int button;   // 0 Waveform, 1 Magnitude, 2 Phase
        int mode;
        bool reset;
        const char* name;
    } steps[] = {{2, CStickControl::kPhases, false, "Phase"},       {0, CStickControl::kWaveform, true, "Waveform"},
                 {1, CStickControl::kMagnitudes, true, "Magnitude"}, {1, CStickControl::kMagnitudes, false, "Magnitude"},
                 {0, CStickControl::kWaveform, true, "Waveform"},     {2, CStickControl::kPhases, true, "Phase"}};
    std::vector<int> expectIds;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Neither value is a reset value (0 and 1), so kept and reset can be told apart at each
        // step.
        d->m_pStick->m_fOffset = 0.25f;
        d->m_pStick->m_fZoom = 3.0f;
        CSwitchControl* button = d->m_pButtons[s.button];
        Click(button, 2, 2);
        // Ids run from 6151 in button order, so Phase is 6153. The repeated click on Magnitude is
        // expected in the callback as well.
        expectIds.push_back(6151 + s.button);
        EXPECT_EQ(d->m_pStick->m_iMode, s.mode);
        EXPECT_EQ(d->m_iSelected, s.button);
        EXPECT_FLOAT_EQ(d->m_pStick->m_fOffset, s.reset ? 0.0f : 0.25f);
        EXPECT_FLOAT_EQ(d->m_pStick->m_fZoom, s.reset ? 1.0f : 3.0f);
        // The buttons act as a group: the selected one shows frame 1 and the other two frame 0.
        for (int k = 0; k < 3; k++) EXPECT_EQ(d->m_pButtons[k]->m_iFrame, k == s.button ? 1 : 0);
        EXPECT_STREQ(d->m_pStatus->m_szText, s.name);
    }
    EXPECT_EQ(cb.ids, expectIds);
    // An id outside the set changes nothing.
    d->OnCallback(6154, 0);
    // Still Phase from the last step. 6154 would be a fourth button, which this set lacks, so the
    // callback hears nothing either.
    EXPECT_EQ(d->m_iSelected, 2);
    EXPECT_EQ(cb.ids.size(), expectIds.size());
}

TEST_F(EditorDisplays, FourButtonSetNamesEachViewAndResetsEveryTime)
{
    Root(600, 200);
    auto* d = new CStickDisplay(0, 0, 580, 180, 6500, panel.get(), 1024, CStickControl::kWaveform);
    display.reset(d);
    d->CreateButtonSet(CStickDisplay::kFourButtons, nullptr, 0);
    const char* names[4] = {"Waveform", "Waveform Magnitude", "Harmonic Profile", "Frequency Response"};
    // Mode kPhases is called "Harmonic Profile" here but "Phase" in the three-button set: the
    // names belong to the set, not to the mode.
    const int modes[4] = {CStickControl::kWaveform, CStickControl::kMagnitudes, CStickControl::kPhases,
                          CStickControl::kResponse};
    // Going from 1 to 2 is the change from magnitudes to phases that keeps pan and zoom in the
    // three-button set; here it must reset them.
    for (int k : {3, 1, 2, 0, 3}) {
        SCOPED_TRACE(k);
        d->m_pStick->m_fOffset = 0.5f;
        d->m_pStick->m_fZoom = 2.0f;
        Click(d->m_pButtons[k], 2, 2);
        EXPECT_EQ(d->m_pStick->m_iMode, modes[k]);
        EXPECT_EQ(d->m_pStick->m_bCentreBaseline, k == 3);
        EXPECT_FLOAT_EQ(d->m_pStick->m_fOffset, 0.0f);
        EXPECT_FLOAT_EQ(d->m_pStick->m_fZoom, 1.0f);
        // rfind(name, 0) == 0 tests for a prefix. The whole line can't be compared because the
        // frequency-response view adds its boxes after the name.
        EXPECT_EQ(std::string(d->m_pStatus->m_szText).rfind(names[k], 0), 0u) << d->m_pStatus->m_szText;
    }
    // The buttons report to the display, not to the panel.
    EXPECT_TRUE(panel->callbacks.empty());
}

TEST_F(EditorDisplays, ResponseLineAndItsBoxes)
{
    const int g = Glyph();
    ASSERT_GT(g, 0);
    // Worked back from the wanted 80 columns: the glyphs, the button strip and a LayoutUnit(5)
    // margin on both sides.
    const int width = 80 * g + SkinMetrics::DisplayButtonsWidth + 2 * LayoutUnit(5);
    Root(width + 20, 220);
    auto* d = new CStickDisplay(0, 0, width, 200, 6500, panel.get(), 128, CStickControl::kWaveform);
    display.reset(d);
    d->CreateButtonSet(CStickDisplay::kFourButtons, nullptr, 3);
    ASSERT_EQ(d->StatusColumns(), 80);
    d->OnButton(6154);
    d->SetText("Gain: 3 dB");
    // The text is padded to 50 columns (10 + 40) and 8 more spaces follow, so the KybdTrk mark
    // lands in column 58, its name in 59 to 65, the AddNoise mark in 70 and its name in 71 to 78.
    const std::string pad = std::string("Gain: 3 dB") + std::string(40, ' ');
    EXPECT_EQ(std::string(d->m_pStatus->m_szText), pad + std::string(8, ' ') + "\001KybdTrk    \001AddNoise");
    EXPECT_EQ(std::string(d->m_pStatus->m_szIdleText),
              std::string("Frequency Response") + std::string(32, ' ') + std::string(8, ' ') +
                  "\001KybdTrk    \001AddNoise");
    // Clicks by column: 60 on KybdTrk, 70 on AddNoise, 68 and 79 between or past the boxes.
    struct Case {
        int column;
        // The state expected after the click. Toggles add up from row to row: the second click on
        // column 60 turns KybdTrk off again while AddNoise stays on.
        int kybd, noise;
    } cases[] = {{60, 1, 0}, {68, 1, 0}, {70, 1, 1}, {60, 0, 1}, {79, 0, 1}, {10, 0, 1}};
    size_t notes = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column);
        // Aims at the middle of the glyph cell, so rounding can't move the click into a
        // neighbouring column.
        Click(d->m_pStatus, k.column * g + g / 2, 1);
        EXPECT_EQ(d->m_bKybdTrk, k.kybd);
        EXPECT_EQ(d->m_bAddNoise, k.noise);
        // Column 58 holds the KybdTrk mark: character 2 when on, 1 when off.
        EXPECT_EQ(d->m_pStatus->m_szText[58], k.kybd ? 2 : 1);
        EXPECT_EQ(std::string(d->m_pStatus->m_szText).rfind("Gain: 3 dB", 0), 0u);
        // Every press tells the panel, under the display's id.
        EXPECT_EQ(panel->commands.size(), ++notes);
        EXPECT_EQ(panel->commands.back(), 6500);
    }
    // Outside the frequency-response view the line is plain and clicks toggle nothing.
    d->OnButton(6151);
    d->SetText("Bar 3");
    EXPECT_STREQ(d->m_pStatus->m_szText, "Bar 3");
    Click(d->m_pStatus, 60 * g + g / 2, 1);
    // Both values are what the last case left, so the click at column 60 did not flip KybdTrk.
    EXPECT_EQ(d->m_bAddNoise, 1);
    EXPECT_EQ(d->m_bKybdTrk, 0);
}

TEST_F(EditorDisplays, NarrowStatusLinesToggleNothing)
{
    const int g = Glyph();
    // 21 columns end well before the boxes' usual places at 58 and 70.
    const int width = 21 * g + SkinMetrics::DisplayButtonsWidth + 2 * LayoutUnit(5);
    Root(width + 20, 220);
    auto* d = new CStickDisplay(0, 0, width, 200, 6500, panel.get(), 128, CStickControl::kWaveform);
    display.reset(d);
    d->CreateButtonSet(CStickDisplay::kFourButtons, nullptr, 0);
    d->OnButton(6154);
    ASSERT_EQ(d->StatusColumns(), 21);
    for (int column = 0; column < 21; column++) Click(d->m_pStatus, column * g + g / 2, 1);
    EXPECT_EQ(d->m_bKybdTrk, 0);
    EXPECT_EQ(d->m_bAddNoise, 0);
}

TEST_F(EditorDisplays, SampleDisplayKeepsItsLastingTextUnderTimedMessages)
{
    Root(600, 200);
    auto* d = new CSampleDisplay(0, 0, 580, 180, 6500, panel.get());
    display.reset(d);
    const int64_t saved = g_lGuiClockMs;
    // A fixed start, so time moves just when the test moves it.
    g_lGuiClockMs = 100000;
    // The percent signs would be altered or read as arguments if the text were ever used as a
    // format.
    d->SetText("Piano C3  44100 Hz  %s%n");
    EXPECT_STREQ(d->m_pStatus->m_szText, "Piano C3  44100 Hz  %s%n");
    // The qualified call picks the base class version, which shows a timed message; the sample
    // display's own SetText() sets the lasting text.
    d->CEditorDisplay::SetText("Loop start: 1200");
    EXPECT_STREQ(d->m_pStatus->m_szText, "Loop start: 1200");
    // A new lasting text while the message shows is dropped.
    d->SetText("dropped");
    // At 5990 ms the message must still show, and 20 ms later, at 6010, it must be gone. OnIdle()
    // is what makes the change, so it follows each move of the clock.
    g_lGuiClockMs += 5990;
    d->OnIdle();
    EXPECT_STREQ(d->m_pStatus->m_szText, "Loop start: 1200");
    g_lGuiClockMs += 20;
    d->OnIdle();
    EXPECT_STREQ(d->m_pStatus->m_szText, "Piano C3  44100 Hz  %s%n");
    // At most 255 characters.
    d->SetText(std::string(400, 'x').c_str());
    EXPECT_EQ(std::string(d->m_pStatus->m_szText), std::string(255, 'x'));
    g_lGuiClockMs = saved;
}

TEST_F(EditorDisplays, ButtonsReportWhereTheyBelong)
{
    Root(640, 240);
    auto* d = new CSampleDisplay(0, 0, 600, 200, 6500, panel.get());
    display.reset(d);
    for (CSwitchControl* b : d->m_pButtons)
        if (b) Click(b, 2, 2);
    EXPECT_EQ(panel->callbacks, (std::vector<int>{6160, 6161, 6162, 6163, 6164}));
    // 6151 becomes 6201 to the panel; 6156 does nothing.
    CCmdTarget::DispatchCommand(d, 6151);
    CCmdTarget::DispatchCommand(d, 6156);
    EXPECT_EQ(panel->commands, std::vector<int>{6201});
    // The view pair sits in slots 2 and 3, so view 1 lights slot 3.
    d->SetView(1);
    EXPECT_EQ(d->m_pButtons[2]->m_iFrame, 0);
    EXPECT_EQ(d->m_pButtons[3]->m_iFrame, 1);
    // Deleted here because reset(n) below would delete it after the new display had already been
    // built on the same panel.
    display.reset();

    // The note pattern's selectors and pair go to the panel's message map through the display,
    // its S button to the panel's callback.
    panel->commands.clear();
    panel->callbacks.clear();
    auto* n = new CNotePatternDisplay(0, 0, 600, 200, 6501, panel.get());
    display.reset(n);
    for (CSwitchControl* b : n->m_pButtons)
        if (b) Click(b, 2, 2);
    // The five clicks split by route: four arrive as commands and one, 6164, as a callback.
    EXPECT_EQ(panel->commands, (std::vector<int>{6151, 6152, 6153, 6154}));
    EXPECT_EQ(panel->callbacks, std::vector<int>{6164});
    EXPECT_EQ(n->m_pEnvelope->m_iKind, CEnvelopeControl::kNotes);
    EXPECT_EQ(n->m_pEnvelope->m_iTop, LayoutUnit(15));
}

TEST_F(EditorDisplays, NotePatternLineInViewOne)
{
    const int g = Glyph();
    // The button strip's width counts twice for this display, unlike for the stick display above.
    const int width = 90 * g + 2 * SkinMetrics::DisplayButtonsWidth + 2 * LayoutUnit(5);
    Root(width + 20, 220);
    auto* n = new CNotePatternDisplay(0, 0, width, 200, 6501, panel.get());
    display.reset(n);
    ASSERT_EQ(n->StatusColumns(), 90);
    n->SetText("C-3");
    EXPECT_STREQ(n->m_pStatus->m_szText, "C-3");
    EXPECT_STREQ(n->m_pStatus->m_szIdleText, "");
    n->SetView(1);
    n->m_bAutoTranspose = 1;
    // The flag was written directly, so SetText() is called again to build the line with it.
    n->SetText("C-3");
    // The mark stands in column 75 in both lines: 3 + 47 + 25 here, 50 + 25 in the idle text, so
    // it stays in place when the idle text takes over.
    EXPECT_EQ(std::string(n->m_pStatus->m_szText), "C-3" + std::string(47 + 25, ' ') + "\002AutoTranspose");
    EXPECT_EQ(std::string(n->m_pStatus->m_szIdleText), std::string(50 + 25, ' ') + "\002AutoTranspose");
}

// Every member at a useful size and at sizes too small for its parts: nothing negative, the
// status line of 0 columns, and a paint that stays inside.
TEST_F(EditorDisplays, EveryMemberAtAnySize)
{
    using Make = CEditorDisplay* (*)(int, int, CWindowPanel*);
    // Each lambda names CEditorDisplay* as its return type so that all of them convert to the one
    // function pointer type.
    const Make makes[] = {
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CSampleDisplay(0, 0, w, h, 1, p); },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CFilterPlotDisplay(0, 0, w, h, 1, p); },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* {
            return new CEnvelopeDisplay(0, 0, w, h, 1, p, true, true);
        },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CStickDisplay(0, 0, w, h, 1, p, 31, 0); },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CStepDisplay(0, 0, w, h, 1, p); },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CNotePatternDisplay(0, 0, w, h, 1, p); },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CBitPatternDisplay(0, 0, w, h, 1, p); },
        [](int w, int h, CWindowPanel* p) -> CEditorDisplay* { return new CMultiCompDisplay(0, 0, w, h, 1, p); },
    };
    const int sizes[][2] = {{480, 160}, {30, 200}, {0, 0}, {-20, -5}};
    for (size_t m = 0; m < sizeof makes / sizeof makes[0]; m++) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "member " << m << " size " << s[0] << "x" << s[1]);
            Root(520, 240);
            display.reset(makes[m](s[0], s[1], panel.get()));
            CEditorDisplay* d = display.get();
            ASSERT_NE(d->m_pEditor, nullptr);
            ASSERT_NE(d->m_pStatus, nullptr);
            EXPECT_GE(d->m_rcCreated.Width(), 0);
            EXPECT_GE(d->m_pEditor->m_rcClient.Width(), 0);
            EXPECT_GE(d->m_pEditor->m_rcClient.Height(), 0);
            EXPECT_GE(d->m_pStatus->m_iVisibleChars, 0);
            // A width of zero or less must give exactly 0 columns, a stricter demand than the one
            // above.
            if (s[0] <= 0) {
                EXPECT_EQ(d->m_pStatus->m_iVisibleChars, 0);
            }
            CPixelBlock* b = Block();
            ASSERT_NE(b, nullptr);
            b->SetClip(0, 0, b->m_iWidth, b->m_iHeight, 0, 0);
            // No expectations follow: these calls pass by running to the end at each size.
            d->OnPaint();
            d->OnPaintOverlay(b);
            d->Redraw();
            d->RefreshDisplay();
            d->OnIdle();
            TearDown();
        }
    }
}

}   // namespace
