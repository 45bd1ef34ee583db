#include "gui/KnobControls.h"

#include <cmath>

#include "EventControl.h"
#include "Param.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace {

// v within [lo, hi]; NaN gives lo.
float Clamp(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Value of one step of `steps` over the strip; 0 for an empty range or a one-frame strip,
// which then leaves the position at 0 instead of dividing by nothing.
float StepOf(float lo, float hi, int frames, int stepsPerFrame)
{
    const int steps = (frames - 1) * stepsPerFrame;
    if (steps <= 0 || !(hi != lo)) return 0.0f;
    const float s = (hi - lo) / float(steps);
    return std::isfinite(s) ? s : 0.0f;
}

float PositionOf(float v, float lo, float step)
{
    if (step == 0.0f) return 0.0f;
    const float p = (v - lo) / step;
    return std::isfinite(p) ? p : 0.0f;
}

bool HoldsTwo(const CParam* p)
{
    return (p->m_iFlags & kParamSplit) != 0;
}

// The value a knob edits: the second one of a parameter with two values edited on side 2.
float EditedValue(const CParam* p)
{
    return HoldsTwo(p) && p->m_iEditSide == 2 ? p->m_fValue2 : p->m_fValue;
}

void DrawStripFrame(CPixelBlock& block, CBitmapPicture* b, int frame, int x, int y)
{
    if (!b || b->m_iFrameCount < 1) return;
    if (frame > b->m_iFrameCount - 1) frame = b->m_iFrameCount - 1;
    if (frame < 0) frame = 0;
    const int64_t sx = int64_t(frame) * (int64_t(b->m_iCellPitch) + b->m_iFrameGap);
    block.Blit(x, y, b->m_iCellPitch, b->m_iCellHeight, b->m_Image, int(sx), 0, b->m_iBlendMode);
}

void BlendStripFrame(CPixelBlock& block, CBitmapPicture* b, int frame, int x, int y, int width)
{
    if (!b || b->m_iFrameCount < 1) return;
    if (frame > b->m_iFrameCount - 1) frame = b->m_iFrameCount - 1;
    if (frame < 0) frame = 0;
    const int64_t sx = int64_t(frame) * (int64_t(b->m_iCellPitch) + b->m_iFrameGap);
    CPixelBlock::BlitBitmapRect(block, x, y, width, b->m_iCellHeight, b->m_Image, int(sx), 0, 2, 185);
}

// The end of a knob's or slider's drag at the button's release: the final value goes out as a
// release, the pointer is let go and the host hears the end of the edit.
int ReleaseDrag(CControl* c, bool* dragging)
{
    CParam* p = c->m_pParam;
    if (!p) return 1;
    c->m_bReleaseNotify = true;
    c->NotifyOwner(0);
    c->m_bReleaseNotify = false;
    *dragging = false;
    p->m_bUserEdit = 0;
    if (c->m_pRoot && c->m_pRoot->m_pCaptured == c) c->ReleaseCapture();
    c->EndEdit();
    return 1;
}

// The connection-highlight strip of a control bound to p: with highlighting on, for a
// parameter that can be modulated, when the skin has the strip loaded; else null.
CBitmapPicture* HighlightStrip(const CParam* p, const char* name)
{
    if (!SkinMetrics::ConnectionHighlight[0] || !(p->m_iFlags & kParamModulatable)) return nullptr;
    return SkinBitmapIfLoaded(name);
}

// Shows a value of the bound parameter: notified while the release notify flag is set.
void ShowParamValue(CControl* c, float v)
{
    if (c->m_bReleaseNotify)
        c->SetValueNotify(v);
    else
        c->SetValue(v);
}

// Answers the child query: the control becomes its parent's current one.
void MakeCurrent(CControl* c)
{
    if (c->m_pParentWindow) c->m_pParentWindow->m_pCurrentControl = c;
}

// The canvas that the control's panel sits on, found upwards through the window tree (the
// panel, its frame, the canvas); null outside a canvas.
CPulldownHost* CanvasOf(const CWnd* w)
{
    int depth = 0;
    for (CWnd* c = w->m_pParent; c && depth < 8; c = c->m_pParent, depth++)
        if (CPulldownHost* host = dynamic_cast<CPulldownHost*>(c)) return host;
    return nullptr;
}

// One overlay paint of a knob's or slider's connection highlight: the glow rises while a wire
// is dragged with its pointer over the control (0 < x < width, 0 <= y < height) and falls
// otherwise. It shows as frame `frame` of the highlight strip tinted with the glow colour, or,
// without a strip, as a tinted rectangle.
void PaintControlGlow(CControl* c, CPixelBlock* target, CBitmapPicture* highlight, int frame)
{
    CPulldownHost* canvas = CanvasOf(c);
    CPoint p = {0, 0};
    int style = 0;
    bool rise = false;
    if (canvas && canvas->GetWireDrag(&p, &style)) {
        c->ScreenToClient(&p);
        rise = p.x > 0 && p.x < c->m_rcClient.right && p.y >= 0 && p.y < c->m_rcClient.bottom;
    }
    c->m_iGlow = StepGlowLevel(c->m_iGlow, rise);
    if (c->m_iGlow > 0 && canvas) canvas->KeepAnimating();
    const uint32_t color = GlowColor(c->m_iGlow, style);
    if (!target || !color) return;
    if (!highlight || !highlight->m_Image.m_pPixels || highlight->m_iFrameCount < 1) {
        FillGlow(c, target, color);
        return;
    }
    if (frame > highlight->m_iFrameCount - 1) frame = highlight->m_iFrameCount - 1;
    if (frame < 0) frame = 0;
    const CPoint o = OverlayOrigin(c, target);
    target->SetClip(0, 0, c->m_rcClient.right, c->m_rcClient.bottom, o.x, o.y);
    const int64_t sx = int64_t(frame) * (int64_t(highlight->m_iCellPitch) + highlight->m_iFrameGap);
    const uint32_t tint = target->m_nTintColor;
    target->m_nTintColor = color & 0x00FFFFFF;
    CPixelBlock::BlitBitmapRect(*target, 0, 0, highlight->m_iCellPitch, highlight->m_iCellHeight, highlight->m_Image,
                                int(sx), 0, 3, int(color >> 24));
    target->m_nTintColor = tint;
}

// Places a knob or slider of its strip's cell size at x, y in its parent and binds it to its
// parameter and owner.
void PlaceStripControl(CControl* c, const char* className, uint32_t kind, int x, int y, CParam* param,
                       CBitmapPicture* strip, uint32_t id, CWindowPanel* parent, CWindowPanel* owner)
{
    c->m_iX = x;
    c->m_iY = y;
    c->m_pBitmap = strip;
    c->m_pParentWindow = parent;
    c->m_uCommandId = id;
    c->m_iWidth = strip ? strip->m_iCellPitch : 0;
    c->m_iHeight = strip ? strip->m_iCellHeight : 0;
    c->Create(className, "", 0, CRect{x, y, x + c->m_iWidth, y + c->m_iHeight}, parent, id);
    c->m_uKind = kind;
    c->SetParam(param);
    c->m_pOwner = owner;
    c->m_pCallbackTarget = nullptr;
}

// Shows v, held within the control's range, at its position on a strip of `step` a unit.
template <class C>
void SetStripValue(C* c, float v, float step)
{
    c->m_fValue = Clamp(v, c->m_fMin, c->m_fMax);
    c->m_fPosition = PositionOf(c->m_fValue, c->m_fMin, step);
    c->RedrawWindow();
}

// Shows the bound parameter's value `shown(p)` again; without a parameter just repaints.
void RedrawFromParam(CControl* c, float (*shown)(const CParam*))
{
    CParam* p = c->m_pParam;
    if (!p) {
        c->RedrawWindow();
        return;
    }
    p->m_bUserChanged = 0;
    ShowParamValue(c, shown(p));
}

// The value at the dragged position, `step` a unit: it goes to the parameter's owner as a
// user change.
template <class C>
void TakeDragPosition(C* c, float step)
{
    float value = c->m_fPosition * step + c->m_fMin;
    if (value > c->m_fMax) value = c->m_fMax;
    c->m_fValue = value;
    if (c->m_pParam) c->m_pParam->m_bUserChanged = 1;
    c->RedrawWindow();
    c->NotifyOwner(0);
}

// A knob's or slider's left press: the host hears the start of the edit; a Control-click resets
// the parameter to the centre of its range and shows `shown(p)`, any other press starts a drag
// (`startClock` marks its start for the drag speed) with the pointer captured.
template <class C, class StartClock>
int PressStripControl(C* c, uint32_t flags, CPoint point, float (*shown)(const CParam*), StartClock startClock)
{
    CParam* p = c->m_pParam;
    if (!p) return 1;
    c->BeginEdit();
    if (flags & kMouseControl) {
        p->ResetToCentre();
        p->m_bUserChanged = 1;
        c->SetValueNotify(shown(p));
        return 1;
    }
    c->m_bReleaseNotify = false;
    c->m_iLastY = point.y;
    startClock();
    c->m_bDragging = true;
    p->m_bUserChanged = 1;
    p->m_bUserEdit = 1;
    c->SetCapture();
    c->NotifyOwner(0);
    return 1;
}

// The value a knob shows again on a redraw: the second one of a stereo parameter with two
// values edited on side 2.
float KnobShownValue(const CParam* p)
{
    return HoldsTwo(p) && p->m_bStereo && p->m_iEditSide == 2 ? p->m_fValue2 : p->m_fValue;
}

float FirstValue(const CParam* p)
{
    return p->m_fValue;
}

}   // namespace

void OpenParamMenu(CControl* control, CPoint point)
{
    CWnd* parent = control->m_pParent;
    CWindowPanel* target = parent ? dynamic_cast<CWindowPanel*>(parent->m_pParent) : nullptr;
    control->m_ptLast = point;
    if (!target) return;
    control->ClientToScreen(&point);
    target->m_ptSaved = point;
    target->m_pCurrentControl = control;
    CCmdTarget::DispatchCommand(target, kCmdParamMenu);
}

// ---------------------------------------------------------------------------------------
// CStripControl.

BEGIN_MESSAGE_MAP(CStripControl, CControl)
ON_COMMAND(kChildQueryCommand, CStripControl, GetOwner)
END_MESSAGE_MAP()

CStripControl::CStripControl()
    : m_iLastY(0), m_bDragging(false), m_fMin(0.0f), m_fMax(1.0f), m_fValue(0.0f), m_fPosition(0.0f),
      m_pHighlight(nullptr)
{
}

int CStripControl::Frames() const
{
    return m_pBitmap ? m_pBitmap->m_iFrameCount : 0;
}

float CStripControl::GetValue()
{
    return m_fValue;
}

void CStripControl::SetValueNotify(float v)
{
    SetValue(v);
    NotifyOwner(0);
}

int CStripControl::OnLButtonUp(uint32_t, CPoint)
{
    return ReleaseDrag(this, &m_bDragging);
}

void CStripControl::GetOwner()
{
    MakeCurrent(this);
}

// ---------------------------------------------------------------------------------------
// CKnobControl.

CKnobControl::CKnobControl(int x, int y, CParam* param, CBitmapPicture* strip, uint32_t id, CWindowPanel* parent,
                           CWindowPanel* owner, CBitmapPicture* ring)
    : m_fStepValue(0.0f), m_iStepsPerFrame(4), m_bContextMenu(true), m_pAutomationSlot(nullptr)
{
    m_pOverlay = ring;
    m_iShownFrames[0] = m_iShownFrames[1] = -1;
    PlaceStripControl(this, "knobcontrol", FourCC('K', 'N', 'O', 'B'), x, y, param, strip, id, parent, owner);
}

void CKnobControl::SetParam(CParam* p)
{
    m_pParam = p;
    if (!p) return;
    m_fMin = p->m_fMin;
    m_fMax = p->m_fMax;
    m_fStepValue = StepOf(m_fMin, m_fMax, Frames(), m_iStepsPerFrame);
    p->m_bUserChanged = 0;
    SetValue(EditedValue(p));
    p->m_bChanged = 1;
    m_pHighlight = HighlightStrip(p, "Global.Knob.Connect.Highlight");
}

void CKnobControl::SetValue(float v)
{
    SetStripValue(this, v, m_fStepValue);
}

void CKnobControl::Redraw()
{
    RedrawFromParam(this, KnobShownValue);
}

float CKnobControl::FrameOf(float position) const
{
    const int frames = Frames();
    if (m_bStepped) {
        if (m_fStepValue == 0.0f) return 0.0f;
        float v = position * m_fStepValue + m_fMin;
        if (v > m_fMax) v = m_fMax;
        float f = (std::trunc(v) - m_fMin) / (4.0f * m_fStepValue);
        if (!(f >= 0.0f)) f = 0.0f;
        if (f > float(frames - 1)) f = float(frames - 1);
        return f;
    }
    return position / 4.0f;
}

int CKnobControl::MainFrame() const
{
    const float f = FrameOf(m_fPosition);
    return f >= 0.0f && f < 2147483520.0f ? int(f) : 0;
}

int CKnobControl::RingFrame(int side) const
{
    const CParam* p = m_pParam;
    if (!p) return 0;
    const bool modulated = p->HasSources() || (p->m_iEventBits & 3) || p->ControlOn();
    const bool shown = p->m_bShowModulation || g_iShowModulation;
    const bool second = side == 1 && p->m_bStereo;
    float v = second ? p->m_fValue2 : p->m_fValue;
    const float modulatedValue = second ? p->m_fBaseValue2 : p->m_fBaseValue;
    if (modulated && shown && std::isfinite(modulatedValue)) v = modulatedValue;
    v = Clamp(v, m_fMin, m_fMax);
    if (p->m_bAutomationOwn && m_pAutomationSlot) {
        const float lo = m_pAutomationSlot->m_fRangeMin, hi = m_pAutomationSlot->m_fRangeMax;
        v = lo + (hi - lo) * v;
    }
    const float f = FrameOf(PositionOf(v, m_fMin, m_fStepValue));
    return f >= 0.0f && f < 2147483520.0f ? int(std::floor(f)) : 0;
}

void CKnobControl::UpdateFromParam(float v)
{
    if (!SkinMetrics::HasKnobScale) {
        if (m_bDragging) return;
        m_fPosition = PositionOf(Clamp(v, m_fMin, m_fMax), m_fMin, m_fStepValue);
    }
    const int m = RingFrame(0), o = RingFrame(1);
    if (m == m_iShownFrames[0] && o == m_iShownFrames[1]) return;
    m_iShownFrames[0] = m;
    m_iShownFrames[1] = o;
    RedrawWindow();
}

void CKnobControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    if (m_pComposite) m_pComposite->MarkIndicatorsDirty();
    DrawStripFrame(*block, m_pBitmap, MainFrame(), 0, 0);
    CBitmapPicture* ring = m_pOverlay;
    if (!ring) return;
    const int m = RingFrame(0), o = RingFrame(1);
    if (m != m_iShownFrames[0] || o != m_iShownFrames[1]) m_iShownFrames[0] = m_iShownFrames[1] = -1;
    const int rx = SkinMetrics::KnobSpacing[4], ry = SkinMetrics::KnobSpacing[5];
    if (m == o) {
        DrawStripFrame(*block, ring, m, rx, ry);
        return;
    }
    const int lower = m < o ? m : o, higher = m < o ? o : m;
    const int cw = ring->m_iCellPitch;
    if (m_fMin < 0.0f) {
        if ((m >= 64 && o >= 64) || (m <= 63 && o <= 63)) {
            const int dm = m > 64 ? m - 64 : 64 - m, dn = o > 64 ? o - 64 : 64 - o;
            const int nearer = dm <= dn ? m : o, farther = dm <= dn ? o : m;
            BlendStripFrame(*block, ring, nearer, rx, ry, cw);
            BlendStripFrame(*block, ring, farther, rx, ry, cw);
        } else {
            BlendStripFrame(*block, ring, higher, rx, ry, cw);
            BlendStripFrame(*block, ring, lower, rx, ry, cw / 2);
        }
    } else {
        BlendStripFrame(*block, ring, lower, rx, ry, cw);
        BlendStripFrame(*block, ring, higher, rx, ry, cw);
    }
}

void CKnobControl::OnPaintOverlay(CPixelBlock* target)
{
    PaintControlGlow(this, target, m_pHighlight, MainFrame());
}

int CKnobControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (m_bDragging && !(flags & kMouseButtonHeld)) OnLButtonUp(flags, point);
    if (!m_bDragging) return 0;
    const double now = g_pfnMonotonicSeconds();
    double dt = now - g_dLastDragEventTime;
    g_dLastDragEventTime = now;
    const int scale = m_pRoot ? m_pRoot->m_iScale : 256;
    int64_t dy = (int64_t(m_iLastY) - point.y) * scale >> 8;
    const int frames = Frames();
    if (frames > 64) dy = (int64_t(frames) * 2 * dy) >> 8;
    m_iLastY = point.y;
    if (dy == 0) return 1;
    if (!(dt >= 0.01)) dt = 0.01;   // NaN too
    const double k = (flags & kMouseShift) ? 2000.0 : 100.0;
    float position = float(double(m_fPosition) + double(dy) * 3.5 / (dt * k));
    const float top = float((frames - 1) * m_iStepsPerFrame);
    if (!(position >= 0.0f)) position = 0.0f;
    if (position >= top) position = top > 0.0f ? top : 0.0f;
    m_fPosition = position;
    TakeDragPosition(this, m_fStepValue);
    return 1;
}

int CKnobControl::OnLButtonDown(uint32_t flags, CPoint point)
{
    return PressStripControl(this, flags, point, EditedValue, [] { g_dLastDragEventTime = g_pfnMonotonicSeconds(); });
}

int CKnobControl::OnLButtonDblClk(uint32_t, CPoint)
{
    CParam* p = m_pParam;
    if (!p || !(p->m_iFlags & kParamStereo)) return 1;
    if (p->m_iEditSide == 1) {
        p->SetValue(p->m_fValue2);
        p->m_bUserChanged = 1;
        SetValueNotify(p->m_fValue);
    } else if (p->m_iEditSide == 2) {
        p->SetSecondValue(p->m_fValue);
        p->m_bUserChanged = 1;
        SetValueNotify(p->m_fValue2);
    }
    return 1;
}

int CKnobControl::OnRButtonDown(uint32_t, CPoint point)
{
    if (m_bContextMenu) OpenParamMenu(this, point);
    return 1;
}

// ---------------------------------------------------------------------------------------
// CSliderControl.

CSliderControl::CSliderControl(int x, int y, CParam* param, CBitmapPicture* strip, uint32_t id, CWindowPanel* parent,
                               CWindowPanel* owner)
    : m_fUnitValue(0.0f), m_iSnap(0), m_lLastDragTime(0)
{
    m_iUnitsPerFrame = SkinMetrics::CellSize / 5;
    if (m_iUnitsPerFrame < 1) m_iUnitsPerFrame = 1;   // a cell under 5 pixels would stop the slider
    PlaceStripControl(this, "slidercontrol", FourCC('S', 'L', 'D', 'R'), x, y, param, strip, id, parent, owner);
}

void CSliderControl::SetParam(CParam* p)
{
    if (!p) return;
    m_pParam = p;
    m_fMin = p->m_fMin;
    m_fMax = p->m_fMax;
    const int frames = Frames();
    m_fUnitValue = StepOf(m_fMin, m_fMax, frames, m_iUnitsPerFrame);
    p->m_bUserChanged = 0;
    SetValue(p->m_fValue);
    m_iSnap = 0;
    const int units = (frames - 1) * m_iUnitsPerFrame;
    if (m_fUnitValue != 0.0f && !(m_fMax > 64.0f)) {
        const float s = float(units) / (m_fMax - m_fMin);
        if (s >= 0.0f && s <= float(units) / 2.0f) m_iSnap = int(s);
    }
    m_pHighlight = HighlightStrip(p, "Global.Slider.Connect.Highlight");
}

void CSliderControl::SetValue(float v)
{
    SetStripValue(this, v, m_fUnitValue);
}

void CSliderControl::Redraw()
{
    RedrawFromParam(this, FirstValue);
}

void CSliderControl::UpdateFromParam(float v)
{
    if (m_bDragging) return;
    const float position = PositionOf(Clamp(v, m_fMin, m_fMax), m_fMin, m_fUnitValue);
    if (position == m_fPosition) return;
    m_fPosition = position;
    RedrawWindow();
}

int CSliderControl::ShownFrame() const
{
    float x = m_fPosition;
    if (m_bStepped && m_iSnap != 0) x -= float(int64_t(std::trunc(x + 0.5f)) % m_iSnap);
    const float f = x / float(m_iUnitsPerFrame);
    return f >= 0.0f && f < 2147483520.0f ? int(f) : 0;
}

void CSliderControl::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (block) DrawStripFrame(*block, m_pBitmap, ShownFrame(), 0, 0);
}

void CSliderControl::OnPaintOverlay(CPixelBlock* target)
{
    // The highlight strip only when it is as wide as the slider.
    CBitmapPicture* h = m_pHighlight && m_pHighlight->m_iCellPitch == m_rcClient.right ? m_pHighlight : nullptr;
    PaintControlGlow(this, target, h, ShownFrame());
}

int CSliderControl::OnMouseMove(uint32_t flags, CPoint point)
{
    if (m_bDragging && !(flags & kMouseButtonHeld)) OnLButtonUp(flags, point);
    const int64_t dt = g_lGuiClockMs - m_lLastDragTime;
    m_lLastDragTime = g_lGuiClockMs;
    int step = dt <= 99 ? m_iUnitsPerFrame : dt <= 149 ? m_iUnitsPerFrame / 2 : m_iUnitsPerFrame / 4;
    if (flags & kMouseShift) step = 1;
    if (!m_bDragging) return 0;
    if (point.y == m_iLastY) return 1;
    const int frames = Frames();
    const float top = float(m_iUnitsPerFrame) * float(frames);
    // Beyond this many steps the position is out of range either way.
    int64_t n = point.y > m_iLastY ? int64_t(point.y) - m_iLastY : int64_t(m_iLastY) - point.y;
    const int64_t most = int64_t(frames) * m_iUnitsPerFrame + 2;
    if (n > most) n = most;
    for (int64_t i = 0; i < n; i++) {
        if (point.y > m_iLastY) {
            if (m_fPosition >= 0.0f) m_fPosition -= float(step);
        } else {
            if (m_fPosition < top) m_fPosition += float(step);
        }
    }
    const float last = float((frames - 1) * m_iUnitsPerFrame);
    m_fPosition = Clamp(m_fPosition, 0.0f, last > 0.0f ? last : 0.0f);
    TakeDragPosition(this, m_fUnitValue);
    m_iLastY = point.y;
    return 1;
}

int CSliderControl::OnLButtonDown(uint32_t flags, CPoint point)
{
    return PressStripControl(this, flags, point, FirstValue, [this] { m_lLastDragTime = g_lGuiClockMs; });
}

int CSliderControl::OnRButtonDown(uint32_t, CPoint point)
{
    OpenParamMenu(this, point);
    return 1;
}
