/*
 * Plots the combined response of a chain of biquad sections and lets the user drag one handle per
 * band. Painting goes through the shared scratch block: grid and curves are rendered there and
 * copied to the target, then the handles are drawn straight onto the target so they lie on top.
 * Mouse input picks a band, turns the pointer position into normalised drag values and notifies
 * the owner. The band arrays themselves are not changed by a drag, so a handle moves once the
 * owner has written new values back.
 */
#include "gui/editors/FilterPlotControl.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "EngineLock.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/TextDraw.h"
#include "gui/editors/ControlDraw.h"
#include "gui/editors/EditorDraw.h"

using controldraw::Theme5;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTiny = 1e-18;   // factors and totals below this count as 0

// Entry 0 of theme 5 with 15 added to each channel byte, wrapping within the byte.
uint32_t GridColour()
{
    const uint32_t c = Theme5(0);
    uint32_t r = 0;
    // The inner mask stops a wrapped channel from carrying into the next one: 250 + 15 = 265
    // becomes 9. Bits above the third byte are dropped.
    for (int shift = 0; shift <= 16; shift += 8) r |= ((((c >> shift) & 255) + 15) & 255) << shift;
    return r;
}

// A float as a pixel coordinate: NaN as 0, held where int arithmetic stays exact.
int Pixel(double v)
{
    if (!(v == v)) return 0;
    if (v > 1e8) return 100000000;
    if (v < -1e8) return -100000000;
    return int(v);
}

float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

}   // namespace

CFilterPlotControl::CFilterPlotControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display)
    : m_fYScale(1.0f), m_iSelectedBand(-1), m_fDragPosition(-10.0f), m_fDragWidth(-10.0f), m_fDragGain(-10.0f),
      m_bDragging(false), m_pDisplay(display), m_rcPlot{0, 0, width, height}, m_iBandCount(0),
      m_iMarginX(LayoutUnit(4)), m_iMarginY(LayoutUnit(2)), m_bSecondCurve(false), m_uColour1(Theme5(1)),
      m_uColour2(Theme5(2)), m_uGridColour(GridColour()), m_fSampleRate(44100.0f),
      m_pSurface(g_pResource ? g_pResource->ScratchBlock(1) : nullptr)
{
    std::memset(m_Sections, 0, sizeof m_Sections);
    std::memset(m_bEnabled, 0, sizeof m_bEnabled);
    for (int i = 0; i < kEntries; i++) {
        // With b0 at 1 and the other coefficients at 0 a section passes its input unchanged, so an
        // entry that has not been filled yet contributes 0 dB.
        m_Sections[i].b[0] = 1.0f;
        m_Sections[i].a[0] = 1.0f;
        m_fOrder[i] = 1.0f;
        m_fPosition[i] = 0.0f;
        m_fGain[i] = 0.0f;
        m_fWidth[i] = 0.0f;
        m_iType[i] = 0;
        m_iChannel[i] = 0;
    }
    m_pOwner = display;
    Place("filterplotcontrol", x, y, width, height, id, display);
}

void CFilterPlotControl::SetSampleRate(float rate)
{
    if (std::isfinite(rate) && rate > 0.0f) m_fSampleRate = rate;
}

int CFilterPlotControl::BandCount() const
{
    // The lower limit keeps k + kSecondOffset inside the arrays: with 30 bands the last one, k =
    // 29, uses entry 39.
    const int limit = m_bSecondCurve ? kMaxSecondBands : kEntries;
    return m_iBandCount < 0 ? 0 : m_iBandCount > limit ? limit : m_iBandCount;
}

int CFilterPlotControl::HandleEntry(int k) const
{
    if (k < 0 || k >= kEntries) return 0;
    return m_bSecondCurve && m_iChannel[k] == 2 && k + kSecondOffset < kEntries ? k + kSecondOffset : k;
}

int CFilterPlotControl::Baseline() const
{
    // Render works out the same row for its grid and curves, so a change to this formula has to be
    // made there too or the handles drift off the curve.
    return m_iMarginY + (m_rcPlot.bottom - LayoutUnit(2) - m_iMarginY) / 2;
}

CRect CFilterPlotControl::GetHandleRect(int i) const
{
    if (i < 0 || i >= kEntries) i = 0;
    const int right = m_rcPlot.right, bottom = m_rcPlot.bottom;
    const int e = SkinMetrics::CellSize / 4 - LayoutUnit(2);
    const int g = LayoutUnit(1);
    const double d = Baseline();
    const double l = d + g;
    const double gain = Finite(m_fGain[i]), width = Finite(m_fWidth[i]);
    double y;
    // The type decides which value sets the height and from where it is measured: gain or width,
    // at full or half scale, from the baseline or from the bottom edge. With the baseline at row
    // 50 and g = 1, l is 51, so a type 2 gain of 0.5 gives 50 - 25.5 = 24.5, cut to row 24.
    // DragUpdate holds the approximate inverse for the types whose height can be dragged; keep the
    // two in step.
    switch (m_iType[i]) {
    case 0:
    case 1:
    case 2:
    case 3: y = d - l * gain; break;
    case 4: y = d - 0.5 * l * gain; break;
    case 5:
    case 9: y = double(bottom - e) - l * gain; break;
    case 6: y = d - l * width; break;
    case 7:
    case 8: y = d - 0.5 * l * width; break;
    default: y = d; break;
    }
    int x = Pixel(double(right) * double(Finite(m_fPosition[i])));
    int yi = Pixel(y);
    // Held inside the plot; a plot narrower than a handle keeps it at the low edge.
    if (x > right - e) x = right - e;
    if (x < e) x = e;
    if (yi > bottom - e) yi = bottom - e;
    if (yi < e) yi = e;
    return CRect{x - g - e, yi - g - e, x + e, yi + e};
}

double CFilterPlotControl::ColumnFrequency(int x) const
{
    const int right = m_rcPlot.right > 0 ? m_rcPlot.right : 1;
    // Counting from x + 1 puts the last column exactly at the top of the axis. The exponent
    // 9.965784 is log2(1000), so t = 1 gives 20 kHz and t = 0.5 about 632 Hz.
    double t = double(x + 1) / double(right);
    if (t > 1.0) t = 1.0;
    return 20.0 * std::exp2(t * 9.965784);
}

double CFilterPlotControl::ResponseMagnitude(int s, double frequency) const
{
    const int count = BandCount();
    const double rate = m_fSampleRate > 0.0f && std::isfinite(m_fSampleRate) ? m_fSampleRate : 44100.0;
    const double w = kTwoPi * frequency / rate;
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    double total = 1.0;
    for (int k = 0; k < count; k++) {
        const int e = k + s;
        // The enable flag belongs to the band k, while coefficients and order come from the entry
        // e, so both channels of a band switch on and off together.
        if (!m_bEnabled[k] || e < 0 || e >= kEntries) continue;
        const FilterPlotSection& q = m_Sections[e];
        const double b0 = q.b[0], b1 = q.b[1], b2 = q.b[2], a1 = q.a[1], a2 = q.a[2];
        // Real and imaginary parts of the numerator at this frequency. The imaginary part has its
        // sign reversed, which does not matter because it is squared below.
        const double nr = b0 + b1 * c1 + b2 * c2, ni = b1 * s1 + b2 * s2;
        // The feedback terms are subtracted here because the sections add a1 y1 + a2 y2 to their
        // output; coefficients with the opposite sign convention would give a wrong curve.
        const double dr = 1.0 - a1 * c1 - a2 * c2, di = a1 * s1 + a2 * s2;
        double m = std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
        if (!(m >= kTiny)) m = 0.0;   // NaN too
        if (m > 1e18) m = 1e18;
        float o = m_fOrder[e];
        if (!(o >= 0.0f)) o = 0.0f;
        if (o > 4.0f) o = 4.0f;   // the parametric equaliser runs up to four stages per band
        int n = int(o);
        // Holding n at 3 lets order 4 use the blend below as its fourth pass, with r = 1.
        if (n > 3) n = 3;
        const double r = double(o) - n;
        for (int j = 0; j < n; j++) total *= m;
        // Blends linearly between n and n + 1 passes. For order 2.5 the total has been multiplied
        // by m twice, and r = 0.5 then takes the mean of that result and the result of a third
        // pass.
        total += r * (total * m - total);
        // Once the total is 0 it stays 0 through the remaining bands, and ResponseDb reports it as
        // minus infinity. The threshold corresponds to -360 dB.
        if (!(total >= kTiny)) total = 0.0;
        if (total > 1e300) total = 1e300;
    }
    return total;
}

double CFilterPlotControl::ResponseDb(int s, double frequency) const
{
    const double total = ResponseMagnitude(s, frequency);
    return total > 0.0 ? 20.0 * std::log10(total) : -HUGE_VAL;
}

// ---------------------------------------------------------------------------------------
// Mouse.

void CFilterPlotControl::DragUpdate(CPoint p)
{
    // Both start at the unchanged marker and at most one is replaced below. Types 0 and 1,
    // unlisted types and a missing selection leave both at -10, so the owner receives a new
    // position alone.
    m_fDragWidth = m_fDragGain = -10.0f;
    const int right = m_rcPlot.right;
    m_fDragPosition = right != 0 ? float(p.x) / float(right) : 0.0f;
    const int k = m_iSelectedBand;
    if (k >= 0 && k < kEntries) {
        const int t = m_iType[k];
        const float d = float(Baseline());
        const float h = d + 1.0f, half = d / 2.0f;
        const float u = d - float(p.y);
        const float bottom = float(m_rcPlot.bottom);
        // The check avoids a division by zero or by a negative height when the plot is too small
        // to have a usable baseline.
        auto ratio = [](float v, float by) { return by > 0.0f ? v / by : 0.0f; };
        switch (t) {
        case 4: m_fDragGain = ratio(std::fmin(half, std::fmax(u, 0.0f)), half); break;
        case 5:
        case 9: m_fDragGain = ratio(std::fmax(std::fmin(d, bottom - float(p.y) - 3.0f), 0.0f), h); break;
        // The pointer's height above the baseline is limited to the baseline distance and scaled
        // to about -1..1. With the baseline at row 50, h is 51, so a pointer at row 25 gives 25 /
        // 51, about 0.49.
        case 6: m_fDragWidth = ratio(std::fmin(d, std::fmax(u, -d)), h); break;
        case 7:
        case 8: m_fDragWidth = ratio(std::fmin(half, std::fmax(u, -half)), half); break;
        case 2:
        case 3: m_fDragGain = ratio(std::fmax(u, 0.0f), h); break;
        default: break;
        }
    }
    NotifyOwner(0);
}

int CFilterPlotControl::OnLButtonDown(uint32_t, CPoint point)
{
    m_ptLast = point;
    Capture();
    m_bDragging = true;
    const int count = BandCount();
    // The loop does not stop at a hit, so where handles overlap the highest-numbered one wins.
    // When nothing is hit the earlier selection stays, and DragUpdate then reports the pressed
    // point for that band.
    for (int k = 0; k < count; k++) {
        if (!m_bEnabled[k] || k == m_iSelectedBand) continue;
        const CRect r = GetHandleRect(HandleEntry(k));
        // The handle's rectangle (right and bottom exclusive) widened by one pixel.
        if (point.x >= r.left - 1 && point.x <= r.right && point.y >= r.top - 1 && point.y <= r.bottom)
            m_iSelectedBand = k;
    }
    DragUpdate(point);
    Redraw();
    return 1;
}

int CFilterPlotControl::OnMouseMove(uint32_t flags, CPoint point)
{
    m_ptLast = point;
    if (!m_bDragging) return 1;
    // A move without the button held means the release was missed, so the drag ends here instead
    // of following the pointer.
    if (!(flags & kMouseButtonHeld)) return OnLButtonUp(flags, point);
    DragUpdate(point);
    Redraw();
    return 1;
}

int CFilterPlotControl::OnLButtonUp(uint32_t, CPoint)
{
    // OnMouseMove and OnMouseLeave also end drags through this method, so a second call has to do
    // nothing. No notice is sent here: the last DragUpdate has already reported the final values.
    if (!m_bDragging) return 1;
    m_bDragging = false;
    Uncapture();
    Redraw();
    return 1;
}

void CFilterPlotControl::OnMouseLeave(int)
{
    // Drops the root's pointer to this control, so that it does not go on naming a control the
    // mouse has left.
    if (m_pRoot && m_pRoot->m_pHover == this) m_pRoot->m_pHover = nullptr;
    if (m_bDragging) OnLButtonUp(0, m_ptLast);
}

// ---------------------------------------------------------------------------------------
// Painting.

void CFilterPlotControl::OnPaint()
{
    if (g_iSkinChangeCounter.load() != 0) return;
    if (BandCount() == 0) return;
    CPixelBlock* s = m_pSurface;
    if (!s || !s->m_pPixels) return;
    Render(*s);
    editordraw::CopyScratch(this, *s);
    CPixelBlock* target = TargetBlockOf(this);
    if (target && target->m_pPixels) RenderHandles(*target);
}

void CFilterPlotControl::PaintCurve(CPixelBlock& s, int offset, uint32_t colour, int baseline)
{
    const int right = m_rcPlot.right;
    // The scratch block is shared and may be smaller than the plot, so rows and columns are
    // limited to what both of them have.
    const int H = m_rcPlot.bottom < s.m_iHeight ? m_rcPlot.bottom : s.m_iHeight;
    if (right <= 0 || H <= 0) return;
    const double ys = std::isfinite(m_fYScale) ? m_fYScale : 1.0;
    s.m_nLineColor = colour;
    s.m_bAntiAlias = g_pResource && g_pResource->m_iAntialias > 0;
    editordraw::Pen pen(s);
    const int columns = right < s.m_iWidth ? right : s.m_iWidth;
    for (int x = 0; x < columns; x++) {
        const double dB = ResponseDb(offset, ColumnFrequency(x));
        double y = double(baseline) - dB * ys;
        // Off the plot (a total of 0 gives -inf dB) the curve runs along its edge: the last row
        // a line reaches.
        if (!(y >= 0.0)) y = y != y ? double(baseline) : 0.0;
        if (y > double(H - 2)) y = double(H > 2 ? H - 2 : 0);
        if (SkinMetrics::GradientLines[0])
            editordraw::GradientColumn(s, x, H - 1, float(y), colour, SkinMetrics::GradientLines[2],
                                       SkinMetrics::GradientLines[1]);
        pen.To(float(x), float(y));
    }
}

void CFilterPlotControl::Render(CPixelBlock& s)
{
    if (!s.m_pPixels || BandCount() == 0) return;
    editordraw::FillBackground(s, Theme5(0), Theme5(3));
    s.m_bAntiAlias = false;
    const int right = m_rcPlot.right, bottom = m_rcPlot.bottom;
    const int b = (bottom - m_iMarginY - LayoutUnit(2)) / 2 + m_iMarginY;
    const double ys = std::isfinite(m_fYScale) ? m_fYScale : 1.0;
    static const double kLines[4] = {-24.0, -12.0, 12.0, 24.0};
    // With a baseline at row 52 and 2 pixels per dB, the +12 dB line falls on row 28 and the -24
    // dB line on row 100.
    for (double dB : kLines) editordraw::GradientRect(s, 0, Pixel(b - dB * ys), right, 1, m_uGridColour, m_uGridColour);
    static const double kFreqs[3] = {100.0, 1000.0, 10000.0};
    // The factor 0.14476483 is 1 / ln(1000), which makes this the inverse of ColumnFrequency: 1000
    // Hz lies at 0.566 of the width, column 169 of 300.
    for (double f : kFreqs)
        editordraw::GradientRect(s, Pixel(double(right) * 0.14476483 * std::log(f / 20.0)), 0, 1, bottom, m_uGridColour,
                                 m_uGridColour);
    editordraw::GradientRect(s, 0, b, right, 1, m_uColour1, m_uColour1);
    // The second channel goes first, so the main curve covers it where the two meet.
    if (m_bSecondCurve) PaintCurve(s, kSecondOffset, m_uColour1, b);
    PaintCurve(s, 0, m_uColour2, b);
}

void CFilterPlotControl::RenderHandles(CPixelBlock& t)
{
    const int count = BandCount();
    CBitmapPicture* font = g_pResource ? g_pResource->m_pFontSmallTransparent : nullptr;
    const uint32_t label = Theme5(0);
    const int fontH = controldraw::FontHeight(font);
    char text[16];
    for (int k = 0; k < count; k++) {
        if (!m_bEnabled[k]) continue;
        // The same entry lookup serves the hit test in OnLButtonDown, so the drawn handle and the
        // area that reacts to the mouse agree.
        const CRect r = GetHandleRect(HandleEntry(k));
        const uint32_t fill = k == m_iSelectedBand ? m_uColour2 : m_uColour1;
        controldraw::Gradient(t, r.left, r.top, r.right, r.bottom, fill, fill);
        std::snprintf(text, sizeof text, "%d", k + 1);
        controldraw::CentredText(t, font, (r.left + r.right) / 2, (r.top + r.bottom - fontH) / 2, text, label);
    }
}
