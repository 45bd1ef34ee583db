// The panels of the modulators that play a drawn curve: "Shaper" (a transfer curve) and
// "Envelope" (a breakpoint envelope). Each shows its module's CEnvelopeContainer in an envelope
// display beside (or instead of) the standard part; the display's buttons report to the
// panel's OnCallback, and two bits of the display mode, kept by the box, choose the layout.
#include <cmath>
#include <cstdio>
#include <new>

#include "Containers.h"
#include "Machine.h"
#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "HostTiming.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Shaper.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

// The switches in the rows below use 6151 and 6152 too. They are told apart by the way they
// arrive: the display's buttons in OnCallback, the panel's switches in OnSwitchCommand.
constexpr uint32_t kLargeButtonId = kEditorButtonFirstId;   // 6151
constexpr uint32_t kSecondButtonId = kEditorButtonFirstId + 1;   // 6152: compact, or the lookup
// These constants are masks, not bit numbers. Bits 0 and 1 belong to the standard display's own
// mode, so the layout bits start at 4.
constexpr int kLookupBit = 4;   // "Shaper": bit 2 of the display mode
constexpr int kCompactBit = 4;   // "Envelope": bit 2
constexpr int kLargeBit = 8;   // both: bit 3

// Both lists are indexed by the curve type, 0 to 3, the same number that is stored in the
// container's m_iFlag. Their order must stay the same as each other's.
constexpr const char* kCurveItems[] = {"Linear", "Exp", "Cubic", "Hermite"};
constexpr const char* kCurveNames[] = {"Linear curve", "Exponential curve", "Cubic curve", "Hermite curve"};

// The knobs are numbered from 6001 in list order, so the slope is 6001 here. OnControlChange tests
// that number, and moving a knob in the list means changing it there.
constexpr auto kShaperRows = Rows(
    Knobs(6001,
          {Bind<&CShaper::m_pSlope>, Bind<&CShaper::m_pBias>, Bind<&CShaper::m_pSmooth>, Bind<&CShaper::m_pAmount>}),
    Combo(6021, "curve", 8, kCurveItems, At(kGridCX | kGridX0, 96), At(kGridComboY), Bind<&CShaper::m_pMode>),
    Switch(6151, "bipolar", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CShaper::m_pBipolar>),
    Switch(6152, "unity gain", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CShaper::m_pUnityGain>));

// The "Envelope" panel's normal layout. The two switches right of "trigger" and "bipolar" are
// captioned after the parameters they set.
constexpr auto kEnvelope2Rows =
    Rows(Knobs(6001,
               {Bind<&CEnvelope2::m_pAmp>, Bind<&CEnvelope2::m_pDuration>, Bind<&CEnvelope2::m_pSlope>,
                Bind<&CEnvelope2::m_pOffset>}),
         Combo(6021, "curve", 8, kCurveItems, At(kGridCX | kGridX0, 96), At(kGridComboY), Bind<&CEnvelope2::m_pCurve>),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CEnvelope2::m_pTrigger>),
         Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CEnvelope2::m_pBipolar>),
         Switch(6153, "inv", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CEnvelope2::m_pInv>),
         Switch(6154, "clk", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CEnvelope2::m_pClick>));

// The compact and large layouts hold the envelope display alone.
constexpr PanelLayout kEnvelope2Layouts[] = {PanelLayout{nullptr, 0}, PanelLayout{nullptr, 0}};

// A curve item as a whole number 0..3, or -1 (not a number, out of range).
int CurveItem(float item)
{
    // The range is tested before the cast because converting a float that does not fit an int is
    // undefined. 3.9 gives 3, while 4.0, -0.5 and NaN give -1.
    if (!std::isfinite(item) || item < 0.0f || item >= 4.0f) return -1;
    return int(item);
}

// The interpolation mode of a curve the module plays: the render reads it every block, so a
// change is an edit in the patch window's edit scope (none without a window).
void SetCurveType(CEditHost* host, CEnvelopeContainer& curve, int type)
{
    // Choosing the current type again opens no edit scope, so attaching a panel whose curve
    // already matches is not an edit.
    if (curve.m_iFlag == type) return;
    if (host) host->BeginPatchEdit();
    curve.m_iFlag = type;
    if (host) host->EndPatchEdit();
}

}   // namespace

// Both Shaper specs share the rows and differ only in width: 20 units hold the standard part and a
// display of 10, 40 units the same part and a display of 30.
constexpr PanelSpec kShaperPanel = MakePanelSpec("Shaper", 20, 6, 1, kShaperRows);
constexpr PanelSpec kShaperWidePanel = MakePanelSpec("Shaper", 40, 6, 1, kShaperRows);
constexpr PanelSpec kEnvelope2Panel =
    PanelSpec{"Envelope", 40, 6, 1, Layout(kEnvelope2Rows), kEnvelope2Layouts, 2, nullptr};

// ---------------------------------------------------------------------------------------
// The shared part.

CCurvePanel::CCurvePanel(const PanelSpec& spec) : CTablePanel(spec), m_pEnvelopeDisplay(nullptr) {}

CCurvePanel::~CCurvePanel()
{
    // The panel owns the envelope display and deletes it here, before each rebuild and in
    // MakeEnvelopeDisplay.
    delete m_pEnvelopeDisplay;
    m_pEnvelopeDisplay = nullptr;
}

void CCurvePanel::OnDisplayMode()
{
    if (!m_pDisplay) return;
    // Only bits 0 and 1 come from the standard display; the layout bits are kept. With mode 9
    // (large and 1) and the display at 2, the result is 8 | 2 = 10. The module receives the part
    // its own mask allows.
    m_iDisplayMode = (m_iDisplayMode & ~3) | (m_pDisplay->m_iMode & 3);
    if (m_pMachine) m_pMachine->m_iDisplayMode = m_iDisplayMode & m_pMachine->m_iModeMask;
    NotifyFrame(kFrameDisplayMode);
}

// Null as long as no envelope display exists, for example after a failed allocation, so callers
// test the result.
CEnvelopeControl* CCurvePanel::Editor() const
{
    return m_pEnvelopeDisplay ? m_pEnvelopeDisplay->m_pEnvelope : nullptr;
}

const char* CCurvePanel::CurveName(float item)
{
    const int i = CurveItem(item);
    return i >= 0 ? kCurveNames[i] : nullptr;
}

void CCurvePanel::MakeEnvelopeDisplay(int x, int y, int w, int h, bool sustainButton)
{
    // The old display goes first, so the panel never holds two. If the allocation fails the
    // pointer is null, and the panel goes on without a display.
    delete m_pEnvelopeDisplay;
    m_pEnvelopeDisplay = new (std::nothrow) CEnvelopeDisplay(x, y, w, h, 0, this, true, sustainButton);
}

// Reads the state from the frame the button shows, so it gives the state after a press once the
// button has changed its picture. An unknown id or a missing display counts as unlit.
bool CCurvePanel::ButtonLit(uint32_t id) const
{
    if (!m_pEnvelopeDisplay) return false;
    for (CSwitchControl* b : m_pEnvelopeDisplay->m_pButtons)
        if (b && b->m_uCommandId == id) return b->m_iFrame != 0;
    return false;
}

// Without a display this does nothing, so SetDisplayMode may run before CreatePanel. CreatePanel
// lights the buttons again once they exist.
void CCurvePanel::LightButton(uint32_t id, bool on)
{
    if (!m_pEnvelopeDisplay) return;
    for (CSwitchControl* b : m_pEnvelopeDisplay->m_pButtons)
        if (b && b->m_uCommandId == id) b->SetState(on ? 1 : 0);
}

// Carries a combo choice to three places: the text in the display, the type the editor uses and
// the type in the container the module plays. An item outside 0 to 3 changes none of them.
void CCurvePanel::ChooseCurve(float item)
{
    const int i = CurveItem(item);
    if (i < 0 || !m_pEnvelopeDisplay) return;
    m_pEnvelopeDisplay->SetText(kCurveNames[i]);
    if (CEnvelopeControl* e = Editor()) {
        e->m_iCurveType = i;
        // The container belongs to the module and is read while it plays, so its type changes only
        // through the edit scope.
        if (e->m_pContainer) SetCurveType(EditHost(), *e->m_pContainer, i);
        e->Redraw();
    }
}

void CCurvePanel::TakeSlope(const CParam* slope)
{
    CEnvelopeControl* e = Editor();
    if (!e || !slope) return;
    // The editor holds its own copy of the slope, which has to be refreshed whenever the knob
    // moves. A value that is not finite counts as 0.
    e->m_fCurveAmount = std::isfinite(slope->m_fValue) ? slope->m_fValue : 0.0f;
}

bool CCurvePanel::SwitchLit(int id) const
{
    // A dynamic_cast of a null pointer gives null, so a panel without that switch simply reports
    // it as unlit.
    CSwitch* s = dynamic_cast<CSwitch*>(ControlOf(id));
    return s && s->m_pButton && s->m_pButton->m_iFrame != 0;
}

// ---------------------------------------------------------------------------------------
// Shaper

CShaperComponent::CShaperComponent() : m_bLookup(0), m_bLarge(0) {}

// Splits the stored mode into the two flags that CreatePanel and PollMachine read. Mode 12, for
// example, is 8 + 4 and sets both large and lookup.
void CShaperComponent::SetDisplayMode(int mode)
{
    CTablePanel::SetDisplayMode(mode);
    m_bLookup = (mode & kLookupBit) ? 1 : 0;
    m_bLarge = (mode & kLargeBit) ? 1 : 0;
    LightButton(kLargeButtonId, m_bLarge != 0);
    LightButton(kSecondButtonId, m_bLookup != 0);
}

void CShaperComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    delete m_pEnvelopeDisplay;
    m_pEnvelopeDisplay = nullptr;
    // The spec has to be chosen before the base builds the panel, since the width depends on it.
    m_pSpec = m_bLarge ? &kShaperWidePanel : &kShaperPanel;
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = m_Grid;
    const int cells = m_bDisplayExpanded ? 7 : 5;
    // The display begins 10 units in, to the right of the standard part, and has no sustain
    // button. With a unit of 20 pixels it is 200 - X0 wide in the narrow panel and 600 - X0 in the
    // wide one; its height is 90 - Y0, or 130 - Y0 when expanded.
    MakeEnvelopeDisplay(10 * g.U - (3 * g.X0) / 4, g.Y0, (m_bLarge ? 30 : 10) * g.U - g.X0,
                        cells * g.U - g.Y0 - g.U / 2, false);
    LightButton(kLargeButtonId, m_bLarge != 0);
    LightButton(kSecondButtonId, m_bLookup != 0);
}

void CShaperComponent::AttachMachine()
{
    // The base goes first because SwitchLit below reads the picture of the bipolar switch, not the
    // parameter behind it.
    CTablePanel::AttachMachine();
    CShaper* m = dynamic_cast<CShaper*>(m_pMachine);
    if (!m) return;
    if (CEnvelopeControl* e = Editor()) {
        if (SwitchLit(6151)) e->m_bBipolar = true;
        e->m_bUnitless = true;   // the centre line: the zero point of a bipolar input
        e->m_bShowMarkers = false;
        // The editor works on the module's own curve, not on a copy, so the module must outlive
        // this link.
        e->m_pContainer = &m->m_Curve;
        e->Redraw();
        // The parameter decides over the type stored in the curve. A missing parameter gives -1
        // and leaves both types as they are.
        const int item = m->m_pMode ? CurveItem(std::floor(m->m_pMode->m_fValue)) : -1;
        if (item >= 0) {
            e->m_iCurveType = item;
            SetCurveType(EditHost(), m->m_Curve, item);
        }
        e->Redraw();
        TakeSlope(m->m_pSlope);
    }
    // The lookup button at the display's bottom edge.
    CSwitchControl* lookup = nullptr;
    if (m_pEnvelopeDisplay)
        for (CSwitchControl* b : m_pEnvelopeDisplay->m_pButtons)
            if (b && b->m_uCommandId == kSecondButtonId) lookup = b;
    if (lookup) {
        const int bh = lookup->m_rcClient.Height();
        // The difference of the two root offsets is the button's x within the display, so it moves
        // down without moving sideways.
        const int left = lookup->RootOffset().x - m_pEnvelopeDisplay->RootOffset().x;
        // A third of the space a grid unit leaves stays free below the button: with a unit of 20
        // and a height of 14 that is 2 pixels.
        const int top = m_pEnvelopeDisplay->m_iHeight - bh - (m_Grid.U - bh) / 3;
        lookup->MoveWindow(left, top, lookup->m_rcClient.Width(), bh);
    }
}

void CShaperComponent::PollMachine()
{
    if (!m_pEnvelopeDisplay) return;
    m_pEnvelopeDisplay->OnIdle();
    CShaper* m = dynamic_cast<CShaper*>(m_pMachine);
    if (CEnvelopeControl* e = Editor()) {
        // The input's last lookup position (written by the audio thread once per block).
        const float at = m ? m->m_fLookup : -1.0f;
        // The position is copied to a local first, so the value tested is the value passed on even
        // if the audio thread writes in between. With the lookup off, no module or a value that is
        // not finite, -1 is passed.
        e->SetPlayPosition(m_bLookup && std::isfinite(at) ? at : -1.0f, 0.0f);
    }
    m_pEnvelopeDisplay->Redraw();
}

bool CShaperComponent::OnControlChange(CControl* control, int id)
{
    CShaper* m = dynamic_cast<CShaper*>(m_pMachine);
    if (id == 6001 && m) {
        TakeSlope(m->m_pSlope);
        if (m_pEnvelopeDisplay) m_pEnvelopeDisplay->Redraw();
    }
    // The null test is needed: a null control would otherwise equal a combo that does not exist.
    if (control && control == ControlOf(6021)) {
        CParam* p = control->GetParam();
        if (p) ChooseCurve(std::floor(p->m_fValue));
    }
    return false;
}

void CShaperComponent::OnSwitchCommand(uint32_t id)
{
    if (!m_pEnvelopeDisplay) return;
    if (id == 6151) {
        // The flag follows the switch both ways, and the redraw shows the curve on its new range.
        if (CEnvelopeControl* e = Editor()) e->m_bBipolar = SwitchLit(6151);
        m_pEnvelopeDisplay->Redraw();
    }
    CTablePanel::OnSwitchCommand(id);
}

int CShaperComponent::OnCallback(int id, int value)
{
    if (uint32_t(id) == kLargeButtonId) {
        // The button has already changed when it reports, so its picture gives the new state and
        // the mode bit is set to match, not flipped.
        const bool on = ButtonLit(kLargeButtonId);
        m_iDisplayMode = on ? (m_iDisplayMode | kLargeBit) : (m_iDisplayMode & ~kLargeBit);
        m_bLarge = on ? 1 : 0;
        // The frame builds the panel again at the other width: nothing of this panel is
        // touched after the notification.
        NotifyFrame(kFrameDisplayMode);
        // The mode is announced first, so that the box holds the new large bit by the time the
        // panel is built again.
        NotifyFrame(kFrameRebuildPanel);
        return 1;
    }
    if (uint32_t(id) == kSecondButtonId) {
        const bool on = ButtonLit(kSecondButtonId);
        // The lookup changes no sizes, so the panel stays and only the mode is announced. Mode 1
        // becomes 5 when switched on and 1 again when switched off.
        m_iDisplayMode = on ? (m_iDisplayMode | kLookupBit) : (m_iDisplayMode & ~kLookupBit);
        m_bLookup = on ? 1 : 0;
        NotifyFrame(kFrameDisplayMode);
        if (m_pEnvelopeDisplay) m_pEnvelopeDisplay->SetText(on ? "Show Lookup: ON" : "Show Lookup: OFF");
        return 0;
    }
    return CTablePanel::OnCallback(id, value);
}

// ---------------------------------------------------------------------------------------
// Envelope

CEnvelope2Component::CEnvelope2Component() : m_bCompact(0), m_bLarge(0) {}

// Turns the duration knob v (0 to 1) and the multiplier power n into milliseconds and, given a
// buffer, a hint in brackets. A null text asks for the number alone, as AttachMachine does.
float CEnvelope2Component::FormatDuration(char* text, int size, float v, int n, bool sync, int sampleRate,
                                          float stepLength)
{
    if (!std::isfinite(v)) v = 0.0f;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    // The power is limited before it is used as a shift count, since a negative or too large shift
    // is undefined.
    n = n < 0 ? 0 : (n > CEnvelope2::kMultiplierCount - 1 ? CEnvelope2::kMultiplierCount - 1 : n);
    const double c = double(1 << n);
    const bool write = text && size > 0;
    if (!sync) {
        // The square gives short times more of the knob's travel. With v = 0.5 and n = 1 this is
        // 0.25 * 15000 * 2 = 7500 ms.
        const double ms = double(v) * double(v) * 15000.0 * c;
        if (write) std::snprintf(text, size_t(size), "(%1.1fms)", ms);
        return float(ms);
    }
    // The rate and step length as the main thread last saw them; an unset word counts as the
    // default, so nothing here divides by zero.
    const double R = sampleRate > 0 ? double(sampleRate) : double(kDefaultSampleRate);
    const double S = stepLength > 0.0f && std::isfinite(stepLength) ? double(stepLength)
                                                                      : double(DefaultStepLength(int(R), kDefaultTempo));
    const double B = 4.0 * S;   // a quarter note
    // The two halves meet at one quarter note at v = 0.5. Below it the length falls to B / 4c at v
    // = 0, above it rises to 4c * B at v = 1, where c is the multiplier. With c = 1 the range is a
    // quarter of B to four times B.
    const double f = v < 0.5f ? B / ((8.0 * c - 2.0) * (0.5 - double(v)) + 1.0)
                              : ((4.0 * c - 1.0) * (2.0 * double(v) - 1.0) + 1.0) * B;
    double b;
    if (f > B) {
        // Longer lengths are cut to whole quarter notes. With c = 1 and v = 0.75, f is 2.5 B and
        // becomes 2 B; at 48000 Hz with a step of 6000 samples the hint reads "(2.0x:1000ms)".
        b = std::floor(f / B) * B;
    } else {
        // Shorter lengths become a whole fraction of a quarter note by rounding the divisor up.
        // With c = 1 and v = 0.25 the divisor 2.5 becomes 3, and at the same rate and step the
        // hint reads "(1/3x:167ms)".
        double g = std::ceil(B / f);
        if (!(g >= 1.0)) g = 1.0;
        // The divisor is capped at 4c because a tiny rounding error at v = 0 could otherwise lift
        // it to 4c + 1.
        b = B / (g < 4.0 * c ? g : 4.0 * c);
    }
    const double ms = 1000.0 * b / R;
    const double ratio = b / B;
    if (write) {
        if (ratio >= 1.0)
            std::snprintf(text, size_t(size), "(%1.1fx:%3.0fms)", ratio, ms);
        else if (b > 1e-8)
            std::snprintf(text, size_t(size), "(1/%1.0fx:%3.0fms)", 1.0 / ratio, ms);
        else
            std::snprintf(text, size_t(size), "(1/oox)");
    }
    return float(ms);
}

void CEnvelope2Component::SetDisplayMode(int mode)
{
    CTablePanel::SetDisplayMode(mode);
    m_bCompact = (mode & kCompactBit) ? 1 : 0;
    m_bLarge = (mode & kLargeBit) ? 1 : 0;
    // The compact button shows bit 2 as it is; large overrides it without changing it.
    LightButton(kLargeButtonId, m_bLarge != 0);
    // This has to come before the next line, which overwrites the flag and would light the compact
    // button whenever large is on.
    LightButton(kSecondButtonId, m_bCompact != 0);
    // From here on the flag no longer mirrors bit 2 of the mode; code that needs the user's own
    // compact choice reads m_iDisplayMode.
    if (m_bLarge) m_bCompact = 1;
}

void CEnvelope2Component::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    delete m_pEnvelopeDisplay;
    m_pEnvelopeDisplay = nullptr;
    int layout = m_iForcedLayout;
    // A forced layout within the valid range wins over the mode bits. Otherwise large is tested
    // before compact, because large sets the compact flag as well.
    if (layout < kNormal || layout > kLarge) layout = m_bLarge ? kLarge : (m_bCompact ? kCompact : kNormal);
    m_iLayout = layout;
    // The window is created here and not by the base's CreatePanel, since the size depends on the
    // layout: 60, 30 or 40 units wide. The height is 17 for large; the others use heightBase less
    // one, plus two when the display is expanded.
    CreatePanelWindow(x, y, layout == kLarge ? 60 : (layout == kCompact ? 30 : 40),
                      layout == kLarge ? 17 : kEnvelope2Panel.heightBase + (m_bDisplayExpanded ? 2 : 0) - 1,
                      background, style, frame);
    // Compact and large: neither the standard display nor the level slider.
    CreateDisplay(layout == kNormal ? kEnvelope2Panel.displayStyle : -1);
    // The grid takes the height of the standard display, so it can only be worked out after
    // CreateDisplay; without that display the height is 0.
    m_Grid = PanelGrid::Current(m_pDisplay ? m_pDisplay->m_iHeight : 0, m_iPanelHeight);
    const PanelGrid& g = m_Grid;
    const int h = g.H + g.BY - g.r(1) - 2 * g.Y0;
    if (layout == kNormal)
        MakeEnvelopeDisplay(10 * g.U - (3 * g.X0) / 4, g.Y0, 30 * g.U - g.X0, h, true);
    else
        MakeEnvelopeDisplay(g.DX, g.Y0, (layout == kLarge ? 60 : 30) * g.U - 2 * g.DX, h, true);
    if (layout != kNormal && m_pEnvelopeDisplay) {
        // The editor draws on the surface sized for the largest displays, under its own overlay.
        if (CEnvelopeControl* e = Editor())
            if (CPixelBlock* surface = g_pResource ? g_pResource->ScratchBlock(2) : nullptr) e->m_pSurface = surface;
        m_pEnvelopeDisplay->m_pOverlayBitmap = SkinBitmapIfLoaded("Wave.Display.Post3");
        // The editor display paints its own overlay only if the skin's bitmap was found.
        m_pEnvelopeDisplay->m_bPaintsOverlay = m_pEnvelopeDisplay->m_pOverlayBitmap != nullptr;
    }
    const PanelLayout& l = GetLayout();
    // The compact and large layouts have no rows, so controls are made in the normal layout only.
    // Code that looks up a control must therefore accept null.
    for (int i = 0; i < l.count; i++)
        if (l.rows[i].made == PanelRowMade::Always) MakeControl(l.rows[i]);
    LightButton(kLargeButtonId, m_bLarge != 0);
    // Read from the mode, not from m_bCompact, which large forces on.
    LightButton(kSecondButtonId, (m_iDisplayMode & kCompactBit) != 0);
}

void CEnvelope2Component::AttachMachine()
{
    CTablePanel::AttachMachine();
    CEnvelope2* m = dynamic_cast<CEnvelope2*>(m_pMachine);
    if (!m || !m_pEnvelopeDisplay) return;
    const bool sustain = m->m_pSustain && m->m_pSustain->m_fValue > 0.0f;
    LightButton(kSustainButtonId, sustain);
    if (CEnvelopeControl* e = Editor()) {
        // The parameter is read here and not the switch, because the compact and large layouts
        // have no switch to read.
        if (m->m_pBipolar && m->m_pBipolar->m_fValue > 0.0f) e->m_bBipolar = true;
        e->m_bShowMarkers = sustain;
        e->m_pContainer = &m->m_Container;
        // The editor bends and names its curves as the module plays them.
        const int item = m->m_pCurve ? CurveItem(std::floor(m->m_pCurve->m_fValue)) : -1;
        if (item >= 0) e->m_iCurveType = item;
        TakeSlope(m->m_pSlope);
        e->Redraw();
        if (m->m_pDuration)
            e->m_fDuration = FormatDuration(nullptr, 0, m->m_pDuration->m_fValue, m->m_pDuration->m_iPower, false,
                                            g_iSampleRate, g_fStepLength);
    }
}

void CEnvelope2Component::PollMachine()
{
    if (!m_pEnvelopeDisplay) return;
    m_pEnvelopeDisplay->OnIdle();
    CEnvelope2* m = dynamic_cast<CEnvelope2*>(m_pMachine);
    CEnvelopeControl* e = Editor();
    if (m && e) {
        // Relaxed words the render writes on every frame; a marker may lag one block.
        const float at = m->m_fPosition, from = m->m_fRestartPosition;
        // As in the Shaper, the local copies make the tested value the one that is used. A
        // position that is not finite becomes -1, a restart position 0.
        e->SetPlayPosition(std::isfinite(at) ? at : -1.0f, 0.0f);
        e->SetStepPosition(m->m_iRestartCount, std::isfinite(from) ? from : 0.0f);
    }
    m_pEnvelopeDisplay->Redraw();
}

bool CEnvelope2Component::OnControlChange(CControl* control, int id)
{
    CEnvelope2* m = dynamic_cast<CEnvelope2*>(m_pMachine);
    // The numbers follow the knob order in kEnvelope2Rows: 6002 is the duration and 6003 the
    // slope.
    if (id == 6003 && m) {
        TakeSlope(m->m_pSlope);
        if (m_pEnvelopeDisplay) m_pEnvelopeDisplay->Redraw();
    } else if (id == 6002 && m && m->m_pDuration && control) {
        CParam* d = m->m_pDuration;
        char hint[64];
        const float ms = FormatDuration(hint, int(sizeof hint), d->m_fValue, d->m_iPower,
                                        (d->m_iFlags2 & CEnvelope2::kTempoSyncBit) != 0, g_iSampleRate, g_fStepLength);
        char label[96];
        // Puts the hint between the name and the value, as in "Duration:(7500.0ms)|". The hint has
        // at most 63 characters, so the label fits into 96.
        std::snprintf(label, sizeof label, "%s%s|", "Duration:", hint);
        ReportParamEdit(true, control, "%s%3d", label, d->GetValue());
        if (CEnvelopeControl* e = Editor()) e->m_fDuration = ms;
        // True says that the edit has been reported here, with the length in the text.
        return true;
    }
    if (control && control == ControlOf(6021)) {
        CParam* p = control->GetParam();
        if (p) ChooseCurve(std::floor(p->m_fValue));
    }
    return false;
}

void CEnvelope2Component::OnSwitchCommand(uint32_t id)
{
    if (!m_pEnvelopeDisplay) return;
    // Bipolar is 6152 in this panel, but 6151 in the Shaper.
    if (id == 6152) {
        if (CEnvelopeControl* e = Editor()) e->m_bBipolar = SwitchLit(6152);
        m_pEnvelopeDisplay->Redraw();
    }
    CTablePanel::OnSwitchCommand(id);
}

int CEnvelope2Component::OnCallback(int id, int value)
{
    if (uint32_t(id) == kLargeButtonId || uint32_t(id) == kSecondButtonId) {
        // The bit is flipped, so large keeps the compact choice: from mode 4, pressing large gives
        // 12, and pressing it again returns to 4 and the compact layout. Pressing compact while
        // large is on changes only what follows later.
        m_iDisplayMode ^= uint32_t(id) == kLargeButtonId ? kLargeBit : kCompactBit;
        // The frame builds the panel again in the other layout: nothing of this panel is
        // touched after the notification.
        NotifyFrame(kFrameDisplayMode);
        NotifyFrame(kFrameRebuildPanel);
        return 1;
    }
    if (uint32_t(id) == kSustainButtonId) {
        CEnvelope2* m = dynamic_cast<CEnvelope2*>(m_pMachine);
        if (!m || !m->m_pSustain || !m_pEnvelopeDisplay) return 0;
        // Written directly, without a report to the host.
        const float before = m->m_pSustain->m_fValue;
        m->m_pSustain->SetValue(ButtonLit(kSustainButtonId) ? 1.0f : 0.0f);
        // The patch counts as edited only if the stored value really changed.
        if (CEditHost* host = EditHost())
            if (m->m_pSustain->m_fValue != before) host->NotePatchEdited();
        // Read back from the parameter, so the markers and the text show what was stored and not
        // what the button shows.
        const bool on = m->m_pSustain->m_fValue > 0.0f;
        if (CEnvelopeControl* e = Editor()) e->m_bShowMarkers = on;
        m_pEnvelopeDisplay->SetText(on ? "Sustain ON" : "Sustain OFF");
        m_pEnvelopeDisplay->Redraw();
        return 0;
    }
    return CTablePanel::OnCallback(id, value);
}
