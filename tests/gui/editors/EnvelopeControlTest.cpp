// The envelope editor: the curve it draws in each interpolation mode and for step sequences,
// the default "Envelope" curve against what the module plays, step and note bars, note names
// and their font, the scale keyboard, the play marker with its trail, the fading step
// highlights, and painting that stays inside its blocks whatever the fields hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "BuiltSkin.h"
#include "Containers.h"
#include "EnvelopeCurve.h"
#include "ModuleHarness.h"
#include "TestSupport.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDraw.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/modulators/BreakpointEnvelope.h"

namespace {

constexpr uint32_t kBack = 0x101820, kAxis = 0x80C0FF, kCurve = 0xFFE040, kGhost = 0x405060, kBarEnd = 0x3060A0;

// The display that holds the editor: it counts the refreshes the editor asks for.
class StatusWindow : public CControl {
public:
    void RefreshDisplay() override { refreshes++; }
    int refreshes = 0;
};

struct Point {
    float t, v, c, s;
};

struct EnvRig {
    KGUI root;
    StatusWindow* status;
    CEnvelopeControl* env;
    CPixelBlock surface;
    CEnvelopeContainer data;
    ColorTheme savedTheme;
    int savedAntialias, savedGradient[3], savedTrail[4];

    EnvRig(int width, int height, int kind, uint32_t barEnd = kAxis)
    {
        savedTheme = g_pResource->m_ColorThemes[5];
        savedAntialias = g_pResource->m_iAntialias;
        std::memcpy(savedGradient, SkinMetrics::GradientLines, sizeof savedGradient);
        std::memcpy(savedTrail, SkinMetrics::TrailMarker, sizeof savedTrail);
        uint32_t* c = g_pResource->m_ColorThemes[5].color;
        c[0] = kBack;
        c[1] = kAxis;
        c[2] = kCurve;
        c[3] = kBack;
        c[4] = kGhost;
        c[5] = barEnd;
        g_pResource->m_iAntialias = 0;
        SkinMetrics::GradientLines[0] = 0;
        SkinMetrics::TrailMarker[0] = 0;
        root.Init(width + 40, height + 40, 256, false, nullptr, "envtest");
        status = new StatusWindow;
        status->Create("status", "", 0, CRect{0, 0, width + 40, height + 40}, &root, 0);
        env = new CEnvelopeControl(20, 20, width, height, 6010, status);
        surface.Create(width, height);
        env->m_pSurface = &surface;
        env->m_pContainer = &data;
        env->m_iKind = kind;
        data.m_fGrid = -1.0f;
    }
    ~EnvRig()
    {
        delete env;
        delete status;
        root.Destroy();
        g_pResource->m_ColorThemes[5] = savedTheme;
        g_pResource->m_iAntialias = savedAntialias;
        std::memcpy(SkinMetrics::GradientLines, savedGradient, sizeof savedGradient);
        std::memcpy(SkinMetrics::TrailMarker, savedTrail, sizeof savedTrail);
    }
    EnvRig(const EnvRig&) = delete;
    EnvRig& operator=(const EnvRig&) = delete;

    void Points(std::initializer_list<Point> points, int mode = 1)
    {
        int i = 0;
        for (const Point& p : points) {
            data.m_Points[i][0] = p.t;
            data.m_Points[i][1] = p.v;
            data.m_Points[i][2] = p.c;
            data.m_Points[i][3] = p.s;
            i++;
        }
        data.m_iCount = i;
        data.m_iFlag = mode;
    }
    // n steps (kind 1 or 2) at i/64 with the given values, third and fourth.
    void Steps(const std::vector<float>& values, float third, float fourth)
    {
        env->m_iSteps = int(values.size());
        data.m_iCount = 64;
        for (int i = 0; i < 64; i++) {
            data.m_Points[i][0] = float(i) / 64.0f;
            data.m_Points[i][1] = values[size_t(i) % values.size()];
            data.m_Points[i][2] = third;
            data.m_Points[i][3] = fourth;
        }
    }
    uint32_t At(int x, int y) const { return surface.m_pPixels[y * surface.m_iWidth + x] & 0xFFFFFF; }
    bool ColumnHas(int x, uint32_t colour, int y0 = 0, int y1 = -1) const
    {
        if (y1 < 0) y1 = surface.m_iHeight;
        for (int y = y0; y < y1; y++)
            if (At(x, y) == colour) return true;
        return false;
    }
    int Count(uint32_t colour) const
    {
        int n = 0;
        for (int i = 0; i < surface.m_iWidth * surface.m_iHeight; i++) n += (surface.m_pPixels[i] & 0xFFFFFF) == colour;
        return n;
    }
};

// The value the editor draws at each of a set of times, with a fresh search for every time.
float ValueAt(const CEnvelopeControl& e, float t, float curveAmount = 0.0f)
{
    int segment = 0;
    return e.m_iKind == CEnvelopeControl::kSteps ? e.StepValueAt(t, &segment, curveAmount)
                                                 : e.EnvelopeValueAt(t, &segment, curveAmount);
}

uint32_t Shade(uint32_t c, int add)
{
    uint32_t out = 0;
    for (int s = 0; s <= 16; s += 8) {
        int v = int((c >> s) & 0xFF) + add;
        out |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << s;
    }
    return out;
}

}   // namespace

TEST(EnvelopeControl, TheEnvelopeCurveInEachMode)
{
    // Each case: the points, the container's curve type, the expected value at a time of the
    // segment from P (at t0) to Q (at t1) as a function of the segment fraction D.
    struct Case {
        const char* what;
        std::vector<Point> points;
        int mode;
        double (*expected)(double P, double Q, double D);
        double tolerance;
    } cases[] = {
        {"linear ignores curve and tension",
         {{0.0f, 0.1f, 7.0f, 0.0f}, {0.4f, 0.9f, -9.0f, 2.0f}, {1.0f, 0.3f, 3.0f, 1.7f}},
         0,
         [](double P, double Q, double D) { return P + (Q - P) * D; },
         1e-6},
        {"cubic with tension 1 is straight",
         {{0.0f, 0.1f, 0.0f, 1.0f}, {0.4f, 0.9f, 0.0f, 1.0f}, {1.0f, 0.3f, 0.0f, 1.0f}},
         2,
         [](double P, double Q, double D) { return P + (Q - P) * D; },
         1e-5},
        {"cubic with tension 0 is the eighth power",
         {{0.0f, 0.1f, 0.0f, 0.0f}, {0.4f, 0.9f, 0.0f, 0.0f}, {1.0f, 0.3f, 0.0f, 0.0f}},
         2,
         [](double P, double Q, double D) { return P + (Q - P) * std::pow(D, 8.0); },
         1e-5},
        {"exponential curve 3 bends like D^3",
         {{0.0f, 0.1f, 3.0f, 1.0f}, {0.4f, 0.9f, 3.0f, 1.0f}, {1.0f, 0.3f, 3.0f, 1.0f}},
         1,
         [](double P, double Q, double D) { return P + (Q - P) * std::pow(D, 3.0); },
         0.015},   // the fast power is good to about 1.5 % of the rise
        {"exponential curve -2 bends the other way",
         {{0.0f, 0.1f, -2.0f, 1.0f}, {0.4f, 0.9f, -2.0f, 1.0f}, {1.0f, 0.3f, -2.0f, 1.0f}},
         1,
         [](double P, double Q, double D) { return P + (Q - P) * (1.0 - std::pow(1.0 - D, 2.0)); },
         0.015},
    };
    for (const Case& k : cases) {
        EnvRig r(300, 120, CEnvelopeControl::kEnvelope);
        r.data.m_iCount = 0;
        int i = 0;
        for (const Point& p : k.points) {
            r.data.m_Points[i][0] = p.t;
            r.data.m_Points[i][1] = p.v;
            r.data.m_Points[i][2] = p.c;
            r.data.m_Points[i][3] = p.s;
            i++;
        }
        r.data.m_iCount = i;
        r.data.m_iFlag = k.mode;
        for (int s = 0; s + 1 < i; s++) {
            const float t0 = k.points[size_t(s)].t, t1 = k.points[size_t(s) + 1].t;
            const double P = k.points[size_t(s)].v, Q = k.points[size_t(s) + 1].v;
            for (double D : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999}) {
                const float t = t0 + float(D) * (t1 - t0);
                EXPECT_NEAR(ValueAt(*r.env, t), k.expected(P, Q, (double(t) - t0) / (t1 - t0)), k.tolerance)
                    << k.what << ", segment " << s << " at " << D;
            }
        }
        // Past the last point the curve holds its value.
        EXPECT_FLOAT_EQ(ValueAt(*r.env, 1.5f), k.points.back().v) << k.what;
    }

    // One point: flat at its value, and the painted curve is one row all along.
    EnvRig r(300, 120, CEnvelopeControl::kEnvelope);
    r.Points({{0.3f, 0.6f, 1.0f, 1.0f}});
    for (float t : {0.0f, 0.3f, 0.7f, 1.0f}) EXPECT_EQ(ValueAt(*r.env, t), 0.6f) << t;
    r.env->Render();
    const int row = int(r.env->Y(0.6f));
    const int M = r.env->m_iMargin;
    for (int x = M; x < 300 - M - 1; x++) {
        EXPECT_EQ(r.At(x, row), kCurve) << "column " << x;
        EXPECT_FALSE(r.ColumnHas(x, kCurve, 0, row)) << "column " << x;
        EXPECT_FALSE(r.ColumnHas(x, kCurve, row + 1)) << "column " << x;
    }
}

TEST(EnvelopeControl, TheDrawnCurveFollowsTheColumnValues)
{
    // A rise and a fall in the exponential mode: every column shows the curve colour on the
    // row of its value (within the one row a line may step), nothing of it outside the margins.
    EnvRig r(400, 150, CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.0f, -1.0f, 1.0f}, {0.3f, 1.0f, 2.0f, 1.0f}, {1.0f, 0.2f, 1.0f, 1.0f}});
    r.env->Render();
    const int M = r.env->m_iMargin;
    for (int x = M + 1; x < 400 - M - 1; x++) {
        const float y0 = r.env->Y(ValueAt(*r.env, r.env->TimeAt(x - 1)));
        const float y1 = r.env->Y(ValueAt(*r.env, r.env->TimeAt(x)));
        const int lo = int(std::fmin(y0, y1)) - 1, hi = int(std::fmax(y0, y1)) + 2;
        EXPECT_TRUE(r.ColumnHas(x - 1, kCurve, lo, hi) || r.ColumnHas(x, kCurve, lo, hi)) << "column " << x;
        int outside = 0;
        for (int y = 0; y < 150; y++)
            if ((y < lo || y >= hi) && r.At(x, y) == kCurve) outside++;
        EXPECT_LE(outside, 1) << "column " << x;
    }
    for (int x = 0; x < M - 1; x++) EXPECT_FALSE(r.ColumnHas(x, kCurve)) << x;
    // The zero line in colour 1 at Y(0), the handles' stems and boxes too.
    EXPECT_EQ(r.At(2, int(r.env->Y(0.0f))), kAxis);
    const int hx = r.env->X(0.3f), hy = int(r.env->Y(1.0f)), a = LayoutUnit(3);
    EXPECT_EQ(r.At(hx - a, hy + 1), kAxis);
    EXPECT_EQ(r.At(hx + a, hy + 1), kAxis);
}

TEST(EnvelopeControl, TheStepSequenceCurve)
{
    // Four steps 1, 0.5, 0.75, 0.25 with slope 0: without glide each falls to 0 right after
    // its hold part, with glide it jumps to the next step's value (the last to step 0's).
    struct Case {
        bool glide;
        float gate, own;   // the control's step gate and each step's own step time
    } cases[] = {{false, 0.0f, 0.5f}, {true, 0.0f, 0.5f}, {false, 0.25f, 0.25f}, {true, 0.3f, 0.0f}};
    const std::vector<float> values = {1.0f, 0.5f, 0.75f, 0.25f};
    for (const Case& k : cases) {
        EnvRig r(300, 120, CEnvelopeControl::kSteps);
        r.Steps(values, 0.0f, k.own);
        r.env->m_bGlide = k.glide;
        r.env->m_fStepGate = k.gate;
        const float hold = k.gate + k.own;
        for (int s = 0; s < 4; s++) {
            const float after = k.glide ? values[size_t(s + 1) % 4] : 0.0f;
            for (float a : {0.05f, hold - 0.02f, hold + 0.02f, 0.97f}) {
                const float t = (float(s) + a) / 64.0f;
                EXPECT_EQ(ValueAt(*r.env, t), a < hold ? values[size_t(s)] : after)
                    << "glide " << k.glide << " step " << s << " at " << a;
            }
        }
    }

    // A slope of 1 glides along a power; four quantisation levels leave only the five values.
    EnvRig r(600, 120, CEnvelopeControl::kSteps);
    r.Steps({0.9f, 0.13f, 0.61f, 0.37f, 0.05f, 0.83f}, 1.0f, 0.2f);
    r.env->m_bGlide = true;
    r.data.m_fGrid = 4.0f;
    std::set<float> seen;
    int segment = 0;
    for (int x = r.env->m_iMargin; x < 600 - r.env->m_iMargin; x++)
        seen.insert(r.env->StepValueAt(r.env->TimeAt(x), &segment, 0.0f));
    for (float v : seen) EXPECT_TRUE(v == 0.0f || v == 0.25f || v == 0.5f || v == 0.75f || v == 1.0f) << v;
    EXPECT_GE(seen.size(), 4u);
    r.data.m_fGrid = -1.0f;
    segment = 0;
    seen.clear();
    for (int x = r.env->m_iMargin; x < 600 - r.env->m_iMargin; x++)
        seen.insert(r.env->StepValueAt(r.env->TimeAt(x), &segment, 0.0f));
    EXPECT_GT(seen.size(), 40u) << "without levels the glide takes many values";
}

TEST(EnvelopeControl, TheDefaultEnvelopeCurveIsWhatTheModulePlays)
{
    // "Envelope" with its default curve, sustain off: its output over one pass against the
    // editor's value at the time of each column.
    CEnvelope2* module = new CEnvelope2;
    testsupport::ModuleHarness h(module);
    h.Set("Clk", 1.0f);
    h.Set("Sustain", 0.0f);
    const long on = 512;
    h.NoteOn(on, 60, 100);
    const double pass = 0.25 * 0.25 * 44100.0 * 15.0;
    h.RenderUntil(on + long(pass) + 1024);

    EnvRig r(600, 150, CEnvelopeControl::kEnvelope);
    r.data = module->m_Container;   // the same container, by value
    r.env->m_pContainer = &module->m_Container;
    r.env->m_iCurveType = module->m_Container.m_iFlag;
    int checked = 0;
    for (int x = r.env->m_iMargin; x < 600 - r.env->m_iMargin; x++) {
        const float t = r.env->TimeAt(x);
        const long frame = on + std::lround(double(t) * pass);
        const double played = h.Left().at(size_t(frame)) / 2.0 + 1.0;
        EXPECT_NEAR(ValueAt(*r.env, t, r.env->PaintCurveAmount()), played, 0.005) << "column " << x << " time " << t;
        checked++;
    }
    EXPECT_GT(checked, 500);
}

TEST(EnvelopeControl, StepBarsAndTheirHighlights)
{
    EnvRig r(320, 120, CEnvelopeControl::kSteps);   // colour 5 = colour 1: bars in one colour
    r.Steps({0.8f, 0.5f, 0.0f, 0.25f}, 0.0f, 0.5f);
    r.data.m_iMarker1 = 7;
    r.data.m_iMarker2 = 9;
    r.env->m_iStepHighlight[1] = 255;
    r.env->Render();
    // Painting only reads the container: the loop markers are the module's (it sets them to
    // the steps as it renders).
    EXPECT_EQ(r.data.m_iMarker1, 7);
    EXPECT_EQ(r.data.m_iMarker2, 9);
    const uint32_t hi = Shade(kAxis, 30);
    const int H = 120, bottom = H - LayoutUnit(1);
    // Read three quarters into each step, where the curve has fallen to 0 (on the zero line,
    // which is drawn over the bars' bottom outline; lines end a row above the block's last):
    // outline on top, the fill below it down to the zero line, no curve over the bar.
    for (int s = 0; s < 4; s++) {
        const int x = (r.env->X(float(s) / 64.0f) + 3 * r.env->X(float(s + 1) / 64.0f)) / 4;
        const int top = int(r.env->Y(r.data.m_Points[s][1])) - 1;
        const uint32_t fill = s == 1 ? MixPixel(kAxis, hi, 255) : kAxis;
        EXPECT_EQ(r.At(x, top), kBack) << "outline of bar " << s;
        if (top + 1 < bottom - 2) {
            EXPECT_EQ(r.At(x, top + 1), fill) << "bar " << s;
            EXPECT_EQ(r.At(x, bottom - 2), fill) << "bar " << s;
        }
        if (top >= 3) {
            EXPECT_EQ(r.At(x, top - 3), kBack) << "above bar " << s;
        }
        const int zero = int(r.env->Y(0.0f));
        EXPECT_FALSE(r.ColumnHas(x, kCurve, 0, zero - 1)) << "the curve at 0 after the hold, step " << s;
    }

    // With colour 5 apart, a gradient runs from colour 1 at the top to colour 5 at the bottom.
    EnvRig g(320, 120, CEnvelopeControl::kSteps, kBarEnd);
    g.Steps({1.0f}, 0.0f, 0.5f);
    g.env->Render();
    const int x = (g.env->X(0.0f) + 3 * g.env->X(1.0f / 64.0f)) / 4;
    const int top = int(g.env->Y(1.0f)) - 1;
    const uint32_t high = g.At(x, top + 1), low = g.At(x, bottom - 2);
    EXPECT_NEAR(double(high & 0xFF), double(kAxis & 0xFF), 6.0);
    EXPECT_NEAR(double(low & 0xFF), double(kBarEnd & 0xFF), 6.0);
    EXPECT_NEAR(double((low >> 16) & 0xFF), double((kBarEnd >> 16) & 0xFF), 6.0);
}

TEST(EnvelopeControl, NoteBarsBoxesAndNames)
{
    EnvRig r(400, 160, CEnvelopeControl::kNotes);
    r.env->m_iTop = LayoutUnit(15);
    r.env->m_iNoteLevels = 37;
    r.env->m_iBaseNote = 48;
    r.data.m_iScaleMask = 0x1FFE;   // chromatic
    r.data.UpdateScaleTable();
    const float middle = 0.5f;   // level 18 of 37: note 48 + 18
    r.Steps({middle, middle + 2.0f / 37.0f, middle, middle}, 1.0f, 1.0f);
    r.data.m_Points[2][2] = -1.0f;   // step 2 is off
    r.data.m_Points[3][2] = 0.0f;   // and step 3
    r.env->Render();
    const int boxRow = (LayoutUnit(1) + r.env->m_iTop - LayoutUnit(1)) / 2;
    for (int s = 0; s < 4; s++) {
        const int x = (r.env->X(float(s) / 64.0f) + r.env->X(float(s + 1) / 64.0f)) / 2;
        const bool on = s < 2;
        EXPECT_EQ(r.At(x, boxRow) == kAxis, on) << "on box of step " << s;
        EXPECT_EQ(r.ColumnHas(x, kAxis, r.env->m_iTop, 160 - LayoutUnit(1) - 1), on) << "bar of step " << s;
        int note = -1;
        const char* name = r.env->StepNoteName(s, &note);
        EXPECT_EQ(name != nullptr, on) << "name of step " << s;
        if (s == 0) {
            EXPECT_EQ(note, 48 + 18);
        }
        if (s == 1) {
            EXPECT_EQ(note, 48 + 20);
        }
    }
    // Names below note 0 are not drawn: a low base note, or an empty scale's -128.
    r.env->m_iBaseNote = -30;
    EXPECT_EQ(r.env->StepNoteName(0, nullptr), nullptr);
    r.env->m_iBaseNote = 48;
    r.data.m_iScaleMask = 0;
    r.data.UpdateScaleTable();
    EXPECT_EQ(r.env->StepNoteName(0, nullptr), nullptr);
    // Half velocity: colours 20 darker.
    r.data.m_iScaleMask = 0x1FFE;
    r.data.UpdateScaleTable();
    r.data.m_Points[0][2] = 0.5f;
    r.env->Render();
    const int x = (r.env->X(0.0f) + r.env->X(1.0f / 64.0f)) / 2;
    EXPECT_EQ(r.At(x, boxRow), Shade(kAxis, -20));
}

TEST(EnvelopeControl, NoteNamesUseTheMediumFontUpTo24Steps)
{
    testsupport::TempDir data;
    const testsupport::SkinState kept;
    ASSERT_TRUE(testsupport::LoadBuiltSkin(
        data, [](const char*, const char*, const char**, int) { return 1000; }, "Global.Knob"));
    CBitmapPicture* medium = g_pResource->m_pFontMediumTransparent;
    CBitmapPicture* small = g_pResource->m_pFontSmallTransparent;
    ASSERT_TRUE(medium && small);
    // With one of the two fonts taken away, names show only when the other one is chosen.
    struct Case {
        int steps;
        bool keepMedium;
        bool names;
    } cases[] = {{24, true, true}, {24, false, false}, {25, true, false}, {25, false, true}, {1, true, true}};
    for (const Case& k : cases) {
        EnvRig r(640, 160, CEnvelopeControl::kNotes);
        r.env->m_iTop = LayoutUnit(15);
        r.data.m_iScaleMask = 0x1FFE;
        r.data.UpdateScaleTable();
        r.Steps(std::vector<float>(size_t(k.steps), 0.5f), 1.0f, 1.0f);
        ASSERT_NE(r.env->m_pBackBuffer, nullptr);
        CPixelBlock& target = *r.env->m_pBackBuffer;
        target.SetClip(0, 0, 640, 160, 0, 0);
        g_pResource->m_pFontMediumTransparent = k.keepMedium ? medium : nullptr;
        g_pResource->m_pFontSmallTransparent = k.keepMedium ? nullptr : small;
        r.env->OnPaint();
        g_pResource->m_pFontMediumTransparent = medium;
        g_pResource->m_pFontSmallTransparent = small;
        // The back buffer holds the surface, and the names over it in colour 0.
        int differ = 0, ink = 0;
        for (int i = 0; i < 640 * 160; i++) {
            const uint32_t p = target.m_pPixels[i] & 0xFFFFFF, q = r.surface.m_pPixels[i] & 0xFFFFFF;
            differ += p != q;
            // darker than the box under it: the names' colour 0 over colour 1
            ink += p != q && (p & 0xFF) < (kAxis & 0xFF) / 2;
        }
        EXPECT_EQ(differ > 0, k.names) << k.steps << " steps, medium font " << k.keepMedium;
        EXPECT_EQ(ink > 0, k.names) << k.steps << " steps, medium font " << k.keepMedium;
    }
    kept.Restore();
}

TEST(EnvelopeControl, ScaleModeShowsOnlyTheKeyboard)
{
    EnvRig r(300, 100, CEnvelopeControl::kNotes);   // colour 5 = colour 1: keys in one colour
    r.Steps({0.5f, 0.7f}, 1.0f, 1.0f);
    r.data.m_iScaleMask = (1u << 1) | (1u << 5) | (1u << 2);   // C, E and C#
    r.data.UpdateScaleTable();
    r.env->m_iScaleMode = 1;
    r.env->m_iKeyHighlight[4] = 60000;   // far above the blend's range: held to full weight
    r.env->m_iKeyHighlight[2] = 100;
    ASSERT_NE(r.env->m_pBackBuffer, nullptr);
    CPixelBlock& target = *r.env->m_pBackBuffer;
    target.SetClip(0, 0, 300, 100, 0, 0);
    r.env->OnPaint();
    EXPECT_EQ(r.Count(kAxis), 0) << "no bars, no zero line on the surface";
    // White keys read below the black ones, black keys near their top.
    auto key = [&](int k) {
        CRect rc;
        EXPECT_TRUE(r.env->KeyRect(k, &rc));
        const int y = k == 1 || k == 3 || k == 6 || k == 8 || k == 10 ? 5 : rc.bottom - 3;
        return target.m_pPixels[y * 300 + (rc.left + rc.right) / 2] & 0xFFFFFF;
    };
    const uint32_t on = Shade(kAxis, 10), off = Shade(kBack, 20);
    EXPECT_EQ(key(0), on);   // C in the scale
    EXPECT_EQ(key(2), MixPixel(off, Shade(kAxis, 50), 50));   // D: not in it, highlight 100 -> weight 50
    EXPECT_EQ(key(4), MixPixel(on, Shade(kAxis, 50), 255));   // E: in it, highlight capped at 255
    EXPECT_EQ(key(5), off);   // F
    EXPECT_EQ(key(1), Shade(kAxis, -10));   // C# in the scale: black keys cover the white ones
    EXPECT_EQ(key(3), Shade(kBack, 10));
    // Between the keys the background shows.
    CRect c0;
    r.env->KeyRect(0, &c0);
    EXPECT_EQ(target.m_pPixels[80 * 300 + c0.right] & 0xFFFFFF, kBack);
    // Key geometry: one octave from x = 10, pitch (width - 10) / 7.
    const int p = (300 - 10) / 7;
    CRect c, e, cs;
    r.env->KeyRect(0, &c);
    r.env->KeyRect(4, &e);
    r.env->KeyRect(1, &cs);
    EXPECT_EQ(c.left, 10);
    EXPECT_EQ(c.right, 10 + p - 3);
    EXPECT_EQ(e.left, 10 + 2 * (p - 2));
    EXPECT_EQ(cs.left, 10 + (p - 2) / 2);
    EXPECT_EQ(cs.bottom, int((100.0f - 4.0f) * 0.55f + 3.0f));
    EXPECT_FALSE(r.env->KeyRect(12, &c));
    // The play marker is not drawn in scale mode and its tail is forgotten.
    r.env->m_iDragAnchor = 40;
    r.env->OnPaintAfterChildren(&target);
    EXPECT_EQ(r.env->m_iDragAnchor, -1);
}

TEST(EnvelopeControl, PlayMarkerAndTrail)
{
    EnvRig r(200, 60, CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
    CPixelBlock target;
    target.Create(260, 100);
    auto reset = [&] {
        target.SetClip(0, 0, 260, 100, 0, 0);
        target.FillRect(0, 0, 260, 100, 0x101010);
        target.SetClip(0, 0, 200, 60, 30, 20);   // the control at (30, 20)
    };
    auto px = [&](int x, int y) { return target.m_pPixels[(y + 20) * 260 + x + 30] & 0xFFFFFF; };

    // No trail: one line of colour 1 down the whole column, nothing beside it or below.
    reset();
    r.env->SetPlayPosition(0.5f, 0.0f);
    const int x = r.env->X(0.5f);
    EXPECT_EQ(r.env->m_iDragStateA, x);
    r.env->OnPaintAfterChildren(&target);
    for (int y = 0; y < 60; y++) EXPECT_EQ(px(x, y), kAxis) << y;
    EXPECT_EQ(px(x - 1, 10), 0x101010u);
    EXPECT_EQ(px(x + 1, 10), 0x101010u);
    EXPECT_EQ(target.m_pPixels[(80 + 1) * 260 + x + 30] & 0xFFFFFF, 0x101010u) << "below the control";
    EXPECT_EQ(r.env->m_iDragAnchor, x);

    // With a trail (length 8, intensity 512, brightness 256) the marker adds colour 1 and a
    // fading tail toward where it was; a step of at most half the length keeps the tail.
    SkinMetrics::TrailMarker[0] = 1;
    SkinMetrics::TrailMarker[1] = 8;
    SkinMetrics::TrailMarker[2] = 512;
    SkinMetrics::TrailMarker[3] = 256;
    reset();
    r.env->m_iDragAnchor = 100;
    r.env->m_iDragStateA = 110;
    r.env->OnPaintAfterChildren(&target);
    uint32_t line = kAxis;
    int g = 512 / 11 + 45;
    uint32_t expected = 0;
    for (int k = 0; k < 8; k++) {
        if (k > 0) {
            uint32_t next = 0;
            for (int s = 0; s <= 16; s += 8) next |= ((((line >> s) & 0xFF) * uint32_t(g)) >> 8) << s;
            line = next;
            g = g - 10 < 1 ? 1 : g - 10;
        }
        expected = 0;
        for (int s = 0; s <= 16; s += 8) {
            const uint32_t v = ((0x101010u >> s) & 0xFF) + ((line >> s) & 0xFF);
            expected |= (v > 255 ? 255 : v) << s;
        }
        EXPECT_EQ(px(110 - k, 30), expected) << "trail column " << k;
    }
    EXPECT_EQ(px(102, 30), 0x101010u) << "the trail is 8 columns long";
    EXPECT_EQ(px(111, 30), 0x101010u);
    EXPECT_EQ(r.env->m_iDragAnchor, 110);
    r.env->m_iDragStateA = 114;   // moved by 4 = length / 2: the tail stays
    r.env->OnPaintAfterChildren(&target);
    EXPECT_EQ(r.env->m_iDragAnchor, 110);
    // Brightness 0 draws nothing at all (why the shipped skins switch the trail off).
    SkinMetrics::TrailMarker[3] = 0;
    reset();
    r.env->m_iDragStateA = 50;
    r.env->OnPaintAfterChildren(&target);
    for (int k = 0; k < 200; k++) EXPECT_EQ(px(k, 30), 0x101010u) << k;

    // A new step restarts the tail at the step's x; the same step again leaves it.
    r.env->m_iDragAnchor = 3;
    r.env->SetStepPosition(5, 0.25f);
    EXPECT_EQ(r.env->m_iDragAnchor, r.env->X(0.25f));
    EXPECT_EQ(r.env->m_iDragStateB, 5);
    r.env->m_iDragAnchor = 3;
    r.env->SetStepPosition(5, 0.75f);
    EXPECT_EQ(r.env->m_iDragAnchor, 3);
}

namespace {
double g_now = 0.0;
double FakeClock()
{
    return g_now;
}
}   // namespace

TEST(EnvelopeControl, StepHighlightsFade)
{
    EnvRig r(200, 60, CEnvelopeControl::kSteps);
    double (*saved)() = g_pfnMonotonicSeconds;
    g_pfnMonotonicSeconds = &FakeClock;
    g_now = 10.0;
    r.env->FadeTrail();   // the first call: long after time 0, clears
    r.env->m_iStepHighlight[0] = 255;
    r.env->m_iStepHighlight[63] = 20;
    r.env->m_iStepHighlight[7] = 5;
    struct Step {
        double now;
        int h0, h63, h7;
    } steps[] = {{10.033, 239, 4, 0}, {10.066, 223, 0, 0}, {10.9, 207, 0, 0}, {11.85, 191, 0, 0}, {12.9, 0, 0, 0}};
    for (const Step& s : steps) {
        g_now = s.now;
        r.env->FadeTrail();
        EXPECT_EQ(r.env->m_iStepHighlight[0], s.h0) << s.now;
        EXPECT_EQ(r.env->m_iStepHighlight[63], s.h63) << s.now;
        EXPECT_EQ(r.env->m_iStepHighlight[7], s.h7) << s.now;
    }
    g_pfnMonotonicSeconds = saved;
}

TEST(EnvelopeControl, PaintingStaysInsideItsBlocksWhateverTheFieldsHold)
{
    // The surface sits inside a larger buffer whose guard words must stay untouched.
    constexpr int W = 120, H = 50, kGuard = 4096;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int kind, steps, levels, count, m1, m2;
        float xzoom, xoffset, yzoom, value, third, fourth;
    } cases[] = {
        {"plain envelope", 0, 16, 37, 4, 0, 3, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f},
        {"count beyond the array", 0, 16, 37, 5000, 800, -9, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f},
        {"negative count", 0, 16, 37, -3, 0, 0, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f},
        {"zoom far in", 0, 16, 37, 4, 0, 3, 1e9f, 0.5f, 1e9f, 0.5f, 1.0f, 1.0f},
        {"zoom 0 and NaN values", 0, 16, 37, 4, 0, 3, 0.0f, nan, 0.0f, nan, nan, nan},
        {"infinite values", 0, 16, 37, 4, 0, 3, 1.0f, -inf, 1.0f, inf, -inf, inf},
        {"steps beyond 64", 1, 1000, 24, 64, 0, 0, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 0.5f},
        {"no steps", 1, -5, 24, 64, 0, 0, 1.0f, 0.0f, 1.0f, 2.0f, 500.0f, -4.0f},
        {"notes, no levels", 2, 64, 0, 64, 0, 0, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f},
        {"notes, NaN", 2, 64, -7, 64, 0, 0, nan, nan, nan, nan, nan, nan},
        {"notes far up", 2, 64, 37, 64, 0, 0, 1.0f, -1e30f, 1e30f, 1e30f, 1e30f, 1e30f},
    };
    for (const Case& k : cases) {
        EnvRig r(W, H, k.kind, kBarEnd);
        std::vector<uint32_t> memory(size_t(W) * H + 2 * kGuard, 0x5A5A5A5Au);
        CPixelBlock s;
        s.Create(W, H, memory.data() + kGuard);
        r.env->m_pSurface = &s;
        SkinMetrics::GradientLines[0] = 1;
        SkinMetrics::GradientLines[1] = 200;
        SkinMetrics::GradientLines[2] = 40;
        g_pResource->m_iAntialias = 1;
        r.env->m_bShowMarkers = true;
        r.env->m_bUnitless = true;
        r.env->m_iSteps = k.steps;
        r.env->m_iNoteLevels = k.levels;
        r.env->m_fXZoom = k.xzoom;
        r.env->m_fXOffset = k.xoffset;
        r.env->m_fYZoom = k.yzoom;
        r.env->m_fCurveAmount = k.value;
        for (int i = 0; i < kEnvelopeMaxPoints; i++) {
            r.data.m_Points[i][0] = float(i) / 64.0f;
            r.data.m_Points[i][1] = k.value;
            r.data.m_Points[i][2] = k.third;
            r.data.m_Points[i][3] = k.fourth;
        }
        r.data.m_iCount = k.count;
        r.data.m_iMarker1 = k.m1;
        r.data.m_iMarker2 = k.m2;
        for (int flag : {0, 1, 2, 3, 17}) {
            r.data.m_iFlag = flag;
            r.env->Render();
        }
        for (int i = 0; i < kGuard; i++) {
            ASSERT_EQ(memory[size_t(i)], 0x5A5A5A5Au) << k.what;
            ASSERT_EQ(memory[memory.size() - 1 - size_t(i)], 0x5A5A5A5Au) << k.what;
        }
        if (k.kind != 0) {
            EXPECT_EQ(r.data.m_iMarker1, k.m1) << k.what;   // painting writes nothing of the container
            EXPECT_EQ(r.data.m_iMarker2, k.m2) << k.what;
            EXPECT_GE(r.env->Steps(), 1);
            EXPECT_LE(r.env->Steps(), 64);
        }
        // The paint into a block that clips it: nothing outside the clip.
        r.env->m_pSurface = &r.surface;
        ASSERT_NE(r.env->m_pBackBuffer, nullptr);
        CPixelBlock& target = *r.env->m_pBackBuffer;
        target.SetClip(0, 0, W, H, 0, 0);
        target.FillRect(0, 0, W, H, 0x123456);
        target.SetClip(10, 10, 20, 20, 0, 0);
        r.env->m_iScaleMode = 1;
        r.env->OnPaint();
        r.env->m_iScaleMode = 0;
        r.env->OnPaint();
        r.env->m_iDragStateA = 15;
        SkinMetrics::TrailMarker[0] = 1;
        SkinMetrics::TrailMarker[1] = 1 << 30;
        SkinMetrics::TrailMarker[2] = 1 << 30;
        SkinMetrics::TrailMarker[3] = 1 << 20;
        r.env->m_iDragAnchor = -2000000000;
        r.env->OnPaintAfterChildren(&target);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (x < 10 || x >= 30 || y < 10 || y >= 30) {
                    ASSERT_EQ(target.m_pPixels[y * W + x] & 0xFFFFFF, 0x123456u) << k.what << " at " << x << "," << y;
                }
    }
}

TEST(EnvelopeControl, NothingIsDrawnWithoutAContainerOrRoomForTheCurve)
{
    EnvRig r(200, 60, CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
    r.surface.FillRect(0, 0, 200, 60, 0x777777);
    r.env->m_pContainer = nullptr;
    r.env->Render();
    EXPECT_EQ(r.Count(0x777777), 200 * 60);
    ASSERT_NE(r.env->m_pBackBuffer, nullptr);
    r.env->m_pBackBuffer->FillRect(0, 0, 200, 60, 0x777777);
    r.env->OnPaint();
    EXPECT_EQ(r.env->m_pBackBuffer->m_pPixels[100] & 0xFFFFFF, 0x777777u) << "the window keeps its pixels";

    // A control no wider than its two margins draws no curve.
    EnvRig narrow(2 * LayoutUnit(4), 60, CEnvelopeControl::kEnvelope);
    narrow.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
    narrow.env->Render();
    EXPECT_EQ(narrow.Count(kCurve), 0);
    EXPECT_GT(narrow.Count(kAxis), 0) << "the zero line is still there";

    // Redraw marks the control dirty and has the display refresh.
    const int before = r.status->refreshes;
    r.env->m_bDirty = false;
    r.env->Redraw();
    EXPECT_TRUE(r.env->m_bDirty);
    EXPECT_EQ(r.status->refreshes, before + 1);
}

TEST(EnvelopeControl, LoopMarkersAreOpenFlagsSolidWhileDragged)
{
    EnvRig r(300, 100, CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.5f, 1.0f, 1.0f}, {0.3f, 0.5f, 1.0f, 1.0f}, {0.7f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.5f, 1.0f, 1.0f}});
    r.data.m_iMarker1 = 1;
    r.data.m_iMarker2 = 2;
    r.env->m_bShowMarkers = true;
    const int xa = r.env->X(0.3f), xb = r.env->X(0.7f), n = LayoutUnit(6);
    // Each case: selection and drag state; whether the start's and the end's flags are solid.
    struct Case {
        int selection, state;
        bool startSolid, endSolid;
    } cases[] = {{-1, 0, false, false}, {1, 2, true, false}, {1, 3, false, true}, {-1, 2, false, false}};
    for (const Case& k : cases) {
        r.env->m_iSelection = k.selection;
        r.env->m_iDragState = k.state;
        r.env->Render();
        // The stems run down from the top row, the flags along it toward each other.
        for (int y = 1; y < 20; y++) {
            EXPECT_EQ(r.At(xa, y), kAxis) << y;
            EXPECT_EQ(r.At(xb, y), kAxis) << y;
        }
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(r.At(xa + i, 0), kAxis) << i;
            EXPECT_EQ(r.At(xb - i, 0), kAxis) << i;
        }
        EXPECT_NE(r.At(xa - 1, 0), kAxis);
        EXPECT_NE(r.At(xb + 1, 0), kAxis);
        // Inside a flag, one row down and two columns in: filled only when solid.
        EXPECT_EQ(r.At(xa + 2, 1) == kAxis, k.startSolid) << k.selection << " " << k.state;
        EXPECT_EQ(r.At(xb - 2, 1) == kAxis, k.endSolid) << k.selection << " " << k.state;
    }
}

// The curve's shade drawn row by row over strips of columns mixes exactly the pixels that the
// columns drawn one at a time mix: tops above, inside and below the block, NaN, a base past the
// block's bottom, columns that leave the block at either side, rising and falling opacities.
TEST(EditorShade, RowsMixWhatColumnsMix)
{
    const int W = 150, H = 90;
    struct Case {
        int x0, n, base, A, B;
    } cases[] = {{0, 150, 89, 40, 0},   {5, 140, 89, 0, 200}, {-7, 100, 60, 255, 255},
                 {70, 100, 120, 30, 90}, {0, 64, 89, -20, 80}, {10, 1, 0, 40, 0},
                 {0, 150, 89, 900, -300}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x0 " + std::to_string(c.x0) + " n " + std::to_string(c.n) + " A " + std::to_string(c.A));
        std::vector<float> y(size_t(c.n));
        for (int k = 0; k < c.n; k++)
            y[size_t(k)] = k % 37 == 5 ? std::numeric_limits<float>::quiet_NaN()
                                       : float(H) * 0.5f + float(H) * 0.7f * std::sin(float(k) * 0.07f);
        CPixelBlock rows, columns;
        rows.Create(W, H);
        columns.Create(W, H);
        for (int i = 0; i < W * H; i++) rows.m_pPixels[i] = columns.m_pPixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
        editordraw::GradientColumns(rows, c.x0, c.n, c.base, y.data(), 0xC08040, c.A, c.B);
        for (int k = 0; k < c.n; k++)
            editordraw::GradientColumn(columns, c.x0 + k, c.base, y[size_t(k)], 0xC08040, c.A, c.B);
        int changed = 0;
        for (int i = 0; i < W * H; i++) changed += rows.m_pPixels[i] != (uint32_t(i * 2654435761u) & 0xFFFFFF);
        EXPECT_EQ(std::memcmp(rows.m_pPixels, columns.m_pPixels, sizeof(uint32_t) * W * H), 0);
        if (c.n > 1) {
            EXPECT_GT(changed, 0) << "a shade was drawn";
        }
    }
}

// The background: one colour or a gradient, every row as the mix at its height gives it.
TEST(EditorShade, BackgroundRows)
{
    for (uint32_t bottom : {0x203040u, 0xF0E0D0u}) {
        CPixelBlock s;
        s.Create(77, 300);
        editordraw::FillBackground(s, 0x203040, bottom);
        const int64_t step = (int64_t(1) << 24) / 300;
        for (int r = 0; r < 300; r++) {
            const uint32_t w = uint32_t((int64_t(r) * step) >> 16);
            const uint32_t c = bottom == 0x203040u ? 0x203040u : MixPixel(0x203040, bottom, w > 255 ? 255 : w);
            for (int x = 0; x < 77; x++) ASSERT_EQ(s.m_pPixels[r * 77 + x], c) << r << " " << x;
        }
    }
}
