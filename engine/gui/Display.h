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
};
