/*
 * Joins an on-screen piano and two knobs to the CKeyboard module they play. CreatePanel builds the
 * piano and the knobs, and AttachMachine binds the knobs to the module; a piano or knob that could
 * not be allocated stays null and is passed over. Keys travel one way, from the piano through
 * SendKey into the module's queue. Lit notes travel the other way: OnIdle collects what the render
 * has published and hands it to the piano when the list of notes differs from the last one shown.
 */
#include "panels/controllers/KeyboardPanel.h"

#include <cstring>
#include <new>

#include "Machine.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/PanelGrid.h"
#include "gui/SkinMetrics.h"
#include "modules/controllers/Keyboard.h"

namespace {

constexpr uint32_t kPitchbendKnob = 6001;
constexpr uint32_t kModwheelKnob = 6002;

int ClampIndex(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

}   // namespace

BEGIN_MESSAGE_MAP(CKeyboardComponent, CStandardComponent)
ON_COMMAND_RANGE(6001, 6019, CKeyboardComponent, OnKnobCommand)
END_MESSAGE_MAP()

CKeyboardComponent::CKeyboardComponent()
    : m_pKeyboard(nullptr), m_pKeyboardModule(nullptr), m_bKnobGuard(false), m_bIdleGuard(false), m_iKeysSent(0)
{
    // Zeroes match no collected list, whose last two entries are -1, so the first idle tick with a
    // piano hands it a list even when nothing sounds.
    std::memset(m_aShownNotes, 0, sizeof m_aShownNotes);
}

CKeyboardComponent::~CKeyboardComponent() = default;

const char* CKeyboardComponent::GetTypeName()
{
    return "Keyboard";
}

void CKeyboardComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    const int u = SkinMetrics::CellSize;
    const bool expanded = m_bDisplayExpanded;
    CreatePanelWindow(x, y, expanded ? 40 : 60, (expanded ? 8 : 9) - 1, background, style, frame);
    CreateDisplay(-1);

    const PanelGrid g = PanelGrid::Current(0, m_iPanelHeight);
    const int wd = (expanded ? 37 : 57) * u;
    const int hd = (expanded ? 6 : 7) * u;
    m_pKeyboard = new (std::nothrow) CKeyboardDisplay(g.DX, g.Y0, wd, hd, expanded,
                                                      (m_iDisplayMode & 0x1F) | 0x140, kDisplayId, this);
    m_pDisplay = m_pKeyboard;
    if (m_pKeyboard) {
        m_pKeyboard->m_pKeySink = this;
        const int glyph = SkinMetrics::DisplayGlyphWidth;
        if (CTextControl* status = m_pKeyboard->m_pStatus)
            if (glyph > 0) m_iStatusColumns = status->m_rcClient.Width() / glyph;
    }
    const int kx = wd + g.X0 + g.X0 / 2 + g.KX0;
    m_pKnobs[1] = new (std::nothrow) CKnob(kx, g.Y0, kPitchbendKnob, this, this);
    m_pKnobs[2] = new (std::nothrow) CKnob(kx, g.KY + g.Y0, kModwheelKnob, this, this);
}

void CKeyboardComponent::AttachMachine()
{
    // Null when the machine is of another type: the knobs then lose their parameters and SendKey
    // drops its keys.
    m_pKeyboardModule = dynamic_cast<CKeyboard*>(m_pMachine);
    std::memset(m_aShownNotes, 0, sizeof m_aShownNotes);
    m_iKeysSent = 0;
    CKeyboard* kb = m_pKeyboardModule;
    if (m_pKnobs[1]) m_pKnobs[1]->SetParam(kb ? kb->m_pPitchbend : nullptr);
    if (m_pKnobs[2]) m_pKnobs[2]->SetParam(kb ? kb->m_pModwheel : nullptr);
}

void CKeyboardComponent::SendKey(int entry)
{
    if (!m_pKeyboardModule) return;
    m_pKeyboardModule->QueueKey(entry);
    // The count stops at 2^30 instead of overflowing.
    if (m_iKeysSent < (1 << 30)) m_iKeysSent++;
}

void CKeyboardComponent::OnKnobCommand(uint32_t id)
{
    // A command that comes back in while one is being handled, such as one set off by recentring
    // the knob, is dropped.
    if (m_bKnobGuard) return;
    m_bKnobGuard = true;
    // Let go after a drag, the pitch bend goes back to the centre.
    if (id == kPitchbendKnob)
        if (CControl* knob = m_pKnobs[1])
            if (knob->IsReleaseNotify()) knob->SetValueNotify(0.0f);
    CStandardComponent::OnKnobCommand(id);
    m_bKnobGuard = false;
}

int CKeyboardComponent::CollectSounding(CKeyboard* module, int notes[kKeyboardSoundingList],
                                        int velocities[kKeyboardSoundingList])
{
    int n = 0;
    // The held notes of the module and of each voice clone as the render published them at the
    // end of their last blocks: words only, never the held lists or the clone list.
    const int voices = module ? ClampIndex(module->m_iShownVoices, 0, kMaxVoices) : 0;
    // Index 0 is the module itself and 1 to voices are its clones, hence the <=.
    for (int v = 0; module && v <= voices && n < kKeyboardSoundingMax; v++) {
        const int count = ClampIndex(module->m_aShownCount[v], 0, kKeyboardHeldMax);
        for (int i = 0; i < count && n < kKeyboardSoundingMax; i++) {
            // The note is in the low byte and the velocity above it: 0x643C is note 60 at velocity
            // 100.
            const int entry = module->m_aShownHeld[v][i];
            const int note = entry & 0xFF;
            if (note > 127) continue;
            notes[n] = note;
            velocities[n] = entry >> 8;
            n++;
        }
    }
    // The unused tail is filled so that OnIdle can compare whole lists byte for byte.
    for (int i = n; i < kKeyboardSoundingList; i++) notes[i] = velocities[i] = -1;
    return n;
}

void CKeyboardComponent::OnIdle()
{
    if (m_bIdleGuard) return;
    m_bIdleGuard = true;
    CStandardComponent::OnIdle();
    int notes[kKeyboardSoundingList], velocities[kKeyboardSoundingList];
    const int n = CollectSounding(m_pKeyboardModule, notes, velocities);
    if (m_pKeyboard && std::memcmp(notes, m_aShownNotes, sizeof notes) != 0) {
        m_pKeyboard->SetSoundingNotes(n, notes, velocities);
        m_pKeyboard->RefreshKeyboardStatus();
        std::memcpy(m_aShownNotes, notes, sizeof notes);
    }
    m_bIdleGuard = false;
}
