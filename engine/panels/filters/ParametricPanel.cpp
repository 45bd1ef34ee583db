// The panel of the four-band parametric equaliser: the selected band on four knobs, its type in
// a combo, and the summed response of all bands in a filter plot whose handles drag a band's
// frequency, resonance or gain.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "HostTiming.h"
#include "Param.h"
#include "ParamKinds.h"
#include "Tables.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/FilterPlotControl.h"
#include "panels/filters/FilterPanels.h"

namespace {

// Shows one band of the equaliser at a time on the knobs while the plot draws the response of all
// four. The stored band selector decides which parameters the knobs, labels and hint line use, and
// BindBand carries a new choice to the knobs, switches and plot. Edits from a knob or the type
// combo lead to ComputeEQResponse, which designs each band again and fills the plot's section
// arrays. A drag in the plot runs the other way: it selects the band first, then writes the
// dragged values through the knobs or straight into the parameter.
enum : int {
    kFreqKnob = 6001,
    kResoKnob = 6002,
    kGainKnob = 6003,
    kOrderKnob = 6004,
    kTypeCombo = 6021,
    kFirstBandSwitch = 6151,
    kGainSwitch = 6155,
    kModSwitch = 6156,
    kPlotId = 9600,
};

constexpr int kBands = CParamEQ::kBands;
// Compared for exact equality in OnPlotDrag, and far outside the -1..1 that the gain is held to
// there.
constexpr float kUnchanged = -10.0f;   // a dragged value the drag left as it was
constexpr float kTwoPi = 6.2831855f;

// "Type" values whose band has no gain of its own: "Gain" sets key tracking instead.
bool TracksKeys(int type)
{
    return (type >= 1 && type <= 4) || type == 8;
}

// The "Gain" parameter as key tracking, 0..200 %, with the base key and octave as its options
// (as the resonant filters' "Kybd"), or as a gain of -24..+24 dB.
constexpr unsigned kKeyTrackFlags = kParamKnob | kParamStereoPair | kParamRangeIndex | kParamPower;
constexpr int kKeyTrackDisplay = kDisplayPercent;
constexpr float kKeyTrackShownMax = 200.0f;
constexpr unsigned kGainFlags = kParamKnob | kParamStereoPair;
constexpr int kGainDisplay = kDisplayDbFine | kDisplayMapped;
constexpr float kGainShownMax = 24.0f;

// The position in this list is the value of "Type"; DesignBand adds 1 to get the section's own
// type number, so "Peak" is 5 here and 6 there.
constexpr const char* kTypeItems[] = {"Off",  "Lowpass", "Highpass",  "Bandpass", "Notch",
                                      "Peak", "Lowshelf", "Highshelf", "Allpass"};

// The selected band of a stored selector, held to the four bands.
int BandOf(const CParamEQ* eq)
{
    // A missing module or selector counts as band 0, so callers can index the band arrays without
    // a further check.
    return eq && eq->m_pEditBand ? ClampedIndex(eq->m_pEditBand->m_fValue, 0, kBands - 1) : 0;
}

// The parameter of the selected band in one of the module's band arrays.
template <CParam* (CParamEQ::*Field)[kBands]>
CParam* OfBand(CMachine* m)
{
    // The band is looked up at each call, so the same row yields another parameter once the
    // selector has changed.
    CParamEQ* eq = dynamic_cast<CParamEQ*>(m);
    return eq ? (eq->*Field)[BandOf(eq)] : nullptr;
}

// Knob 6003 edits "Mod" while "GainMod" is not 0.
int ModPicked(const CMachine* m)
{
    const CParamEQ* eq = dynamic_cast<const CParamEQ*>(m);
    return eq && eq->m_pGainMod && eq->m_pGainMod->m_fValue != 0.0f ? 1 : 0;
}

// The band and Gain/Mod switches have no parameter in their rows; OnSwitchCommand of this class
// does their work.
constexpr PanelRow kParametricRows[] = {
    Knob(kFreqKnob, 0, &OfBand<&CParamEQ::m_pFreq>),
    Knob(kResoKnob, 1, &OfBand<&CParamEQ::m_pReso>),
    Knob(kGainKnob, 2, &OfBand<&CParamEQ::m_pGain>).Pair(&OfBand<&CParamEQ::m_pMod>, &ModPicked),
    Knob(kOrderKnob, 3, &OfBand<&CParamEQ::m_pOrder>),
    Combo(kTypeCombo, "Mode", 9, kTypeItems, At(kGridCX | kGridX0, 84), At(kGridComboY),
          &OfBand<&CParamEQ::m_pType>),
    Switch(6151, "1", At(kGridSX | kGridX0), At(kGridUpper), nullptr),
    Switch(6152, "2", At(kGridSX | kGridX0, 20), At(kGridUpper), nullptr),
    Switch(6153, "3", At(kGridSX | kGridX0), At(kGridBottom), nullptr),
    Switch(6154, "4", At(kGridSX | kGridX0, 20), At(kGridBottom), nullptr),
    Switch(kGainSwitch, "Gain", At(kGridSX | kGridX0, 43), At(kGridUpper), nullptr),
    Switch(kModSwitch, "Mod", At(kGridSX | kGridX0, 43), At(kGridBottom), nullptr),
};

void SetLit(CControl* c, bool on)
{
    // The cast turns a null control into a null switch, so callers may pass the result of
    // ControlOf unchecked.
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    if (s && s->m_pButton) s->m_pButton->SetState(on ? 1 : 0);
}

bool IsLit(CControl* c)
{
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    return s && s->m_pButton && s->m_pButton->m_iFrame != 0;
}

float ValueOf(const CParam* p, bool right)
{
    if (!p) return 0.0f;
    return right ? p->m_fValue2 : p->m_fValue;
}

// A parameter edited apart on two channels whose right value differs from its left.
bool SplitDiffers(const CParam* p)
{
    // Both conditions matter: a second value without the split flag does not count, and neither
    // does a split whose two sides are equal.
    return p && (p->m_iFlags & kParamSplit) && p->m_fValue2 != p->m_fValue;
}

bool FiniteSection(const CParamEQ::Section& s)
{
    return std::isfinite(s.b0) && std::isfinite(s.b1) && std::isfinite(s.b2) && std::isfinite(s.c1) &&
        std::isfinite(s.c2);
}

// A value times 127 as a whole number for the hint line, held where "%3d" stays short.
int Times127(float v)
{
    // Full scale 1.0 shows as 127. The limits also bound the length of the number in the fixed
    // hint buffer.
    return ClampedIndex(127.0f * v, -9999, 9999);
}

}   // namespace

constexpr PanelSpec kParametricPanel = MakePanelSpec("Parametric", 40, 6, 3, kParametricRows);

BEGIN_MESSAGE_MAP(CParamEQComponent, CStandardComponent)
ON_COMMAND(9600, CParamEQComponent, OnPlotDrag)
END_MESSAGE_MAP()

CParamEQComponent::CParamEQComponent() : m_pPlotDisplay(nullptr), m_bAttached(false) {}

CParamEQComponent::~CParamEQComponent()
{
    // The panel owns the plot display, which is created apart from the table's rows and so has to
    // be freed here.
    delete m_pPlotDisplay;
    m_pPlotDisplay = nullptr;
}

CParamEQ* CParamEQComponent::Equaliser() const
{
    return dynamic_cast<CParamEQ*>(m_pMachine);
}

int CParamEQComponent::SelectedBand() const
{
    return BandOf(Equaliser());
}

bool CParamEQComponent::ModChosen() const
{
    return ModPicked(Equaliser()) != 0;
}

float CParamEQComponent::DesignRate()
{
    // A rate of zero or less falls back to the default, which keeps the division in DesignBand
    // meaningful.
    return float(g_iSampleRate2 > 0 ? g_iSampleRate2 : kDefaultSampleRate);
}

bool CParamEQComponent::DesignBand(float type, float freq, float reso, float gain, float order, float rate,
                                   CParamEQ::Section* out)
{
    CParamEQ::Section& s = *out;
    std::memset(&s, 0, sizeof s);
    // "Off" is 0 in the parameter and 1 in the section, so the test below ends the design before
    // any coefficient is computed.
    s.type = ClampedIndex(type, 0, 8) + 1;
    if (s.type <= CParamEQ::kOff) return false;
    s.freq = CParamEQ::PositionToHz(freq);
    // A is the square root of the linear gain, as usual in biquad design: gain 1 gives 10^0.6,
    // about 3.98, whose square is +24 dB, the top of the displayed range. The floor also catches a
    // gain that is not a number, because the comparison is then false.
    const float A = std::pow(10.0f, 0.6f * gain);
    s.A = A > 1e-7f ? A : 1e-7f;
    // The module holds the order to 0..1 before it counts the stages.
    const float o = order > 0.0f ? (order < 1.0f ? order : 1.0f) : 0.0f;
    // Order 0.5 becomes 1.5, which ComputeEQResponse turns into 2.5 stages.
    s.orderExp = 3.0f * o;
    const float q0 = s.type == CParamEQ::kPeak ? 0.404f : 0.707f;
    // The cube gives fine control at low settings: for a lowpass, reso 0.5 gives 1.5 + 0.707 =
    // 2.207 and reso 1 gives 12.707. A peak band starts from 0.404 instead.
    const float Q = 12.0f * reso * reso * reso + q0;
    s.Q = Q > 1e-6f ? Q : 1e-6f;
    if (!(s.Q == s.Q)) s.Q = 1e-6f;
    s.angle = s.designAngle = kTwoPi / (rate > 0.0f && std::isfinite(rate) ? rate : float(kDefaultSampleRate));
    s.rootQ = s.rootOrder = -1000.0f;
    s.changed = 1;
    CParamEQ::UpdateBiquad(s, s.Q);
    return true;
}

void CParamEQComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CTablePanel::CreatePanel(x, y, background, style, frame);
    const PanelGrid& g = Grid();
    // The plot starts at 10 U - 3/4 X0, so its right edge lies near 40 U - 7/4 X0. With U = 20 and
    // X0 = 4 it covers 197 to 793.
    const int w = 30 * g.U - g.X0;
    int h = g.H - 2 * g.Y0 + SkinMetrics::ButtonSpacing[1] - g.r(1);
    if (h < 0) h = 0;
    // A repeated call replaces the earlier display. If the allocation fails the pointer is null,
    // which the other methods check before they use the plot.
    delete m_pPlotDisplay;
    m_pPlotDisplay = new (std::nothrow) CFilterPlotDisplay(10 * g.U - (3 * g.X0) / 4, g.Y0, w > 0 ? w : 0, h,
                                                           uint32_t(kPlotId), this);
}

void CParamEQComponent::BindBand(int b)
{
    CParamEQ* eq = Equaliser();
    // The index reaches the parameter arrays below unclamped, so a band outside 0..3 is refused
    // here.
    if (!eq || b < 0 || b >= kBands) return;
    // The knob receives the parameters of all four bands with the index of the active one, while
    // the type combo further down gets just the parameter of band b.
    if (CControl* k = ControlOf(kFreqKnob))
        k->SetParams4(unsigned(b), eq->m_pFreq[0], eq->m_pFreq[1], eq->m_pFreq[2], eq->m_pFreq[3]);
    if (CControl* k = ControlOf(kResoKnob))
        k->SetParams4(unsigned(b), eq->m_pReso[0], eq->m_pReso[1], eq->m_pReso[2], eq->m_pReso[3]);
    if (CControl* k = ControlOf(kGainKnob)) {
        // Knob 6003 has two sets of four parameters; the stored "GainMod" picks the set and the
        // band picks the entry.
        CParam* const* p = ModChosen() ? eq->m_pMod : eq->m_pGain;
        k->SetParams4(unsigned(b), p[0], p[1], p[2], p[3]);
    }
    if (CControl* k = ControlOf(kOrderKnob))
        k->SetParams4(unsigned(b), eq->m_pOrder[0], eq->m_pOrder[1], eq->m_pOrder[2], eq->m_pOrder[3]);
    if (CControl* c = ControlOf(kTypeCombo)) c->SetParam(eq->m_pType[b]);
    for (int i = 0; i < kBands; i++) SetLit(ControlOf(kFirstBandSwitch + i), i == b);
    // The plot keeps its own copy of the selection, which OnPlotDrag reads back as the dragged
    // band.
    if (m_pPlotDisplay && m_pPlotDisplay->m_pPlot) m_pPlotDisplay->m_pPlot->m_iSelectedBand = b;
}

void CParamEQComponent::AttachMachine()
{
    // The base class attaches first; the calls after it need the module and the row controls in
    // place.
    CTablePanel::AttachMachine();
    if (!Equaliser()) return;
    BindBand(SelectedBand());
    const bool mod = ModChosen();
    SetLit(ControlOf(kModSwitch), mod);
    SetLit(ControlOf(kGainSwitch), !mod);
    UpdateEQLabels();
    ComputeEQResponse();
    // FormatFilterHint returns at once until this is set, so the first attach writes no hint line.
    m_bAttached = true;
}

void CParamEQComponent::ApplyStereoMode()
{
    CTablePanel::ApplyStereoMode();
    // The second curve depends on the channel count and on parameters split between left and
    // right, so the response is worked out again after a change of stereo mode.
    ComputeEQResponse();
    if (m_pFrame) m_pFrame->InvalidateChildren();
}

int CParamEQComponent::OnCallback(int id, int value)
{
    // The plot's id is taken out before the table code sees it and leads to the same handler as
    // the command 9600 in the message map.
    if (id == kPlotId) {
        OnPlotDrag();
        return 0;
    }
    return CTablePanel::OnCallback(id, value);
}

void CParamEQComponent::PollMachine()
{
    if (m_pPlotDisplay) m_pPlotDisplay->OnIdle();
}

bool CParamEQComponent::OnControlChange(CControl*, int)
{
    // The arguments are ignored: whichever control moved, all bands are designed again and the
    // hint is rewritten.
    ComputeEQResponse();
    FormatFilterHint();
    return false;
}

void CParamEQComponent::OnComboCommand(uint32_t id)
{
    CTablePanel::OnComboCommand(id);
    if (id != uint32_t(kTypeCombo)) return;
    ComputeEQResponse();
    // The labels come before the hint, because they change how the gain parameter is described and
    // the hint prints that parameter's text.
    UpdateEQLabels();
    FormatFilterHint();
    if (m_pFrame) m_pFrame->InvalidateChildren();
}

void CParamEQComponent::OnSwitchCommand(uint32_t id)
{
    // The band and Gain/Mod switches: no status text, no host report.
    CParamEQ* eq = Equaliser();
    if (!eq) return;
    // Read before anything is written, so in the Gain/Mod branch this is the band the knobs
    // already show.
    const int b = SelectedBand();
    if (id == uint32_t(kGainSwitch) || id == uint32_t(kModSwitch)) {
        const bool mod = id == uint32_t(kModSwitch);
        SetLit(ControlOf(kGainSwitch), !mod);
        SetLit(ControlOf(kModSwitch), mod);
        if (eq->m_pGainMod) {
            // The patch is marked as edited only if the stored value really changed; pressing a
            // switch that is already lit leaves it unmarked.
            const float before = eq->m_pGainMod->m_fValue;
            eq->m_pGainMod->SetValue(mod ? 1.0f : 0.0f);
            if (CEditHost* host = EditHost())
                if (eq->m_pGainMod->m_fValue != before) host->NotePatchEdited();
        }
        if (CControl* k = ControlOf(kGainKnob)) {
            // The set is chosen from the pressed switch rather than from "GainMod", so the knob
            // follows even if that parameter is missing.
            CParam* const* p = mod ? eq->m_pMod : eq->m_pGain;
            k->SetParams4(unsigned(b), p[0], p[1], p[2], p[3]);
        }
    } else if (id >= uint32_t(kFirstBandSwitch) && id < uint32_t(kFirstBandSwitch + kBands)) {
        const int band = int(id) - kFirstBandSwitch;
        // The band is passed explicitly because the selector still holds the old one. It is
        // written just below, before UpdateEQLabels and FormatFilterHint read it through
        // SelectedBand.
        BindBand(band);
        if (eq->m_pEditBand) {
            const float before = eq->m_pEditBand->m_fValue;
            eq->m_pEditBand->SetValue(float(band));
            if (CEditHost* host = EditHost())
                if (eq->m_pEditBand->m_fValue != before) host->NotePatchEdited();
        }
        // A new selection leaves every coefficient as it was, so the plot is redrawn without
        // designing the bands again.
        if (m_pPlotDisplay) m_pPlotDisplay->Redraw();
    } else {
        return;
    }
    UpdateEQLabels();
    FormatFilterHint();
    RedrawFrameAndWires(this);
}

void CParamEQComponent::OnPlotDrag()
{
    CParamEQ* eq = Equaliser();
    CFilterPlotControl* plot = m_pPlotDisplay ? m_pPlotDisplay->m_pPlot : nullptr;
    if (!eq || !plot) return;
    const int b = plot->m_iSelectedBand;
    if (b < 0 || b >= kBands) return;
    // Dragging a handle of another band selects that band first. Without this the knobs would
    // still be bound to the old band and the drag would change the wrong parameters.
    if (!IsLit(ControlOf(kFirstBandSwitch + b))) {
        SetLit(ControlOf(kFirstBandSwitch + b), true);
        OnSwitchCommand(uint32_t(kFirstBandSwitch + b));
    }
    // The plot's field names do not match their use here: the "width" carries the gain and the
    // "gain" carries the resonance. ComputeEQResponse fills m_fWidth and m_fGain by the same
    // convention, and the two places must stay in step.
    const float freq = plot->m_fDragPosition, gain = plot->m_fDragWidth, reso = plot->m_fDragGain;
    auto drag = [this](int id, float v) {
        // Values the drag left alone are skipped, so a purely horizontal move need not touch the
        // other parameters.
        if (v == kUnchanged || !std::isfinite(v)) return;
        CControl* k = ControlOf(id);
        // The parameter is whichever one the knob is bound to now, which is why the band had to be
        // selected beforehand.
        CParam* p = k ? k->GetParam() : nullptr;
        if (!p) return;
        p->m_bUserChanged = 1;
        k->SetValueNotify(v);
    };
    drag(kFreqKnob, freq);
    drag(kResoKnob, reso);
    if (gain != kUnchanged && std::isfinite(gain)) {
        // The gain can go through the knob only while the knob shows it; in "Mod" mode the same
        // route would overwrite the modulation amount.
        if (!ModChosen()) {
            drag(kGainKnob, gain);
        } else if (CParam* g = eq->m_pGain[b]) {
            // Knob 6003 edits "Mod": the gain goes to the band directly, without a status text.
            const float before = g->m_fValue;
            g->SetValue(gain < -1.0f ? -1.0f : (gain > 1.0f ? 1.0f : gain));
            if (CEditHost* host = EditHost())
                if (g->m_fValue != before) host->NotePatchEdited();
            // This write bypasses the knob and its notification, so the curve has to be brought up
            // to date here.
            ComputeEQResponse();
        }
    }
    FormatFilterHint();
}

void CParamEQComponent::UpdateEQLabels()
{
    CParamEQ* eq = Equaliser();
    if (!eq) return;
    const int b = SelectedBand();
    const int type = eq->m_pType[b] ? ClampedIndex(eq->m_pType[b]->m_fValue, 0, 8) : 0;
    const bool keys = TracksKeys(type);
    if (CControl* s = ControlOf(kGainSwitch)) s->SetText(keys ? "Kybd" : "Gain");
    // "Mod" takes precedence on the knob's caption, whereas the switch text above names what the
    // gain parameter means for this type.
    if (CModControl* k = dynamic_cast<CModControl*>(ControlOf(kGainKnob)))
        if (k->m_pCaption) k->m_pCaption->SetTextF("%s", ModChosen() ? "Mod" : keys ? "Kybd" : "Gain");
    CParam* g = eq->m_pGain[b];
    if (!g) return;
    g->m_pszText = nullptr;
    // Only the description of the selected band's parameter changes, not its value. Both branches
    // set the same seven fields, so nothing of the other meaning stays behind when the type
    // changes; a new field must be set in both.
    if (keys) {
        g->m_pszLongName = "Kybd Trk";
        g->m_iFlags = kKeyTrackFlags;
        g->m_iDisplay = kKeyTrackDisplay;
        g->m_fDisplayMin = 0.0f;
        g->m_fDisplayMax = kKeyTrackShownMax;
        g->m_iRangeKind = kRangeKindBaseKey;
        g->m_iUnits = kScaleKindBaseOctave;
    } else {
        g->m_pszLongName = "Gain";
        g->m_iFlags = kGainFlags;
        g->m_iDisplay = kGainDisplay;
        g->m_fDisplayMin = 0.0f;
        g->m_fDisplayMax = kGainShownMax;
        g->m_iRangeKind = 0;
        g->m_iUnits = 0;
    }
}

void CParamEQComponent::ComputeEQResponse()
{
    CParamEQ* eq = Equaliser();
    CFilterPlotControl* plot = m_pPlotDisplay ? m_pPlotDisplay->m_pPlot : nullptr;
    if (!eq || !plot) return;
    const float rate = DesignRate();
    plot->SetSampleRate(rate);

    // A second curve is drawn only for a stereo module with at least one band whose frequency,
    // resonance, gain or order differs between the sides. Type and "Mod" take no part in the test.
    bool split = false;
    if (eq->m_iChannels == 2)
        for (int b = 0; b < kBands; b++)
            split = split || SplitDiffers(eq->m_pFreq[b]) || SplitDiffers(eq->m_pReso[b]) ||
                SplitDiffers(eq->m_pGain[b]) || SplitDiffers(eq->m_pOrder[b]);
    plot->m_bSecondCurve = split;

    for (int b = 0; b < kBands; b++) {
        const float type = eq->m_pType[b] ? eq->m_pType[b]->m_fValue : 0.0f;
        bool active = false;
        for (int side = 0; side < (split ? 2 : 1); side++) {
            const bool right = side == 1;
            // Left and right share the plot's arrays: the left side uses entries 0..3 and the
            // right side the same positions shifted by kSecondOffset.
            const int e = b + (right ? CFilterPlotControl::kSecondOffset : 0);
            FilterPlotSection& k = plot->m_Sections[e];
            CParamEQ::Section s;
            const float freq = ValueOf(eq->m_pFreq[b], right), reso = ValueOf(eq->m_pReso[b], right);
            const float gain = ValueOf(eq->m_pGain[b], right), order = ValueOf(eq->m_pOrder[b], right);
            // An "Off" band becomes a section that passes the signal unchanged, with order 0 and
            // its handle values cleared, so nothing of an earlier type remains in the entry.
            if (!DesignBand(type, freq, reso, gain, order, rate, &s)) {
                k = FilterPlotSection{{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
                plot->m_fOrder[e] = 0.0f;
                plot->m_fPosition[e] = plot->m_fGain[e] = plot->m_fWidth[e] = 0.0f;
                plot->m_iType[e] = 0;
                plot->m_iChannel[e] = 0;
                continue;
            }
            active = true;
            if (FiniteSection(s)) {
                k = FilterPlotSection{{s.b0, s.b1, s.b2}, {0.0f, s.c1, s.c2}};
                // The module runs 1 + 3 x "Order" stages, the last one faded in by the fraction.
                plot->m_fOrder[e] = 1.0f + s.orderExp;
            } else {
                // Coefficients that are no numbers leave the band out of the curve.
                k = FilterPlotSection{{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
                // Just the curve loses the band: its position, resonance, gain and type are still
                // stored below, and it still counts as enabled.
                plot->m_fOrder[e] = 0.0f;
            }
            plot->m_fPosition[e] = freq;
            plot->m_fGain[e] = reso;
            plot->m_fWidth[e] = gain;
            plot->m_iType[e] = s.type;
            // The first curve's entry carries the side being edited, taken from the frequency
            // parameter; entries of the second curve hold 0.
            plot->m_iChannel[e] = right ? 0 : (eq->m_pFreq[b] ? eq->m_pFreq[b]->m_iEditSide : 0);
        }
        // Both sides use the same type, so they agree on whether the band is on.
        plot->m_bEnabled[b] = active ? 1 : 0;
    }
    plot->m_iBandCount = kBands;
    m_pPlotDisplay->Redraw();
}

void CParamEQComponent::FormatFilterHint()
{
    CParamEQ* eq = Equaliser();
    if (!m_bAttached || !eq || !m_pPlotDisplay) return;
    const int b = SelectedBand();
    CControl* fk = ControlOf(kFreqKnob);
    CControl* rk = ControlOf(kResoKnob);
    // The frequency and resonance come from the parameters bound to the knobs, so the knobs must
    // be bound to the selected band before this runs.
    CParam* fp = fk ? fk->GetParam() : nullptr;
    CParam* rp = rk ? rk->GetParam() : nullptr;
    // The hint starts with the frequency; without that parameter the old text stays.
    if (!fp) return;

    char freqText[48], noteText[16], gainText[48], freqPart[96], hint[256];
    // Copied into a local buffer straight away, since GetValueText is called again for the gain
    // before the line is put together.
    std::snprintf(freqText, sizeof freqText, "%s", fp->GetValueText());
    int cents = 0;
    const int note = FreqToNote(double(CParamEQ::PositionToHz(fp->m_fValue)), &cents);
    std::snprintf(noteText, sizeof noteText, "%s", GetNoteString(note));
    // The sign is printed apart from the digits so that both signs keep two digits: -5 cents gives
    // "-05", where "%02d" alone would give "-5".
    std::snprintf(freqPart, sizeof freqPart, "%9s(%s%s%02d)", freqText, noteText, cents < 0 ? "-" : "+",
                  cents < 0 ? -cents : cents);
    std::snprintf(gainText, sizeof gainText, "%s", eq->m_pGain[b] ? eq->m_pGain[b]->GetValueText() : "");
    char gainPart[64];
    std::snprintf(gainPart, sizeof gainPart, "%5s", gainText);
    const int type = eq->m_pType[b] ? ClampedIndex(eq->m_pType[b]->m_fValue, 0, 8) : 0;
    // A missing parameter prints as 0, here and for "Mod" below.
    const int reso = Times127(rp ? rp->m_fValue : 0.0f);
    const int mod = Times127(eq->m_pMod[b] ? eq->m_pMod[b]->m_fValue : 0.0f);
    std::snprintf(hint, sizeof hint, type >= 1 && type <= 4 ? "Freq:%s Reso:%3d Kybd:%s Mod:%3d"
                                                            : "Freq:%s Reso:%3d Gain:%s Mod:%3d",
                  freqPart, reso, gainPart, mod);
    m_pPlotDisplay->SetText(hint);
}
