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

// For a record made by NewEqResponseBank: frequency range 0 .. 3 (others count as 0); when it
// differs from the record's, the plot range and frequency step follow and the curve is
// computed again (true). Other records stay as they are.
bool SetEqResponseRange(EqResponse* response, int range);
