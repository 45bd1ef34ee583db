#pragma once
// guishot --canvas: the patch canvas alone in the root window, showing a patch file (--patch)
// or a two-box patch of "Osc 1" into the Output, in the installed skin (or --data's), with
// the wire type of --wire-type; events move, drag and drop on it.
#include "GuiShot.h"

// 0 done, 1 failed (result->error says why). The log holds "frame NAME X Y W H" per frame,
// "wire BOX <- SOURCE arrow X Y" per wire and every message box text.
int RunCanvasShot(const GuiShotOptions& options, GuiShotResult* result);
