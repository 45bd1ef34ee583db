// Random drawing calls on a small block whose memory is fenced by guard words: clips and
// origins, blits, fills, blends, lines, cells, frames, tiles, text and the colour dodge, with
// arguments up to the extremes of int. Nothing may be written outside the block.
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/TextDraw.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const int W = 17, H = 13, kGuard = 32;
const uint32_t kFence = 0xA5C3E1F7;

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte()
    {
        if (!n) return 0;
        n--;
        return *p++;
    }
    // Small values mostly, the extremes of int sometimes.
    int Int()
    {
        uint8_t b = Byte();
        switch (b >> 5) {
        case 0: return INT_MIN + (b & 3);
        case 1: return INT_MAX - (b & 3);
        case 2: return (int)((uint32_t)Byte() << 24 | (uint32_t)Byte() << 16 | (uint32_t)Byte() << 8 | Byte());
        default: return (int)(int8_t)Byte();
        }
    }
    uint32_t Word() { return (uint32_t)Byte() << 24 | (uint32_t)Byte() << 16 | (uint32_t)Byte() << 8 | Byte(); }
    float Float()
    {
        switch (Byte() & 7) {
        case 0: return NAN;
        case 1: return 1e30f * (Byte() & 1 ? 1 : -1);
        case 2: {
            uint32_t w = Word();
            float f;
            memcpy(&f, &w, 4);
            return f;
        }
        default: return (float)(int8_t)Byte() + (float)Byte() / 256.0f;
        }
    }
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    static uint32_t mem[W * H + 2 * kGuard];
    for (uint32_t& v : mem) v = kFence;
    CPixelBlock block;
    if (!block.Create(W, H, mem + kGuard)) std::abort();
    // A strip of 6 cells of 3 x 4 with alpha, usable as a font and as a frame strip.
    CBitmapPicture pic(3, 4, 6, "");
    pic.m_Image.Allocate(18, 4);
    for (int i = 0; i < 18 * 4; i++) pic.m_Image.m_pPixels[i] = (uint32_t)i * 0x3B1D2F5u;
    pic.m_iImageWidth = 18;
    pic.m_iImageHeight = 4;
    CTextDraw text;
    char str[8];
    int ops = 0;
    while (r.n && ops++ < 64) {
        switch (r.Byte() % 16) {
        case 0: block.SetClip(r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int()); break;
        case 1: block.Blit(r.Int(), r.Int(), r.Int(), r.Int(), pic.m_Image, r.Int(), r.Int(), r.Byte() % 6); break;
        case 2: block.FillRect(r.Int(), r.Int(), r.Int(), r.Int(), r.Word()); break;
        case 3: block.BlendRect(r.Int(), r.Int(), r.Int(), r.Int(), r.Word()); break;
        case 4:
            block.m_bAntiAlias = r.Byte() & 1;
            block.DrawLine(r.Float(), r.Float(), r.Float(), r.Float());
            break;
        case 5:
            CPixelBlock::BlitBitmapRect(block, r.Int(), r.Int(), r.Int(), r.Int(), pic.m_Image, r.Int(), r.Int(),
                                        r.Byte() % 5, r.Int());
            break;
        case 6: pic.DrawCell(r.Int(), r.Int(), block, r.Int(), r.Byte() % 6); break;
        case 7: pic.DrawFrame(r.Int(), r.Int(), r.Int(), r.Int(), block, r.Byte() % 8, r.Int()); break;
        case 8: pic.DrawTiled(r.Int(), r.Int(), block, r.Int()); break;
        case 9: pic.m_iFrameGap = r.Int(); break;
        case 10:
            pic.m_iDrawWidth = (int8_t)r.Byte();
            pic.m_iCellHeight = (int8_t)r.Byte();
            break;
        case 11:
            pic.m_bHollow = r.Byte() & 1;
            // The glyph-width table holds one entry per frame: the count is fixed once it exists.
            if (!pic.m_pGlyphWidths) pic.m_iFrameCount = r.Byte() % 8;
            break;
        case 12:
            if (!pic.m_pGlyphWidths && pic.m_iFrameCount > 0) pic.MakeProportional();
            if (pic.m_pGlyphWidths) pic.m_pGlyphWidths[r.Byte() % pic.m_iFrameCount] = (int8_t)r.Byte();
            break;
        case 13:
            for (char& c : str) c = (char)r.Byte();
            str[7] = 0;
            text.m_iUpperCaseOnly = r.Byte() & 1;
            text.DrawText(block, &pic, r.Int(), r.Int(), str, (int8_t)r.Byte(), r.Byte() % 5, r.Int());
            break;
        case 14:
            block.m_nTintColor = r.Word();
            block.m_nLineColor = r.Word();
            break;
        case 15: pic.ApplyDodge(r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Float()); break;
        }
        for (int i = 0; i < kGuard; i++)
            if (mem[i] != kFence || mem[kGuard + W * H + i] != kFence) std::abort();
    }
    return 0;
}
