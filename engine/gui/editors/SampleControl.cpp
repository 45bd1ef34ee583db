/*
 * Shows one sample either as a waveform or as a map of key and velocity ranges above a keyboard,
 * and turns mouse input into edits of its loop points, root key and ranges. The geometry methods
 * translate between frames and pixels and between keys and rectangles, and painting and hit tests
 * share them, so what is drawn is also what can be grabbed. A button press picks a drag mode,
 * moves act on that mode, and the release, or the pointer leaving, ends it. Sample fields change
 * only inside a RecordChange scope, while view, zoom and selection are the control's own state.
 * Menu choices are passed on to the owner. The panel sets the sample and its frame count first,
 * since the zoom, view and selection limits follow from them.
 */
#include "gui/editors/SampleControl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "EngineLock.h"
#include "KFile.h"
#include "SampleInfo.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/TextDraw.h"
#include "gui/editors/EditorDraw.h"

namespace {

// The largest 32-bit int: view start, selection and FrameAt results are ints, so Frames() caps the
// length here and later casts cannot overflow.
constexpr int64_t kMaxFrames = 0x7FFFFFFF;

// Passes the same `add` for all three channels, keeps the low 24 bits, and gives 0 when no
// resources are loaded.
uint32_t Theme5(int entry, int add = 0)
{
    return g_pResource ? g_pResource->GetThemeColor(5, entry, add, add, add) & 0xFFFFFF : 0;
}

// A pixel position as an int that pixel arithmetic can take (NaN gives 0).
inline int PixelInt(double v)
{
    // NaN is the one value unequal to itself. The limits below it are needed because casting an
    // out-of-range double to int is undefined; 1e8 also leaves room for callers to add widths and
    // margins.
    if (!(v == v)) return 0;
    if (v > 1e8) return 100000000;
    if (v < -1e8) return -100000000;
    return int(std::floor(v));
}

// Works in 64 bits and narrows only the result, so both bounds must fit an int. The lower bound is
// tested first.
inline int Clamp(int64_t v, int64_t lo, int64_t hi)
{
    return int(v < lo ? lo : (v > hi ? hi : v));
}

// Each channel of the colour lowered by `down`, at least 0.
uint32_t Lowered(uint32_t c, int down)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // Red, green and blue are handled apart so that no borrow runs into a neighbour: 0xFFF000
        // lowered by 230 gives 0x190A00 (255 to 25, 240 to 10, 0 stays 0).
        const int v = int((c >> shift) & 0xFF) - down;
        out |= uint32_t(v < 0 ? 0 : v) << shift;
    }
    return out;
}

// A vertical run over rows [top, bottom) of column x, its end rows mixed by their coverage.
void CoverageRun(CPixelBlock& s, int x, float top, float bottom, uint32_t colour)
{
    if (x < 0 || x >= s.m_iWidth) return;
    // Ends far off the surface are pulled to just outside it, which keeps the casts to int in
    // range and the filled run short.
    const float limit = float(s.m_iHeight) + 1.0f;
    top = top < -1.0f ? -1.0f : (top > limit ? limit : top);
    bottom = bottom < -1.0f ? -1.0f : (bottom > limit ? limit : bottom);
    if (bottom - top < 1.0f) {   // thinner than a pixel: at least one pixel of it shows
        const float mid = (top + bottom) * 0.5f;
        top = mid - 0.5f;
        bottom = mid + 0.5f;
    }
    const int r0 = int(std::floor(top)), r1 = int(std::floor(bottom));
    if (r0 == r1) {
        editordraw::MixAt(s, x, r0, colour, int((bottom - top) * 255.0f));
        return;
    }
    // Example: top 2.25 and bottom 5.5 give row 2 a weight of 191 (0.75 x 255), fill rows 3 and 4
    // outright, and give row 5 a weight of 127 (0.5 x 255).
    editordraw::MixAt(s, x, r0, colour, int((float(r0 + 1) - top) * 255.0f));
    if (r1 > r0 + 1) s.FillRect(x, r0 + 1, 1, r1 - r0 - 1, colour);
    editordraw::MixAt(s, x, r1, colour, int((bottom - float(r1)) * 255.0f));
}

// The patch window the control sits in (above its display, panel and frame); null when it is in
// none (tests, pictures), where no render runs beside the edit.
CEditHost* EditHostAbove(CWnd* control)
{
    // Bounds the walk up the parent chain to eight windows.
    constexpr int kMaxDepth = 8;
    CWnd* w = control ? control->m_pParent : nullptr;
    for (int depth = 0; w && depth < kMaxDepth; depth++, w = w->m_pParent)
        if (CEditHost* host = dynamic_cast<CEditHost*>(w)) return host;
    return nullptr;
}

// One change of the shown record's fields: the render (which plays the loop points, the root
// key and the ranges) and a host's reads held off by the patch-read scope, then the engine lock
// a host thread's save reads the record under, in that order. Taken per change, never for a
// whole drag; nothing inside shows a message or calls the host.
class RecordChange {
public:
    explicit RecordChange(CWnd* control) : m_pHost(EditHostAbove(control))
    {
        // Without a host above the control only the engine lock is taken.
        if (m_pHost) m_pHost->BeginPatchRead();
        EngineLockTake();
    }
    ~RecordChange()
    {
        // Released in the reverse of the order taken.
        EngineLockRelease();
        if (m_pHost) m_pHost->EndPatchRead();
    }
    RecordChange(const RecordChange&) = delete;
    RecordChange& operator=(const RecordChange&) = delete;

private:
    // Looked up once, so the end of the scope reaches the same window as its begin.
    CEditHost* m_pHost;
};

// Notes of the white keys and the black keys of an octave; the black keys' positions.
constexpr int kWhiteNotes[7] = {0, 2, 4, 5, 7, 9, 11};
// Runs parallel to kBlackPositions: entry i of both describes the same key.
constexpr int kBlackNotes[5] = {1, 3, 6, 8, 10};
// The white key, counted within the octave, from whose middle the black key starts. 2 is left out
// because no black key lies between the third and fourth white keys.
constexpr int kBlackPositions[5] = {0, 1, 3, 4, 5};

}   // namespace

// Routes the whole range of menu ids to OnMenuCommand, so a new menu item needs an id inside that
// range.
BEGIN_MESSAGE_MAP(CSampleControl, CControl)
ON_COMMAND_RANGE(CSampleControl::kFirstMenuId, CSampleControl::kLastMenuId, CSampleControl, OnMenuCommand)
END_MESSAGE_MAP()

CSampleControl::CSampleControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner)
    : m_pOwnerWindow(owner), m_pSample(nullptr), m_iMarkerNotes{}, m_pMarkerSamples{}, m_iMarkerCount(0),
      m_iSelStart(0), m_iSelEnd(0), m_bPlayCursor(true), m_iDragMode(kDragNone), m_ptMouse{0, 0},
      m_iKeyboardTop(0), m_iKeyboardHeight(0), m_bMoved(false), m_iView(kWaveView), m_iChannels(1),
      m_pColumnCache(nullptr), m_iKeyboardLeft(0), m_iKeyboardWidth(0), m_iWhiteKey(0), m_iViewStart(0),
      m_lFrames(0), m_fDivisor(1.0f), m_fZoom(1.0f), m_bRegion(false), m_iRegion{0, 0},
      m_pSurface(g_pResource ? g_pResource->ScratchBlock(1) : nullptr), m_bDragging(false),
      m_bMenuRunning(false), m_pRanges(nullptr), m_RangeKey{}, m_bRangesValid(false)
{
    m_pOwner = nullptr;
    m_pCallbackTarget = owner;
    m_iDragStateA = 0;   // play position
    m_iDragAnchor = 0;   // last drawn play position
    Place(nullptr, x, y, width, height, id, owner);
    CreateBackBuffer();
    const int columns = width > 0 ? width : 0;
    // Allocated without throwing. The extra entry keeps the size above zero for a control without
    // width.
    m_pColumnCache = new (std::nothrow) int[size_t(columns) + 1];
    if (m_pColumnCache)
        for (int i = 0; i <= columns; i++) m_pColumnCache[i] = -1;
    // May stay null; PaintWave then reads the samples again on each paint instead of reusing the
    // column ranges.
    m_pRanges = new (std::nothrow) ColumnRange[size_t(columns) + 1];

    // The keyboard: ten octaves of seven white keys, sized from the cell.
    const int c = SkinMetrics::CellSize;
    // Example with a cell of 20 and a width of 700: u is 7, t is limited to 10, spare is 94 pixels
    // a side and k is 2. White keys become 9 wide, the keyboard 640 wide, and its left edge 30.
    // The division by 35 comes from 70 keys: one more pixel for each takes 35 from either side.
    const int u = (7 * c + 10) / 20;
    int t = width - 70 * u - 80;
    if (t > (10 * c + 10) / 20) t = (10 * c + 10) / 20;
    const int spare = (width - t - 70 * u - 11) / 2;   // too narrow a control gets no extra width
    const int k = spare > 0 ? spare / 35 : 0;
    m_iWhiteKey = u + k;
    // Seventy white keys plus one pixel of gap per octave, the same 7 * b + 1 per octave that
    // KeyAt and KeyRect use.
    m_iKeyboardWidth = 70 * (u + k) + 10;
    m_iKeyboardLeft = (width - m_iKeyboardWidth) / 2;
    m_iKeyboardHeight = int(0.3 * double(height));
    m_iKeyboardTop = height - m_iKeyboardHeight - 1;
}

CSampleControl::~CSampleControl()
{
    // Only the two arrays belong to the control; the samples and the scratch surface are left
    // alone.
    Uncapture();
    delete[] m_pColumnCache;
    delete[] m_pRanges;
}

// ---------------------------------------------------------------------------------------
// What the panel sets.

void CSampleControl::SetSample(CSampleInfo* sample, int64_t frames, int channels)
{
    // Keeps the pointer without copying the record, so the record must stay alive while it is
    // shown. Zoom and view start are reset before SetFrameCount, which checks them against the new
    // length.
    m_pSample = sample;
    m_iChannels = channels;
    m_iSelStart = m_iSelEnd = 0;
    m_fZoom = 1.0f;
    m_iViewStart = 0;
    SetFrameCount(frames);
}

void CSampleControl::SetFrameCount(int64_t frames)
{
    // The cached ranges are keyed by pointers and sizes, not by sample contents, so an edit made
    // in place shows up only after this call.
    m_bRangesValid = false;
    m_lFrames = frames;
    const int64_t F = Frames();
    // Limits the zoom to one frame per pixel. With 1000 frames on 500 pixels a zoom of 4 would
    // show 250 frames, so it drops to 2.
    if (F > 0 && Width() > 0 && double(F) / double(m_fZoom) < double(Width())) m_fZoom = float(double(F) / Width());
    // A sample with fewer frames than pixels is shown whole, stretched across the width. The
    // negated test also catches NaN.
    if (!(m_fZoom >= 1.0f) || F < Width()) m_fZoom = 1.0f;
    ClampSelection();
    // Must follow the zoom correction, because the furthest view start depends on how many frames
    // are visible.
    ClampViewStart();
    Redraw();
}

void CSampleControl::SetMarkers(int count, const int* notes, CSampleInfo* const* samples)
{
    // A negative count or a missing array counts as no markers, and entries beyond kMaxMarkers are
    // dropped. The sample pointers are kept, so those records must outlive their use here.
    if (count < 0 || !notes || !samples) count = 0;
    if (count > kMaxMarkers) count = kMaxMarkers;
    for (int i = 0; i < count; i++) {
        m_iMarkerNotes[i] = notes[i];
        m_pMarkerSamples[i] = samples[i];
    }
    m_iMarkerCount = count;
    // The waveform does not draw markers, so only the key map needs painting again.
    if (m_iView == kKeyMapView) Redraw();
}

void CSampleControl::SetView(int view)
{
    // Anything other than kKeyMapView selects the waveform.
    m_iView = view == kKeyMapView ? kKeyMapView : kWaveView;
    Redraw();
}

// ---------------------------------------------------------------------------------------
// Geometry.

int64_t CSampleControl::Frames() const
{
    // The geometry uses this bounded length rather than m_lFrames: negative becomes 0, oversized
    // becomes kMaxFrames.
    return m_lFrames < 0 ? 0 : (m_lFrames > kMaxFrames ? kMaxFrames : m_lFrames);
}

double CSampleControl::VisibleFrames() const
{
    // A zoom below 1, infinite or NaN counts as 1, so the result never exceeds the length.
    const double z = m_fZoom >= 1.0f && std::isfinite(m_fZoom) ? double(m_fZoom) : 1.0;
    return double(Frames()) / z;
}

int CSampleControl::PixelOf(int64_t frame) const
{
    const int64_t F = Frames();
    if (F <= 0) return 0;
    // The result can lie left or right of the control, and callers clip it. Example: 1000 frames
    // at zoom 2 show 500; on 250 pixels with a view start of 100, frame 200 falls on pixel 50.
    return PixelInt(double(frame - m_iViewStart) * double(Width()) / VisibleFrames());
}

int CSampleControl::FrameAt(int x) const
{
    const int64_t F = Frames();
    const int w = Width();
    if (F <= 0 || w <= 0) return 0;
    // The inverse of PixelOf: in the same example pixel 50 gives 100 + 50 * 500 / 250 = 200.
    // Positions outside the sample are held to 0..F - 1, so a drag past the edge stays on the
    // first or last frame.
    const double f = double(m_iViewStart) + double(x) * VisibleFrames() / double(w);
    if (!(f >= 0.0)) return 0;
    return f >= double(F - 1) ? int(F - 1) : int(f);
}

int CSampleControl::MaxViewStart() const
{
    // With 1000 frames and 500 visible the view can start at 499 at most. At zoom 1 the value is
    // negative, which pins the view to 0.
    const double m = std::floor(double(Frames()) - 1.0 - VisibleFrames());
    return m > 0.0 ? int(m) : 0;
}

void CSampleControl::ClampViewStart()
{
    m_iViewStart = Clamp(m_iViewStart, 0, MaxViewStart());
}

void CSampleControl::ClampSelection()
{
    // Both edges may equal F, since a selection of the whole sample ends there. They are not put
    // in order: a drag can leave the end before the start.
    const int64_t F = Frames();
    m_iSelStart = Clamp(m_iSelStart, 0, F);
    m_iSelEnd = Clamp(m_iSelEnd, 0, F);
}

void CSampleControl::LoopRange(int64_t* start, int64_t* end) const
{
    const int64_t F = Frames();
    int64_t s = m_pSample ? int64_t(m_pSample->m_nLoopStart) : 0;
    int64_t e = m_pSample ? int64_t(m_pSample->m_nLoopEnd) : 0;
    // A loop of 0 to 0 stands for no loop set and is reported as the whole sample. Other stored
    // values are passed on as they are, even beyond the sample, so callers bound them where it
    // matters.
    if (s == 0 && e == 0) e = F > 0 ? F - 1 : 0;
    *start = s;
    *end = e;
}

// Shows about `visible` frames while the frame under pixel x stays where it is, as far as the view
// limits allow. Example: 1000 frames on 100 pixels, all visible; asking for 500 at x = 50 keeps
// frame 500 there, so zoom is 2 and the view starts at 250.
void CSampleControl::ZoomTo(double visible, int x)
{
    const int64_t F = Frames();
    const int w = Width();
    if (F <= 0 || w <= 0) return;
    if (!(visible == visible)) visible = double(F);
    if (F < w) {
        visible = double(F);
    } else {
        // Never fewer frames than pixels, the same limit SetFrameCount applies.
        if (visible < double(w)) visible = double(w);
        if (visible > double(F)) visible = double(F);
    }
    // Has to be taken before m_fZoom changes, because VisibleFrames reads the zoom.
    const double under = double(m_iViewStart) + double(x) * VisibleFrames() / double(w);
    m_fZoom = float(double(F) / visible);
    if (!(m_fZoom >= 1.0f)) m_fZoom = 1.0f;
    const double start = under - double(x) * VisibleFrames() / double(w);
    // The range test comes before the cast, as a double too large for int64_t has no defined
    // conversion; such a start falls back to 0.
    m_iViewStart = Clamp(int64_t(start > -1e12 && start < 1e12 ? std::floor(start) : 0.0), 0, MaxViewStart());
}

// Gives the note, or -1 beside the keyboard. y only decides between black and white keys, so a
// point in the map above the keyboard also names a key; SetCorner relies on that.
int CSampleControl::KeyAt(int x, int y) const
{
    const int b = m_iWhiteKey;
    if (b <= 0 || x < m_iKeyboardLeft) return -1;
    const int octaveWidth = 7 * b + 1;
    const int o = (x - m_iKeyboardLeft) / octaveWidth;
    if (o >= 10) return -1;
    const int inOctave = x - m_iKeyboardLeft - o * octaveWidth;
    // The lower part of the keyboard holds white keys only; above it the black keys come first.
    const int blackBottom = m_iKeyboardTop + int(0.55 * double(m_iKeyboardHeight));
    if (y < blackBottom)
        for (int i = 0; i < 5; i++) {
            // The same horizontal extent as in KeyRect. With keys 9 wide and the keyboard at 30, x
            // = 40 is pixel 10 of the octave: note 1 in the upper part (black key over 4..11),
            // note 2 in the lower part.
            const int bx = b / 2 + kBlackPositions[i] * b;
            if (inOctave >= bx && inOctave < bx + b - 1) return 12 * o + kBlackNotes[i];
        }
    const int j = inOctave / b;
    // The gap pixel at the end of an octave gives j = 7 and belongs to no key.
    return j < 7 ? 12 * o + kWhiteNotes[j] : -1;
}

bool CSampleControl::KeyRect(int note, CRect* r) const
{
    // On failure the rectangle is left untouched. Right and bottom are exclusive.
    if (note < 0 || note >= kKeys || !r) return false;
    const int b = m_iWhiteKey;
    const int o = note / 12, n = note % 12;
    const int base = m_iKeyboardLeft + o * (7 * b + 1);
    for (int j = 0; j < 7; j++)
        if (kWhiteNotes[j] == n) {
            *r = CRect{base + j * b, m_iKeyboardTop, base + j * b + b, m_iKeyboardTop + m_iKeyboardHeight};
            return true;
        }
    for (int i = 0; i < 5; i++)
        if (kBlackNotes[i] == n) {
            // Position, width and the 0.55 height must stay equal to those in KeyAt, or clicks
            // would miss the drawn key.
            const int x = base + b / 2 + kBlackPositions[i] * b;
            *r = CRect{x, m_iKeyboardTop, x + b - 1, m_iKeyboardTop + int(0.55 * double(m_iKeyboardHeight))};
            return true;
        }
    return false;
}

int CSampleControl::VelocityAt(int y) const
{
    const int span = m_iKeyboardTop - 7;
    if (span <= 0) return -1;   // no map above the keyboard: no velocity from y
    // Holds y to the rows of the map, from 5 (velocity 127) to two above the keyboard (velocity
    // 0). With the keyboard at 207 the span is 200, and y = 105 gives 127 - 63 = 64.
    int yy = y < m_iKeyboardTop - 2 ? y : m_iKeyboardTop - 2;
    if (yy < 5) yy = 5;
    const int m = 127 - (yy * 127 - 635) / span;
    return m < 0 ? 0 : (m > 127 ? 127 : m);
}

// ---------------------------------------------------------------------------------------
// Mouse.

void CSampleControl::MoveLoop(int frame)
{
    CSampleInfo* r = m_pSample;
    const int64_t F = Frames();
    if (!r || F < 2) return;   // a loop needs two frames
    int64_t start, end;
    LoopRange(&start, &end);
    // The stored range may not fit the current length, so it is brought inside before one edge
    // moves.
    if (end > F - 1) end = F - 1;
    if (start > end - 1) start = end - 1 < 0 ? 0 : end - 1;
    if (m_iDragMode == kDragLoopStart) {
        // The moved edge stops one frame short of the other: with a loop of 200..600, dragging the
        // start to 700 gives 599.
        start = Clamp(frame, 0, end - 1);
    } else {
        end = Clamp(frame, start + 1, F - 1);
    }
    // Many mouse moves land on the same frame; these return before any lock is taken.
    if (r->m_nLoopStart == uint32_t(start) && r->m_nLoopEnd == uint32_t(end)) return;
    // Both ends are written in one scope, so a reader under the same locks cannot see a new start
    // with an old end.
    RecordChange change(this);
    r->m_nLoopStart = uint32_t(start);
    r->m_nLoopEnd = uint32_t(end);
}

// Velocity grows upwards, so the low corner is the top left of the region (lowest key, highest
// velocity) and the high corner the bottom right. Passing the opposite edge pushes it along: with
// keys 40..60, moving the low corner to 70 gives 70..70. A velocity of -1 leaves the velocity
// range as it is.
void CSampleControl::SetCorner(int x, int y)
{
    CSampleInfo* r = m_pSample;
    const int k = KeyAt(x, y);
    if (!r || k < 0) return;
    const int m = VelocityAt(y);
    int keyLow = r->m_nKeyLow, keyHigh = r->m_nKeyHigh, velLow = r->m_nVelLow, velHigh = r->m_nVelHigh;
    if (m_iDragMode == kDragCornerLow) {
        keyLow = k;
        if (keyHigh < k) keyHigh = k;
        if (m >= 0) {
            velHigh = m;
            if (velLow > m) velLow = m;
        }
    } else {
        keyHigh = k;
        if (keyLow > k) keyLow = k;
        if (m >= 0) {
            velLow = m;
            if (velHigh < m) velHigh = m;
        }
    }
    {
        // The inner block ends the change before Redraw and NotifyOwner, so the owner is never
        // called with the locks held.
        RecordChange change(this);
        r->m_nKeyLow = int8_t(Clamp(keyLow, 0, kKeys - 1));
        r->m_nKeyHigh = int8_t(Clamp(keyHigh, 0, kKeys - 1));
        r->m_nVelLow = int8_t(Clamp(velLow, 0, 127));
        r->m_nVelHigh = int8_t(Clamp(velHigh, 0, 127));
    }
    Redraw();
    NotifyOwner(0);
}

int CSampleControl::OnLButtonDown(uint32_t flags, CPoint point)
{
    // Tells a click from a drag at the release: OnMouseMove sets it, and OnLButtonUp drops the
    // selection if it is still false.
    m_bMoved = false;
    m_ptMouse = point;
    const bool shift = (flags & kMouseShift) != 0;
    if (m_iView == kKeyMapView) {
        const int k = KeyAt(point.x, point.y);
        // The locks are taken only when the key really changes.
        if (m_pSample && k >= 0 && m_pSample->m_nRootKey != k) {
            RecordChange change(this);
            m_pSample->m_nRootKey = uint8_t(k);
        }
        // In the key map this mode means dragging the root key; OnMouseMove reads it by view.
        m_iDragMode = kDragZoom;
        if (shift && k >= 0) {
            m_iDragMode = kDragCornerLow;
            SetCorner(point.x, point.y);
        }
        m_bDragging = true;
        Capture();
        Redraw();
        return 1;
    }
    // The default for a press on the waveform; the shift and loop cases below replace it.
    m_iDragMode = kDragZoom;
    m_bDragging = true;
    Capture();
    const int64_t F = Frames();
    // The drag is already set up and captured here, so the release ends it properly even without a
    // sample.
    if (!m_pSample || F <= 0) return 1;   // nothing to select or loop
    const int f = FrameAt(point.x);
    if (shift) {
        if (!HasSelection()) {
            m_iSelStart = f;
            m_iSelEnd = f + 1;
        } else {
            // An edge within 9 pixels of the press is picked up, the nearer one first. With edges
            // at pixels 100 and 106, a press at 102 takes the start (2 against 4). If the end is
            // the one taken, nothing changes, since m_iSelEnd is already the edge that moves; away
            // from both a new selection begins.
            const int64_t ds = std::abs(int64_t(point.x) - PixelOf(m_iSelStart));
            const int64_t de = std::abs(int64_t(point.x) - PixelOf(m_iSelEnd));
            if (ds <= 9 && ds < de) {
                const int t = m_iSelStart;   // the start becomes the dragged edge
                m_iSelStart = m_iSelEnd;
                m_iSelEnd = t;
            } else if (de > 9) {
                m_iSelStart = f;
                m_iSelEnd = f + 1;
            }
        }
        m_iDragMode = kDragSelect;
        Redraw();
        return 1;
    }
    const int c = SkinMetrics::CellSize;
    // Grab distances scale with the cell: at 20, g is 2 and d is 6. Each handle reaches d towards
    // the inside of the loop, where its triangle points, and g to the outside.
    const int g = (2 * c + 10) / 20, d = (6 * c + 10) / 20;
    const int H = Height();
    if ((point.y >= 0 && point.y <= d) || (point.y >= H - d && point.y <= H)) {
        int64_t start, end;
        LoopRange(&start, &end);
        const int sx = PixelOf(start), ex = PixelOf(end);
        // The start is tested first, so it wins where the two handles overlap.
        if (point.x >= sx - g && point.x <= sx + d)
            m_iDragMode = kDragLoopStart;
        else if (point.x >= ex - d && point.x <= ex + g)
            m_iDragMode = kDragLoopEnd;
        Redraw();
    }
    return 1;
}

int CSampleControl::OnMouseMove(uint32_t flags, CPoint point)
{
    m_bMoved = true;
    if (m_pRoot) m_pRoot->m_pHover = this;
    const CPoint last = m_ptMouse;
    // Recorded even without a drag, because the wheel zooms around this point.
    m_ptMouse = point;
    if (m_iDragMode == kDragNone) return 1;
    if (m_iView == kKeyMapView) {
        if (m_iDragMode == kDragZoom) {
            const int k = KeyAt(point.x, point.y);
            if (m_pSample && k >= 0 && m_pSample->m_nRootKey != k) {
                {
                    RecordChange change(this);
                    m_pSample->m_nRootKey = uint8_t(k);
                }
                Redraw();
            }
        } else if (m_iDragMode == kDragCornerLow || m_iDragMode == kDragCornerHigh) {
            // Letting go of shift stops the corner from moving, but m_bDragging stays set, so the
            // button release still gives back the capture and notifies.
            if (!(flags & kMouseShift))
                m_iDragMode = kDragNone;
            else
                SetCorner(point.x, point.y);
        }
        return 1;
    }
    const int64_t F = Frames();
    const int w = Width();
    if (F <= 0 || w <= 0) return 1;
    switch (m_iDragMode) {
    case kDragLoopStart:
    case kDragLoopEnd:
        MoveLoop(FrameAt(point.x));
        break;
    case kDragSelect:
        // Only the end moves; it may pass the start, and painting sorts the two.
        if (m_pSample) m_iSelEnd = FrameAt(point.x);
        break;
    case kDragPan: {
        // Converts pixels moved into frames. It is subtracted so that the waveform follows the
        // pointer: with 500 frames on 250 pixels, 10 pixels to the right start the view 20 frames
        // earlier.
        const double shift = VisibleFrames() / double(w) * double(point.x - last.x);
        m_iViewStart = Clamp(int64_t(std::floor(double(m_iViewStart) - shift)), 0, MaxViewStart());
        break;
    }
    case kDragZoom: {
        const int dx = point.x - last.x, dy = point.y - last.y;
        // A slight vertical wobble during a sideways drag does not zoom. Each pixel changes the
        // visible length by 2.5 percent: 4 down turns 1000 frames into 1100, and up zooms in.
        if (dx == 0 || dy >= 3 || dy <= -3) {
            const double V = VisibleFrames();
            ZoomTo(V + 0.025 * double(dy) * V, point.x);
        }
        // Worked out after the zoom, so the sideways shift uses the new scale.
        const double shift = double(dx) * VisibleFrames() / double(w);
        m_iViewStart = Clamp(int64_t(std::floor(double(m_iViewStart) - shift)), 0, MaxViewStart());
        break;
    }
    default:
        break;
    }
    Redraw();
    return 1;
}

// Shared by the left and right buttons. A middle-button pan ends on its own path, since it never
// sets m_bDragging.
void CSampleControl::EndDrag()
{
    m_iDragMode = kDragNone;
    m_bDragging = false;
    Uncapture();
}

int CSampleControl::OnLButtonUp(uint32_t, CPoint)
{
    if (!m_bDragging) return 1;
    // A press and release without a move clears the selection, on the waveform only.
    if (!m_bMoved && HasSelection() && m_iView == kWaveView) m_iSelStart = m_iSelEnd = 0;
    Redraw();
    EndDrag();
    // Sent once the drag state is cleared, so an owner that reads the control finds no drag in
    // progress.
    NotifyRelease();
    return 1;
}

int CSampleControl::OnLButtonDblClk(uint32_t flags, CPoint point)
{
    // Without shift, or in the key map, a double click does nothing.
    if (!(flags & kMouseShift) || m_iView != kWaveView) return 1;
    const int64_t F = Frames();
    if (HasSelection()) {
        m_iSelStart = m_iSelEnd = 0;
    } else if (m_pSample && F > 0) {
        const int f = FrameAt(point.x);
        int64_t start, end;
        LoopRange(&start, &end);
        // Inside an active loop the loop is selected, elsewhere the whole sample. The loop ends
        // are clamped because LoopRange can return values beyond the sample.
        if (m_pSample->m_bLoop && f >= start && f <= end) {
            m_iSelStart = Clamp(start, 0, F);
            m_iSelEnd = Clamp(end, 0, F);
        } else {
            m_iSelStart = 0;
            m_iSelEnd = int(F);
        }
    }
    Redraw();
    if (m_iDragMode != kDragPan) m_iDragMode = kDragNone;   // a pan in progress ends at its own release
    return 1;
}

int CSampleControl::OnMButtonDown(uint32_t, CPoint point)
{
    // A left or right drag in progress keeps the mouse. The pan is marked by its mode alone, which
    // is why OnMButtonUp and OnMouseLeave test the mode.
    if (m_bDragging) return 1;
    Capture();
    m_iDragMode = kDragPan;
    m_ptMouse = point;
    return 1;
}

int CSampleControl::OnMButtonUp(uint32_t, CPoint)
{
    if (m_iDragMode != kDragPan) return 1;
    m_iDragMode = kDragNone;
    Uncapture();
    Redraw();
    return 1;
}

int CSampleControl::OnMButtonDblClk(uint32_t, CPoint)
{
    // Back to the whole sample.
    m_fZoom = 1.0f;
    m_iViewStart = 0;
    Redraw();
    return 1;
}

int CSampleControl::OnMouseWheel(uint32_t flags, int delta)
{
    const int64_t F = Frames();
    if (F <= 0 || m_iView != kWaveView) return 1;
    // One notch is a delta of 120 and changes the visible length by 25 percent, or 2.5 percent
    // with shift. A notch up gives s = -10, so 1000 frames become 750. Smaller deltas round to no
    // zoom.
    const int s = -(delta / 120) * ((flags & kMouseShift) ? 1 : 10);
    const double V = VisibleFrames();
    ZoomTo(V + 0.025 * double(s) * V, m_ptMouse.x);
    Redraw();
    return 1;
}

int CSampleControl::OnRButtonDown(uint32_t flags, CPoint point)
{
    // Keeps a second menu from opening over the first, and a menu from opening in the middle of a
    // drag.
    if (m_bMenuRunning || m_bDragging) return 1;
    m_ptMouse = point;
    if (m_iView == kKeyMapView) {
        if (!(flags & kMouseShift)) return 1;
        Capture();
        // Set even when the press misses the keys, so that the release gives back the capture.
        m_bDragging = true;
        m_bMoved = false;
        if (KeyAt(point.x, point.y) >= 0) {
            m_iDragMode = kDragCornerHigh;
            SetCorner(point.x, point.y);
        }
        return 1;
    }
    CPopupMenu* menu = Menu();
    if (!menu) return 1;
    menu->Clear();
    if (!HasSelection()) {
        menu->AppendMenuItem("Rename...", 9621);
        menu->AppendMenuItem("Save Sample...", 9622);
    } else {
        static const char* const kEdits[7] = {"Cut", "Crop", "Silence", "Fade In", "Fade Out", "Reverse", "Crossfade"};
        menu->AppendMenuItem("Zoom", 9611);
        menu->AppendMenuItem("-", 0);
        // The ids run from 9612 to 9618 in the order of kEdits, so reordering the names changes
        // which command each one sends.
        for (int i = 0; i < 7; i++) menu->AppendMenuItem(kEdits[i], uint32_t(9612 + i));
    }
    m_bMenuRunning = true;
    TrackMenuAtControl(this, menu, point);
    m_bMenuRunning = false;
    return 1;
}

int CSampleControl::OnRButtonUp(uint32_t, CPoint)
{
    // Unlike the left release this leaves the selection alone.
    if (!m_bDragging) return 1;
    EndDrag();
    NotifyRelease();
    return 1;
}

void CSampleControl::OnMouseLeave(int)
{
    if (m_pRoot && m_pRoot->m_pHover == this) m_pRoot->m_pHover = nullptr;
    // Leaving counts as a release at the last known point, so no drag outlives the pointer's stay.
    if (m_bDragging)
        OnLButtonUp(0, m_ptMouse);
    else if (m_iDragMode == kDragPan)
        OnMButtonUp(0, m_ptMouse);   // a pan ends as the middle button's release does
}

void CSampleControl::OnMenuCommand(uint32_t id)
{
    // The control carries out no menu command itself. The id reaches the owner by the same call
    // that reports a changed range with 0.
    NotifyOwner(id);
}

// ---------------------------------------------------------------------------------------
// Painting.

void CSampleControl::OnPaint()
{
    editordraw::PaintFromSurface(*this);
}

void CSampleControl::Render()
{
    CPixelBlock* surface = m_pSurface;
    // The surface is a scratch block from the resources, so the background is filled anew and
    // nothing is taken from earlier contents.
    if (!surface || !surface->m_pPixels) return;
    CPixelBlock& s = *surface;
    editordraw::FillBackground(s, Theme5(0), Theme5(3));
    if (m_iView == kKeyMapView)
        PaintKeyMap(s);
    else
        PaintWave(s);
}

void CSampleControl::PaintWave(CPixelBlock& s)
{
    const int64_t F = Frames();
    const int W = Width(), H = Height();
    const uint32_t c0 = Theme5(0), c1 = Theme5(1), c2 = Theme5(2);
    if (W <= 0 || H <= 0) return;
    // A drag can leave the selection reversed, so the edges are sorted before use.
    const int selLo = m_iSelStart < m_iSelEnd ? m_iSelStart : m_iSelEnd;
    const int selHi = m_iSelStart < m_iSelEnd ? m_iSelEnd : m_iSelStart;
    int xa = 0, xb = 0;
    if (HasSelection() && F > 0) {
        xa = PixelOf(selLo);
        xb = PixelOf(selHi);
        const int l = xa < 0 ? 0 : xa, r = xb > W ? W : xb;
        if (r > l) s.FillRect(l, 0, r - l, H, c2);
    }
    const CSampleInfo* rec = m_pSample;
    if (!rec) return;
    const int channels = m_iChannels >= 2 ? 2 : 1;
    // The panel's channel count sets the layout, but a record with one channel is drawn in the
    // first lane only, since there is no second value to read.
    const int drawn = rec->m_nChannels >= 2 ? channels : 1;
    if (channels == 1) {
        s.FillRect(0, H / 2, W, 1, c1);
    } else {
        s.FillRect(0, H / 4, W, 1, c1);
        s.FillRect(0, H / 2 + H / 4, W, 1, c1);
    }
    if (F <= 0) return;

    const float divisor = m_fDivisor > 0.0f && std::isfinite(m_fDivisor) ? m_fDivisor : 1.0f;
    const bool ints = rec->m_nBits == 16;
    // Pixels per sample unit. In a mono view 200 high, a 16-bit value of 16384 reaches 50 pixels
    // and 32768 reaches 100; a float of 1.0 also reaches 100. Stereo lanes get half of that, and
    // m_fDivisor scales it down further.
    const float a = (ints ? 1.0f / 16384.0f : 2.0f) * float(channels == 1 ? H / 4 : H / 8) / divisor;
    // Done before the key is built, so the cache is keyed by the view start actually drawn.
    ClampViewStart();
    const double V = VisibleFrames();
    const uint32_t playable = rec->PlayableFrames();
    const unsigned stride = rec->m_nChannels;
    const void* data = rec->Data();
    const bool aa = g_pResource && g_pResource->m_iAntialias;
    // Positions are 16.16 fixed point, and 327.68 is 65536 / 200: each read advances by a
    // two-hundredth of a column. At 100 frames per column the step is 32768, half a frame.
    const int64_t step = int64_t(V / double(W) * 327.68);
    // Both channels of a frame share a cache line: one pass over the column reads them together.
    const WaveKey key{rec, data, playable, stride, drawn, ints, m_iViewStart, V, W};
    // The ranges hold plain sample values, so a new height, divisor or colour reuses them; another
    // record, view start, zoom or width does not.
    const bool cached = m_pRanges && m_bRangesValid && key == m_RangeKey;
    if (data && playable > 0)
        for (int x = 0; x < W; x++) {
            // Starts with the low above the high, which marks a column without any frame; the
            // drawing loop skips such columns.
            float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
            int64_t pos = int64_t((double(m_iViewStart) + double(x) * V / double(W)) * 65536.0);
            if (cached) {
                for (int ch = 0; ch < 2; ch++) {
                    lo[ch] = m_pRanges[x].lo[ch];
                    hi[ch] = m_pRanges[x].hi[ch];
                }
            }
            // With a valid cache the loop starts at its end and reads nothing.
            for (int k = cached ? kReadsPerColumn : 0; k < kReadsPerColumn; k++, pos += step) {
                const int64_t f = pos >> 16;
                // Positions only grow, so the first one past the playable frames ends the column.
                if (f < 0 || f >= int64_t(playable)) break;
                const size_t at = size_t(f) * stride;
                for (int ch = 0; ch < drawn; ch++) {
                    float v = ints ? float(static_cast<const int16_t*>(data)[at + size_t(ch)])
                                   : static_cast<const float*>(data)[at + size_t(ch)];
                    v = editordraw::Bounded(v, 0.0f, ints ? 32768.0f : 4.0f);
                    if (v < lo[ch]) lo[ch] = v;
                    if (v > hi[ch]) hi[ch] = v;
                }
            }
            if (m_pRanges && !cached)
                for (int ch = 0; ch < 2; ch++) {
                    m_pRanges[x].lo[ch] = lo[ch];
                    m_pRanges[x].hi[ch] = hi[ch];
                }
            // The selection is filled with c2, the normal wave colour, so columns inside it are
            // drawn in c1 to stay visible.
            const uint32_t colour = HasSelection() && x >= xa && x < xb ? c1 : c2;
            for (int ch = 0; ch < drawn; ch++) {
                if (lo[ch] > hi[ch]) continue;
                const float centre = channels == 1 ? float(H / 2) : (ch == 0 ? float(H / 4) : float(H / 2 + H / 4));
                // The largest value lies highest.
                const float top = centre - hi[ch] * a, bottom = centre - lo[ch] * a;
                if (aa) {
                    // The added row gives a flat column the height of one pixel, as the + 1 in the
                    // other branch does.
                    CoverageRun(s, x, top, bottom + 1.0f, colour);
                } else {
                    const int y0 = PixelInt(top), y1 = PixelInt(bottom);
                    s.FillRect(x, y0, 1, y1 - y0 + 1, colour);
                }
            }
        }
    // Marked valid only after each column has been filled under this key.
    if (m_pRanges && data && playable > 0 && !cached) {
        m_RangeKey = key;
        m_bRangesValid = true;
    }

    if (m_bRegion) {
        const uint32_t mix = MixPixel(c0, c1, 100) & 0xFFFFFF;
        for (int i = 0; i < 2; i++) {
            const int x = PixelOf(m_iRegion[i]);
            if (x >= 0 && x < W) s.FillRect(x, 0, 1, H, mix);
        }
    }
    if (rec->m_bLoop) {
        int64_t start, end;
        LoopRange(&start, &end);
        // The same size as the grab band in OnLButtonDown, so the triangles cover the area that
        // can be grabbed.
        const int d = (6 * SkinMetrics::CellSize + 10) / 20;
        for (int which = 0; which < 2; which++) {
            const int x = PixelOf(which == 0 ? start : end);
            // A line just outside the view may still have part of its triangle inside, hence the
            // margin of d.
            if (x < -d || x > W + d) continue;
            s.FillRect(x, 0, 1, H, c1);
            const bool filled = m_iDragMode == (which == 0 ? kDragLoopStart : kDragLoopEnd);
            const int dir = which == 0 ? 1 : -1;   // the start points right, the end left
            for (int top = 0; top < 2; top++) {
                const int y0 = top == 0 ? 0 : H - d;
                // A triangle on the line: its side d along the line, its tip d - 1 away.
                for (int row = 0; row < d; row++) {
                    // For d = 6 the rows reach 0, 2, 4, 4, 2 and 0 pixels from the line. The
                    // triangle being dragged is filled, the other is drawn as its outline only.
                    int len = (d - 1) - std::abs(2 * row - (d - 1));
                    if (len < 0) len = 0;
                    if (filled)
                        s.FillRect(dir > 0 ? x : x - len, y0 + row, len + 1, 1, c1);
                    else
                        s.FillRect(x + dir * len, y0 + row, 1, 1, c1);
                }
            }
        }
    }
}

void CSampleControl::PaintKeyMap(CPixelBlock& s)
{
    // The same span as in VelocityAt, so a region's edges lie where a drag set them, apart from
    // rounding.
    const int span = m_iKeyboardTop - 7;
    CBitmapPicture* font = g_pResource ? g_pResource->m_pFontMediumTransparent : nullptr;
    CTextDraw text;
    auto region = [&](const CSampleInfo* r, uint32_t fill) {
        if (!r) return;
        CRect lo, hi;
        const int keyLow = Clamp(r->m_nKeyLow, 0, kKeys - 1), keyHigh = Clamp(r->m_nKeyHigh, 0, kKeys - 1);
        if (!KeyRect(keyLow, &lo)) return;
        int right;
        // The region ends where the next key begins, so neighbouring ranges meet; a range up to
        // the last key runs to the end of the keyboard.
        if (keyHigh + 1 < kKeys && KeyRect(keyHigh + 1, &hi))
            right = hi.left;
        else
            right = m_iKeyboardLeft + m_iKeyboardWidth;
        if (span <= 0) return;
        const int velHigh = Clamp(r->m_nVelHigh, 0, 127), velLow = Clamp(r->m_nVelLow, 0, 127);
        // With a span of 200, velocity 127 gives row 5 and velocity 64 gives 63 * 200 / 127 + 5 =
        // 104.
        const int top = (127 - velHigh) * span / 127 + 5;
        const int bottom = (127 - velLow) * span / 127 + 5;
        if (right <= lo.left || bottom <= top) return;
        s.FillRect(lo.left, top, right - lo.left, bottom - top, fill);
        if (!font) return;
        char path[kSampleNameSize], name[KFile::kSplitPathMax];
        // Split from a local copy with a forced terminator, so a name that fills its whole array
        // cannot be read past its end.
        std::memcpy(path, r->m_szName, sizeof path);
        path[sizeof path - 1] = 0;
        name[0] = 0;
        KFile::SplitPath(path, nullptr, nullptr, name, nullptr);
        const int w = text.GetTextWidth(font, name);
        const int centreY = (top + bottom) / 2;
        // Centres the name in tall regions and lifts it in flat ones: for rows 5 to 104 it starts
        // at 51, for rows 5 to 15 at 5 instead of 7.
        const int y = bottom - 10 < centreY - 3 ? bottom - 10 : centreY - 3;
        s.m_nTintColor = Lowered(fill, 230);
        text.DrawText(s, font, lo.left + (right - lo.left - w) / 2, y, name, 0, 3, 0);
    };
    // The markers come first so that the shown sample's region lies on top of them.
    for (int i = 0; i < m_iMarkerCount && i < kMaxMarkers; i++) region(m_pMarkerSamples[i], Theme5(1));
    region(m_pSample, Theme5(2));

    auto lit = [this](int note) {
        for (int i = 0; i < m_iMarkerCount && i < kMaxMarkers; i++)
            if (m_iMarkerNotes[i] == note) return true;
        return false;
    };
    const uint32_t white = Theme5(4, 30), black = Theme5(2), glow = Theme5(1, 40);
    CRect r;
    // White keys first, then the black ones, which overlap them. Each white key is drawn one pixel
    // narrower to leave a gap to the next.
    for (int note = 0; note < kKeys; note++) {
        const int n = note % 12;
        if (n == 1 || n == 3 || n == 6 || n == 8 || n == 10) continue;
        if (KeyRect(note, &r)) s.FillRect(r.left, r.top, r.right - r.left - 1, r.bottom - r.top, lit(note) ? glow : white);
    }
    for (int note = 0; note < kKeys; note++) {
        const int n = note % 12;
        if (!(n == 1 || n == 3 || n == 6 || n == 8 || n == 10)) continue;
        if (KeyRect(note, &r)) s.FillRect(r.left, r.top, r.right - r.left, r.bottom - r.top, lit(note) ? glow : black);
    }
}

void CSampleControl::OnPaintAfterChildren(CPixelBlock* target)
{
    if (m_iView != kWaveView || !m_bPlayCursor || Frames() <= 0) return;
    if (!target || !target->m_pPixels) return;
    const int pos = m_iDragStateA;
    // Nothing is drawn while the play position is outside the visible frames.
    if (pos < m_iViewStart || double(pos) > double(m_iViewStart) + VisibleFrames()) return;
    const int x = PixelOf(pos);
    editordraw::PlayMarker(*target, x, Width(), Height(), Theme5(1), int64_t(x) - PixelOf(m_iDragAnchor));
    const int* trail = SkinMetrics::TrailMarker;
    const int length = trail[1] < 0 ? 0 : trail[1];
    const int64_t framesMoved = std::abs(int64_t(pos) - int64_t(m_iDragAnchor));
    // The anchor stays put while playback has moved no more than half the trail length, so the
    // distance given to PlayMarker can build up over several paints. With a length of 30, a
    // distance of 15 frames keeps it and 16 moves it. With trail[0] at 0 it follows on each paint
    // that gets this far.
    if (!(trail[0] && framesMoved <= length / 2)) m_iDragAnchor = pos;
}
