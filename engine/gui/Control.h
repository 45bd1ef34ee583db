#pragma once
// CControl: the base of every control and display. A panel window with a skin strip, a
// command id by which it tells its owner that its value changed, an optional bound module
// parameter, value and stepping hooks that each control type fills in, mouse-wheel stepping of
// the bound parameter, and the begin/end-edit path that tells the host when the user starts
// and stops editing an automated parameter, forwarded out of nested sub-patches.
//
// Also the editor-wide values the controls read (the GUI clock, the show-modulation switch)
// and the two small interfaces through which controls reach windows of the layers above: the
// patch window's host services (CEditHost) and the window that opens pulldown lists
// (CPulldownHost). Main thread only.
#include <cstdint>

#include "gui/Wnd.h"

class CBitmapPicture;
class CInstrument;
class CModControl;
class CParam;
class CPatchEdit;
class CPatchMachine;
class CPopupControl;
class KServer_Interface;

// ---------------------------------------------------------------------------------------
// Editor-wide values.

// The GUI clock in milliseconds; the patch window stores it at every tick.
extern int64_t g_lGuiClockMs;
// The editor-wide show-modulation switch (0 or 1).
extern int g_iShowModulation;
// Time of the previous knob (or envelope editor) drag event, in seconds of the monotonic clock.
extern double g_dLastDragEventTime;
// The monotonic clock in seconds; replaceable so that tests can play the time.
extern double (*g_pfnMonotonicSeconds)();
double MonotonicSeconds();

// Layout length of k twentieths of a layout cell.
int LayoutUnit(int twentieths);

// ---------------------------------------------------------------------------------------
// Interfaces of windows above the toolkit.

// The patch window as the controls see it: its host services and the sub-patch it shows.
class CEditHost {
public:
    virtual KServer_Interface* GetEditServer() = 0;
    // 0 while the window shows a program, above 0 inside a sub-patch.
    virtual int GetSubPatchLevel() = 0;
    // The sub-patch module whose inner patch is shown (null at level 0).
    virtual CPatchMachine* GetShownSubPatch() = 0;
    // The patch-edit lock around an edit of the patch graph.
    virtual void BeginPatchEdit() = 0;
    virtual void EndPatchEdit() = 0;
    // The same hold for a view that only reads what the render writes (a panel's copy when it
    // attaches) or refreshes what a host reads of the patch (the control panel's slot names):
    // the render and the host's reads are kept out, nothing is reported as changed. No hold by
    // default.
    virtual void BeginPatchRead() {}
    virtual void EndPatchRead() {}
    // The user changed the patch (a parameter, the layout): the host is told that the
    // plug-in's state changed. Nothing by default.
    virtual void NotePatchEdited() {}
    // The edit verbs on a patch, with the host's patch-edit lock as their scope's gate; by
    // default a bare patch's verbs (no render beside the edit).
    virtual CPatchEdit EditOf(CInstrument* patch);

protected:
    ~CEditHost() = default;
};

// A window that can open the pulldown list of a menu control (the patch canvas).
class CPulldownHost {
public:
    // Creates (or re-creates) the host's pulldown at a screen point; the list is not shown yet.
    virtual CPopupControl* CreatePulldown(int screenX, int screenY, int columns, CBitmapPicture* font,
                                          int upperCaseOnly, int alignment) = 0;
    virtual void ShowPulldown() = 0;
    // Asks for the wire layer to be redrawn (true: positions only).
    virtual void InvalidateWires(bool positionsOnly) = 0;
    // True while a wire is dragged over the canvas, with the pointer in screen coordinates.
    // The style is the one the wire is (or was last) drawn in: 0 audio, 1 modulation.
    virtual bool GetWireDrag(CPoint* screenPoint, int* style)
    {
        (void)screenPoint;
        *style = 0;
        return false;
    }
    // A connection highlight is still changing: the canvas paints again at its next tick.
    virtual void KeepAnimating() {}

protected:
    ~CPulldownHost() = default;
};

// Commands the controls send.
enum : uint32_t {
    kCmdPulldownChoice = 9000,   // a pulldown's choice, to its menu control
    kCmdParamMenu = 10009,   // open the parameter menu of the current control (module frame)
    kCmdRefreshControlPanel = 8832,   // a parameter's assignment changed
    kCmdNextProgram = 8828,
    kCmdPreviousProgram = 8829,
    kCmdProgramButton = 8830,
    kCmdAssignNoSlot = 8543,   // link the current control to no automation slot
};

// A parameter's request to show its value again, which the core sets when it changes the value
// from outside (host automation, MIDI, an automation slot, a reset to the default or the
// centre, a load); null asks nothing.
bool RefreshRequested(const CParam* p);
void ClearRefreshRequest(CParam* p);

// The connection highlight (the glow of a possible target while a wire is dragged). The level
// after one overlay paint: up by the skin's step while `rise` (from 254 or below), else down
// (from above 0), held to 0..255.
int StepGlowLevel(int level, bool rise);
// The glow colour of a drag style (0 audio, 1 modulation) at a level, its alpha in the top
// byte; 0 when nothing shows.
uint32_t GlowColor(int level, int style);
// Where a window's (0, 0) lies in the block its overlay paints into: an ancestor's back
// buffer, else the root's.
CPoint OverlayOrigin(const CWnd* w, const CPixelBlock* target);
// Fills the window's rectangle with the glow colour (nothing when its alpha is 0).
void FillGlow(const CWnd* w, CPixelBlock* target, uint32_t glowColor);

// Size of the formatting buffers of the text controls.
constexpr int kControlTextSize = 256;

// ---------------------------------------------------------------------------------------

class CControl : public CWindowPanel {
public:
    CControl();
    ~CControl() override;

    int OnMouseWheel(uint32_t flags, int delta) override;
    int OnKeyDown(int key, int repeat) override;
    int OnKeyUp(int key, int repeat) override;
    int OnCallback(int id, int value) override;

    // The control's own operations, in their table order.
    virtual void SetText(const char* text);
    virtual void SetParam(CParam* param);
    virtual CParam* GetParam();
    virtual void SetParams2(int which, CParam* p0, CParam* p1);
    virtual void SetParams3(unsigned which, CParam* p0, CParam* p1, CParam* p2);
    virtual void SetParams4(unsigned which, CParam* p0, CParam* p1, CParam* p2, CParam* p3);
    virtual bool IsStepped();
    virtual void SetStepped(bool stepped);
    virtual void SetValue(float value);
    virtual float GetValue();
    virtual void SetValueNotify(float value);
    virtual void UpdateFromParam(float value);
    virtual void RefreshDisplay();
    virtual bool IsReleaseNotify();
    virtual void OnIdle();
    virtual void Redraw();

    // Tells the owner that the value changed (id 0: the own command id): through the owner
    // window's message map (result 0), else the callback target (its result), else 0.
    int NotifyOwner(uint32_t id);
    // Formats into 256 bytes (longer texts are cut) and passes the text to SetText.
    void SetTextF(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // Host edit gestures around a drag of an automated parameter.
    void BeginEdit();
    void EndEdit();
    // The patch window that holds this control (null when none is found).
    CEditHost* FindEditHost();

    int m_iX, m_iY;
    int m_iWidth, m_iHeight;
    CBitmapPicture* m_pBitmap;
    CBitmapPicture* m_pOverlay;
    int m_iDragAnchor;
    int m_iDragStateA, m_iDragStateB;
    CWindowPanel* m_pParentWindow;
    uint32_t m_uCommandId;
    CWindowPanel* m_pOwner;
    CMyCallbackClass* m_pCallbackTarget;
    bool m_bInputEnabled;   // a two-state control ignores presses while false
    bool m_bStepped;
    bool m_bNotifyEnabled;
    int m_iTransientText;
    CControl* m_pBuddy;   // a control kept at the same value (links are mutual; a deleted one unlinks)
    bool m_bLinkGuard;
    CPoint m_ptLast;
    CModControl* m_pComposite;
    CParam* m_pParam;
    bool m_bReleaseNotify;
    int m_iGlow;   // connection-highlight level of knobs and sliders (0..255)
};

// Host edits of an automation slot of a sub-patch's inner patch, carried up through the
// sub-patch controls that link them to the enclosing patches. An index of 8 or more, an
// unlinked control or a walk deeper than any real nesting ends without a host call.
void SubPatchBeginEdit(CPatchMachine* module, int index, KServer_Interface* server);
void SubPatchEndEdit(CPatchMachine* module, int index, KServer_Interface* server);
void SubPatchPerformEdit(CPatchMachine* module, int index, KServer_Interface* server, float value);
