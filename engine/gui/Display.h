#pragma once
// The display strip at the top of a module panel. CDisplay shows one status line (values while
// a knob turns, the panel's messages) and, when expanded, a waveform view of the module's
// output with three mode buttons (time, frequency, modulation); on its right a narrow strip
// holds the expand button. CScopeDisplay always has its view and labels the third mode
// "Phase"; CKeyboardDisplay has no view and keeps the held notes the keyboard panel paints.
// All three are controls with the command id 6400 whose owner is the panel.
#include "gui/Controls.h"

class CSignalBuffer;
class CWaveControl;

constexpr uint32_t kDisplayId = 6400;
constexpr uint32_t kDisplayStatusId = 6030;
constexpr uint32_t kDisplayExpandId = 6150;
constexpr uint32_t kDisplayModeFirstId = 6151;   // 6151 time, 6152 frequency, 6153 modulation
constexpr int kDisplayStatusMs = 6000;

// Style word of a display: bits 0-4 the mode, bit 5 the size from the owner's client
// rectangle, bits 6-8 the skin (font and background pair).
enum : int { kDisplayStyleOwnerSize = 0x20, kDisplayStyleSkinShift = 6 };

// The status line of a display. Its text is drawn without a background of its own, so every
// paint first draws again, clipped to its rectangle, what its ancestors show beneath it (down
// from the window that owns the block it is painted into) and afterwards its display's
// overlay there: a redraw of the line alone, from whatever timer or idle tick, shows the new
// text exactly as a full repaint would, never on top of the old one.
class CDisplayStatusText : public CTextControl {
public:
    CDisplayStatusText(int x, int y, int visibleChars, CBitmapPicture* font, uint32_t id, CWindowPanel* parent,
                       int extraWidth = 0)
        : CTextControl(x, y, visibleChars, font, id, parent, extraWidth)
    {
    }
    void OnPaint() override;
};

class CDisplay : public CControl {
public:
    CDisplay(int x, int y, bool expanded, int style, uint32_t id, CWindowPanel* owner);
    ~CDisplay() override;

    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    void SetText(const char* text) override;
    void RefreshDisplay() override;
    int OnCallback(int id, int value) override;
    virtual void OnModeSwitch(int id);

    // Switch i of the mode buttons shows on exactly when i is the mode; the view follows.
    void SetMode(int mode);
    // The status line's idle step, the first-data and overflow texts of a signal.
    void SetSignalData(CSignalBuffer* signal);

    CRect m_rcCreated;
    bool m_bOverflowShown;
    bool m_bFirstDataPending;
    CBitmapPicture* m_pFont;
    CBitmapPicture* m_pBackground;
    CBitmapPicture* m_pPanelBackground;
    CBitmapPicture* m_pOverlayBitmap;
    CBitmapPicture* m_pButtonBitmap;
    CBitmapPicture* m_pExpandBitmap;
    CTextControl* m_pStatus;
    CSwitchControl* m_pExpand;
    CSwitchControl* m_pModeSwitches[3];
    CWaveControl* m_pWave;
    bool m_bExpanded;
    int m_iMode;
    bool m_bPhaseLabel;
    CWindowPanel* m_pPanel;
    // Frame paints and overlay paints of the paint walk: they differ between a paint of the
    // display and the overlay the walk draws after its children.
    unsigned m_uFramePaints;
    unsigned m_uOverlayPaints;
    // While set, an overlay paint stays inside this rectangle (display coordinates) and is
    // not counted: the status line's own repaint.
    const CRect* m_pOverlayLimit;

protected:
    // For the subclasses: fields only, no window.
    CDisplay(uint32_t id, CWindowPanel* owner, int style, bool expanded);
    void ChooseSkin(int skin);
    // The steps every display's construction shares: the panel behind the buttons (the
    // component's own, else the display's), the window at (x, y) of the size in the owner,
    // the status line reporting to the owner, the expand switch (reporting to the owner) and
    // the three mode switches stacked up from `bottom` (reporting to the display), and last
    // the owner and the overlay paint.
    void ChoosePanelBackground();
    void CreateWindowIn(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);
    void ReportStatusTo(CWindowPanel* owner);
    void CreateExpandSwitch(int x, int y, int state, CWindowPanel* owner);
    void CreateModeSwitches(int x, int bottom, int mode);
    void FinishCreate(CWindowPanel* owner);
    void PaintFrame();
    // Clip and blit of the overlay bitmap at (x, P[1]); `marker` runs first.
    void PaintOverlayAt(CPixelBlock* target, int x, void (*marker)(CDisplay*, CPixelBlock*, CPoint));
    void StatusMessage(const char* text);
};

// What the display strip and the control panel's display paint alike. The frame: the
// background over `created` less the buttons strip on the right, the panel background in it.
void PaintDisplayFrame(CControl* display, const CRect& created, CBitmapPicture* background,
                       CBitmapPicture* panelBackground);
// The overlay bitmap over `created`: false when there is nothing to blit (no target, no
// frame, a blend mode other than 0 or 1); else the target is clipped to the display's place
// in it, which `at` receives, and BlitDisplayOverlay draws the bitmap at (x, P[1]).
bool ClipDisplayOverlay(CWnd* display, CPixelBlock* target, CBitmapPicture* overlay, const CRect& created, CPoint* at);
void BlitDisplayOverlay(CPixelBlock* target, CBitmapPicture* overlay, int x);

// The display skin pairs, by skin index 0-7.
const char* DisplayFontName(int skin);
const char* DisplayBackgroundName(int skin);

// Hands a data block to a display and its view (the view's length becomes the block's frame
// count), then the display's signal step and refresh.
void SetDisplayData(CDisplay* display, CSignalBuffer* data);

class CScopeDisplay : public CDisplay {
public:
    CScopeDisplay(int x, int y, int width, int height, bool expanded, int style, uint32_t id, CWindowPanel* owner);

    void OnPaintOverlay(CPixelBlock* target) override;
    void RefreshDisplay() override;

    // The scope panel's position marker: drawn while on, in time mode, with data.
    bool m_bMarker;
    const float* m_pMarkerPosition;
};

// Where the on-screen piano's key commands go: one call per command, (velocity << 8) | note
// for a press, the note alone for a release. The keyboard panel implements it and hands the
// command to its module's key ring.
class CKeySink {
public:
    virtual void SendKey(int entry) = 0;

protected:
    ~CKeySink() = default;
};

class CKeyboardDisplay : public CDisplay {
public:
    static constexpr int kMaxHeldNotes = 128;

    CKeyboardDisplay(int x, int y, int width, int height, bool expanded, int style, uint32_t id, CWindowPanel* owner);

    void RefreshDisplay() override;
    // Walks the sorted held notes from *cursor; for an entry of `note` the colour becomes
    // colour 4 of theme 5 brightened by velocity / 4 + 40. The cursor only moves forward.
    void GetKeyColor(uint32_t* colour, int* cursor, int note);

    uint32_t m_uHeld[kMaxHeldNotes];   // note in the low byte, velocity above; ascending
    int m_iHeldCount;
    uint8_t m_uKeyState[128];
    uint8_t m_bKeyFlag;

    // ---- The on-screen piano (KeyboardDisplay.cpp) ----
    static constexpr int kMaxPressedKeys = 16;
    static constexpr int kMaxSoundingNotes = 32;
    static constexpr int kKeyLatched = 0x100;   // a Shift-click: stays until clicked again
    static constexpr int kKeyArmed = 0x200;   // a latched key whose first release came

    void OnPaint() override;
    void OnPaintOverlay(CPixelBlock* target) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;

    // Works out the key geometry of the current size; with `block` draws the keys into it.
    // Returns the note under `point` (window pixels), or -1 when no key is there.
    int KeyAtPoint(CPoint point, CPixelBlock* block = nullptr);
    // A press: ignored for note -1, with 16 keys pressed or when the note is already pressed;
    // else recorded (latched with `latch`) and sent with `velocity`.
    void PressKey(int note, int velocity, bool latch);
    // A release: a latched key goes only when mode & (its flags >> 8) is set, else it is armed
    // and stays; a released key is removed and its note-off sent.
    void ReleaseKey(int note, int mode);
    void ReleaseUnlatchedKeys();
    // The notes the module holds (count up to 32, notes 0..127), shown in velocity colours.
    void SetSoundingNotes(int count, const int* notes, const int* velocities);
    // The status line's idle step, a fresh empty status on first use, the redraw.
    void RefreshKeyboardStatus();

    CKeySink* m_pKeySink = nullptr;   // null: key presses are recorded but go nowhere
    int m_aPressed[kMaxPressedKeys] = {};   // (flags << 8) | note, in press order
    int m_iPressedCount = 0;
    bool m_bMouseDown = false;
    int m_aSoundingNotes[kMaxSoundingNotes] = {};   // the plain note numbers last shown
    int m_iSoundingCount = 0;
    // Geometry of the last KeyAtPoint: key area width, key top and height, octaves, first
    // octave, key gap, octave gap and white key width.
    int m_iKeyAreaWidth = 0, m_iKeyTop = 0, m_iKeyHeight = 0;
    int m_iOctaves = 0, m_iFirstOctave = 0, m_iKeyGap = 0, m_iOctaveGap = 0, m_iWhiteWidth = 0;

private:
    void ReleaseAt(CPoint point);
};
