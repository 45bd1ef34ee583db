#pragma once
// CBox: one node of the patch graph. What modules and parameters read of it while rendering:
// the selected module and the box's name (by which modulation sources and inputs are stored).
// The box's candidates, inputs, position and saving belong here as well.
#include "Machine.h"

constexpr int kBoxNameSize = 40;

class CBox {
public:
    CMachine* m_pMachine = nullptr;    // the selected module
    char m_szName[kBoxNameSize] = {};  // category word and number, "Filter2"
};
