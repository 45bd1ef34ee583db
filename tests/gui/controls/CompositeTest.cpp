// The composites on the built skin: captions, scale rings, slider strips, indicator lights,
// the labelled switches and the status line of displays.
#include <gtest/gtest.h>

#include <memory>

#include "Box.h"
#include "ControlRig.h"
#include "EventControl.h"
#include "Param.h"
#include "gui/Composites.h"
#include "gui/KnobControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

// The lower bound is passed to Init as the start value too, so a parameter made with 0 and 1 reads
// 0 until a test writes it. The caller owns the result; the controls are handed only the raw
// pointer.
std::unique_ptr<CParam> MakeParam(const char* name, float lo, float hi, unsigned flags)
{
    std::unique_ptr<CParam> p(new CParam);
    p->Init(name, int(flags), name, lo, hi, lo);
    return p;
}

// The bodies look up pictures by name and dereference some of them, so they need a loaded skin.
// Skipping in SetUp keeps the body from running at all when none is there.
class CompositeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    }
};

}   // namespace

TEST_F(CompositeTest, RingFollowsTheRangeAndCaptionTheName)
{
    Rig rig;
    CBitmapPicture* plain = g_pResource->Get("Global.Knob.Scale");
    CBitmapPicture* bipolar = g_pResource->Get("Global.Knob.Scale.Bipolar");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(bipolar, nullptr);
    // A new knob starts with the plain ring before any parameter is bound, and the inner knob
    // points back at its composite.
    CKnob knob(40, 40, 6001, rig.panel, rig.panel);
    ASSERT_NE(knob.Knob(), nullptr);
    EXPECT_EQ(knob.Knob()->m_pComposite, &knob);
    EXPECT_EQ(knob.Knob()->m_pOverlay, plain);
    auto pan = MakeParam("Pan", -1, 1, kParamModulatable);
    auto level = MakeParam("Level", 0, 1, kParamModulatable);
    // This has the same -1 to 1 range as pan, so only the missing kParamModulatable flag can
    // account for the ring not turning bipolar.
    auto fixed = MakeParam("Fix", -1, 1, kParamKindSwitch);
    knob.SetParam(pan.get());
    EXPECT_EQ(knob.Knob()->m_pOverlay, bipolar);
    EXPECT_STREQ(knob.m_pCaption->m_szText, "Pan");
    EXPECT_EQ(knob.m_pCaption->m_iAlignment, 1);
    // Binding a 0 to 1 range puts the plain ring back. The next step needs that, because a ring
    // left over from pan would already be bipolar and could not show whether the binding changed
    // it.
    knob.SetParam(level.get());
    EXPECT_EQ(knob.Knob()->m_pOverlay, plain);
    knob.SetParam(fixed.get());   // no modulation target: the ring stays
    EXPECT_EQ(knob.Knob()->m_pOverlay, plain);
    // Values pass to the inner knob; commands go to the owner with the composite's id.
    rig.panel->commands.clear();
    // The list is cleared before this binding, so finding exactly one 6001 afterwards shows that
    // SetParam sends no command and SetValueNotify sends one.
    knob.SetParam(level.get());
    knob.SetValueNotify(0.25f);
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.25f);
    EXPECT_EQ(rig.panel->commands, (std::vector<uint32_t>{6001}));
    // An empty name takes the caption away and leaves m_pCaption null, so code that reads the
    // caption after a binding has to check it first.
    auto unnamed = MakeParam("", 0, 1, kParamModulatable);
    knob.SetParam(unnamed.get());
    EXPECT_EQ(knob.m_pCaption, nullptr);
    knob.SetParam(nullptr);   // ignored
    EXPECT_EQ(knob.GetParam(), unnamed.get());
}

TEST_F(CompositeTest, IndicatorsOnlyForModulationTargets)
{
    Rig rig;
    struct Case {
        unsigned flags;
        bool indicators;
    } cases[] = {{kParamModulatable, true}, {kParamModulatable | kParamLevel, false}, {kParamKindSwitch, false}};
    for (const Case& k : cases) {
        // A fresh knob for each case, because indicators stay on a knob once made and would carry
        // over into the cases that expect none.
        CKnob knob(40, 40, 6002, rig.panel, rig.panel);
        auto p = MakeParam("Cut", 0, 1, k.flags);
        knob.SetParam(p.get());
        EXPECT_EQ(knob.m_pModIndicator != nullptr, k.indicators) << k.flags;
        EXPECT_EQ(knob.m_pLinkIndicator != nullptr, k.indicators) << k.flags;
        // The remaining checks dereference the indicator, which is null in these cases.
        if (!k.indicators) continue;
        CSwitchControl* first = knob.m_pModIndicator;
        auto other = MakeParam("Res", 0, 1, kParamModulatable);
        knob.SetParam(other.get());
        EXPECT_EQ(knob.m_pModIndicator, first);   // made once
        // Dark and deaf until the parameter is modulated.
        EXPECT_FALSE(first->m_bInputEnabled);
        // The same right press and release removes a modulation when the indicator is lit. Here it
        // must change no frame and take no lock.
        first->OnRButtonDown(0, CPoint{1, 1});
        first->OnRButtonUp(0, CPoint{1, 1});
        EXPECT_EQ(first->m_iFrame, 0);
        EXPECT_TRUE(rig.window->locks.empty());
    }
}

TEST_F(CompositeTest, LitIndicatorClickRemovesTheModulation)
{
    Rig rig;
    CKnob knob(40, 40, 6003, rig.panel, rig.panel);
    auto p = MakeParam("Cut", 0, 1, kParamModulatable);
    knob.SetParam(p.get());
    CBox source;
    std::snprintf(source.m_szName, sizeof source.m_szName, "%s", "Modulator1");
    p->SetModSource(0, &source, 0.5f);
    // The count is set by hand before UpdateModBuffer, and the assertion after it makes sure the
    // parameter really counts as modulated; otherwise the tick would have nothing to light.
    p->m_iSourceCount = 1;
    p->UpdateModBuffer(true);
    ASSERT_EQ(p->m_bModulated, 1);
    // Drops whatever creating and binding the knob sent to the window, so that the 8832 expected
    // below can only come from the tick.
    rig.window->commands.clear();
    knob.OnIdle();   // the changed flag lights the indicator and refreshes the control panel
    CSwitchControl* light = knob.m_pModIndicator;
    EXPECT_EQ(light->m_iFrame, 1);
    EXPECT_TRUE(light->m_bInputEnabled);
    EXPECT_EQ(rig.window->commands, (std::vector<uint32_t>{8832}));
    light->OnRButtonDown(0, CPoint{1, 1});
    light->OnRButtonUp(0, CPoint{1, 1});
    EXPECT_EQ(light->m_iFrame, 0);
    EXPECT_EQ(p->m_iSourceCount, 0);
    EXPECT_EQ(p->m_bModulated, 0);
    // The removal runs inside exactly one begin and end pair. The light goes dark and deaf in the
    // same click, without waiting for another tick.
    EXPECT_EQ(rig.window->locks, (std::vector<std::string>{"begin", "end"}));
    EXPECT_FALSE(light->m_bInputEnabled);
    EXPECT_EQ(rig.window->wires, (std::vector<bool>{false}));
}

TEST_F(CompositeTest, SliderStripsAndSteps)
{
    Rig rig;
    // The last argument selects the strip: -1 gives the normal one here and 1 gives the small one.
    CSlider slider(10, 10, 6171, rig.panel, rig.panel, -1);
    CSlider small(60, 10, 6172, rig.panel, rig.panel, 1);
    EXPECT_EQ(slider.Slider()->m_pBitmap, g_pResource->Get("Global.Slider"));
    EXPECT_EQ(small.Slider()->m_pBitmap, g_pResource->Get("Global.Slider.Small"));
    auto pan = MakeParam("Pan", -1, 1, kParamModulatable);
    slider.SetParam(pan.get());
    small.SetParam(pan.get());
    EXPECT_EQ(slider.Slider()->m_pBitmap, g_pResource->Get("Global.Slider.Bipolar"));
    // The small slider keeps its strip although pan runs from -1 to 1; only the normal one changes
    // to a bipolar strip.
    EXPECT_EQ(small.Slider()->m_pBitmap, g_pResource->Get("Global.Slider.Small"));
    slider.SetStepped(true);
    EXPECT_TRUE(slider.IsStepped());
    EXPECT_TRUE(slider.Slider()->IsStepped());
}

TEST_F(CompositeTest, CaptionOfATextSwitchActsForItsButton)
{
    Rig rig;
    CBitmapPicture* strip = g_pResource->Get("Global.Textbutton.Background");
    CSwitch text("Load", 10, 10, 60, 16, 0, SWITCH_TEXT, strip, 6152, rig.panel);
    CSwitch led("Sync", 10, 60, 0, 0, 6153, rig.panel);
    ASSERT_NE(text.m_pCaption, nullptr);
    struct Case {
        CSwitch* sw;
        // A click on the text switch's caption moves its button to frame 1 and sends one command,
        // while the caption of the other switch leaves its button at 0 and sends nothing.
        int frameAfterClick;
        size_t commands;
    } cases[] = {{&text, 1, 1}, {&led, 0, 0}};
    for (const Case& k : cases) {
        rig.panel->commands.clear();
        CTextControl* caption = k.sw->m_pCaption;
        caption->OnLButtonDown(0, CPoint{2, 2});
        caption->OnLButtonUp(0, CPoint{2, 2});
        EXPECT_EQ(k.sw->m_pButton->m_iFrame, k.frameAfterClick);
        EXPECT_EQ(rig.panel->commands.size(), k.commands);
        // Indexing an empty vector is undefined, so the id is read only where a command is
        // expected.
        if (k.commands) {
            EXPECT_EQ(rig.panel->commands[0], 6152u);
        }
    }
    // The button itself, and binding.
    led.m_pButton->OnLButtonDown(0, CPoint{1, 1});
    led.m_pButton->OnLButtonUp(0, CPoint{1, 1});
    EXPECT_EQ(led.m_pButton->m_iFrame, 1);
    EXPECT_EQ(rig.panel->commands, (std::vector<uint32_t>{6153}));
    auto on = MakeParam("Mono", 0, 1, kParamKindSwitch);
    on->SetValue(1);
    // The button still stands at frame 1 from the caption click, and binding a parameter whose
    // value is 1 must leave it there while the caption takes the new name.
    text.SetParam(on.get());
    EXPECT_STREQ(text.m_pCaption->m_szText, "Mono");
    EXPECT_EQ(text.m_pButton->m_iFrame, 1);
}

TEST_F(CompositeTest, DisplayStatusLine)
{
    Rig rig;
    ScopedMetrics metrics;
    // These metrics are shared by everything that lays itself out from the skin. Fixed numbers
    // make the expected positions independent of the loaded skin, except for the font's cell
    // height.
    SkinMetrics::CellSize = 20;
    SkinMetrics::DisplayButtonsWidth = 21;
    SkinMetrics::DisplayGlyphWidth = 7;
    CBitmapPicture* font = g_pResource->Get("Wave.Display.Font");
    std::unique_ptr<CTextControl> line(CreateDisplayStatusLine(rig.panel, 10, 5, 200, 0, font));
    ASSERT_NE(line, nullptr);
    // (200 - 21) / 7 - 2 = 23 characters; h = 5; extra = 200 - (21 + 161 + 10) = 8.
    EXPECT_EQ(line->m_iVisibleChars, 23 + 8 / 7 + 1);
    // The 23 characters of 7 pixels take 161, and the 8 spare pixels bring the right edge to 169.
    // The visible count above is 23 + 1 + 1 = 25, as 8 / 7 is cut to 1.
    EXPECT_EQ(line->m_rcClient.right, 8 + 23 * 7);
    // The x position 10 plus h = 5.
    EXPECT_EQ(line->m_rcWindow.left, 15);
    EXPECT_EQ(line->m_rcWindow.top, 5 + 3 - font->m_iCellHeight);
    EXPECT_EQ(line->m_uCommandId, 6030u);
    SkinMetrics::DisplayGlyphWidth = 0;   // a broken skin: no division by nothing
    std::unique_ptr<CTextControl> none(CreateDisplayStatusLine(rig.panel, 0, 0, 200, 0, font));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->m_iVisibleChars, 0);
}

TEST_F(CompositeTest, TickShowsModulationAndOutsideChanges)
{
    Rig rig;
    CKnob knob(40, 40, 6004, rig.panel, rig.panel);
    auto p = MakeParam("Cut", 0, 1, kParamModulatable);
    knob.SetParam(p.get());
    knob.OnIdle();
    // Modulated: the ring follows the modulated value once modulation is shown.
    p->SetValue(0.2f);
    p->m_iSourceCount = 1;
    p->UpdateModBuffer(true);
    // Written after UpdateModBuffer and far above the plain 0.2, so a ring that follows the
    // modulated value must land on a higher frame than one that follows the plain value.
    p->m_fBaseValue = p->m_fBaseValue2 = 0.9f;
    CKnobControl* inner = knob.Knob();
    // Taken while g_iShowModulation is still off, as the frame to compare with and to return to.
    const int plain = inner->RingFrame(0);
    g_iShowModulation = 1;
    knob.OnIdle();
    EXPECT_EQ(knob.m_iModDisplay, 2);
    EXPECT_GT(inner->RingFrame(0), plain);
    // The tick also records the frame it shows, so the stored frame and the computed one agree
    // afterwards.
    EXPECT_EQ(inner->m_iShownFrames[0], inner->RingFrame(0));
    // This is a global, so it has to go back to 0 for the tests that follow as well as for the
    // check below.
    g_iShowModulation = 0;
    knob.OnIdle();
    EXPECT_EQ(knob.m_iModDisplay, 0);
    EXPECT_EQ(inner->RingFrame(0), plain);
    // A value set from outside with a refresh request: shown and reported as a release,
    // unless the refresh is a quiet one.
    struct Case {
        bool quiet;
        size_t commands;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& k : cases) {
        // Lets a tick deal with anything still pending before the list is cleared, so that only
        // the refresh requested below is counted.
        knob.OnIdle();
        rig.panel->commands.clear();
        // The two passes use different values, 0.7 and then 0.4, so the second cannot succeed on
        // what the first left in the knob.
        p->SetValue(k.quiet ? 0.4f : 0.7f);
        p->RequestRefresh();
        p->m_bQuietRefresh = k.quiet;
        knob.OnIdle();
        EXPECT_FLOAT_EQ(knob.GetValue(), k.quiet ? 0.4f : 0.7f);
        EXPECT_EQ(rig.panel->commands.size(), k.commands) << k.quiet;
        EXPECT_FALSE(p->RefreshRequested());
        // The tick clears the quiet mark along with the request, so it holds for one refresh only.
        EXPECT_EQ(p->m_bQuietRefresh, 0);
        // The release mark is down again after the tick, so it does not stick to later
        // notifications.
        EXPECT_FALSE(inner->m_bReleaseNotify);
    }
}

// A value the core changes from outside (host automation through a slot, a reset to the
// centre) carries the core's mark and shows on the knob or slider at the next tick, which
// takes the request; a plain write without a request leaves the knob's value where it was.
TEST_F(CompositeTest, OutsideChangesShowAtTheNextTick)
{
    Rig rig;
    enum Change { kSlot, kCentre, kRefreshByte, kPlainWrite };
    struct Case {
        const char* name;
        bool slider;
        Change change;
        float shown;
    } cases[] = {
        {"knob, host automation through a slot", false, kSlot, 0.75f},
        {"slider, host automation through a slot", true, kSlot, 0.75f},
        {"knob, reset to the centre", false, kCentre, 0.5f},
        {"slider, reset to the centre", true, kCentre, 0.5f},
        {"knob, the refresh byte", false, kRefreshByte, 0.25f},
        {"knob, a plain write", false, kPlainWrite, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<CModControl> control;
        if (k.slider)
            control.reset(new CSlider(40, 40, 6171, rig.panel, rig.panel, 0));
        else
            control.reset(new CKnob(40, 40, 6004, rig.panel, rig.panel));
        auto p = MakeParam("Cut", 0, 1, kParamModulatable);
        control->SetParam(p.get());
        control->OnIdle();
        // Every case starts from 0, which is why the plain write expects 0 to remain: the 0.6 it
        // stores never reaches the control.
        ASSERT_FLOAT_EQ(control->GetValue(), 0.0f);
        CEventControl slot;
        switch (k.change) {
        case kSlot:
            ASSERT_TRUE(slot.AddControlLink(3, p.get()));
            // Linking leaves something to show as well. Taking it here means the next tick can
            // only be answering the slot's 0.75, which on a 0 to 1 range is also 0.75 in the
            // parameter.
            control->OnIdle();   // the link itself is shown
            slot.SetControlValue(0.75f);
            break;
        // The middle of 0 to 1, hence the 0.5 in the table.
        case kCentre: p->ResetToCentre(); break;
        case kRefreshByte:
            p->SetValue(0.25f);
            p->RequestRefresh();
            break;
        case kPlainWrite: p->SetValue(0.6f); break;
        }
        control->OnIdle();
        EXPECT_FLOAT_EQ(control->GetValue(), k.shown);
        EXPECT_FALSE(p->RefreshRequested());
        // Taken once: a later plain write does not move the control.
        p->SetValue(0.9f);
        // With the request already used up, the control stays put: in the slot cases it still
        // shows 0.75 while the parameter holds 0.9.
        control->OnIdle();
        EXPECT_FLOAT_EQ(control->GetValue(), k.shown);
    }
}
