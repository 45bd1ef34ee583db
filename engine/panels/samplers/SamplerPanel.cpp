// The "Sampler" panel: 40 cells wide; the knob row, the right column of "Pos" and the stepped
// "Sample" knob, the loop combo, the LED block and "SmpTrig" beside the button row.
#include <cmath>

#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

// The text buttons' widths in twentieths of a cell.
constexpr int kSamplerButtonWidths[CSamplePanel::kTextButtons] = {90, 55, 70, 60, 50, 60, 60, 55};

int RightColumnX(const PanelGrid& g)
{
    return 38 * g.U;
}
int PosKnobY(const PanelGrid& g)
{
    return SamplePanelExpanded(g) ? g.Y0 + g.r(4) : g.Y0 - 1;
}
int SampleKnobY(const PanelGrid& g)
{
    return SamplePanelExpanded(g) ? g.Y0 + g.r(4) + g.KY : g.Y0 - 1 + g.KY - g.r(4);
}
// Right of the "Import" button, at the middle of the button row.
int SmpTrigX(const PanelGrid& g)
{
    return SampleButtonX(g, kSamplerButtonWidths, CSamplePanel::kTextButtons) + g.r(3);
}
int SmpTrigY(const PanelGrid& g)
{
    return SampleButtonRowY(g) + g.TBH / 2 - g.U / 4;
}

constexpr const char* kLoopItems[] = {"None", "Forward", "Pingpong", "Backward"};

constexpr auto kSamplerRows = Rows(
    Knobs(6001,
          {Bind<&CSampler::m_pStart>, Bind<&CSampler::m_pLength>, Bind<&CSampler::m_pDelta>, Bind<&CSampler::m_pFreq>}),
    Knob(6007, At(0).Plus(RightColumnX), At(0).Plus(PosKnobY), Bind<&CSampler::m_pPos>),
    Knob(6005, At(0).Plus(RightColumnX), At(0).Plus(SampleKnobY), Bind<&CSamplePlayer::m_pSample>).Stepped(),
    Combo(6021, "loop", 8, kLoopItems, At(kGridX0 | kGridCX, 90), At(kGridComboY), Bind<&CSampler::m_pLoop>),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CSampler::m_pTrigger>),
    Switch(6161, "multi", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CSampler::m_pMulti>),
    Switch(6162, "ramp", At(kGridSX | kGridX0, 42), At(kGridUpper), Bind<&CSampler::m_pRamp>),
    Switch(6163, "hq", At(kGridSX | kGridX0, 52), At(kGridBottom), Bind<&CSampler::m_pHQ>),
    Switch(6160, "smptrig", At(0).Plus(SmpTrigX), At(0).Plus(SmpTrigY), Bind<&CSampler::m_pSmpTrig>),
    SAMPLE_BUTTON_ROWS(kSamplerButtonWidths));

float Value(const CParam* p)
{
    return p && std::isfinite(p->m_fValue) ? p->m_fValue : 0.0f;
}

}   // namespace

constexpr PanelSpec kSamplerPanel = MakePanelSpec("Sampler", 40, 6, 0, kSamplerRows);

CSamplerComponent::CSamplerComponent() : CTablePanelOf(kSamplerButtonWidths, 28, true), m_fLastSample(-1.0f) {}

void CSamplerComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CSamplePanel::CreatePanel(x, y, background, style, frame);
    SquareKnob(ControlOf(6005));
    SquareKnob(ControlOf(6007));
}

void CSamplerComponent::AttachMachine()
{
    CSampler* s = dynamic_cast<CSampler*>(m_pMachine);
    if (s) {
        SetCompactKnobFlag(s->m_pSample, !m_bDisplayExpanded);
        SetCompactKnobFlag(s->m_pPos, !m_bDisplayExpanded);
    }
    CSamplePanel::AttachMachine();
    if (!s) return;
    if (!m_bDisplayExpanded)
        if (CControl* t = ControlOf(6160)) t->SetText("SmpT");
    m_fLastSample = -1.0f;
    m_fFirstRedraw = -1.0f;
}

bool CSamplerComponent::OnControlChange(CControl* control, int id)
{
    if (id == 6001 || id == 6002 || id == 6021) UpdateLoopRegion();
    if (id == 6021) {
        // The loop mode turns the master voice: "Forward" plays up, "Backward" down,
        // "Pingpong" turns it round, "None" leaves it. The render plays that voice: the turn is
        // made with the render held off, inside the patch-edit scope, so that no block sees
        // half of it or writes its own copy of the voice over it (the direction is not saved:
        // no report).
        CSampler* s = dynamic_cast<CSampler*>(m_pMachine);
        CControl* combo = control ? control : ControlOf(6021);
        if (s && combo) {
            const int mode = int(std::lround(Value(combo->GetParam())));
            if (mode >= 1 && mode <= 3) {
                CEditHost* host = EditHost();
                if (host) host->BeginPatchRead();
                int& dir = s->m_Voice.dir;
                const int magnitude = dir < 0 ? -dir : dir;
                if (mode == 1) dir = magnitude;
                if (mode == 2) dir = -dir;
                if (mode == 3) dir = -magnitude;
                if (host) host->EndPatchRead();
            }
        }
    }
    return false;
}

void CSamplerComponent::AfterListChange()
{
    // "Sample" takes the list's new range.
    CSampler* s = dynamic_cast<CSampler*>(m_pMachine);
    if (CControl* k = ControlOf(6005))
        if (s && s->m_pSample) k->SetParam(s->m_pSample);
}

void CSamplerComponent::RefreshSampleDisplay()
{
    CSamplePanel::RefreshSampleDisplay();
    UpdateLoopRegion();
}

void CSamplerComponent::UpdateLoopRegion()
{
    CSampler* s = dynamic_cast<CSampler*>(m_pMachine);
    CSampleControl* c = m_pSampleDisplay ? m_pSampleDisplay->m_pSample : nullptr;
    if (!s || !c) return;
    const CSampleInfo* e = SelectedSample();
    const double frames = e ? double(e->m_nFrames) : 0.0;
    double start = std::floor(double(Value(s->m_pStart)) * frames);
    double length = std::floor(frames * double(Value(s->m_pLength)));
    // Held inside the sample whatever the parameters hold.
    start = start < 0.0 ? 0.0 : start > frames ? frames : start;
    double end = start + (length < 0.0 ? 0.0 : length);
    end = end > frames ? frames : end;
    c->m_bRegion = Value(s->m_pLoop) > 0.0f;
    c->m_iRegion[0] = int(start);
    c->m_iRegion[1] = int(end);
    c->Redraw();
}

void CSamplerComponent::PollMachine()
{
    CSampler* s = dynamic_cast<CSampler*>(m_pMachine);
    if (s && m_pSampleDisplay && m_pSampleDisplay->m_pSample) {
        const float v = s->m_pSample ? s->m_pSample->m_fValue : 0.0f;
        if (v != m_fLastSample || m_fFirstRedraw != 1.0f) {
            m_pSampleDisplay->Redraw();
            m_pSampleDisplay->InvalidateRect(&m_pSampleDisplay->m_rcClient);
            m_fLastSample = v;
            m_fFirstRedraw = 1.0f;
        }
    }
    CSamplePanel::PollMachine();
}

bool CSamplerComponent::PlayPosition(int* frame) const
{
    // What the render published at the end of its last block, not the voice it is playing.
    const CSampler* s = dynamic_cast<const CSampler*>(m_pMachine);
    if (!s || s->m_iShownIndex != SelectedIndex()) return false;
    const int64_t f = int64_t(s->m_lShownPos) >> 32;
    *frame = f < 0 ? 0 : f > 0x7FFFFFFF ? 0x7FFFFFFF : int(f);
    return true;
}

bool CSamplerComponent::TriggerState(int* counter, int* frame) const
{
    const CSampler* s = dynamic_cast<const CSampler*>(m_pMachine);
    if (!s) return false;
    *counter = s->m_iShownTriggers.load(std::memory_order_acquire);
    *frame = s->m_iShownTriggerFrame;
    return true;
}
