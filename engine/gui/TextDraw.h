#pragma once
// CTextDraw: text in skin bitmap fonts. A font is a CBitmapPicture whose cells are glyphs in a
// fixed order (capitals, small letters, codes 0x20-0x3F, three symbols); it is fixed-width or
// proportional. A '|' in a text right-aligns what follows it at a given right edge.
#include <cstdint>

class CBitmapPicture;
class CPixelBlock;

// Glyph cells of a font strip.
constexpr int kGlyphCount = 87;
constexpr int kBlankGlyph = 52;

class CTextDraw {
public:
    CTextDraw() : m_iUpperCaseOnly(0) {}

    // Draws the text with its top-left at (x, y). count: steps to draw (0: the text's length);
    // mode: blit mode of every glyph (0: the font's own); right: right edge for '|' alignment
    // and for stopping (0: none). Cells beyond the end of the text are drawn blank.
    void DrawText(CPixelBlock& target, CBitmapPicture* font, int x, int y, const char* text, int count, int mode,
                  int right);
    // Width of the text in pixels.
    int GetTextWidth(CBitmapPicture* font, const char* text);
    // The glyph cell of a character ('|' maps to the blank here; callers treat it first).
    int GlyphIndex(unsigned char c) const;

    int32_t m_iUpperCaseOnly;   // not 0: small letters use the capitals' glyphs
};
