#pragma once
// guishot --editor for the graphic editors framed in the display their panel shows them in,
// built in this process in the installed skin (or --data's):
//   additive            the bar-graph editor of the additive panel on a saw spectrum, its
//                       three buttons "Waveform", "Magnitude", "Phase" (Magnitude on)
//   pad                 the pad panel's editor with its four buttons, "Frequency Response" on:
//                       the status line carries the KybdTrk and AddNoise boxes
//   display:eq          the graphic equaliser's 31 bands with their curve and dB labels
//   display:filterplot  four bands of the parametric equaliser, the dB labels in the strip
//   display:envelope    the envelope editor with its two mode buttons and the "S" button
//   display:step, display:pattern, display:bitpattern, display:multicomp
//   display:sample      no sample: the lasting text "No sample" under the 6000 ms message
//                       "Sample display" (182 idle ticks run it out)
// Clicks, drags and idle ticks (33 ms each) act on the display. The log holds "display X Y W
// H" and every notification; --calls adds "status TEXT" (the status line at the end, the boxes
// as "[ ]" and "[x]").
#include <string>

#include "GuiShot.h"

bool IsDisplayShotSpec(const std::string& text);
int RunDisplayShot(const GuiShotOptions& options, GuiShotResult* result);
