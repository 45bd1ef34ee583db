// Pixel blocks: the mix, colour scaling, clipping, the four blit modes, fills, blends and lines,
// the vector row kernels against their per-pixel definitions, and hostile arguments.
#include "GuiTestUtil.h"
#include "gui/PixelRows.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>

using namespace guitest;

// Tests the drawing code in layers, so that a lower layer can serve as the yardstick for the next.
// Tables with worked results fix MixPixel and RefMix; the plain row kernels are then compared with
// RefMix and RefAdd, the vector kernels with the plain ones, and Blit with the slow RefBlit.
// RefBlit calls ClipRect itself, so errors in clipping are left to ClipRectTable to find. The
// bounds tests let a block adopt memory that lies between guard words and look at the guards after
// each call. Random tests use fixed seeds, so a failing round comes back on the next run.
TEST(PixelMix, Table)
{
    struct Case {
        uint32_t d, c;
        int w;
        uint32_t want;
    } cases[] = {
        {0x000000, 0xFFFFFF, 255, 0xFEFEFE},   // 255 stops one short
        {0x000000, 0xFFFFFF, 0, 0x000000},
        {0xFFFFFF, 0x000000, 255, 0x000000},   // floor of a negative step: 255 - 254.01 -> 0
        {0xFF102030, 0x00FFFFFF, 128, 0x878F97},   // the top byte of the result is 0
        {0x00FF00, 0x0000FF, 64, 0x00BF3F},
        {0x123456, 0x123456, 200, 0x123456},
    };
    // Case 0x00FF00 towards 0x0000FF at weight 64: green is 255 + floor(-63.75) = 191 (BF), blue
    // is floor(63.75) = 63 (3F). Rounding is towards minus infinity, not towards zero, which
    // matters when a channel falls.
    for (const Case& k : cases) {
        EXPECT_EQ(MixPixel(k.d, k.c, (uint32_t)k.w), k.want) << std::hex << k.d << " " << k.c << " " << k.w;
        // The reference goes through the same table because later tests take their expected values
        // from it.
        EXPECT_EQ(RefMix(k.d, k.c, k.w), k.want);
    }
}

TEST(PixelMix, AgreesWithChannelDefinitionEverywhere)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; i++) {
        // The colours keep random top bytes, so this also shows that neither top byte leaks into
        // the result.
        uint32_t d = rng(), c = rng(), w = rng() % 256;
        ASSERT_EQ(MixPixel(d, c, w), RefMix(d, c, (int)w)) << std::hex << d << " " << c << " " << w;
    }
}

TEST(PixelColor, ScaleColor)
{
    struct Case {
        uint32_t c;
        float f;
        uint32_t want;
    } cases[] = {
        {0xC8C8C8, 1.8f, 0xFFFFFF}, {0xC8C8C8, 0.8f, 0xA0A0A0}, {0xFF102030, 1.0f, 0x102030},
        {0x010203, 0.0f, 0},        {0x808080, -2.0f, 0},       {0x808080, 1e30f, 0xFFFFFF},
    };
    // Channels are scaled one by one and held to 0..255: 200 * 1.8 = 360 becomes 255, 200 * 0.8 =
    // 160 is A0. The factor 1e30 gives products no int can hold, so the limit has to work before
    // any conversion to int. The top byte is dropped even at factor 1.
    for (const Case& k : cases) EXPECT_EQ(ScaleColor(k.c, k.f), k.want) << std::hex << k.c << " " << k.f;
}

TEST(PixelBlock, CreateAndSetClip)
{
    uint32_t mem[12];
    // A nonzero pattern, so that the zeros expected below can only come from Create.
    memset(mem, 0xAB, sizeof mem);
    CPixelBlock b;
    EXPECT_EQ(b.m_nLineColor, 0xFFFFFFu);
    EXPECT_FALSE(b.m_bAntiAlias);
    ASSERT_TRUE(b.Create(4, 3, mem));
    EXPECT_FALSE(b.m_bOwnsPixels);
    for (uint32_t v : mem) EXPECT_EQ(v, 0u);   // adopted memory is cleared too
    // The row table holds word offsets, not bytes: row 2 of a block 4 wide starts at 2 * 4 = 8.
    EXPECT_EQ(b.m_pRowTable[2], 8);
    // The last two arguments are the origin. Clip edges are kept relative to it, so the oversized
    // 100 x 100 clip is cut to the block size less the origin: right 4 - 2 = 2, bottom 3 - 1 = 2.
    b.SetClip(1, 1, 100, 100, 2, 1);
    EXPECT_EQ(b.m_iOriginOffset, 2 + 1 * 4);
    EXPECT_EQ(b.m_iClipRight, 4 - 2);
    EXPECT_EQ(b.m_iClipBottom, 3 - 1);
    for (int bad : {0, -1, kMaxPixelSize + 1}) EXPECT_FALSE(b.Create(bad, 3)) << bad;
    // A refused Create also drops the pixels the block had before, so callers can't go on drawing
    // into the old memory after a false.
    EXPECT_EQ(b.m_pPixels, nullptr);
}

TEST(PixelBlock, ClipRectTable)
{
    // Clip (10, 20) - (50, 60).
    struct Case {
        int x, y, w, h;
        // Expected rectangle, then how far the source start moves along with the left and top
        // edges.
        int wx, wy, ww, wh, wsx, wsy;
    } cases[] = {
        {12, 22, 5, 6, 12, 22, 5, 6, 0, 0},
        {5, 22, 10, 6, 10, 22, 5, 6, 5, 0},   // left of the clip: source moves right
        {12, 15, 5, 10, 12, 20, 5, 5, 0, 5},
        {50, 22, 5, 6, 49, 22, 0, 6, 0, 0},   // at the right edge: nothing
        {45, 55, 20, 20, 45, 55, 5, 5, 0, 0},
        {0, 22, 5, 6, 10, 22, 0, 6, 10, 0},   // wholly left: width 0
        {12, 22, INT_MAX, INT_MAX, 12, 22, 38, 38, 0, 0},   // x + w overflows
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 10, 20, 0, 0, INT_MAX, INT_MAX},   // ends at -1
        {-20, 12, INT_MAX, 10, 10, 20, 40, 2, 30, 8},
    };
    CPixelBlock b;
    ASSERT_TRUE(b.Create(100, 100));
    b.SetClip(10, 20, 40, 40, 0, 0);
    for (const Case& k : cases) {
        // ClipRect changes its arguments in place, hence the copies. Starting the source at 0
        // makes sx and sy come back as the pure shift: x -20 cut to 10 gives 30, and y 12 cut to
        // 20 gives 8 and leaves 2 of the 10 rows. The shift saturates, as in the INT_MIN case,
        // where 10 - INT_MIN would not fit an int.
        int x = k.x, y = k.y, w = k.w, h = k.h, sx = 0, sy = 0;
        b.ClipRect(x, y, w, h, sx, sy);
        EXPECT_EQ(x, k.wx) << k.x;
        EXPECT_EQ(y, k.wy) << k.y;
        EXPECT_EQ(w, k.ww) << k.x << "," << k.w;
        EXPECT_EQ(h, k.wh) << k.y << "," << k.h;
        EXPECT_EQ(sx, k.wsx) << k.x;
        EXPECT_EQ(sy, k.wsy) << k.y;
    }
}

namespace {

// Four different bytes, so a swapped channel shows. No pixel made by Source has this value, which
// lets the placement test count changes by comparing with it.
const uint32_t kBack = 0x11223344;

// A 6 x 4 source whose pixel (i, j) is 0x80000000 | j << 8 | i.
void Source(CBitmap& src)
{
    std::vector<uint32_t> v;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 6; i++) v.push_back(0x80000000u | (uint32_t)j << 8 | (uint32_t)i);
    SetImage(src, 6, 4, v);
}

}   // namespace

TEST(PixelBlock, BlitPlacementTable)
{
    CBitmap src;
    Source(src);
    // Block 8 x 8, clip (1, 1) - (7, 7) with origin (0, 0); mode 1. Each case: where the source
    // pixel (sx0, sy0) lands and how many pixels change.
    struct Case {
        int x, y, w, h, sx, sy;
        // A landX of -1 marks a case where nothing may land.
        int landX, landY;
        uint32_t landed;
        int changed;
    } cases[] = {
        {2, 2, 3, 2, 0, 0, 2, 2, 0x80000000, 6},
        {-1, 2, 4, 1, 0, 0, 1, 2, 0x80000002, 2},   // left of the clip: source from further right
        {2, 2, 10, 10, 4, 1, 2, 2, 0x80000104, 2 * 3},   // cut to what the source holds
        {7, 2, 3, 3, 0, 0, -1, -1, 0, 0},   // at the clip's right edge
        {2, 2, 3, 3, 6, 0, -1, -1, 0, 0},   // source x at the source's width
        {2, 2, 3, 3, -2, 0, 4, 2, 0x80000000, 3},   // a negative source position cuts the rectangle
        {2, 2, 0, 3, 0, 0, -1, -1, 0, 0},
        {2, 2, -5, 3, 0, 0, -1, -1, 0, 0},
    };
    for (const Case& k : cases) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(8, 8));
        // The background is filled before SetClip, because FillRect obeys the clip and would leave
        // the border at 0, which the count below would take for changed pixels.
        b.FillRect(0, 0, 8, 8, kBack);
        b.SetClip(1, 1, 6, 6, 0, 0);
        // Case x -1, width 4: the columns -1 and 0 lie left of the clip, so the source start moves
        // by 2 and source pixel 2 lands at x 1, with 2 pixels drawn. Case sx -2, width 3: the two
        // columns without a source are cut, so x becomes 4 and one column of three rows remains.
        b.Blit(k.x, k.y, k.w, k.h, src, k.sx, k.sy, 1);
        int changed = 0;
        // All 64 pixels are counted, so a write outside the clip fails the case too.
        for (int i = 0; i < 64; i++) changed += b.m_pPixels[i] != kBack;
        EXPECT_EQ(changed, k.changed) << "case x " << k.x << " sx " << k.sx;
        if (k.landX >= 0) {
            EXPECT_EQ(Px(b, k.landX, k.landY), k.landed) << "case x " << k.x;
        }
    }
}

TEST(PixelBlock, BlitModes)
{
    CBitmap src;
    SetImage(src, 4, 1, {0x00FFFFFF, 0xFF0000FF, 0x80FF0000, 0x40102030});
    struct Case {
        int mode;
        // Mode 1 copies the word, 2 mixes by the source's top byte, 3 uses that byte as weight for
        // the tint colour, and 4 adds all four bytes with a limit of 255: 0x11223344 + 0x80FF0000
        // gives 0x91FF3344. Other modes leave the block alone.
        uint32_t want[4];
    } cases[] = {
        {0, {kBack, kBack, kBack, kBack}},
        {5, {kBack, kBack, kBack, kBack}},
        {-1, {kBack, kBack, kBack, kBack}},
        {1, {0x00FFFFFF, 0xFF0000FF, 0x80FF0000, 0x40102030}},
        // alpha 0 keeps the colours and clears the top byte
        {2,
         {0x00223344, RefMix(kBack, 0xFF0000FF, 255), RefMix(kBack, 0x80FF0000, 0x80),
          RefMix(kBack, 0x40102030, 0x40)}},
        {3,
         {0x00223344, RefMix(kBack, 0x00ABCDEF, 255), RefMix(kBack, 0x00ABCDEF, 0x80),
          RefMix(kBack, 0x00ABCDEF, 0x40)}},
        {4, {0x11FFFFFF, 0xFF2233FF, 0x91FF3344, 0x51325374}},
    };
    for (const Case& k : cases) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(4, 1));
        b.m_nTintColor = 0x00ABCDEF;
        b.FillRect(0, 0, 4, 1, kBack);
        b.Blit(0, 0, 4, 1, src, 0, 0, k.mode);
        for (int i = 0; i < 4; i++) EXPECT_EQ(Px(b, i, 0), k.want[i]) << "mode " << k.mode << " pixel " << i;
    }
}

TEST(PixelBlock, FillAndBlendRect)
{
    CPixelBlock b;
    ASSERT_TRUE(b.Create(5, 5));
    b.FillRect(0, 0, 5, 5, kBack);
    b.SetClip(1, 1, 3, 3, 1, 1);   // origin (1, 1): clip covers block (2..4, 2..4)
    // In local coordinates the fill is cut to 1..3 both ways, and the origin then moves it to
    // block pixels 2..4.
    b.FillRect(-10, -10, 100, 100, 0xAB00FF00);
    EXPECT_EQ(Px(b, 1, 1), kBack);
    EXPECT_EQ(Px(b, 2, 2), 0xAB00FF00u);   // the top byte is stored too
    EXPECT_EQ(Px(b, 4, 4), 0xAB00FF00u);
    b.BlendRect(1, 1, 1, 1, 0x00FFFFFF);   // weight 0: only the top byte changes
    EXPECT_EQ(Px(b, 2, 2), 0x0000FF00u);
    b.BlendRect(2, 2, 1, 1, 0x80FF0000);
    // Local (2, 2) is block (3, 3). At weight 128 red rises from 0 to 127 and green falls from 255
    // by 128 to 127, giving 0x007F7F00.
    EXPECT_EQ(Px(b, 3, 3), RefMix(0xAB00FF00, 0xFF0000, 0x80));
    b.FillRect(1, 1, 0, 5, 0);   // width 0 draws nothing
    EXPECT_EQ(Px(b, 2, 3), 0xAB00FF00u);
}

TEST(PixelBlock, BlitBitmapRect)
{
    CBitmap src;
    SetImage(src, 2, 1, {0xFF0000FF, 0x80FFFFFF});
    struct Case {
        int mode, opacity;
        // The weight is opacity * alpha / 256, rounded down: 185 with alpha 255 gives 184, with
        // alpha 128 gives 92. Opacity 256, not 255, leaves alpha as it is. Opacity 0 still clears
        // the top byte, while modes 1 and 4 draw nothing here.
        uint32_t want0, want1;
    } cases[] = {
        {2, 185, RefMix(kBack, 0x0000FF, 185 * 255 / 256), RefMix(kBack, 0xFFFFFF, 185 * 128 / 256)},
        {3, 256, RefMix(kBack, 0x00ABCDEF, 255), RefMix(kBack, 0x00ABCDEF, 128)},
        {2, 0, kBack & 0xFFFFFF, kBack & 0xFFFFFF},
        {1, 256, kBack, kBack},
        {4, 256, kBack, kBack},
    };
    for (const Case& k : cases) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(2, 1));
        b.m_nTintColor = 0x00ABCDEF;
        b.FillRect(0, 0, 2, 1, kBack);
        // The 5 x 5 request is larger than both the block and the source, so it must be cut to 2 x
        // 1.
        CPixelBlock::BlitBitmapRect(b, 0, 0, 5, 5, src, 0, 0, k.mode, k.opacity);
        EXPECT_EQ(Px(b, 0, 0), k.want0) << "mode " << k.mode;
        EXPECT_EQ(Px(b, 1, 0), k.want1) << "mode " << k.mode;
    }
}

// ---- the vector kernels against the per-pixel definitions ----

TEST(PixelRows, VectorKernelsMatchPerPixelDefinitions)
{
    std::mt19937 rng(11);
    std::vector<uint32_t> s(80), d0(80), d1(80);
    for (int round = 0; round < 400; round++) {
        // The longest row ends at 4 + 69 = 73, within the 80 words. Lengths from 0 up take in rows
        // too short for a full vector and rows with a remainder.
        int n = (int)(rng() % 70), off = (int)(rng() % 5);
        for (auto& v : s) v = RandomWord(rng);
        for (auto& v : d0) v = RandomWord(rng);
        uint32_t color = RandomWord(rng);
        // 0 to 256 inclusive, since 256 is full opacity.
        const uint32_t opacity = rng() % 257;
        for (int kernel = 0; kernel < 7; kernel++) {
            // Both copies start afresh from d0, so one kernel's result never feeds the next.
            d1 = d0;
            std::vector<uint32_t> want = d0;
            uint32_t* a = d1.data() + off;
            uint32_t* w = want.data() + off;
            // Source and destination offsets are 3 or 2 words apart modulo 4, so a group of four
            // words can't be aligned in both rows at once.
            const uint32_t* sp = s.data() + (off + 3) % 5;
            switch (kernel) {
            case 0:
                pixelrows::BlendRow(a, sp, n);
                pixelrows::plain::BlendRow(w, sp, n);
                break;
            case 1:
                pixelrows::TintRow(a, sp, color, n);
                pixelrows::plain::TintRow(w, sp, color, n);
                break;
            case 2:
                pixelrows::AddRow(a, sp, n);
                pixelrows::plain::AddRow(w, sp, n);
                break;
            case 3:
                pixelrows::FillRow(a, color, n);
                pixelrows::plain::FillRow(w, color, n);
                break;
            case 4:
                pixelrows::BlendFillRow(a, color, n);
                pixelrows::plain::BlendFillRow(w, color, n);
                break;
            case 5:
                pixelrows::BlendRowOpacity(a, sp, opacity, n);
                pixelrows::plain::BlendRowOpacity(w, sp, opacity, n);
                break;
            case 6:
                pixelrows::TintRowOpacity(a, sp, color, opacity, n);
                pixelrows::plain::TintRowOpacity(w, sp, color, opacity, n);
                break;
            }
            // The whole vectors are compared, so a kernel that writes before its offset or past n
            // fails even when its own pixels are right.
            ASSERT_EQ(d1, want) << "kernel " << kernel << " n " << n << " offset " << off;
        }
        // The per-pixel definitions themselves.
        for (int i = 0; i < n; i++) {
            uint32_t dd = d0[(size_t)(off + i)], ss = s[(size_t)((off + 3) % 5 + i)];
            uint32_t b = dd, t = dd, ad = dd, bf = dd;
            pixelrows::plain::BlendRow(&b, &ss, 1);
            pixelrows::plain::TintRow(&t, &ss, color, 1);
            pixelrows::plain::AddRow(&ad, &ss, 1);
            pixelrows::plain::BlendFillRow(&bf, color, 1);
            ASSERT_EQ(b, RefMix(dd, ss, (int)(ss >> 24)));
            ASSERT_EQ(t, RefMix(dd, color, (int)(ss >> 24)));
            ASSERT_EQ(ad, RefAdd(dd, ss));
            // The fill takes its weight from the colour's own top byte, unlike the tint above,
            // whose weight comes from the source pixel.
            ASSERT_EQ(bf, RefMix(dd, color, (int)(color >> 24)));
            uint32_t bo = dd, to = dd;
            pixelrows::plain::BlendRowOpacity(&bo, &ss, opacity, 1);
            pixelrows::plain::TintRowOpacity(&to, &ss, color, opacity, 1);
            ASSERT_EQ(bo, RefMix(dd, ss, (int)(opacity * (ss >> 24) / 256)));
            ASSERT_EQ(to, RefMix(dd, color, (int)(opacity * (ss >> 24) / 256)));
        }
    }
}

namespace {

// Blit as defined pixel by pixel: clip, cut to the source, skip rows that start outside.
void RefBlit(CPixelBlock& b, int x, int y, int w, int h, const CBitmap& src, int sx, int sy, int mode)
{
    // Moves sx and sy together with the left and top edges, so the cut to the source below must
    // come after it.
    b.ClipRect(x, y, w, h, sx, sy);
    if (w == 0 || h == 0) return;
    // A start at or beyond the source's width makes w zero or negative; the test of w and h two
    // lines down then ends the call.
    if (w > src.m_iWidth - sx) w = src.m_iWidth - sx;
    if (h > src.m_iHeight - sy) h = src.m_iHeight - sy;
    if (mode < 1 || mode > 4 || w <= 0 || h <= 0) return;
    for (int j = 0; j < h; j++) {
        int bx = x + b.m_iOriginX, by = y + j + b.m_iOriginY;
        // Only the row's first pixel is tested: a row that starts left of the block is dropped
        // whole, even if its later pixels would fall inside. The right end needs no test, as
        // ClipRect stops at the clip edge, which SetClip cuts to the block width less the origin.
        if (bx < 0 || bx >= b.m_iWidth || by < 0 || by >= b.m_iHeight) continue;
        for (int i = 0; i < w; i++) {
            uint32_t& d = b.m_pPixels[by * b.m_iWidth + bx + i];
            uint32_t s = src.m_pPixels[(sy + j) * src.m_iWidth + sx + i];
            switch (mode) {
            case 1: d = s; break;
            case 2: d = RefMix(d, s, (int)(s >> 24)); break;
            case 3: d = RefMix(d, b.m_nTintColor, (int)(s >> 24)); break;
            case 4: d = RefAdd(d, s); break;
            }
        }
    }
}

}   // namespace

TEST(PixelBlock, BlitMatchesDefinitionOnRandomCalls)
{
    std::mt19937 rng(3);
    CBitmap src;
    SetImage(src, 29, 17, {});
    for (int i = 0; i < 29 * 17; i++) src.m_pPixels[i] = RandomWord(rng);
    for (int round = 0; round < 3000; round++) {
        CPixelBlock a, b;
        ASSERT_TRUE(a.Create(37, 23));
        ASSERT_TRUE(b.Create(37, 23));
        // Both blocks start from the same random words, so any later difference comes from the
        // blit.
        for (int i = 0; i < 37 * 23; i++) a.m_pPixels[i] = b.m_pPixels[i] = RandomWord(rng);
        // Both bounds are inclusive.
        auto r = [&](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
        int cx = r(-5, 30), cy = r(-5, 20), cw = r(0, 45), ch = r(0, 30), ox = r(-8, 20), oy = r(-8, 15);
        a.SetClip(cx, cy, cw, ch, ox, oy);
        b.SetClip(cx, cy, cw, ch, ox, oy);
        a.m_nTintColor = b.m_nTintColor = rng();
        // The ranges overshoot on purpose: widths from -3, source starts up to 32 and 20 for a
        // source of 29 x 17. Source starts are never negative, because RefBlit has no step for
        // that; BlitPlacementTable covers it.
        int x = r(-40, 45), y = r(-30, 30), w = r(-3, 45), h = r(-3, 30), sx = r(0, 32), sy = r(0, 20);
        // 0 and 5 are included as modes that must draw nothing.
        int mode = r(0, 5);
        a.Blit(x, y, w, h, src, sx, sy, mode);
        RefBlit(b, x, y, w, h, src, sx, sy, mode);
        ASSERT_EQ(0, memcmp(a.m_pPixels, b.m_pPixels, 37 * 23 * 4))
            << "round " << round << " mode " << mode << " rect " << x << "," << y << "," << w << "," << h;
    }
}

// ---- lines ----

namespace {

// Lists the pixels that differ from the background row by row, not in drawing order. Expected
// lists must therefore be sorted by y, then x: the line from (4, 4) to (1, 1) is written as (2,
// 2), (3, 3), (4, 4).
std::vector<std::pair<int, int>> SetPixels(const CPixelBlock& b, uint32_t back)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < b.m_iHeight; y++)
        for (int x = 0; x < b.m_iWidth; x++)
            if (Px(b, x, y) != back) out.push_back({x, y});
    return out;
}

}   // namespace

TEST(PixelLine, PlainTable)
{
    using P = std::vector<std::pair<int, int>>;
    struct Case {
        float x0, y0, x1, y1;
        P want;
    } cases[] = {
        {0, 5, 10, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}}},
        {3, 3, 3, 3, {}},   // zero length: nothing
        {2, 1, 2, 4, {{2, 1}, {2, 2}, {2, 3}}},   // the end point is not set
        {4, 4, 1, 1, {{2, 2}, {3, 3}, {4, 4}}},
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {-5, -1, 30, -3, {}},   // both beyond the same edge
        {-5, 2, 20, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}}},
        {NAN, 1, 3, 3, {}},
        {100, 1, -100, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}},
    };
    for (const Case& k : cases) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(12, 8));
        b.SetClip(5, 5, 1, 1, 3, 3);   // clip and origin do not apply to lines
        b.m_nLineColor = 0x00FF8000;
        // In the line to (4, 2), y is 0.5 at x 1 and 1.5 at x 3, and these halves go up to 1 and
        // 2. The long lines show that the end left out is the end after cutting: on this block 12
        // wide, the one going right sets x 0 to 9, the one going left 10 down to 1.
        b.DrawLine(k.x0, k.y0, k.x1, k.y1);
        EXPECT_EQ(SetPixels(b, 0), k.want) << k.x0 << "," << k.y0 << " - " << k.x1 << "," << k.y1;
    }
}

TEST(PixelLine, AntiAliasedWeights)
{
    CPixelBlock b;
    ASSERT_TRUE(b.Create(10, 10));
    b.m_bAntiAlias = true;
    b.m_nLineColor = 0xFFFFFF;
    // A horizontal line a quarter below row 3: rows 3 and 4 share the weight.
    b.DrawLine(1, 3.25f, 5, 3.25f);
    for (int x = 1; x <= 5; x++) {
        // The fraction 0.25 becomes 64 of 256, so row 3 gets weight 255 - 64 = 191 and row 4 gets
        // 64. Unlike the plain line, this one includes its end point, x 5.
        EXPECT_EQ(Px(b, x, 3), RefMix(0, 0xFFFFFF, 255 - 64)) << x;
        EXPECT_EQ(Px(b, x, 4), RefMix(0, 0xFFFFFF, 64)) << x;
    }
    EXPECT_EQ(Px(b, 0, 3), 0u);
    EXPECT_EQ(Px(b, 6, 3), 0u);
    // Vertical, exactly on column 7: the column gets 255, its right neighbour weight 0.
    b.DrawLine(7, 1, 7, 4);
    // Full weight is 255, and 255 * 255 / 256 rounds down to 254, so white comes out as FE.
    EXPECT_EQ(Px(b, 7, 2), 0xFEFEFEu);
    EXPECT_EQ(Px(b, 8, 2), 0u);
    // A point marks one pixel.
    CPixelBlock p;
    ASSERT_TRUE(p.Create(5, 5));
    p.m_bAntiAlias = true;
    p.DrawLine(2, 2, 2, 2);
    EXPECT_EQ(Px(p, 2, 2), 0xFEFEFEu);
}

TEST(PixelLine, RandomLinesStayInsideTheBlock)
{
    // Adopted memory with guard words around it: no line writes outside.
    std::mt19937 rng(5);
    const int W = 23, H = 17, guard = 64;
    // 64 guard words on either side of the pixels; the block adopts only the part between them, so
    // Create's clearing doesn't touch the guards.
    std::vector<uint32_t> mem(W * H + 2 * guard, 0xDEADBEEF);
    for (int round = 0; round < 20000; round++) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(W, H, mem.data() + guard));
        b.m_bAntiAlias = round & 1;
        auto f = [&]() {
            // Four kinds of coordinate: whole numbers around the block, fractions around it,
            // values up to 6e9 that no int can hold, and values from -0.5 to about 24.5 that crowd
            // the edges of the 23 x 17 block.
            switch (rng() % 4) {
            case 0: return (float)((int)(rng() % 80) - 30);
            case 1: return (float)(rng() % 100000) / 1000.0f - 40.0f;
            case 2: return (rng() & 1 ? 1e9f : -1e9f) * (float)(rng() % 7);
            default: return (float)(rng() % 25) - 0.5f + (float)(rng() % 1000) / 1000.0f;
            }
        };
        b.DrawLine(f(), f(), f(), f());
        for (int i = 0; i < guard; i++) {
            ASSERT_EQ(mem[(size_t)i], 0xDEADBEEFu) << round;
            ASSERT_EQ(mem[(size_t)(guard + W * H + i)], 0xDEADBEEFu) << round;
        }
    }
}

TEST(PixelBlock, HostileArgumentsStayInside)
{
    const int W = 9, H = 7, guard = 64;
    std::vector<uint32_t> mem(W * H + 2 * guard, 0xDEADBEEF);
    CBitmap src;
    SetImage(src, 4, 4, {}, 0xFF123456);
    // The extremes of int, where sums and differences overflow, and values at and next to the
    // block's edges: 8 is the last column and 9 the first one outside.
    const int vals[] = {INT_MIN, INT_MIN + 1, -100000, -9, -1, 0, 1, 3, 8, 9, 100000, INT_MAX - 1, INT_MAX};
    std::mt19937 rng(9);
    auto v = [&]() { return vals[rng() % (sizeof vals / sizeof vals[0])]; };
    for (int round = 0; round < 30000; round++) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(W, H, mem.data() + guard));
        b.SetClip(v(), v(), v(), v(), v(), v());
        switch (rng() % 4) {
        case 0: b.Blit(v(), v(), v(), v(), src, v(), v(), 1 + (int)(rng() % 4)); break;
        case 1: b.FillRect(v(), v(), v(), v(), 0x55555555); break;
        case 2: b.BlendRect(v(), v(), v(), v(), 0x80FFFFFF); break;
        // The opacity is drawn from the same extreme values, so it can lie far outside 0 to 256.
        case 3: CPixelBlock::BlitBitmapRect(b, v(), v(), v(), v(), src, v(), v(), 2, v()); break;
        }
        // Checked after each call, so the round number in the message names the call that wrote
        // outside.
        for (int i = 0; i < guard; i++) {
            ASSERT_EQ(mem[(size_t)i], 0xDEADBEEFu) << round;
            ASSERT_EQ(mem[(size_t)(guard + W * H + i)], 0xDEADBEEFu) << round;
        }
    }
}

TEST(PixelBlock, ClipFarLargerThanTheBlockDrawsOnlyTheBlock)
{
    // Rows and columns outside the block are never visited, so this finishes at once.
    CBitmap src;
    SetImage(src, 4, 4, {}, 0xFF00FF00);
    CPixelBlock b;
    ASSERT_TRUE(b.Create(3, 2));
    // The clip runs from -2000000000 to 100000000 both ways, so it is the block's own bounds that
    // must limit the drawing here.
    b.SetClip(-2000000000, -2000000000, 2100000000, 2100000000, 0, 0);
    // Two billion rows, two of them in the block.
    b.FillRect(0, -2000000000, INT_MAX, INT_MAX, 0x00123456);
    b.BlendRect(0, -2000000000, INT_MAX, INT_MAX, 0x80FFFFFF);
    // Halfway from 0x123456 to white: 18 + 118 = 136, 52 + 101 = 153 and 86 + 84 = 170, that is
    // 0x8899AA.
    EXPECT_EQ(Px(b, 0, 0), RefMix(0x123456, 0xFFFFFF, 128));
    EXPECT_EQ(Px(b, 2, 1), RefMix(0x123456, 0xFFFFFF, 128));
    // Rows that start left of the block are skipped whole.
    b.FillRect(-2000000000, -2000000000, INT_MAX, INT_MAX, 0);
    b.Blit(-1, 0, 5, 5, src, 0, 0, 1);
    // x -1 is inside the clip but left of the block, so the blit skips its rows and this pixel
    // keeps the blended colour, although the rectangle covers it.
    EXPECT_EQ(Px(b, 1, 0), RefMix(0x123456, 0xFFFFFF, 128));
}
