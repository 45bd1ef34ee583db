#pragma once
// Writes 0x..RRGGBB pixel words (a frame buffer or pixel block; the top byte is dropped) as an
// 8-bit RGB PNG file, replacing the file as a whole.
#include <cstdint>

class CPixelBlock;

// True when the file was written. `pixels` holds width x height words, rows top to bottom.
bool WritePng(const char* path, const uint32_t* pixels, int width, int height);
bool WritePng(const char* path, const CPixelBlock& block);
