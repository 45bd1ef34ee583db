/*
 * Supplies the default behaviour of controls, the glow drawing shared by windows, and the route by
 * which an edit reaches the host's automation. A control reports through NotifyOwner to its owner
 * or callback target. BeginEdit and EndEdit find the patch window above the control and go either
 * directly to the host's slot or, while a sub-patch is shown, through WalkSubPatch. That walk
 * climbs from patch to enclosing patch, and the SubPatch functions at the end offer it to other
 * code.
 */
#include "gui/Control.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Instrument.h"
#include "KServer_Interface.h"
#include "Param.h"
#include "PatchEdit.h"
#include "PatchMachine.h"
#include "Platform.h"
#include "StaticInit.h"
#include "gui/SkinMetrics.h"

int64_t g_lGuiClockMs = 0;
int g_iShowModulation = 0;
double g_dLastDragEventTime = 0.0;

double MonotonicSeconds()
{
    return double(KAbsoluteTime()) * g_dGuiTimerBase;
}
double (*g_pfnMonotonicSeconds)() = &MonotonicSeconds;

int LayoutUnit(int twentieths)
{
    // Adding 10, half the divisor, rounds to the nearest pixel: 5 twentieths of a CellSize of 22
    // are 5.5 and give 6.
    return (twentieths * SkinMetrics::CellSize + 10) / 20;
}

CPatchEdit CEditHost::EditOf(CInstrument* patch)
{
    return CPatchEdit(patch);
}

bool RefreshRequested(const CParam* p)
{
    return p && p->RefreshRequested();
}

void ClearRefreshRequest(CParam* p)
{
    if (!p) return;
    p->ClearRefreshRequest();
}

// One animation step of the glow, held within 0..255. With a step of 20, 250 rises to 255 and 10
// falls to 0.
int StepGlowLevel(int level, bool rise)
{
    const int step = SkinMetrics::ConnectionHighlight[4];
    if (rise) {
        if (level <= 254) level += step;
    } else if (level > 0) {
        level -= step;
    }
    return level < 0 ? 0 : level > 255 ? 255 : level;
}

// Packs the glow as alpha over RGB; the skin colour's top byte is masked off and replaced by the
// alpha. A result of 0 means there is nothing to draw, and FillGlow returns early on it. Level 128
// with a strength of 256 gives alpha 128.
uint32_t GlowColor(int level, int style)
{
    if (level < 1) return 0;
    const int color = style ? SkinMetrics::ConnectionHighlight[2] : SkinMetrics::ConnectionHighlight[1];
    int alpha = (level * SkinMetrics::ConnectionHighlight[3]) >> 8;
    if (alpha <= 0) return 0;
    if (alpha > 255) alpha = 255;
    return (uint32_t(alpha) << 24) | (uint32_t(color) & 0x00FFFFFF);
}

// Sums window offsets from `w` up to the ancestor whose back buffer is `target`. With w at (10,
// 20) in a frame at (100, 50) whose parent owns the target, the result is (110, 70). The topmost
// window's own position is left out, since it is not an offset inside another window.
CPoint OverlayOrigin(const CWnd* w, const CPixelBlock* target)
{
    CPoint p = {0, 0};
    for (const CWnd* c = w; c; c = c->m_pParent) {
        if (c->m_pBackBuffer == target && c != w) return p;
        if (!c->m_pParent) break;
        p.x += c->m_rcWindow.left;
        p.y += c->m_rcWindow.top;
    }
    return p;
}

void FillGlow(const CWnd* w, CPixelBlock* target, uint32_t glowColor)
{
    if (!w || !target || (glowColor >> 24) == 0) return;
    const CPoint o = OverlayOrigin(w, target);
    // The clip carries the origin, so the rectangle itself is given in the window's client
    // coordinates.
    target->SetClip(0, 0, w->m_rcClient.right, w->m_rcClient.bottom, o.x, o.y);
    target->BlendRect(0, 0, w->m_rcClient.right, w->m_rcClient.bottom, glowColor);
}

namespace {

// The parameter behind a control for the child query of the window toolkit.
CParam* ParamOfControl(CWnd* window)
{
    CControl* control = dynamic_cast<CControl*>(window);
    return control ? control->m_pParam : nullptr;
}

// The constructor of the global object installs the query during static initialisation, so no
// start-up call is needed.
struct InstallParamQuery {
    InstallParamQuery() { g_pfnControlParam = &ParamOfControl; }
} g_installParamQuery;

}   // namespace

CControl::CControl()
    : m_iX(0), m_iY(0), m_iWidth(0), m_iHeight(0), m_pBitmap(nullptr), m_pOverlay(nullptr), m_iDragAnchor(-1),
      m_iDragStateA(0), m_iDragStateB(0), m_pParentWindow(nullptr), m_uCommandId(0), m_pOwner(nullptr),
      m_pCallbackTarget(nullptr), m_bInputEnabled(true), m_bStepped(false), m_bNotifyEnabled(true), m_iTransientText(0),
      m_pBuddy(nullptr), m_bLinkGuard(false), m_ptLast{0, 0}, m_pComposite(nullptr), m_pParam(nullptr),
      m_bReleaseNotify(false), m_iGlow(0)
{
}

CControl::~CControl()
{
    // Buddies point at each other: the one left behind must not keep a pointer to this one.
    if (m_pBuddy && m_pBuddy->m_pBuddy == this) m_pBuddy->m_pBuddy = nullptr;
    m_pBuddy = nullptr;
}

int CControl::OnKeyDown(int, int)
{
    return 0;
}
int CControl::OnKeyUp(int, int)
{
    return 0;
}
int CControl::OnCallback(int, int)
{
    return 0;
}

void CControl::SetText(const char*) {}
void CControl::SetParam(CParam* param)
{
    m_pParam = param;
}
CParam* CControl::GetParam()
{
    return m_pParam;
}
// Forwards to the virtual SetParam, so a null choice is passed on to it. The three- and four-way
// forms ignore an index out of range and keep the present parameter.
void CControl::SetParams2(int which, CParam* p0, CParam* p1)
{
    SetParam(which ? p1 : p0);
}
void CControl::SetParams3(unsigned which, CParam* p0, CParam* p1, CParam* p2)
{
    CParam* p[3] = {p0, p1, p2};
    if (which <= 2) SetParam(p[which]);
}
void CControl::SetParams4(unsigned which, CParam* p0, CParam* p1, CParam* p2, CParam* p3)
{
    CParam* p[4] = {p0, p1, p2, p3};
    if (which <= 3) SetParam(p[which]);
}
bool CControl::IsStepped()
{
    return m_bStepped;
}
void CControl::SetStepped(bool stepped)
{
    m_bStepped = stepped;
}
void CControl::SetValue(float) {}
float CControl::GetValue()
{
    return 0.0f;
}
void CControl::SetValueNotify(float) {}
void CControl::UpdateFromParam(float) {}
void CControl::RefreshDisplay() {}
bool CControl::IsReleaseNotify()
{
    return m_bReleaseNotify;
}
void CControl::OnIdle() {}
void CControl::Redraw()
{
    RedrawWindow();
}

// An owner takes precedence, and the callback target is asked only without one. Its result is
// returned, whereas a command to the owner yields 0. Only the owner's id is cut to 16 bits.
int CControl::NotifyOwner(uint32_t id)
{
    if (!m_bNotifyEnabled) return 0;
    if (id == 0) id = m_uCommandId;
    if (m_pOwner) {
        CCmdTarget::DispatchCommand(m_pOwner, id & 0xFFFF);
        return 0;
    }
    if (m_pCallbackTarget) return m_pCallbackTarget->OnCallback(int(id), 0);
    return 0;
}

void CControl::SetTextF(const char* format, ...)
{
    char text[kControlTextSize];
    text[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        // Longer text is cut to fit the buffer, terminator included; a null format sets an empty
        // text.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    SetText(text);
}

int CControl::OnMouseWheel(uint32_t flags, int delta)
{
    CParam* p = m_pParam;
    if (!p) return 0;
    p->m_bUserChanged = 1;
    // A delta of 120 makes one step. A stepped control drops fractions, so a delta of 60 leaves
    // its value as it was. Otherwise a step is a tenth of the half range: 5 for a half range of
    // 50, or 0.25 with Shift. The sum is not clamped here.
    const float steps = float(delta) * 0.008333334f;
    float value;
    if (IsStepped()) {
        value = GetValue() + std::trunc(steps);
    } else {
        float d = steps * p->m_fHalfRange;
        if (flags & kMouseShift) d *= 0.05f;
        d *= 0.1f;
        value = GetValue() + d;
    }
    SetValueNotify(value);
    return 1;
}

CEditHost* CControl::FindEditHost()
{
    if (!m_pParam || !m_pParentWindow) return nullptr;
    // The control panel's knobs sit in a panel directly in the patch window; module controls
    // sit in panels inside frames on the canvas.
    CWnd* window = m_pParentWindow->m_pParent;
    if (!m_pParam->m_bAutomationOwn && window) window = window->m_pParent;
    return window ? dynamic_cast<CEditHost*>(window) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Sub-patch forwarding.

namespace {

enum EditKind { kBegin, kEnd, kPerform };

// Sub-patches nest two deep; a longer chain can only come from a damaged structure.
constexpr int kMaxSubPatchWalk = 8;

// Carries an edit of control `index` of a sub-patch outwards, one enclosing patch per turn, until
// a patch without a parent is reached and its slot is reported to the server. A missing control, a
// control without a link or an index out of range ends the walk without a report. Only kPerform
// writes values; begin and end just follow the links.
void WalkSubPatch(EditKind kind, CPatchMachine* module, int index, KServer_Interface* server, float value)
{
    for (int depth = 0; module && depth < kMaxSubPatchWalk; ++depth) {
        if (index < 0 || index >= kSubPatchControls) return;
        CParam* q = module->m_pControls[index];
        if (!q) return;
        const float range = q->m_fMax - q->m_fMin;
        if (!(value >= 0.0f)) value = 0.0f;   // NaN too
        if (value > 1.0f) value = 1.0f;
        if (kind == kPerform) q->SetValue(q->m_fMin + value * range);
        if (!q->m_bHasControl) return;
        const int slot = q->m_iAutomationIndex;
        if (slot < 0 || slot >= kAutomationSlots) return;
        CInstrument* patch = module->m_pInstrument;
        if (kind == kPerform) {
            float lo = 0.0f, hi = 1.0f;
            if (patch) {
                lo = patch->m_Controls[slot].m_fRangeMin;
                hi = patch->m_Controls[slot].m_fRangeMax;
            }
            // Reads the value back after SetValue, so whatever was stored is what travels on,
            // rescaled to the slot's range. For a control of 0..10, value 0.6 sets 6; a slot range
            // of 0.2..1.0 then gives (0.6 - 0.2) / 0.8 = 0.5. Empty ranges give 0 rather than a
            // division by zero.
            const float position = range != 0.0f ? (q->m_fValue - q->m_fMin) / range : 0.0f;
            float v = hi != lo ? (position - lo) / (hi - lo) : 0.0f;
            if (!(v >= 0.0f)) v = 0.0f;   // NaN too
            if (v > 1.0f) v = 1.0f;
            value = v;
        }
        if (!patch || !patch->m_pParent) {
            if (!server) return;
            switch (kind) {
            case kBegin: server->BeginEdit(slot); break;
            case kEnd: server->EndEdit(slot); break;
            case kPerform: server->PerformEdit(slot, value); break;
            }
            return;
        }
        // The slot of the inner patch is the control index on the module that contains it.
        index = slot;
        module = patch->m_pParent;
    }
}

// The begin or end of a gesture on the control's parameter: through the shown sub-patch's
// controls while one is shown, else straight to the host's automation slot.
void SendEditEdge(CControl& control, EditKind kind)
{
    CParam* p = control.m_pParam;
    if (!p || !p->m_bHasControl) return;
    CEditHost* host = control.FindEditHost();
    if (!host) return;
    const int index = p->m_iAutomationIndex;
    // The walk checks the index and the server itself; the direct route has to do so here. The
    // 0.0f goes unused, as an edge sets no value.
    if (host->GetSubPatchLevel() > 0) {
        WalkSubPatch(kind, host->GetShownSubPatch(), index, host->GetEditServer(), 0.0f);
    } else if (index >= 0 && index < kAutomationSlots && host->GetEditServer()) {
        if (kind == kBegin)
            host->GetEditServer()->BeginEdit(index);
        else
            host->GetEditServer()->EndEdit(index);
    }
}

}   // namespace

// Each edge looks up the link and the shown sub-patch afresh, so begin and end reach the same slot
// only if neither changes in between.
void CControl::BeginEdit()
{
    SendEditEdge(*this, kBegin);
}

void CControl::EndEdit()
{
    SendEditEdge(*this, kEnd);
}

void SubPatchBeginEdit(CPatchMachine* module, int index, KServer_Interface* server)
{
    WalkSubPatch(kBegin, module, index, server, 0.0f);
}
void SubPatchEndEdit(CPatchMachine* module, int index, KServer_Interface* server)
{
    WalkSubPatch(kEnd, module, index, server, 0.0f);
}
// `value` is normalised: it is clamped to 0..1 and scaled to the control's own range.
void SubPatchPerformEdit(CPatchMachine* module, int index, KServer_Interface* server, float value)
{
    WalkSubPatch(kPerform, module, index, server, value);
}
