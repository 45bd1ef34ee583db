// The "Step" panel: the step sequencer's knobs and switches beside a step display that shows
// the pattern the module plays, ten text buttons under the display that edit that pattern as a
// whole, and the "Tempo" and "Ptn" combos beside them. The display's arrows step "Ptn"; its
// editor's menu lays preset patterns. Every tick follows "Pattern", marks the play position and
// lights the steps played since the last tick.
//
// The module plays the shown container on the audio thread: every edit of it (a button, a preset
// pattern from the display's menu, a new container in a slot) is one edit in the patch window's
// edit scope, which holds the render off for that edit; "Copy" only reads the pattern, in the
// read scope (nothing reported as changed).
#include <cmath>
#include <new>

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
#include "modules/modulators/Step.h"
#include "panels/PatternOps.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

enum : uint32_t {
    kPatternCombo = 6022,
    kArrowUp = kEditorButtonFirstId,   // 6151: the pattern before
    kArrowDown = kEditorButtonFirstId + 1,   // 6152: the pattern after
    kResetButton = 6158,
    kRandomButton = 6159,
    kLeftButton = 6160,
    kRightButton = 6161,
    kMirrorButton = 6162,
    kFlipButton = 6163,
    kShuffleButton = 6164,
    kFillButton = 6165,
    kCopyButton = 6166,
    kPasteButton = 6167,
};

// The step display's left edge: ten cells less three quarters of the spacing.
int DisplayLeft(const PanelGrid& g)
{
    return 10 * g.U - (3 * g.X0) / 4;
}

// Its height: the panel less the spacing above and below and the button row.
int DisplayHeight(const PanelGrid& g)
{
    return g.H + g.BY - 2 * g.Y0 - g.TBH;
}

// The button row: r(1) below the display.
int RowY(const PanelGrid& g)
{
    return DisplayHeight(g) + g.Y0 + g.r(1);
}

// The button pitch, and the x of the button groups from the display's left edge (the groups
// close up by a little less than the pitch: (10 - 5 U) / 20 and (10 - 10 U) / 20, truncated).
int Pitch(const PanelGrid& g)
{
    return g.U * 250 / 100;
}
int B1(const PanelGrid& g)
{
    return 6 * Pitch(g) + (10 - 5 * g.U) / 20;
}
int B2(const PanelGrid& g)
{
    return B1(g) + 2 * Pitch(g) + (10 - 5 * g.U) / 20;
}
int B3(const PanelGrid& g)
{
    return B2(g) + Pitch(g) + (10 - 10 * g.U) / 20;
}
// The combos' x, from the panel's left edge.
int B4(const PanelGrid& g)
{
    return DisplayLeft(g) + B3(g) + Pitch(g) + (10 - 10 * g.U) / 20 + g.r(2);
}

struct ButtonPlace {
    uint32_t id;
    const char* caption;
    int (*x)(const PanelGrid&);   // from the display's left edge
    int shorter;   // twentieths of a cell less than the pitch
};

template <int K>
int Pitches(const PanelGrid& g)
{
    return K * Pitch(g);
}
int AfterB1(const PanelGrid& g)
{
    return B1(g) + Pitch(g);
}

constexpr ButtonPlace kButtons[] = {
    {kResetButton, "Reset", &Pitches<0>, 0},   {kRandomButton, "Random", &Pitches<1>, 0},
    {kLeftButton, "Left", &Pitches<2>, 0},     {kRightButton, "Right", &Pitches<3>, 0},
    {kMirrorButton, "Mirror", &Pitches<4>, 0}, {kFlipButton, "Flip", &Pitches<5>, 5},
    {kShuffleButton, "Shuffle", &B1, 0},       {kFillButton, "Fill", &AfterB1, 5},
    {kCopyButton, "Copy", &B2, 10},            {kPasteButton, "Paste", &B3, 10},
};

template <int K>
int ButtonX(const PanelGrid& g)
{
    return DisplayLeft(g) + kButtons[K].x(g);
}
// The combos beside the buttons, a little lower than their middle; held inside the panel where
// a skin's menu is taller than that leaves room for.
int ComboY(const PanelGrid& g)
{
    const int y = RowY(g) + g.TBH / 2 - g.U / 4;
    const CBitmapPicture* font = SkinBitmap("Global.Pulldown.Font");
    const int text = font ? font->m_iCellHeight : 0;
    const int menu = g.U > 20 ? text + SkinMetrics::ComboBorder[1] + SkinMetrics::ComboBorder[3] : text + 4;
    const int lowest = g.H - menu;
    return y < lowest ? y : lowest;
}
int TempoX(const PanelGrid& g)
{
    return B4(g) + g.r(5);
}
int PatternX(const PanelGrid& g)
{
    return B4(g) + g.r(5) + g.r(80);
}

// The text buttons are rows of the table (bound to nothing, reporting their ids to the switch
// handler, at most three cells wide); the panel makes them itself, as their widths are not
// whole cells.
bool MadeByThePanel(const CMachine*)
{
    return false;
}
template <int K>
constexpr PanelRow Button()
{
    return TextButton(int(kButtons[K].id), kButtons[K].caption, 3, At(0).Plus(&ButtonX<K>), At(0).Plus(&RowY))
        .If(&MadeByThePanel);
}

constexpr const char* kPatternItems[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

// The switch bound to "Loop" is captioned after it.
constexpr auto kStepRows = Rows(
    Knobs(6001, {Bind<&CStep::m_pAmp>, Bind<&CStep::m_pSteptime>, Bind<&CStep::m_pSlope>}),
    Knob(6004, 3, Bind<&CStep::m_pSteps>).Stepped(),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CStep::m_pTrigger>),
    Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CStep::m_pBipolar>),
    Switch(6153, "loop", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CStep::m_pLoop>),
    Switch(6154, "inv", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CStep::m_pInv>),
    Switch(6155, "snap", At(kGridSX | kGridX0, 117), At(kGridUpper), Bind<&CStep::m_pSnap>),
    Switch(6156, "smooth", At(kGridSX | kGridX0, 88), At(kGridBottom), Bind<&CStep::m_pSmooth>),
    Switch(6157, "clk", At(kGridSX | kGridX0, 83), At(kGridUpper), Bind<&CStep::m_pClick>), Button<0>(), Button<1>(),
    Button<2>(), Button<3>(), Button<4>(), Button<5>(), Button<6>(), Button<7>(), Button<8>(), Button<9>(),
    Combo(6021, "Tempo", -6, CStep::kTempoLabels, At(0).Plus(&TempoX), At(0).Plus(&ComboY), Bind<&CStep::m_pTempo>),
    Combo(6022, "Ptn", -2, kPatternItems, At(0).Plus(&PatternX), At(0).Plus(&ComboY), Bind<&CStep::m_pPattern>));

bool Lit(CControl* c)
{
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    return s && s->m_pButton && s->m_pButton->m_iFrame != 0;
}

// The slope the editor draws with: (10 s)^2 for a positive s, else s (0 when it is no number).
float EditorSlope(const CParam* slope)
{
    const float s = slope && std::isfinite(slope->m_fValue) ? slope->m_fValue : 0.0f;
    return s > 0.0f ? (10.0f * s) * (10.0f * s) : s;
}

}   // namespace

constexpr PanelSpec kStepPanel = MakePanelSpec("Step", 40, 6, 1, kStepRows);

BEGIN_MESSAGE_MAP(CStepComponent, CStandardComponent)
END_MESSAGE_MAP()

CStepComponent::CStepComponent() : m_pStepDisplay(nullptr), m_iLastStep(0), m_iShownPattern(-1), m_Clipboard() {}

CStepComponent::~CStepComponent()
{
    delete m_pStepDisplay;
    m_pStepDisplay = nullptr;
}

CEnvelopeControl* CStepComponent::Editor() const
{
    return m_pStepDisplay ? m_pStepDisplay->m_pEnvelope : nullptr;
}

CStep* CStepComponent::Module() const
{
    return dynamic_cast<CStep*>(m_pMachine);
}

int CStepComponent::PatternSlot() const
{
    const CStep* m = Module();
    return m && m->m_pPattern ? ClampedIndex(m->m_pPattern->m_fValue, 0, CStep::kPatternSlots - 1) : 0;
}

int CStepComponent::StepCount() const
{
    const CStep* m = Module();
    return m && m->m_pSteps ? ClampedIndex(m->m_pSteps->m_fValue, 1, 32) : 1;
}

void CStepComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    delete m_pStepDisplay;
    m_pStepDisplay = nullptr;
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = m_Grid;
    m_pStepDisplay =
        new (std::nothrow) CStepDisplay(DisplayLeft(g), g.Y0, 30 * g.U - g.X0, DisplayHeight(g), 0, this);
    if (m_pStepDisplay) {
        // Its arrows and menu commands come to OnCallback, apart from the switches of the
        // same ids.
        m_pStepDisplay->m_pOwner = nullptr;
        m_pStepDisplay->m_pCallbackTarget = this;
    }
    // The text buttons at their pixel widths.
    const int w = Pitch(g);
    for (int k = 0; k < int(sizeof kButtons / sizeof kButtons[0]); k++) {
        const ButtonPlace& b = kButtons[k];
        CControl*& slot = m_pSwitches[b.id - kSwitchBase];
        if (slot) continue;
        slot = new (std::nothrow) CSwitch(b.caption, DisplayLeft(g) + b.x(g), RowY(g), w - g.r(b.shorter), g.TBH, 0,
                                          SWITCH_TEXT | SWITCH_MOMENTARY, SkinBitmap("Global.Textbutton.Background"),
                                          b.id, this);
    }
    m_iLastStep = 0;
    m_iShownPattern = -1;
}

void CStepComponent::ShowPattern(int p)
{
    CEnvelopeControl* e = Editor();
    CStep* m = Module();
    if (!e) return;
    e->m_pContainer = m ? m->Pattern(p) : nullptr;
}

void CStepComponent::TakeSlope()
{
    CEnvelopeControl* e = Editor();
    CStep* m = Module();
    if (!e || !m) return;
    e->m_fCurveAmount = EditorSlope(m->m_pSlope);
    e->m_fStepGate = m->m_pSteptime && std::isfinite(m->m_pSteptime->m_fValue) ? m->m_pSteptime->m_fValue : 0.0f;
}

void CStepComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    CStep* m = Module();
    if (!m) return;
    m_iLastStep = m->m_iSegment < 0 ? 0 : (m->m_iSegment > CStep::kPatternPoints ? CStep::kPatternPoints : m->m_iSegment);
    CEnvelopeControl* e = Editor();
    if (!e) return;
    if (Lit(ControlOf(6152))) e->m_bBipolar = true;
    e->m_bShowMarkers = false;
    e->m_bGlide = Lit(ControlOf(6156));
    e->m_iSteps = StepCount();
    ShowPattern(PatternSlot());
    e->Redraw();
    if (e->m_pContainer) CopyPatternContent(m_Clipboard, *e->m_pContainer);
    TakeSlope();
}

void CStepComponent::MakePattern(int p)
{
    CStep* m = Module();
    if (!m || p < 0 || p >= CStep::kPatternSlots || m->m_pPatterns[p]) return;
    // The render follows the slot pointers: a new container goes in while no block runs. The
    // lock nests, so an edit that holds it already keeps it after this one ends.
    CEditHost* host = EditHost();
    if (host) host->BeginPatchEdit();
    if (!m->m_pPatterns[p]) {
        CEnvelopeContainer* c = m->m_pSpare[p];
        m->m_pSpare[p] = nullptr;
        if (!c) c = new (std::nothrow) CEnvelopeContainer;
        if (c) {
            CStep::InitPattern(*c);
            m->m_pPatterns[p] = c;
        }
    }
    if (host) host->EndPatchEdit();
}

bool CStepComponent::OnControlChange(CControl* control, int id)
{
    CEnvelopeControl* e = Editor();
    if (id == 6002 || id == 6003 || id == 6004) {
        if (id == 6004 && e) e->m_iSteps = StepCount();
        if (id == 6002 || id == 6003) TakeSlope();
        if (m_pStepDisplay) m_pStepDisplay->Redraw();
    }
    if (control && control == ControlOf(int(kPatternCombo))) {
        ShowPattern(PatternSlot());
        if (e) e->Redraw();
        if (m_pStepDisplay) m_pStepDisplay->Redraw();
    }
    return false;
}

void CStepComponent::OnComboCommand(uint32_t id)
{
    if (id == kPatternCombo)
        if (CControl* combo = ControlOf(int(kPatternCombo)))
            MakePattern(ClampedIndex(combo->GetValue(), 0, CStep::kPatternSlots - 1));
    CTablePanel::OnComboCommand(id);
}

void CStepComponent::RunButton(uint32_t id)
{
    CEnvelopeControl* e = Editor();
    CEnvelopeContainer* c = e ? e->m_pContainer : nullptr;
    if (!c) return;
    CSwitch* button = dynamic_cast<CSwitch*>(ControlOf(int(id)));
    const bool shift = button && button->m_pButton && (button->m_pButton->m_uReleaseFlags & kMouseShift);
    CEditHost* host = EditHost();
    const bool readOnly = id == kCopyButton;
    if (host && readOnly)
        host->BeginPatchRead();
    else if (host)
        host->BeginPatchEdit();
    c->m_iMarker2 = StepCount();
    c->m_iMarker1 = 0;
    switch (id) {
    case kResetButton: ResetPattern(*c, 1, 0); break;
    case kRandomButton: RandomizePattern(*c, shift ? -1 : 1); break;
    case kLeftButton: RotatePattern(*c, 1); break;
    case kRightButton: RotatePattern(*c, -1); break;
    case kMirrorButton: MirrorPattern(*c); break;
    case kFlipButton: FlipPattern(*c); break;
    case kShuffleButton: ShufflePattern(*c, shift ? -1 : 1); break;
    case kFillButton: FillPattern(*c); break;
    case kCopyButton:
        CopyPatternContent(m_Clipboard, *c);
        CopyPatternContent(StepClipboard(), *c);
        break;
    case kPasteButton: PastePattern(*c, StepClipboard().m_iCount != 0 ? StepClipboard() : m_Clipboard); break;
    default: break;
    }
    if (host && readOnly)
        host->EndPatchRead();
    else if (host)
        host->EndPatchEdit();
    if (m_pStepDisplay) m_pStepDisplay->Redraw();
}

void CStepComponent::OnSwitchCommand(uint32_t id)
{
    if (!m_pStepDisplay) return;
    CEnvelopeControl* e = Editor();
    if (id == 6152) {
        if (e) e->m_bBipolar = Lit(ControlOf(6152));
        m_pStepDisplay->Redraw();
    } else if (id == 6156) {
        if (e) e->m_bGlide = Lit(ControlOf(6156));
        m_pStepDisplay->Redraw();
    } else if (id >= kResetButton && id <= kPasteButton) {
        RunButton(id);
    }
    CTablePanel::OnSwitchCommand(id);
}

int CStepComponent::OnCallback(int id, int value)
{
    const uint32_t cmd = uint32_t(id);
    if (cmd >= CEnvelopeControl::kFirstMenuId && cmd <= CEnvelopeControl::kLastMenuId) {
        CEnvelopeControl* e = Editor();
        if (e && e->m_pContainer) {
            // The editor's menu holds the edit scope already; the lock nests.
            CEditHost* host = EditHost();
            if (host) host->BeginPatchEdit();
            e->m_pContainer->SetPresetPattern(int(cmd - CEnvelopeControl::kFirstMenuId), true, 24, e->m_bBipolar);
            if (host) host->EndPatchEdit();
            e->Redraw();
        }
        return 0;
    }
    if (cmd == kArrowUp || cmd == kArrowDown) {
        CStep* m = Module();
        CControl* combo = ControlOf(int(kPatternCombo));
        if (m && combo) {
            int p = PatternSlot() + (cmd == kArrowUp ? -1 : 1);
            p = p < 0 ? 0 : (p > CStep::kPatternSlots - 1 ? CStep::kPatternSlots - 1 : p);
            // As the user's choice in "Ptn": the slot is made and shown, "Pattern" written.
            combo->SetValueNotify(float(p));
        }
        if (m_pStepDisplay)
            for (CSwitchControl* b : m_pStepDisplay->m_pButtons)
                if (b && (b->m_uCommandId == kArrowUp || b->m_uCommandId == kArrowDown)) b->SetState(0);
        return 0;
    }
    if (id == 0) return 0;   // the editor's own change: it is drawn already
    return CTablePanel::OnCallback(id, value);
}

void CStepComponent::PollMachine()
{
    if (!m_pStepDisplay) return;
    CStep* m = Module();
    CEnvelopeControl* e = Editor();
    if (!m || !e) {
        m_pStepDisplay->OnIdle();
        return;
    }
    // 1. Follow "Pattern" once its slot holds a pattern.
    const int p = PatternSlot();
    CEnvelopeContainer* c = m->Pattern(p);
    if (p != m_iShownPattern && c) {
        e->m_pContainer = c;
        e->Redraw();
        m_pStepDisplay->Redraw();
        m_iShownPattern = p;
    }
    // 2. The play marker and where its trail starts; written by the render once per block.
    const float at = m->m_fPosition, from = m->m_fRestartPosition;
    const int loops = m->m_iRestartCount;
    e->SetPlayPosition(std::isfinite(at) ? at : 1.0f, 0.0f);
    e->SetStepPosition(loops, std::isfinite(from) ? from : 0.0f);
    m_pStepDisplay->OnIdle();
    m_pStepDisplay->Redraw();
    // 3. The module changed the pattern (its grid).
    if (c && c->m_bChanged) {
        c->m_bChanged = 0;
        e->Redraw();
    }
    // 4. A new pass: the trail starts afresh.
    int& lastLit = e->m_iOwnerStepMarks[0];
    int& lastLoops = e->m_iOwnerStepMarks[1];
    if (loops != lastLoops) {
        lastLit = -1;
        lastLoops = loops;
    }
    // 5. Light the steps played since the last tick (64: stopped).
    int pos = m->m_iSegment;
    pos = pos < 0 ? 0 : (pos > CStep::kPatternPoints ? CStep::kPatternPoints : pos);
    const bool playing = std::isfinite(at) && at != 1.0f;
    int first = pos;
    if (playing && m_iLastStep >= 0 && pos >= m_iLastStep) first = m_iLastStep;
    for (int i = first; i <= pos; i++) {
        if (i < CEnvelopeControl::kMaxSteps && i != lastLit) e->m_iStepHighlight[i] = 255;
        lastLit = i;
    }
    // 6.
    m_iLastStep = pos;
    e->FadeTrail();
}
