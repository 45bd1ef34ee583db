// CTextDraw: the character-to-glyph mapping, measuring and drawing with '|' right alignment.
#include "TextDraw.h"

#include "Bitmap.h"
#include "PixelBlock.h"

#include <cstring>

namespace {

// Holds a 64-bit position or width to the int range, so long texts cannot wrap around.
inline int Sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

}   // namespace

// Glyph order: A-Z at 0-25, a-z at 26-51, codes 0x20-0x3F at 52-83 and codes 1-3 at 84-86. A font
// with capitals only maps small letters onto them.
int CTextDraw::GlyphIndex(unsigned char c) const
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return m_iUpperCaseOnly ? c - 'a' : c - 'a' + 26;
    // Has to precede the range test below, which would give 56; '$' shares glyph 57 with '%'.
    if (c == '$') return '%' + 20;
    if (c >= 0x20 && c <= 0x3F) return c + 20;
    if (c == '_') return '-' + 20;
    if (c >= 1 && c <= 3) return 83 + c;
    return kBlankGlyph;
}

int CTextDraw::GetTextWidth(CBitmapPicture* font, const char* text)
{
    if (!font || !text) return 0;
    size_t n = strlen(text);
    int64_t width = 0;
    if (!font->m_bProportional || !font->m_pGlyphWidths) {
        width = (int64_t)n * font->m_iCellPitch;
    } else {
        for (size_t i = 0; i < n; i++) {
            // A '|' is measured as glyph 0 here, and as a full cell in a fixed-pitch font.
            int g = text[i] == '|' ? 0 : GlyphIndex((unsigned char)text[i]);
            width += g < font->m_iFrameCount ? font->m_pGlyphWidths[g] : font->m_iDrawWidth;
        }
    }
    return Sat(width);
}

void CTextDraw::DrawText(CPixelBlock& target, CBitmapPicture* font, int x, int y, const char* text, int count, int mode,
                         int right)
{
    if (!text || !font) return;
    const int64_t n = (int64_t)strlen(text);
    // A count of 0 draws the whole text; a count beyond its length pads with blanks.
    int64_t steps = count == 0 ? n : count;
    if (steps <= 0) return;
    int64_t j = 0, pending = 0;
    int64_t px = x;
    for (int64_t i = 0; i < steps; i++) {
        if (j < n && text[j] == '|') {
            const char* tail = text + j + 1;
            // Blanks filling the gap use up steps too, so the tail's length is added to leave
            // enough for it.
            steps += (int64_t)strlen(tail);
            // The x where the tail must start: with right 200 and a tail 14 wide, 186. Zero means
            // that no gap is being filled.
            pending = (int64_t)right - GetTextWidth(font, tail);
            j++;
        } else if (pending != 0) {
            font->DrawCell(Sat(px), y, target, kBlankGlyph, mode);
            // The last blank may overlap the tail's start; the position then snaps to it exactly.
            if (px + font->m_iDrawWidth < pending) {
                px += font->m_iDrawWidth;
            } else {
                px = pending;
                pending = 0;
            }
        } else {
            // Past the text and past the clip only blanks remain, each further right and
            // invisible: leave the font as the last of them would.
            if (j >= n && px >= target.m_iClipRight && font->m_iFrameCount > 0) {
                int width = font->m_iDrawWidth;
                if (font->m_bProportional && font->m_pGlyphWidths)
                    width =
                        font->m_pGlyphWidths[kBlankGlyph < font->m_iFrameCount ? kBlankGlyph : font->m_iFrameCount - 1];
                if (width >= 0) {
                    font->m_iDrawWidth = width;
                    return;
                }
            }
            int g = j < n ? GlyphIndex((unsigned char)text[j]) : kBlankGlyph;
            font->DrawCell(Sat(px), y, target, g, mode);
            px += font->m_iDrawWidth;
            j++;
        }
        // A right edge of 0 means no limit.
        if (right != 0 && px > right) return;
    }
}
