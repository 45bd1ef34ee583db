/*
 * Builds the composites as groups of child windows in a panel and keeps them in step with the
 * CParam they show. Binding runs from the SetParam family through Bind to the inner control and
 * then to AttachParam, which fits caption, artwork and indicator lights to the parameter. After
 * that OnIdle polls the parameter's change flags and repaints only what they call for. Clicks
 * travel the other way: child windows have no owner and call back into their composite, which
 * edits the patch or notifies the panel under its own command id.
 */
#include "gui/Composites.h"

#include <initializer_list>
#include <new>

#include "Param.h"
#include "gui/Bitmap.h"
#include "gui/Display.h"
#include "gui/KnobControls.h"
#include "gui/SkinMetrics.h"

namespace {

// A missing strip counts as a cell of size zero, so the layout sums below need no null checks of
// their own.
int CellWidth(CBitmapPicture* b)
{
    return b ? b->m_iCellPitch : 0;
}
int CellHeight(CBitmapPicture* b)
{
    return b ? b->m_iCellHeight : 0;
}

}   // namespace

// ---------------------------------------------------------------------------------------
// CModControl.

CModControl::CModControl(int x, int y, uint32_t id, CWindowPanel* panel, CWindowPanel*, CBitmapPicture* mainStrip)
    : m_pCaption(nullptr), m_pInner(nullptr), m_pModIndicator(nullptr), m_pLinkIndicator(nullptr),
      m_pMainStrip(mainStrip), m_iModDisplay(0), m_pAlternatives{}, m_iAlternativeCount(0)
{
    m_iX = x;
    m_iY = y;
    m_uCommandId = id;
    m_pParentWindow = panel;
    m_pSmallFont = SkinBitmap("Global.Font.Small");
    m_pModStrip = SkinBitmap("Global.Button.Led.Modulation");
    m_pLinkStrip = SkinBitmap("Global.Button.Led.Control");
    if (mainStrip) {
        // Without a main strip there is no width to centre the caption on, so none is made here.
        // CSlider passes null for that reason and creates its caption once it has picked its
        // strip.
        m_pCaption = new (std::nothrow) CTextControl(x + CellWidth(mainStrip) / 2, y, 0, m_pSmallFont, 0, panel);
        if (m_pCaption) m_pCaption->m_iUpperCaseOnly = SkinMetrics::TextProps[0];
    }
}

// Only the child windows are owned. The strips and the font come from the skin lookup and are left
// alone.
CModControl::~CModControl()
{
    delete m_pCaption;
    delete m_pInner;
    delete m_pModIndicator;
    delete m_pLinkIndicator;
}

void CModControl::SetParam(CParam* param)
{
    if (!param) return;   // a composite always shows a parameter
    Bind(param, nullptr, 0);
}

// Makes `param` the shown parameter. It must not be null, because AttachParam reads it at once;
// the callers check this. Null entries and the current parameter are dropped from `others`: with A
// current, the list {A, null, B} leaves {B} and a count of 1.
void CModControl::Bind(CParam* param, CParam* const* others, int count)
{
    m_pParam = param;
    if (m_pInner) m_pInner->SetParam(param);
    AttachParam(param);
    // The parameters bound besides the current one: their modulation wires end at this control
    // too.
    m_iAlternativeCount = 0;
    for (int i = 0; i < count && m_iAlternativeCount < kMaxAlternatives; i++)
        if (others[i] && others[i] != param) m_pAlternatives[m_iAlternativeCount++] = others[i];
    // Clears the tail so that no pointer from an earlier, longer binding stays behind.
    for (int i = m_iAlternativeCount; i < kMaxAlternatives; i++) m_pAlternatives[i] = nullptr;
}

// Any non-zero `which` selects p1, and the other parameter becomes the alternative. If the chosen
// one is null, the previous binding stays whole.
void CModControl::SetParams2(int which, CParam* p0, CParam* p1)
{
    CParam* p[2] = {p0, p1};
    const int k = which ? 1 : 0;
    if (!p[k]) return;
    CParam* others[1] = {p[1 - k]};
    Bind(p[k], others, 1);
}

namespace {

// The parameters of the list other than the chosen one, in order; their count.
int OthersThan(CParam* const* p, unsigned count, unsigned which, CParam** others)
{
    int n = 0;
    for (unsigned i = 0; i < count; i++)
        if (i != which) others[n++] = p[i];
    return n;
}

}   // namespace

void CModControl::SetParams3(unsigned which, CParam* p0, CParam* p1, CParam* p2)
{
    CParam* p[3] = {p0, p1, p2};
    // This check also protects `others`: it has room for all but one entry, and OthersThan would
    // fill one too many if `which` matched no index. With `which` 1 the alternatives are p0 and
    // p2.
    if (which > 2 || !p[which]) return;
    CParam* others[2];
    Bind(p[which], others, OthersThan(p, 3, which, others));
}

void CModControl::SetParams4(unsigned which, CParam* p0, CParam* p1, CParam* p2, CParam* p3)
{
    CParam* p[4] = {p0, p1, p2, p3};
    if (which > 3 || !p[which]) return;
    CParam* others[3];
    Bind(p[which], others, OthersThan(p, 4, which, others));
}

// The flag is kept on both objects, so IsStepped gives the same answer whether the composite or
// the inner control is asked.
void CModControl::SetStepped(bool stepped)
{
    m_bStepped = stepped;
    if (m_pInner) m_pInner->SetStepped(stepped);
}

float CModControl::GetValue()
{
    return m_pInner ? m_pInner->GetValue() : 0.0f;
}

void CModControl::SetValueNotify(float value)
{
    if (m_pInner) m_pInner->SetValueNotify(value);
}

bool CModControl::IsReleaseNotify()
{
    return m_pInner ? m_pInner->IsReleaseNotify() : false;
}

// Fits caption, artwork and lights to `p`, which must not be null. A parameter without a name
// removes the caption window altogether, and a later named one does not bring it back here.
void CModControl::AttachParam(CParam* p)
{
    const char* name = p->m_pszName ? p->m_pszName : "";
    if (!name[0]) {
        delete m_pCaption;
        m_pCaption = nullptr;
    } else if (m_pCaption) {
        m_pCaption->m_bStatusPending = false;
        m_pCaption->m_iAlignment = 1;
        m_pCaption->SetTextF("%s", name);
    }
    const bool target = (p->m_iFlags & kParamModulatable) != 0;
    // Zero must lie strictly inside the range: -1..1 is bipolar, while 0..1 and -1..0 are not.
    const bool bipolar = p->m_fMin < 0.0f && p->m_fMax > 0.0f;
    CBitmapPicture* scale = SkinBitmapIfLoaded("Global.Knob.Scale");
    if (target && scale && m_pInner) {
        CBitmapPicture* scaleBipolar = SkinBitmapIfLoaded("Global.Knob.Scale.Bipolar");
        // The ring is swapped only if it is one of the two standard scales, so a knob with another
        // overlay, or with none, keeps it. The null test in the second branch matters when the
        // skin has no bipolar scale: null would otherwise equal null and give a bare knob a ring.
        if (bipolar) {
            if (m_pInner->m_pOverlay == scale && scaleBipolar) m_pInner->m_pOverlay = scaleBipolar;
        } else if (m_pInner->m_pOverlay && m_pInner->m_pOverlay == scaleBipolar) {
            m_pInner->m_pOverlay = scale;
        }
    }
    if (target && bipolar && m_pInner && m_pInner->m_pBitmap &&
        m_pInner->m_pBitmap == SkinBitmapIfLoaded("Global.Slider")) {
        if (CBitmapPicture* b = SkinBitmapIfLoaded("Global.Slider.Bipolar")) m_pInner->m_pBitmap = b;
    }
    // The lights are made once, for the first bound parameter that is modulatable and does not
    // carry kParamLevel, and they survive later bindings.
    if (!m_pModIndicator && (p->m_iFlags & (kParamModulatable | kParamLevel)) == kParamModulatable) {
        const int u1 = LayoutUnit(1);
        const int half = CellWidth(m_pMainStrip) / 2;
        // x0 is the middle of the main strip plus the skin's offset; the lights go either side of
        // it, below caption and strip. With CellSize 70, u1 is 4 and the last term of the link
        // light's x is 2, so the modulation light ends 3 pixels left of x0 and the link light
        // starts 2 pixels right of it.
        const int x0 = m_iX + SkinMetrics::KnobSpacing[6] + half;
        const int y0 = m_iY + SkinMetrics::KnobSpacing[7] + SkinMetrics::SmallFontHeight + CellHeight(m_pMainStrip) + 1;
        m_pModIndicator = new (std::nothrow) CSwitchControl(x0 - CellWidth(m_pModStrip) - u1 + 1, y0, 0,
                                                            SWITCH_RIGHT_BUTTON, m_pModStrip, 6151, m_pParentWindow);
        m_pLinkIndicator = new (std::nothrow) CSwitchControl(x0 + u1 - (SkinMetrics::CellSize + 10) / 40, y0, 0,
                                                             SWITCH_RIGHT_BUTTON, m_pLinkStrip, 6152, m_pParentWindow);
        for (CSwitchControl* s : {m_pModIndicator, m_pLinkIndicator}) {
            if (!s) continue;
            // NotifyOwner prefers an owner to a callback target, so the owner must be null for
            // clicks to reach OnCallback. Sent to the panel, ids 6151 and 6152 would look like its
            // own switches. Input stays off until OnIdle finds something to remove.
            s->m_pCallbackTarget = this;
            s->m_pOwner = nullptr;
            s->m_bInputEnabled = false;
        }
    }
}

void CModControl::MarkIndicatorsDirty()
{
    if (m_pModIndicator) m_pModIndicator->m_bDirty = true;
    if (m_pLinkIndicator) m_pLinkIndicator->m_bDirty = true;
}

int CModControl::OnCallback(int id, int)
{
    return OnIndicator(id);
}

int CModControl::OnIndicator(int id)
{
    CSwitchControl* indicator = id == 6151 ? m_pModIndicator : id == 6152 ? m_pLinkIndicator : nullptr;
    // Frame 0 means the click has just turned the light off; in any other state there is nothing
    // to remove.
    if (!indicator || indicator->m_iFrame != 0) return 0;
    CParam* p = m_pInner ? m_pInner->m_pParam : nullptr;
    // Climbs from the panel to its frame and on to the window that holds the frame, which must
    // implement CEditHost for the edit to go ahead.
    CWnd* window = m_pParentWindow && m_pParentWindow->m_pParent ? m_pParentWindow->m_pParent->m_pParent : nullptr;
    CEditHost* host = window ? dynamic_cast<CEditHost*>(window) : nullptr;
    // Both are edits of the patch: only under the patch window's edit lock.
    if (!p || !host) return 0;
    host->BeginPatchEdit();
    if (id == 6151) {
        // Count, source slots and source names are cleared together before UpdateModBuffer, so
        // that it runs on a parameter with no sources left.
        p->m_iSourceCount = 0;
        for (int i = 0; i < kMaxModSources; i++) {
            p->m_pSources[i] = nullptr;
        }
        p->m_szSources.ClearAll();
        p->UpdateModBuffer(true);
    } else {
        // A slot of -1 fails the range checks of the automation code, and m_bChanged makes the
        // next OnIdle bring the lights up to date.
        p->m_iAutomationIndex = -1;
        p->m_bHasControl = 0;
        p->m_bChanged = 1;
    }
    host->EndPatchEdit();
    // The patch edit has ended by now; what follows only concerns the windows. For a removed link,
    // the inner control becomes the window's current control before the commands are dispatched.
    if (id == 6151) {
        indicator->m_bInputEnabled = false;
        if (CPulldownHost* canvas = dynamic_cast<CPulldownHost*>(window)) canvas->InvalidateWires(false);
    } else {
        if (CWindowPanel* w = dynamic_cast<CWindowPanel*>(window)) w->m_pCurrentControl = m_pInner;
        CCmdTarget::DispatchCommand(window, kCmdAssignNoSlot);
        CCmdTarget::DispatchCommand(window, kCmdRefreshControlPanel);
        indicator->m_bInputEnabled = false;
    }
    return 0;
}

// Idle poll of the inner control's parameter. m_bChanged reports a change of modulation or link
// and is cleared before it is acted on, so a change flagged during the work is seen on the next
// tick.
void CModControl::OnIdle()
{
    CControl* inner = m_pInner;
    CParam* p = inner ? inner->m_pParam : nullptr;
    if (!p) return;
    const bool changed = p->m_bChanged != 0;
    p->m_bChanged = 0;
    if (changed) {
        if (m_pModIndicator) {
            m_pModIndicator->SetState(p->m_bModulated ? 1 : 0);
            m_pModIndicator->m_bInputEnabled = p->m_bModulated != 0;
        }
        if (m_pLinkIndicator) {
            m_pLinkIndicator->SetState(p->m_bHasControl ? 1 : 0);
            m_pLinkIndicator->m_bInputEnabled = p->m_bHasControl != 0;
        }
        CWnd* window = m_pParentWindow && m_pParentWindow->m_pParent ? m_pParentWindow->m_pParent->m_pParent : nullptr;
        if (window) CCmdTarget::DispatchCommand(window, kCmdRefreshControlPanel);
    }
    // The global switch forces state 2 and overrides the parameter's own setting. The last state
    // is remembered so that only a transition repaints.
    const uint8_t state = g_iShowModulation ? 2 : p->m_bShowModulation;
    if (state != m_iModDisplay) {
        m_iModDisplay = state;
        inner->Redraw();
    }
    bool valueSet = false;
    // When m_bChanged was set, m_bValueChanged is left standing and is consumed on the next tick.
    if (!changed) {
        valueSet = p->m_bValueChanged != 0;
        p->m_bValueChanged = 0;
    }
    if ((changed || valueSet) && RefreshRequested(p)) {
        // m_bReleaseNotify is up only while Redraw runs, so code called from there can tell this
        // refresh from an ordinary repaint. m_bQuietRefresh suppresses that for a single refresh
        // and is then used up.
        if (!p->m_bQuietRefresh)
            inner->m_bReleaseNotify = true;
        else
            p->m_bQuietRefresh = 0;
        inner->Redraw();
        inner->m_bReleaseNotify = false;
        ClearRefreshRequest(p);
    }
    if (m_iModDisplay == 2 || SkinMetrics::HasKnobScale) inner->UpdateFromParam(p->m_fBaseValue);
}

// ---------------------------------------------------------------------------------------
// CKnob, CSlider.

CKnob::CKnob(int x, int y, uint32_t id, CWindowPanel* panel, CWindowPanel* owner)
    : CModControl(x, y + SkinMetrics::KnobSpacing[3], id, panel, owner, SkinBitmap("Global.Knob"))
{
    CBitmapPicture* ring = SkinBitmapIfLoaded("Global.Knob.Scale");
    // The base already received y plus KnobSpacing[3], so the same offset is added here to the
    // original y. With y 100, spacing 2, font height 8 and a LayoutUnit(1) of 4, the caption sits
    // at 102 and the knob at 114.
    CKnobControl* knob = new (std::nothrow)
        CKnobControl(x, y + SkinMetrics::SmallFontHeight + SkinMetrics::KnobSpacing[3] + LayoutUnit(1), nullptr,
                     m_pMainStrip, id, panel, owner, ring);
    if (knob) knob->m_pComposite = this;
    m_pInner = knob;
}

CKnobControl* CKnob::Knob() const
{
    // The cast holds because the constructor puts nothing but a CKnobControl, or null, into
    // m_pInner.
    return static_cast<CKnobControl*>(m_pInner);
}

CSlider::CSlider(int x, int y, uint32_t id, CWindowPanel* panel, CWindowPanel* owner, int style)
    : CModControl(x, y, id, panel, owner, nullptr)
{
    m_pMainStrip = SkinBitmap(style == 1 ? "Global.Slider.Small" : "Global.Slider");
    m_pCaption = new (std::nothrow) CTextControl(x + CellWidth(m_pMainStrip) / 2, y, 0, m_pSmallFont, 0, panel);
    CSliderControl* slider =
        new (std::nothrow) CSliderControl(x, y + CellHeight(m_pSmallFont) - 1, nullptr, m_pMainStrip, id, panel, owner);
    if (slider) slider->m_pComposite = this;
    m_pInner = slider;
}

CSliderControl* CSlider::Slider() const
{
    return static_cast<CSliderControl*>(m_pInner);
}

// ---------------------------------------------------------------------------------------
// CSwitch.

CSwitch::CSwitch(const char* label, int x, int y, int initial, int style, uint32_t id, CWindowPanel* panel)
    : m_pCaption(nullptr), m_pButton(nullptr)
{
    Init(label, x, y, initial, style, SkinBitmap("Global.Font.Small"), SkinBitmap("Global.Button.Led"), id, panel);
}

CSwitch::CSwitch(const char* label, int x, int y, int width, int height, int initial, int style, CBitmapPicture* strip,
                 uint32_t id, CWindowPanel* panel)
    : m_pCaption(nullptr), m_pButton(nullptr)
{
    // The size must be set before Init, which replaces a width or height of zero or less by the
    // strip's cell size for a text button.
    m_iWidth = width;
    m_iHeight = height;
    Init(label, x, y, initial, style, SkinBitmap("Global.Font.Small.Transparent"), strip, id, panel);
}

void CSwitch::Init(const char* label, int x, int y, int initial, int style, CBitmapPicture* font, CBitmapPicture* strip,
                   uint32_t id, CWindowPanel* panel)
{
    m_iX = x;
    m_iY = y;
    m_pFont = font;
    m_pStrip = strip;
    m_pParentWindow = panel;
    // A text button has its caption centred on top of it, so the caption must pass its mouse
    // events on to the button. With a strip cell 20 high, a LayoutUnit(2) of 4 and a font 8 high,
    // the caption is placed 8 pixels below y.
    if (style & SWITCH_TEXT) {
        if (m_iWidth <= 0) m_iWidth = CellWidth(strip);
        if (m_iHeight <= 0) m_iHeight = CellHeight(strip);
        m_pButton = new (std::nothrow)
            CSwitchControl(x, y, m_iWidth, m_iHeight, initial, style | SWITCH_FRAMED, strip, 6151, panel);
        m_pCaption = new (std::nothrow) CTextControl(
            x + m_iWidth / 2, y + (CellHeight(strip) + LayoutUnit(2) - CellHeight(font)) / 2, 0, font, 6031, panel);
        if (m_pCaption) {
            m_pCaption->m_iAlignment = 1;
            m_pCaption->SetTextF("%s", label ? label : "");
            m_pCaption->m_pCallbackTarget = this;
        }
    } else {
        m_pButton = new (std::nothrow) CSwitchControl(x, y, initial, style, strip, 6151, panel);
        m_pCaption = new (std::nothrow) CTextControl(
            x + SkinMetrics::SwitchSpacing[4] + SkinMetrics::SwitchSpacing[0],
            y + SkinMetrics::SwitchSpacing[5] + (CellHeight(strip) - CellHeight(font) + 1) / 2, 0, font, 6031, panel);
        if (m_pCaption) m_pCaption->SetTextF("%s", label ? label : "");
    }
    // The composite reports to the panel under `id`, while its button has the private id 6151 and
    // no owner, so the button's clicks arrive in OnCallback first.
    m_pOwner = panel;
    m_uCommandId = id;
    m_pCallbackTarget = nullptr;
    if (m_pButton) {
        m_pButton->m_pCallbackTarget = this;
        m_pButton->m_pOwner = nullptr;
        m_pButton->m_pBuddyWindow = m_pCaption;
    }
}

CSwitch::~CSwitch()
{
    delete m_pCaption;
    delete m_pButton;
}

void CSwitch::SetText(const char* text)
{
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    if (m_pCaption) m_pCaption->SetTextF("%s", text ? text : "");
}

void CSwitch::SetParam(CParam* param)
{
    m_pParam = param;
    // Null only drops the binding; caption and button keep their last look. Otherwise any non-zero
    // value, such as 0.5, shows as on.
    if (!param) return;
    if (m_pCaption) m_pCaption->SetTextF("%s", param->m_pszName ? param->m_pszName : "");
    if (m_pButton) m_pButton->SetState(param->m_fValue != 0.0f ? 1 : 0);
}

int CSwitch::OnCallback(int id, int)
{
    return OnCommand(id);
}

int CSwitch::OnCommand(int id)
{
    if (id == 6151) {
        // Id 0 makes NotifyOwner use the composite's own command id.
        NotifyOwner(0);
    } else if (id == 6031 && m_pCaption && m_pButton) {
        const CPoint p = m_pCaption->m_ptMouse;
        switch (m_pCaption->m_iMouseEvent) {
        case kTextMouseDown: m_pButton->Press(p); break;
        case kTextMouseUp: m_pButton->Release(p); break;
        case kTextDoubleClick:
            // A double click counts as one more press, except on a momentary button.
            if (!(m_pButton->m_iStyle & SWITCH_MOMENTARY)) m_pButton->Press(p);
            break;
        default: break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------

CTextControl* CreateDisplayStatusLine(CWindowPanel* display, int x, int y, int width, int chars, CBitmapPicture* font)
{
    const int g = SkinMetrics::DisplayGlyphWidth;
    // With width 300, buttons 60, glyphs 7 wide and CellSize 22, 240 / 7 gives 34, less 2 is 32
    // characters; h is 6 and the pixels left over are 300 - (60 + 224 + 12) = 4. A glyph width of
    // zero yields no characters instead of a division by zero.
    if (chars == 0) chars = g > 0 ? (width - SkinMetrics::DisplayButtonsWidth) / g - 2 : 0;
    if (chars < 0) chars = 0;
    const int h = LayoutUnit(5);
    int extra = width - (SkinMetrics::DisplayButtonsWidth + g * chars + 2 * h);
    if (extra < 0) extra = 0;
    return new (std::nothrow)
        CDisplayStatusText(x + h, y + LayoutUnit(3) - CellHeight(font), chars, font, 6030, display, extra);
}
