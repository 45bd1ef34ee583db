#pragma once
// The response record of the "EQ31" module's editor, computed by the module's own band design:
// a band bank of its own (range, compensation of overlapping bands, peaking sections) takes
// the record's gains, widths, gain range and sample rate and hands the sections of channel 0
// back to the record. The editor plots them; the module filters with the same design.
#include "gui/editors/EqResponse.h"

// A record for the frequency range 0 "Full", 1 "Low", 2 "Mid", 3 "High" (others count as 0)
// and a gain range of 12 or 24 dB: its plot range, frequency step and gain range filled, its
// compute hook set. Null when memory is short. The editor that receives it deletes it.
EqResponse* NewEqResponseBank(int range, float gainRange);
