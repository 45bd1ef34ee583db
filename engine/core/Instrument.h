#pragma once
// CInstrument: one patch, a module that owns a graph of boxes, the event list and the
// automation slots. Its m_lBlock is the patch's block counter, raised by one per rendered
// block; every module of the patch compares it with its own to render once per block.
#include "Machine.h"

class CInstrument : public CMachine {
public:
    // Set while the editor shows the patch: modules keep the data their panels display
    // (the rotating three-block output history) only while it is set.
    uint8_t m_bEditorAttached = 0;
};
