#pragma once
// guishot --editor envelope[:T] | step | pattern | scale: the envelope editor in a test frame
// in the installed skin (or --data's), built in this process.
//   envelope[:T]  "Envelope"'s default curve (curve type T 0..3 when given) with loop markers
//   step          a 16-step "Step" pattern with glide, two steps lit
//   pattern       preset pattern 1 as a 24-step note pattern with note names
//   scale         the scale keyboard of C major with two lit keys
// The play marker stands at 0.4 of the time axis.
#include <string>

#include "GuiShot.h"

bool IsEnvelopeEditorSpec(const std::string& text);
class CEnvelopeContainer;
class CEnvelopeControl;
// Fills the container and the editor's fields as the picture of `spec` shows them
// ("envelope[:F]", "step", "pattern" or "scale").
void PrepareEnvelopeShot(const std::string& spec, CEnvelopeControl* env, CEnvelopeContainer* data);
// 0 done, 1 failed. The log holds "editor X Y W H", "points N, loop A..B, play x X" and for
// note patterns one "step I NAME" per step ("-" when it has no name).
int RunEnvelopeShot(const GuiShotOptions& options, GuiShotResult* result);

extern const char* const kEnvelopeShotUsage;
