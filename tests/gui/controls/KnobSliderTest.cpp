// Knob and slider: the speed laws of the drag, clamping at the ends, the gestures around a
// drag, the slider's snapping of stepped values and the knob's two-value scale ring.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ControlRig.h"
#include "Param.h"
#include "gui/KnobControls.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

// The caller owns the parameter, and the controls under test get only its raw pointer from
// p.get(). The tests therefore declare the parameter before the control, so that the control is
// destroyed first.
std::unique_ptr<CParam> MakeParam(float lo, float hi, float value, unsigned flags = kParamModulatable)
{
    std::unique_ptr<CParam> p(new CParam);
    p->Init("Cut", int(flags), "Cutoff", lo, hi, value);
    p->SetValue(value);
    return p;
}

}   // namespace

TEST(Knob, DragSpeedLaw)
{
    Rig rig;
    FakeClock clock;
    Strip strip(10, 10, 65);
    struct Case {
        double dt;
        uint32_t flags;
        int pixelsUp;
        float steps;   // position steps of 1/256 moved
    } cases[] = {
        {0.05, 0, 10, 3.5f},   // 10 px -> 5 after the frame scaling, 5 x 3.5 / 5
        {0.005, 0, 10, 17.5f},   // the 0.01 s floor
        {0.001, kMouseShift, 10, 0.875f},
        {0.05, 0, -10, -4.2f},   // -10 scales to -6: the shift rounds toward minus infinity
        {0.05, 0, 1, 0.0f},   // one pixel scales to nothing
    };
    for (const Case& k : cases) {
        // A fresh parameter and knob per case, so each move starts from 0.5 and no rest of an
        // earlier drag enters the result.
        auto p = MakeParam(0, 1, 0.5f);
        CKnobControl knob(0, 0, p.get(), &strip.pic, 6001, rig.panel, rig.panel, nullptr);
        // The 65 frames leave 64 intervals, and 256 steps over the range make four steps per
        // frame. The expected values below are counted in these steps.
        EXPECT_FLOAT_EQ(knob.m_fStepValue, 1.0f / 256.0f);
        knob.OnLButtonDown(0, CPoint{5, 50});
        // The knob takes its time from the faked seconds, so the clock must advance between press
        // and move. This difference is the dt of the speed law.
        g_fakeSeconds += k.dt;
        // The held flag has to be passed with the move, since a move without it ends the drag.
        // Screen y grows downwards, so pixels up are subtracted.
        knob.OnMouseMove(kMouseButtonHeld | k.flags, CPoint{5, 50 - k.pixelsUp});
        EXPECT_NEAR(knob.GetValue(), 0.5f + k.steps / 256.0f, 1e-6) << k.dt << " " << k.pixelsUp;
        // The release gives the mouse capture back before the knob goes out of scope at the end of
        // the loop body.
        knob.OnLButtonUp(0, CPoint{5, 50 - k.pixelsUp});
    }
}

// The start value 2 is the middle of -3..7, so both directions have the same way to go. Five moves
// of 200 pixels, each only 1 ms after the last, push far past the end. The later moves check that
// a knob already at its end stays there.
TEST(Knob, DragStopsExactlyAtTheEnds)
{
    Rig rig;
    FakeClock clock;
    Strip strip(10, 10, 65);
    for (int direction : {-1, 1}) {
        auto p = MakeParam(-3.0f, 7.0f, 2.0f);
        CKnobControl knob(0, 0, p.get(), &strip.pic, 6001, rig.panel, rig.panel, nullptr);
        knob.OnLButtonDown(0, CPoint{5, 500});
        for (int i = 1; i <= 5; i++) {
            g_fakeSeconds += 0.001;
            knob.OnMouseMove(kMouseButtonHeld, CPoint{5, 500 - direction * 200 * i});
        }
        // Compared exactly and not within a tolerance: the end has to be the range limit itself,
        // not a sum of steps that comes close to it.
        EXPECT_EQ(knob.GetValue(), direction > 0 ? 7.0f : -3.0f);
    }
}

// The order of a drag as the host and the owner see it. The press takes the capture, marks the
// parameter as being edited and opens the host's edit; the release undoes all three. The owner
// gets its command at the press, at the move and at the release.
TEST(Knob, PressDragReleaseGestures)
{
    Rig rig;
    FakeClock clock;
    Strip strip(10, 10, 65);
    auto p = MakeParam(0, 1, 0.5f);
    // Both fields tie the parameter to host automation slot 12, the number that the recorded
    // BeginEdit and EndEdit calls carry.
    p->m_bHasControl = 1;
    p->m_iAutomationIndex = 12;
    CKnobControl knob(0, 0, p.get(), &strip.pic, 6001, rig.panel, rig.panel, nullptr);

    knob.OnLButtonDown(0, CPoint{5, 5});
    EXPECT_EQ(rig.root.m_pCaptured, &knob);
    EXPECT_EQ(p->m_bUserEdit, 1);
    g_fakeSeconds += 0.05;
    knob.OnMouseMove(kMouseButtonHeld, CPoint{5, -5});
    knob.OnLButtonUp(0, CPoint{5, -5});
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_EQ(p->m_bUserEdit, 0);
    // Exactly one pair, whatever the number of moves. The knob itself sends no PerformEdit; the
    // value reports are tested with the real panel in PanelBaseTest.cpp.
    EXPECT_EQ(rig.server.calls, (std::vector<std::string>{"BeginEdit(12)", "EndEdit(12)"}));
    EXPECT_EQ(rig.panel->commands, (std::vector<uint32_t>{6001, 6001, 6001}));   // press, move, release

    // A move without the button ends the drag as a release would.
    rig.server.calls.clear();
    knob.OnLButtonDown(0, CPoint{5, 5});
    // This covers a release that the knob never got to see. Without it the edit would stay open at
    // the host and the knob would go on following the mouse.
    knob.OnMouseMove(0, CPoint{5, 0});
    EXPECT_FALSE(knob.m_bDragging);
    EXPECT_EQ(rig.server.calls, (std::vector<std::string>{"BeginEdit(12)", "EndEdit(12)"}));

    // Control-click: begin edit and the centre of the range, no drag.
    p->SetValue(0.9f);
    knob.OnLButtonDown(kMouseControl, CPoint{5, 5});
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.5f);
    EXPECT_FALSE(knob.m_bDragging);
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
}

// A knob may exist before a parameter is bound to it. Every handler then has to return without
// capturing the mouse or sending a command, and painting falls back to the first frame.
TEST(Knob, WithoutParameterIgnoresPresses)
{
    Rig rig;
    Strip strip(10, 10, 65);
    CKnobControl knob(0, 0, nullptr, &strip.pic, 6001, rig.panel, rig.panel, nullptr);
    knob.OnLButtonDown(0, CPoint{5, 5});
    knob.OnMouseMove(kMouseButtonHeld, CPoint{5, 0});
    knob.OnLButtonUp(0, CPoint{5, 0});
    knob.OnLButtonDblClk(0, CPoint{5, 5});
    EXPECT_EQ(rig.root.m_pCaptured, nullptr);
    EXPECT_TRUE(rig.panel->commands.empty());
    CPixelBlock block;
    PaintAlone(&knob, block);
    EXPECT_EQ(Pixel(block, 3, 3), StripColor(0));
}

// One frame means zero intervals and equal limits mean a zero span, so a plain division by either
// would give infinity or NaN. The three cases take each condition alone and then both together.
TEST(Knob, EmptyRangesAndOneFrameStripsStayFinite)
{
    Rig rig;
    FakeClock clock;
    Strip one(10, 10, 1), many(10, 10, 65);
    struct Case {
        CBitmapPicture* strip;
        float lo, hi;
    } cases[] = {{&one.pic, 0, 1}, {&many.pic, 0.5f, 0.5f}, {&one.pic, 2, 2}};
    for (const Case& k : cases) {
        auto p = MakeParam(k.lo, k.hi, k.lo);
        CKnobControl knob(0, 0, p.get(), k.strip, 6001, rig.panel, rig.panel, nullptr);
        knob.OnLButtonDown(0, CPoint{5, 50});
        g_fakeSeconds += 0.001;
        knob.OnMouseMove(kMouseButtonHeld, CPoint{5, 0});
        knob.OnLButtonUp(0, CPoint{5, 0});
        knob.OnMouseWheel(0, 120);
        knob.UpdateFromParam(k.hi);
        // NaN would also slip past many range checks, as each comparison with it is false. That is
        // why finiteness is tested before the limits.
        EXPECT_TRUE(std::isfinite(knob.m_fPosition));
        EXPECT_TRUE(std::isfinite(knob.GetValue()));
        EXPECT_GE(knob.GetValue(), k.lo);
        EXPECT_LE(knob.GetValue(), k.hi);
        EXPECT_EQ(knob.MainFrame(), 0);
        // The slider is built on the same parameter after the knob's gestures. With no room to
        // travel, an upward drag of 50 pixels has to leave it at the low limit.
        CSliderControl slider(0, 0, p.get(), k.strip, 6171, rig.panel, rig.panel);
        slider.OnLButtonDown(0, CPoint{5, 50});
        slider.OnMouseMove(kMouseButtonHeld, CPoint{5, 0});
        EXPECT_TRUE(std::isfinite(slider.m_fPosition));
        EXPECT_EQ(slider.GetValue(), k.lo);
        slider.OnLButtonUp(0, CPoint{5, 0});
    }
}

// The slider has three speeds in units per pixel: 4 below 100 ms since the press, 2 from 100 ms
// and 1 from 150 ms. Three pixels thus give 12, 6 or 3 units, and the pairs 99/100 and 149/150 pin
// the borders. Shift gives the slowest speed even at 50 ms.
TEST(Slider, DragSpeedLaw)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;   // 4 units per frame
    Strip strip(10, 63, 64);
    struct Case {
        int64_t dtMs;
        uint32_t flags;
        int pixelsUp;
        float units;
    } cases[] = {
        {50, 0, 3, 12}, {99, 0, 3, 12},          {100, 0, 3, 6},   {149, 0, 3, 6},
        {150, 0, 3, 3}, {50, kMouseShift, 3, 3}, {50, 0, -3, -12},
    };
    for (const Case& k : cases) {
        // 64 frames have 63 intervals of 4 units, 252 in all. With the range 0..252 one unit is
        // worth exactly 1, so position and value can be checked against the same number.
        auto p = MakeParam(0, 252, 100);
        CSliderControl slider(0, 0, p.get(), &strip.pic, 6171, rig.panel, rig.panel);
        ASSERT_EQ(slider.m_iUnitsPerFrame, 4);
        // Unlike the knob, the slider measures time with the millisecond GUI clock, so the test
        // sets that clock directly.
        g_lGuiClockMs = 1000;
        slider.OnLButtonDown(0, CPoint{5, 30});
        g_lGuiClockMs += k.dtMs;
        slider.OnMouseMove(kMouseButtonHeld | k.flags, CPoint{5, 30 - k.pixelsUp});
        EXPECT_FLOAT_EQ(slider.m_fPosition, 100.0f + k.units) << k.dtMs << " " << k.pixelsUp;
        EXPECT_FLOAT_EQ(slider.GetValue(), 100.0f + k.units);
        slider.OnLButtonUp(0, CPoint{5, 30});
    }
    // A jump of far more pixels than the strip has units ends at the top.
    auto p = MakeParam(0, 1, 0.5f);
    CSliderControl slider(0, 0, p.get(), &strip.pic, 6171, rig.panel, rig.panel);
    slider.OnLButtonDown(0, CPoint{5, 30});
    // The distance of 2000000030 pixels still fits a 32-bit int, but four units for each pixel do
    // not. The product must not wrap round and throw the slider to the bottom.
    slider.OnMouseMove(kMouseButtonHeld, CPoint{5, -2000000000});
    EXPECT_EQ(slider.GetValue(), 1.0f);
}

// Stepped display rounds only what is shown. The snap width is the number of units divided by the
// range: 252 / 3 = 84, so the four values lie at 0, 84, 168 and 252.
TEST(Slider, SteppedValuesSnap)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;
    Strip strip(4, 4, 64);
    auto p = MakeParam(0, 3, 0);
    CSliderControl slider(0, 0, p.get(), &strip.pic, 6171, rig.panel, rig.panel);
    EXPECT_EQ(slider.m_iSnap, 84);
    slider.SetStepped(true);
    // Position 100 snaps to 84, and 84 / 4 units per frame is frame 21. Unsnapped it is 100 / 4 =
    // 25. That 25 appears once stepping is off shows that snapping left the position itself alone.
    slider.m_fPosition = 100;
    EXPECT_EQ(slider.ShownFrame(), 21);
    CPixelBlock block;
    PaintAlone(&slider, block);
    EXPECT_EQ(Pixel(block, 1, 1), StripColor(21));
    slider.SetStepped(false);
    EXPECT_EQ(slider.ShownFrame(), 25);
    // No snap for ranges beyond 64 or wider than half the units.
    auto wide = MakeParam(0, 100, 0), tiny = MakeParam(0, 1, 0);
    slider.SetParam(wide.get());
    EXPECT_EQ(slider.m_iSnap, 0);
    slider.SetParam(tiny.get());
    EXPECT_EQ(slider.m_iSnap, 0);
}

// With two values the ring is blended twice, and blending depends on the order, so the colours
// reveal which frame was drawn first. The ring strip and the knob strip have different colour
// seeds to keep their pixels apart.
TEST(Knob, TwoValueRingOrder)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::KnobSpacing[4] = SkinMetrics::KnobSpacing[5] = 0;
    Strip knobStrip(8, 8, 129, 1), ring(8, 8, 129, 2);
    // Frame f of 129 on -1..1 is value f / 64 - 1; the split second value drives side 1.
    struct Case {
        float lo;
        int m, o;
        int firstWhole, second;   // drawn in this order; the second over the left half only when bipolar apart
        bool halfSecond;
    } cases[] = {
        {-1, 40, 90, 90, 40, true},   // apart around the middle: the higher whole, the left half of the lower
        {-1, 70, 100, 70, 100, false},   // same side: the nearer to 64 first
        {-1, 20, 50, 50, 20, false},
        {0, 90, 40, 40, 90, false},   // unipolar: lower first
    };
    for (const Case& k : cases) {
        auto p = MakeParam(k.lo, 1, 0, kParamModulatable | kParamStereoPair);
        p->m_bStereo = 1;
        const float span = 1.0f - k.lo;
        // Side 1 and side 2 select which of the pair SetValue writes. Side 0 has to be restored
        // before the knob is built, so that it is not tied to one side.
        p->m_iEditSide = 1;
        // On -1..1, frame 40 becomes -1 + 2 x 40 / 128 = -0.375, which is 40 / 64 - 1. On 0..1,
        // frame 90 is simply 90 / 128.
        p->SetValue(k.lo + span * float(k.m) / 128.0f);
        p->m_iEditSide = 2;
        p->SetValue(k.lo + span * float(k.o) / 128.0f);
        p->m_iEditSide = 0;
        CKnobControl knob(0, 0, p.get(), &knobStrip.pic, 6001, rig.panel, rig.panel, &ring.pic);
        // Both frames are asserted first, so a colour mismatch below can only come from the
        // drawing order or the blending.
        ASSERT_EQ(knob.RingFrame(0), k.m);
        ASSERT_EQ(knob.RingFrame(1), k.o);
        CPixelBlock block;
        PaintAlone(&knob, block);
        const uint32_t under = StripColor(knob.MainFrame(), 1);
        // Integer arithmetic gives 47175 / 256 = 184, the weight of the ring over what lies
        // beneath.
        const uint32_t a = 185 * 255 / 256;
        const uint32_t one = MixPixel(under, StripColor(k.firstWhole, 2), a);
        const uint32_t two = MixPixel(one, StripColor(k.second, 2), a);
        // Of the 8 columns, column 1 lies in the left half, where both blends are always present.
        // Column 6 in the right half lacks the second blend when that one is clipped to the left.
        // The top byte is masked out of the comparison.
        EXPECT_EQ(Pixel(block, 1, 4) & 0xFFFFFF, two & 0xFFFFFF) << k.m << "/" << k.o;
        EXPECT_EQ(Pixel(block, 6, 4) & 0xFFFFFF, (k.halfSecond ? one : two) & 0xFFFFFF) << k.m << "/" << k.o;
    }
    // Equal frames: one plain copy of the ring.
    auto p = MakeParam(0, 1, 0.5f);
    CKnobControl knob(0, 0, p.get(), &knobStrip.pic, 6001, rig.panel, rig.panel, &ring.pic);
    CPixelBlock block;
    PaintAlone(&knob, block);
    // The value 0.5 falls on frame 64 of 0..128. The pixel is the ring's own colour, without the
    // blend used for two different values.
    EXPECT_EQ(Pixel(block, 6, 4), StripColor(64, 2));
}

// The context menu command goes to the frame and not to the knob's panel. The frame also has to
// know which control was clicked, so the knob is entered there as the current one.
TEST(Knob, RightClickAndChildQueryReachTheFrame)
{
    Rig rig;
    Strip strip(10, 10, 65);
    auto p = MakeParam(0, 1, 0.5f);
    CKnobControl knob(20, 30, p.get(), &strip.pic, 6001, rig.panel, rig.panel, nullptr);
    knob.OnRButtonDown(0, CPoint{3, 4});
    EXPECT_EQ(rig.frame->commands, (std::vector<uint32_t>{10009}));
    EXPECT_EQ(rig.frame->m_pCurrentControl, &knob);
    knob.m_bContextMenu = false;
    knob.OnRButtonDown(0, CPoint{3, 4});
    EXPECT_EQ(rig.frame->commands.size(), 1u);
    // The knob covers 10 x 10 pixels from (20, 30) in the panel, so this point in panel
    // coordinates lies inside it.
    CPoint at = {25, 35};
    EXPECT_EQ(rig.panel->GetChildParam(&at), p.get());
}
