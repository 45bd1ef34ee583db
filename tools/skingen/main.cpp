// skingen: draws the default skin "Ivory" in code and writes it as Skins/Ivory.zip (a folder
// "Ivory/" with res.txt and one PNG per resource, fixed timestamps: identical bytes on every
// build). Fonts are rasterised from DejaVu (fonts-dejavu-core) through FreeType.
//
//   skingen --out DIR/Skins            writes DIR/Skins/Ivory.zip
//   skingen --sheet FILE.png           a sheet of every bitmap and frame as the resource manager
//                                      loads them, named, frames also drawn stretched
//   skingen --report DATA              loads the skin of DATA through the resource manager and
//                                      prints bitmaps loaded, messages and derived metrics;
//                                      exit 1 unless every bitmap loaded without a message
//   skingen --fixtures FOLDER          the skins the tests load, in FOLDER/Skins
#include <ft2build.h>
#include FT_FREETYPE_H
#include <lodepng.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PngWriter.h"
#include "SkinSheet.h"
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"
#include "gui/TextDraw.h"

namespace {

const double kPi = 3.14159265358979323846;

// The colours a skin is drawn in: Ivory's, or the darker ones of the test skin "Dark".
struct Palette {
    uint32_t ground, paper, ink, shade, accent, warm, led, display, displayInk, title, titleMinimized, panel,
        knobShadow;
};
const Palette kIvoryColors = {0xF3EFE4, 0xFBF9F3, 0x2E2C28, 0xC9C2B0, 0x3A6EA5, 0xD9822B, 0x4CBF4C,
                              0x24313B, 0xBFE3F2, 0xDCD5C4, 0xCFC7B3, 0xE4DECF, 0xA09A8C};
const Palette kDarkColors = {0x2B2D31, 0x3A3D42, 0xE6E2D8, 0x55595F, 0x5A9BD5, 0xE0963C, 0x4CBF4C,
                             0x15191D, 0xBFE3F2, 0x44484E, 0x3C4045, 0x33363B, 0x101214};
Palette P = kIvoryColors;

struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;   // 0xAARRGGBB
    Image() = default;
    Image(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}
    uint32_t& at(int x, int y) { return px[(size_t)y * w + x]; }
};

uint32_t Opaque(uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

// Alpha-composites colour c with coverage a (0..1) over the pixel.
void Plot(Image& im, int x, int y, uint32_t rgb, double a)
{
    if (x < 0 || y < 0 || x >= im.w || y >= im.h || a <= 0) return;
    if (a > 1) a = 1;
    uint32_t& d = im.at(x, y);
    const double da = (d >> 24) / 255.0, oa = a + da * (1 - a);
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        const double cs = (rgb >> s) & 255, cd = (d >> s) & 255;
        const double v = oa > 0 ? (cs * a + cd * da * (1 - a)) / oa : 0;
        out |= (uint32_t)std::lround(v) << s;
    }
    d = out | (uint32_t)std::lround(oa * 255) << 24;
}

// Coverage of a shape by 4 x 4 supersampling of an inside test.
void Fill(Image& im, int x0, int y0, int x1, int y1, uint32_t rgb, const std::function<bool(double, double)>& inside)
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int n = 0;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) n += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
            Plot(im, x, y, rgb, n / 16.0);
        }
}

void Disc(Image& im, double cx, double cy, double r, uint32_t rgb)
{
    Fill(im, (int)(cx - r - 1), (int)(cy - r - 1), (int)(cx + r + 2), (int)(cy + r + 2), rgb,
         [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

// A thick segment with round ends.
void Segment(Image& im, double ax, double ay, double bx, double by, double width, uint32_t rgb)
{
    const double r = width / 2, dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    Fill(im, (int)(std::fmin(ax, bx) - r - 1), (int)(std::fmin(ay, by) - r - 1), (int)(std::fmax(ax, bx) + r + 2),
         (int)(std::fmax(ay, by) + r + 2), rgb, [=](double x, double y) {
             double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
             t = t < 0 ? 0 : t > 1 ? 1 : t;
             const double px = ax + t * dx - x, py = ay + t * dy - y;
             return px * px + py * py <= r * r;
         });
}

void Rect(Image& im, int x, int y, int w, int h, uint32_t argb)
{
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (i >= 0 && j >= 0 && i < im.w && j < im.h) im.at(i, j) = argb;
}

// A bevelled panel (raised or sunk) over a rectangle, opaque.
void Panel(Image& im, int x, int y, int w, int h, uint32_t face, bool sunk)
{
    Rect(im, x, y, w, h, Opaque(face));
    const uint32_t light = Opaque(ScaleColor(face, 1.08f) | 0), dark = Opaque(ScaleColor(face, 0.78f));
    for (int i = 0; i < w; i++) {
        Rect(im, x + i, y, 1, 1, sunk ? dark : light);
        Rect(im, x + i, y + h - 1, 1, 1, sunk ? light : dark);
    }
    for (int j = 0; j < h; j++) {
        Rect(im, x, y + j, 1, 1, sunk ? dark : light);
        Rect(im, x + w - 1, y + j, 1, 1, sunk ? light : dark);
    }
}

// The frame f of n as an angle: frame 0 at -135 degrees, the middle frame straight up.
double KnobAngle(int f, int n)
{
    return (-135.0 + 270.0 * f / (n - 1)) * kPi / 180.0;
}

// ---- fonts ----

struct Font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    bool Open(const char* path, int pixels)
    {
        if (!lib && FT_Init_FreeType(&lib)) return false;
        if (face) FT_Done_Face(face);
        face = nullptr;
        return FT_New_Face(lib, path, 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, (FT_UInt)pixels) == 0;
    }
    ~Font()
    {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// The character of each glyph cell: A-Z, a-z, codes 0x20-0x3F, then the three symbols.
int GlyphChar(int g)
{
    if (g < 26) return 'A' + g;
    if (g < 52) return 'a' + g - 26;
    if (g < 84) return 0x20 + g - 52;
    return g - 83;   // 1, 2, 3
}

struct FontStrip {
    Image image;
    int cell = 0, height = 0;
    std::vector<int> advance;   // per glyph, for proportional fonts
};

// The three symbols: an unticked box, a ticked box, an archive mark.
void Symbol(Image& im, int x0, int cell, int h, int which, uint32_t rgb)
{
    const int s = std::min(cell - 2, h - 2), x = x0 + (cell - s) / 2, y = (h - s) / 2;
    if (which == 3) {   // a little box with a lid
        for (int i = 0; i < s; i++) {
            Plot(im, x + i, y + s / 3, rgb, 1);
            Plot(im, x + i, y + s - 1, rgb, 1);
            Plot(im, x + i, y, rgb, 1);
        }
        for (int j = 0; j < s; j++) {
            Plot(im, x, y + j, rgb, 1);
            Plot(im, x + s - 1, y + j, rgb, 1);
        }
        for (int i = s / 3; i < s - s / 3; i++) Plot(im, x + i, y + s / 3 + 2, rgb, 1);
        return;
    }
    for (int i = 0; i < s; i++) {
        Plot(im, x + i, y, rgb, 1);
        Plot(im, x + i, y + s - 1, rgb, 1);
        Plot(im, x, y + i, rgb, 1);
        Plot(im, x + s - 1, y + i, rgb, 1);
    }
    if (which == 2) {
        Segment(im, x + 2, y + s / 2, x + s / 2 - 0.5, y + s - 3, 1.4, rgb);
        Segment(im, x + s / 2 - 0.5, y + s - 3, x + s - 2.5, y + 2, 1.4, rgb);
    }
}

// A font strip. `spacing`: pixels between letters, added to a fixed-width font's cell or to each
// advance of a proportional one; `lead`: blank rows under the descender.
bool RenderFont(FontStrip& out, const char* path, int pixels, uint32_t rgb, bool proportional, int spacing = 1,
                int lead = 1)
{
    Font f;
    if (!f.Open(path, pixels)) return false;
    const int asc = (int)(f.face->size->metrics.ascender >> 6), desc = (int)(-f.face->size->metrics.descender >> 6);
    out.height = asc + desc + lead;
    int cell = 0;
    for (int g = 0; g < 84; g++) {
        if (FT_Load_Char(f.face, (FT_ULong)GlyphChar(g), FT_LOAD_DEFAULT)) continue;
        const int adv = (int)((f.face->glyph->advance.x + 32) >> 6);
        cell = std::max(cell, adv);
    }
    out.cell = cell + (proportional ? 0 : spacing);
    out.image = Image(out.cell * kGlyphCount, out.height, 0);
    out.advance.assign(kGlyphCount, out.cell);
    for (int g = 0; g < kGlyphCount; g++) {
        const int x0 = g * out.cell;
        if (g >= 84) {
            Symbol(out.image, x0, out.cell, out.height, g - 83, rgb);
            continue;
        }
        if (FT_Load_Char(f.face, (FT_ULong)GlyphChar(g), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) continue;
        const FT_GlyphSlot s = f.face->glyph;
        const int adv = (int)((s->advance.x + 32) >> 6);
        out.advance[g] = proportional ? adv + spacing : out.cell;
        const int ox = x0 + (proportional ? 0 : (out.cell - adv) / 2) + s->bitmap_left, oy = asc - s->bitmap_top;
        for (unsigned r = 0; r < s->bitmap.rows; r++)
            for (unsigned c = 0; c < s->bitmap.width; c++) {
                const int x = ox + (int)c;
                if (x < x0 || x >= x0 + out.cell) continue;
                Plot(out.image, x, oy + (int)r, rgb, s->bitmap.buffer[r * s->bitmap.pitch + c] / 255.0);
            }
    }
    return true;
}

// ---- the skin ----

struct Resource {
    std::string name;
    int w, h, frames, gap;
    Image image;
    std::string spacing;   // a "setspacing" line after the bitmap, for proportional fonts
};

Image Strip(int w, int h, int frames, const std::function<void(Image&, int x0, int f)>& draw)
{
    Image im(w * frames, h, 0);
    for (int f = 0; f < frames; f++) draw(im, f * w, f);
    return im;
}

Image Knob(int size, int frames, uint32_t cap, uint32_t pointer)
{
    return Strip(size, size, frames, [=](Image& im, int x0, int f) {
        const double c = size / 2.0, r = size * 0.36;
        Disc(im, x0 + c + 0.8, c + 1.2, r, P.knobShadow);   // shadow
        Disc(im, x0 + c, c, r, ScaleColor(cap, 0.8f));
        Disc(im, x0 + c, c, r - 1.5, cap);
        const double a = KnobAngle(f, frames);
        Segment(im, x0 + c + std::sin(a) * r * 0.25, c - std::cos(a) * r * 0.25, x0 + c + std::sin(a) * (r - 2.5),
                c - std::cos(a) * (r - 2.5), 2.4, pointer);
    });
}

// The scale ring behind a knob: the ticks, and an arc that shows the (modulated) value of the
// frame, from the start of the scale (from the top for a bipolar one) to the frame's angle.
Image KnobScale(int size, int frames, bool bipolar)
{
    return Strip(size, size, frames, [=](Image& im, int x0, int f) {
        const double c = size / 2.0, r0 = size * 0.41, r1 = size * 0.49, ra = size * 0.445;
        for (int k = 0; k <= 10; k++) {
            const double a = KnobAngle(k, 11);
            const bool major = k == 0 || k == 10 || (bipolar && k == 5);
            Segment(im, x0 + c + std::sin(a) * r0, c - std::cos(a) * r0, x0 + c + std::sin(a) * (major ? r1 : r1 - 1.5),
                    c - std::cos(a) * (major ? r1 : r1 - 1.5), major ? 1.6 : 1.0,
                    major && bipolar && k == 5 ? P.warm : P.ink);
        }
        const double from = bipolar ? 0.0 : KnobAngle(0, frames), to = KnobAngle(f, frames);
        const double lo = std::fmin(from, to), hi = std::fmax(from, to);
        const int steps = (int)((hi - lo) * ra / 0.75) + 1;
        for (int k = 0; k < steps; k++) {
            const double a = lo + (hi - lo) * k / steps, b = lo + (hi - lo) * (k + 1) / steps;
            Segment(im, x0 + c + std::sin(a) * ra, c - std::cos(a) * ra, x0 + c + std::sin(b) * ra,
                    c - std::cos(b) * ra, 1.8, P.accent);
        }
    });
}

// A nine-slice frame: three cells across and down.
Image NineSlice(int cell, uint32_t face, uint32_t border, bool sunk)
{
    Image im(cell * 3, cell * 3, 0);
    Panel(im, 0, 0, cell * 3, cell * 3, border, sunk);
    Rect(im, 2, 2, cell * 3 - 4, cell * 3 - 4, Opaque(face));
    return im;
}

// A three-cell bar: left end, tiled middle, right end.
Image ThreeCell(int cw, int h, int frames, uint32_t face)
{
    return Strip(cw * 3, h, frames, [=](Image& im, int x0, int f) {
        const uint32_t c = f ? ScaleColor(face, 0.9f) : face;
        Panel(im, x0, 0, cw * 3, h, c, false);
        // The middle cell repeats: keep it free of the end bevels' corners.
        for (int j = 1; j < h - 1; j++) im.at(x0 + cw, j) = im.at(x0 + cw + 1, j);
    });
}

Image Switch(int w, int h, int frames, uint32_t on)
{
    return Strip(w, h, frames, [=](Image& im, int x0, int f) {
        const double c = w / 2.0, r = std::min(w, h) * 0.32;
        Disc(im, x0 + c, h / 2.0, r + 1, P.shade);
        Disc(im, x0 + c, h / 2.0, r, f == 1 ? on : f == 2 ? ScaleColor(on, 1.3f) : f == 3 ? 0x9A9488 : 0x6B675E);
    });
}

Image Slider(int w, int h, int frames, bool bipolar)
{
    return Strip(w, h, frames, [=](Image& im, int x0, int f) {
        Rect(im, x0 + w / 2 - 1, 2, 3, h - 4, Opaque(P.shade));
        if (bipolar) Rect(im, x0 + 2, h / 2, w - 4, 1, Opaque(P.warm));
        const int y = 2 + (h - 10) * (frames - 1 - f) / std::max(frames - 1, 1);
        Panel(im, x0 + 2, y, w - 4, 6, P.paper, false);
        Rect(im, x0 + 3, y + 3, w - 6, 1, Opaque(P.ink));
    });
}

// A wire's arrow head. The canvas picks frame f of the strip for a wire whose direction, taken
// from its receiving end towards its source, is (-sin a, cos a), a = 2 pi f / frames (y
// downward); the head points the other way, (sin a, -cos a), from the source to the receiver.
// A slim triangle with its centroid on the cell's centre (where the wire's midpoint falls),
// about twice as wide as the wire, darker than it and set off by a light rim.
Image Arrow(int size, int frames, uint32_t fill, uint32_t rim)
{
    return Strip(size, size, frames, [=](Image& im, int x0, int f) {
        const double a = 2 * kPi * f / frames, ux = std::sin(a), uy = -std::cos(a), c = size / 2.0;
        const double length = size * 0.66, half = size * 0.27;
        // Tip two thirds of the length ahead of the centroid, the base a third behind it.
        const double p[3][2] = {{c + ux * length * 2 / 3, c + uy * length * 2 / 3},
                                {c - ux * length / 3 - uy * half, c - uy * length / 3 + ux * half},
                                {c - ux * length / 3 + uy * half, c - uy * length / 3 - ux * half}};
        // Distance inside the triangle (negative outside), whatever the winding.
        auto inside = [=](double x, double y) {
            double d = 1e9;
            for (int e = 0; e < 3; e++) {
                const double* A = p[e];
                const double* B = p[(e + 1) % 3];
                const double* C = p[(e + 2) % 3];
                const double ex = B[0] - A[0], ey = B[1] - A[1], L = std::sqrt(ex * ex + ey * ey);
                double s = (ex * (y - A[1]) - ey * (x - A[0])) / L;
                if ((ex * (C[1] - A[1]) - ey * (C[0] - A[0])) < 0) s = -s;
                d = std::fmin(d, s);
            }
            return d;
        };
        Fill(im, x0, 0, x0 + size, size, rim, [=](double X, double Y) { return inside(X - x0, Y) >= -1.2; });
        Fill(im, x0, 0, x0 + size, size, fill, [=](double X, double Y) { return inside(X - x0, Y) >= 0.0; });
    });
}

Image Volume(int w, int h, int frames)
{
    return Strip(w, h, frames, [=](Image& im, int x0, int f) {
        Rect(im, x0, 0, w, h, Opaque(P.display));
        const int lit = (h - 2) * f / (frames - 1);
        for (int j = 0; j < lit; j++) {
            const int y = h - 2 - j;
            const double t = (double)j / (h - 2);
            const uint32_t c = t > 0.85 ? 0xE04B3A : t > 0.65 ? 0xE0C03A : P.led;
            if (j % 2 == 0) Rect(im, x0 + 1, y, w - 2, 1, Opaque(c));
        }
    });
}

// Text drawn with a font strip into an image (logos, buttons).
void Text(Image& im, const FontStrip& font, int x, int y, const char* text)
{
    for (const char* p = text; *p; p++) {
        int g = 52;
        const int ch = (unsigned char)*p;
        if (ch >= 'A' && ch <= 'Z')
            g = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            g = ch - 'a' + 26;
        else if (ch >= 0x20 && ch <= 0x3F)
            g = ch + 20;
        for (int j = 0; j < font.height; j++)
            for (int i = 0; i < font.advance[g]; i++) {
                const uint32_t s = font.image.px[(size_t)j * font.image.w + g * font.cell + i];
                Plot(im, x + i, y + j, s & 0xFFFFFF, (s >> 24) / 255.0);
            }
        x += font.advance[g];
    }
}

const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

bool BuildSkin(std::vector<Resource>& out, std::string& script, const char* heading)
{
    auto add = [&](const std::string& name, int w, int h, int frames, Image im, std::string spacing = "") {
        out.push_back({name, w, h, frames, 0, std::move(im), std::move(spacing)});
    };
    auto font = [&](const std::string& name, const char* path, int px, uint32_t rgb, bool proportional,
                    int letterSpacing = 1, int lead = 1) {
        FontStrip f;
        if (!RenderFont(f, path, px, rgb, proportional, letterSpacing, lead)) return false;
        std::string spacing;
        if (proportional) {
            spacing = "setspacing";
            for (int g = 0; g < 84; g++) {
                const int c = GlyphChar(g), d = f.advance[g] - f.cell;
                if (d == 0 || c == '_' || c == '$') continue;
                spacing += " ";
                spacing += c == ' ' ? '_' : (char)c;
                spacing += " " + std::to_string(d);
            }
        }
        add(name, f.cell, f.height, kGlyphCount, f.image, spacing);
        return true;
    };
    bool ok = true;
    // Fonts first: the logos and buttons use one.
    FontStrip title;
    ok &= RenderFont(title, kBold, 15, P.ink, true);
    ok &= font("Global.Font", kSans, 10, P.ink, true);
    // The captions: cells of the letters' own advance and no blank row below, so that the
    // captions of neighbouring knobs ("Attack", "Release") keep apart and each LED row holds
    // its caption clear of the next.
    ok &= font("Global.Font.Small", kMono, 8, P.ink, false, 0, 0);
    // The captions of the text buttons, on their light face (tinted where other texts use it).
    ok &= font("Global.Font.Small.Transparent", kMono, 8, P.ink, false);
    ok &= font("Global.Font.Medium.Transparent", kSans, 11, 0xFFFFFF, true);
    // The menus' items and the module menu's type names set close, so that the longest ones
    // ("Compressor", "Symmetric") fit the menus' ten and nine characters.
    ok &= font("Global.Pulldown.Font", kSans, 10, P.ink, true, 0);
    ok &= font("Global.Pulldown.Font.Highlight", kSans, 10, 0xFFFFFF, true, 0);
    ok &= font("Component.Titlebar.Font", kSans, 10, P.ink, true);
    ok &= font("Component.Titlebar.Menu.Font", kSans, 10, P.ink, true, 0);
    ok &= font("ControlPanel.Display.Font", kMono, 10, P.displayInk, false);
    ok &= font("ControlPanel.Display.Font.Highlight", kMono, 10, 0xFFFFFF, false);
    // The display strips' status line stands on the light view and frame: in the panel
    // labels' ink.
    ok &= font("Wave.Display.Font", kMono, 9, P.ink, false);
    ok &= font("Sample.Display.Font", kMono, 9, 0xF2E3BF, false);
    ok &= font("Envelope.Display.Font", kMono, 9, 0xC9F2BF, false);
    for (int k = 2; k <= 7; k++) ok &= font("Wave.Display.Font" + std::to_string(k), kMono, 9, P.ink, false);
    if (!ok) return false;

    add("Global.Knob", 40, 40, 129, Knob(40, 129, P.paper, P.ink));
    add("Global.Knob.Connect.Highlight", 40, 40, 129, Knob(40, 129, 0xF6D9A8, P.ink));
    add("Global.Knob.Scale", 40, 40, 129, KnobScale(40, 129, false));
    add("Global.Knob.Scale.Bipolar", 40, 40, 129, KnobScale(40, 129, true));
    {
        Image bg(50, 50, Opaque(P.ground));
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++)
                if ((x * 7 + y * 13) % 23 == 0) bg.at(x, y) = Opaque(ScaleColor(P.ground, 0.97f));
        add("Global.Background", 50, 50, 1, bg);
    }
    const char* displays[] = {"Wave.Display.Background",     "Wave.Display.Background2",
                              "Wave.Display.Background3",    "Wave.Display.Background4",
                              "Wave.Display.Background5",    "Wave.Display.Background6",
                              "Wave.Display.Background7",    "Sample.Display.Background",
                              "Envelope.Display.Background", "ControlPanel.Display.Background"};
    // The module displays (the first seven) are light, sunk fields: their status line and view
    // show on a ground like the panel's; the sample, envelope and control panel displays stay dark.
    for (int i = 0; i < 10; i++)
        add(displays[i], 8, 8, 3,
            i < 7 ? NineSlice(8, ScaleColor(P.paper, 1.0f - 0.015f * i), P.shade, true)
                  : NineSlice(8, ScaleColor(P.display, 1.0f + 0.04f * (i % 5)), P.shade, true));
    add("Component.Display.Panel.Background", 8, 8, 3, NineSlice(8, P.shade, P.ground, true));
    add("ControlPanel.Display.Panel.Background", 8, 8, 3, NineSlice(8, P.shade, P.ground, true));
    // The display's button strip: a nine-slice frame of 9-pixel cells, three of them wide.
    add("Wave.Display.Panel.Background", 9, 9, 3, NineSlice(9, P.shade, P.ground, false));
    auto button = [&](uint32_t face, const char* glyph) {
        return Strip(12, 12, 4, [=, &title](Image& im, int x0, int f) {
            Panel(im, x0, 0, 12, 12, f == 1 ? P.accent : f == 2 ? ScaleColor(face, 1.1f) : face, f == 1);
            (void)glyph;
            (void)title;
        });
    };
    add("Wave.Display.Panel.Button", 12, 12, 4, button(P.paper, ""));
    add("Wave.Display.Panel.Button2", 12, 12, 4, button(P.shade, ""));
    for (const char* post : {"Wave.Display.Post", "Wave.Display.Post2", "Wave.Display.Post3"})
        add(post, 8, 8, 3, Strip(24, 24, 1, [](Image& im, int, int) {
                // A glass highlight: white fading toward the bottom, transparent inside.
                for (int y = 0; y < 24; y++)
                    for (int x = 0; x < 24; x++)
                        if (y < 8) Plot(im, x, y, 0xFFFFFF, 0.10 * (8 - y) / 8);
            }));
    add("Component.Background", 8, 8, 3, NineSlice(8, P.paper, P.shade, false));
    add("Component.Titlebar", 10, 18, 3, ThreeCell(10, 18, 1, P.title));
    add("Component.Titlebar.Minimized", 10, 18, 3, ThreeCell(10, 18, 1, P.titleMinimized));
    add("Component.Titlebar.Menu.Background", 10, 14, 3, ThreeCell(10, 14, 1, P.paper));
    add("Global.Textbutton.Background", 8, 16, 3, ThreeCell(8, 16, 2, P.paper));
    add("Global.Menu.Background", 8, 16, 3, ThreeCell(8, 16, 2, P.paper));
    add("Global.Pulldown.Highlight.Background", 8, 14, 3, ThreeCell(8, 14, 1, P.accent));
    add("ControlPanel.Background", 50, 75, 1,
        Strip(50, 75, 1, [](Image& im, int x0, int) { Panel(im, x0, 0, 50, 75, P.panel, false); }));
    const int sliderH = 63;
    add("Global.Slider", 20, sliderH, 64, Slider(20, sliderH, 64, false));
    add("Global.Slider.Connect.Highlight", 20, sliderH, 64, Strip(20, sliderH, 64, [](Image& im, int x0, int f) {
            Image s = Slider(20, sliderH, 64, false);
            for (int y = 0; y < sliderH; y++)
                for (int x = 0; x < 20; x++) im.at(x0 + x, y) = s.at(f * 20 + x, y);
            for (int y = 0; y < sliderH; y++) Plot(im, x0, y, P.warm, 1), Plot(im, x0 + 19, y, P.warm, 1);
        }));
    add("Global.Slider.Bipolar", 20, sliderH, 64, Slider(20, sliderH, 64, true));
    add("Global.Slider.Small", 14, 40, 64, Slider(14, 40, 64, false));
    add("Global.Volumebar", 8, 50, 31, Volume(8, 50, 31));
    add("Component.Titlebar.Button.Led", 12, 12, 4, Switch(12, 12, 4, P.led));
    add("Component.Titlebar.Button.Connect", 12, 12, 4, Switch(12, 12, 4, P.warm));
    add("Component.Titlebar.Button.Minimize", 12, 12, 4, button(P.title, "-"));
    add("Component.Titlebar.Button.Stereo", 12, 12, 4, Switch(12, 12, 4, P.accent));
    add("Component.Titlebar.Button.Input", 12, 12, 4, Switch(12, 12, 4, 0x8A5FB8));
    // LED rows stand a cell height less a twentieth apart: 13 pixels, room for a caption each.
    add("Global.Button.Led", 12, 14, 4, Switch(12, 14, 4, P.led));
    // A knob's two lights sit under its disc, above the caption of the knob below.
    add("Global.Button.Led.Modulation", 8, 8, 4, Switch(8, 8, 4, P.warm));
    add("Global.Button.Led.Control", 8, 8, 4, Switch(8, 8, 4, P.accent));
    add("Global.Wire.Arrow", 27, 27, 32, Arrow(27, 32, 0x2A2A82, 0xF4F2EC));
    add("Global.Wire2.Arrow", 27, 27, 32, Arrow(27, 32, 0x2A7A2A, 0xF4F2EC));
    add("ControlPanel.Logo", 100, 24, 2, Strip(100, 24, 2, [&](Image& im, int x0, int f) {
            Text(im, title, x0 + 4, 2, "Velmora");
            if (f) Rect(im, x0 + 4, 21, 92, 1, Opaque(P.accent));
        }));
    // The panel shows only the top half of the second logo: its text fits in 12 rows.
    FontStrip small;
    ok &= RenderFont(small, kBold, 10, P.ink, true);
    add("ControlPanel.Logo2", 100, 24, 2, Strip(100, 24, 2, [&](Image& im, int x0, int f) {
            Text(im, small, x0 + 4, 0, "Aurelith");
            if (f) Rect(im, x0 + 4, 11, 92, 1, Opaque(P.accent));
        }));
    auto updown = [&](bool up) {
        return Strip(12, 10, 2, [=](Image& im, int x0, int f) {
            Panel(im, x0, 0, 12, 10, f ? P.accent : P.paper, f == 1);
            const double s = up ? -1 : 1;
            Fill(im, x0, 0, x0 + 12, 10, P.ink, [=](double x, double y) {
                const double dx = std::fabs(x - x0 - 6), dy = (y - 5) * s;
                return dy >= -2 && dy <= 2 && dx <= 2 - dy;
            });
        });
    };
    add("ControlPanel.Button.Up", 12, 10, 2, updown(true));
    add("ControlPanel.Button.Down", 12, 10, 2, updown(false));

    // The script.
    script = std::string("# ") + heading + "\nsetfileformat png\ncellsize 25\n";
    script += "setknobspacing 40 56 6 0 0 0 0 -7\nsetswitchspacing 0 0 0 0 2 1\n";
    script += "setwavedisplaypost 0 0 0 0 0 0 0 5 4\ndropshadow 1 96 1 1 0 0\nsetcombospacing 2 1\n";
    script += "setbuttonspacing 2 2\nsetsliderspacing 0 1\nsetcomboborder 3 2 3 2\n";
    script += "settextprops 0 0 0 0 0 0 0 0 0 0 1 0 0\ngradientlines 1 40 0\ntrailmarker 0 0 0 0\n";
    script += "popupmenu 240 (243,239,228)\nsetcomponentspacing 8 6\nantialiaslines 1\n";
    script += "setconnectionhighlight 1 (217,130,43) (58,110,165) 96 32\n";
    const uint32_t themes[10][2] = {{P.ground, P.ink},        {0xE8E2D2, P.accent}, {0xF6EBD9, P.warm},
                                    {0xE3EAE0, 0x3E7A3E},     {0xE6E3EE, 0x5B4E8A}, {0xEFE0DF, 0x9A3B35},
                                    {0xDDE8EE, 0x2F6378},     {0xEEE9D6, 0x7A6A2E}, {0x2E2C28, P.ground},
                                    {P.display, P.displayInk}};
    for (int t = 0; t < 10; t++) {
        char line[256];
        const uint32_t a = themes[t][0], b = themes[t][1];
        std::snprintf(
            line, sizeof line, "colortheme %d (%u,%u,%u) (%u,%u,%u) (%u,%u,%u) (%u,%u,%u) (%u,%u,%u) (%u,%u,%u)\n", t,
            a >> 16, (a >> 8) & 255, a & 255, b >> 16, (b >> 8) & 255, b & 255, (b >> 16) / 2 + 64,
            ((b >> 8) & 255) / 2 + 64, (b & 255) / 2 + 64, a >> 16, (a >> 8) & 255, a & 255, (a >> 16) * 9 / 10,
            ((a >> 8) & 255) * 9 / 10, (a & 255) * 9 / 10, b >> 16, (b >> 8) & 255, b & 255);
        script += line;
    }
    script += "wire 0 3 (100,100,200) 1\nwire 1 3 (100,200,100) 1\nwire 2 2 (200,120,60) 0\n";
    script += "setwireramp 0 0.25 0.5 0.25 (60,60,140)\nsetwireramp 1 0.25 0.5 0.25 (60,140,60)\n";
    script += "setwireramp 2 0.5 0.5 0 (140,80,40)\n";
    script += "font 0 14 (46,44,40) 1 DejaVuSans\nfont 1 8 (96,92,84) 2 DejaVuSans\n";
    script +=
        "font 2 12 (96,92,84) 1 DejaVuSans\nfont 3 14 (46,44,40) 1 DejaVuSans\nfont 4 10 (46,44,40) 1 DejaVuSansMono\n";
    for (const Resource& r : out) {
        script += "bitmap " + r.name + " " + std::to_string(r.w) + " " + std::to_string(r.h) + " " +
            std::to_string(r.frames) + " " + std::to_string(r.gap) + "\n";
        if (!r.spacing.empty()) script += r.spacing + "\n";
    }
    return true;
}

std::string EncodePng(const Image& im)
{
    std::vector<unsigned char> rgba((size_t)im.w * im.h * 4);
    for (size_t i = 0; i < im.px.size(); i++) {
        const uint32_t p = im.px[i];
        rgba[4 * i] = (unsigned char)(p >> 16);
        rgba[4 * i + 1] = (unsigned char)(p >> 8);
        rgba[4 * i + 2] = (unsigned char)p;
        rgba[4 * i + 3] = (unsigned char)(p >> 24);
    }
    unsigned char* png = nullptr;
    size_t size = 0;
    if (lodepng_encode32(&png, &size, rgba.data(), (unsigned)im.w, (unsigned)im.h)) return "";
    std::string s((const char*)png, size);
    free(png);
    return s;
}

void Put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
}

// A zip of deflated entries, every entry dated 1 January 2000, 00:00.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string out, dir;
    for (const auto& f : files) {
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string packed(deflateBound(&zs, (uLong)f.second.size()) + 16, '\0');
        zs.next_in = (Bytef*)f.second.data();
        zs.avail_in = (uInt)f.second.size();
        zs.next_out = (Bytef*)&packed[0];
        zs.avail_out = (uInt)packed.size();
        deflate(&zs, Z_FINISH);
        packed.resize(zs.total_out);
        deflateEnd(&zs);
        const uint32_t crc = (uint32_t)crc32(0, (const Bytef*)f.second.data(), (uInt)f.second.size());
        std::string head;
        Put16(head, 20);
        Put16(head, 0);
        Put16(head, 8);
        Put16(head, 0);   // time
        Put16(head, (20 << 9) | (1 << 5) | 1);   // 2000-01-01
        Put32(head, crc);
        Put32(head, (uint32_t)packed.size());
        Put32(head, (uint32_t)f.second.size());
        Put16(head, (uint32_t)f.first.size());
        Put16(head, 0);
        const uint32_t at = (uint32_t)out.size();
        out += "PK\3\4" + head + f.first + packed;
        dir += "PK\1\2";
        Put16(dir, 20);
        dir += head;
        Put16(dir, 0);
        Put16(dir, 0);
        Put16(dir, 0);
        Put32(dir, 0);
        Put32(dir, at);
        dir += f.first;
    }
    const uint32_t dirAt = (uint32_t)out.size();
    out += dir + "PK\5\6";
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint32_t)files.size());
    Put16(out, (uint32_t)files.size());
    Put32(out, (uint32_t)dir.size());
    Put32(out, dirAt);
    Put16(out, 0);
    return out;
}

// Replaced atomically by the engine's writer: a device, a FIFO or a folder in the way is
// refused, and a planted temporary name is never written through.
bool WriteFile(const std::string& path, const std::string& bytes)
{
    KAtomicFile file;
    if (file.Open(path.c_str()) && file.Write(bytes.data(), bytes.size()) && file.Commit()) return true;
    std::fprintf(stderr, "skingen: cannot write %s: %s\n", path.c_str(), file.Problem());
    return false;
}

bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The files of a skin: res.txt and one PNG per resource.
std::vector<std::pair<std::string, std::string>> SkinFiles(const std::vector<Resource>& res, const std::string& script)
{
    std::vector<std::pair<std::string, std::string>> files{{"res.txt", script}};
    for (const Resource& r : res) files.push_back({r.name + ".png", EncodePng(r.image)});
    return files;
}

// A skin as Skins/NAME.zip with the folder NAME/ inside.
bool WriteArchiveSkin(const std::string& skins, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& f : files) entries.push_back({name + "/" + f.first, f.second});
    return WriteFile(skins + "/" + name + ".zip", Zip(entries));
}

// A skin as the folder Skins/NAME/.
bool WriteFolderSkin(const std::string& skins, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& files)
{
    if (!MakeFolder(skins + "/" + name)) return false;
    for (const auto& f : files)
        if (!WriteFile(skins + "/" + name + "/" + f.first, f.second)) return false;
    return true;
}

// Ivory's script at cell size 20 with every spacing left at its default.
std::string CompactScript(const std::string& ivory)
{
    std::string out = "# Compact: Ivory's bitmaps at cell size 20, default spacings\n";
    size_t at = 0;
    bool heading = true;
    while (at < ivory.size()) {
        size_t end = ivory.find('\n', at);
        if (end == std::string::npos) end = ivory.size();
        const std::string line = ivory.substr(at, end - at);
        at = end + 1;
        if (heading && line.compare(0, 1, "#") == 0) continue;
        heading = false;
        if (line.compare(0, 9, "cellsize ") == 0) {
            out += "cellsize 20\n";
            continue;
        }
        static const char* const kSpacings[] = {"setknobspacing ",   "setswitchspacing ", "setcombospacing ",
                                                "setsliderspacing ", "setcomponentspacing ", "setbuttonspacing "};
        bool spacing = false;
        for (const char* s : kSpacings) spacing |= line.compare(0, std::strlen(s), s) == 0;
        if (!spacing) out += line + "\n";
    }
    return out;
}

// Ivory's script with three scale sets defined after its cell size.
std::string ScaleSetScript(const std::string& ivory)
{
    std::string out;
    size_t at = 0;
    while (at < ivory.size()) {
        size_t end = ivory.find('\n', at);
        if (end == std::string::npos) end = ivory.size();
        const std::string line = ivory.substr(at, end - at);
        at = end + 1;
        out += line + "\n";
        if (line.compare(0, 9, "cellsize ") == 0) {
            const int cell = std::atoi(line.c_str() + 9);
            out += "setscaleset 1 " + std::to_string(cell * 5 / 4) + " \"Large\" Large\n";
            out += "setscaleset 2 " + std::to_string(cell * 3 / 2) + " \"Larger\" Larger\n";
            out += "setscaleset 3 " + std::to_string(cell * 2) + " \"Double\" Double\n";
        }
    }
    return out;
}

// Skins the tests load (into FOLDER/Skins):
//   Ivory.zip     the default skin, as --out writes it
//   Dark/         a folder skin of all 69 resources in darker colours
//   Scaled.zip    cell size 20 and scale set 1 "150%" with the suffix Big: a knob, a slider, a
//                 LED switch and a nine-slice frame, each also drawn one and a half times as large
//   Compact/      a folder skin of Ivory's bitmaps at cell size 20 with the default spacings
//   Sets/         a folder skin of Ivory with three scale sets (their larger bitmaps left out)
//   Classic Test/ a folder skin of Ivory under a name that the Skin menu lists apart
//   Broken*/      scripts that stop at an error after loading a knob (see the tests)
bool WriteFixtures(const std::string& folder)
{
    const std::string skins = folder + "/Skins";
    if (!MakeFolder(folder) || !MakeFolder(skins)) return false;
    std::vector<Resource> res;
    std::string script;
    P = kIvoryColors;
    if (!BuildSkin(res, script, "Ivory: the default skin") || !WriteArchiveSkin(skins, "Ivory", SkinFiles(res, script)))
        return false;
    if (!WriteFolderSkin(skins, "Compact", SkinFiles(res, CompactScript(script)))) return false;
    if (!WriteFolderSkin(skins, "Sets", SkinFiles(res, ScaleSetScript(script))) ||
        !WriteFolderSkin(skins, "Classic Test", SkinFiles(res, script)))
        return false;
    res.clear();
    P = kDarkColors;
    const bool dark = BuildSkin(res, script, "Dark: Ivory's shapes in darker colours") &&
        WriteFolderSkin(skins, "Dark", SkinFiles(res, script));
    P = kIvoryColors;
    if (!dark) return false;

    const std::vector<std::pair<std::string, std::string>> scaled{
        {"res.txt",
         "# Scaled: one scale set\nsetfileformat png\ncellsize 20\nsetscaleset 1 30 \"150%\" Big\n"
         "setcomponentspacing 8 6\nsetknobspacing 40 56 6 0 0 0 0 0\n"
         "bitmap Global.Knob 40 40 129 0\nbitmap Global.Slider 20 63 64 0\n"
         "bitmap Global.Button.Led 12 12 4 0\nbitmap Component.Background 8 8 3 0\n"},
        {"Global.Knob.png", EncodePng(Knob(40, 129, P.paper, P.ink))},
        {"Global.Knob_Big.png", EncodePng(Knob(60, 129, P.paper, P.ink))},
        {"Global.Slider.png", EncodePng(Slider(20, 63, 64, false))},
        {"Global.Slider_Big.png", EncodePng(Slider(30, 95, 64, false))},
        {"Global.Button.Led.png", EncodePng(Switch(12, 12, 4, P.led))},
        {"Global.Button.Led_Big.png", EncodePng(Switch(18, 18, 4, P.led))},
        {"Component.Background.png", EncodePng(NineSlice(8, P.paper, P.shade, false))},
        {"Component.Background_Big.png", EncodePng(NineSlice(12, P.paper, P.shade, false))},
    };
    if (!WriteArchiveSkin(skins, "Scaled", scaled)) return false;

    const std::string knob = EncodePng(Knob(40, 129, P.paper, P.ink));
    const std::string start = "setfileformat png\ncellsize 22\nbitmap Global.Knob 40 40 129 0\n";
    const std::pair<const char*, std::string> broken[] = {
        {"BrokenName", start + "bitmap Global.Knbo 40 40 129 0\n"},
        {"BrokenNumber", start + "setcomponentspacing 4, 4\n"},
        {"BrokenQuote", start + "setscaleset 1 30 150% Big\n"},
        {"BrokenTheme", start + "colortheme 10 (1,2,3) (4,5,6)\n"},
        {"BrokenCommand", start + "cellsize 30\nbackground 1\ncellsize 40\n"},
    };
    for (const auto& b : broken)
        if (!WriteFolderSkin(skins, b.first, {{"res.txt", b.second}, {"Global.Knob.png", knob}})) return false;
    // A skin without a script.
    return WriteFolderSkin(skins, "BrokenEmpty", {{"Global.Knob.png", knob}});
}

int Report(const char* data)
{
    const SkinReport r = LoadSkinReport(data);
    std::fputs(FormatSkinReport(r).c_str(), stdout);
    return r.Complete() ? 0 : 1;
}

// The sheet of the skin as the resource manager loads it from an archive written to a
// temporary data folder.
bool Sheet(const std::vector<Resource>& res, const std::string& script, const char* path)
{
    char folder[] = "/tmp/skingen-XXXXXX";
    if (!mkdtemp(folder)) return false;
    const std::string skins = std::string(folder) + "/Skins";
    bool ok = MakeFolder(skins) && WriteArchiveSkin(skins, "Ivory", SkinFiles(res, script));
    std::string error;
    if (ok) {
        const SkinReport r = LoadSkinReport(folder, [&](CResource& loaded, SkinReport& report) {
            if (!WriteSkinSheet(loaded, path, &report.sheetError)) ok = false;
        });
        if (!r.sheetError.empty()) std::fprintf(stderr, "skingen: %s\n", r.sheetError.c_str());
        if (!r.Complete()) std::fputs(FormatSkinReport(r).c_str(), stderr);
    }
    std::remove((skins + "/Ivory.zip").c_str());
    rmdir(skins.c_str());
    rmdir(folder);
    return ok;
}

}   // namespace

int main(int argc, char** argv)
{
    const char* out = nullptr;
    const char* sheet = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--sheet") && i + 1 < argc)
            sheet = argv[++i];
        else if (!std::strcmp(argv[i], "--report") && i + 1 < argc)
            return Report(argv[++i]);
        else if (!std::strcmp(argv[i], "--fixtures") && i + 1 < argc) {
            if (WriteFixtures(argv[++i])) return 0;
            std::fprintf(stderr, "skingen: cannot write the test skins into %s\n", argv[i]);
            return 1;
        } else {
            std::fprintf(stderr,
                         "usage: skingen [--out SKINS_FOLDER] [--sheet FILE.png] | --report DATA_FOLDER | "
                         "--fixtures FOLDER\n");
            return 2;
        }
    }
    std::vector<Resource> res;
    std::string script;
    if (!BuildSkin(res, script, "Ivory: the default skin")) {
        std::fprintf(stderr, "skingen: cannot read the DejaVu fonts (fonts-dejavu-core)\n");
        return 1;
    }
    if (out && !WriteArchiveSkin(out, "Ivory", SkinFiles(res, script))) {
        std::fprintf(stderr, "skingen: cannot write %s/Ivory.zip\n", out);
        return 1;
    }
    if (sheet && !Sheet(res, script, sheet)) {
        std::fprintf(stderr, "skingen: cannot write %s\n", sheet);
        return 1;
    }
    return 0;
}
