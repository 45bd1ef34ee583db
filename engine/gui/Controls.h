#pragma once
// The simple controls: CSwitchControl (a push or toggle button drawn from one frame of a skin
// strip, also an LED), CTextControl (one line of bitmap-font text with timed status messages
// and click reports), CMenuControl (a text control that opens a pulldown list of items) and
// CCombo (a label with a menu control, bound to a selector parameter).
#include "gui/Control.h"
#include "gui/TextDraw.h"

// Style bits of CSwitchControl.
enum : int {
    SWITCH_MOMENTARY = 0x01,
    SWITCH_FRAMED = 0x04,
    SWITCH_TEXT = 0x08,   // of the composite CSwitch: a text button with its caption
    SWITCH_HITTEST = 0x40,
    SWITCH_RIGHT_BUTTON = 0x80,
};

// Mouse events a text control reports.
enum : int { kTextMouseDown = 1, kTextMouseUp = 2, kTextDoubleClick = 3, kTextDrag = 4 };

constexpr int kMaxPulldownItems = 50;
constexpr int kIdleTextBlanks = 43;

class CSwitchControl : public CControl {
public:
    CSwitchControl(int x, int y, int frame, int style, CBitmapPicture* bitmap, uint32_t id, CWindowPanel* parent);
    CSwitchControl(int x, int y, int width, int height, int frame, int style, CBitmapPicture* bitmap, uint32_t id,
                   CWindowPanel* parent);

    void OnPaint() override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonUp(uint32_t flags, CPoint point) override;

    void SetState(int frame);
    void SetAltState(int frame);
    // The press and release steps, also driven by a caption that acts for the button.
    void Press(CPoint point);
    void Release(CPoint point);

    uint8_t m_iFrame;
    int m_iStyle;
    uint8_t m_bShowAlternative;
    uint8_t m_iAlternativeFrame;
    CPoint m_ptPress;
    CWnd* m_pBuddyWindow;
    uint32_t m_uReleaseFlags;

private:
    void Init(int x, int y, int w, int h, int frame, int style, CBitmapPicture* bitmap, uint32_t id,
              CWindowPanel* parent);
    bool Hit(CPoint point) const;
    void TakePressPoint();
    void InvalidateWithBuddy();
};

class CTextControl : public CControl, public CTextDraw {
public:
    // Width e + n glyphs; a positive extra width adds e / glyph width + 1 characters.
    CTextControl(int x, int y, int visibleChars, CBitmapPicture* font, uint32_t id, CWindowPanel* parent,
                 int extraWidth = 0);

    void OnPaint() override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    void SetText(const char* text) override;
    void OnIdle() override;
    void Redraw() override;

    void SetWidth(int width);
    void SetFont(CBitmapPicture* font);
    // Makes the text just set a passing status message of the given duration.
    void StartStatus(int durationMs);
    // The lasting text: stored as the idle text and shown at once.
    void SetIdleText(const char* text);

    bool m_bDragNotify;
    bool m_bDrawAtAnchor;
    int m_iVisibleChars;
    bool m_bLineMode;
    int m_iLineLength;
    uint32_t m_uLineColor;
    int m_iUserValue;
    char m_szIdleText[kControlTextSize];
    char m_szText[kControlTextSize];
    CPoint m_ptTextOffset;
    CBitmapPicture* m_pBackground;
    int m_iMouseEvent;
    CPoint m_ptMouse;
    int64_t m_lStatusStart;
    bool m_bStatusPending;
    int m_iStatusDuration;
    int m_iAlignment;
    bool m_bShowBackground;

protected:
    // For derived controls that size themselves: the window is created at (x, y, w, h).
    CTextControl(int x, int y, int w, int h, int visibleChars, CBitmapPicture* font, uint32_t id, CWindowPanel* parent,
                 const char* className);

private:
    void InitText(int x, int y, int w, int h, int visibleChars, CBitmapPicture* font, uint32_t id, CWindowPanel* parent,
                  const char* className);
    int Report(int event, CPoint point);
};

class CMenuControl : public CTextControl {
public:
    CMenuControl(int x, int y, int visibleChars, CBitmapPicture* font, CBitmapPicture* background, uint32_t id,
                 CWindowPanel* parent);
    // With the skin's "Global.Menu.Background".
    CMenuControl(int x, int y, int visibleChars, CBitmapPicture* font, uint32_t id, CWindowPanel* parent);
    ~CMenuControl() override;

    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;

    // Selects item `index` (cut to the last item) and shows its text as it is.
    void SelectItem(int index);
    // Appends an item (not copied); false when 50 are listed.
    bool AddItem(const char* text);
    void OnPulldownChoice();

    DECLARE_MESSAGE_MAP()

    CWindowPanel* m_pPulldownHost;
    CPopupControl* m_pPulldown;
    CBitmapPicture* m_pListFont;
    bool m_bMenuEnabled;
    const char* m_pItems[kMaxPulldownItems];
    int m_iItemCount;
    int m_iSelected;

private:
    static int Height(CBitmapPicture* font);
    static int Width(int visibleChars);
    void SetUp(CBitmapPicture* font, CBitmapPicture* background);
};

class CCombo : public CControl {
public:
    // n < 0: the label stands left of a menu of 9 (n = -1) or -n characters; n >= 0: above a
    // menu of n characters. Both parts are made in the owner window.
    CCombo(const char* label, int x, int y, int n, uint32_t id, CWindowPanel* owner, CWindowPanel* pulldownHost);
    ~CCombo() override;

    void SetText(const char* text) override;
    void SetParam(CParam* param) override;
    float GetValue() override;
    void SetValueNotify(float value) override;
    void OnIdle() override;
    int OnCallback(int id, int value) override;

    int m_iSelected;
    CTextControl* m_pLabel;
    CMenuControl* m_pMenu;
    CBitmapPicture* m_pLabelFont;
    CBitmapPicture* m_pFont;
};

// The resource of that name when the skin has it loaded, else null (and no message).
CBitmapPicture* SkinBitmapIfLoaded(const char* name);
// The resource of that name (a message when the skin lacks it).
CBitmapPicture* SkinBitmap(const char* name);
// Glyph width of a font for character counts: the blank's width for a proportional font.
int FontGlyphWidth(CBitmapPicture* font);
