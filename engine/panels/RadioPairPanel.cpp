/*
 * Adds a second lighting pass to the table panel: after the base class has handled an attach or a
 * press, ShowPair sets both switches again from the module's test.
 */
#include "panels/RadioPairPanel.h"

#include "gui/Composites.h"

namespace {

void Light(CControl* c, bool on)
{
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    if (s && s->m_pButton) s->m_pButton->SetState(on ? 1 : 0);
}

}   // namespace

CRadioPairPanel::CRadioPairPanel(const PanelSpec& spec, int firstId, int secondId, PanelTest second)
    : CTablePanel(spec), m_iFirstId(firstId), m_iSecondId(secondId), m_pfnSecond(second)
{
}

void CRadioPairPanel::AttachMachine()
{
    CTablePanel::AttachMachine();
    ShowPair();
}

void CRadioPairPanel::OnSwitchCommand(uint32_t id)
{
    // The base must run first: it writes the parameter that the test may read, and its own
    // lighting would otherwise override the pair's.
    CTablePanel::OnSwitchCommand(id);
    if (int(id) == m_iFirstId || int(id) == m_iSecondId) ShowPair();
}

void CRadioPairPanel::ShowPair()
{
    const bool attached = m_pMachine != nullptr;
    const bool second = attached && m_pfnSecond && m_pfnSecond(m_pMachine);
    Light(ControlOf(m_iFirstId), attached && !second);
    Light(ControlOf(m_iSecondId), second);
}
