/*
 * Reads the monotonic clock and sleeps the calling thread.
 */
#include "Platform.h"

#include <time.h>

uint64_t KAbsoluteTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void KTimebase(uint32_t* numer, uint32_t* denom)
{
    if (numer) *numer = 1;
    if (denom) *denom = 1;
}

void KSleepMs(int ms)
{
    if (ms <= 0) ms = 0;
    timespec ts{ms / 1000, (long)(ms % 1000) * 1000000L};
    // nanosleep leaves the unslept rest in ts, so an interrupted sleep resumes.
    while (nanosleep(&ts, &ts) != 0) {}
}
