#pragma once
// The editor panels of the sample players: "Sampler" and "Granular".
//
// Both are table panels (their knobs, combos and LED switches are rows of a PanelSpec) with a
// sample display beside the standard display and a row of eight text buttons under it, built
// on one base, CSamplePanel, which works the module's sample list (CSamplePlayer): loading a
// WAV file (the "Load Sample" dialog or a file dropped on the panel), clearing, normalising,
// reversing, adding and removing entries, importing an SFZ instrument or a SoundFont 2 bank,
// recording from the host input, stepping through the list, and showing the selected entry
// (status line, caption line, waveform with loop region and play position, key map with the
// held keys).
//
// Every entry is reached through the selected index clamped into the list and checked for
// null; keys and velocities read from the module are clamped before they index a table.
// What a host thread's save reads of the list (the records, their names) is written under the
// engine lock; what the render also reads, with the render held off (the patch-read scope,
// taken before the sample lock); a load or import reads its file before that, so only the
// change of the list holds the render. Recording runs under the patch-edit lock, released on every
// way out; while the "Record" button is down the panel's other switches and text buttons do
// nothing. Main thread only.
#include <cstdint>

#include "panels/TablePanel.h"

class CHostFile;
class CHostForm;
class CSampleDisplay;
class CSampleInfo;
class CSamplePlayer;
class CSwitch;

// Ids of the text buttons (switch table slots) and the sample combo.
enum : uint32_t {
    kSampleLoadButton = 6152,
    kSampleClearButton = 6153,
    kSampleNormalizeButton = 6154,
    kSampleReverseButton = 6155,
    kSampleAddButton = 6156,
    kSampleRemoveButton = 6157,
    kSampleRecordButton = 6158,
    kSampleImportButton = 6159,
    kGranularSampleCombo = 6022,
    kGranularDiffusionHeading = 6030,
};

// The sample control's menu commands.
enum : int {
    kSampleZoomCommand = 9611,
    kSampleCutCommand = 9612,
    kSampleCropCommand = 9613,
    kSampleSilenceCommand = 9614,
    kSampleFadeInCommand = 9615,
    kSampleFadeOutCommand = 9616,
    kSampleReverseCommand = 9617,
    kSampleCrossfadeCommand = 9618,
    kSampleRenameCommand = 9621,
    kSampleSaveCommand = 9622,
};

// --- Editing a record's data (SampleEdits.cpp). The range edits run under the module's
// sample lock, which the caller holds; they never read or write outside the record's frames.

// The frames of a record the edits work on: its frame count held inside its data block (0
// for a record without data or with a format that cannot be played).
uint32_t EditableFrames(const CSampleInfo* e);
// The range [lo, hi) of two selection ends in any order, each held inside 0 .. frames.
void ClampSampleSelection(int a, int b, uint32_t frames, uint32_t* lo, uint32_t* hi);
// Runs range edit `command` (9612-9618) over frames [lo, hi) (held inside the frames first).
// 16-bit products are truncated toward zero, floats multiplied in place. "Cut" and "Crop"
// of the whole sample change nothing (a sample keeps at least one frame); after either the
// data block's used size is the new frames x channels x value bytes. True when the frame
// count changed.
bool EditSampleRange(CSampleInfo* e, int command, uint32_t lo, uint32_t hi);
// Makes the range [lo, hi) loop smoothly: the frames after it start as a copy of its
// beginning and fade into their own content, and its last frames fade into a copy of the
// frames before lo.
void CrossfadeSampleRange(CSampleInfo* e, uint32_t lo, uint32_t hi);
// The zoom "Zoom" sets for a selection of `length` frames in a view of `width` pixels.
float SampleZoomFor(uint32_t frames, uint32_t length, int width);
// Writes the record as a WAV file: 16-bit PCM for 16-bit data, 32-bit float otherwise, exactly
// frames x channels values. The file replaces an old one only when it is complete; false when
// it could not be created, written or completed.
bool WriteSampleWav(const CSampleInfo* e, const char* path);
// The name "Save Sample..." proposes: the base name (no folder, no extension) and ".wav".
void ProposedSampleFileName(const char* name, char* out, int size);
// The save dialog for the record, then WriteSampleWav; "Error writing wavefile !" on failure.
void SaveSampleAs(CComponent* panel, const CSampleInfo* e, const char* proposedName);

// The rows of controls the panel makes itself (the text buttons, the "Diffusion" switches):
// the table leaves them to it.
bool MadeBySamplePanel(const CMachine*);
// The text-button row: its y, and the x of button `index` of the eight (widths in twentieths
// of a cell, index 8: just after the last button and its gap).
int SampleButtonRowY(const PanelGrid& g);
// The display is expanded when the grid is taller than five cells.
bool SamplePanelExpanded(const PanelGrid& g);
// The compact panel leaves the knob-scale overlay out of the knobs beside its display: the
// parameter is drawn as a level (no modulation ring).
void SetCompactKnobFlag(CParam* p, bool compact);
int SampleButtonX(const PanelGrid& g, const int* widths, int index);
template <const int* W, int I>
int SampleButtonXOf(const PanelGrid& g)
{
    return SampleButtonX(g, W, I);
}
// The row of text button I (id 6152 + I).
template <const int* W, int I>
constexpr PanelRow SampleButtonRow(const char* label)
{
    return Switch(6152 + I, label, At(0).Plus(SampleButtonXOf<W, I>), At(0).Plus(SampleButtonRowY), nullptr)
        .If(MadeBySamplePanel);
}
// The eight rows of text buttons of widths W.
#define SAMPLE_BUTTON_ROWS(W)                                                                                     \
    SampleButtonRow<W, 0>("Load Sample"), SampleButtonRow<W, 1>("Clear"), SampleButtonRow<W, 2>("Normalize"),    \
        SampleButtonRow<W, 3>("Reverse"), SampleButtonRow<W, 4>("Add"), SampleButtonRow<W, 5>("Remove"),          \
        SampleButtonRow<W, 6>("Record"), SampleButtonRow<W, 7>("Import")

// The shared part of the two sample panels.
class CSamplePanel : public CTablePanel {
public:
    static constexpr int kTextButtons = 8;
    static constexpr int kMaxBrowseNames = 256;

    ~CSamplePanel() override;

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void OnSwitchCommand(uint32_t id) override;
    int OnCallback(int id, int value) override;
    int OnDropFile(const char* path) override;
    void PollMachine() override;

    // The module's list (null without a module of a sample player).
    CSamplePlayer* Player() const;
    // The selected index held inside the list (0 for an empty list) and its record, or null.
    int SelectedIndex() const;
    CSampleInfo* SelectedSample() const;

    // --- The list operations of the buttons.
    void OnLoadSample();
    void OnClearSamples();
    void OnNormalize();
    void OnReverse();
    void OnAddSample();
    void OnRemoveSample();
    void OnImport();
    void OnRecord();
    // The file "Load Sample" or "Import Sample" chose (m_iValue: the button), into the
    // entry selected when the answer comes.
    static void SampleFileChosen(CHostFile& dialog, bool chosen);

    // A WAV file into the selected entry: true when it loaded (the module has shown its message
    // otherwise, and nothing changed).
    bool LoadSampleFile(const char* path);
    // An SFZ instrument or SoundFont 2 bank, chosen by the extension without regard to case;
    // any other extension does nothing. True when the list was replaced (entry 0 selected).
    bool ImportFile(const char* path);
    // 0 previous, 1 next entry; with Shift (where the panel browses) the previous or next file
    // of the selected sample's folder with the same extension.
    void StepSample(int direction);
    // The standard display's status line: "Recording...", the selected entry's format or
    // "no sample"; the caption line is cleared (the next tick writes it).
    void ShowSampleStatus();
    // The selected entry into the sample display.
    virtual void RefreshSampleDisplay();
    // The held keys in the key-map view, the play position and the caption line.
    void UpdateMarkers();

    // --- The sample control's menu commands (nothing while a recording runs, except Rename).
    // A range edit (9611-9618) over the control's selection, under the module's sample lock
    // (with the engine lock); "Cut" and "Crop" inside the patch-read scope as well.
    void OnSampleEdit(int command);
    // "Rename...": the host's text dialog on the selected entry's name.
    void OnRenameSample();
    static void RenameSampleAnswered(CHostForm& form, bool answered);
    // "Save Sample...": the selected entry as a WAV file.
    void OnSaveSample();

    // The file the Shift-browse picks in `folder` after (direction 1) or before (0) `file`, by
    // name sorted without regard to case among the files of the same extension; at most 256
    // names and 64 KB of names are listed. False when there is none.
    static bool BrowseFolder(const char* folder, const char* file, int direction, char* out, int size);
    // The file name of a path without folder and extension, at most size - 1 characters.
    static void BaseName(const char* path, char* out, int size);

    CSampleDisplay* m_pSampleDisplay;
    CSwitch* m_pTextButtons[kTextButtons];
    float m_fFirstRedraw;   // 1.0 once the display was redrawn after the binding
    int m_iSeenTrigger;   // the module's trigger counter the play trace last followed
    int m_iMarkersShown;

protected:
    // widths: the eight text buttons' widths in twentieths of a cell; sampleWidth: the sample
    // display's width in cells.
    CSamplePanel(const PanelSpec& spec, const int* widths, int sampleWidth, bool folderBrowse);

    // What a panel does after a list button changed the list (the Sampler rebinds "Sample").
    virtual void AfterListChange() {}
    virtual void UpdateLoopRegion() {}
    // The play position (frame) of the selected entry as the render last published it, false
    // when the module plays another.
    virtual bool PlayPosition(int* frame) const = 0;
    virtual bool TriggerState(int* counter, int* frame) const = 0;
    // After "Cut" or "Crop" changed the selected entry's data (and after a "Crop" of the whole
    // sample): what the module rebuilds from its list (the Granular list is read again).
    virtual void AfterSampleResize() {}
    // A play position at or beyond `frames` of the selected entry, in the module and each of
    // its voice clones, goes to the last frame.
    virtual void BoundPlayPositions(uint32_t frames) = 0;
    // After a confirmed rename.
    virtual void AfterRename() {}
    // Whether the record button is down.
    bool Recording() const;

    const int* m_pButtonWidths;
    int m_iSampleWidth;
    bool m_bFolderBrowse;
};

// "Sampler": "Start", "Length", "Delta", "Freq", "Pos", the stepped "Sample" knob, the loop
// combo and five switches; the loop region drawn from "Start", "Length" and "Loop".
extern const PanelSpec kSamplerPanel;
class CSamplerComponent : public CTablePanelOf<kSamplerPanel, CSamplePanel> {
public:
    CSamplerComponent();

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void PollMachine() override;
    void RefreshSampleDisplay() override;
    void UpdateLoopRegion() override;

    float m_fLastSample;   // the "Sample" value the display last showed

protected:
    void AfterListChange() override;
    bool PlayPosition(int* frame) const override;
    bool TriggerState(int* counter, int* frame) const override;
    void BoundPlayPositions(uint32_t frames) override;
};

// "Granular": grain size, rate, shape, speed, position, pan, grain frequency and stereo
// spread, the mode and sample combos, four switches, and in the expanded panel the
// "Diffusion" switches.
extern const PanelSpec kGranularPanel;
class CGranularComponent : public CTablePanelOf<kGranularPanel, CSamplePanel> {
public:
    static constexpr int kComboNames = 32;
    static constexpr int kComboNameSize = 32;

    CGranularComponent();

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void RefreshSampleDisplay() override;

    char m_szNames[kComboNames][kComboNameSize];

protected:
    bool PlayPosition(int* frame) const override;
    bool TriggerState(int* counter, int* frame) const override;
    void AfterSampleResize() override;
    void BoundPlayPositions(uint32_t frames) override;
    void AfterRename() override;
};
