#pragma once
// The few operating-system services the engine uses, behind one small layer.
#include <cstdint>

// Monotonic time in ticks; on this platform one tick is one nanosecond (time base 1/1).
uint64_t KAbsoluteTime();
// The tick time base as numerator/denominator of nanoseconds per tick.
void KTimebase(uint32_t* numer, uint32_t* denom);
// Sleeps the calling thread for the given number of milliseconds (the engine's only way to wait).
void KSleepMs(int ms);
