#include "EventControl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "CReg.h"

namespace {

void CopyChars(char* dst, const char* src, int maxChars)
{
    int i = 0;
    if (src)
        for (; i < maxChars && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
}

// The name with "+" appended when the slot has further targets.
void CopyName(char* dst, const char* src, int maxChars, bool more)
{
    CopyChars(dst, src, maxChars);
    if (more) {
        int n = 0;
        while (dst[n]) n++;
        dst[n] = '+';
        dst[n + 1] = 0;
    }
}

// The re-entry guards open on this thread, innermost first: the render's thread and the main
// thread each move the same slot without turning the other away.
thread_local const CEventControl::ReentryGuard* t_pInnermost = nullptr;

}   // namespace

CEventControl::ReentryGuard::ReentryGuard(const CEventControl* slot) : m_pSlot(slot), m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

CEventControl::ReentryGuard::~ReentryGuard()
{
    t_pInnermost = m_pOuter;
}

bool CEventControl::ReentryGuard::Held(const CEventControl* slot)
{
    for (const ReentryGuard* g = t_pInnermost; g; g = g->m_pOuter)
        if (g->m_pSlot == slot) return true;
    return false;
}

CEventControl::CEventControl()
{
    Clear();
    m_szLongName[0] = 0;
    m_pParam = new (std::nothrow) CParam;
    if (m_pParam) m_pParam->Init(" ", kParamLevel | kParamMidiScale, nullptr, 0.0f, 1.0f, 0.5f);
    UpdateControlName();
}

CEventControl::~CEventControl()
{
    delete m_pParam;
    m_pParam = nullptr;
}

void CEventControl::InitSlot(int index)
{
    if (!m_pParam) return;
    m_pParam->m_iAutomationIndex = index;
    m_pParam->m_bHasControl = 1;
    m_pParam->m_bChanged = 1;
    m_pParam->m_bAutomationOwn = 1;
}

float CEventControl::SetControlValue(float x, CParam* except, float xSwitch)
{
    if (ReentryGuard::Held(this)) return x;   // re-entered from within this slot's own call
    if (!std::isfinite(x) || !std::isfinite(xSwitch)) return x;   // nothing that is not a number moves a target
    const ReentryGuard guard(this);
    float result = m_fRangeMin;
    // The list is only read here: this runs on the audio thread too, while the editor links and
    // unlinks targets on the main thread. A target unlinked elsewhere stays in the list, moved no
    // more, until the editor prunes the list (PruneUnlinked).
    const int count = m_iTargetCount < kMaxControlTargets ? m_iTargetCount : kMaxControlTargets;
    for (int i = 0; i < count; i++) {
        CParam* p = m_pTargets[i];
        if (!p || p->m_iAutomationIndex == -1) {   // unlinked elsewhere
            result = 0.0f;
            continue;
        }
        if (p->m_bUserEdit || p->m_bUserChanged) continue;
        float t = p->IsSwitch() ? xSwitch : x;
        float d = p->m_fMin + (p->m_fMax - p->m_fMin) * ((m_fRangeMax - m_fRangeMin) * t + m_fRangeMin);
        if (d != p->m_fValue) {
            p->RequestRefresh();
            p->SetValue(d);
        }
        result = d;
    }
    if (m_pParam && m_pParam != except) {
        float v = m_pParam->m_fMin + (m_pParam->m_fMax - m_pParam->m_fMin) * x;
        m_pParam->RequestRefresh();
        m_pParam->SetValue(v);
        result = v;
    }
    return result;
}

bool CEventControl::AddControlLink(int slot, CParam* param)
{
    if (!param) return false;
    for (int i = 0; i < m_iTargetCount; i++)
        if (m_pTargets[i] == param) return true;
    if (m_iTargetCount >= kMaxControlTargets) return false;
    m_pTargets[m_iTargetCount] = param;
    param->m_iAutomationIndex = slot;
    param->m_bHasControl = slot != -1 ? 1 : 0;
    param->UpdateModBuffer(true);   // linking is done off the audio thread: the buffer is made now
    param->m_bChanged = 1;
    m_bCustomName = 0;
    m_iTargetCount++;
    UpdateControlName();
    return true;
}

void CEventControl::RemoveTarget(CParam* param)
{
    for (int i = 0; i < m_iTargetCount;) {
        if (m_pTargets[i] == param)
            RemoveTargetAt(i);
        else
            i++;
    }
    UpdateControlName();
}

void CEventControl::PruneUnlinked()
{
    for (int i = (m_iTargetCount < kMaxControlTargets ? m_iTargetCount : kMaxControlTargets) - 1; i >= 0; i--)
        if (!m_pTargets[i] || m_pTargets[i]->m_iAutomationIndex == -1) RemoveTargetAt(i);
}

void CEventControl::RemoveTargetAt(int index)
{
    if (index < 0 || index >= m_iTargetCount || index >= kMaxControlTargets) return;
    for (int i = index; i + 1 < m_iTargetCount; i++) m_pTargets[i] = m_pTargets[i + 1];
    m_iTargetCount--;
    m_pTargets[m_iTargetCount] = nullptr;
    if (m_iTargetCount == 0) Clear();
    UpdateControlName();
}

void CEventControl::Clear()
{
    // One block fill: every patch clears its 128 slots of 128 targets when it is built.
    std::memset(m_pTargets, 0, sizeof m_pTargets);
    m_iTargetCount = 0;
    m_szShortName[0] = 0;
    m_iController = -1;
    m_bCustomName = 0;
    m_fRangeMin = 0.0f;
    m_fRangeMax = 1.0f;
}

void CEventControl::UpdateControlName()
{
    if (m_iTargetCount <= 0) {
        CopyChars(m_szShortName, " ", kControlShortNameChars);
        CopyChars(m_szLongName, " ", kControlLongNameChars);
    } else if (!m_bCustomName) {
        const CParam* p = m_pTargets[0];
        bool more = m_iTargetCount > 1;
        CopyName(m_szShortName, p ? p->m_pszName : "", kControlShortNameChars, more);
        CopyName(m_szLongName, p ? p->m_pszLongName : "", kControlLongNameChars, more);
    }
    if (m_pParam) {
        m_pParam->m_pszName = m_szShortName;
        m_pParam->m_pszLongName = m_szLongName;
    }
}

void CEventControl::RenameControl(const char* name)
{
    if (name && name[0]) {
        CopyChars(m_szShortName, name, kControlShortNameChars);
        CopyChars(m_szLongName, name, kControlLongNameChars);
        m_bCustomName = 1;
        if (m_pParam) {
            m_pParam->m_pszName = m_szShortName;
            m_pParam->m_pszLongName = m_szLongName;
        }
    } else {
        m_bCustomName = 0;
        UpdateControlName();
    }
}

float CEventControl::ApplyLinkedControl()
{
    if (m_iTargetCount <= 0 || !m_pTargets[0]) return 0.5f;
    float n = m_pTargets[0]->GetNormalizedValue();
    float span = m_fRangeMax - m_fRangeMin;
    // An empty range maps the whole slot onto one point: the slot stands at its start.
    float t = span != 0.0f && std::isfinite(span) ? (n - m_fRangeMin) / span : 0.0f;
    if (!std::isfinite(t)) t = 0.0f;
    if (m_pParam) {
        m_pParam->RequestRefresh();
        m_pParam->SetValue(m_pParam->m_fMin + (m_pParam->m_fMax - m_pParam->m_fMin) * t);
    }
    return t;
}

// ---------------------------------------------------------------------------------------

CMidiControlMap::CMidiControlMap()
{
    Reset();
}

void CMidiControlMap::Reset()
{
    for (int i = 0; i < kControllerMapSize; i++) m_iMap[i] = -1;
    m_iLearnSlot = -1;
    m_iLastLearned = 0;
}

void CMidiControlMap::SetMidiControl(CEventControl* slots, int slot, int controller, bool store)
{
    if (slot < -1 || slot >= kAutomationSlots) return;
    if (controller < -1 || controller > kPitchBendControl) return;
    if (slot != -1 && slots) slots[slot].m_iController = controller;
    if (controller == -1) {
        for (int c = 0; c < kControllerMapSize; c++) {
            if (m_iMap[c] == slot) {
                m_iMap[c] = -1;
                break;
            }
        }
    } else {
        m_iMap[controller] = slot;
    }
    // Only slots 0..31 have a settings key; the audio thread only posts the value.
    if (store && slot >= 0) CReg::PostMidiControl(slot, controller);
}

void CMidiControlMap::HandleMessage(CEventControl* slots, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (status == 0) return;
    if (status == 0xB0 && data1 == 123) return;
    int kind = status & 0xF0;
    int controller;
    float x, xSwitch;
    if (kind == 0xB0) {
        controller = data1 & 0x7F;
        int v = data2 & 0x7F;
        x = (float)v / 128.0f;
        xSwitch = (float)v / 127.0f;
    } else if (kind == 0xE0) {
        controller = kPitchBendControl;
        int v = (data2 & 0x7F) * 128 + (data1 & 0x7F);
        x = (float)v / 16384.0f;
        xSwitch = (float)v / 16383.0f;
    } else {
        return;
    }
    if (m_iLearnSlot >= 0 && m_iLearnSlot < kAutomationSlots) {
        int learn = m_iLearnSlot;
        SetMidiControl(slots, m_iMap[controller], -1, true);   // the slot that had the controller
        SetMidiControl(slots, learn, controller, true);
        m_iLastLearned = (learn << 16) | controller;
        m_iLearnSlot = -1;
    }
    int slot = m_iMap[controller];
    if (slots && slot >= 0 && slot < kAutomationSlots) slots[slot].SetControlValue(x, nullptr, xSwitch);
}
