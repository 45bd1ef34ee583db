#pragma once
// The displays that frame a graphic editor in a module panel: the editor, a status line under
// it and a strip of buttons on the right, drawn over the skin's display background. Eight
// panels use them: the sample editor (sampler, granular), the filter plot (parametric
// equaliser), the envelope editor, the bar-graph editor (additive, pad, graphic equaliser),
// the step editor, the note-pattern editor, the bit-pattern editor and the multiband
// compressor.
//
// The panel that creates a display is its owner: the display tells the panel about its
// editor's changes under the display's own command id (through the panel's message map), and
// most buttons report straight to the panel (its OnCallback). The displays' own ids are the
// panels' choice; the ids of their children are fixed here.
//
// Layout (c the cell size, B the strip width, g the glyph width, u(k) = (k c + 10) / 20, w and
// h the display's size, fh the display font's height): the editor sits at (u(4), u(3)) in
// w - u(8) - B by h - u(6) - fh unless a member says otherwise, the status line's base is
// h - u(6), and the buttons sit in the strip at x = w - B. Bitmaps a skin may leave out (the
// overlay "Wave.Display.Post2", "Component.Display.Panel.Background") are looked up only when
// loaded; a display without some bitmap draws the rest. Sizes never go negative: a narrow
// display gets a status line of 0 columns and an editor of width 0.
// Main thread only.
#include <cstdint>

#include "gui/Controls.h"

class CBitPatternControl;
class CEnvelopeControl;
class CFilterPlotControl;
class CMultiCompControl;
class CSampleControl;
class CStickControl;

// Ids of the displays' children.
enum : uint32_t {
    kEditorStatusId = 6030,
    kEditorButtonFirstId = 6151,   // 6151.. the upper (or mode) buttons
    kSampleViewFirstId = 6162,   // 6162, 6163: the sample display's view selectors
    kSampleUpId = 6160,
    kSampleDownId = 6161,
    kSustainButtonId = 6164,   // the "S" button
    kSampleCommandId = 6201,   // what the sample display sends its panel for 6151
    kSampleIgnoredId = 6156,
    kFilterPlotId = 9600,
    kSampleEditorId = 9601,
    kMultiCompEditorId = 9603,
};

constexpr int kEditorStatusMs = 6000;

class CEditorDisplay : public CControl {
public:
    static constexpr int kMaxButtons = 6;

    ~CEditorDisplay() override;

    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    // The editor's notifications go on to the panel: the editor's own id as the display's id,
    // any other id (menu commands, buttons that report to the display) as it is.
    int OnCallback(int id, int value) override;
    // The text as a timed message of 6000 ms in the status line.
    void SetText(const char* text) override;
    void Redraw() override;
    // The status line's timer and the editor's tick.
    void OnIdle() override;

    // The y of the upper button k and of the lower pair ("ControlPanel.Button.Up" above
    // "ControlPanel.Button.Down").
    int UpperButtonY(int k) const;
    int LowerUpY() const;
    int LowerDownY() const;
    // Switches the buttons with ids first .. first + count - 1 so that exactly `index` is on.
    void SelectButton(uint32_t first, int count, int index);

    CRect m_rcCreated;
    CBitmapPicture* m_pSmallFont;
    CBitmapPicture* m_pFont;
    CBitmapPicture* m_pBackground;
    CBitmapPicture* m_pPanelBackground;
    CBitmapPicture* m_pOverlayBitmap;
    CTextControl* m_pStatus;
    CControl* m_pEditor;
    CSwitchControl* m_pButtons[kMaxButtons];
    CWindowPanel* m_pPanel;
    int m_iSButtonY;   // -1: no "S" label

protected:
    enum OverlayClip { kClipStrip = 0, kClipCell = 1, kClipWhole = 2 };

    // Creates the window (w x h at (x, y) under the owner, the member's window class) and
    // takes the member's font and background pair.
    CEditorDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner, const char* className,
                   const char* fontName, const char* backgroundName);
    // The shared status line, laid out for a width of `width` (w unless the member says
    // otherwise), reporting to the display.
    void CreateStatus(int width);
    // A switch in slot `slot` at (x, y) with the bitmap, frame and id; it reports to the panel
    // when `toPanel`, else to the display. Null (and nothing kept) when the slot is out of
    // range or the memory runs out.
    CSwitchControl* AddButton(int slot, int x, int y, int frame, CBitmapPicture* bitmap, uint32_t id, bool toPanel);
    // The lower pair "ControlPanel.Button.Up" / "ControlPanel.Button.Down" in slots s, s + 1.
    void AddLowerPair(int slot, uint32_t upId, uint32_t downId, bool toPanel);
    // The editor's base y, its default place and size.
    int StatusBase() const;
    int EditorWidth() const;
    int EditorHeight() const;
    int FontHeight() const;
    // The owner, the overlay request; last step of every constructor.
    void FinishCreate();
    // Invalidates the display, its editor and its status line (the overlay covers them).
    void RefreshUnderOverlay();
    // The "S" label centred in the strip above the S button.
    void PaintSLabel();
    void DrawLabel(CBitmapPicture* font, int x, int y, const char* text, uint32_t colour);

    OverlayClip m_eOverlayClip;
};

// The sample editor's display ("sampledisplay"). Its editor's notifications go to the panel.
class CSampleDisplay : public CEditorDisplay {
public:
    CSampleDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);

    void OnPaint() override;
    // Plain text (no format): while a timed message shows, only the status line's timer runs
    // and the text is dropped; otherwise the text (at most 255 characters) becomes the lasting
    // text and shows at once.
    void SetText(const char* text) override;
    // The view selectors 6162 / 6163: exactly the one of `view` on.
    void SetView(int view);
    void OnSampleCommand();
    void OnIgnoredCommand();
    DECLARE_MESSAGE_MAP()

    CSampleControl* m_pSample;
    int m_iView;
};

// The filter response plot's display ("filterplotdisplay"): dB labels in the strip at a scale
// of h / 60 pixels per dB, which the plot also takes; the plot's 9600 goes to the panel as the
// display's own id.
class CFilterPlotDisplay : public CEditorDisplay {
public:
    CFilterPlotDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);

    void OnPaint() override;
    int OnCallback(int id, int value) override;
    void OnPlotChange();
    DECLARE_MESSAGE_MAP()

    CFilterPlotControl* m_pPlot;
    float m_fScale;
};

// The envelope editor's display ("envelopedisplay"), with the two mode buttons (6151, 6152)
// and the "S" button (6164) when asked for; both report to the panel.
class CEnvelopeDisplay : public CEditorDisplay {
public:
    CEnvelopeDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner, bool modeButtons,
                     bool sButton);

    void OnPaint() override;
    void RefreshDisplay() override;
    void Redraw() override;
    DECLARE_MESSAGE_MAP()

    CEnvelopeControl* m_pEnvelope;
};

// The bar-graph editor's display ("stickdisplay"): dB labels for the graphic equaliser, the
// button sets of the additive (three buttons) and pad (four buttons) panels, and in the pad's
// frequency-response view a status line with the KybdTrk and AddNoise boxes.
class CStickDisplay : public CEditorDisplay {
public:
    enum { kThreeButtons = 0, kFourButtons = 1 };

    // barCount: the editor's bar count; mode: its starting view.
    CStickDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner, int barCount, int mode);

    void OnPaint() override;
    int OnCallback(int id, int value) override;
    void SetText(const char* text) override;
    DECLARE_MESSAGE_MAP()

    // Creates the set's buttons (6151.., "Wave.Display.Panel.Button") stacked in the strip from
    // the top, reporting to the display, with `selected` on; `callback` gets the three-button
    // set's ids after the editor changed. A set already made is kept.
    void CreateButtonSet(int set, CMyCallbackClass* callback, int selected);
    // The lower pair of the strip (up, then down) in the slots after the largest set,
    // reporting to the panel.
    void AddStepButtons(uint32_t upId, uint32_t downId) { AddLowerPair(4, upId, downId, true); }
    // A mode button of the set: the editor's view, offset and zoom as described with the sets;
    // ids outside the set are ignored.
    void OnButton(uint32_t id);
    // The status line's width in glyphs.
    int StatusColumns() const;
    // The frequency-response line of a text into out (kControlTextSize bytes).
    void ResponseLine(const char* text, char* out) const;

    CStickControl* m_pStick;
    int m_iScaleShown;   // 1: dB labels (the graphic equaliser)
    float m_fScale;
    int m_iRange;   // 1: +-24 dB labels, else +-12
    int m_iSelected;
    int m_iButtonSet;   // -1 none yet
    uint8_t m_bKybdTrk;
    uint8_t m_bAddNoise;
    CMyCallbackClass* m_pSetCallback;

private:
    bool ResponseView() const { return m_iButtonSet == kFourButtons && m_iSelected == 3; }
    void StatusClick();
};

// The step editor's display ("stepdisplay"): a lower up/down pair (6151, 6152) reporting to the
// display, which hands them on to the step panel.
class CStepDisplay : public CEditorDisplay {
public:
    CStepDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);

    void RefreshDisplay() override;
    DECLARE_MESSAGE_MAP()

    CEnvelopeControl* m_pEnvelope;
};

// The note-pattern editor's display ("notepatterndisplay"): two view selectors (6151, 6152)
// and a lower pair (6153, 6154) reporting to the display, which hands them on to the
// note-pattern panel, and the "S" button (6164) reporting to the panel; in view 1 the status
// line carries the AutoTranspose box.
class CNotePatternDisplay : public CEditorDisplay {
public:
    CNotePatternDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);

    void OnPaint() override;
    void SetText(const char* text) override;
    DECLARE_MESSAGE_MAP()

    // Exactly the selector of `view` on (0 or 1; others are ignored).
    void SetView(int view);
    int StatusColumns() const;
    void AutoTransposeLine(const char* text, char* out) const;

    CEnvelopeControl* m_pEnvelope;
    int m_iView;
    uint8_t m_bAutoTranspose;
};

// The bit-pattern editor's display.
class CBitPatternDisplay : public CEditorDisplay {
public:
    CBitPatternDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);
    DECLARE_MESSAGE_MAP()

    CBitPatternControl* m_pBits;
};

// The multiband compressor's display (window class "bitpatterndisplay" as well), with a status
// line of w / g - 4 columns.
class CMultiCompDisplay : public CEditorDisplay {
public:
    CMultiCompDisplay(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);
    DECLARE_MESSAGE_MAP()

    CMultiCompControl* m_pBands;
};
