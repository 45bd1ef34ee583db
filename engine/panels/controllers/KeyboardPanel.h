#pragma once
// "Keyboard": the on-screen piano (the panel's display, CKeyboardDisplay) with the "Pitchb" knob,
// which springs back to the centre when let go, and the "Modw" knob beside it. Keys played on
// the piano go to the module's key ring; each idle tick the piano lights the notes the module
// and its voice clones hold, as the render publishes them, in velocity colours. Main thread only.
#include "gui/Component.h"
#include "gui/Display.h"

class CKeyboard;

constexpr int kKeyboardSoundingMax = 30;   // held notes the piano shows
constexpr int kKeyboardSoundingList = 32;   // entries of the panel's copy (the rest -1)

class CKeyboardComponent : public CStandardComponent, public CKeySink {
public:
    CKeyboardComponent();
    ~CKeyboardComponent() override;

    DECLARE_MESSAGE_MAP()

    const char* GetTypeName() override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void OnIdle() override;
    void OnKnobCommand(uint32_t id) override;
    void SendKey(int entry) override;

    // The notes held now by the module and then its voice clones, up to 30, each note 0..127
    // with its velocity; the rest of the 32 entries -1. Returns the count.
    static int CollectSounding(CKeyboard* module, int notes[kKeyboardSoundingList], int velocities[kKeyboardSoundingList]);

    CKeyboardDisplay* m_pKeyboard;
    CKeyboard* m_pKeyboardModule;   // the module the piano plays (null: none)
    bool m_bKnobGuard;
    bool m_bIdleGuard;
    int m_aShownNotes[kKeyboardSoundingList];   // the list last handed to the piano
    int m_iKeysSent;   // key commands written to the ring since the module was attached
};
