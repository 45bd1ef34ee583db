#pragma once
// A table panel with one radio pair of LED switches (two radio rows of its `PanelSpec`) whose lit
// switch follows the module's own test of the parameter rather than the nearest whole number:
// exactly one of the two is lit, the second while `second` says the module plays its value.
// A stored value that is neither choice thus shows what the module makes of it.
#include "panels/TablePanel.h"

class CRadioPairPanel : public CTablePanel {
public:
    CRadioPairPanel(const PanelSpec& spec, int firstId, int secondId, PanelTest second);

    void AttachMachine() override;
    void OnSwitchCommand(uint32_t id) override;

protected:
    // Lights the switch of the choice the module plays (both dark without a module).
    void ShowPair();

    int m_iFirstId, m_iSecondId;
    PanelTest m_pfnSecond;
};
