/*
 * Keeps a list of wires derived from the patch graph and redraws them with background, arrows and
 * shadows on a canvas holding the module frames. InvalidateWires marks the list stale, and the
 * next OnPaint has BuildWires either refill it or just move the endpoints, advances the hanging
 * wires on their springs, then draws. OnIdle queues further paints while m_bAnimating is set, so
 * motion continues without input. OnPaint leaves the arrow positions in the list, which is where
 * FindArrowAt looks for them. Painting is bracketed by BeginCanvasPaint and EndCanvasPaint on the
 * engine lock word.
 */
#include "editor/WindowComponent.h"

#include <cmath>
#include <new>

#include "Box.h"
#include "EngineLock.h"
#include "MsgBox.h"
#include "Param.h"
#include "Platform.h"
#include "editor/Frame.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

std::atomic<int> g_iCanvasPaintCounter{0};
std::atomic<int> g_iDragStyle{0};

namespace {

// One physics step, 1/30 second. OnPaint also uses its reciprocal, 29.999998, so the two constants
// must change together.
constexpr float kStepSeconds = 0.033333335f;

// Null covers an index out of range (including the -1 of a failed lookup), a bitmap without pixels
// and one without frames, so a non-null result has at least one frame to draw.
CBitmapPicture* ResourceBitmap(int index)
{
    if (index < 0 || index >= g_pResource->m_iCount) return nullptr;
    CBitmapPicture* b = g_pResource->m_Entries[index].bitmap;
    return b && b->m_Image.m_pPixels && b->m_iFrameCount > 0 ? b : nullptr;
}

// The painter's hold on the engine lock word: skipped while an edit or a load holds it (2);
// otherwise marked 1 until the last of the nested paints of the process ends.
bool BeginCanvasPaint()
{
    // The exchange fails if the word changed after the load. The loop then reads it again, so a
    // lock taken in between is noticed instead of being overwritten with the painting mark. A word
    // already marked as painting passes, which lets paints nest.
    for (;;) {
        int word = g_iEngineLock.load();
        if (word == kEngineLockTaken) return false;
        if (g_iEngineLock.compare_exchange_strong(word, kEngineLockPainting)) break;
    }
    g_iCanvasPaintCounter.fetch_add(1);
    return true;
}

void EndCanvasPaint()
{
    // fetch_sub returns the count before the subtraction, so the extra -1 gives the paints still
    // running. While any remain, the mark stays.
    if (g_iCanvasPaintCounter.fetch_sub(1) - 1 != 0) return;
    // Only the painter's own mark is cleared: a lock taken meanwhile stays taken.
    int expected = kEngineLockPainting;
    g_iEngineLock.compare_exchange_strong(expected, kEngineLockFree);
}

}   // namespace

void WireRestPoint(const int32_t start[2], const int32_t end[2], int wireType, float out[2])
{
    // The sum is taken in 64 bits so that two large coordinates cannot overflow, and the division
    // drops the half: 0 and 5 give 2.
    out[0] = float((int64_t(start[0]) + end[0]) / 2);
    out[1] = float((int64_t(start[1]) + end[1]) / 2);
    if (wireType == kWireDangling) {
        const float dx = float(end[0] - start[0]), dy = float(end[1] - start[1]);
        // y grows downwards, so adding to it makes the wire sag. From (0,0) to (300,400) the chord
        // is 500 long, the midpoint is (150,200), and the rest point drops by about 263 to y =
        // 463.
        out[1] += 0.5263158f * WireSqrt(dx * dx + dy * dy);
    }
}

void WireSpringStep(float p[2], float v[2], const float q[2])
{
    for (int a = 0; a < 2; a++) {
        // The pull is 0.3 of the distance, and 0.8 damps the sum. With p at 0, at rest, and q at
        // 100, the first step gives v = 24 and p = 24, the second v = 37.44 and p = 61.44.
        v[a] = ((q[a] - p[a]) * 0.3f + v[a]) * 0.8f;
        // Without this cut-off the velocity would shrink for a very long time and OnPaint, which
        // tests it against zero, would keep the canvas animating. The price is that p may stop
        // about 0.04 short of q.
        if (std::fabs(v[a]) < 0.01f) v[a] = 0.0f;
        p[a] += v[a];
    }
}

// The result is a fraction of the way from s to e. With s = (50,50), e = (250,50) and a rectangle
// from 0 to 100, x gives -0.25 and 0.25, y is skipped, and 0.25 is returned: the wire crosses the
// edge at x = 100. If s lies outside, tmin is positive and the entry point is returned instead.
float WireClipParam(const float s[2], const float e[2], const float lo[2], const float hi[2])
{
    float tmin = -10000.0f, tmax = 1000.0f;
    for (int a = 0; a < 2; a++) {
        const float d = e[a] - s[a];
        // An axis without movement sets no limit, and skipping it avoids dividing by zero. If s
        // equals e both axes are skipped and the initial tmax of 1000 comes back.
        if (d == 0.0f) continue;
        const float inv = 1.0f / d;
        const float ta = (lo[a] - s[a]) * inv, tb = (hi[a] - s[a]) * inv;
        const float mn = ta < tb ? ta : tb, mx = ta < tb ? tb : ta;
        if (mn > tmin) tmin = mn;
        if (mx < tmax) tmax = mx;
    }
    if (tmax > 0.0f && tmin <= tmax) return tmin > 0.0f ? tmin : tmax;
    return 0.0f;
}

// The two parameters run in opposite directions: t0 is measured from the start towards the end, t1
// from the end back towards the start. Positions come from the boxes as they are now, but the
// sizes are those stored by the last full build, so a frame that changes size needs a full
// rebuild, not a position-only one.
void WireClipParams(const CanvasWire& w, float* t0, float* t1)
{
    const float s[2] = {float(w.start[0]), float(w.start[1])};
    const float e[2] = {float(w.end[0]), float(w.end[1])};
    const float rlo[2] = {float(w.box->m_iX), float(w.box->m_iY)};
    const float rhi[2] = {rlo[0] + float(w.receivingSize[0]), rlo[1] + float(w.receivingSize[1])};
    const float slo[2] = {float(w.source->m_iX), float(w.source->m_iY)};
    const float shi[2] = {slo[0] + float(w.sourceSize[0]), slo[1] + float(w.sourceSize[1])};
    *t0 = WireClipParam(s, e, rlo, rhi);
    *t1 = WireClipParam(e, s, slo, shi);
}

// ---------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWindowComponent, CComponent)
ON_COMMAND(kFrameSelect, CWindowComponent, OnFrameSelect)
END_MESSAGE_MAP()

CWindowComponent::CWindowComponent()
    : m_pPulldown(nullptr), m_bWiresDirty(true), m_iAudioArrow(-1), m_iModArrow(-1), m_lLastPaint(KAbsoluteTime()),
      m_fTickAccumulator(0.0f), m_bPainted(false), m_pDragSource(nullptr),
      m_bDragWireVisible(false), m_fDragControl{-1.0f, -1.0f}, m_fDragVelocity{0, 0}, m_bPositionOnly(true),
      m_bAnimating(false), m_iHighlightCountdown(0), m_pFrames{}, m_iFrameCount(0), m_Wires{}, m_iWireCount(0),
      m_iUpdateIndex(0), m_bFullRepaint(true), m_ptDrag{0, 0}, m_iLastSteps(0), m_iArrowMessages(0)
{
    m_iAudioArrow = g_pResource->FindResource("Global.Wire.Arrow");
    m_iModArrow = g_pResource->FindResource("Global.Wire2.Arrow");
    // A skin without a separate modulation arrow uses the audio arrow for both. If that is missing
    // too, both stay -1 and DrawArrow reports it.
    if (m_iModArrow == -1) m_iModArrow = m_iAudioArrow;
}

CWindowComponent::~CWindowComponent()
{
    delete m_pPulldown;
    m_pPulldown = nullptr;
    // The canvas owns its frames. Slots are nulled as they go because the methods that walk the
    // list test for null.
    for (int i = 0; i < m_iFrameCount; i++) {
        delete m_pFrames[i];
        m_pFrames[i] = nullptr;
    }
    m_iFrameCount = 0;
}

void CWindowComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent)
{
    CreateIn(x, y, background, style, parent);
}

void CWindowComponent::CreateIn(int x, int y, CBitmapPicture* background, int style, CWnd* parent)
{
    m_pBackground = background;
    m_iStyle = style;
    int w = 0, h = 0;
    if (parent) {
        w = parent->m_rcClient.right;
        h = parent->m_rcClient.bottom;
    }
    m_iPanelX = x;
    m_iPanelY = y;
    m_iPanelWidth = w;
    m_iPanelHeight = h;
    Create("component", "", 0, CRect{x, y, x + w, y + h}, parent, 0);
    m_uKind = FourCC('C', 'O', 'M', 'P');
}

void CWindowComponent::OnCreate(const char* className, const char* windowText)
{
    CComponent::OnCreate(className, windowText);
    int w = m_rcClient.right, h = m_rcClient.bottom;
    if (m_pRoot) {
        w = m_pRoot->m_iWidth;
        h = m_pRoot->m_iHeight;
    }
    CPixelBlock* target = TargetBlockOf(this);
    m_Raster.Setup(w, h, target);
    m_Shadows.Setup(w, h, target);
}

int CWindowComponent::OnLButtonDown(uint32_t, CPoint)
{
    return 0;
}

int CWindowComponent::OnKeyDown(int, int)
{
    return 0;
}

int CWindowComponent::OnKeyUp(int, int)
{
    return 0;
}

void CWindowComponent::SetSize(int width, int height)
{
    // GetExtent can only enlarge the requested size, so the canvas cannot become too small for its
    // frames: a request for 800 with a frame at x = 700 and 200 wide gives 900.
    GetExtent(&width, &height);
    m_iPanelWidth = width;
    m_iPanelHeight = height;
    CWindowPanel::SetSize(width, height);
}

// Both arguments are read as well as written: the caller passes a minimum size, and frames
// reaching beyond it push it outwards.
void CWindowComponent::GetExtent(int* width, int* height)
{
    for (int i = 0; i < m_iFrameCount; i++) {
        const CFrame* f = m_pFrames[i];
        if (!f) continue;
        if (f->m_iX + f->m_iWidth > *width) *width = f->m_iX + f->m_iWidth;
        if (f->m_iY + f->m_iHeight > *height) *height = f->m_iY + f->m_iHeight;
    }
}

void CWindowComponent::InvalidateWires(bool positionOnly)
{
    // A pending full rebuild must survive a later position-only request. Calling with false and
    // then true before the next paint still rebuilds in full, while true followed by false is
    // raised to full.
    if (!m_bWiresDirty || !positionOnly) {
        m_bWiresDirty = true;
        m_bPositionOnly = positionOnly;
    }
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

CPopupControl* CWindowComponent::CreatePulldown(int screenX, int screenY, int columns, CBitmapPicture* font,
                                                int upperCaseOnly, int alignment)
{
    CPoint p = {screenX, screenY};
    ScreenToClient(&p);
    // There is one pulldown at a time and the canvas owns it, so a pointer returned by an earlier
    // call is invalid from here on. The member is nulled before the new one is constructed, so it
    // does not dangle meanwhile.
    delete m_pPulldown;
    m_pPulldown = nullptr;
    CBitmapPicture* own = g_pResource->Get("Global.Pulldown.Font");
    (void)columns;
    // The skin's own pulldown font takes precedence over the caller's, which is still handed over
    // as a separate argument. A failed allocation gives null, which ShowPulldown tolerates.
    m_pPulldown =
        new (std::nothrow) CPopupControl(p.x, p.y, columns, own ? own : font, this, font, upperCaseOnly, alignment);
    if (m_pPulldown) {
        CBitmapPicture* highlight = g_pResource->Get("Global.Pulldown.Font.Highlight");
        if (highlight) m_pPulldown->m_pHighlightFont = highlight;
    }
    return m_pPulldown;
}

void CWindowComponent::ShowPulldown()
{
    if (m_pPulldown) m_pPulldown->Show();
}

void CWindowComponent::SetFullRepaint()
{
    m_bFullRepaint = true;
}

void CWindowComponent::OnIdle()
{
    // Hanging wires still swinging, a drag wire, or the target highlight counting down after
    // a drag: the canvas paints again on every tick until all of them have come to rest.
    if (m_bAnimating) {
        // OnPaint redraws the background whenever it animates, but lays the shadows only on a full
        // repaint. Without this flag they would vanish while wires swing.
        m_bFullRepaint = true;
        InvalidateRect(&m_rcClient);
        m_bDirty = true;
    }
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        // The panel of a minimised frame gets no idle ticks.
        if (f && f->m_pComponent && !f->m_bMinimized) f->m_pComponent->OnIdle();
    }
}

void CWindowComponent::PaintBackground(CPixelBlock* target)
{
    if (!m_pBackground || !target) return;
    m_pBackground->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *target, 4, 0);
}

// Nothing is drawn here. An override that returns true makes OnPaint queue another full repaint.
bool CWindowComponent::DrawShadows()
{
    return false;
}

bool CWindowComponent::DrawFrameShadows()
{
    for (int i = 0; i < m_iFrameCount; i++) {
        const CFrame* f = m_pFrames[i];
        if (!f || !f->m_bVisible) continue;
        int32_t size[2];
        FrameSize(f, size);
        // The panel's client height leaves out the title bar, so it is added: a 200 x 120 panel
        // under a 16 high title casts a 200 x 136 shadow. A minimised frame's size is already
        // complete.
        m_Shadows.DrawRect(f->m_rcWindow.left, f->m_rcWindow.top, size[0],
                           size[1] + (f->m_bMinimized ? 0 : f->m_iTitleHeight), SkinMetrics::DropShadow[2],
                           SkinMetrics::DropShadow[3], m_rcClient);
    }
    return false;
}

void CWindowComponent::OnFrameSelect() {}
// Called from within OnPaint, while the engine lock word is still marked, when the highlight
// countdown reaches zero.
void CWindowComponent::OnHighlightEnd() {}

// Wire centres, clipping and shadows all take their sizes from here, so they stay consistent when
// a frame is minimised.
void CWindowComponent::FrameSize(const CFrame* frame, int32_t size[2])
{
    const int g = SkinMetrics::CellSize;
    if (frame->m_bMinimized) {
        size[0] = 10 * g;
        size[1] = g;
    } else if (frame->m_pComponent) {
        size[0] = frame->m_pComponent->m_rcClient.right;
        size[1] = frame->m_pComponent->m_rcClient.bottom;
    } else {
        size[0] = frame->m_iWidth;
        size[1] = frame->m_iHeight;
    }
}

// A null box would match a frame that has no box, so the wire builders test the source before
// asking.
CFrame* CWindowComponent::FindFrame(const CBox* box) const
{
    for (int i = 0; i < m_iFrameCount; i++)
        if (m_pFrames[i] && m_pFrames[i]->m_pBox == box) return m_pFrames[i];
    return nullptr;
}

// Places the control points directly instead of letting them swing there. Velocities are left
// alone, and with a non-zero offset a hanging wire springs back to its rest point over the
// following paints.
void CWindowComponent::SnapWireControlPoints(int offsetX, int offsetY)
{
    const int type = g_pResource->m_iWireType;
    for (int i = 0; i < m_iWireCount; i++) {
        CanvasWire& w = m_Wires[i];
        WireRestPoint(w.start, w.end, type, w.control);
        w.control[0] += float(offsetX);
        w.control[1] += float(offsetY);
    }
}

int CWindowComponent::FindArrowAt(CPoint point)
{
    // Half the size of the hit area. The audio arrow's cell is used for both kinds of wire, and 8
    // applies when no usable bitmap exists.
    int hw = 8, hh = 8;
    if (m_iAudioArrow == -1) {
        MsgBox(0, "Unable to find resource no: %d", -1);
    } else if (CBitmapPicture* b = ResourceBitmap(m_iAudioArrow)) {
        hw = b->m_iCellPitch >> 1;
        hh = b->m_iCellHeight >> 1;
    }
    for (int i = 0; i < m_iWireCount; i++) {
        const CanvasWire& w = m_Wires[i];
        // Tests the positions stored by the last paint. Both comparisons are strict: an arrow at x
        // = 100 with a half width of 8 is hit from 93 to 107. Where arrows overlap, the earlier
        // wire in the list wins.
        if (w.arrow[0] - hw < point.x && point.x < w.arrow[0] + hw && w.arrow[1] - hh < point.y &&
            point.y < w.arrow[1] + hh)
            return i;
    }
    return -1;
}

void CWindowComponent::AddWire(CBox* box, CBox* source, const int32_t start[2], const int32_t end[2], CParam* param,
                               const int32_t receivingSize[2], const int32_t sourceSize[2], bool positionOnly)
{
    if (positionOnly) {
        // A full list is no sign of a changed graph: the full build dropped the wires beyond the
        // limit, so the refresh walks past the end each time and ignores them.
        if (m_iUpdateIndex >= m_iWireCount) {
            if (m_iWireCount < kMaxCanvasWires) {   // more wires than listed: the graph changed
                m_bWiresDirty = true;
                m_bPositionOnly = false;
            }
            return;
        }
        CanvasWire& w = m_Wires[m_iUpdateIndex++];
        if (w.source != source || w.box != box) {
            // The list no longer matches the graph: the next paint rebuilds it.
            m_bWiresDirty = true;
            m_bPositionOnly = false;
            return;
        }
        // Control point and velocity are kept, so a hanging wire swings after a moved frame
        // instead of jumping.
        w.start[0] = start[0];
        w.start[1] = start[1];
        w.end[0] = end[0];
        w.end[1] = end[1];
        return;
    }
    if (m_iWireCount >= kMaxCanvasWires) return;
    CanvasWire& w = m_Wires[m_iWireCount];
    w.box = box;
    w.source = source;
    w.start[0] = start[0];
    w.start[1] = start[1];
    w.end[0] = end[0];
    w.end[1] = end[1];
    w.param = param;
    // A new wire starts at rest on its rest point. As a full rebuild creates every entry anew, it
    // also ends any swing in progress.
    w.velocity[0] = w.velocity[1] = 0.0f;
    WireRestPoint(start, end, g_pResource->m_iWireType, w.control);
    w.arrow[0] = w.arrow[1] = 0;
    w.receivingSize[0] = receivingSize[0];
    w.receivingSize[1] = receivingSize[1];
    w.sourceSize[0] = sourceSize[0];
    w.sourceSize[1] = sourceSize[1];
    m_iWireCount++;
}

void CWindowComponent::CollectModulation(CFrame* frame, CControl* inner, CParam* param, bool positionOnly)
{
    CBox* box = frame->m_pBox;
    const int g = SkinMetrics::CellSize;
    int32_t size[2];
    FrameSize(frame, size);
    const int count = param->m_iSourceCount < kMaxModSources ? param->m_iSourceCount : kMaxModSources;
    for (int s = 0; s < count; s++) {
        CBox* source = param->m_pSources[s];
        CFrame* fs = source ? FindFrame(source) : nullptr;
        if (!fs) continue;
        int32_t start[2];
        // A minimised frame shows no controls, so the wire ends at the middle of its 10 x 1 cell
        // bar. Otherwise it ends at the centre of the modulated control, one cell further down
        // than its position in the panel.
        if (frame->m_bMinimized) {
            start[0] = 5 * g;
            start[1] = g / 2;
        } else {
            start[0] = inner->m_rcWindow.left + (inner->m_rcClient.right >> 1);
            start[1] = inner->m_rcWindow.top + g + (inner->m_rcClient.bottom >> 1);
        }
        // Up to here the point is relative to the frame; adding the box position turns it into
        // canvas coordinates.
        start[0] += box->m_iX;
        start[1] += box->m_iY;
        int32_t sourceSize[2];
        FrameSize(fs, sourceSize);
        const int32_t end[2] = {source->m_iX + (sourceSize[0] >> 1), source->m_iY + (sourceSize[1] >> 1)};
        AddWire(box, source, start, end, param, size, sourceSize, positionOnly);
    }
}

void CWindowComponent::BuildWires(bool positionOnly)
{
    // A refresh rewinds the cursor that AddWire advances; a full build empties the list.
    if (positionOnly)
        m_iUpdateIndex = 0;
    else
        m_iWireCount = 0;
    // The walking order is part of the contract: frames in list order, and within a frame sliders,
    // knobs, then audio inputs. A position-only pass matches wires to entries purely by this
    // order.
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        CBox* box = f ? f->m_pBox : nullptr;
        if (!box) continue;
        if (CComponent* panel = f->m_pComponent) {
            CControl* const* tables[2] = {panel->m_pSliders, panel->m_pKnobs};
            for (CControl* const* table : tables) {
                for (int k = 0; k < 20; k++) {
                    // Empty slots and controls of other kinds both give null here and are skipped.
                    CModControl* m = dynamic_cast<CModControl*>(table[k]);
                    CControl* inner = m ? m->m_pInner : nullptr;
                    if (!inner) continue;
                    if (CParam* p = inner->GetParam()) CollectModulation(f, inner, p, positionOnly);
                    // The other parameters the composite holds are modulated at the same place.
                    for (int a = 0; a < m->m_iAlternativeCount && a < CModControl::kMaxAlternatives; a++)
                        if (m->m_pAlternatives[a]) CollectModulation(f, inner, m->m_pAlternatives[a], positionOnly);
                }
            }
        }
        int32_t size[2];
        FrameSize(f, size);
        CMachine* m = box->m_pMachine;
        const int inputs = m ? (m->m_iInputCount < kMaxBoxInputs ? m->m_iInputCount : kMaxBoxInputs) : 0;
        for (int k = 0; k < inputs; k++) {
            CBox* source = m->m_pInputs[k];
            CFrame* fs = source ? FindFrame(source) : nullptr;
            if (!fs) continue;
            int32_t sourceSize[2];
            FrameSize(fs, sourceSize);
            // Audio wires are stored from centre to centre; WireClipParams later finds where they
            // cross the frame edges.
            const int32_t start[2] = {box->m_iX + (size[0] >> 1), box->m_iY + (size[1] >> 1)};
            const int32_t end[2] = {source->m_iX + (sourceSize[0] >> 1), source->m_iY + (sourceSize[1] >> 1)};
            AddWire(box, source, start, end, nullptr, size, sourceSize, positionOnly);
        }
    }
}

void CWindowComponent::DrawArrow(CPixelBlock* target, int wire, int style)
{
    (void)wire;
    const int index = style == 1 ? m_iModArrow : m_iAudioArrow;
    if (index == -1) {
        // Once per paint: a skin without the arrow must not bury the user in messages.
        if (m_iArrowMessages++ == 0) MsgBox(0, "Unable to find resource no: %d", -1);
        return;
    }
    CBitmapPicture* b = ResourceBitmap(index);
    if (!b || !target) return;
    const int n = b->m_iFrameCount;
    // Direction and midpoint are whatever the last DrawWire left in the rasteriser, so this must
    // run straight after the wire it belongs to and before the next one is drawn.
    const float dx = m_Raster.m_fDir[0], dy = m_Raster.m_fDir[1];
    float L = WireSqrt(dx * dx + dy * dy);
    if (L == 0.0f) L = 1e-6f;
    float c = dy / L;
    // Rounding can push the quotient slightly past 1, for which acos would return NaN.
    c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
    const float angle = std::acos(c);
    // The factor is 1 / (2 pi), turning the angle from straight down into a share of a full turn.
    // acos covers half a turn, and the sign of dx picks the other half. With 33 frames, a wire
    // pointing right gives k = 8 and frame 25, one pointing left frame 8.
    const int k = (int)(angle * 0.15915494f * float(n) + 0.5f);
    int frame = n > 1 ? (dx > 0.0f ? n - k : k) % (n - 1) : 0;
    if (frame < 0) frame += n - 1;
    const float mx = m_Raster.m_fMid[0], my = m_Raster.m_fMid[1];
    // Centres the cell on the midpoint: with a midpoint of 100 and a cell 16 wide, x becomes 93.
    const int x = (int)(mx + 0.5f - float(b->m_iCellPitch - 1) * 0.5f);
    const int y = (int)(my + 0.5f - float(b->m_iCellHeight - 1) * 0.5f);
    b->DrawCell(x, y, *target, frame, 2);
}

void CWindowComponent::OnPaint()
{
    // A skipped paint also leaves m_lLastPaint alone, so the time that passed is counted by the
    // next one.
    if (!BeginCanvasPaint()) return;
    m_iArrowMessages = 0;
    CPixelBlock* target = TargetBlockOf(this);
    const int ox = target ? target->m_iOriginX : 0, oy = target ? target->m_iOriginY : 0;
    const bool dragVisible = m_bDragWireVisible;
    if (m_bWiresDirty) {
        if (target) target->SetClip(0, 0, target->m_iWidth, target->m_iHeight, ox, oy);
        m_bFullRepaint = true;
    }
    // Old wires are erased by painting the background over them, so anything that moves needs the
    // whole canvas redrawn, and the paint rectangle grows to match.
    if (m_bFullRepaint || dragVisible || m_bAnimating) {
        if (target) {
            target->SetClip(0, 0, target->m_iWidth, target->m_iHeight, ox, oy);
            PaintBackground(target);
        }
        m_rcPaint = m_rcClient;
    }
    const int type = g_pResource->m_iWireType;
    m_Raster.m_uStamp = 0;
    if (target) m_Raster.BindTarget(target, ox, oy);

    // Physics steps: 30 per second of elapsed time; after a pause of over a second, one.
    const uint64_t now = KAbsoluteTime();
    // The comparison guards the unsigned subtraction, which would wrap to a huge value if the
    // clock did not advance.
    const double elapsed = now > m_lLastPaint ? double(now - m_lLastPaint) * 1e-9 : 0.0;
    m_lLastPaint = now;
    m_fTickAccumulator += float(elapsed > 3600.0 ? 3600.0 : elapsed);
    int steps = 0;
    if (m_fTickAccumulator >= kStepSeconds) {
        // Rounds to the nearest step. An accumulated 0.045 s gives one step and keeps about 0.012
        // s; 0.06 s gives two, and the small negative remainder is set to zero.
        const int n = (int)(m_fTickAccumulator * 29.999998f + 0.5f);
        m_fTickAccumulator -= float(n) * kStepSeconds;
        if (m_fTickAccumulator < 0.0f) m_fTickAccumulator = 0.0f;
        // The time was already subtracted in full, so a long pause is dropped rather than replayed
        // later.
        steps = n <= 30 ? n : 1;
    }
    m_iLastSteps = steps;

    if (m_bWiresDirty) {
        if (m_iFrameCount == 0) {
            m_iWireCount = 0;
        } else {
            const bool positionOnly = m_bPositionOnly;
            // Cleared before the build because AddWire sets it again to report a mismatch. The
            // local copy of m_bPositionOnly is needed for the same reason: AddWire changes the
            // member.
            m_bWiresDirty = false;
            BuildWires(positionOnly);
            // A list that no longer matches the graph (fewer, more or other wires) is rebuilt
            // in full rather than drawn with stale entries.
            if (m_bWiresDirty || (positionOnly && m_iUpdateIndex != m_iWireCount)) BuildWires(false);
        }
    }
    m_Raster.SelectStyle(1);
    int style = 1;
    if (dragVisible || m_bFullRepaint || m_bAnimating) {
        // Without a step the springs have not moved and nothing new is known about them, so the
        // flag stays. After a step it is set again below by whatever is still in motion.
        if (steps > 0) m_bAnimating = false;
        // The countdown runs in paints, not in time, and keeps the canvas animating so that those
        // paints come.
        if (m_iHighlightCountdown > 0) {
            m_bAnimating = true;
            if (--m_iHighlightCountdown == 0) OnHighlightEnd();
        }
        for (int i = 0; i < m_iWireCount; i++) {
            CanvasWire& w = m_Wires[i];
            if (type == kWireDangling && steps > 0) {
                float rest[2];
                WireRestPoint(w.start, w.end, type, rest);
                for (int s = 0; s < steps; s++) WireSpringStep(w.control, w.velocity, rest);
                if (w.velocity[0] != 0.0f || w.velocity[1] != 0.0f) m_bAnimating = true;
            }
            const int want = w.param ? 1 : 0;
            // The style is selected only when it changes, as neighbouring wires often share one.
            if (want != style) {
                style = want;
                m_Raster.SelectStyle(style);
            }
            m_Raster.m_fControl[0] = w.control[0];
            m_Raster.m_fControl[1] = w.control[1];
            float t0, t1;
            WireClipParams(w, &t0, &t1);
            m_Raster.DrawWire(w.start, w.end, type, t0, t1, w.param != nullptr);
            // Stored for FindArrowAt, so hit tests follow what was last drawn.
            w.arrow[0] = (int32_t)m_Raster.m_fMid[0];
            w.arrow[1] = (int32_t)m_Raster.m_fMid[1];
            DrawArrow(target, i, style);
        }
    }
    if (m_bDragWireVisible && m_pDragSource) {
        const int dragStyle = g_iDragStyle.load() ? 1 : 0;
        m_Raster.SelectStyle(dragStyle);
        m_bPositionOnly = true;
        // Keeps paints coming on idle ticks so that the loose end follows the pointer.
        m_bAnimating = true;
        CBox* sb = m_pDragSource->m_pBox;
        int32_t size[2];
        FrameSize(m_pDragSource, size);
        const int32_t start[2] = {(sb ? sb->m_iX : m_pDragSource->m_iX) + (size[0] >> 1),
                                  (sb ? sb->m_iY : m_pDragSource->m_iY) + (size[1] >> 1)};
        CPoint p = m_ptDrag;
        ScreenToClient(&p);
        const int32_t end[2] = {p.x, p.y};
        float rest[2];
        WireRestPoint(start, end, type, rest);
        // -1 marks a control point not yet placed. The first paint of a drag puts it at rest, so
        // the wire does not swing in from the corner of the canvas.
        if (m_fDragControl[0] == -1.0f) {
            m_fDragControl[0] = rest[0];
            m_fDragControl[1] = rest[1];
        } else {
            for (int s = 0; s < steps; s++) WireSpringStep(m_fDragControl, m_fDragVelocity, rest);
        }
        m_Raster.m_fControl[0] = m_fDragControl[0];
        m_Raster.m_fControl[1] = m_fDragControl[1];
        m_Raster.DrawWire(start, end, type, 0.0f, 0.0f, dragStyle != 0);
    } else {
        m_bPositionOnly = false;
    }
    bool shadowsChanging = false;
    // Shadows are composited after the wires and therefore fall on them too.
    if (m_bFullRepaint && SkinMetrics::DropShadow[1] > 0 && m_Shadows.m_bReady) {
        m_Shadows.m_pTarget = target;
        m_Shadows.Clear();
        shadowsChanging = DrawShadows();
        m_Shadows.Composite(&m_rcPaint, ox, oy);
    }
    EndCanvasPaint();
    m_bWiresDirty = false;
    m_bFullRepaint = false;
    // Must come after the flags are reset, or the request for the next repaint would be wiped out
    // at once.
    if (shadowsChanging) {
        m_bFullRepaint = true;
        InvalidateRect(&m_rcClient);
        m_bDirty = true;
    }
    m_bPainted = true;
}
