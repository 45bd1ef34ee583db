#pragma once
// guishot --editor: one graphic editor of the toolkit in a test frame in the installed skin
// (or --data's), built in this process, at the engine sample rate of --rate.
//   stick:M   the bar-graph editor in mode M (0 amplitudes, 1 profile, 2 waveform,
//             3 magnitudes, 4 frequency response) on a saw spectrum of 1024 harmonics; modes
//             1 and 4 show the pad's default profile
//   eq        the bar-graph editor on the 31 bands of the "EQ31" module with five bands moved,
//             and the module's response curve
#include <string>

#include "GuiShot.h"

struct EditorShotSpec {
    bool eq = false;
    int mode = 0;
};

// "stick:M" (M 0..4) or "eq".
bool ParseEditorSpec(const std::string& text, EditorShotSpec* spec, std::string* error);
// Takes the options guishot --editor adds ("--editor SPEC", "--rate HZ") at argv[*i]; true when
// the option was one of them (*i then points at its last word), with *error set when its value
// is bad.
bool ParseEditorShotOption(int argc, const char* const* argv, int* i, GuiShotOptions* options, std::string* error);
// 0 done, 1 failed. The log holds "editor X Y W H" (the editor's rectangle in the picture),
// every "notify ID [release]" and "status TEXT" in order, then "zoom Z offset O" and one
// "bar I A B" per bar whose values changed.
int RunEditorShot(const GuiShotOptions& options, GuiShotResult* result);

extern const char* const kEditorShotUsage;
