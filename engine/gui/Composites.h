#pragma once
// The composites that panels place: CModControl groups a knob or slider with its caption and
// two indicator lights (modulated, linked to an automation slot); CKnob and CSlider are the
// two kinds; CSwitch is a labelled button (an LED with a label, or a text button). A composite
// is no window: it owns windows in the panel and forwards the control operations panels call
// to its inner control.
#include "gui/Controls.h"

class CKnobControl;
class CSliderControl;

class CModControl : public CControl {
public:
    CModControl(int x, int y, uint32_t id, CWindowPanel* panel, CWindowPanel* owner, CBitmapPicture* mainStrip);
    ~CModControl() override;

    void SetParam(CParam* param) override;
    void SetParams2(int which, CParam* p0, CParam* p1) override;
    void SetParams3(unsigned which, CParam* p0, CParam* p1, CParam* p2) override;
    void SetParams4(unsigned which, CParam* p0, CParam* p1, CParam* p2, CParam* p3) override;
    void SetStepped(bool stepped) override;
    float GetValue() override;
    void SetValueNotify(float value) override;
    bool IsReleaseNotify() override;
    void OnIdle() override;
    int OnCallback(int id, int value) override;
    // An indicator was clicked: when it went dark, remove the modulation (6151) or the
    // automation link (6152) as a patch edit of the patch window.
    virtual int OnIndicator(int id);

    void AttachParam(CParam* param);
    void MarkIndicatorsDirty();

    CTextControl* m_pCaption;
    CControl* m_pInner;
    CSwitchControl* m_pModIndicator;
    CSwitchControl* m_pLinkIndicator;
    CBitmapPicture* m_pSmallFont;
    CBitmapPicture* m_pMainStrip;
    CBitmapPicture* m_pModStrip;
    CBitmapPicture* m_pLinkStrip;
    uint8_t m_iModDisplay;
    // The parameters bound with the current one (SetParams2/3/4) besides it, up to three.
    static constexpr int kMaxAlternatives = 3;
    CParam* m_pAlternatives[kMaxAlternatives];
    int m_iAlternativeCount;

private:
    void Bind(CParam* param, CParam* const* others, int count);
};

class CKnob : public CModControl {
public:
    CKnob(int x, int y, uint32_t id, CWindowPanel* panel, CWindowPanel* owner);
    CKnobControl* Knob() const;
};

class CSlider : public CModControl {
public:
    // Style -1 or 0: "Global.Slider"; 1: "Global.Slider.Small" (other styles count as 0).
    CSlider(int x, int y, uint32_t id, CWindowPanel* panel, CWindowPanel* owner, int style);
    CSliderControl* Slider() const;
};

class CSwitch : public CControl {
public:
    // An LED of "Global.Button.Led" with a label in "Global.Font.Small" (style without 8).
    CSwitch(const char* label, int x, int y, int initial, int style, uint32_t id, CWindowPanel* panel);
    // A button of the given size and strip with "Global.Font.Small.Transparent"; with style 8
    // a text button whose caption is part of it.
    CSwitch(const char* label, int x, int y, int width, int height, int initial, int style, CBitmapPicture* strip,
            uint32_t id, CWindowPanel* panel);
    ~CSwitch() override;

    void SetText(const char* text) override;
    void SetParam(CParam* param) override;
    int OnCallback(int id, int value) override;
    virtual int OnCommand(int id);

    CTextControl* m_pCaption;
    CSwitchControl* m_pButton;
    CBitmapPicture* m_pFont;
    CBitmapPicture* m_pStrip;

private:
    void Init(const char* label, int x, int y, int initial, int style, CBitmapPicture* font, CBitmapPicture* strip,
              uint32_t id, CWindowPanel* panel);
};

// The status text line of a display (chars 0: as many as fit beside its buttons).
CTextControl* CreateDisplayStatusLine(CWindowPanel* display, int x, int y, int width, int chars, CBitmapPicture* font);
