// Smoke program: proves the engine library builds and links.
#include "Platform.h"
#include <cstdio>

int main()
{
    uint64_t t0 = KAbsoluteTime();
    KSleepMs(1);
    uint64_t t1 = KAbsoluteTime();
    std::printf("mervane-smoke: engine core linked, 1 ms sleep took %.3f ms\n", (double)(t1 - t0) / 1e6);
    return t1 > t0 ? 0 : 1;
}
