#pragma once
// Storing a wavetable as a waveform file of the data folder's "Waveforms/" folder, shared by the
// "Additive" and "Pad" panels' "Save...": one channel of 4096 32-bit float samples at 44100 Hz.
//
// The name becomes the file name: it is refused (with a message, nothing written) when empty,
// longer than kWaveformNameMax bytes, beginning with '.', or holding '/', '\' or control
// characters. An existing file is replaced only when the user answers Yes to "Replace <name>?",
// and then atomically (the new file is written aside and renamed over the old one). The question
// may be answered after the command returned: its continuation looks up the panel again and
// renders the table anew (the panel gone: nothing is written). Main thread only.
#include <cstddef>

class CAdditive;
class CHostForm;
class CWnd;
class KGUI;

constexpr int kWaveformNameMax = 64;
constexpr int kWaveformFrames = 4096;

enum class EWaveformSave {
    kSaved,
    kBadName,   // refused, reported
    kExists,   // a file of that name exists and `replace` was false: nothing written, nothing shown
    kFailed,   // "Unable to create Wavefile" (or the path did not fit)
};

// True for a name the writer accepts.
bool IsWaveformName(const char* name);

// Asks for the name to save under ("Save Waveform", "Waveform name:", starting from
// "Untitled") for the panel; `done` gets the name (the form's text, ended) when the user
// answers OK, and answered false without the dialog or when the user cancelled.
void AskWaveformName(KGUI* root, CWnd* panel, void (*done)(CHostForm& form, bool answered));

// Writes table (kWaveformFrames samples) to "<dataPath>/Waveforms/<name>.wav"; a file of that
// name is replaced only when `replace` is true.
EWaveformSave SaveWaveformFile(const char* dataPath, const char* name, const float* table, bool replace = false);

// Asks "Replace <name>?" for the panel (through MsgBox where there is no root); `done` gets the
// name in the form's text and `answered` true for "Yes", possibly after the caller returned.
void AskReplaceWaveform(KGUI* root, CWnd* panel, const char* name, void (*done)(CHostForm& form, bool answered));

// The module's first wavetable (all its harmonics) rendered on the calling thread from a copy
// of its harmonic data with its "Monics", "Scale", "Offset" and "Gibbs" settings, so the table
// the audio thread rebuilds is never read. False (table untouched) without memory or module.
bool RenderWaveformToSave(const CAdditive* module, float* table);
