// The filter plot: the summed response (orders, the rate the bands are designed at, totals that
// count as 0), the band limits, the handles and what dragging them reports, lost releases, and
// the curves and handles as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ControlRig.h"
#include "gui/editors/FilterPlotControl.h"

using namespace controltest;

namespace {

constexpr int kW = 600, kH = 200;

// A peaking band at f0 Hz of `dB` gain and quality q designed at `rate`.
FilterPlotSection Peak(double f0, double dB, double q, double rate)
{
    const double A = std::pow(10.0, dB / 40.0), w = 6.283185307179586 * f0 / rate;
    const double s = std::sin(w), c = std::cos(w), alpha = s / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    FilterPlotSection k;
    k.b[0] = float((1.0 + alpha * A) / a0);
    k.b[1] = float(-2.0 * c / a0);
    k.b[2] = float((1.0 - alpha * A) / a0);
    k.a[0] = 1.0f;
    k.a[1] = float(2.0 * c / a0);
    k.a[2] = float((alpha / A - 1.0) / a0);
    return k;
}

struct PlotRig {
    ControlRig<CFilterPlotControl> rig;
    PlotRig() : rig(kW, kH, [](CWindowPanel* p) { return new CFilterPlotControl(20, 30, kW, kH, 9600, p); })
    {
        c()->m_fYScale = float(kH) / 60.0f;
        CFilterPlotControl* control = c();
        rig.panel->read = [control] {
            char t[96];
            std::snprintf(t, sizeof t, "%d %.3f %.3f %.3f", control->m_iSelectedBand,
                          double(control->m_fDragPosition), double(control->m_fDragGain),
                          double(control->m_fDragWidth));
            return std::string(t);
        };
    }
    CFilterPlotControl* c() const { return rig.control; }
    void Band(int k, int type, float position, float gain, float width)
    {
        c()->m_bEnabled[k] = 1;
        c()->m_iType[k] = type;
        c()->m_fPosition[k] = position;
        c()->m_fGain[k] = gain;
        c()->m_fWidth[k] = width;
        if (c()->m_iBandCount < k + 1) c()->m_iBandCount = k + 1;
    }
    void Render()
    {
        rig.surface.FillRect(0, 0, kW, kH, 0xFF00FF);
        c()->Render(rig.surface);
        c()->RenderHandles(rig.surface);
    }
    // The topmost row of the colour in column x (kH when none).
    int TopOf(int x, uint32_t colour) const
    {
        for (int y = 0; y < kH; y++)
            if (rig.At(x, y) == colour) return y;
        return kH;
    }
    CPoint HandleCentre(int k) const
    {
        const CRect r = c()->GetHandleRect(c()->HandleEntry(k));
        return CPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
};

}   // namespace

TEST(FilterPlotControl, OrderAppliesWholeSectionsAndBlendsTheFraction)
{
    PlotRig r;
    CFilterPlotControl* c = r.c();
    c->m_Sections[0] = Peak(1000.0, 9.0, 1.0, 44100.0);
    c->m_bEnabled[0] = 1;
    c->m_iBandCount = 1;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (double f : {300.0, 1000.0, 2500.0}) {
        c->m_fOrder[0] = 1.0f;
        const double m = c->ResponseMagnitude(0, f);
        ASSERT_GT(m, 1.05) << f;
        struct Case {
            float order;
            double expected;
        };
        const Case cases[] = {
            {1.5f, m * (1.0 + 0.5 * (m - 1.0))},
            {0.0f, 1.0},
            {0.25f, 1.0 + 0.25 * (m - 1.0)},
            {2.0f, m * m},
            {2.5f, m * m * (1.0 + 0.5 * (m - 1.0))},
            {3.0f, m * m * m},
            {3.5f, m * m * m * (1.0 + 0.5 * (m - 1.0))},
            {4.0f, m * m * m * m},
            {7.0f, m * m * m * m},   // held to 4
            {-2.0f, 1.0},
            {nan, 1.0},
        };
        for (const Case& k : cases) {
            c->m_fOrder[0] = k.order;
            EXPECT_NEAR(c->ResponseMagnitude(0, f), k.expected, 1e-9 * k.expected) << f << " Hz, order " << k.order;
        }
    }
    // Two bands multiply; a disabled one counts for nothing.
    c->m_fOrder[0] = 1.0f;
    const double one = c->ResponseMagnitude(0, 700.0);
    c->m_Sections[1] = c->m_Sections[0];
    c->m_fOrder[1] = 1.0f;
    c->m_iBandCount = 2;
    EXPECT_NEAR(c->ResponseMagnitude(0, 700.0), one, 1e-9);
    c->m_bEnabled[1] = 1;
    EXPECT_NEAR(c->ResponseMagnitude(0, 700.0), one * one, 1e-9);
    c->m_iBandCount = 1;   // beyond the count it counts for nothing either
    EXPECT_NEAR(c->ResponseMagnitude(0, 700.0), one, 1e-9);
}

TEST(FilterPlotControl, APeakDesignedAt48kHzPeaksAtItsCentreColumn)
{
    // Column x shows 20 x 2^((x + 1) / width x 9.965784) Hz.
    const double f0 = 1000.0;
    const double centre = kW * std::log2(f0 / 20.0) / 9.965784 - 1.0;
    for (bool rateSet : {true, false}) {
        PlotRig r;
        CFilterPlotControl* c = r.c();
        c->m_Sections[0] = Peak(f0, 12.0, 2.0, 48000.0);
        c->m_bEnabled[0] = 1;
        c->m_fOrder[0] = 1.0f;
        c->m_iBandCount = 1;
        if (rateSet) c->SetSampleRate(48000.0f);
        r.Render();
        // The curve's highest point, in the middle of a run of equal columns.
        int best = kH, first = -1, last = -1;
        for (int x = 0; x < kW; x++) {
            const int y = r.TopOf(x, kTheme[2]);
            if (y < best) best = y, first = last = x;
            else if (y == best && last == x - 1) last = x;
        }
        ASSERT_GE(first, 0);
        const double peak = 0.5 * (first + last);
        // 12 dB above the baseline at the peak.
        EXPECT_NEAR(c->Baseline() - best, 12.0 * c->m_fYScale, 2.0);
        if (rateSet)
            EXPECT_NEAR(peak, centre, 1.0);
        else   // shown for 44.1 kHz the same band peaks about 7 columns low
            EXPECT_GT(std::fabs(peak - centre), 4.0);
    }
    // Rates that cannot be are not taken.
    PlotRig r;
    for (float bad : {0.0f, -48000.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        r.c()->SetSampleRate(bad);
        EXPECT_EQ(r.c()->m_fSampleRate, 44100.0f);
    }
}

TEST(FilterPlotControl, BandCountsAndTotalsThatCountAsZero)
{
    PlotRig r;
    CFilterPlotControl* c = r.c();
    struct Case {
        int count;
        bool second;
        int held;
    };
    for (const Case k : {Case{50, false, 40}, Case{40, false, 40}, Case{35, true, 30}, Case{30, true, 30},
                         Case{-5, false, 0}, Case{4, true, 4}}) {
        c->m_iBandCount = k.count;
        c->m_bSecondCurve = k.second;
        EXPECT_EQ(c->BandCount(), k.held) << k.count;
    }
    // Every entry of 40 bands enabled, with the second curve: nothing is read beyond entry 39.
    for (int i = 0; i < 40; i++) {
        c->m_bEnabled[i] = 1;
        c->m_iChannel[i] = 2;
    }
    c->m_iBandCount = 1000;
    c->m_bSecondCurve = true;
    EXPECT_EQ(c->HandleEntry(29), 39);
    r.Render();
    c->m_bSecondCurve = false;
    for (int i = 0; i < 40; i++) c->m_bEnabled[i] = 0;

    // No bands: nothing at all is drawn.
    c->m_iBandCount = 0;
    r.Render();
    EXPECT_EQ(r.rig.Count(0xFF00FF), kW * kH);

    // A band that blocks everything: the total is 0, -inf dB, and the curve runs along the
    // plot's bottom edge (the lowest row a line reaches).
    c->m_iBandCount = 1;
    c->m_bEnabled[0] = 1;
    c->m_fOrder[0] = 1.0f;
    c->m_Sections[0] = FilterPlotSection{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(c->ResponseMagnitude(0, 1000.0), 0.0);
    EXPECT_TRUE(std::isinf(c->ResponseDb(0, 1000.0)) && c->ResponseDb(0, 1000.0) < 0.0);
    r.Render();
    for (int x : {1, 100, 500}) EXPECT_EQ(r.TopOf(x, kTheme[2]), kH - 2) << x;
    // A factor below 1e-18 counts as 0 too; a pole on the unit circle holds the curve at the top.
    c->m_Sections[0] = FilterPlotSection{{1e-20f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(c->ResponseMagnitude(0, 1000.0), 0.0);
    c->m_Sections[0] = FilterPlotSection{{1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};   // 1 / (1 - z^-1)
    EXPECT_TRUE(std::isfinite(c->ResponseMagnitude(0, 0.0)));
    r.Render();
    EXPECT_EQ(r.TopOf(1, kTheme[2]), 0);   // +50 dB near 20 Hz: along the top edge
}

TEST(FilterPlotControl, HandlesSitByTypeInsideThePlot)
{
    PlotRig r;
    const int e = SkinMetrics::CellSize / 4 - LayoutUnit(2), g = LayoutUnit(1);
    const int d = r.c()->Baseline();
    const double l = d + g;
    struct Case {
        int type;
        float gain, width;
        int y;   // the handle's reference row before the rectangle is formed
    };
    const Case cases[] = {
        {0, 0.5f, 0.0f, int(d - l * 0.5)},
        {3, -0.25f, 0.9f, int(d + l * 0.25)},
        {4, 0.5f, 0.0f, int(d - 0.5 * l * 0.5)},
        {5, 0.5f, 0.0f, int((kH - e) - l * 0.5)},
        {9, 0.0f, 0.0f, kH - e},
        {6, 0.9f, -0.5f, int(d + l * 0.5)},
        {8, 0.0f, 1.0f, int(d - 0.5 * l)},
        {2, 2.0f, 0.0f, e},   // held inside the plot
        {5, -1.0f, 0.0f, kH - e},
        {12, 1.0f, 1.0f, d},   // an unknown type sits on the baseline
    };
    for (const Case& k : cases) {
        r.Band(0, k.type, 0.25f, k.gain, k.width);
        const CRect rc = r.c()->GetHandleRect(0);
        EXPECT_EQ(rc.bottom, k.y + e) << "type " << k.type;
        EXPECT_EQ(rc.top, k.y - g - e) << "type " << k.type;
        EXPECT_EQ(rc.right, kW / 4 + e);
        EXPECT_EQ(rc.left, kW / 4 - g - e);
    }
    // x is held too.
    r.Band(0, 0, 1.5f, 0.0f, 0.0f);
    EXPECT_EQ(r.c()->GetHandleRect(0).right, kW);
    r.Band(0, 0, std::nanf(""), std::nanf(""), 0.0f);
    EXPECT_EQ(r.c()->GetHandleRect(0).left, -g);
}

TEST(FilterPlotControl, DraggingAHandleReportsWhatItsTypeChanges)
{
    struct Case {
        int type;
        int y;
        float gain, width;
    };
    PlotRig probe;
    const float d = float(probe.c()->Baseline()), h = d + 1.0f;
    const int di = int(d);
    const Case cases[] = {
        {0, 10, -10.0f, -10.0f},   // position only
        {1, 150, -10.0f, -10.0f},
        {2, 0, d / h, -10.0f},
        {3, kH - 1, 0.0f, -10.0f},
        {4, di - di / 2, 1.0f, -10.0f},
        {4, 0, 1.0f, -10.0f},
        {4, kH - 1, 0.0f, -10.0f},
        {5, kH - 3 - di, d / h, -10.0f},
        {9, kH - 3, 0.0f, -10.0f},
        {6, 0, -10.0f, d / h},
        {6, 2 * di + 5, -10.0f, -d / h},
        {7, 0, -10.0f, 1.0f},
        {8, di + di / 2, -10.0f, -1.0f},
    };
    for (const Case& k : cases) {
        PlotRig r;
        r.Band(0, k.type, 0.5f, 0.0f, 0.0f);
        const CPoint at = r.HandleCentre(0);
        r.rig.Mouse(kMouseLBDN, at.x, at.y);
        EXPECT_EQ(r.c()->m_iSelectedBand, 0);
        EXPECT_TRUE(r.c()->m_bDragging);
        r.rig.Mouse(kMouseMMOV, 150, k.y, kMouseButtonHeld);
        EXPECT_FLOAT_EQ(r.c()->m_fDragPosition, 0.25f) << "type " << k.type;
        EXPECT_NEAR(r.c()->m_fDragGain, k.gain, 1e-6) << "type " << k.type << " y " << k.y;
        EXPECT_NEAR(r.c()->m_fDragWidth, k.width, 1e-6) << "type " << k.type << " y " << k.y;
        // The press and the move were told; the release is not.
        r.rig.Mouse(kMouseLBUP, 150, k.y);
        EXPECT_EQ(r.rig.panel->notes.size(), 2u);
        EXPECT_FALSE(r.c()->m_bDragging);
        EXPECT_EQ(r.rig.root.m_pCaptured, nullptr);
    }
}

TEST(FilterPlotControl, APressSelectsTheLastHandleUnderItAndKeepsTheSelectionElsewhere)
{
    PlotRig r;
    CFilterPlotControl* c = r.c();
    r.Band(0, 0, 0.5f, 0.0f, 0.0f);
    r.Band(1, 0, 0.5f, 0.0f, 0.0f);   // on top of band 0
    r.Band(2, 0, 0.8f, 0.0f, 0.0f);
    r.Band(3, 0, 0.2f, 0.0f, 0.0f);
    c->m_bEnabled[3] = 0;   // a disabled band has no handle
    const CPoint two = r.HandleCentre(2), one = r.HandleCentre(1), off = r.HandleCentre(3);
    r.rig.Mouse(kMouseLBDN, one.x, one.y);
    EXPECT_EQ(c->m_iSelectedBand, 1);
    r.rig.Mouse(kMouseLBUP, one.x, one.y);
    r.rig.Mouse(kMouseLBDN, off.x, off.y);
    EXPECT_EQ(c->m_iSelectedBand, 1);
    r.rig.Mouse(kMouseLBUP, off.x, off.y);
    // Widened by one pixel.
    const CRect rc = c->GetHandleRect(2);
    r.rig.Mouse(kMouseLBDN, rc.right, rc.bottom);
    EXPECT_EQ(c->m_iSelectedBand, 2);
    r.rig.Mouse(kMouseLBUP, 0, 0);
    r.rig.Mouse(kMouseLBDN, one.x, one.y);
    EXPECT_EQ(c->m_iSelectedBand, 1);
    r.rig.Mouse(kMouseLBUP, 0, 0);
    r.rig.Mouse(kMouseLBDN, rc.left - 2, two.y);
    EXPECT_EQ(c->m_iSelectedBand, 1);
    r.rig.Mouse(kMouseLBUP, 0, 0);
    r.rig.Mouse(kMouseLBDN, rc.left - 1, rc.top - 1);
    EXPECT_EQ(c->m_iSelectedBand, 2);
    r.rig.Mouse(kMouseLBUP, 0, 0);
    // Every press is told, with the selection and the position.
    ASSERT_EQ(r.rig.panel->notes.size(), 6u);
    char first[64];
    std::snprintf(first, sizeof first, "1 %.3f -10.000 -10.000", one.x / double(kW));
    EXPECT_EQ(r.rig.panel->notes[0].seen, first);
}

TEST(FilterPlotControl, LostReleasesAndLeavingEndTheDrag)
{
    for (bool leave : {false, true}) {
        PlotRig r;
        r.Band(0, 2, 0.5f, 0.0f, 0.0f);
        const CPoint at = r.HandleCentre(0);
        r.rig.Mouse(kMouseLBDN, at.x, at.y);
        if (leave)
            r.rig.root.BroadcastMouseLeave();
        else
            r.rig.Mouse(kMouseMMOV, at.x, at.y - 20, 0);
        EXPECT_FALSE(r.c()->m_bDragging) << leave;
        EXPECT_EQ(r.rig.root.m_pCaptured, nullptr);
        EXPECT_EQ(r.rig.panel->notes.size(), 1u);
        // Moves after it change nothing.
        r.rig.Mouse(kMouseMMOV, 10, 10, kMouseButtonHeld);
        EXPECT_EQ(r.rig.panel->notes.size(), 1u);
    }
    // The right button and double clicks do nothing.
    PlotRig r;
    r.Band(0, 2, 0.5f, 0.0f, 0.0f);
    const CPoint at = r.HandleCentre(0);
    for (uint32_t code : {kMouseRBDN, kMouseRBUP, kMouseRBDC, kMouseLBDC}) r.rig.Mouse(code, at.x, at.y);
    EXPECT_EQ(r.c()->m_iSelectedBand, -1);
    EXPECT_TRUE(r.rig.panel->notes.empty());
    EXPECT_FALSE(r.c()->m_bDragging);
}

TEST(FilterPlotControl, BothCurvesTheGridAndTheHandlesAsDrawn)
{
    PlotRig r;
    CFilterPlotControl* c = r.c();
    c->m_bSecondCurve = true;
    c->m_Sections[0] = Peak(1000.0, 12.0, 2.0, 44100.0);
    c->m_Sections[10] = Peak(1000.0, -12.0, 2.0, 44100.0);
    c->m_fOrder[0] = c->m_fOrder[10] = 1.0f;
    r.Band(0, 6, 0.4f, 0.5f, 0.0f);
    r.Band(1, 0, 0.8f, 0.0f, 0.0f);
    c->m_iChannel[1] = 2;
    c->m_fPosition[11] = 0.9f;   // band 1's second channel
    c->m_iType[11] = 0;
    c->m_iSelectedBand = 0;
    r.Render();
    const int b = c->Baseline();
    const int x1k = int(kW * std::log2(1000.0 / 20.0) / 9.965784) - 1;
    // The first curve rises 12 dB at 1 kHz in entry 2, the second falls 12 dB in entry 1.
    EXPECT_NEAR(r.TopOf(x1k, kTheme[2]), b - 12.0 * c->m_fYScale, 2.0);
    int lowest = -1;
    for (int y = 0; y < kH; y++)
        if (r.rig.At(x1k, y) == kTheme[1]) lowest = y;
    EXPECT_NEAR(lowest, b + 12.0 * c->m_fYScale, 2.0);
    // Grid lines: +-12 and +-24 dB and 100 Hz, 1 kHz, 10 kHz, in entry 0 raised by 15.
    const uint32_t grid = 0x1F272F;
    const double ys = c->m_fYScale;
    EXPECT_EQ(r.rig.At(20, int(b - 24.0 * ys)), grid);
    EXPECT_EQ(r.rig.At(20, int(b + 12.0 * ys)), grid);
    EXPECT_EQ(r.rig.At(20, int(b + 12.0 * ys) + 1), kTheme[0]);
    EXPECT_EQ(r.rig.At(int(kW * 0.14476483 * std::log(100.0 / 20.0)), 5), grid);
    EXPECT_EQ(r.rig.At(20, b), kTheme[1]);   // the axis
    // Handles: the selected band's in entry 2, the others in entry 1; band 1's at entry 11.
    const CPoint h0 = r.HandleCentre(0), h1 = r.HandleCentre(1);
    EXPECT_NEAR(h1.x, kW * 0.9, 4);
    EXPECT_EQ(r.rig.At(h0.x, h0.y), kTheme[2]);
    EXPECT_EQ(r.rig.At(h1.x, h1.y), kTheme[1]);
}

TEST(FilterPlotControl, TheOwnerIsTheDisplayAndTheTickDrawsNothing)
{
    PlotRig r;
    CWindowPanel display;
    display.Create("display", "", 0, CRect{0, 0, 100, 100}, &r.rig.root, 0);
    CFilterPlotControl plot(0, 0, 50, 50, 9600, &display);
    EXPECT_EQ(plot.m_pOwner, &display);
    EXPECT_EQ(plot.m_fSampleRate, 44100.0f);
    plot.m_bDirty = false;
    plot.OnIdle();
    EXPECT_FALSE(plot.m_bDirty);
}
