#pragma once
// guishot --editor sample[:stereo][:float] | samplemap: the sample editor alone in a test frame
// in the installed skin (or --data's), built in this process.
//   sample[...]  a generated 1 s saw at 44.1 kHz (mono or stereo, 16-bit or float), looped over
//                its second half, with a region marker pair and the play cursor at 0.6 s
//   samplemap    the key map of three samples with key and velocity ranges, notes 43 and 67 lit
#include <string>

#include "GuiShot.h"

bool IsSampleEditorSpec(const std::string& text);
// 0 done, 1 failed. The log holds "editor X Y W H", every "notify ID [release]" in order, then
// "selection S E", "loop S E", "root K", "keys L-H", "vel L-H" and "view START zoom Z".
int RunSampleShot(const GuiShotOptions& options, GuiShotResult* result);

extern const char* const kSampleShotUsage;
