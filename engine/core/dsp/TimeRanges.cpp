/*
 * Defines the ascending list of millisecond durations that time-range indices select.
 */
#include "TimeRanges.h"

const float g_fTimeRangesMs[kTimeRangeEntries] = {10.0f,   50.0f,   100.0f,  200.0f,  500.0f,
                                                  1000.0f, 2000.0f, 5000.0f, 10000.0f};
