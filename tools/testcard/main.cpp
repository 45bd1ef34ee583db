// testcard: draws a 1024 x 768 card with every drawing primitive of the engine's pixel blocks
// and writes it as a PNG: the four blit modes over a gradient with an alpha-ramp source, fill
// and blend swatches, plain and anti-aliased line stars clipped at every edge, three-cell,
// nine-slice, hollow and tiled frames, colour-dodge strips, and text in a fixed and a
// proportional font strip that the tool draws itself. With --image FILE a BMP or PNG file is
// shown in all four blit modes too.
#include "Glyphs.h"
#include "PngWriter.h"
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/TextDraw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const int kWidth = 1024, kHeight = 768;
const uint32_t kInk = 0xE8E8E8, kDim = 0x9098A0, kPanel = 0x181C20, kBackground = 0x24282C;

uint32_t Rgb(int r, int g, int b)
{
    auto c = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// A skin bitmap made in memory (the path is empty, so nothing is read).
struct Picture : CBitmapPicture {
    Picture(int cellWidth, int cellHeight, int frames, int imageWidth, int imageHeight)
        : CBitmapPicture(cellWidth, cellHeight, frames, "")
    {
        m_Image.Allocate((uint32_t)imageWidth, (uint32_t)imageHeight);
        for (int i = 0; i < imageWidth * imageHeight; i++) m_Image.m_pPixels[i] = 0;
        m_iImageWidth = imageWidth;
        m_iImageHeight = imageHeight;
        m_iFrameGap = 0;
    }
    uint32_t& At(int x, int y) { return m_Image.m_pPixels[y * m_Image.m_iWidth + x]; }
};

// Font strips of 87 glyphs from the 5 x 7 alphabet at twice the size: white ink with alpha,
// cells of 12 x 16. The proportional strip packs each glyph to the left and records its width.
struct Font : Picture {
    explicit Font(bool proportional) : Picture(12, 16, kGlyphCount, 12 * kGlyphCount, 16)
    {
        m_Image.m_bHasAlpha = true;
        m_iBlendMode = 2;
        if (proportional) MakeProportional();
        for (int cell = 0; cell < kGlyphCount; cell++) {
            const char* const* rows = GlyphRows(cell);
            if (!rows) continue;
            int first = 5, last = -1;
            for (int y = 0; y < 7; y++)
                for (int x = 0; x < 5; x++)
                    if (rows[y][x] == '#') {
                        if (x < first) first = x;
                        if (x > last) last = x;
                    }
            int shift = proportional ? (last < 0 ? 0 : first) : 0;
            int left = proportional ? 0 : 1;
            if (proportional) m_pGlyphWidths[cell] = last < 0 ? 6 : (last - first + 1) * 2 + 2;
            for (int y = 0; y < 7; y++)
                for (int x = 0; x < 5; x++) {
                    if (rows[y][x] != '#') continue;
                    for (int k = 0; k < 4; k++)
                        At(cell * 12 + left + (x - shift) * 2 + (k & 1), 1 + y * 2 + (k >> 1)) = 0xFFFFFFFF;
                }
        }
    }
};

void Text(CPixelBlock& card, Font& font, int x, int y, const char* text, uint32_t color)
{
    card.m_nTintColor = color;
    CTextDraw().DrawText(card, &font, x, y, text, 0, 3, 0);
}

// The gradient every blit mode is drawn over: hue across, darker toward the bottom.
void Gradient(CPixelBlock& card, int x0, int y0, int w, int h)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double t = (double)x / (w - 1), v = 1.0 - 0.6 * y / (h - 1);
            int r = (int)(255 * v * (1 - t)), g = (int)(255 * v * (0.5 + 0.5 * sin(6.28318 * t))),
                b = (int)(255 * v * t);
            card.FillRect(x0 + x, y0 + y, 1, 1, Rgb(r, g, b));
        }
}

void BlitModes(CPixelBlock& card, Font& font)
{
    // Source: colour bars whose alpha ramps from 0 at the left to 255 at the right.
    Picture src(200, 120, 1, 200, 120);
    const uint32_t bars[4] = {0xFF3030, 0x30FF30, 0x3030FF, 0xFFFFFF};
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 200; x++) src.At(x, y) = (uint32_t)(x * 255 / 199) << 24 | bars[y / 30];
    const char* names[4] = {"1 COPY", "2 ALPHA BLEND", "3 TINT", "4 ADD"};
    for (int m = 0; m < 4; m++) {
        int x = 10 + m * 252, y = 30;
        Text(card, font, x, 8, names[m], kInk);
        Gradient(card, x, y, 240, 170);
        card.m_nTintColor = 0xFFC040;
        card.Blit(x + 20, y + 25, 200, 120, src.m_Image, 0, 0, m + 1);
    }
}

void Swatches(CPixelBlock& card, Font& font)
{
    Text(card, font, 10, 212, "FILL", kInk);
    const uint32_t colors[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF, 0x000000};
    for (int i = 0; i < 8; i++) card.FillRect(80 + i * 52, 210, 48, 20, colors[i]);
    Text(card, font, 10, 246, "BLEND", kInk);
    // Checkers under white and red blends of weight 0, 64, 128, 192 and 255.
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 3; j++)
            card.FillRect(80 + i * 17, 238 + j * 18, 17, 18, ((i + j) & 1) ? 0x404040 : 0xA0A0A0);
    for (int i = 0; i < 5; i++) {
        uint32_t a = i == 4 ? 255u : (uint32_t)i * 64;
        card.BlendRect(80 + i * 82, 238, 78, 26, a << 24 | 0xFFFFFF);
        card.BlendRect(80 + i * 82, 266, 78, 26, a << 24 | 0xFF2020);
    }
}

// A star of lines from a point near the panel's centre, long enough to leave it at every edge,
// and a ring of short lines that stay inside.
void Star(CPixelBlock& card, Font& font, int x0, int y0, bool smooth)
{
    Picture panel(240, 240, 1, 240, 240);
    CPixelBlock p;
    p.Create(240, 240, panel.m_Image.m_pPixels);
    p.FillRect(0, 0, 240, 240, kPanel);
    p.m_bAntiAlias = smooth;
    const double cx = 130.3, cy = 105.7;
    for (int i = 0; i < 48; i++) {
        double a = i * 6.2831853 / 48;
        p.m_nLineColor = i % 3 == 0 ? 0xFFFFFF : i % 3 == 1 ? 0xFFC040 : 0x40C0FF;
        p.DrawLine((float)(cx + 30 * cos(a)), (float)(cy + 30 * sin(a)), (float)(cx + 400 * cos(a)),
                   (float)(cy + 400 * sin(a)));
    }
    p.m_nLineColor = 0x80FF80;
    for (int i = 0; i < 24; i++) {
        double a = i * 6.2831853 / 24;
        p.DrawLine((float)(cx + 8 * cos(a)), (float)(cy + 8 * sin(a)), (float)(cx + 24 * cos(a)),
                   (float)(cy + 24 * sin(a)));
    }
    card.Blit(x0, y0, 240, 240, panel.m_Image, 0, 0, 1);
    Text(card, font, x0, y0 - 20, smooth ? "ANTI-ALIASED" : "PLAIN", kInk);
}

// Frame bitmaps drawn in code: a three-cell bar, a bevelled nine-slice and a tile.
void Frames(CPixelBlock& card, Font& font)
{
    const int x0 = 520;
    // Three-cell bar, cells of 16 x 24: rounded left end, flat middle, rounded right end.
    Picture bar(16, 24, 1, 48, 24);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 48; x++) {
            double shade = 0.55 + 0.45 * sin(3.14159 * (y + 0.5) / 24);
            double inside = 1.0;
            double ex = x < 16 ? 16 - (x + 0.5) : x >= 32 ? (x + 0.5) - 32 : 0;   // distance into an end cap
            double dy = (y + 0.5) - 12;
            if (ex > 4)
                inside = 12 - sqrt((ex - 4) * (ex - 4) + dy * dy) + 0.5;
            else if (fabs(dy) > 11.5)
                inside = 0;
            inside = inside < 0 ? 0 : inside > 1 ? 1 : inside;
            // Frames are copied (mode 1), so the rounded ends carry the card's colour.
            uint32_t fg = Rgb((int)(80 * shade), (int)(170 * shade), (int)(240 * shade));
            bar.At(x, y) = 0xFF000000 | MixPixel(kBackground, fg, (uint32_t)(inside * 255));
        }
    Text(card, font, x0, 300, "THREE-CELL", kInk);
    bar.DrawFrame(x0 + 130, 296, 361, 24, card, 1, 0);

    // Nine-slice, cells of 12 x 12: a bevelled border and a shaded interior.
    Picture nine(12, 12, 2, 36, 36);
    for (int y = 0; y < 36; y++)
        for (int x = 0; x < 36; x++) {
            int edge = x < 3 || y < 3 ? 1 : x >= 33 || y >= 33 ? 2 : 0;
            uint32_t c = edge == 1 ? 0xD0D8E0 : edge == 2 ? 0x384048 : 0x4A5668;
            if (edge == 0 && (x < 5 || y < 5 || x >= 31 || y >= 31)) c = 0x7888A0;
            nine.At(x, y) = 0xFF000000 | c;
        }
    Text(card, font, x0, 336, "NINE-SLICE", kInk);
    nine.DrawFrame(x0, 356, 237, 110, card, 4, 0);
    Text(card, font, x0 + 250, 336, "HOLLOW", kInk);
    for (int i = 0; i < 12; i++) card.FillRect(x0 + 250 + i * 20, 356, 10, 110, 0x603030);
    nine.m_bHollow = true;
    nine.DrawFrame(x0 + 250, 356, 244, 110, card, 4, 0);

    // Tiles of 20 x 20 from the origin of a clip window.
    Picture tile(20, 20, 1, 20, 20);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            bool ring = fabs(sqrt((x - 9.5) * (x - 9.5) + (y - 9.5) * (y - 9.5)) - 6) < 1.5;
            tile.At(x, y) = ring ? 0xFFF0B040 : ((x / 10 + y / 10) & 1) ? 0xFF284058 : 0xFF203040;
        }
    Text(card, font, x0, 478, "TILED", kInk);
    card.SetClip(0, 0, 490, 72, x0, 496);
    tile.DrawTiled(490, 72, card, 0);
    card.SetClip(0, 0, kWidth, kHeight, 0, 0);
}

void Dodges(CPixelBlock& card, Font& font)
{
    struct Dodge {
        const char* name;
        int hue, value, r, g, b;
        float sat;
    } dodges[] = {
        {"ORIGINAL", 0, 0, 0, 0, 0, 0.0f},          {"HUE +120", 120, 0, 0, 0, 0, 0.0f},
        {"HUE -60 V -60", -60, -60, 0, 0, 0, 0.0f}, {"SAT -1", 0, 0, 0, 0, 0, -1.0f},
        {"RED +80", 0, 0, 80, 0, 0, 0.0f},          {"V +60 SAT +.5", 0, 60, 0, 0, 0, 0.5f},
    };
    Text(card, font, 10, 590, "DODGE", kInk);
    for (int i = 0; i < 6; i++) {
        Picture strip(300, 20, 1, 300, 20);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 300; x++) {
                double t = x / 299.0;
                int r = (int)(255 * fmax(0, 1 - fabs(t * 3 - 0.5) * 1.2)),
                    g = (int)(255 * fmax(0, 1 - fabs(t * 3 - 1.5) * 1.2));
                int b = (int)(255 * fmax(0, 1 - fabs(t * 3 - 2.5) * 1.2));
                if (y >= 12) r = g = b = (int)(t * 255);
                strip.At(x, y) = 0xFF000000 | Rgb(r, g, b);
            }
        const Dodge& d = dodges[i];
        strip.ApplyDodge(d.hue, d.value, d.r, d.g, d.b, d.sat);
        int y = 612 + i * 26;
        card.Blit(200, y, 300, 20, strip.m_Image, 0, 0, 1);
        Text(card, font, 10, y + 2, d.name, kDim);
    }
}

void TextSamples(CPixelBlock& card, Font& fixed, Font& prop)
{
    const int x0 = 520;
    Text(card, fixed, x0, 212, "FIXED: THE QUICK BROWN FOX 0123456789", kInk);
    Text(card, prop, x0, 232, "PROPORTIONAL: JUMPS OVER THE LAZY DOG!", kInk);
    Text(card, prop, x0, 252, "lower case as capitals: (a+b)=c; 50% $5 #1", 0xFFC040);
    // A 40-cell field with a right-aligned value ending at its right edge.
    card.FillRect(x0, 270, 40 * 12, 16, 0x303840);
    card.m_nTintColor = 0x80E0FF;
    CTextDraw().DrawText(card, &fixed, x0, 270, "CUTOFF|-12.5 DB \1\2\3", 40, 3, x0 + 40 * 12);
}

// False when the image could not be read (the card says so).
bool ImagePanels(CPixelBlock& card, Font& font, const char* path)
{
    const int x0 = 520, y0 = 596;
    Text(card, font, x0, y0 - 20, "IMAGE", kInk);
    CBitmap image;
    image.Load(path);
    if (!image.m_pPixels) {
        Text(card, font, x0 + 80, y0 - 20, "NOT READ", 0xFF6060);
        return false;
    }
    char size[64];
    snprintf(size, sizeof size, "%dX%d%s", image.m_iWidth, image.m_iHeight, image.m_bHasAlpha ? " ALPHA" : "");
    Text(card, font, x0 + 80, y0 - 20, size, kDim);
    for (int m = 0; m < 4; m++) {
        int x = x0 + m * 124;
        Gradient(card, x, y0, 118, 118);
        card.SetClip(x, y0, 118, 118, 0, 0);
        card.m_nTintColor = 0xFFC040;
        card.Blit(x + 4, y0 + 4, image.m_iWidth, image.m_iHeight, image, 0, 0, m + 1);
        card.SetClip(0, 0, kWidth, kHeight, 0, 0);
        char label[4] = {(char)('1' + m), 0};
        Text(card, font, x + 4, y0 + 122, label, kDim);
    }
    return true;
}

int Usage()
{
    fprintf(stderr,
            "usage: testcard [--image FILE] OUT.png\n"
            "  draws the 1024x768 test card of the drawing primitives and writes it as a PNG;\n"
            "  --image adds a BMP or PNG file drawn in all four blit modes\n");
    return 2;
}

}   // namespace

int main(int argc, char** argv)
{
    const char* out = nullptr;
    const char* image = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--image") && i + 1 < argc)
            image = argv[++i];
        else if (!strcmp(argv[i], "--help") || argv[i][0] == '-' || out)
            return Usage();
        else
            out = argv[i];
    }
    if (!out) return Usage();
    CPixelBlock card;
    if (!card.Create(kWidth, kHeight)) return 1;
    card.FillRect(0, 0, kWidth, kHeight, kBackground);
    Font fixed(false), prop(true);
    BlitModes(card, fixed);
    Swatches(card, fixed);
    TextSamples(card, fixed, prop);
    Star(card, fixed, 10, 340, false);
    Star(card, fixed, 262, 340, true);
    Frames(card, fixed);
    Dodges(card, fixed);
    const bool imageRead = !image || ImagePanels(card, fixed, image);
    if (!WritePng(out, card)) {
        fprintf(stderr, "testcard: cannot write %s\n", out);
        return 1;
    }
    printf("testcard: wrote %s (%dx%d)\n", out, kWidth, kHeight);
    if (!imageRead) {
        fprintf(stderr, "testcard: cannot read the image %s\n", image);
        return 1;
    }
    return 0;
}
