#pragma once
// Controls that live briefly or only display: CPopupControl, the pulldown list a menu control
// opens on the patch canvas; CPopupVolumeControl, the small fader that edits a connection's
// amount while the button is held; CBarControl, a level meter drawn from one frame of a strip.
#include "gui/Controls.h"

class CBox;

class CPopupControl : public CControl {
public:
    // The list at (x, y) of the parent; its window is made by Show. `font` is the list's own
    // bitmap ("Global.Pulldown.Font"); the list font serves all three row kinds.
    CPopupControl(int x, int y, int columns, CBitmapPicture* font, CWindowPanel* parent, CBitmapPicture* listFont,
                  int upperCaseOnly, int alignment);
    ~CPopupControl() override;

    void OnPaint() override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    void OnMouseLeave(int flag) override;

    // Appends an item (text not copied) of row kind 0..2; false when 50 are listed.
    bool AddItem(const char* text, int kind);
    void Show();
    void Select(int row);
    // The row under a point, -1 when none.
    int RowAt(CPoint point) const;

    CTextControl* m_pRows[kMaxPulldownItems];
    int m_iActive;
    int m_iVisibleChars;
    const char* m_pItems[kMaxPulldownItems];
    int m_iKinds[kMaxPulldownItems];
    int m_iCount;
    int m_iListHeight;
    int m_iSelected;
    int m_iUpperCaseOnly;
    int m_iAlignment;
    CBitmapPicture* m_pRowFonts[3];
    CBitmapPicture* m_pHighlightFont;

private:
    void Close();
    void DeleteRows();
    int RowHeight() const;
};

class CPopupVolumeControl : public CControl {
public:
    // Opened by a click at (clickX, clickY) of the canvas on a connection: an audio input
    // `index` of `box` (bipolar 0), or the modulation source `index` of `param` (bipolar 1).
    CPopupVolumeControl(int clickX, int clickY, CWindowPanel* canvas, float value, int index, CBox* box, CParam* param,
                        int bipolar, CPoint pressScreen);

    // Makes the window, brings it to the top, captures the mouse and hides the cursor.
    void Start();
    void OnPaint() override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    void OnMouseLeave(int flag) override;

    float m_fValue;
    float m_fValueAtPress;
    int m_iIndex;
    CBox* m_pBox;
    CParam* m_pTarget;
    CPoint m_ptPressScreen;
    int m_iBipolar;
    bool m_bDone;

private:
    void Finish();
    // The connection takes m_fValue (a drag's move): through the patch window's edit verb,
    // inside its edit scope.
    void ApplyValue();
};

class CBarControl : public CControl {
public:
    CBarControl(int x, int y, CBitmapPicture* bitmap, uint32_t id, CWindowPanel* parent);

    void SetValueNotify(float value) override;
    void OnPaint() override;
    // The frame the meter shows.
    int ShownFrame() const;

    float m_fMin;
    float m_fMax;
    float m_fValue;
    float m_fValuePerFrame;
    float m_fSmoothed;
    float m_fFramePosition;
};

// What a patch canvas does to open a pulldown: converts the screen point, deletes the open
// pulldown (*slot) and makes a new one in the canvas.
CPopupControl* CreatePulldownIn(CWindowPanel* canvas, CPopupControl** slot, int screenX, int screenY, int columns,
                                CBitmapPicture* listFont, int upperCaseOnly, int alignment);
