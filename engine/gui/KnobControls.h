#pragma once
// CKnobControl and CSliderControl: the controls that edit a continuous parameter by vertical
// drags whose step grows with the speed of the mouse. Both draw one frame of a skin strip
// chosen from the value, reset the parameter to the centre of its range on a Control-click,
// open the parameter menu on a right-click and send begin and end edit around each drag; the
// knob also shows the parameter's modulated value on an optional scale ring.
#include "gui/Control.h"

class CEventControl;

// What the knob and the slider share: the parameter's range, the drag, the position in the
// strip, the value as last set and the connection highlight; the end of a drag, and the child
// query (command 10012) that makes the control its parent's current one.
class CStripControl : public CControl {
public:
    CStripControl();

    int OnLButtonUp(uint32_t flags, CPoint point) override;
    float GetValue() override;
    void SetValueNotify(float value) override;
    // Answers the child query (command 10012): this control becomes its parent's current one.
    void GetOwner();

    DECLARE_MESSAGE_MAP()

    // The frames of the strip (0 without one).
    int Frames() const;

    int m_iLastY;
    bool m_bDragging;
    float m_fMin, m_fMax;
    float m_fValue;
    float m_fPosition;
    CBitmapPicture* m_pHighlight;
};

class CKnobControl : public CStripControl {
public:
    CKnobControl(int x, int y, CParam* param, CBitmapPicture* strip, uint32_t id, CWindowPanel* parent,
                 CWindowPanel* owner, CBitmapPicture* ring);

    void OnPaint() override;
    // The connection highlight while a wire is dragged over the control.
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    void SetParam(CParam* param) override;
    void SetValue(float value) override;
    void UpdateFromParam(float value) override;
    void Redraw() override;

    // The main frame drawn for the current position.
    int MainFrame() const;
    // The ring frame of side 0 (first value) or 1 (second value).
    int RingFrame(int side) const;

    int m_iShownFrames[2];
    float m_fStepValue;
    int m_iStepsPerFrame;
    bool m_bContextMenu;
    // The automation slot whose own parameter the knob shows (the control panel's knobs): its
    // range maps the ring. Null elsewhere.
    CEventControl* m_pAutomationSlot;

private:
    float FrameOf(float position) const;
};

class CSliderControl : public CStripControl {
public:
    CSliderControl(int x, int y, CParam* param, CBitmapPicture* strip, uint32_t id, CWindowPanel* parent,
                   CWindowPanel* owner);

    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    void SetParam(CParam* param) override;
    void SetValue(float value) override;
    void UpdateFromParam(float value) override;
    void Redraw() override;

    // The frame drawn for the current position.
    int ShownFrame() const;

    float m_fUnitValue;
    int m_iUnitsPerFrame;
    int m_iSnap;
    int64_t m_lLastDragTime;
};

// Opens the parameter menu of a control at a point of it: the grandparent window (the module
// frame, or the patch window for the control panel) gets the point and the control, and 10009.
void OpenParamMenu(CControl* control, CPoint point);
