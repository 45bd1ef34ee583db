// Wires of the patch canvas: where they run, where their arrows sit, how hanging wires swing,
// how the rasteriser blends, and what a paint does with the lock word and the shadows.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "CanvasRig.h"
#include "EngineLock.h"
#include "Param.h"
#include "gui/Composites.h"
#include "editor/RasterPoly.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace canvastest;

namespace {

class WireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    }
    ScopedSkin skin;
};

// A rasteriser over a w x h block of one colour, with a ramp of one colour.
struct Raster {
    CPixelBlock block;
    CMemMap map;
    Raster(int w, int h, uint32_t background, int halfWidth, uint32_t color, bool blend)
    {
        block.Create(w, h);
        block.FillRect(0, 0, w, h, background);
        map.Init(w, h);
        map.BindTarget(&block, 0, 0);
        map.SetColorRamp(0, halfWidth, color, blend, color, 1.0f, 0.0f, 0.0f);
        map.SelectStyle(0);
    }
    uint32_t At(int x, int y) const { return block.m_pPixels[y * block.m_iWidth + x] & 0x00FFFFFF; }
    bool Painted(int x, int y, uint32_t background) const { return At(x, y) != background; }
};

}   // namespace

TEST(WireMath, RestPointSagsByLengthOnlyWhenHanging)
{
    struct Case {
        int s[2], e[2], type;
        float x, y;
    } cases[] = {
        {{0, 0}, {100, 0}, kWireLinear, 50, 0},
        {{0, 0}, {100, 0}, kWireCurved, 50, 0},
        {{0, 0}, {100, 0}, kWireDangling, 50, 52.63158f},
        {{-3, 0}, {0, 4}, kWireDangling, -1, 2 + 5 * 0.5263158f},   // halves truncate towards zero
        {{10, 10}, {10, 10}, kWireDangling, 10, 10},
    };
    for (const Case& c : cases) {
        float out[2];
        WireRestPoint(c.s, c.e, c.type, out);
        EXPECT_FLOAT_EQ(out[0], c.x);
        EXPECT_NEAR(out[1], c.y, 1e-3f);
    }
}

TEST(WireMath, SpringSettlesAndStopsOnceBothVelocitiesAreSmall)
{
    float p[2] = {0, 0}, v[2] = {0, 0};
    const float q[2] = {120, -40};
    int steps = 0;
    for (; steps < 500; steps++) {
        WireSpringStep(p, v, q);
        if (v[0] == 0.0f && v[1] == 0.0f) break;
    }
    // It stops where both velocities vanish together, within a pixel or so of the target.
    EXPECT_LT(steps, 100);
    EXPECT_NEAR(p[0], 120.0f, 1.5f);
    EXPECT_NEAR(p[1], -40.0f, 1.5f);
    // It swings: the first steps overshoot the target before settling.
    float a[2] = {0, 0}, w[2] = {0, 0};
    float most = 0;
    for (int i = 0; i < 20; i++) {
        WireSpringStep(a, w, q);
        most = std::fmax(most, a[0]);
    }
    EXPECT_GT(most, 121.0f);
}

TEST(WireMath, ClipParameterIsWhereTheRayLeavesTheRectangle)
{
    const float s[2] = {50, 50}, e[2] = {250, 50};
    const float lo[2] = {0, 0}, hi[2] = {100, 100};
    EXPECT_FLOAT_EQ(WireClipParam(s, e, lo, hi), 0.25f);
    const float e2[2] = {250, 150}, far[2] = {1000, 0}, far2[2] = {1100, 10};
    EXPECT_FLOAT_EQ(WireClipParam(s, e2, far, far2), 0.0f);   // missed
    const float same[2] = {50, 50};
    EXPECT_FLOAT_EQ(WireClipParam(s, same, lo, hi), 1000.0f);   // no direction: the slab bounds
}

TEST_F(WireTest, LinearArrowSitsHalfwayBetweenTheFrames)
{
    g_pResource->m_iWireType = kWireLinear;
    struct Case {
        int sx, sy, tx, ty;
    } cases[] = {{2, 4, 22, 4}, {2, 2, 20, 12}, {24, 14, 2, 2}};
    for (const Case& c : cases) {
        CanvasRig rig;
        CBox* src = rig.Add("Generator", c.sx, c.sy);
        CBox* dst = rig.Add("Filter", c.tx, c.ty);
        ASSERT_TRUE(rig.patch.ConnectByName(dst->m_szName, src->m_szName, 1.0f));
        rig.Build();
        ASSERT_EQ(rig.canvas->m_iWireCount, 1);
        const CanvasWire& w = rig.canvas->m_Wires[0];
        // The two frame rectangles and the chord between the centres.
        int32_t ss[2], ds[2];
        CWindowComponent::FrameSize(rig.FrameOf(src), ss);
        CWindowComponent::FrameSize(rig.FrameOf(dst), ds);
        const double x0 = dst->m_iX + ds[0] / 2, y0 = dst->m_iY + ds[1] / 2;
        const double x1 = src->m_iX + ss[0] / 2, y1 = src->m_iY + ss[1] / 2;
        EXPECT_EQ(w.start[0], x0);
        EXPECT_EQ(w.end[0], x1);
        // Walk the chord and find where it leaves each rectangle.
        auto inside = [](double x, double y, const CBox* b, const int32_t* size) {
            return x >= b->m_iX && x <= b->m_iX + size[0] && y >= b->m_iY && y <= b->m_iY + size[1];
        };
        double ta = 0, tb = 1;
        for (int i = 0; i <= 100000; i++) {
            const double t = i / 100000.0;
            if (inside(x0 + t * (x1 - x0), y0 + t * (y1 - y0), dst, ds)) ta = t;
        }
        for (int i = 100000; i >= 0; i--) {
            const double t = i / 100000.0;
            if (inside(x0 + t * (x1 - x0), y0 + t * (y1 - y0), src, ss)) tb = t;
        }
        const double tm = (ta + tb) / 2;
        EXPECT_NEAR(w.arrow[0], x0 + tm * (x1 - x0), 1.01);
        EXPECT_NEAR(w.arrow[1], y0 + tm * (y1 - y0), 1.01);
    }
}

TEST_F(WireTest, HangingWiresSagSwingAndStopWhileLinearOrCurvedSnap)
{
    g_pResource->m_iWireType = kWireLinear;
    CanvasRig rig;
    CBox* src = rig.Add("Generator", 2, 4);
    CBox* dst = rig.Add("Filter", 22, 4);
    rig.patch.ConnectByName(dst->m_szName, src->m_szName, 1.0f);
    rig.Build();
    CanvasWire& w = rig.canvas->m_Wires[0];
    float rest[2];
    WireRestPoint(w.start, w.end, kWireLinear, rest);
    EXPECT_FLOAT_EQ(w.control[1], rest[1]);
    // Dangling: only the animating flag is set; the wire swings from where it is.
    g_pResource->m_iWireType = kWireDangling;
    rig.canvas->m_bAnimating = true;
    WireRestPoint(w.start, w.end, kWireDangling, rest);
    // The sag grows with the wire's length, its slope included (the frames differ in height).
    const float length = std::hypot(float(w.end[0] - w.start[0]), float(w.end[1] - w.start[1]));
    EXPECT_NEAR(rest[1] - (w.start[1] + w.end[1]) / 2, 0.5263158f * std::fabs(length), 0.01f);
    int paints = 0;
    float lowest = w.control[1];
    while (rig.canvas->m_bAnimating && paints < 200) {
        rig.PaintAfter(1.0 / 30);
        lowest = std::fmax(lowest, w.control[1]);
        paints++;
    }
    EXPECT_GT(paints, 5);
    EXPECT_LT(paints, 200);
    EXPECT_GT(lowest, rest[1]);   // it swung past its rest point
    EXPECT_EQ(w.velocity[0], 0.0f);
    EXPECT_EQ(w.velocity[1], 0.0f);
    EXPECT_NEAR(w.control[1], rest[1], 3.0f);
    // Back to Curved: snapped at once.
    g_pResource->m_iWireType = kWireCurved;
    rig.canvas->SnapWireControlPoints(0, 0);
    WireRestPoint(w.start, w.end, kWireCurved, rest);
    EXPECT_FLOAT_EQ(w.control[0], rest[0]);
    EXPECT_FLOAT_EQ(w.control[1], rest[1]);
}

TEST_F(WireTest, ElapsedTimeBecomesThirtyStepsASecondButALongPauseIsOneStep)
{
    CanvasRig rig;
    rig.Build();
    struct Case {
        double seconds;
        int steps;
    } cases[] = {{0.0, 0}, {1.0 / 30, 1}, {0.1, 3}, {0.99, 30}, {1.2, 1}, {5.0, 1}};
    for (const Case& c : cases) {
        rig.canvas->m_fTickAccumulator = 0;
        rig.PaintAfter(c.seconds);
        EXPECT_EQ(rig.canvas->m_iLastSteps, c.steps) << c.seconds << " s";
    }
}

namespace {
// A point of the cubic P0 P1 P2 P3 at t.
void Cubic(const float* p0, const float* p1, const float* p2, const float* p3, float t, float* out)
{
    const float u = 1 - t;
    for (int a = 0; a < 2; a++)
        out[a] = u * u * u * p0[a] + 3 * u * u * t * p1[a] + 3 * u * t * t * p2[a] + t * t * t * p3[a];
}
}   // namespace

TEST_F(WireTest, CurvedWiresUseTangentsOfAtMost200PixelsHorizontalForAudioVerticalForModulation)
{
    const uint32_t bg = 0x000000;
    struct Case {
        int s[2], e[2];
        bool vertical;
    } cases[] = {
        {{500, 60}, {60, 340}, false},   // ending left of its start, 440 apart: tangents held to 200
        {{80, 60}, {520, 340}, false},
        {{100, 40}, {400, 370}, true},   // modulation: 330 apart vertically, held to 200
        {{400, 370}, {100, 40}, true},
    };
    for (const Case& c : cases) {
        Raster r(600, 400, bg, 3, 0xFFFFFF, false);
        r.map.DrawWire(c.s, c.e, kWireCurved, 0, 0, c.vertical);
        const float p0[2] = {float(c.s[0]), float(c.s[1])}, p3[2] = {float(c.e[0]), float(c.e[1])};
        const int axis = c.vertical ? 1 : 0;
        const float sign = p3[axis] > p0[axis] ? 1.0f : -1.0f;
        auto points = [&](float reach, float p1[2], float p2[2]) {
            p1[0] = p0[0];
            p1[1] = p0[1];
            p2[0] = p3[0];
            p2[1] = p3[1];
            p1[axis] += sign * reach;
            p2[axis] -= sign * reach;
        };
        float a1[2], a2[2], b1[2], b2[2];
        points(200.0f, a1, a2);
        points(std::fabs(p3[axis] - p0[axis]), b1, b2);   // what an unlimited tangent would give
        for (float t : {0.15f, 0.3f, 0.7f, 0.85f}) {
            float q[2], wrong[2];
            Cubic(p0, a1, a2, p3, t, q);
            Cubic(p0, b1, b2, p3, t, wrong);
            EXPECT_TRUE(r.Painted(int(q[0] + 0.5f), int(q[1] + 0.5f), bg)) << t;
            EXPECT_FALSE(r.Painted(int(wrong[0] + 0.5f), int(wrong[1] + 0.5f), bg)) << t;
        }
        // Leaves its start along the tangent's axis.
        const int along[2] = {axis == 0 ? int(sign) * 12 : 0, axis == 1 ? int(sign) * 12 : 0};
        EXPECT_TRUE(r.Painted(c.s[0] + along[0], c.s[1] + along[1], bg));
    }
}

TEST_F(WireTest, OneCurveBlendsAPixelOnceTwoWiresTwice)
{
    const uint32_t bg = 0x202020;
    // A hanging wire whose control point lies on its chord is straight: every column inside
    // it must have the same profile although its segments overlap (a pixel blended twice by
    // its own wire would be far brighter in the translucent rows).
    Raster r(400, 100, bg, 6, 0xC0C0C0, true);
    r.map.SetColorRamp(0, 6, 0xC0C0C0, 1, 0xC0C0C0, 1.0f, 1.0f, 0.0f);   // one colour throughout
    r.map.m_iCurrentStyle = -1;
    r.map.SelectStyle(0);
    const int s[2] = {20, 50}, e[2] = {380, 50};
    r.map.m_fControl[0] = 200;
    r.map.m_fControl[1] = 50;
    r.map.DrawWire(s, e, kWireDangling, 0, 0, false);
    std::vector<int> profile;
    for (int y = 40; y <= 60; y++) profile.push_back(int(r.At(200, y) & 255));
    int painted = 0;
    for (int v : profile) painted += v != 0x20;
    EXPECT_GE(painted, 9);
    for (int x = 40; x < 360; x++)
        for (int y = 40; y <= 60; y++) ASSERT_NEAR(int(r.At(x, y) & 255), profile[size_t(y - 40)], 2) << x << "," << y;
    // The same wire again is a second wire: its translucent edges blend a second time.
    r.map.DrawWire(s, e, kWireDangling, 0, 0, false);
    int most = 0;
    for (int y = 40; y <= 60; y++) most = std::max(most, int(r.At(200, y) & 255) - profile[size_t(y - 40)]);
    EXPECT_GT(most, 10);
}

TEST_F(WireTest, MinimisedFrameWiresMeetTheMiddleOfItsBar)
{
    CanvasRig rig;
    CBox* src = rig.Add("Generator", 2, 4);
    CBox* dst = rig.Add("Filter", 22, 8);
    rig.patch.ConnectByName(dst->m_szName, src->m_szName, 1.0f);
    dst->m_bPanelOpen = 0;   // minimised
    src->m_bPanelOpen = 0;
    rig.Build();
    const int G = SkinMetrics::CellSize;
    ASSERT_EQ(rig.canvas->m_iWireCount, 1);
    const CanvasWire& w = rig.canvas->m_Wires[0];
    EXPECT_EQ(w.start[0], dst->m_iX + 5 * G);
    EXPECT_EQ(w.start[1], dst->m_iY + G / 2);
    EXPECT_EQ(w.end[0], src->m_iX + 5 * G);
    EXPECT_EQ(w.end[1], src->m_iY + G / 2);
    EXPECT_EQ(rig.FrameOf(dst)->m_rcClient.right, 10 * G);
    EXPECT_EQ(rig.FrameOf(dst)->m_rcClient.bottom, G);
}

TEST_F(WireTest, ShadowsOnlyWithIntensity)
{
    for (int intensity : {0, 96}) {
        SkinMetrics::DropShadow[1] = intensity;
        CanvasRig rig;
        CBox* src = rig.Add("Generator", 4, 4);
        rig.Build();
        rig.PaintAfter(0.0);
        if (intensity == 0) {
            EXPECT_EQ(rig.canvas->shadowCalls, 0);
        } else {
            EXPECT_GT(rig.canvas->shadowCalls, 0);
            // Darker just below the frame's bottom edge than far away.
            const CFrame* f = rig.FrameOf(src);
            const int x = f->m_rcWindow.left + f->m_rcClient.right / 2;
            const int y = f->m_rcWindow.bottom;
            auto lum = [&](uint32_t p) { return int((p >> 16) & 255) + int((p >> 8) & 255) + int(p & 255); };
            EXPECT_LT(lum(rig.Pixel(x, y)), lum(rig.Pixel(x, y + 60)));
        }
    }
}

TEST_F(WireTest, PaintWhileTheLockIsTakenChangesNothingAndCatchesUpLater)
{
    CanvasRig rig;
    CBox* src = rig.Add("Generator", 2, 4);
    CBox* dst = rig.Add("Filter", 22, 4);
    rig.canvas->BuildFramesFromPatch();
    rig.patch.ConnectByName(dst->m_szName, src->m_szName, 1.0f);
    EngineLockTake();
    rig.Paint();
    EXPECT_FALSE(rig.canvas->m_bPainted);
    EXPECT_TRUE(rig.canvas->m_bWiresDirty);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken);
    EngineLockRelease();
    rig.Paint();
    EXPECT_TRUE(rig.canvas->m_bPainted);
    EXPECT_EQ(rig.canvas->m_iWireCount, 1);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
    EXPECT_EQ(g_iCanvasPaintCounter.load(), 0);
}

TEST_F(WireTest, MissingArrowIsReportedOncePerPaintAndTheWiresStillDraw)
{
    g_pResource->m_iWireType = kWireLinear;
    CanvasRig rig;
    CBox* a = rig.Add("Generator", 2, 2);
    CBox* b = rig.Add("Generator", 2, 12);
    CBox* f = rig.Add("Filter", 24, 6);
    rig.patch.ConnectByName(f->m_szName, a->m_szName, 1.0f);
    rig.patch.ConnectByName(f->m_szName, b->m_szName, 1.0f);
    rig.canvas->m_iAudioArrow = rig.canvas->m_iModArrow = -1;
    g_messages.clear();
    rig.Build();
    ASSERT_EQ(rig.canvas->m_iWireCount, 2);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Unable to find resource no: -1"});
    const CanvasWire& w = rig.canvas->m_Wires[0];
    EXPECT_NE(rig.Pixel(w.arrow[0], w.arrow[1]), rig.Pixel(w.arrow[0], w.arrow[1] + 3 * SkinMetrics::CellSize));
}

TEST_F(WireTest, WireListStopsAt256)
{
    CanvasRig rig(1600, 1000);
    CBox* gens[16];
    for (int i = 0; i < 16; i++) gens[i] = rig.Add("Generator", 0, 2 * i);
    for (int k = 0; k < 16; k++) {
        CBox* f = rig.Add("Filter", 20 + k, 2 * k);
        for (int i = 0; i < 16; i++) ASSERT_TRUE(rig.patch.ConnectByName(f->m_szName, gens[i]->m_szName, 1.0f));
    }
    CBox* amp = rig.Add("Amplifier", 40, 2);
    rig.patch.ConnectByName(amp->m_szName, gens[0]->m_szName, 1.0f);
    rig.Build();
    EXPECT_EQ(rig.canvas->m_iWireCount, kMaxCanvasWires);
    EXPECT_EQ(rig.canvas->FindArrowAt(CPoint{-1000, -1000}), -1);
}

TEST_F(WireTest, PositionRefreshFollowsAMoveAndAStaleListIsRebuilt)
{
    CanvasRig rig;
    CBox* a = rig.Add("Generator", 2, 2);
    CBox* b = rig.Add("Generator", 2, 14);
    CBox* f = rig.Add("Filter", 20, 6);
    rig.patch.ConnectByName(f->m_szName, a->m_szName, 1.0f);
    rig.Build();
    ASSERT_EQ(rig.canvas->m_iWireCount, 1);
    // A move: the same entry, new end points.
    CFrame* fa = rig.FrameOf(a);
    fa->MoveWindow(100, 300, fa->m_rcClient.right, fa->m_rcClient.bottom);
    rig.canvas->InvalidateWires(true);
    rig.Paint();
    ASSERT_EQ(rig.canvas->m_iWireCount, 1);
    int32_t size[2];
    CWindowComponent::FrameSize(fa, size);
    EXPECT_EQ(rig.canvas->m_Wires[0].end[0], 100 + size[0] / 2);
    EXPECT_EQ(rig.canvas->m_Wires[0].end[1], 300 + size[1] / 2);
    // The graph changed behind a position-only request: the list is rebuilt, not patched.
    rig.patch.ConnectByName(f->m_szName, a->m_szName, 1.0f);   // disconnects
    rig.patch.ConnectByName(f->m_szName, b->m_szName, 1.0f);
    rig.canvas->InvalidateWires(true);
    rig.Paint();
    ASSERT_EQ(rig.canvas->m_iWireCount, 1);
    EXPECT_EQ(rig.canvas->m_Wires[0].source, b);
    rig.patch.ConnectByName(f->m_szName, a->m_szName, 1.0f);
    rig.canvas->InvalidateWires(true);
    rig.Paint();
    EXPECT_EQ(rig.canvas->m_iWireCount, 2);
    // A pending full rebuild is never downgraded to a refresh.
    rig.canvas->InvalidateWires(false);
    rig.canvas->InvalidateWires(true);
    EXPECT_FALSE(rig.canvas->m_bPositionOnly);
}

// A knob that holds several parameters (one shown, the others kept as its alternatives) ends
// the modulation wires of all of them: the shown one's first, then the alternatives' in their
// order; binding a single parameter again drops the alternatives.
TEST_F(WireTest, ModulationWiresOfAKnobsAlternativeParameters)
{
    struct Case {
        const char* name;
        int arity;   // 1 SetParam(p0), 2, 3 or 4 SetParamsN(which, p0 ...)
        int which;
        std::vector<int> modulated;   // indices of p0..p3 with the modulator as a source
        std::vector<int> wires;   // the parameters of the listed wires, in order
    } cases[] = {
        {"second of two shown, the first modulated", 2, 1, {0}, {0}},
        {"first of two shown, both modulated", 2, 0, {0, 1}, {0, 1}},
        {"second of two shown, both modulated", 2, 1, {0, 1}, {1, 0}},
        {"third of four shown", 4, 2, {0, 3}, {0, 3}},
        {"second of three shown, the third modulated", 3, 1, {2}, {2}},
        {"one parameter bound again", 1, 0, {1}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CanvasRig rig;
        CBox* lfo = rig.Add("Modulator", 2, 2);
        CBox* dst = rig.Add("Filter", 20, 8);
        rig.Build();
        CParam* p[4] = {};
        int n = 0;
        for (int i = 0; i < dst->m_pMachine->m_iParamCount && n < 4; i++) {
            CParam* q = dst->m_pMachine->m_pParams[i];
            if (q && (q->m_iFlags & kParamModulatable) && q != dst->m_pMachine->m_pOut)
                p[n++] = q;   // "Out" has its slider
        }
        ASSERT_EQ(n, 4);
        for (int i : k.modulated) ASSERT_TRUE(p[i]->ToggleModSource(lfo->m_szName));
        rig.patch.ResolveModulation(dst);
        CComponent* panel = rig.FrameOf(dst)->m_pComponent;
        // The filter's own panel binds knobs of its own: only the test's knob ends wires.
        for (CControl*& own : panel->m_pKnobs) {
            delete own;
            own = nullptr;
        }
        const int G = SkinMetrics::CellSize;
        CKnob* knob = new CKnob(4 * G, G / 2, kKnobBase + 1, panel, panel);
        panel->m_pKnobs[1] = knob;
        switch (k.arity) {
        case 1:
            knob->SetParams2(1, p[0], p[1]);
            knob->SetParam(p[0]);
            break;
        case 2: knob->SetParams2(k.which, p[0], p[1]); break;
        case 3: knob->SetParams3(unsigned(k.which), p[0], p[1], p[2]); break;
        case 4: knob->SetParams4(unsigned(k.which), p[0], p[1], p[2], p[3]); break;
        }
        ASSERT_EQ(knob->GetParam(), p[k.which]);
        rig.canvas->InvalidateWires(false);
        rig.Paint();
        ASSERT_EQ(rig.canvas->m_iWireCount, int(k.wires.size()));
        const CControl* inner = knob->m_pInner;
        for (size_t i = 0; i < k.wires.size(); i++) {
            const CanvasWire& w = rig.canvas->m_Wires[i];
            EXPECT_EQ(w.param, p[k.wires[i]]) << i;
            EXPECT_EQ(w.source, lfo);
            // Every one of them ends at the knob.
            EXPECT_EQ(w.start[0], dst->m_iX + inner->m_rcWindow.left + inner->m_rcClient.right / 2);
            EXPECT_EQ(w.start[1], dst->m_iY + inner->m_rcWindow.top + G + inner->m_rcClient.bottom / 2);
        }
    }
}
