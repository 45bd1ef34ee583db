#pragma once
// The status line's resting warning "Too many voices(<N)" of a module that refuses voices over
// its limit ("Unison", "Chorus"): set again on every tick while the module refuses, cleared
// once when it stops. `shown` is the panel's own record of the warning. Main thread only.
#include <cstdint>

class CDisplay;

void PollVoiceWarning(CDisplay* display, uint8_t& shown, bool refusing, int limit);
