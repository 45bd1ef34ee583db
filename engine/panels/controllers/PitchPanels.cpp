// The panels of the pitch and phase controllers.
#include <cmath>
#include <cstdio>

#include "Param.h"
#include "Tables.h"
#include "modules/controllers/Frequency.h"
#include "modules/controllers/Phase.h"
#include "modules/controllers/Pitch.h"
#include "panels/controllers/ControllerPanels.h"

namespace {

// Knobs takes the first id and counts up from it, so the order of the bindings decides which
// parameter sits on which id.
constexpr auto kPhaseRows = Rows(
    Knobs(6001, {Bind<&CPhase::m_pPhase>, Bind<&CPhase::m_pFine>, Bind<&CPhase::m_pMod>, Bind<&CPhase::m_pPolarity>}),
    Switch(6151, "hq", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CPhase::m_pHQ>),
    Switch(6152, "neg", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CPhase::m_pNeg>));

// The item number is the voice mode the module plays.
constexpr const char* kVoiceModeItems[] = {"Mono", "Poly2", "Poly3", "Poly4", "Poly6",
                                           "Poly8", "Poly12", "Poly16", "Legato"};

// OnControlChange picks out 6001 and 6002 by number, so "Note" and "Octave" must keep these ids.
constexpr PanelRow kPitchRows[] = {
    Knob(6001, 0, Bind<&CPitch::m_pNote>).Stepped(),
    Knob(6002, 1, Bind<&CPitch::m_pOctave>).Stepped(),
    Knob(6003, 2, Bind<&CPitch::m_pTune>),
    Knob(6004, 3, Bind<&CPitch::m_pPorta>),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CPitch::m_pTrigger>),
    Combo(6021, "Mode", 9, kVoiceModeItems, At(kGridX0 | kGridCX, 84), At(kGridComboY), Bind<&CPitch::m_pMode>),
};

// "Freq" and "Fine" have to stay first: they become 6001 and 6002, the two ids whose edits are
// reported in hertz.
constexpr auto kFrequencyRows =
    Rows(Knobs(6001,
               {Bind<&CFrequency::m_pFreq>, Bind<&CFrequency::m_pFine>, Bind<&CFrequency::m_pScale>,
                Bind<&CFrequency::m_pPorta>}),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CFrequency::m_pTrigger>),
         Switch(6152, "snap", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CFrequency::m_pSnap>),
         Switch(6153, "aa", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CFrequency::m_pHQ>),
         Switch(6154, "neg", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CFrequency::m_pNeg>));

// The integer part of a stored value, bounded so that no value makes the conversion undefined.
int WholePart(float v)
{
    // Converting NaN or an infinity to int is undefined, so both count as 0; an infinity does not
    // reach the limits below.
    if (!std::isfinite(v)) return 0;
    // The limit also keeps the caller's note + 12 * octave inside an int, at 13 million at most.
    if (v > 1.0e6f) return 1000000;
    if (v < -1.0e6f) return -1000000;
    // The cast cuts toward zero: 9.7 gives 9 and -1.7 gives -1.
    return int(v);
}

}   // namespace

constexpr PanelSpec kPhasePanel = MakePanelSpec("Phase", 10, 6, 2, kPhaseRows);
constexpr PanelSpec kPitchPanel = MakePanelSpec("NotePitch", 10, 6, 2, kPitchRows);
constexpr PanelSpec kFrequencyPanel = MakePanelSpec("Frequency", 10, 6, 2, kFrequencyRows);

// Reports an edit of either knob as the note both make together: "Note" 9.7 with "Octave" 4 gives
// 9 + 48 = 57. Returns true only once the edit is reported.
bool CPitchComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6001 && id != 6002) return false;
    CPitch* m = dynamic_cast<CPitch*>(m_pMachine);
    if (!m || !m->m_pNote || !m->m_pOctave) return false;
    const int note = WholePart(m->m_pNote->m_fValue) + 12 * WholePart(m->m_pOctave->m_fValue);
    // A note below 0 has no name: the label alone.
    const char* name = GetNoteName(note);
    ReportParamEdit(true, control, "%s%s", FormatParamLabel(control, nullptr), name ? name : "");
    return true;
}

float CFrequencyComponent::Hertz(float freq, float fine, bool snap)
{
    // "Freq" spans 16 octaves around C2; snapped, it moves in semitones (192 over the range);
    // "Fine" adds up to a semitone either way.
    const float f = snap ? std::floor(192.0f * freq + 0.5f) / 192.0f : freq;
    // The middle of the range, 0.5, gives 65.41 Hz, 0 about 0.26 Hz and 1 about 16744 Hz. The fine
    // factor is 1/192, a semitone of the 16 octaves, and is added after the snapping, so "Fine"
    // still moves smoothly: snapped, 0.503 becomes 97/192, or 69.30 Hz.
    return 65.4064f * std::pow(2.0f, (f + fine * 0.0052083335f) * 16.0f - 8.0f);
}

// Either knob shows the frequency that both produce, followed by the value of the knob being
// moved.
bool CFrequencyComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6001 && id != 6002) return false;
    CFrequency* m = dynamic_cast<CFrequency*>(m_pMachine);
    CParam* p = control ? control->GetParam() : nullptr;
    if (!m || !p || !m->m_pFreq || !m->m_pFine || !m->m_pSnap) return false;
    char hz[32];
    std::snprintf(hz, sizeof hz, "%5.2fHz",
                  double(Hertz(m->m_pFreq->m_fValue, m->m_pFine->m_fValue, m->m_pSnap->m_fValue > 0.0f)));
    // The hertz text goes in through the label, and the parameter's own value follows, padded to
    // three places.
    ReportParamEdit(true, control, "%s%3d", FormatParamLabel(control, hz), p->GetValue());
    return true;
}
