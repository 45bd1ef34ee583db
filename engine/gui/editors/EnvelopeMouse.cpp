// The envelope editor's mouse, wheel and menus: hit tests, drags of points, values, curves,
// step times and loop markers, the step switches of the top row, pan and zoom, the scale
// keyboard's keys, the scale and pattern menus, and the status texts of what is edited.
//
// Every index read from the container (point count, markers, selection, current step) is held
// to the points in use before it is written through; values are clamped where a drag clamps
// them, offsets stay in their ranges and zoom never shows less than the plot's width in units.
//
// The module plays the container on the audio thread while the editor changes it: each change
// (a press, every move of a drag, a click, a menu choice the owner applies) is one edit in the
// patch-edit scope of the patch window above the editor (ContainerEdit), which holds the render
// off for that edit alone, so a drag's moves and the blocks take turns. Pan, zoom and the hit
// tests only read the container, which the render does not write.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Containers.h"
#include "EnvelopeCurve.h"
#include "HostTiming.h"
#include "Tables.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/editors/EnvelopeControl.h"

namespace {

constexpr int kValueResolution = 32000;   // units of the value axis for pan and zoom
constexpr uint32_t kMiddleHeld = 0x10;   // the middle button is held during a move

inline float Clamp(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo;   // NaN too
    return v > hi ? hi : v;
}

// A double as offset units, held where the arithmetic stays exact.
inline int64_t Units(double v)
{
    if (!(v == v)) return 0;
    // Casting a double beyond the int64 range is undefined, so the value is held first. 1e15 lies
    // below 2^53, so whole units up to there are still exact in a double.
    if (v > 1e15) return int64_t(1e15);
    if (v < -1e15) return -int64_t(1e15);
    return int64_t(v);
}

// Units of the time axis: 30 seconds of the engine's rate, at least 1.
int TimeResolution()
{
    // A rate of 44100 gives 1323000.088, truncated to 1323000 units. The offset is rounded to
    // these units in pan and zoom.
    const double r = std::trunc(double(g_iSampleRate) * 30.000002);
    if (!(r >= 1.0)) return 1;
    return r > 1e9 ? 1000000000 : int(r);
}

// Seconds of the drag clock (replaceable, so that tests play the time).
double DragClock()
{
    const double t = g_pfnMonotonicSeconds ? g_pfnMonotonicSeconds() : MonotonicSeconds();
    // A reading that is not finite becomes 0, so the time difference MoveEnvelope takes between
    // two drag events stays finite.
    return std::isfinite(t) ? t : 0.0;
}

// A zoom that the view arithmetic can take (at least 1, finite).
inline double SafeZoom(float z)
{
    return z >= 1.0f && std::isfinite(z) ? double(z) : 1.0;
}

// The slope of a step or curve as the status shows it: itself up to 1, then 1 + 0.05 sqrt.
inline double ShownSlope(float s)
{
    // The largest slope a drag can set, 400, shows as 1 + 0.05 * 20 = 2.0, and 4 shows as 1.1. The
    // text thus stays within 0 to 2, the range of the tension shown for the other curve types.
    return s <= 1.0f ? double(s) : 1.0 + 0.05 * std::sqrt(double(s));
}

// m multiplied by `down` once per whole step of n below 0 (rounded away from 0) and by `up`
// once per step above 0; n is held to -10..10.
float StepFactor(float m, float n, float down, float up)
{
    // The bound also limits the loops to ten rounds. An n of 2.3 multiplies by `up` three times,
    // and an n of 0.01 already multiplies once, so even a one-pixel move has a full step's effect;
    // 0 returns m unchanged.
    n = Clamp(n, -10.0f, 10.0f);
    while (n < 0.0f) {
        m *= down;
        n += 1.0f;
    }
    while (n > 0.0f) {
        m *= up;
        n -= 1.0f;
    }
    return m;
}

// Offset units of the view held to 0..floor(resolution - 1 - resolution / zoom).
int64_t HoldOffset(int64_t units, double resolution, double zoom)
{
    // With 32000 units, zoom 2 allows offsets up to 32000 - 1 - 16000 = 15999. At zoom 1 the bound
    // is -1, which the last line turns into 0, so an unzoomed view has no offset.
    const int64_t top = Units(std::floor(resolution - 1.0 - resolution / zoom));
    if (units > top) units = top;
    return units < 0 ? 0 : units;
}

// The patch window the editor sits in (above its display, panel and frame); null when it is in
// none (tests, pictures), where no render runs beside the edit.
CEditHost* EditHostAbove(CWnd* editor)
{
    constexpr int kMaxDepth = 8;
    CWnd* w = editor ? editor->m_pParent : nullptr;
    // The walk starts at the parent and gives up after eight levels. The cast finds the host by
    // its type, so windows may be added in between as long as that depth suffices.
    for (int depth = 0; w && depth < kMaxDepth; depth++, w = w->m_pParent)
        if (CEditHost* host = dynamic_cast<CEditHost*>(w)) return host;
    return nullptr;
}

// One edit of the container the module plays: the patch window's edit scope for as long as it
// lives (the render held off, the patch reported as edited when it ends).
class ContainerEdit {
public:
    // The host is looked up once and kept, so the end call in the destructor reaches the same
    // window as the begin call even if the parents change in between.
    explicit ContainerEdit(CWnd* editor) : m_pHost(EditHostAbove(editor))
    {
        if (m_pHost) m_pHost->BeginPatchEdit();
    }
    ~ContainerEdit()
    {
        if (m_pHost) m_pHost->EndPatchEdit();
    }
    // A copy would run the destructor a second time and end the edit twice for one begin.
    ContainerEdit(const ContainerEdit&) = delete;
    ContainerEdit& operator=(const ContainerEdit&) = delete;

private:
    CEditHost* m_pHost;
};

}   // namespace

BEGIN_MESSAGE_MAP(CEnvelopeControl, CControl)
ON_COMMAND_RANGE(CEnvelopeControl::kFirstMenuId, CEnvelopeControl::kLastMenuId, CEnvelopeControl, OnMenuCommand)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------------------
// Small services.

void CEnvelopeControl::ShowZoom()
{
    if (m_pStatusWindow)
        m_pStatusWindow->SetTextF("Zoom: (%3.1f, %3.1f), Offset: (%3.2f, %3.2f)", double(m_fXZoom), double(m_fYZoom),
                                  double(m_fXOffset), double(m_fYOffset));
}

void CEnvelopeControl::OnMenuCommand(uint32_t id)
{
    // The owner applies the choice to the container (a preset pattern, a scale, a transposition)
    // within one edit; the MIDI export only reads it, and waits in its file dialog.
    if (id == kExportMidiId) {
        NotifyOwner(id);
        return;
    }
    // The scope closes when the function returns, after NotifyOwner, so what the owner changes
    // during that call falls inside the edit.
    ContainerEdit edit(this);
    NotifyOwner(id);
}

// ---------------------------------------------------------------------------------------
// Hit tests.

int CEnvelopeControl::PointAt(int x, int y) const
{
    if (!m_pContainer) return -1;
    const int n = envcurve::UsablePointCount(*m_pContainer);
    const int r = LayoutUnit(4);
    // The search runs from the last point down, so where handles overlap the point with the
    // highest index is grabbed.
    for (int i = n - 1; i >= 0; i--) {
        const int64_t dx = int64_t(x) - X(m_pContainer->m_Points[i][0]);
        const float yv = Y(m_pContainer->m_Points[i][1]);
        // A height that is NaN or far outside the window would make the integer cast below
        // undefined; such a point cannot be hit.
        if (!std::isfinite(yv) || yv > 1e8f || yv < -1e8f) continue;
        const int64_t dy = int64_t(y) - int64_t(std::trunc(yv));
        if (dx >= -r && dx <= r && dy >= -r && dy <= r) return i;
    }
    return -1;
}

// Returns the index of the point at the left end of the segment, or -1. Both comparisons are
// strict, so a time exactly on a point belongs to no segment and two points at the same time
// enclose none. For the step kinds the result serves as the step index.
int CEnvelopeControl::SegmentAt(int x) const
{
    if (!m_pContainer) return -1;
    const int n = envcurve::UsablePointCount(*m_pContainer);
    const float t = TimeAt(x);
    const float(*p)[4] = m_pContainer->m_Points;
    for (int i = n - 2; i >= 0; i--)
        if (p[i][0] < t && t < p[i + 1][0]) return i;
    return -1;
}

// Returns 0 for no hit, 2 for the start marker and 3 for the end marker. OnLButtonDown stores the
// result directly as the drag state, and MoveEnvelope tests for the same numbers, so they must
// change together.
int CEnvelopeControl::MarkerAt(int x, int y) const
{
    if (!m_pContainer) return 0;
    const int n = envcurve::UsablePointCount(*m_pContainer);
    if (n <= 0) return 0;
    // Markers can be grabbed in a strip along the top and bottom edges only; between them a press
    // falls through to the segment.
    if (!(y < LayoutUnit(8) || y > Height() - LayoutUnit(9))) return 0;
    const int w = LayoutUnit(5);
    const double span = double(Width() - 2 * m_iMargin) * double(m_fXZoom);
    auto markerX = [&](int index) -> int64_t {
        index = index < 0 ? 0 : (index > n - 1 ? n - 1 : index);
        const double v = (double(m_pContainer->m_Points[index][0]) - double(m_fXOffset)) * span + 0.5;
        // INT32_MIN marks a stem whose position cannot be computed or lies too far away, and the
        // tests below skip it.
        if (!(v == v) || v > 1e9 || v < -1e9) return INT32_MIN;
        return m_iMargin + int64_t(v);
    };
    const int64_t a = markerX(m_pContainer->m_iMarker1), b = markerX(m_pContainer->m_iMarker2);
    // The start marker is grabbed from its stem to the right, the end marker from its stem to the
    // left, matching the side their flags are painted on. With both stems at 100 and w = 5, x from
    // 100 to 104 takes the start and 96 to 99 the end, so markers on the same point can still be
    // pulled apart.
    if (a != INT32_MIN && a <= x && x < a + w) return 2;
    if (b != INT32_MIN && b - w < x && x <= b) return 3;
    return 0;
}

// Returns the key as 0 to 11, or -1. Black keys are tested first because they are painted over the
// white ones; a press on the overlap would otherwise pick the white key.
int CEnvelopeControl::KeyAt(int x, int y) const
{
    static const int kBlackKeys[5] = {1, 3, 6, 8, 10};
    static const int kWhiteKeys[7] = {0, 2, 4, 5, 7, 9, 11};
    CRect r;
    for (int k : kBlackKeys)
        if (KeyRect(k, &r) && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return k;
    const int H = Height();
    for (int k : kWhiteKeys)
        if (KeyRect(k, &r) && x >= r.left && x < r.right + 1 && y > 2 && y < H) return k;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Buttons.

void CEnvelopeControl::DeleteOrStep(CPoint point)
{
    // The callers have checked that the container is not null. Shift with the left button comes
    // here for all kinds, a plain right press for the envelope alone.
    CEnvelopeContainer* c = m_pContainer;
    if (m_iKind != kEnvelope) {
        m_ptDragAnchor = point;
        const int step = SegmentAt(point.x);
        if (step < 0) return;
        m_iCurrentSegment = step;
        // In this drag the selection merely says that something is being dragged; the step itself
        // is in m_iCurrentSegment, which MoveSteps reads.
        m_iSelection = 1;
        Capture();
        m_iDragState = 1;
        return;
    }
    const int i = PointAt(point.x, point.y);
    // This rejects a miss (-1) as well as the first and last points, so the envelope keeps both
    // its ends.
    if (i <= 0 || i >= envcurve::UsablePointCount(*c) - 1) return;
    {
        ContainerEdit edit(this);
        c->DeletePoint(i);
    }
    Redraw();
}

// Starts the drags that OnMouseMove carries on. For the envelope, drag state 0 moves a point, 1
// bends a curve, and 2 and 3 move the markers; for steps, 0 sets values, 1 changes step time with
// slope or velocity, and 2 moves a handle. State 10 with a selection of -1 is a pan. A selection
// other than -1 marks an edit, whose end is reported to the owner.
int CEnvelopeControl::OnLButtonDown(uint32_t flags, CPoint point)
{
    CEnvelopeContainer* c = m_pContainer;
    if (Dragging()) OnLButtonUp(flags, point);   // the release of the last drag never came
    if (!c) {
        Redraw();
        return 1;
    }
    m_ptLast = point;
    if (m_iScaleMode) {
        const int key = KeyAt(point.x, point.y);
        if (key >= 0) {
            ContainerEdit edit(this);
            // Key k lives in bit k + 1 of the mask: key 0 toggles the value 2, key 11 the value
            // 4096. PaintKeyboard reads the same bits, and the table is rebuilt at once so that it
            // follows the mask.
            c->m_iScaleMask ^= 1u << (key + 1);
            c->UpdateScaleTable();
        }
        Redraw();
        return 1;
    }
    if (flags & kMouseShift) {
        DeleteOrStep(point);
        return 1;
    }
    if (flags & kMouseControl) {
        Capture();
        m_ptDragAnchor = point;
        m_iDragState = 10;
        // This pan hangs on the left button, so OnMouseMove must end it when the flags no longer
        // report a held button.
        m_bMiddlePan = false;
        return 1;
    }
    const int n = envcurve::UsablePointCount(*c);
    float(*p)[4] = c->m_Points;
    if (m_iKind == kEnvelope) {
        const int i = PointAt(point.x, point.y);
        // A point wins over a marker and a marker over a segment, so a handle lying under a
        // marker's flag stays reachable.
        const int marker = i < 0 && m_bShowMarkers ? MarkerAt(point.x, point.y) : 0;
        if (i >= 0) {
            m_iSelection = i;
            Capture();
            m_iDragState = 0;
        } else if (marker) {
            m_iSelection = 1;
            Capture();
            m_iDragState = marker;
        } else {
            const int s = SegmentAt(point.x);
            if (s >= 0) {
                // The clock starts at the press. Otherwise the first move would measure its speed
                // from the previous drag and bend the curve at the wrong rate.
                g_dLastDragEventTime = DragClock();
                m_ptDragAnchor.y = point.y;
                m_iSelection = s;
                Capture();
                m_iDragState = 1;
            }
        }
        Redraw();
        return 1;
    }
    if (m_iKind == kSteps) {
        const int i = PointAt(point.x, point.y);
        if (i >= 0) {
            m_iSelection = i;
            Capture();
            m_iDragState = 2;
            Redraw();
            return 1;
        }
    }
    const int step = SegmentAt(point.x);
    if (step < 0 || step >= n) {
        Redraw();
        return 1;
    }
    m_iCurrentSegment = step;
    float* s = p[step];
    const int L = Levels();
    ContainerEdit edit(this);
    // A note step's on/off state is the sign of its velocity s[2]: negative is off but keeps the
    // magnitude, so switching back on restores the old velocity. The direction chosen here, 1 for
    // on and 0 for off, stays in m_iStepToggle, and OnMouseMove applies it to other steps the
    // pointer crosses in the top row.
    if (m_iKind == kNotes && point.y <= m_iTop) {
        if (s[2] == 0.0f) {
            s[2] = 1.0f;
            m_iStepToggle = 1;
        } else {
            m_iStepToggle = s[2] < 0.0f ? 1 : 0;
            s[2] = -s[2];
        }
        // A value of 0 stands for "off", so a step switched on gets the lowest playable level
        // instead. With 24 levels that is 0.5 - 11/24, about 0.042.
        if (m_iStepToggle == 1 && s[1] == 0.0f) s[1] = 0.5f - float((L - 1) / 2) / float(L);
        Capture();
        m_iSelection = 1;
    } else {
        Capture();
        m_iSelection = 1;
        m_iDragState = 0;
        const float span = float(Height() - m_iBottom - m_iTop) * m_fYZoom;
        float v = m_fYOffset + float(Height() - LayoutUnit(3) - point.y) * m_fValueFactor / span;
        v = Clamp(v, 0.0f, 1.0f);
        if (m_iKind == kSteps) {
            s[1] = v;
        } else {
            // Snaps to levels counted from the centre 0.5. With 24 levels, 0.6 gives floor(2.4 +
            // 0.5) = 2 and so 0.5 + 2/24 = 0.583.
            v = std::floor((v - 0.5f) * float(L) + 0.5f) / float(L) + 0.5f;
            s[1] = v;
            // A snapped value of exactly 0, reached at the very bottom with 24 levels, switches
            // the step off through the velocity's sign; another value switches it on.
            s[2] = v == 0.0f ? -std::fabs(s[2]) : std::fabs(s[2]);
        }
    }
    Redraw();
    return 1;
}

int CEnvelopeControl::OnLButtonUp(uint32_t, CPoint)
{
    // A drag ends even when the owner switched to the keyboard while it went on.
    if (!m_iScaleMode || Dragging()) {
        m_iStepToggle = -1;
        m_bMiddlePan = false;
        if (m_iSelection != -1) {
            // The owner is told while the selection and drag state still describe the finished
            // drag. A pan has no selection, so it takes the other branch and ends without a
            // report.
            NotifyRelease();
            m_iSelection = -1;
            Uncapture();
            m_iDragState = 0;
        } else if (m_iDragState != 0) {
            Uncapture();
            m_iDragState = 0;
        }
    }
    if (!Dragging()) Uncapture();
    Redraw();
    return 1;
}

int CEnvelopeControl::OnRButtonUp(uint32_t, CPoint)
{
    // Ends a running edit on the right button's release too. A pan, whose selection is -1, goes
    // on.
    if (m_iSelection != -1) {
        NotifyRelease();
        m_iSelection = -1;
        Uncapture();
        m_iDragState = 0;
        m_iStepToggle = -1;
    }
    Redraw();
    return 1;
}

void CEnvelopeControl::OnMouseLeave(int)
{
    // The hover pointer is cleared only while it still names this control, since another one may
    // have taken it already.
    if (m_pRoot && m_pRoot->m_pHover == this) m_pRoot->m_pHover = nullptr;
    if (Dragging())
        OnLButtonUp(0, m_ptLast);
    else
        Uncapture();
}

int CEnvelopeControl::OnLButtonDblClk(uint32_t flags, CPoint point)
{
    CEnvelopeContainer* c = m_pContainer;
    if (!c || m_iScaleMode || (flags & (kMouseShift | kMouseControl))) {
        Redraw();
        return 1;
    }
    const int i = PointAt(point.x, point.y);
    if (m_iKind != kEnvelope) {
        if (i >= 0) {
            {
                ContainerEdit edit(this);
                // Puts the step back on its grid place of 1/64 per step, so point 16 returns to
                // 0.25. Its amplitude stays.
                c->m_Points[i][0] = float(i) / 64.0f;
            }
            if (m_pStatusWindow)
                m_pStatusWindow->SetTextF("Amplitude: % 3d  Stepoffset: % 2.2f ",
                                          int(Clamp(c->m_Points[i][1], -1e6f, 1e6f) * 127.0f), 0.0);
        }
        Redraw();
        return 1;
    }
    if (point.y >= m_iTop && i < 0) {
        if (envcurve::UsablePointCount(*c) >= kEnvelopeMaxPoints) {
            if (m_pStatusWindow) m_pStatusWindow->SetTextF("Envelope full: %d points", kEnvelopeMaxPoints);
        } else {
            const float span = float(Height() - m_iBottom - m_iTop) * m_fYZoom;
            const float v = m_fYOffset + float(Height() - point.y - 2) * m_fValueFactor / span;
            // A view without usable height can make the division yield infinity or NaN; no point
            // is added then.
            if (std::isfinite(v)) {
                ContainerEdit edit(this);
                c->AddPoint(TimeAt(point.x), v, 1.0f);
            }
        }
    }
    Redraw();
    return 1;
}

int CEnvelopeControl::OnRButtonDblClk(uint32_t flags, CPoint point)
{
    CEnvelopeContainer* c = m_pContainer;
    if (c && m_iKind == kEnvelope && !m_iScaleMode && !(flags & (kMouseShift | kMouseControl))) {
        const int s = SegmentAt(point.x);
        if (s >= 0) {
            ContainerEdit edit(this);
            float* p = c->m_Points[s];
            // Mirrors the segment's bend: type 1 changes the sign of its slope, the others reflect
            // the tension around 1, so 0.5 becomes 1.5. Doing it twice restores the curve.
            if (m_iCurveType == 1)
                p[2] = -p[2];
            else
                p[3] = 2.0f - p[3];
        }
    }
    Redraw();
    return 1;
}

int CEnvelopeControl::OnMButtonDown(uint32_t, CPoint point)
{
    // A press during another drag is ignored; it would overwrite that drag's state and anchor.
    if (m_iScaleMode || Dragging()) return 1;
    Capture();
    m_iDragState = 10;
    m_bMiddlePan = true;
    m_ptDragAnchor = point;
    return 1;
}

int CEnvelopeControl::OnMButtonUp(uint32_t, CPoint)
{
    if (m_iScaleMode && !Dragging()) return 1;
    // The middle button's release ends a pan, not an edit held by another button.
    if (m_iDragState == 10 && m_iSelection == -1) {
        Uncapture();
        m_iDragState = 0;
        m_bMiddlePan = false;
    }
    Redraw();
    return 1;
}

int CEnvelopeControl::OnMButtonDblClk(uint32_t, CPoint)
{
    if (m_iScaleMode) return 1;
    m_fXOffset = m_fYOffset = 0.0f;
    m_fXZoom = m_fYZoom = 1.0f;
    Redraw();
    return 1;
}

// ---------------------------------------------------------------------------------------
// Menus.

void CEnvelopeControl::TrackScaleMenu(CPoint point)
{
    // The submenu is created on first use, then cleared and refilled at each opening. If the
    // allocation fails, no menu opens and the next press tries again.
    if (!m_pScaleMenu) m_pScaleMenu = new (std::nothrow) CPopupMenu(this);
    CPopupMenu* menu = Menu();
    if (!m_pScaleMenu || !menu) return;
    m_pScaleMenu->Clear();
    for (int i = 0; i < kScaleCount; i++) m_pScaleMenu->AppendMenuItem(g_pszScaleNames[i], kFirstScaleId + uint32_t(i));
    // Scales are compared by mask, so scales that share the container's mask are all marked, and a
    // mask set by hand may mark none.
    for (int i = 0; i < kScaleCount; i++)
        if (m_pContainer && g_uScaleMasks[i] == m_pContainer->m_iScaleMask) m_pScaleMenu->SetItemState(i, 3);
    menu->Clear();
    menu->AppendSubmenu("Scale", m_pScaleMenu);
    menu->AppendMenuItem("-", 0);
    // TrackPatternMenu gives 9602 and 9603 to its first two patterns. The command carries just the
    // id, so its receiver must know from the editor's mode which menu was open.
    menu->AppendMenuItem("Semi +1", 9602);
    menu->AppendMenuItem("Semi -1", 9603);
    // While the menu is tracked, this flag makes OnRButtonDown ignore further presses, so the menu
    // is not cleared and refilled while it is open.
    m_bMenuRunning = true;
    TrackMenuAtControl(this, menu, point);
    m_bMenuRunning = false;
}

void CEnvelopeControl::TrackPatternMenu(CPoint point)
{
    if (!m_pPatternMenu) m_pPatternMenu = new (std::nothrow) CPopupMenu(this);
    CPopupMenu* menu = Menu();
    if (!m_pPatternMenu || !menu) return;
    m_pPatternMenu->Clear();
    char text[8];
    for (int i = 0; i < 40; i++) {
        std::snprintf(text, sizeof text, "%d", i + 1);
        m_pPatternMenu->AppendMenuItem(text, 9602 + uint32_t(i));
    }
    // A pattern is checked when the container's first 32 points are that pattern's, bit for bit.
    CEnvelopeContainer* scratch = new (std::nothrow) CEnvelopeContainer;
    // Without memory for the scratch container the menu still opens, just without a check mark.
    if (scratch && m_pContainer) {
        for (int i = 0; i < 40; i++) {
            // The scratch pattern must be built with the same kind, level count and polarity as
            // the editor's, or the comparison of the point bytes would miss a pattern that is in
            // use.
            scratch->SetPresetPattern(i, m_iKind == kSteps, m_iKind == kNotes ? Levels() : 24, m_bBipolar);
            if (std::memcmp(scratch->m_Points, m_pContainer->m_Points, 32 * sizeof scratch->m_Points[0]) == 0)
                m_pPatternMenu->SetItemState(i, 3);
        }
    }
    delete scratch;
    menu->Clear();
    menu->AppendSubmenu("Pattern ", m_pPatternMenu);
    if (m_iKind == kNotes) {
        menu->AppendMenuItem("-", 0);
        menu->AppendMenuItem("Semi +1", kNoteSemiUpId);
        menu->AppendMenuItem("Semi -1", kNoteSemiDownId);
        menu->AppendMenuItem("-", 0);
        menu->AppendMenuItem("Export MIDI...", kExportMidiId);
    }
    m_bMenuRunning = true;
    TrackMenuAtControl(this, menu, point);
    m_bMenuRunning = false;
}

int CEnvelopeControl::OnRButtonDown(uint32_t flags, CPoint point)
{
    if (m_bMenuRunning || Dragging()) return 1;
    // The wheel zooms around this last position, so it is kept up to date here as well as on
    // moves.
    m_ptLast = point;
    if (m_iScaleMode) {
        TrackScaleMenu(point);
    } else if (m_iKind != kEnvelope) {
        TrackPatternMenu(point);
    } else if (m_pContainer && !(flags & (kMouseShift | kMouseControl))) {
        DeleteOrStep(point);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Moves.

float CEnvelopeControl::NeighbourTime(int i, float t) const
{
    // Reads both neighbours, so i must lie strictly between the first and last index; both callers
    // check that.
    const float(*p)[4] = m_pContainer->m_Points;
    const float lo = p[i - 1][0];
    float hi = p[i + 1][0];
    // If the neighbours are out of order or the right one is NaN, the range shrinks to the left
    // neighbour's time.
    if (!(hi >= lo)) hi = lo;
    if (!(t == t)) t = p[i][0];
    t = Clamp(t, 0.0f, 1.0f);
    // The neighbours are applied after the 0 to 1 range and so have the last word, which keeps the
    // points in time order. Between 0.25 and 0.5, a pointer at 0.7 yields 0.5.
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    return t;
}

// Brings a step to the wanted state instead of flipping it, so repeated moves over the same step
// do no harm. Switching on makes a negative velocity positive and replaces 0 by 1; switching off
// negates a positive velocity, keeping its magnitude.
void CEnvelopeControl::SwitchStep(int step, bool on)
{
    float* s = m_pContainer->m_Points[step];
    if (on) {
        if (m_iKind == kSteps && s[2] >= 0.0f && s[1] == 0.0f) {
            s[1] = 1.0f;
            if (s[2] == 0.0f) s[2] = 1.0f;
        } else if (s[2] == 0.0f) {
            s[2] = 1.0f;
        } else if (s[2] < 0.0f) {
            s[2] = -s[2];
        }
    } else if (s[2] > 0.0f && s[1] > 0.0f) {
        s[2] = -s[2];
    }
}

void CEnvelopeControl::MoveSteps(uint32_t flags, CPoint point)
{
    CEnvelopeContainer* c = m_pContainer;
    const int n = envcurve::UsablePointCount(*c);
    float(*p)[4] = c->m_Points;
    const int H = Height() > 0 ? Height() : 1;
    const int W = Width() > 0 ? Width() : 1;
    const float vspan = float(Height() - m_iBottom - m_iTop) * m_fYZoom;
    if (m_iDragState == 1) {
        const int j = m_iCurrentSegment;
        if (j < 0 || j >= n) return;
        float K = float(m_ptDragAnchor.y - point.y) / float(H);
        const int dx = point.x - m_ptDragAnchor.x;
        // The anchor follows the pointer, so each move adds its own distance and not the whole
        // distance since the press.
        m_ptDragAnchor = point;
        // The last step is compared with step 0, since the pattern loops.
        const int next = j + 1 < Steps() && j + 1 < n ? j + 1 : 0;
        if (m_bGlide && p[j][1] < p[next][1]) K = -K;
        // Dragging across the width of one step changes the step time by 1. In a 640 pixel window
        // with 16 steps, 20 pixels add 0.5.
        p[j][3] = Clamp(float(dx) * float(Steps()) / float(W) + p[j][3], 0.0f, 1.0f);
        if (m_iKind == kSteps) {
            p[j][2] = Clamp(StepFactor(p[j][2], K, 0.7f, 1.25f), 0.0f, 400.0f);
            if (m_pStatusWindow)
                m_pStatusWindow->SetTextF("Steptime: % 3d Slope: % 1.2f", int(p[j][3] * 127.0f), ShownSlope(p[j][2]));
        } else {
            // The magnitude is edited and stored without its sign, so this drag also switches an
            // off step on.
            float v = std::fabs(p[j][2]) + K;
            v = Clamp(v, 0.0f, 1.0f);
            p[j][2] = v;
            if (m_pStatusWindow)
                m_pStatusWindow->SetTextF("Steptime: % 3d Velocity: % 3d", int(p[j][3] * 127.0f), int(v * 127.0f));
        }
        return;
    }
    if (m_iDragState == 0) {
        const int step = SegmentAt(point.x);
        // The step under the pointer becomes the current one, so one drag can draw values across
        // many steps. Outside all steps the last one keeps following the height.
        if (step >= 0) m_iCurrentSegment = step;
        const int j = m_iCurrentSegment;
        if (j < 0 || j >= n) return;
        if (m_iKind == kSteps) {
            const float a = Clamp(m_fYOffset + float(Height() - point.y) * m_fValueFactor / vspan, 0.0f, 1.0f);
            p[j][1] = a;
            if (m_pStatusWindow) m_pStatusWindow->SetTextF("Amplitude: %3d", int(a * 127.0f));
            return;
        }
        // A drag that began in the switch row does not change note values when the pointer slips
        // below that row.
        if (m_iStepToggle != -1) return;
        float I = m_fYOffset + float(Height() - LayoutUnit(3) - point.y) * m_fValueFactor / vspan;
        if (!(I >= 0.0f)) I = 0.0f;
        if (!(flags & kMouseShift) && I > 1.0f) I = 1.0f;
        const int L = Levels();
        const int K = (L - 1) / 2;
        // Below the lowest level the note goes off: the value becomes 0 and the velocity negative,
        // its magnitude kept for later.
        if (I < 0.5f - float(K) / float(L)) {
            p[j][1] = 0.0f;
            p[j][2] = -std::fabs(p[j][2]);
            if (m_pStatusWindow) m_pStatusWindow->SetTextF("Note: %s ", "off");
            return;
        }
        // Shift lets the value exceed 1 by up to 12 levels. With 24 levels the top is then 36,
        // which becomes (36 - 12) / 24 + 0.5 = 1.5.
        const int64_t top = int64_t(L) + ((flags & kMouseShift) ? 12 : 0);
        double level = double(K) + std::floor((double(I) - 0.5) * double(L) + 0.5) + 1.0;
        if (level > double(top)) level = double(top);
        const float value = float((level - double(K) - 1.0) / double(L) + 0.5);
        p[j][1] = value;
        p[j][2] = std::fabs(p[j][2]);
        // The note shown is computed back from the stored float, with the rounding used for the
        // level. With 24 levels, 0.583 gives 11 + 2 = 13, shown as +13 and named after adding the
        // base note.
        const double index = double(K) + std::floor((double(value) - 0.5) * double(L) + 0.5);
        const double note = index + double(m_iBaseNote);
        const char* name = note >= 0.0 && note <= 1e6 ? GetNoteName(int(note)) : nullptr;
        if (m_pStatusWindow) m_pStatusWindow->SetTextF("Note: %s  (%+d)", name ? name : "", int(index));
        return;
    }
    if (m_iDragState == 2 && m_iKind == kSteps) {
        const int i = m_iSelection;
        if (i < 0 || i >= n) return;
        if (!(flags & kMouseShift))
            p[i][1] = Clamp(m_fYOffset + float(Height() - point.y) * m_fValueFactor / vspan, 0.0f, 1.0f);
        // The first and last points keep their time; they also lack one of the neighbours
        // NeighbourTime reads.
        if (i > 0 && i < n - 1) p[i][0] = NeighbourTime(i, TimeAt(point.x));
        if (m_pStatusWindow)
            m_pStatusWindow->SetTextF("Amplitude: % 3d  Stepoffset: % 2.2f ", int(Clamp(p[i][1], 0.0f, 1.0f) * 127.0f),
                                      double(Clamp(64.0f * p[i][0] - float(i), -1e6f, 1e6f)));
    }
}

void CEnvelopeControl::MoveEnvelope(uint32_t flags, CPoint point)
{
    CEnvelopeContainer* c = m_pContainer;
    const int n = envcurve::UsablePointCount(*c);
    float(*p)[4] = c->m_Points;
    const int H = Height() > 0 ? Height() : 1;
    const float vspan = float(Height() - m_iBottom - m_iTop) * m_fYZoom;
    if (m_iDragState == 0) {
        const int i = m_iSelection;
        if (i < 0 || i >= n) return;
        const float zero = m_bBipolar ? 0.5f : 0.0f;
        const float zy = Y(zero);
        const int64_t N = std::isfinite(zy) && zy < 1e9f && zy > -1e9f ? int64_t(std::trunc(zy)) : INT32_MIN;
        float v;
        // From one pixel above the zero line to four below it the point snaps to the line exactly,
        // which is 0.5 for a bipolar envelope. If the line's position is unusable, N is INT32_MIN
        // and the snap does not apply.
        if (point.y >= N - 1 && point.y <= N + 4)
            v = zero;
        else
            v = Clamp(m_fYOffset + float(Height() - point.y) * m_fValueFactor / vspan, 0.0f, 1.0f);
        if (!(flags & kMouseShift)) p[i][1] = v;
        if (i > 0 && i < n - 1) {
            float t = NeighbourTime(i, TimeAt(point.x));
            const float near = Width() > 0 ? 2.0f / float(Width()) : 0.0f;
            // Within two pixels of the unzoomed width the point snaps to the middle. The second
            // NeighbourTime call is needed because a neighbour may lie between the pointer's time
            // and 0.5.
            if (m_bUnitless && std::fabs(t - 0.5f) < near) t = NeighbourTime(i, 0.5f);
            p[i][0] = t;
        }
        if (m_pStatusWindow) {
            if (m_bUnitless)
                m_pStatusWindow->SetTextF("Position: % 3.2f (%d)", double(p[i][0]), int(v * 127.0f));
            else
                m_pStatusWindow->SetTextF("Position: % 6.1fms (%d)", double(p[i][0]) * double(m_fDuration),
                                          int(v * 127.0f));
        }
        return;
    }
    if (m_iDragState == 1) {
        const int s = m_iSelection;
        if (s < 0 || s >= n - 1) return;
        const int type = c->m_iFlag;
        if (type < 1 || type > 3) return;
        const double now = DragClock();
        double dt = now - g_dLastDragEventTime;
        // At least 10 ms are assumed between moves; two events with the same time would otherwise
        // divide by zero.
        if (!(dt >= 0.01)) dt = 0.01;
        g_dLastDragEventTime = now;
        float K = float(m_ptDragAnchor.y - point.y) / float(H);
        m_ptDragAnchor.y = point.y;
        const bool rising = p[s][1] < p[s + 1][1];
        if (rising) K = -K;
        if (type == 1) {
            float& curve = p[s][2];
            if (!std::isfinite(curve)) curve = 0.0f;
            // StepFactor below works on the magnitude, so the direction is turned for a negative
            // slope.
            if (curve < 0.0f) K = -K;
            K = Clamp(K, -10.0f, 10.0f);
            const float a = std::fabs(K);
            // Faster drags go further towards the target. Four pixels of 400 in 20 ms give 0.01 /
            // 0.02 = 0.5: a slope of 10 with K = 0.01 has the target 10.5 and moves to 10.25.
            const float speed = a <= 1.0f ? Clamp(float(double(a) / dt), 0.01f, 1.0f) : 1.0f;
            const float m = StepFactor(std::fabs(curve), K, 0.9f, 1.05f);
            const float target = (curve < 0.0f ? -1.0f : 1.0f) * Clamp(m, 0.0f, 400.0f);
            curve += (target - curve) * speed;
            if (m_pStatusWindow) m_pStatusWindow->SetTextF("Slope: % 2.2f", ShownSlope(std::fabs(target)));
        } else {
            float& tension = p[s][3];
            // The change grows with the drag's speed: K = 0.01 in 20 ms lowers the tension by 0.01
            // / 2.2, about 0.0045.
            tension = Clamp(float(double(tension) - double(K) / (110.0 * dt)), 0.0f, 2.0f);
            if (m_pStatusWindow) m_pStatusWindow->SetTextF("Slope: % 2.2f", double(tension));
        }
        return;
    }
    if (n <= 0) return;
    const int last = n - 1;
    int start = c->m_iMarker1;
    int end = c->m_iMarker2;
    // Stored markers may lie outside the points in use, so they are held to valid indices before
    // the loops read through them.
    if (start < 0 || start > last) start = start < 0 ? 0 : last;
    if (end < 0 || end > last) end = end < 0 ? 0 : last;
    if (m_iDragState == 2) {
        // The time is taken ten pixels left of the pointer because the flag is grabbed to the
        // right of its stem. The marker lands on the first point at or after that time, but not
        // beyond the end marker: with points at 0, 0.25, 0.5 and 1, a time of 0.3 picks 0.5.
        const float t = TimeAt(point.x - 10);
        int i = start;
        while (i > 0 && p[i][0] > t) i--;
        while (i < end && i < last && t > p[i][0]) i++;
        start = i;
    } else if (m_iDragState == 3) {
        // Mirrors the start marker: the result is the last point at or before a time ten pixels
        // right of the pointer, and the way down stops at the start marker.
        const float t = TimeAt(point.x + 10);
        int i = end;
        while (i < last && p[i][0] < t) i++;
        while (i > 0 && i != start && p[i][0] > t) i--;
        end = i;
    }
    c->m_iMarker1 = start;
    c->m_iMarker2 = end;
}

int CEnvelopeControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (Dragging()) {
        // The shells report a held left button on every move, the middle one not always: a
        // middle-button pan ends at its release or when the mouse leaves.
        const bool pan = m_iDragState == 10 && m_iSelection == -1;
        const bool held = pan ? m_bMiddlePan || (flags & (kMouseButtonHeld | kMiddleHeld)) != 0
                              : (flags & kMouseButtonHeld) != 0;
        // A release outside the window may never arrive. A move without the button ends the drag
        // here, before it can change anything.
        if (!held) {
            OnLButtonUp(flags, point);
            return 1;
        }
    }
    m_ptLast = point;
    if (m_pRoot) m_pRoot->m_pHover = this;
    if (m_iDragState == 10 && m_iSelection == -1) {
        const double R = TimeResolution();
        const double xspan = SafeZoom(m_fXZoom) * double(Width() - 2 * m_iMargin);
        const double yspan = SafeZoom(m_fYZoom) * double(Height() - m_iBottom - m_iTop);
        if (xspan > 0.0) {
            // The offset moves against the pointer so that the picture follows it. With 1323000
            // units, a plot 600 pixels wide and zoom 2, ten pixels are 11025 units.
            const int64_t u = Units(std::round(double(m_fXOffset) * R)) - Units(double(point.x - m_ptDragAnchor.x) * R / xspan);
            m_fXOffset = float(double(HoldOffset(u, R, SafeZoom(m_fXZoom))) / R);
        }
        if (yspan > 0.0) {
            const double V = kValueResolution;
            const int64_t u =
                Units(std::round(double(m_fYOffset) * V)) - Units(double(m_ptDragAnchor.y - point.y) * V / yspan);
            m_fYOffset = float(double(HoldOffset(u, V, SafeZoom(m_fYZoom))) / V);
        }
        m_ptDragAnchor = point;
        ShowZoom();
        Redraw();
        return 1;
    }
    // Panning is handled above this check because it needs no container and works in the keyboard
    // mode too.
    if (!m_pContainer || m_iScaleMode) return 1;
    if (m_iKind != kEnvelope) {
        const int n = envcurve::UsablePointCount(*m_pContainer);
        if (m_iStepToggle != -1 && point.y <= m_iTop) {
            const int step = SegmentAt(point.x);
            if (step >= 0 && step < n) {
                ContainerEdit edit(this);
                SwitchStep(step, m_iStepToggle == 1);
            }
            Redraw();
            return 1;
        }
        if (m_iSelection == -1) return 1;
        {
            ContainerEdit edit(this);
            MoveSteps(flags, point);
        }
        Redraw();
        return 1;
    }
    if (m_iSelection == -1) return 1;
    {
        // The braces close the edit before the redraw, so the render is held off for the change
        // alone.
        ContainerEdit edit(this);
        MoveEnvelope(flags, point);
    }
    Redraw();
    return 1;
}

// ---------------------------------------------------------------------------------------
// Wheel.

int CEnvelopeControl::OnMouseWheel(uint32_t flags, int delta)
{
    const bool shift = (flags & kMouseShift) || (m_pRoot && (m_pRoot->m_iModifiers & kModShift));
    // One notch of 120 makes s 10, or 1 with Shift, negative when turned forward. The visible
    // range then shrinks to 75 percent, or to 97.5 percent with Shift.
    const double s = -double(delta) / 120.0 * (shift ? 1.0 : 10.0);
    double resolution, position, span;
    float *zoom, *offset;
    if (shift) {
        resolution = kValueResolution;
        position = double(Height() - m_iBottom - m_ptLast.y);
        span = double(Height() - m_iBottom - m_iTop);
        zoom = &m_fYZoom;
        offset = &m_fYOffset;
    } else {
        resolution = TimeResolution();
        position = double(m_ptLast.x - m_iMargin);
        span = double(Width() - 2 * m_iMargin);
        zoom = &m_fXZoom;
        offset = &m_fXOffset;
    }
    if (!(span >= 1.0)) return 1;
    const double z0 = SafeZoom(*zoom);
    double visible = resolution / z0;
    // With fewer units than pixels there is nothing to zoom into, so the whole range is shown.
    // Otherwise the visible range stays between one unit per pixel and the full resolution.
    if (resolution < span) {
        visible = resolution;
    } else {
        visible *= 1.0 + 0.025 * s;
        if (!(visible >= span)) visible = span;
        if (visible > resolution) visible = resolution;
    }
    const double z1 = resolution / visible;
    *zoom = float(z1);
    // Keeps the spot under the pointer in place: the units from the view's edge to the pointer at
    // the old zoom, plus the offset, minus those at the new zoom. With 32000 units, a span of 320
    // and the pointer at 160, going from 32000 to 31200 visible units gives 16000 - 15600 = 400,
    // an offset of 0.0125.
    const int64_t units = Units(resolution * position / (z0 * span)) + Units(std::round(double(*offset) * resolution)) -
                          Units(position * resolution / (z1 * span));
    *offset = float(double(HoldOffset(units, resolution, z1)) / resolution);
    ShowZoom();
    Redraw();
    return 1;
}
