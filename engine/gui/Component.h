#pragma once
// CComponent: the base of every editor panel (module panels, the sub-patch panel, the control
// panel, the patch browser and the patch canvas). A panel window that owns the controls created
// for it and its optional display, draws its skin background and holds its links to the frame
// that carries it, the patch window and the module it edits.
//
// CStandardComponent: the base of the module panels. Shared handlers turn a change of a knob,
// combo, switch or slider into a write of the bound parameter, a status line in the display and
// a normalised report to the host; the idle tick refreshes the display from the module's output;
// CreateDisplay makes the display with its output-level slider.
//
// Frame notifications go to the frame through its message map: 10001 rebuild the panel, 10003
// toggle the box's display-expanded flag, 10006 select the module, 10010 display mode changed.
// Main thread only.
#include "gui/Control.h"

class CBitmapPicture;
class CDisplay;
class CEventControl;
class CMachine;
class CSignalBuffer;

enum : uint32_t {
    kFrameRebuildPanel = 10001,
    kFrameToggleDisplay = 10003,
    kFrameSelectModule = 10006,
    kFrameDisplayMode = 10010,
};

// Command ids of the panel tables: slot = id - base.
enum : uint32_t {
    kKnobBase = 6000,   // knobs 6001-6019
    kComboBase = 6020,   // combos 6021-6029
    kSwitchBase = 6150,   // switches 6151-6168
    kSliderBase = 6170,   // sliders 6171-6189
};

// The patch window as the panels see it beyond CEditHost: the automation controls of the
// control panel's patch and the control whose parameter menu is open.
class CPanelHost {
public:
    // The automation control of slot `index` of the control panel's patch; null when the
    // window has no control panel or the index is outside 0..127.
    virtual CEventControl* GetPanelAutomationControl(int index) = 0;
    virtual void ClearCurrentControl() = 0;

protected:
    ~CPanelHost() = default;
};

constexpr int kPanelStatusSize = 512;

class CComponent : public CWindowPanel {
public:
    CComponent();
    ~CComponent() override;

    DECLARE_MESSAGE_MAP()

    void OnPaint() override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnKeyDown(int key, int repeat) override;
    int OnKeyUp(int key, int repeat) override;
    int OnCallback(int id, int value) override;

    // The panel operations, in their table order.
    virtual int Reserved2();
    virtual const char* GetTypeName();
    virtual void InvalidateWires(bool flag);
    virtual void SetEditing(bool flag);
    virtual void SetDisplayMode(int mode);
    virtual void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame);
    virtual void AttachMachine();
    virtual void Update();
    virtual int CreatePulldown();
    virtual void ShowPulldown();
    virtual void SetFullRepaint();
    virtual void ApplyStereoMode();
    virtual void OnStatusTextCommand();
    virtual void ToggleDisplayExpanded();
    virtual void OnDisplayMode();
    virtual void OnIdle();

    // Sends a frame notification (nothing without a frame).
    void NotifyFrame(uint32_t id);
    // What a panel's CreatePanel does first: the panel's place and its size in cells (and
    // pixels, from the skin's cell), its background, style and frame, and its window in the
    // frame.
    void CreatePanelWindow(int x, int y, int cellsWide, int cellsHigh, CBitmapPicture* background, int style,
                           CWindowPanel* frame);
    // The patch window's interfaces (null when absent).
    CEditHost* EditHost() const;
    CPanelHost* PanelHost() const;

    int m_iPanelX, m_iPanelY, m_iPanelWidth, m_iPanelHeight;
    int m_iCellsWide, m_iCellsHigh;
    CControl* m_pCurrentControl;
    CDisplay* m_pDisplay;
    bool m_bReportGuard;
    KServer_Interface* m_pHostServices;
    bool m_bDisplayExpanded;
    int m_iDisplayMode;
    CWnd* m_pObjects10[10];
    CControl* m_pCombos[10];
    CControl* m_pSliders[20];
    CControl* m_pKnobs[20];
    CWnd* m_pObjects20[20];
    CControl* m_pSwitches[20];
    CBitmapPicture* m_pBackground;
    CWindowPanel* m_pInstrumentWindow;
    CWindowPanel* m_pFrame;
    CMachine* m_pMachine;
    int m_iStyle;
    int m_iCaptionRows;
    int m_iStatusColumns;
    int m_iIdleGuard;
};

class CStandardComponent : public CComponent {
public:
    DECLARE_MESSAGE_MAP()

    void OnIdle() override;

    // The operations panels override, in their table order.
    virtual void CreateDisplay(int skin);
    virtual void PollMachine();
    // True when the panel wrote its own status text or reacted: no shared status, no report.
    virtual bool OnControlChange(CControl* control, int id);
    virtual void CopyParamSettings(CParam* target, CParam* source);
    virtual void OnKnobCommand(uint32_t id);
    virtual void OnComboCommand(uint32_t id);
    virtual void OnSwitchCommand(uint32_t id);
    virtual void OnSliderCommand(uint32_t id);

    // "label(L):value|" in one shared buffer, valid until the next call (value text null: the
    // parameter's own text with units).
    static const char* FormatParamLabel(CControl* control, const char* valueText);
    // Writes the control's value into its parameter, and holds a linked buddy at the same value.
    static void ApplyControlValue(CControl* control);
    // The host report of an edited, automated parameter and (show) the display's status line.
    void ReportParamEdit(bool show, CControl* control, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    // Gives the knob's inner control a height equal to its width.
    static void SquareKnob(CControl* knob);
};
