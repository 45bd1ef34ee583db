/*
 * Builds the panel that shows and edits a CNotePattern's pattern slots and keeps it in step with
 * the playing module. A constexpr table supplies knobs, switches and combos, while CreatePanel
 * makes the pattern display and the text buttons by hand. Button edits go through OnSwitchCommand,
 * and those from the display through OnDisplayCommand, which sorts them by the view shown.
 * PollMachine goes the other way, bringing slot changes, the play position and the progress of a
 * recording to the screen. The editor draws the module's own container, which the render uses too,
 * so changes to its content go inside the host's scopes.
 */
#include "panels/controllers/PatternPanel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Machine.h"
#include "MsgBox.h"
#include "Param.h"
#include "Tables.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/HostFile.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/controllers/Pattern.h"
#include "gui/SkinMetrics.h"
#include "panels/PatternOps.h"
#include "panels/controllers/MidiExport.h"

namespace {

constexpr int kSlots = kPatternCount;
constexpr int kTrailSteps = CEnvelopeControl::kMaxSteps;

// ---------------------------------------------------------------------------------------
// Layout: the note-pattern display right of the standard display, its button row under it.

int DisplayX(const PanelGrid& g)
{
    return 10 * g.U - (3 * g.X0) / 4;
}

int DisplayWidth(const PanelGrid& g)
{
    return 29 * g.U - g.X0;
}

int DisplayHeight(const PanelGrid& g)
{
    return g.H - 2 * g.Y0 - g.TBH + g.BY;
}

int ButtonY(const PanelGrid& g)
{
    return g.Y0 + DisplayHeight(g) + g.r(1);
}

// The button pitch, two and a half cells, and the small correction a(k) = (10 - k U) / 20
// (truncated toward zero) that the row subtracts between groups.
int Pitch(const PanelGrid& g)
{
    // The multiplication comes first, as U / 100 would lose the fraction in integers: 20 gives 50
    // and 15 gives 37.
    return g.U * 250 / 100;
}

int A(const PanelGrid& g, int k)
{
    return (10 - k * g.U) / 20;
}

// The offsets of the buttons from the display's x: o[1] .. o[8] of the row's groups.
struct ButtonOffsets {
    int o[9];
};

// Each offset builds on the one before, so a change to one moves the groups after it as well. With
// U = 20 and so P = 50: o[1] = 50 - 4 = 46, o[2] = 46 + 100 - 9 = 137, o[3] = 137 + 50 - 9 = 178.
// o[0] stays 0, for the button at the display's own x.
ButtonOffsets Offsets(const PanelGrid& g)
{
    const int P = Pitch(g);
    ButtonOffsets b{};
    b.o[1] = P + A(g, 5);
    b.o[2] = b.o[1] + 2 * P + A(g, 10);
    b.o[3] = b.o[2] + P + A(g, 10);
    b.o[4] = b.o[3] + 2 * P + A(g, 15);
    b.o[5] = b.o[4] + 2 * P + A(g, 15);
    b.o[6] = b.o[5] + P + A(g, 15);
    b.o[7] = b.o[6] + P + A(g, 10);
    b.o[8] = b.o[7] + P + A(g, 10);
    return b;
}

struct TextButtonPlace {
    uint32_t id;
    const char* label;
    int group;   // o[group] (0: none)
    int pitches;   // plus this many pitches
    int narrower;   // the width is the pitch less r(narrower)
    bool toggle;
};

// The position in this list is the K of ButtonRow and ButtonX, so a new entry also needs its
// ButtonRow<K>() in kPatternRows. CreatePanel goes through the list directly and finds the place
// in m_pSwitches by id.
constexpr TextButtonPlace kButtons[] = {
    {kPatternResetId, "Reset", 0, 0, 5, false},     {kPatternRandomId, "Random", 1, 0, 0, false},
    {kPatternLeftId, "Left", 1, 1, 10, false},      {kPatternRightId, "Right", 2, 0, 10, false},
    {kPatternMirrorId, "Mirror", 3, 0, 0, false},   {kPatternFlipId, "Flip", 3, 1, 15, false},
    {kPatternShuffleId, "Shuffle", 4, 0, 0, false}, {kPatternFillId, "Fill", 4, 1, 15, false},
    {kPatternTapId, "Tap", 5, 0, 15, true},         {kPatternCopyId, "Copy", 6, 0, 10, false},
    {kPatternPasteId, "Paste", 7, 0, 10, false},    {kPatternRecordId, "Record", 8, 0, 5, true},
};

// Button k of the row.
template <int K>
int ButtonX(const PanelGrid& g)
{
    return DisplayX(g) + Offsets(g).o[kButtons[K].group] + kButtons[K].pitches * Pitch(g);
}

// The text buttons are declared in the table (two cells, their nominal width) but made by the
// panel, in the widths of the row above, which whole cells do not give.
bool MadeByPanel(const CMachine*)
{
    return false;
}

template <int K>
constexpr PanelRow ButtonRow()
{
    // The row takes plain functions of the grid, so the button number has to be a template
    // argument.
    return TextButton(int(kButtons[K].id), kButtons[K].label, 2, At(0).Plus(&ButtonX<K>), At(0).Plus(&ButtonY))
        .If(&MadeByPanel);
}

int TempoX(const PanelGrid& g)
{
    return DisplayX(g) + Offsets(g).o[8] + Pitch(g) + A(g, 5) + g.r(5);
}

int TempoY(const PanelGrid& g)
{
    return ButtonY(g) + (g.TBH - g.r(1) - g.U / 2) / 2;
}

// The three small combos down the right edge.
int RightComboX(const PanelGrid& g)
{
    return 39 * g.U - g.X0;
}

template <int K>
int RightComboY(const PanelGrid& g)
{
    return g.Y0 + g.r(1) + K * g.U + K * (g.U / 4);
}

int ModeComboX(const PanelGrid& g)
{
    return g.X0 + g.CX + g.r(12) + g.r(84) + 1;
}

// Which of its two parameters a knob edits: the second while "Range" ("MinMax") is on.
int RangePick(const CMachine* m)
{
    const CNotePattern* p = dynamic_cast<const CNotePattern*>(m);
    return p && p->m_pRange && p->m_pRange->m_fValue > 0.0f ? 1 : 0;
}

constexpr const char* kTempoItems[] = {" 1/1",  " 1/2",  " 1/4", " 1/8",  " 1/16", " 3/8",
                                       " 3/16", " 1/6",  " 1/12", " 1/3", " 3/4",  " 1/32"};
constexpr const char* kSlotItems[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr const char* kOctItems[] = {"1", "2", "3", "4"};
constexpr const char* kModeItems[] = {"Off", "Off+Lgto", "AsPlayed", "Up", "Down", "Up/Down", "Down/Up"};

// The four knob pairs are listed again in BindKnobs, which rebinds them when 6154 is switched; the
// two lists have to agree.
constexpr PanelRow kPatternRows[] = {
    Knob(6001, 0, Bind<&CNotePattern::m_pNoteParam>).Pair(Bind<&CNotePattern::m_pStepTime>, RangePick),
    Knob(6002, 1, Bind<&CNotePattern::m_pOctave>).Pair(Bind<&CNotePattern::m_pVelocity>, RangePick),
    Knob(6003, 2, Bind<&CNotePattern::m_pPorta>).Pair(Bind<&CNotePattern::m_pMin>, RangePick),
    Knob(6004, 3, Bind<&CNotePattern::m_pSteps>).Pair(Bind<&CNotePattern::m_pMax>, RangePick),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CNotePattern::m_pTrigger>),
    Switch(6152, "loop", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CNotePattern::m_pLoop>),
    Switch(6153, "hold", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CNotePattern::m_pHold>),
    Switch(6154, "MinMax", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CNotePattern::m_pRange>),
    Combo(6021, "Tempo", -6, kTempoItems, At(0).Plus(TempoX), At(0).Plus(TempoY), Bind<&CNotePattern::m_pTempo>),
    Combo(6022, "Oct", 2, kOctItems, At(0).Plus(RightComboX), At(0).Plus(RightComboY<1>),
          Bind<&CNotePattern::m_pOct>),
    Combo(6023, "Ptn", 2, kSlotItems, At(0).Plus(RightComboX), At(0).Plus(RightComboY<0>),
          Bind<&CNotePattern::m_pPattern>),
    Combo(6024, "Arp", 2, kSlotItems, At(0).Plus(RightComboX), At(0).Plus(RightComboY<2>),
          Bind<&CNotePattern::m_pArp>),
    Combo(6025, "Arp Mode", 8, kModeItems, At(0).Plus(ModeComboX), At(kGridComboY), Bind<&CNotePattern::m_pMode>),
    ButtonRow<0>(), ButtonRow<1>(), ButtonRow<2>(), ButtonRow<3>(), ButtonRow<4>(),  ButtonRow<5>(),
    ButtonRow<6>(), ButtonRow<7>(), ButtonRow<8>(), ButtonRow<9>(), ButtonRow<10>(), ButtonRow<11>(),
};

// A value's whole part held to lo..hi; not a number: lo.
int WholeIn(float v, int lo, int hi)
{
    // The negated test also catches a NaN, which compares false with everything, before the cast
    // to int.
    if (!(v >= float(lo))) return lo;
    if (v >= float(hi)) return hi;
    return int(v);
}

int WholeIn(const CParam* p, int lo, int hi)
{
    return WholeIn(p ? p->m_fValue : float(lo), lo, hi);
}

// The panel's display: the base display hands every command of its buttons, status line and
// editor on by id; this one gives them to the pattern panel's handler directly (its ids
// 6151-6154 are not the panel's switches of the same numbers).
class CPatternDisplay : public CNotePatternDisplay {
public:
    CPatternDisplay(int x, int y, int width, int height, CNotePatternComponent* panel)
        : CNotePatternDisplay(x, y, width, height, kPatternDisplayId, panel), m_pPatternPanel(panel)
    {
    }

    int OnCallback(int id, int) override
    {
        // The editor sends its own command id; it is turned into the display's id, for which
        // OnDisplayCommand passes the auto-transpose flag on through OnCallback.
        if (m_pEditor && uint32_t(id) == m_pEditor->m_uCommandId) id = int(kPatternDisplayId);
        if (id != 0 && m_pPatternPanel) m_pPatternPanel->OnDisplayCommand(uint32_t(id));
        return 0;
    }

    CNotePatternComponent* m_pPatternPanel;
};

CSwitchControl* ButtonOf(CControl* c)
{
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    return s ? s->m_pButton : nullptr;
}

}   // namespace

const PanelSpec kPatternPanel = MakePanelSpec("Pattern", 40, 6, 2, kPatternRows);

BEGIN_MESSAGE_MAP(CNotePatternComponent, CStandardComponent)
END_MESSAGE_MAP()

CNotePatternComponent::CNotePatternComponent()
    : m_pPattern(nullptr), m_pModule(nullptr), m_iShownPattern(-1), m_iLastRecPos(0), m_iLastStep(0), m_iTrailLit(-1),
      m_iTrailCycles(0)
{
}

CNotePatternComponent::~CNotePatternComponent()
{
    // The display is owned here: CreatePanel makes it and deletes the former one before making
    // another.
    delete m_pPattern;
    m_pPattern = nullptr;
}

int CNotePatternComponent::PatternSlot(const CParam* pattern)
{
    return WholeIn(pattern, 0, kSlots - 1);
}

int CNotePatternComponent::StepCount(const CParam* steps)
{
    return WholeIn(steps, 1, 32);
}

// One to four octaves of twelve rows, plus one closing row: 0 gives 13 rows and 3 gives 49.
int CNotePatternComponent::GridRows(const CParam* oct)
{
    return 12 * (WholeIn(oct, 0, 3) + 1) + 1;
}

// Note 4 in octave 2 gives 4 + 24 = 28. The result is not held to the MIDI range and may be
// negative.
int CNotePatternComponent::BaseNote(const CParam* note, const CParam* octave)
{
    // Far beyond the parameters' ranges, so that a damaged value cannot overflow.
    return WholeIn(note, -1000, 1000) + 12 * WholeIn(octave, -1000, 1000);
}

CEnvelopeControl* CNotePatternComponent::Editor() const
{
    return m_pPattern ? m_pPattern->m_pEnvelope : nullptr;
}

bool CNotePatternComponent::ButtonLit(uint32_t id) const
{
    CSwitchControl* b = ButtonOf(ControlOf(int(id)));
    return b && b->m_iFrame != 0;
}

void CNotePatternComponent::LightButton(uint32_t id, bool on)
{
    if (CSwitchControl* b = ButtonOf(ControlOf(int(id)))) b->SetState(on ? 1 : 0);
}

void CNotePatternComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    delete m_pPattern;
    // Cleared at once so that Editor() gives null while the base builds the panel.
    m_pPattern = nullptr;
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = Grid();
    m_pPattern = new (std::nothrow) CPatternDisplay(DisplayX(g), g.Y0, DisplayWidth(g), DisplayHeight(g), this);
    const ButtonOffsets o = Offsets(g);
    const int x0 = DisplayX(g), P = Pitch(g);
    // The rows' ButtonX give the same places.
    CBitmapPicture* strip = SkinBitmap("Global.Textbutton.Background");
    for (const TextButtonPlace& b : kButtons) {
        // A reference into the switch array: whatever stands there is deleted first, so the panel
        // can be created again without leaking the old buttons.
        CControl*& slot = m_pSwitches[b.id - kSwitchBase];
        delete slot;
        const int bx = x0 + o.o[b.group] + b.pitches * P;
        // Tap and Record are the two that keep their state after a click; OnSwitchCommand reads it
        // to set the recording words.
        const int style = b.toggle ? SWITCH_TEXT : SWITCH_TEXT | SWITCH_MOMENTARY;
        slot = new (std::nothrow)
            CSwitch(b.label, bx, ButtonY(g), P - g.r(b.narrower), g.TBH, 0, style, strip, b.id, this);
    }
    // No slot is -1, so the next poll that finds a pattern shows it.
    m_iShownPattern = -1;
}

void CNotePatternComponent::BindKnobs()
{
    CNotePattern* m = m_pModule;
    if (!m) return;
    const int which = RangePick(m);
    CParam* const pairs[4][2] = {{m->m_pNoteParam, m->m_pStepTime},
                                 {m->m_pOctave, m->m_pVelocity},
                                 {m->m_pPorta, m->m_pMin},
                                 {m->m_pSteps, m->m_pMax}};
    for (int k = 0; k < 4; k++) {
        CControl* knob = ControlOf(6001 + k);
        if (!knob || !pairs[k][0] || !pairs[k][1]) continue;
        knob->SetParams2(which, pairs[k][0], pairs[k][1]);
        // The first two knobs are stepped only while they edit the note and the octave, not their
        // second parameters.
        if (k < 2) knob->SetStepped(which == 0);
    }
}

void CNotePatternComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    // Another kind of machine leaves m_pModule null, on which the other methods return early or do
    // without it.
    m_pModule = dynamic_cast<CNotePattern*>(m_pMachine);
    CNotePattern* m = m_pModule;
    if (!m) return;
    BindKnobs();
    // The LEDs keep their own captions ("MinMax" sets "Range").
    for (const PanelRow& row : kPatternRows)
        if (row.kind == PanelRowKind::Switch)
            if (CControl* s = ControlOf(row.id)) s->SetText(row.caption);
    // The play position is the render's: the trail starts where the first idle tick finds it.
    m_iLastStep = -1;
    CEnvelopeControl* e = Editor();
    if (!m_pPattern || !e) return;
    const int p = PatternSlot(m->m_pPattern);
    e->m_iNoteLevels = GridRows(m->m_pOct);
    e->m_iBaseNote = BaseNote(m->m_pNoteParam, m->m_pOctave);
    // The editor works on the module's own container, not a copy, so what is drawn and edited is
    // what plays.
    e->m_pContainer = m->PatternAt(p);
    e->Redraw();
    if (e->m_pContainer) {
        // The render writes the pattern's markers every block: the copy is taken with it held off.
        CEditHost* host = EditHost();
        if (host) host->BeginPatchRead();
        // This copy is what Paste falls back on while the clipboard is empty, which lets Paste
        // bring back the pattern as it was when the module was attached.
        CopyPatternContent(m_PanelCopy, *e->m_pContainer);
        if (host) host->EndPatchRead();
    }
    // Without a container, -1 makes PollMachine keep looking until the slot has a pattern.
    m_iShownPattern = e->m_pContainer ? p : -1;
    e->m_iSteps = StepCount(m->m_pSteps);
    const bool autoTranspose = m->m_pAutoTrans && m->m_pAutoTrans->m_fValue == 1.0f;
    m_pPattern->m_bAutoTranspose = autoTranspose ? 1 : 0;
    e->m_bUseScale = autoTranspose;
    const bool sustain = m->m_pSustain && m->m_pSustain->m_fValue == 1.0f;
    for (CSwitchControl* b : m_pPattern->m_pButtons)
        if (b && b->m_uCommandId == kSustainButtonId) b->SetState(sustain ? 1 : 0);
}

void CNotePatternComponent::ShowPattern(int p)
{
    CEnvelopeControl* e = Editor();
    if (!e || !m_pModule) return;
    e->m_pContainer = m_pModule->PatternAt(p);
    // For an empty slot the old number stays, so PollMachine sees a difference and shows the slot
    // once it has a pattern.
    if (e->m_pContainer) m_iShownPattern = p;
    e->Redraw();
    if (m_pPattern) m_pPattern->Redraw();
}

// Reads the parameters after their change and carries them into the editor. The note and octave
// knobs are the one case that reports the edit here, with the note name added, and the one that
// returns true.
bool CNotePatternComponent::OnControlChange(CControl* control, int id)
{
    CNotePattern* m = m_pModule;
    if (!m) return false;
    CEnvelopeControl* e = Editor();
    switch (id) {
    case 6022:
        if (e) e->m_iNoteLevels = GridRows(m->m_pOct);
        if (m_pPattern) m_pPattern->Redraw();
        return false;
    case 6023: ShowPattern(PatternSlot(m->m_pPattern)); return false;
    case 6001:
    case 6002: {
        // With the range switch on, these two knobs edit the step time and velocity parameters, so
        // there is no note to name.
        if (m->m_pRange && m->m_pRange->m_fValue == 1.0f) return false;
        const int n = BaseNote(m->m_pNoteParam, m->m_pOctave);
        // A note without a name (below 0) shows the label alone.
        const char* name = GetNoteName(n);
        ReportParamEdit(true, control, "%s%s", FormatParamLabel(control, nullptr), name ? name : "");
        if (e) e->m_iBaseNote = n;
        if (m_pPattern) m_pPattern->Redraw();
        return true;
    }
    case 6004:
        if (e) e->m_iSteps = StepCount(m->m_pSteps);
        if (m_pPattern) m_pPattern->Redraw();
        return false;
    default: return false;
    }
}

// Gives slot p a default pattern if it has none; an existing pattern is left alone. A failed
// allocation leaves the slot empty.
void CNotePatternComponent::MakeSlot(int p)
{
    CNotePattern* m = m_pModule;
    if (!m || p < 0 || p >= kSlots) return;
    // A voice clone plays its master's slots; only the master owns the table.
    if (m->m_ppPatterns && m->m_ppPatterns != m->m_pPatterns) return;
    CEditHost* host = EditHost();
    if (host) host->BeginPatchEdit();
    if (!m->m_pPatterns[p]) {
        CEnvelopeContainer* c = new (std::nothrow) CEnvelopeContainer;
        if (c) {
            CNotePattern::InitDefaultPattern(c);
            // Stored only once filled in, so the table does not hold a half-made pattern.
            m->m_pPatterns[p] = c;
        }
    }
    if (host) host->EndPatchEdit();
}

void CNotePatternComponent::OnComboCommand(uint32_t id)
{
    // The slot is made from the combo's value before the base handler runs, so that whatever that
    // handler sets off finds a pattern in it.
    if (id == 6023 && m_pModule)
        if (CControl* combo = ControlOf(6023)) MakeSlot(WholeIn(combo->GetValue(), 0, kSlots - 1));
    CTablePanel::OnComboCommand(id);
}

// Lights step k in the editor's trail and remembers it. A negative k, such as the -1 of a
// recording not yet followed, is ignored; one past the editor's steps is remembered but not drawn.
void CNotePatternComponent::MarkStep(int k)
{
    CEnvelopeControl* e = Editor();
    if (!e || k < 0 || k >= kTrailSteps) {
        if (k >= 0) m_iTrailLit = k;
        return;
    }
    // A step that is still the current one is not set to full again, so a tick during a long step
    // does not undo FadeTrail's work.
    if (k != m_iTrailLit) e->m_iStepHighlight[k] = 255;
    m_iTrailLit = k;
}

void CNotePatternComponent::SyncPlayPosition()
{
    CNotePattern* m = m_pModule;
    CEnvelopeControl* e = Editor();
    if (!m || !m_pPattern || !e) return;
    // The render's words, each read once (relaxed): the note activity, the loop count, the
    // step, the running switch and the position.
    static_assert(sizeof e->m_iKeyHighlight / sizeof e->m_iKeyHighlight[0] == 12, "a key per pitch class");
    for (int k = 0; k < 12; k++) e->m_iKeyHighlight[k] = m->m_aActivity[k];
    const int cycles = m->m_iCycles;
    // A new loop forgets the lit step, so a step that comes round again is lit afresh, even in a
    // pattern of one step.
    if (cycles != m_iTrailCycles) {
        m_iTrailLit = -1;
        m_iTrailCycles = cycles;
    }
    const int c = m->m_iStep;
    if (m->m_bRunning) {
        // On the first tick, or after the step has gone back, there is no run to fill in, so just
        // the current step is marked.
        if (m_iLastStep == -1 || c < m_iLastStep) {
            MarkStep(c);
        } else {
            // Every step passed since the last tick, at most the whole pattern.
            const int from = m_iLastStep < 0 ? 0 : m_iLastStep;
            // Moving from step 3 to 6 within a loop calls MarkStep for 3, 4, 5 and 6; 3 is still
            // the lit one and is passed over. A step beyond the trail is cut to kTrailSteps, which
            // MarkStep does not draw.
            const int to = c > kTrailSteps ? kTrailSteps : c;
            for (int k = from; k <= to; k++) MarkStep(k);
        }
    } else {
        m_iTrailLit = -1;
    }
    m_iLastStep = c;
    e->FadeTrail();
    e->m_iSteps = StepCount(m->m_pSteps);
    m_pPattern->OnIdle();
    const float pos = m->m_fPos;
    e->SetPlayPosition(std::isfinite(pos) ? pos : 1.0f, 0.0f);
    // The module keeps no marker of its own: at a new loop the marker takes the step playing.
    if (cycles != e->m_iOwnerStepMarks[1]) {
        e->m_iOwnerStepMarks[0] = c;
        e->m_iOwnerStepMarks[1] = cycles;
    }
    e->Redraw();
}

void CNotePatternComponent::StopModule(bool clearRecord)
{
    if (!m_pModule) return;
    const uint8_t request = uint8_t(CNotePattern::kStopPattern | (clearRecord ? CNotePattern::kStopClearRecord : 0));
    // The atomic OR adds to a request still waiting for the render, so a plain stop does not wipe
    // out an earlier one that also clears the record.
    m_pModule->m_bStopRequest.fetch_or(request);
}

// Carries the module's state to the screen. A slot changed elsewhere is shown first, and the play
// position then waits for the next call. Recording is followed only while one of its two flags is
// set and its position has moved.
void CNotePatternComponent::PollMachine()
{
    CNotePattern* m = m_pModule;
    CEnvelopeControl* e = Editor();
    if (!m_pPattern || !m || !e) return;
    const int p = PatternSlot(m->m_pPattern);
    if (p != m_iShownPattern && m->PatternAt(p)) {
        ShowPattern(p);
        return;
    }
    const bool tap = m->m_bLiveRecord != 0, record = m->m_bStepRecord != 0;
    SyncPlayPosition();
    if (!tap && !record) return;
    const int position = m->m_iRecPos;
    if (position == m_iLastRecPos) return;
    // The step marked is the one just left, not the new one; at -1 MarkStep does nothing.
    MarkStep(m_iLastRecPos);
    e->Redraw();
    m_iLastRecPos = position;
    if (position != -1) return;
    // The module ended the recording.
    if (tap) {
        LightButton(kPatternTapId, false);
        m->m_bLiveRecord = 0;
    }
    if (record) {
        LightButton(kPatternRecordId, false);
        m->m_bStepRecord = 0;
    }
    StopModule(false);
}

void CNotePatternComponent::OnSwitchCommand(uint32_t id)
{
    CEnvelopeControl* e = Editor();
    CEnvelopeContainer* c = e ? e->m_pContainer : nullptr;
    CNotePattern* m = m_pModule;
    if (m_pPattern && id >= kPatternResetId && id <= kPatternRecordId) {
        // The render reads the pattern and the recording words every block and writes the
        // pattern's markers: the buttons change them with it held off, inside the patch-edit
        // scope ("Copy", "Tap" and "Record" change nothing that is saved: no report).
        CEditHost* host = EditHost();
        const bool edits = id != kPatternCopyId && id != kPatternTapId && id != kPatternRecordId;
        if (host) {
            if (edits)
                host->BeginPatchEdit();
            else
                host->BeginPatchRead();
        }
        const int steps = StepCount(m ? m->m_pSteps : nullptr);
        if (c) {
            // The pattern operations below work between the two markers, so these are first set to
            // cover the steps in use.
            c->m_iMarker2 = steps;
            c->m_iMarker1 = 0;
        }
        CSwitchControl* button = ButtonOf(ControlOf(int(id)));
        // Shift held at the release turns the argument of Random and Shuffle from 1 to -1.
        const bool shift = button && (button->m_uReleaseFlags & kMouseShift);
        switch (id) {
        case kPatternResetId:
            if (c) ResetPattern(*c, 2, e->Levels());
            break;
        case kPatternRandomId:
            if (c) RandomizePattern(*c, shift ? -1 : 1);
            break;
        case kPatternLeftId:
            if (c) RotatePattern(*c, 1);
            break;
        case kPatternRightId:
            if (c) RotatePattern(*c, -1);
            break;
        case kPatternMirrorId:
            if (c) MirrorPattern(*c);
            break;
        case kPatternFlipId:
            if (c) FlipPattern(*c);
            break;
        case kPatternShuffleId:
            if (c) ShufflePattern(*c, shift ? -1 : 1);
            break;
        case kPatternFillId:
            if (c) FillPattern(*c);
            break;
        case kPatternCopyId:
            if (c) {
                // Both copies are refreshed; Paste takes the clipboard if it holds anything and
                // the panel's copy otherwise.
                CopyPatternContent(m_PanelCopy, *c);
                CopyPatternContent(PatternClipboard(), *c);
            }
            break;
        case kPatternPasteId:
            if (c) PastePattern(*c, PatternClipboard().m_iCount != 0 ? PatternClipboard() : m_PanelCopy);
            break;
        case kPatternTapId:
            if (m) {
                StopModule(false);
                SyncPlayPosition();
                // The -1 differs from the position 0 set next, so a poll that finds 0 sees a move,
                // marks nothing and takes 0 as the step to mark once it is left.
                m_iLastRecPos = -1;
                m->m_iRecPos = 0;
                m->m_bLiveRecord = ButtonLit(id) ? 1 : 0;
            }
            break;
        case kPatternRecordId:
            if (m) {
                StopModule(true);
                SyncPlayPosition();
                m->m_iRecPos = 0;
                m->m_bStepRecord = ButtonLit(id) ? 1 : 0;
            }
            break;
        default: break;
        }
        if (host) {
            if (edits)
                host->EndPatchEdit();
            else
                host->EndPatchRead();
        }
        m_pPattern->Redraw();
    }
    // The base handler comes before BindKnobs, which picks the parameters by the range parameter's
    // value and so needs the switch's change already stored.
    CTablePanel::OnSwitchCommand(id);
    if (id == 6154) {
        BindKnobs();
        if (m_pFrame) m_pFrame->InvalidateChildren();
        if (CComponent* canvas = dynamic_cast<CComponent*>(m_pInstrumentWindow)) canvas->InvalidateWires(false);
    }
}

int CNotePatternComponent::OnCallback(int id, int value)
{
    switch (uint32_t(id)) {
    case kPatternDisplayId:
        if (m_pModule && m_pModule->m_pAutoTrans && m_pPattern)
            m_pModule->m_pAutoTrans->SetValue(m_pPattern->m_bAutoTranspose ? 1.0f : 0.0f);
        return 1;
    case kSustainButtonId: {
        if (m_pModule && m_pModule->m_pSustain && m_pPattern) {
            bool on = false;
            for (CSwitchControl* b : m_pPattern->m_pButtons)
                if (b && b->m_uCommandId == kSustainButtonId) on = b->m_iFrame != 0;
            m_pModule->m_pSustain->SetValue(on ? 1.0f : 0.0f);
            m_pPattern->SetText(m_pModule->m_pSustain->m_fValue > 0.0f ? "Sustain ON" : "Sustain OFF");
        }
        if (m_pPattern) m_pPattern->Redraw();
        return 1;
    }
    default: return CTablePanel::OnCallback(id, value);
    }
}

// Handles what CPatternDisplay passes on. The view, slot and auto-transpose commands mean the same
// in either view and are dealt with first; the rest goes to the handler of the view shown.
void CNotePatternComponent::OnDisplayCommand(uint32_t id)
{
    CNotePatternDisplay* d = m_pPattern;
    if (!d) return;
    CEnvelopeControl* e = Editor();
    switch (id) {
    case kPatternDisplayId: OnCallback(int(id), 0); return;
    case kEditorButtonFirstId:
    case kEditorButtonFirstId + 1: {
        const int mode = int(id - kEditorButtonFirstId);
        d->SetView(mode);
        d->SetText(mode == 1 ? "Note Mask" : "Pattern");
        if (e) {
            e->m_iScaleMode = mode;
            e->Redraw();
        }
        return;
    }
    case kEditorButtonFirstId + 2:
    case kEditorButtonFirstId + 3: {
        if (m_pModule) {
            int v = PatternSlot(m_pModule->m_pPattern) + (id == kEditorButtonFirstId + 2 ? -1 : 1);
            v = v < 0 ? 0 : (v > kSlots - 1 ? kSlots - 1 : v);
            // Goes through combo 6023 instead of straight to the parameter, since it is that
            // combo's command that makes a missing slot.
            if (CControl* combo = ControlOf(6023)) combo->SetValueNotify(float(v));
        }
        // The two slot buttons hold no state of their own, so they are put back to 0 after each
        // press, even at the first or last slot.
        for (CSwitchControl* b : d->m_pButtons)
            if (b && (b->m_uCommandId == kEditorButtonFirstId + 2 || b->m_uCommandId == kEditorButtonFirstId + 3))
                b->SetState(0);
        return;
    }
    default: break;
    }
    // The two views share ids: kFirstMenuId turns the note mask up a semitone in one and loads
    // preset 0 in the other.
    if (d->m_iView == 1)
        OnNoteMaskCommand(id);
    else
        OnPatternCommand(id);
}

void CNotePatternComponent::OnNoteMaskCommand(uint32_t id)
{
    CNotePatternDisplay* d = m_pPattern;
    CEnvelopeControl* e = Editor();
    if (id == kEditorStatusId) {
        CTextControl* status = d->m_pStatus;
        if (!status || status->m_iMouseEvent != kTextMouseDown) return;
        // The box and its caption fill the last fourteen cells but the very last.
        const int g = SkinMetrics::DisplayGlyphWidth, n = d->StatusColumns(), x = status->m_ptMouse.x;
        // With glyphs 8 wide and 40 columns, the click counts between 200 and 312, both ends
        // excluded.
        if (g > 0 && x > g * (n - 15) && x < g * (n - 1)) {
            d->m_bAutoTranspose = d->m_bAutoTranspose ? 0 : 1;
            if (e) e->m_bUseScale = d->m_bAutoTranspose != 0;
            d->SetText("");
        }
        OnDisplayCommand(kPatternDisplayId);
        return;
    }
    CEnvelopeContainer* c = e ? e->m_pContainer : nullptr;
    if (!c) return;
    // Pitch class k is bit k + 1, so the twelve classes fill bits 1 to 12, the 0x1FFE used below.
    // The mask 0x156A, classes 0, 2, 4, 5, 7, 9 and 11, becomes 0x0AD6 one semitone up.
    const unsigned mask = c->m_iScaleMask;
    unsigned next;
    if (id == CEnvelopeControl::kFirstMenuId) {
        // Every allowed pitch class a semitone up, 11 coming round to 0.
        next = ((mask * 2) & 0x1FFEu) | ((mask >> 11) & 2u);
    } else if (id == CEnvelopeControl::kFirstMenuId + 1) {
        // The reverse, a semitone down: bit 1 comes round to bit 12, so 0x0002 becomes 0x1000.
        next = ((mask >> 1) & 0x1FFEu) | ((mask & 2u) << 11);
    } else if (id >= CEnvelopeControl::kFirstScaleId && id < CEnvelopeControl::kFirstScaleId + uint32_t(kScaleCount)) {
        next = g_uScaleMasks[id - CEnvelopeControl::kFirstScaleId];
    } else {
        return;
    }
    // The render reads the scale table every block: it changes inside the patch-edit scope.
    CEditHost* host = EditHost();
    if (host) host->BeginPatchEdit();
    c->m_iScaleMask = next;
    // Has to follow the new mask within the same scope, or the render could meet the new mask
    // beside the old table.
    c->UpdateScaleTable();
    if (host) host->EndPatchEdit();
    e->Redraw();
}

void CNotePatternComponent::OnPatternCommand(uint32_t id)
{
    CEnvelopeControl* e = Editor();
    CEnvelopeContainer* c = e ? e->m_pContainer : nullptr;
    if (!c) return;
    constexpr int kPresets = 40;
    const bool preset =
        id >= CEnvelopeControl::kFirstMenuId && id < CEnvelopeControl::kFirstMenuId + uint32_t(kPresets);
    const bool transpose = id == CEnvelopeControl::kNoteSemiUpId || id == CEnvelopeControl::kNoteSemiDownId;
    // Leaves before the edit scope is opened, since exporting changes nothing in the pattern.
    if (id == CEnvelopeControl::kExportMidiId) {
        ExportMidi();
        return;
    }
    if (!preset && !transpose) return;
    // The render reads the pattern and writes its markers: the change is made inside the
    // patch-edit scope.
    CEditHost* host = EditHost();
    if (host) host->BeginPatchEdit();
    if (preset) {
        c->SetPresetPattern(int(id - CEnvelopeControl::kFirstMenuId), false, e->Levels(), e->m_bBipolar);
    } else {
        // Over the steps in use, as the whole-pattern buttons.
        c->m_iMarker2 = StepCount(m_pModule ? m_pModule->m_pSteps : nullptr);
        c->m_iMarker1 = 0;
        TransposePatternNotes(*c, id == CEnvelopeControl::kNoteSemiUpId ? 1 : -1, e->Levels());
    }
    if (host) host->EndPatchEdit();
    e->Redraw();
}

// Only opens the dialog; the file is written when MidiFileChosen is called. The proposed name
// counts slots from 1, so slot 0 gives pattern1.mid.
void CNotePatternComponent::ExportMidi()
{
    CEnvelopeControl* e = Editor();
    CEnvelopeContainer* c = e ? e->m_pContainer : nullptr;
    CNotePattern* m = m_pModule;
    if (!c || !m) return;
    char name[32];
    std::snprintf(name, sizeof name, "pattern%d.mid", PatternSlot(m->m_pPattern) + 1);
    CHostFile::AskSave(m_pRoot, CHostFile::Make(MidiFileChosen, this), name, "mid", "Export MIDI");
}

void CNotePatternComponent::MidiFileChosen(CHostFile& dialog, bool chosen)
{
    // The cast gives null for a missing or different target, and nothing is written then or when
    // no file was chosen.
    if (CNotePatternComponent* self = dynamic_cast<CNotePatternComponent*>(dialog.m_pTarget))
        if (chosen) self->WriteShownPatternMidi(dialog.Path());
}

// Exports the pattern and settings as they stand when the file is chosen, not as they were when
// the dialog was opened.
void CNotePatternComponent::WriteShownPatternMidi(const char* path)
{
    CEnvelopeControl* e = Editor();
    CEnvelopeContainer* c = e ? e->m_pContainer : nullptr;
    CNotePattern* m = m_pModule;
    if (!c || !m) return;
    MidiPatternSettings s;
    s.steps = StepCount(m->m_pSteps);
    s.rows = e->Levels();
    // Note and octave are passed apart, since BuildPatternTrack multiplies the octave by 12
    // itself.
    s.note = WholeIn(m->m_pNoteParam, -1000, 1000);
    s.octave = WholeIn(m->m_pOctave, -1000, 1000);
    s.sustain = m->m_pSustain && m->m_pSustain->m_fValue > 0.0f;
    MidiTrackBuffer track;
    if (!BuildPatternTrack(*c, s, track) || !WriteMidiFile(track, path)) MsgBox(0, "Error writing MIDI file !");
}
