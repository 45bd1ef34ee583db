/*
 * Converts between point times and values and control pixels, evaluates the curve column by
 * column, names note steps and draws the play marker. Painting takes a column through TimeAt,
 * hands the time to one of the two curve evaluators with a segment cursor that it keeps between
 * calls, and turns the result into a row with Y. The cursor moves forward through the points, so a
 * pass has to run left to right. SetPlayPosition and SetStepPosition store columns, which
 * OnPaintAfterChildren later turns into a marker and its trail.
 */
#include "gui/editors/EnvelopeControl.h"

#include <cmath>

#include "Containers.h"
#include "EnvelopeCurve.h"
#include "Tables.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/editors/EditorDraw.h"
#include "gui/SkinMetrics.h"

namespace {

using editordraw::PixelInt;

// The points of the container that draw and play (none without a container).
int UsableCount(const CEnvelopeContainer* c)
{
    return c ? envcurve::UsablePointCount(*c) : 0;
}

// The same `add` goes to all three channels; the mask drops the top byte. Without a resource
// manager the colour is black.
uint32_t Theme5(int entry, int add = 0)
{
    return g_pResource ? g_pResource->GetThemeColor(5, entry, add, add, add) & 0xFFFFFF : 0;
}

}   // namespace

// The cast leaves the status window null when the parent is not a CControl, hence the test in
// Redraw.
CEnvelopeControl::CEnvelopeControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* parent)
    : m_pSurface(g_pResource ? g_pResource->ScratchBlock(1) : nullptr), m_fDuration(0.0f),
      m_pStatusWindow(dynamic_cast<CControl*>(parent)), m_bShowMarkers(false), m_bBipolar(false), m_bUnitless(false),
      m_iKind(kEnvelope), m_iSteps(16), m_iCurveType(1), m_iScaleMode(0), m_fXOffset(0.0f), m_fYOffset(0.0f),
      m_fXZoom(1.0f), m_fYZoom(1.0f), m_iSelection(-1),
      m_pContainer(nullptr), m_iKeyHighlight{}, m_iOwnerStepMarks{100, -1}, m_iStepHighlight{}, m_ptDragAnchor{0, 0},
      m_pScaleMenu(nullptr), m_pPatternMenu(nullptr), m_iStepToggle(-1), m_iNoteLevels(37), m_iBaseNote(48),
      m_bUseScale(false), m_lTrailTime(0), m_iCurrentSegment(0), m_fValueFactor(1.0f), m_iDragState(0),
      m_fCurveAmount(0.0f), m_fStepGate(0.0f), m_bGlide(false), m_iMargin(LayoutUnit(4)), m_iTop(LayoutUnit(3)),
      m_iBottom(LayoutUnit(2)), m_bMenuRunning(false), m_bMiddlePan(false)
{
    m_pOwner = nullptr;
    m_pCallbackTarget = parent;
    Place("envelopecontrol", x, y, width, height, id, parent);
    CreateBackBuffer();
}

CEnvelopeControl::~CEnvelopeControl()
{
    Uncapture();
    delete m_pScaleMenu;
    delete m_pPatternMenu;
}

void CEnvelopeControl::Redraw()
{
    CEditorControl::Redraw();
    if (m_pStatusWindow) m_pStatusWindow->RefreshDisplay();
}

// ---------------------------------------------------------------------------------------
// Geometry.

int CEnvelopeControl::Steps() const
{
    return m_iSteps < 1 ? 1 : (m_iSteps > kMaxSteps ? kMaxSteps : m_iSteps);
}

int CEnvelopeControl::Levels() const
{
    return m_iNoteLevels < 1 ? 1 : m_iNoteLevels;
}

float CEnvelopeControl::TimeScale() const
{
    // With 16 steps the scale is 0.25, so a point at time 0.25 lands at the right margin when
    // unzoomed and unscrolled.
    return m_iKind == kEnvelope ? 1.0f : float(Steps()) / 64.0f;
}

int CEnvelopeControl::X(float t) const
{
    const float span = float(Width() - 2 * m_iMargin);
    // Adding 0.5 before truncation rounds to the nearest column. With width 208, margin 4 and 16
    // steps, time 0.125 is half the 200-pixel span: 4 + 100 = 104. PixelInt caps the product, so
    // adding the margin cannot overflow.
    return m_iMargin + PixelInt(double((t / TimeScale() - m_fXOffset) * m_fXZoom * span + 0.5f));
}

float CEnvelopeControl::Y(float v) const
{
    // Stays a float so that drawing can anti-alias. With height 105, top 3 and bottom 2, value
    // 0.25 gives 3.5 + 0.75 * 100 = 78.5.
    return float(m_iTop) + 0.5f + ((m_fYOffset - v) * m_fYZoom + 1.0f) * float(Height() - m_iBottom - m_iTop);
}

float CEnvelopeControl::TimeAt(int x) const
{
    const float span = float(Width() - 2 * m_iMargin) * m_fXZoom;
    // A control no wider than its margins, or a zoom of 0, gives a zero span; the scroll position
    // then stands in for the division.
    if (!(span != 0.0f) || !std::isfinite(span)) return m_fXOffset * TimeScale();
    return (float(x - m_iMargin) / span + m_fXOffset) * TimeScale();
}

float CEnvelopeControl::ValueAt(int y) const
{
    const float span = float(Height() - m_iBottom - m_iTop) * m_fYZoom;
    if (!(span != 0.0f) || !std::isfinite(span)) return m_fYOffset;
    // Rows are counted up from the control's lower edge, not from the bottom margin.
    return m_fYOffset + float(Height() - y) * m_fValueFactor / span;
}

bool CEnvelopeControl::KeyRect(int k, CRect* r) const
{
    static const int kWhite[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};   // white key position
    static const int kBlack[12] = {-1, 0, -1, 1, -1, -1, 3, -1, 4, -1, 5, -1};   // black key position
    if (k < 0 || k > 11 || !r) return false;
    const int p = (Width() - 10) / 7;
    const int H = Height();
    if (kWhite[k] >= 0) {
        // White keys sit p - 2 apart. At width 220, p is 30, so pitch class 4 (position 2) starts
        // at 10 + 2 * 28 = 66.
        const int x = 10 + kWhite[k] * (p - 2);
        *r = CRect{x, 3, x + p - 3, H - 1};
    } else {
        // Black keys start half a key further right; position 2 is unused because no black key
        // lies between the third and fourth white ones.
        const int x = 10 + (p - 2) / 2 + kBlack[k] * (p - 2);
        *r = CRect{x, 3, x + p - 4, int((float(H) - 4.0f) * 0.55f + 3.0f)};
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The curve the editor draws.

float CEnvelopeControl::PaintCurveAmount() const
{
    const float l = m_fCurveAmount;
    if (m_iKind == kEnvelope && m_iCurveType == 1 && l > 0.0f) return (10.0f * l) * (10.0f * l);
    return l;
}

float CEnvelopeControl::EnvelopeValueAt(float tc, int* segment, float curveAmount) const
{
    const CEnvelopeContainer* c = m_pContainer;
    const int n = UsableCount(c);
    if (n <= 0) return 0.0f;
    const float(*p)[4] = c->m_Points;
    int o = *segment < 0 ? 0 : *segment;
    // At or past the last point its value holds; this also covers a single point and keeps o + 1
    // inside the usable points below.
    if (o >= n - 1) {
        *segment = n - 1;
        return p[n - 1][1];
    }
    // A time equal to a point's belongs to the segment starting there, so segments of zero length
    // are stepped over and never interpolated.
    while (tc >= p[o + 1][0]) {
        if (++o >= n - 1) {
            *segment = n - 1;
            return p[n - 1][1];
        }
    }
    *segment = o;
    return envcurve::InterpolateMode(c->m_iFlag, p, o, o + 1, tc, n, curveAmount);
}

float CEnvelopeControl::StepValueAt(float tc, int* segment, float curveAmount) const
{
    const CEnvelopeContainer* c = m_pContainer;
    const int n = UsableCount(c);
    if (n <= 0) return 0.0f;
    const float(*p)[4] = c->m_Points;
    const float grid = c->m_fGrid;
    // Rounds to the nearest of `grid` levels: with grid 4, 0.6 becomes trunc(2.9) / 4 = 0.5. A
    // grid of -1, 0 or below leaves the value as it is.
    auto quantised = [grid](float u) { return grid != -1.0f && grid > 0.0f ? std::trunc(u * grid + 0.5f) / grid : u; };
    const int loopEnd = Steps();   // the loop start is step 0
    int o = *segment < 0 ? 0 : *segment;
    if (o >= loopEnd) {
        *segment = 0;
        return quantised(p[0][1]);
    }
    while (o < n - 1 && tc >= p[o + 1][0]) {
        // Reaching the loop end shows step 0 again: with 16 steps, the time of point 16 yields
        // point 0's value.
        if (o + 1 >= loopEnd) {   // the sequence wraps
            *segment = 0;
            return quantised(p[0][1]);
        }
        if (++o >= n - 1) {
            *segment = n - 1;
            return quantised(p[n - 1][1]);
        }
    }
    if (o >= n - 1) {
        *segment = 0;
        return quantised(p[0][1]);
    }
    *segment = o;
    return quantised(envcurve::StepValue(p, o, o + 1, tc, loopEnd, m_bGlide, m_fStepGate, curveAmount));
}

const char* CEnvelopeControl::StepNoteName(int i, int* note) const
{
    const CEnvelopeContainer* c = m_pContainer;
    if (!c || i < 0 || i >= kMaxSteps) return nullptr;
    // Relaxed loads: a "Pattern" that records writes its steps' values and velocities as it
    // renders (relaxed stores) while the editor paints their names.
    float velocity, value;
    __atomic_load(&c->m_Points[i][2], &velocity, __ATOMIC_RELAXED);
    __atomic_load(&c->m_Points[i][1], &value, __ATOMIC_RELAXED);
    if (!(velocity > 0.0f)) return nullptr;
    const int L = Levels();
    // Value 0.5 is the middle level. With 37 levels and base note 48, 0.75 gives floor(9.75) = 9,
    // then 18 + 9 = 27, so note 75 before the scale table.
    const float level = std::floor(float(L) * (value - 0.5f) + 0.5f);
    // Also rejects NaN, which keeps the integer conversion below defined.
    if (!(level > -1e6f && level < 1e6f)) return nullptr;
    const int64_t j = int64_t((L - 1) / 2) + int64_t(level);
    if (j < 0) return nullptr;
    int64_t m = j + m_iBaseNote;
    int row = 0;
    if (m_bUseScale) {
        row = m_iBaseNote % 12;
        if (row < 0) row += 12;
    }
    // The table entry is an offset added to the note, looked up by its pitch class; the double
    // modulo keeps the index in 0..11 for negative notes.
    m += c->m_iScaleTable[row][((m % 12) + 12) % 12];
    if (m > 1000000) m = 1000000;   // far above every name: keeps the arithmetic in range
    // Written even when the note is negative and null is returned; the earlier null returns leave
    // it untouched.
    if (note) *note = int(m);
    return m < 0 ? nullptr : GetNoteName(int(m));
}

// ---------------------------------------------------------------------------------------
// Play marker and step highlights.

void CEnvelopeControl::SetPlayPosition(float time, float level)
{
    (void)level;
    m_iDragStateA = X(time);
}

void CEnvelopeControl::SetStepPosition(int step, float time)
{
    // While the step stays the same the anchor is left alone, so the trail keeps its origin
    // between calls.
    if (step != m_iDragStateB) m_iDragAnchor = X(time);
    m_iDragStateB = step;
}

void CEnvelopeControl::FadeTrail()
{
    double seconds = g_pfnMonotonicSeconds ? g_pfnMonotonicSeconds() : 0.0;
    // NaN, negative or huge clock readings count as 0, so the conversion to integer stays defined.
    if (!(seconds >= 0.0) || seconds > 4e9) seconds = 0.0;
    const uint32_t now = uint32_t(uint64_t(seconds * 1000.0));
    if (m_lTrailTime + 1000 < now)
        for (uint8_t& h : m_iStepHighlight) h = 0;
    m_lTrailTime = now;
    // The test against 16 prevents wrap-around below 0; a full 255 goes dark on the 16th call.
    for (uint8_t& h : m_iStepHighlight) h = h > 16 ? uint8_t(h - 16) : 0;
}

void CEnvelopeControl::OnPaintAfterChildren(CPixelBlock* target)
{
    if (m_iScaleMode) {
        // -1 means no anchor, so the first marker painted after scale mode has no trail unless a
        // new step sets one.
        m_iDragAnchor = -1;
        return;
    }
    if (!target || !target->m_pPixels) return;
    const int x = m_iDragStateA;
    const int64_t moved = m_iDragAnchor == -1 ? 0 : int64_t(x) - m_iDragAnchor;
    editordraw::PlayMarker(*target, x, Width(), Height(), Theme5(1), moved);
    const int* trail = SkinMetrics::TrailMarker;
    const int64_t distance = moved < 0 ? -moved : moved;
    const int length = trail[1] < 0 ? 0 : trail[1];
    // The anchor catches up once the marker is more than half the trail length away: with length
    // 20, a distance of 6 keeps it and 11 moves it to x. With the trail off it follows at every
    // paint.
    if (!(trail[0] && distance <= length / 2)) m_iDragAnchor = x;
}
