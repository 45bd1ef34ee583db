/*
 * Maps a seed's top 23 bits, as a float in [2, 4), to a phase.
 */
#include "GeneratorUtil.h"

#include "FastMath.h"

float generators::RandomPhase(uint32_t s)
{
    return FloatFromBits((s >> 9) | 0x40000000u) * 0.49f + -0.97f;
}
