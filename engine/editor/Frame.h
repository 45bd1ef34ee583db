#pragma once
// CFrame: the window on the patch canvas that shows one box of the patch, a title bar on top
// and the editor panel of the box's selected module below it. It turns the notifications of
// its panel and title bar into patch edits under the patch-edit lock, or passes them on to the
// canvas.
//
// CCaption: the title bar with the module menu, the title text and the LED, Stereo, Minimize
// and Connect buttons. Dragging it moves the frame on the cell grid, a Control-press starts an
// audio wire, the Connect button a modulation wire, a double click minimises, a right click
// opens the module's title menu.
//
// While a wire is dragged, frames and title bars glow over a possible target. Main thread only.
#include <cstdint>

#include "gui/Component.h"

class CBox;
class CMachine;
class CCaption;
class CComponentWindowComponent;
class CMenuControl;
class CSwitchControl;
class CTextControl;

// Frame notifications.
enum : uint32_t {
    kFrameRebuild = 10001,
    kFrameLedChanged = 10002,
    kFrameToggleDisplayCmd = 10003,
    kFrameStereoChanged = 10004,
    kFrameTitleMenu = 10005,
    kFrameSelect = 10006,
    kFrameMinimize = 10008,
    kFrameControlMenu = 10009,
    kFrameDisplayModeCmd = 10010,
    kFrameDisable = 10011,
    kFrameMakeCurrent = 10012,
    kFrameCurrentBox = 10013,
    kFrameForward = 10014,
};

// The process-wide current box: the box of the frame that last announced itself with 10013
// (a double click on its title bar). Null when none, or when that frame is gone.
extern CBox* g_pCurrentBox;

// Title-bar button ids.
enum : uint32_t {
    kCaptionMenu = 9010,
    kCaptionLed = 9011,
    kCaptionStereo = 9012,
    kCaptionMinimize = 9013,
    kCaptionConnect = 9014,
};

// The panel a frame shows for a module whose type has no panel of its own: 10 x 5 cells with
// one level slider bound to the module's "Out" parameter.
class CFallbackComponent : public CStandardComponent {
public:
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
};

class CFrame : public CWindowPanel {
public:
    CFrame(int x, int y, int cellsWide, int cellsHigh, CBitmapPicture* background, int style,
           CComponentWindowComponent* canvas);
    ~CFrame() override;

    DECLARE_MESSAGE_MAP()

    void OnMove(int x, int y) override;
    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnKeyDown(int key, int repeat) override;
    int OnKeyUp(int key, int repeat) override;

    virtual void OnRebuild();
    virtual void OnLedChanged();
    virtual void OnDisable();
    virtual void OnToggleDisplay();
    virtual void OnDisplayMode();
    virtual void OnStereoChanged();
    virtual void OnMinimize();
    virtual void OnTitleMenu();
    virtual void OnForward();
    virtual void OnControlMenu();
    virtual void OnSelect();
    virtual void OnReservedNotifyB();
    virtual void OnCurrentBox();
    virtual void OnMakeCurrent();
    virtual void OnReservedNotifyA();

    // Sets the title bar up from the box (module menu, title, LED, buttons, minimised state).
    void BindBox(CBox* box);
    // Creates the module panel (the registry's, else the fallback) and sizes frame and title bar.
    void CreateComponent();
    // Steps the glow level by the skin's step: up while `rise`, else down.
    void StepGlow(bool rise);
    // Whether a canvas point lies over a control of the panel with a modulatable parameter.
    bool OverModulatableControl(CPoint canvasPoint);

    int m_iX, m_iY, m_iWidth, m_iHeight;
    CBitmapPicture* m_pBackground;
    CComponent* m_pComponent;
    CCaption* m_pCaption;
    uint8_t m_bMinimized;
    CComponentWindowComponent* m_pCanvas;
    int m_iCellWidth, m_iTitleHeight;
    CBox* m_pBox;
    int m_iGlow;
    uint8_t m_bHighlight;
    CPoint m_ptMenu;
};

class CCaption : public CWindowPanel {
public:
    CCaption(int x, int y, int width, int height, CBitmapPicture* background, int style, CFrame* frame);
    ~CCaption() override;

    DECLARE_MESSAGE_MAP()

    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    void OnMouseLeave(int flag) override;
    void SetSize(int width, int height) override;

    virtual void OnMenuCommand();
    virtual void OnLed();
    virtual void OnStereo();
    virtual void OnMinimizeButton();
    virtual void OnConnect();
    virtual void Reserved2();

    void SetTitle(const char* text);
    void BeginDrag(int kind, CFrame* frame, CPoint point);
    void EndDrag();
    // Ends the wire drag in flight at the point (title-bar coordinates): the canvas connects
    // or toggles what lies under it, the drag wire and the pointer capture end. Returns the
    // frame under the point.
    CFrame* DropAt(CPoint point);
    // Moves the frame so that the press point follows the pointer (title-bar coordinates),
    // on the cell grid with snap.
    void MoveFrameTo(CPoint point, bool snap);
    // Shows or hides the Stereo button (hidden, it is off).
    void ShowStereo(bool show);
    void SetStereoButton(bool on);

    int m_iX, m_iY, m_iWidth, m_iHeight;
    CBitmapPicture* m_pBackground;
    CFrame* m_pFrame;
    CSwitchControl* m_pLed;
    CBitmapPicture* m_pStereoBitmap;
    CSwitchControl* m_pStereo;
    CBitmapPicture* m_pMinimizeBitmap;
    CSwitchControl* m_pMinimize;
    CBitmapPicture* m_pConnectBitmap;
    CSwitchControl* m_pConnect;
    CMenuControl* m_pMenu;
    CBitmapPicture* m_pTitleFont;
    CTextControl* m_pTitle;
    const char* m_pszTitle;
    uint8_t m_bStereoCapable;
    uint8_t m_bMoving;
    uint8_t m_bSnap;
    // A Control-press on this title bar started the audio wire drag in flight: releasing the
    // button over another place drops the wire there.
    uint8_t m_bPressedDrag;
    CPoint m_ptPress;
    CPoint m_ptPressScreen;
    CPoint m_ptDrop;
    CPoint m_ptMenu;
};

// Snaps one coordinate to the cell grid: down below and at half a cell, up above, then held
// to 0..limit.
int SnapToCell(int c, int cell, int limit);
