#pragma once
// CEditorControl: what the graphic editors (bit pattern, envelope, filter plot, multiband,
// sample, bar graph) share as controls: their placing and window creation, the mouse capture
// they hold while a drag runs (released again on every path out, the destructor included),
// the release notification that ends a drag, and the plain redraw of the client area.
// Main thread only.
#include <cstdint>

#include "gui/Control.h"

class CEditorControl : public CControl {
public:
    ~CEditorControl() override;

    // Invalidates the client area and marks the control for painting.
    void Redraw() override;

protected:
    CEditorControl() = default;

    // Sets the control's place, command id and parent window and creates its window.
    void Place(const char* className, int x, int y, int width, int height, uint32_t id, CWindowPanel* parent);
    // Takes the root's capture (once); gives it back if this control still holds it.
    void Capture();
    void Uncapture();
    // Notifies the owner with the release flag raised: the end of a drag.
    void NotifyRelease();

private:
    bool m_bCaptured = false;
};
