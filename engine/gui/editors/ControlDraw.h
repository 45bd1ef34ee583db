#pragma once
// Drawing helpers of the editors that paint straight into the block their window paints into:
// coordinates are the window's own (the block's origin and clip apply, as for FillRect), so the
// same code draws into a window's target and into a plain block of the window's size.
// Main thread only.
#include <cstdint>

#include "gui/PixelBlock.h"

class CBitmapPicture;

namespace controldraw {

// Rows y0 .. y1 - 1 and columns x0 .. x1 - 1: one colour when `top` equals `bottom`, else a
// vertical gradient from `top` at row y0 to `bottom` at the last row. Empty when x1 <= x0 or
// y1 <= y0.
void Gradient(CPixelBlock& t, int x0, int y0, int x1, int y1, uint32_t top, uint32_t bottom);
// The one-pixel outline of columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
void Outline(CPixelBlock& t, int x0, int y0, int x1, int y1, uint32_t colour);
// The text in the font, tinted in the colour, centred on cx with its top at y. Nothing
// without a font.
void CentredText(CPixelBlock& t, CBitmapPicture* font, int cx, int y, const char* text, uint32_t colour);
// The text's height in the font (0 without a font).
int FontHeight(const CBitmapPicture* font);
// Colour of theme 5 (of the skin's resource manager) without its top byte; 0 without one.
uint32_t Theme5(int entry);
// Colour of theme 5 with each channel raised by `add` and held to 255.
uint32_t Theme5Raised(int entry, int add);

}   // namespace controldraw
