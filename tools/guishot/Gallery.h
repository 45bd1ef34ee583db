#pragma once
// guishot --gallery: every control of the toolkit on test parameters in the installed skin.
#include "GuiShot.h"

// 0 done, 1 failed (result->error says why). The log ends with one line per control,
// "<kind> <name> = <value>".
int RunGallery(const GuiShotOptions& options, GuiShotResult* result);
