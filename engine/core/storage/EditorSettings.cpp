/*
 * Fetches editor settings through CReg and replaces numbers the editor cannot use with defaults.
 * The window size and bend range readers pass the stored number through a helper that never
 * touches the store.
 */
#include "EditorSettings.h"

#include "CReg.h"

const int kMpeBendRanges[kMpeBendRangeCount] = {2, 4, 12, 24, 48, 96};

bool WindowSizeInRange(int width, int height)
{
    return width >= kMinWindowWidth && width <= kMaxWindowWidth && height >= kMinWindowHeight &&
        height <= kMaxWindowHeight;
}

uint32_t CheckedWindowSize(int stored)
{
    // Width is the high half, height the low: 0x03200258 gives 800 by 600 and is kept; 1 gives 0
    // by 1 and becomes 0.
    const uint32_t v = uint32_t(stored);
    return WindowSizeInRange(int(v >> 16), int(v & 0xFFFF)) ? v : 0;
}

uint32_t ReadWindowSize(CReg& reg)
{
    return CheckedWindowSize(reg.GetInt("WindowSize", 0));
}

int ReadWireType(CReg& reg)
{
    return reg.GetIntInRange("WireType", 0, 0, 2);
}

int ReadMpeMode(CReg& reg)
{
    return reg.GetIntInRange("MPE", 0, 0, 1);
}

int MpeBendRangeIndex(int semitones)
{
    for (int i = 0; i < kMpeBendRangeCount; i++)
        if (kMpeBendRanges[i] == semitones) return i;
    return -1;
}

int ReadMpeBendRange(CReg& reg)
{
    const int r = reg.GetInt("MPE_PB_RANGE", kDefaultMpeBendRangeSetting);
    return MpeBendRangeIndex(r) >= 0 ? r : kDefaultMpeBendRangeSetting;
}
