#pragma once
// CControlPanel: the strip of 26 x 5 layout cells at the bottom centre of the patch canvas (and
// alone in the simplex view) with the performance controls of the shown patch: a master knob
// bound to the patch's volume and coupled to the Output module's volume knob, eight knobs on
// the patch's automation slots 0-31 (four pages of eight, chosen by four page lights), the
// two-line display with the program line and the bank name, the buttons "Load", "Store",
// "Props" and "Bank" (or "Exit SubPatch" inside a sub-patch), two logos and a stereo level
// meter in decibels beside the master knob. The top strip drags the panel over the canvas; a
// drop snaps to the grid, and near the home position back home.
//
// The panel reaches the patch window through its message map (the commands of the buttons and
// the logo), through CEditHost (host services, sub-patch level) and through CControlPanelHost
// below, which the patch window implements. Main thread only.
#include "editor/CommandIds.h"
#include "gui/Component.h"

class CBarControl;
class CControlPanelDisplay;
class CEventControl;
class CInstrument;
class CInstrumentBox;
class CKnob;
class CSwitch;
class CSwitchControl;

// Command ids of the panel's controls.
enum : uint32_t {
    kPanelMasterKnob = 6001,   // the master knob; 6002-6009 the slot knobs
    kPanelLoad = 6151,
    kPanelStore = 6152,
    kPanelProps = 6153,
    kPanelBank = 6154,
    kPanelFirstPage = 6155,   // page lights 6155-6158
    kPanelExitSubPatch = 6159,
    kPanelLogo = 6160,
    kPanelLogo2 = 6161,
};

// The commands the panel sends the patch window (6203, 6210, 8830, 8831, 8834) are named in
// editor/CommandIds.h.

constexpr int kPanelSlotKnobs = 8;
constexpr int kPanelPages = 4;
constexpr int kPanelCellsWide = 26;
constexpr int kPanelCellsHigh = 5;
// A drop closer than this to the home position (in both directions) snaps home.
constexpr int kPanelHomeSnap = 30;
constexpr int kPanelLineSize = 256;

// The patch window as the control panel sees it beyond CEditHost.
class CControlPanelHost {
public:
    // The program box whose patch the window shows, and the box stored for sub-patch level
    // `level` when the user entered a sub-patch from it (null when none).
    virtual CInstrumentBox* GetProgramBox() = 0;
    virtual CInstrumentBox* GetLevelBox(int level) = 0;
    virtual void SetSubPatchLevel(int level) = 0;
    // The box the window shows at its next idle tick.
    virtual void SetPendingBox(CInstrumentBox* box) = 0;
    // The current bank's name (empty when none).
    virtual void GetBankName(char* out, int size) = 0;
    // The volume knob (6001) of the panel of the frame that shows the patch's Output box;
    // null when no frame shows it.
    virtual CControl* GetOutputVolumeKnob() = 0;
    // Forgets the window that forwarded the last command and the control whose parameter menu
    // is open.
    virtual void ClearSender() = 0;
    // Sets the canvas's wire-drag control point to "not placed".
    virtual void ResetWireDragPoint() = 0;
    // Marks the canvas for a full repaint and invalidates it.
    virtual void RepaintCanvas() = 0;
    // Forgets the sub-patch frame that the next program load would go into.
    virtual void ClearSubPatchTarget() {}
    // The bank the shown program was loaded from when that is not the current bank (after a
    // bank change that loaded nothing yet); empty otherwise.
    virtual void GetLoadedBankName(char* out, int size)
    {
        if (out && size > 0) out[0] = 0;
    }

protected:
    ~CControlPanelHost() = default;
};

class CControlPanel : public CComponent {
public:
    CControlPanel();
    // Deletes the display, both meters and both logos; the base deletes the knobs and switches.
    ~CControlPanel() override;

    DECLARE_MESSAGE_MAP()

    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnCallback(int id, int value) override;

    const char* GetTypeName() override { return "ControlPanel"; }
    // Builds the panel at (x, y) of `parent` (the patch window) with the given background.
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent) override;
    // Binds the knobs to the patch set with SetPatch: the master knob to the patch's volume
    // (coupled to the Output module's volume knob), the eight knobs to the slots of the page.
    // Without a patch the knobs are unbound and the panel stays not ready.
    void AttachMachine() override;
    // Only while attached: the knobs show host and MIDI changes, a requested exit leaves one
    // sub-patch level, the meters follow the outermost patch's output, the display follows a
    // MIDI learn.
    void OnIdle() override;

    // The patch and the patch window (also the display's command target). Attach afterwards.
    void SetPatch(CInstrument* patch, CWindowPanel* window);
    // Inside a sub-patch the four file buttons hide and "Exit SubPatch" shows.
    void SetSubPatchMode(bool on);
    // The knob labels of the page from their slots' names.
    void RefreshLabels();
    // Shows page 0-3 of the slots: its knobs bound to the slots, showing their values.
    void ShowPage(int page);
    // Line 1 (mode 0: program number, sub-patch path and patch name; 1: the MIDI-learn prompt)
    // and line 2 (the bank name, or empty while learning).
    void UpdateDisplayText(int mode);
    // Peak levels (linear) into the meters, in decibels.
    void SetLevels(float left, float right);
    // Couples the master knob and the Output module's volume knob, each the other's buddy.
    // Only while attached, and only when a frame shows the Output box.
    void LinkOutputKnob();
    // Moves the panel so that the drag anchor lies under `point` (panel coordinates); with
    // snap to the grid within the canvas, and home when it comes close to it.
    void MoveTo(CPoint point, bool snap);

    void OnButtonCommand(uint32_t id);
    void OnKnobCommand(uint32_t id);

    // The panel's place on a canvas of the given size when it is not moved.
    static CPoint HomePosition(int canvasWidth, int canvasHeight);
    // Top margin of the rows for the current skin metrics.
    static int TopMargin();

    CKnob* SlotKnob(int i) const;
    CSwitch* Switch(uint32_t id) const;

    bool m_bDocked;   // simplex view: the panel does not move
    bool m_bExitRequested;   // "Exit SubPatch" pressed: the next idle tick leaves the sub-patch
    bool m_bSubPatchMode;
    int m_iPage;   // 0-3
    CKnob* m_pMasterKnob;
    CControlPanelDisplay* m_pPanelDisplay;   // owned
    CPoint m_ptAnchor;
    bool m_bDragging;
    bool m_bReady;   // attached to a patch
    bool m_bLearnShown;   // the display shows the MIDI-learn prompt
    CBitmapPicture* m_pLogo;
    CBitmapPicture* m_pLogo2;
    CBitmapPicture* m_pMeterBitmap;
    CEventControl* m_pSlots;   // the patch's 128 automation slots (the panel uses 0-31)
    CInstrument* m_pPatch;
    CSwitchControl* m_pLogoSwitch;   // owned
    CSwitchControl* m_pLogo2Switch;   // owned
    CBarControl* m_pLeftMeter;   // owned
    CBarControl* m_pRightMeter;   // owned

private:
    CControlPanelHost* Host() const;
    void BindSlotKnobs();
    // Recomputes the names of the page's slots (UpdateControlName). A host reads them on its
    // own threads (KSynth::GetParameterName), so they change inside the patch window's hold
    // (BeginPatchRead: the render and the host's reads kept out, nothing reported).
    void UpdatePageNames();
    void ReportKnobEdit(uint32_t id);
    void LeaveSubPatch();
    CInstrument* OutermostPatch() const;
};
