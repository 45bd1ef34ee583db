// The panels of the modulation effects: phaser, pitch shift, repeater and chorus.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Machine.h"
#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/SkinMetrics.h"
#include "modules/effects/Chorus.h"
#include "modules/effects/Phaser.h"
#include "modules/effects/PitchShift.h"
#include "modules/effects/Repeater.h"
#include "panels/VoiceWarning.h"
#include "panels/effects/EffectPanels.h"

namespace {

int LevelSliderX(const PanelGrid& g)
{
    return g.LevelSliderX();
}

constexpr const char* kStageItems[] = {"1 Stage",  "2 Stages", "3 Stages", "4 Stages",
                                       "5 Stages", "6 Stages", "7 Stages", "8 Stages"};

constexpr auto kPhaserRows =
    Rows(Knobs(6001,
               {Bind<&CPhaser::m_pLDelay>, Bind<&CPhaser::m_pRDelay>, Bind<&CPhaser::m_pAmount>,
                Bind<&CPhaser::m_pFeedback>}),
         Combo(6021, "type", 9, kStageItems, At(kGridCX | kGridX0, 91), At(kGridComboY), Bind<&CPhaser::m_pType>),
         Switch(6151, "InvPhase", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CPhaser::m_pAntiPhase>),
         Switch(6152, "Neg FB", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CPhaser::m_pNegFeedback>));

constexpr const char* kPitchShiftItems[] = {"2 stage"};

constexpr auto kPitchShiftRows = Rows(
    Knobs(6001,
          {Bind<&CPitchShift::m_pShift>, Bind<&CPitchShift::m_pDepth>, Bind<&CPitchShift::m_pAmount>,
           Bind<&CPitchShift::m_pFback>}),
    Combo(6021, "Type", 8, kPitchShiftItems, At(kGridCX | kGridX0, 91), At(kGridComboY), Bind<&CPitchShift::m_pType>));

constexpr auto kRepeaterRows =
    Rows(Knobs(6001,
               {Bind<&CRepeater::m_pInterval>, Bind<&CRepeater::m_pRepeat>, Bind<&CRepeater::m_pDelta>,
                Bind<&CRepeater::m_pAmount>}),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CRepeater::m_pSync>));

// ---------------------------------------------------------------------------------------
// Chorus: the places that depend on the advanced mode (A = 1 with "Adv" on).

// How far the two switch rows sit above BOTTOM and UPPER.
template <int A>
int ChorusLift(const PanelGrid& g)
{
    return g.U + g.U / 2 + (A ? g.r(8) : 0);
}
template <int A>
int MinusLift(const PanelGrid& g)
{
    return -ChorusLift<A>(g);
}
// The row of the two combos, below the knob rows; never above the foot of the lower switch
// row, whose captions the combos' labels would cover on a skin of larger cells.
template <int A>
int ChorusComboY(const PanelGrid& g)
{
    const int y = g.T + g.Y0 + g.r(16) + (g.U == 20 ? g.r(15) : g.r(10)) + (A ? g.r(6) : 0) +
        (2 + A) * (g.KY + g.KY0) + g.CY - 2;
    const int switchesEnd = g.BOTTOM - ChorusLift<A>(g) + g.SH;
    return y > switchesEnd ? y : switchesEnd;
}
// The slider column under the level slider: phase offset, then feedback delay.
int PhaseSliderY(const PanelGrid& g)
{
    return g.D + g.Y0 + g.KY0 + 2 * g.SLY + SkinMetrics::SliderHeight + g.r(6);
}
int FeedbackDelaySliderY(const PanelGrid& g)
{
    return g.D + g.Y0 + 3 * g.SLY + 2 * (g.KY0 + SkinMetrics::SliderHeight + g.r(6));
}

bool AdvancedChorus(const CMachine* m)
{
    return CChorusComponent::Advanced(m);
}

int ChorusLayout(const CMachine* m)
{
    return CChorusComponent::Advanced(m) ? 1 : 0;
}

constexpr const char* kWaveItems[] = {"Sine", "Tri", "Square", "Saw"};

template <int A>
constexpr PanelRow ChorusSwitch(int id, const char* label, int twentieths, uint32_t row, PanelParam p)
{
    return Switch(id, label, At(kGridSX | kGridX0, twentieths), At(row).Plus(MinusLift<A>), p);
}

// The rows of both modes, in the order they are made; the advanced ones are made (and bound)
// for an advanced module only.
template <int A>
struct ChorusRows {
    static constexpr auto rows = Rows(
        Knobs(6001,
              {Bind<&CChorus::m_pLDelay>, Bind<&CChorus::m_pRDelay>, Bind<&CChorus::m_pAmount>,
               Bind<&CChorus::m_pFback>, Bind<&CChorus::m_pDepth>, Bind<&CChorus::m_pSpread>, Bind<&CChorus::m_pRate>,
               Bind<&CChorus::m_pAmp>}),
        Knobs(6009, {Bind<&CChorus::m_pXFeed>, Bind<&CChorus::m_pWidth>, Bind<&CChorus::m_pLP>, Bind<&CChorus::m_pHP>},
              2)
            .If(AdvancedChorus),
        Combo(6021, "type", 9, kStageItems, At(kGridCX | kGridX0, 91, -10), At(0).Plus(ChorusComboY<A>),
              Bind<&CChorus::m_pType>),
        Slider(6172, At(0).Plus(LevelSliderX), At(0).Plus(PhaseSliderY), Bind<&CChorus::m_pPhase>),
        Combo(6022, "wave", 9, kWaveItems, At(kGridCX | kGridX0), At(0).Plus(ChorusComboY<A>),
              Bind<&CChorus::m_pWaveform>),
        ChorusSwitch<A>(6151, "Series", 0, kGridUpper, Bind<&CChorus::m_pSeries>),
        ChorusSwitch<A>(6152, "InvStereo", 0, kGridBottom, Bind<&CChorus::m_pAntiPhase>),
        ChorusSwitch<A>(6153, "Flt FB", 61, kGridBottom, Bind<&CChorus::m_pFltFB>),
        ChorusSwitch<A>(6154, "Flt CH", 61, kGridUpper, Bind<&CChorus::m_pFltCH>),
        ChorusSwitch<A>(6155, "Adv", 110, kGridUpper, Bind<&CChorus::m_pAdv>),
        ChorusSwitch<A>(6156, "Neg FB", 110, kGridBottom, Bind<&CChorus::m_pNegFB>),
        Slider(6173, At(0).Plus(LevelSliderX), At(0).Plus(FeedbackDelaySliderY), Bind<&CChorus::m_pFBD>)
            .If(AdvancedChorus));
};

// Without "Adv" the advanced rows are left out.
template <int N, int M>
constexpr PanelRows<N> WithoutAdvancedRows(const PanelRows<M>& all)
{
    PanelRows<N> out{};
    int n = 0;
    for (int i = 0; i < M; i++)
        if (all.row[i].made != PanelRowMade::If && n < N) out.row[n++] = all.row[i];
    return out;
}

constexpr int kChorusAdvancedRows = 5;
constexpr int kChorusPlainCount = ChorusRows<0>::rows.count - kChorusAdvancedRows;
constexpr PanelRows<kChorusPlainCount> kChorusPlain = WithoutAdvancedRows<kChorusPlainCount>(ChorusRows<0>::rows);

constexpr PanelLayout kChorusLayouts[] = {Layout(ChorusRows<1>::rows)};

constexpr PanelSpec ChorusSpec(int heightBase)
{
    return PanelSpec{"Chorus", 10, heightBase, 4, Layout(kChorusPlain), kChorusLayouts, 1, ChorusLayout};
}

// The first n characters of a text (n clamped to 0 ... size - 1) into a buffer of its own.
void CutInto(char* out, int size, const char* text, int n)
{
    if (size <= 0) return;
    if (n < 0) n = 0;
    if (n > size - 1) n = size - 1;
    std::snprintf(out, size_t(size), "%s", text ? text : "");
    const int len = int(std::strlen(out));
    if (n < len) out[n] = 0;
}

}   // namespace

constexpr PanelSpec kPhaserPanel = MakePanelSpec("Phaser", 10, 6, 4, kPhaserRows);
constexpr PanelSpec kPitchShiftPanel = MakePanelSpec("PitchShift", 10, 6, 4, kPitchShiftRows);
constexpr PanelSpec kRepeaterPanel = MakePanelSpec("Repeater", 10, 6, 4, kRepeaterRows);
constexpr PanelSpec kChorusPanel = ChorusSpec(10);
constexpr PanelSpec kChorusAdvancedPanel = ChorusSpec(13);

// ---------------------------------------------------------------------------------------
// Repeater

CRepeaterComponent::CRepeaterComponent()
{
    m_szLabel[0] = 0;
}

bool CRepeaterComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6001 && id != 6002) return false;
    CParam* p = control ? control->GetParam() : nullptr;
    if (!p) return false;
    const float v = std::isfinite(p->m_fValue) ? p->m_fValue : 0.0f;
    // The label keeps room for the number behind it.
    const int room = m_iStatusColumns - 5;
    if (id == 6001) {
        // The interval in beats: M * v of a bar of M beats, whole steps of 1/M beat with "Sync".
        float m = p->m_fDisplayMax;
        if (!std::isfinite(m) || m <= 0.0f) m = 1.0f;
        float b = m * m * v;
        CRepeater* r = dynamic_cast<CRepeater*>(m_pMachine);
        if (r && r->m_pSync && r->m_pSync->m_fValue > 0.0f) b = std::floor(b);
        char beats[64];
        std::snprintf(beats, sizeof beats, "%1.3fbeat", double(b / m));
        CutInto(m_szLabel, int(sizeof m_szLabel), FormatParamLabel(control, beats), room);
        ReportParamEdit(true, control, "%s%3d", m_szLabel, p->GetValue());
        return true;
    }
    const int count = int(v * 32.0f);
    CutInto(m_szLabel, int(sizeof m_szLabel), FormatParamLabel(control, nullptr), room);
    if (count == 32)
        ReportParamEdit(true, control, "%s%s", m_szLabel, "AUTO");
    else
        ReportParamEdit(true, control, "%s%4d", m_szLabel, count);
    return true;
}

// ---------------------------------------------------------------------------------------
// Chorus

CChorusComponent::CChorusComponent() : m_bVoiceWarning(0) {}

bool CChorusComponent::Advanced(const CMachine* m)
{
    const CChorus* c = dynamic_cast<const CChorus*>(m);
    return c && AdvancedOn(c->m_pAdv);
}

void CChorusComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    // The advanced layout is three cells taller.
    ChooseSpec(kChorusPanel, kChorusAdvancedPanel, ChorusLayout);
    CTablePanel::CreatePanel(x, y, background, style, frame);
    // The "Adv" LED reports straight to the panel's callback, which has the frame build the
    // panel again: the LED's own handling stops once the callback answers handled, so nothing
    // of the deleted switch is touched after.
    CSwitch* adv = dynamic_cast<CSwitch*>(ControlOf(6155));
    if (adv && adv->m_pButton) {
        adv->m_pButton->m_pOwner = nullptr;
        adv->m_pButton->m_pCallbackTarget = this;
        adv->m_pButton->m_uCommandId = 6155;
    }
}

void CChorusComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    m_bVoiceWarning = 0;
}

int CChorusComponent::OnCallback(int id, int value)
{
    if (id == 6155) {
        OnSwitchCommand(6155);
        // The frame deletes this panel and builds it again: nothing of it is touched after.
        NotifyFrame(kFrameRebuildPanel);
        return 1;
    }
    return CTablePanel::OnCallback(id, value);
}

void CChorusComponent::OnSwitchCommand(uint32_t id)
{
    // The panel's height is about to change: the canvas redraws its wires.
    if (id == 6155 && m_pFrame)
        if (CPulldownHost* canvas = dynamic_cast<CPulldownHost*>(m_pFrame->m_pParent)) canvas->InvalidateWires(false);
    CTablePanel::OnSwitchCommand(id);
    if (id != 6153 && id != 6154) return;
    // "Flt FB" and "Flt CH" exclude each other: the one just switched on wins, quietly.
    CChorus* c = dynamic_cast<CChorus*>(m_pMachine);
    if (!c || !c->m_pFltFB || !c->m_pFltCH) return;
    if (!(c->m_pFltFB->m_fValue > 0.0f && c->m_pFltCH->m_fValue > 0.0f)) return;
    const int other = id == 6153 ? 6154 : 6153;
    CParam* p = id == 6153 ? c->m_pFltCH : c->m_pFltFB;
    p->SetValue(0.0f);
    CSwitch* s = dynamic_cast<CSwitch*>(ControlOf(other));
    if (s && s->m_pButton) s->m_pButton->SetState(0);
}

void CChorusComponent::PollMachine()
{
    CChorus* c = dynamic_cast<CChorus*>(m_pMachine);
    PollVoiceWarning(m_pDisplay, m_bVoiceWarning, c && c->m_bTooManyVoices, int(CChorus::kModVoices));
}
