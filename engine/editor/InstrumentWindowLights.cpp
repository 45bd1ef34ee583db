// The patch window's parts that work on the controls of the frames: the lights of the link
// highlight and the amount popup of a connection.
#include <new>

#include "Box.h"
#include "Param.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/PopupControls.h"

namespace {

// Compares pointers only, so a null or stale entry simply fails to match. The count is capped at
// kMaxBoxInputs before the scan, and a negative count scans nothing.
bool FeedsFrom(const CBox* box, const CBox* source)
{
    int n = box->m_iInputCount;
    if (n > kMaxBoxInputs) n = kMaxBoxInputs;
    for (int i = 0; i < n; i++)
        if (box->m_pInputBoxes[i] == source) return true;
    return false;
}

bool ModulatedFrom(const CParam* p, const CBox* source)
{
    // Without the modulatable flag the answer is false, even if the source list still holds a
    // match.
    if (!(p->m_iFlags & kParamModulatable)) return false;
    int n = p->m_iSourceCount;
    if (n > kMaxModSources) n = kMaxModSources;
    for (int i = 0; i < n; i++)
        if (p->m_pSources[i] == source) return true;
    return false;
}

// Enter and leave pass the light's current m_iFrame back in, so only the kind of state changes,
// not the frame. In any other mode, lit counts only for a light already showing its alternative.
void SetLight(CSwitchControl* light, int mode, bool lit)
{
    if (!light) return;
    if (mode == CInstrumentWindowComponent::kLightEnter)
        light->SetAltState(light->m_iFrame);
    else if (mode == CInstrumentWindowComponent::kLightLeave)
        light->SetState(light->m_iFrame);
    else if (light->m_bShowAlternative)
        light->SetAltState(lit ? 1 : 0);
}

}   // namespace

void CInstrumentWindowComponent::ForEachLinkedLight(CBox* source, int mode, bool lit)
{
    if (!source) return;
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        if (!f || !f->m_pBox) continue;
        // The caption light answers for the box's inputs, the knob and slider lights below for
        // single parameters, so one source can reach several lights in a frame.
        if (f->m_pCaption && FeedsFrom(f->m_pBox, source)) SetLight(f->m_pCaption->m_pLed, mode, lit);
        CComponent* panel = f->m_pComponent;
        if (!panel) continue;
        CControl* const* tables[2] = {panel->m_pKnobs, panel->m_pSliders};
        for (CControl* const* table : tables) {
            for (int k = 0; k < 20; k++) {
                // The cast gives null for an empty slot or another kind of control, and the next
                // two lines then skip it.
                CModControl* m = dynamic_cast<CModControl*>(table[k]);
                CParam* p = m && m->m_pInner ? m->m_pInner->GetParam() : nullptr;
                if (p && ModulatedFrom(p, source)) SetLight(m->m_pModIndicator, mode, lit);
            }
        }
    }
}

void CInstrumentWindowComponent::OpenAmountPopup(int wire, CPoint point)
{
    if (wire < 0 || wire >= m_iWireCount) return;
    const CanvasWire& w = m_Wires[wire];
    int index = -1;
    float amount = 0.0f;
    if (w.param) {
        const int n = w.param->m_iSourceCount < kMaxModSources ? w.param->m_iSourceCount : kMaxModSources;
        // The first match wins: with sources A, B, B and a wire from B, index is 1 and the amount
        // comes from m_fAmounts[1].
        for (int i = 0; i < n && index < 0; i++)
            if (w.param->m_pSources[i] == w.source) index = i;
        if (index >= 0) amount = w.param->m_fAmounts[index];
    } else if (w.box) {
        const int n = w.box->m_iInputCount < kMaxBoxInputs ? w.box->m_iInputCount : kMaxBoxInputs;
        for (int i = 0; i < n && index < 0; i++)
            if (w.box->m_pInputBoxes[i] == w.source) index = i;
        if (index >= 0) amount = w.box->m_fInputAmounts[index];
    }
    // Leaving before the delete keeps an open popup when the wire no longer matches a connection.
    if (index < 0) return;
    delete m_pAmountPopup;
    CPoint screen = point;
    ClientToScreen(&screen);
    m_pAmountPopup = new (std::nothrow)
        CPopupVolumeControl(point.x, point.y, this, amount, index, w.box, w.param, w.param ? 1 : 0, screen);
    if (m_pAmountPopup) m_pAmountPopup->Start();
    InvalidateWires(true);
}

void CInstrumentWindowComponent::DeleteAmountPopup()
{
    delete m_pAmountPopup;
    // Clearing the pointer makes a repeated call harmless and keeps OpenAmountPopup from deleting
    // the same popup again.
    m_pAmountPopup = nullptr;
}
