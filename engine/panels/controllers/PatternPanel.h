#pragma once
// "Pattern": the note-pattern sequencer's panel, 40 cells wide. Its standard display sits on the
// left with the four knobs ("Note", "Octave", "Porta", "Steps", or with "MinMax" on "Step",
// "Velocity", "Min", "Max") and four LEDs below; the note-pattern display (id 6600) fills the
// rest, with a row of twelve text buttons under it that edit the shown pattern as a whole
// ("Reset" ... "Paste", the operations of panels/PatternOps.h) or arm tap and step recording
// ("Tap", "Record"), and the "Tempo", "Ptn", "Oct", "Arp" and "Arp Mode" combos.
//
// The panel edits the module's pattern containers in place. Choosing a "Ptn" slot the module
// has not made yet creates it under the patch-edit lock. Each idle tick follows the module's
// play position (a fading trail of the steps played), its note activity and, while a recording
// is armed, its record position; when the module ends a recording the lit button goes dark.
// Stopping the sequencer goes through the module's stop request, which its next block takes.
// Main thread only.
#include <cstdint>

#include "Containers.h"
#include "panels/TablePanel.h"

class CEnvelopeControl;
class CNotePattern;
class CHostFile;
class CNotePatternComponent;
class CNotePatternDisplay;
class CParam;

extern const PanelSpec kPatternPanel;

// Ids of the panel's own controls beyond the table.
enum : uint32_t {
    kPatternDisplayId = 6600,
    kPatternResetId = 6157,
    kPatternRandomId = 6158,
    kPatternLeftId = 6159,
    kPatternRightId = 6160,
    kPatternMirrorId = 6161,
    kPatternFlipId = 6162,
    kPatternShuffleId = 6163,
    kPatternFillId = 6164,
    kPatternTapId = 6165,
    kPatternCopyId = 6166,
    kPatternPasteId = 6167,
    kPatternRecordId = 6168,
};

class CNotePatternComponent : public CTablePanelOf<kPatternPanel> {
public:
    CNotePatternComponent();
    ~CNotePatternComponent() override;
    DECLARE_MESSAGE_MAP()

    int OnCallback(int id, int value) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnComboCommand(uint32_t id) override;
    void OnSwitchCommand(uint32_t id) override;

    // What the note-pattern display hands on: its editor's changes (as 6600), its mode
    // switches 6151/6152 ("Pattern", "Note Mask"), its pattern arrows 6153/6154 (through the
    // "Ptn" combo), its status line (6030: the AutoTranspose box in "Note Mask") and its
    // editor's menu choices 9602-9701 (in "Note Mask" the semitone shifts and the 30 scales of
    // the mask; in "Pattern" the 40 preset patterns, the semitone transposition and "Export
    // MIDI..."). Ids that do not apply to the mode change nothing.
    virtual void OnDisplayCommand(uint32_t id);

    // The module's selectors as the panel uses them: "Pattern" as a slot 0..7, "Steps" as 1..32,
    // "Oct" as the note grid's rows 13, 25, 37 or 49 (12 per octave and the middle row); a value
    // that is not a number counts as the lowest.
    static int PatternSlot(const CParam* pattern);
    static int StepCount(const CParam* steps);
    static int GridRows(const CParam* oct);
    // The base note of the grid: the whole parts of "Note" and 12 x "Octave".
    static int BaseNote(const CParam* note, const CParam* octave);

    // The editor inside the note-pattern display (null without one).
    CEnvelopeControl* Editor() const;
    // Whether a text button (or switch) of the panel is lit; lights or darkens it.
    bool ButtonLit(uint32_t id) const;
    void LightButton(uint32_t id, bool on);
    // Follows the module's play position, note activity and loop count in the editor.
    void SyncPlayPosition();

    CNotePatternDisplay* m_pPattern;   // the note-pattern display (id 6600)
    CNotePattern* m_pModule;
    int m_iShownPattern;   // the slot the editor shows (-1: none yet)
    int m_iLastRecPos;   // the module's record position last seen
    int m_iLastStep;   // the module's step last seen
    int m_iTrailLit;   // the step the trail lit last (-1: none)
    int m_iTrailCycles;   // the module's loop count the trail last saw
    CEnvelopeContainer m_PanelCopy;   // the shown pattern as attached or last copied

private:
    void BindKnobs();
    void MarkStep(int k);
    // Asks the module to park its sequencer at its next block.
    void StopModule(bool clearRecord);
    // Makes pattern slot p of the module when it has none (under the patch-edit lock).
    void MakeSlot(int p);
    void ShowPattern(int p);
    // The display's commands by its mode: the scale in "Note Mask", the notes in "Pattern".
    void OnNoteMaskCommand(uint32_t id);
    void OnPatternCommand(uint32_t id);
    // "Export MIDI...": the shown pattern as a MIDI file the user names (the pattern shown
    // when the name comes).
    void ExportMidi();
    static void MidiFileChosen(CHostFile& dialog, bool chosen);
    void WriteShownPatternMidi(const char* path);
};
