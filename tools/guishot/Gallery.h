#pragma once
// guishot --gallery: every control of the toolkit on test parameters in the installed skin.
#include "GuiShot.h"

// 0 done, 1 failed (result->error says why). The log ends with one line per control,
// "<kind> <name> = <value>".
int RunGallery(const GuiShotOptions& options, GuiShotResult* result);

// guishot --display: a module panel whose display shows a generated signal.
struct DisplaySignal {
    enum Wave { kSine, kSaw, kNoise } wave = kSine;
    double frequency = 440.0;
    double amplitude = 1.0;
    bool stereo = false;
    bool overflow = false;
};
// "sine:F[:AMP]", "saw:F[:AMP]" or "noise[:AMP]", then ",stereo" and ",overflow" in any order.
bool ParseDisplaySignal(const std::string& text, DisplaySignal* signal, std::string* error);
// 0 done, 1 failed. The log holds "view X Y W H" (the view's rectangle in the picture) and
// "status <text>".
int RunDisplayPanel(const GuiShotOptions& options, GuiShotResult* result);

// guishot --control-panel: the control panel alone, attached to a program of a bank (--bank,
// default "Velmora Bass"; --program). 0 done, 1 failed. The log holds "panel X Y W H",
// "line1 <text>", "line2 <text>", one "knob <n> <label> = <value>" per knob and the commands
// and host calls the panel made.
int RunControlPanel(const GuiShotOptions& options, GuiShotResult* result);
