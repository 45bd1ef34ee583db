#pragma once
// Checked readers of the editor's settings. The settings file is the user's to edit, so a value
// outside what the editor can use counts as the setting's default wherever it is read.
#include <cstdint>

class CReg;

// A custom editor size, in the units of a 25-pixel cell.
constexpr int kMinWindowWidth = 400;
constexpr int kMaxWindowWidth = 8192;
constexpr int kMinWindowHeight = 400;
constexpr int kMaxWindowHeight = 4096;

// The MPE pitch-bend ranges the editor offers, in semitones; 48 by default.
constexpr int kMpeBendRangeCount = 6;
extern const int kMpeBendRanges[kMpeBendRangeCount];
constexpr int kDefaultMpeBendRangeSetting = 48;

bool WindowSizeInRange(int width, int height);
// "WindowSize" as the editor uses it: (width << 16) | height within the limits above, else 0
// (the default size; 0 and 1 are stored for it).
uint32_t CheckedWindowSize(int stored);
uint32_t ReadWindowSize(CReg& reg);
// "WireType": 0 Linear, 1 Curved, 2 Dangling; else 0.
int ReadWireType(CReg& reg);
// "MPE": 0 Auto, 1 Force On; else 0.
int ReadMpeMode(CReg& reg);
// "MPE_PB_RANGE": one of kMpeBendRanges, else 48.
int ReadMpeBendRange(CReg& reg);
// Index of a range in kMpeBendRanges, -1 when it is none of them.
int MpeBendRangeIndex(int semitones);
