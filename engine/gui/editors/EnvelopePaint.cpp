// Painting of the envelope editor: background, step or note bars, zero line, loop markers,
// point handles and the curve into the shared surface, then the copy into the block the
// window paints into, the note names and the scale keyboard on top of it.
#include <cmath>
#include <cstring>

#include "Containers.h"
#include "EngineLock.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/TextDraw.h"
#include "gui/editors/EditorDraw.h"
#include "gui/editors/EnvelopeControl.h"

namespace {

using editordraw::PixelInt;

inline float Clamp01(float v)
{
    if (!(v >= 0.0f)) return 0.0f;   // NaN too
    return v > 1.0f ? 1.0f : v;
}

uint32_t Theme5(int entry, int add = 0)
{
    return g_pResource ? g_pResource->GetThemeColor(5, entry, add, add, add) & 0xFFFFFF : 0;
}

// Per channel (a + b) / 2.
uint32_t Mean(uint32_t a, uint32_t b)
{
    return (((a & 0xFEFEFE) >> 1) + ((b & 0xFEFEFE) >> 1) + (a & b & 0x010101)) & 0xFFFFFF;
}

// A rectangle from x0 to x1 and y0 to y1 (each pair in any order, the larger exclusive): one
// colour or a vertical gradient, then its outline.
void Bar(CPixelBlock& s, int x0, int x1, int y0, int y1, uint32_t top, uint32_t bottom, uint32_t outline)
{
    const int64_t l = x0 < x1 ? x0 : x1, r = x0 < x1 ? x1 : x0, t = y0 < y1 ? y0 : y1, b = y0 < y1 ? y1 : y0;
    const int w = int(r - l), h = int(b - t);
    editordraw::GradientRect(s, int(l), int(t), w, h, top, bottom);
    editordraw::OutlineRect(s, int(l), int(t), w, h, outline);
}

// Narrows [x0, x1) x [y0, y1) (target coordinates) to the target's clip and to its pixels at
// its origin; false when nothing is left.
bool ClipToTarget(const CPixelBlock& t, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1)
{
    if (x0 < t.m_iClipLeft) x0 = t.m_iClipLeft;
    if (y0 < t.m_iClipTop) y0 = t.m_iClipTop;
    if (x1 > t.m_iClipRight) x1 = t.m_iClipRight;
    if (y1 > t.m_iClipBottom) y1 = t.m_iClipBottom;
    if (x0 < -int64_t(t.m_iOriginX)) x0 = -int64_t(t.m_iOriginX);
    if (y0 < -int64_t(t.m_iOriginY)) y0 = -int64_t(t.m_iOriginY);
    if (x1 > int64_t(t.m_iWidth) - t.m_iOriginX) x1 = int64_t(t.m_iWidth) - t.m_iOriginX;
    if (y1 > int64_t(t.m_iHeight) - t.m_iOriginY) y1 = int64_t(t.m_iHeight) - t.m_iOriginY;
    return x1 > x0 && y1 > y0;
}

// The rectangle (x, y, w, h) of the control in the block it paints into (its clip and origin):
// one colour when top equals bottom, else a vertical gradient.
void TargetRect(CPixelBlock& t, int x, int y, int w, int h, uint32_t top, uint32_t bottom)
{
    if (!t.m_pPixels || w <= 0 || h <= 0) return;
    int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
    if (!ClipToTarget(t, x0, y0, x1, y1)) return;
    const editordraw::RowGradient gradient(top, bottom, h);
    for (int64_t r = y0; r < y1; r++) {
        const uint32_t c = gradient.At(r - y);
        // x0 + origin x and r + origin y lie inside the block (clipped above).
        uint32_t* row = t.m_pPixels + size_t(r + t.m_iOriginY) * size_t(t.m_iWidth) + size_t(x0 + t.m_iOriginX);
        for (int64_t i = 0; i < x1 - x0; i++) row[i] = c;
    }
}

// CPixelBlock::CopyBlock, a row at a time: the surface's pixels inside the target's clip, at
// the target's origin.
void CopySurface(CPixelBlock& t, const CPixelBlock& source)
{
    if (!t.m_pPixels || !source.m_pPixels) return;
    int64_t x0 = 0, y0 = 0, x1 = source.m_iWidth, y1 = source.m_iHeight;
    if (!ClipToTarget(t, x0, y0, x1, y1)) return;
    const size_t bytes = size_t(x1 - x0) * sizeof(uint32_t);
    for (int64_t v = y0; v < y1; ++v) {
        const uint32_t* from = source.m_pPixels + v * source.m_iWidth + x0;
        uint32_t* to = t.m_pPixels + (v + t.m_iOriginY) * t.m_iWidth + (x0 + t.m_iOriginX);
        std::memmove(to, from, bytes);
    }
}

// A step's field as the paint reads it: a relaxed load, since a "Pattern" that records writes
// the value, velocity and length of its steps as it renders (relaxed stores).
float StepField(const float (*p)[4], int i, int field)
{
    float v;
    __atomic_load(&p[i][field], &v, __ATOMIC_RELAXED);
    return v;
}

}   // namespace

void CEnvelopeControl::OnPaint()
{
    if (g_iSkinChangeCounter.load() != 0) return;
    if (!m_pContainer || !m_pSurface || !m_pSurface->m_pPixels) return;
    Render();
    CPixelBlock* target = TargetBlockOf(this);
    if (!target) return;
    CopySurface(*target, *m_pSurface);
    if (m_iScaleMode)
        PaintKeyboard(*target);
    else if (m_iKind == kNotes)
        PaintNoteNames(*target);
}

void CEnvelopeControl::Render()
{
    CPixelBlock* surface = m_pSurface;
    if (!m_pContainer || !surface || !surface->m_pPixels) return;
    CPixelBlock& s = *surface;
    editordraw::FillBackground(s, Theme5(0), Theme5(3));
    s.m_bAntiAlias = false;
    if (m_iScaleMode) return;
    if (m_iKind == kSteps || m_iKind == kNotes) {
        // A step pattern's loop runs from step 0 to the step count (PaintMarkers): the paint
        // only reads the container, whose markers the module writes as it renders.
        if (m_iKind == kSteps)
            PaintStepBars(s);
        else
            PaintNoteBars(s);
    }
    const int W = Width(), H = Height();
    s.m_nLineColor = Theme5(1);
    const int y0 = PixelInt(Y(m_bBipolar ? 0.5f : 0.0f));
    s.DrawLine(0.0f, float(y0), float(W), float(y0));
    if (m_bUnitless) {
        const float span = float(W - 2 * m_iMargin);
        const int x = m_iMargin + PixelInt(double((0.5f - m_fXOffset) * m_fXZoom * span + 0.5f));
        s.DrawLine(float(x), 0.0f, float(x), float(H));
    }
    if (m_bShowMarkers) PaintMarkers(s);
    if (m_iKind == kEnvelope || m_iKind == kSteps) {
        PaintHandles(s);
        PaintCurve(s);
    }
}

int CEnvelopeControl::StepX(float scaled) const
{
    const float span = float(Width() - 2 * m_iMargin);
    return PixelInt(double((scaled - m_fXOffset) * m_fXZoom * span + 0.5f));
}

void CEnvelopeControl::PaintStepBars(CPixelBlock& s)
{
    const int steps = Steps(), H = Height();
    const uint32_t c0 = Theme5(0), c1 = Theme5(1), c5 = Theme5(5), hi = Theme5(1, 30);
    const float(*p)[4] = m_pContainer->m_Points;
    for (int i = 0; i < steps; i++) {
        const float t = p[i][0], v = p[i][1];
        const uint32_t g = m_iStepHighlight[i];
        const int x0 = m_iMargin - 1 + StepX(64.0f * t / float(steps));
        const int x1 = m_iMargin + StepX(64.0f * (t + 1.0f / 64.0f) / float(steps));
        const int top = PixelInt(Y(v)) - 1, bottom = H - LayoutUnit(1);
        const uint32_t fill = MixPixel(c1, hi, g);
        Bar(s, x0, x1, top, bottom, fill, c1 == c5 ? fill : MixPixel(c5, hi, g), c0);
    }
}

void CEnvelopeControl::PaintNoteBars(CPixelBlock& s)
{
    const int steps = Steps(), H = Height(), L = Levels();
    const uint32_t c0 = Theme5(0), c1 = Theme5(1), hi = Theme5(1, 30);
    const uint32_t D = Theme5(1, -20), E = Theme5(5, -20);
    const float(*p)[4] = m_pContainer->m_Points;
    for (int i = 0; i < steps; i++) {
        const float t = p[i][0], v = StepField(p, i, 1), e = StepField(p, i, 2), len = StepField(p, i, 3);
        if (!(e > 0.0f)) continue;   // off
        const float level = std::floor((v - 0.5f) * float(L) + 0.5f) / float(L) + 0.5f;
        if (PixelInt(double(float(L) * level + 0.5f)) < 0) continue;
        // Velocity shade: full velocity gives colour 1 on top, colour 5 below; half 20 darker.
        const float k = 2.0f * e - 1.0f;
        uint32_t top = 0, bottom = 0;
        for (int sh = 0; sh <= 16; sh += 8) {
            const int d = int((D >> sh) & 0xFF), ee = int((E >> sh) & 0xFF), c = int((c1 >> sh) & 0xFF);
            const int delta = PixelInt(double(k * float(c - d)));   // huge velocities held, NaN as 0
            int a = d + delta, b = ee + delta;
            a = a < 0 ? 0 : (a > 255 ? 255 : a);
            b = b < 0 ? 0 : (b > 255 ? 255 : b);
            top |= uint32_t(a) << sh;
            bottom |= uint32_t(b) << sh;
        }
        const uint32_t g = m_iStepHighlight[i];
        top = MixPixel(top, hi, g);
        bottom = MixPixel(bottom, hi, g);
        const int x0 = m_iMargin - 1 + StepX(64.0f * t / float(steps));
        const int x1 = m_iMargin + StepX(64.0f * (t + len / 64.0f) / float(steps));
        const int x2 = m_iMargin + StepX((64.0f * t + 1.0f) / float(steps));
        Bar(s, x0, x1, PixelInt(Y(level)) - LayoutUnit(3) - 1, H - LayoutUnit(1), top, bottom, c0);
        Bar(s, x0, x2, LayoutUnit(1), m_iTop - LayoutUnit(1), top, top, c0);
    }
}

void CEnvelopeControl::PaintMarkers(CPixelBlock& s)
{
    const int count = m_pContainer->m_iCount;
    if (count <= 0 || count > kEnvelopeMaxPoints) return;
    const int n = LayoutUnit(6);
    const float span = float(Width() - 2 * m_iMargin);
    auto markerX = [&](int index) {
        index = index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
        return m_iMargin + PixelInt(double((m_pContainer->m_Points[index][0] - m_fXOffset) * span * m_fXZoom + 0.5f));
    };
    const float tA = 0.0f, bA = float(Height() - m_iBottom);
    // dir 1: flags to the right of the stem (loop start), -1: to the left (loop end).
    auto marker = [&](int x, int dir, bool solid) {
        const float fx = float(x), fn = float(n) * float(dir);
        s.DrawLine(fx, bA, fx, tA);
        if (!solid) {
            s.DrawLine(fx, tA, fx + fn, tA);
            s.DrawLine(fx + fn, tA, fx, tA + float(n));
            s.DrawLine(fx, bA, fx + fn, bA);
            s.DrawLine(fx + fn, bA, fx, bA - float(n));
            return;
        }
        for (int i = 0; i < n; i++) {
            const float end = dir > 0 ? fx + float(n + 1 - i) : fx + float(i - n - 1);
            s.DrawLine(fx, tA + float(i), end, tA + float(i));
            s.DrawLine(fx, bA - float(i), end, bA - float(i));
        }
    };
    const bool dragging = m_iSelection != -1;
    const bool steps = m_iKind == kSteps || m_iKind == kNotes;
    marker(markerX(steps ? 0 : m_pContainer->m_iMarker1), 1, dragging && m_iDragState == 2);
    marker(markerX(steps ? Steps() : m_pContainer->m_iMarker2), -1, dragging && m_iDragState == 3);
}

void CEnvelopeControl::PaintHandles(CPixelBlock& s)
{
    int count = m_pContainer->m_iCount;
    count = count < 0 ? 0 : (count > kEnvelopeMaxPoints ? kEnvelopeMaxPoints : count);
    if (m_iKind == kSteps) count = Steps();
    const float y0 = float(PixelInt(Y(m_bBipolar ? 0.5f : 0.0f)));
    const float a = float(LayoutUnit(3));
    for (int i = 0; i < count; i++) {
        const float x = float(X(m_pContainer->m_Points[i][0]));
        const float yi = float(PixelInt(Y(m_pContainer->m_Points[i][1])));
        s.DrawLine(x, y0, x, yi);
        s.DrawLine(x - a, yi - a, x + a, yi - a);
        s.DrawLine(x + a, yi - a, x + a, yi + a);
        s.DrawLine(x + a, yi + a, x - a, yi + a);
        s.DrawLine(x - a, yi + a, x - a, yi - a);
    }
}

void CEnvelopeControl::PaintCurve(CPixelBlock& s)
{
    const int W = Width(), H = Height(), M = m_iMargin;
    if (M >= W - M) return;
    s.m_bAntiAlias = g_pResource && g_pResource->m_iAntialias > 0;
    const uint32_t c2 = Theme5(2);
    s.m_nLineColor = c2;
    const float l = PaintCurveAmount();
    const float K = TimeScale();
    const float perColumn = K / float(W - 2 * M);
    const float span = float(H - m_iBottom - m_iTop);
    const bool gradient = SkinMetrics::GradientLines[0] != 0;
    // The curve's height in every column first; then the shade below it, row by row, and the
    // line over it (each segment touches only its own two columns, whose shade is drawn by then).
    const int columns = W - 2 * M;
    m_CurveRows.resize(size_t(columns));
    float* ys = m_CurveRows.data();
    int segment = 0;
    float sum = 0.0f;
    for (int k = 0; k < columns; k++) {
        const float tc = m_fXOffset * K + sum / m_fXZoom;
        sum += perColumn;
        const float u = m_iKind == kSteps ? StepValueAt(tc, &segment, l) : EnvelopeValueAt(tc, &segment, l);
        ys[k] = float(m_iTop) + 0.5f + span * ((m_fYOffset - Clamp01(u)) * m_fYZoom + 1.0f);
    }
    if (gradient)
        editordraw::GradientColumns(s, M, columns, H - 1, ys, c2, SkinMetrics::GradientLines[2],
                                    SkinMetrics::GradientLines[1]);
    editordraw::Pen pen(s);
    for (int k = 0; k < columns; k++) pen.To(float(M + k), ys[k]);
}

void CEnvelopeControl::PaintNoteNames(CPixelBlock& target)
{
    if (!g_pResource) return;
    const int steps = Steps();
    CBitmapPicture* font = steps < 25 ? g_pResource->m_pFontMediumTransparent : g_pResource->m_pFontSmallTransparent;
    if (!font) return;
    target.m_nTintColor = Theme5(0);
    CTextDraw text;
    const int w = text.GetTextWidth(font, "C-2");
    const int y = LayoutUnit(1) + LayoutUnit(3);
    for (int i = 0; i < steps; i++) {
        int note = 0;
        const char* name = StepNoteName(i, &note);
        if (!name) continue;
        const float t = m_pContainer->m_Points[i][0];
        const int xa = X(t), xb = X(t + 1.0f / 64.0f);
        const int x = PixelInt(double(-(float(w) / 2.0f) + float(xa) + float(xb - xa) * 0.5f));
        text.DrawText(target, font, x, y, name, 0, 3, 0);
    }
}

void CEnvelopeControl::PaintKeyboard(CPixelBlock& target)
{
    const uint32_t c1 = Theme5(1), c5 = Theme5(5);
    const unsigned mask = m_pContainer->m_iScaleMask;
    auto weight = [this](int k) {
        const int w = m_iKeyHighlight[k] / 2;
        return uint32_t(w > 255 ? 255 : w);
    };
    static const int kWhite[7] = {0, 2, 4, 5, 7, 9, 11}, kBlack[5] = {1, 3, 6, 8, 10};
    for (int k : kWhite) {
        CRect r;
        KeyRect(k, &r);
        const uint32_t base = ((mask >> (k + 1)) & 1u) ? Theme5(1, 10) : Theme5(0, 20);
        const uint32_t key = MixPixel(base, Theme5(1, 50), weight(k));
        TargetRect(target, r.left, r.top, r.right - r.left, r.bottom - r.top, key,
                   c5 == c1 ? key : Mean(key, Theme5(0, 20)));
    }
    for (int k : kBlack) {
        CRect r;
        KeyRect(k, &r);
        const uint32_t base = ((mask >> (k + 1)) & 1u) ? Theme5(1, -10) : Theme5(0, 10);
        const uint32_t key = MixPixel(base, c1, weight(k));
        TargetRect(target, r.left, r.top, r.right - r.left, r.bottom - r.top, key,
                   c5 == c1 ? key : Mean(key, Theme5(0, 10)));
    }
}
