#pragma once
// guishot --editor for the three small graphic editors, each alone in a test frame on a real
// module or a band set of its own, at the engine rate of --rate:
//   bitpattern   the bit map of a "BitShuffle"
//   multicomp    the bands of a "MultiComp": "Low" +3 dB active, "Mid" bypassed, "High" muted
//                and -3 dB, "Band" naming the mid band, meters of -6, -12 and 0 dB
//   multicomp:solo   the same with "Solo" on: only the mid band shows
//   filterplot   four bands of types 0, 4, 6 and 7 with a second curve (band 3 on it); a
//                stand-in panel applies each drag to the band and designs it again
// A ":hold" suffix keeps the button of the last drag held, so that the picture shows the drag
// under way. The log holds "editor X Y W H", then after every notification "notify ID
// [release]" with the bit map and the module's words, the selected band and drag step, or the
// selected band and drag values.
#include <string>

#include "GuiShot.h"

struct ControlEditorSpec {
    enum Kind { kNone, kBitPattern, kMultiComp, kFilterPlot };
    Kind kind = kNone;
    bool solo = false;
    bool hold = false;
};

// True when the text names one of these editors (its ControlEditorSpec filled in).
bool ParseControlEditorSpec(const std::string& text, ControlEditorSpec* spec);
// 0 done, 1 failed.
int RunControlEditorShot(const GuiShotOptions& options, GuiShotResult* result);
