// Skin bitmap drawing: cells, three-cell and nine-slice frames, tiles and the colour dodge.
#include "GuiTestUtil.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

using namespace guitest;

namespace {

// A picture whose image is made in memory: cell (column c, row r) of a strip with cells of
// cw x ch holds the word 0xFF000000 | frame-relative cell number c << 8 | r in every pixel.
struct Strip {
    CBitmapPicture pic{0, 0, 0, ""};
    Strip(int cw, int ch, int columns, int rows, int frames)
    {
        SetImage(pic.m_Image, cw * columns, ch * rows, {});
        for (int y = 0; y < ch * rows; y++)
            for (int x = 0; x < cw * columns; x++)
                pic.m_Image.m_pPixels[y * cw * columns + x] =
                    0xFF000000u | (uint32_t)(x / cw) << 8 | (uint32_t)(y / ch);
        pic.m_iCellPitch = pic.m_iDrawWidth = cw;
        pic.m_iCellHeight = ch;
        pic.m_iFrameCount = frames;
        pic.m_iFrameGap = 0;
        pic.m_iImageWidth = cw * columns;
        pic.m_iImageHeight = ch * rows;
    }
};

// The block as text, one pair per cell: the letter of the source column and the digit of the
// source row, ".." for an untouched cell; rows end with a slash.
std::string Cells(const CPixelBlock& b, int cw, int ch)
{
    std::string s;
    for (int y = 0; y < b.m_iHeight; y += ch) {
        for (int x = 0; x < b.m_iWidth; x += cw) {
            uint32_t v = Px(b, x, y);
            if (v == 0)
                s += "..";
            else {
                s += (char)('a' + ((v >> 8) & 255));
                s += (char)('0' + (v & 255));
            }
        }
        s += '/';
    }
    return s;
}

}   // namespace

TEST(BitmapFrame, DrawCell)
{
    Strip st(2, 2, 4, 1, 4);
    struct Case {
        int index;
        uint32_t want;
    } cases[] = {
        {0, 0xFF000000}, {2, 0xFF000200}, {3, 0xFF000300}, {4, 0xFF000300}, {99, 0xFF000300}, {-3, 0xFF000000},
    };
    for (const Case& k : cases) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(4, 4));
        st.pic.DrawCell(1, 1, b, k.index, 0);
        EXPECT_EQ(Px(b, 1, 1), k.want) << k.index;
        EXPECT_EQ(Px(b, 2, 2), k.want) << k.index;
        EXPECT_EQ(Px(b, 3, 3), 0u) << k.index;
    }
    // A proportional strip draws each glyph at its own width, which becomes the draw width.
    ASSERT_TRUE(st.pic.MakeProportional());
    st.pic.m_pGlyphWidths[1] = 1;
    CPixelBlock b;
    ASSERT_TRUE(b.Create(4, 2));
    st.pic.DrawCell(0, 0, b, 1, 1);
    EXPECT_EQ(st.pic.m_iDrawWidth, 1);
    EXPECT_EQ(Px(b, 0, 0), 0xFF000100u);
    EXPECT_EQ(Px(b, 1, 0), 0u);
}

TEST(BitmapFrame, FramesTable)
{
    // Cells of 2 x 2; a strip of two frames, each three cells wide and three rows high.
    struct Case {
        const char* what;
        int x, y, w, h, style, frame;
        bool hollow;
        int frames;
        std::string want;
    } cases[] = {
        {"three-cell", 0, 0, 8, 2, 1, 0, false, 2, "a0b0b0c0/......../"},
        {"three-cell frame 1", 0, 0, 6, 2, 1, 1, false, 2, "d0e0f0../......../"},
        {"nine-slice", 0, 0, 6, 6, 4, 0, false, 2, "a0b0c0../a1b1c1../a2b2c2../......../"},
        {"hollow", 0, 0, 8, 8, 4, 0, true, 2, "a0b0b0c0/a1....c1/a1....c1/a2b2b2c2/"},
        {"style 2 draws nothing", 0, 0, 8, 8, 2, 0, false, 2, "......../......../......../......../"},
        {"one frame tiles from 0,0", 4, 4, 8, 8, 4, 0, false, 1, "a0a0a0a0/a0a0a0a0/a0a0a0a0/a0a0a0a0/"},
        {"narrower than two cells", 0, 0, 2, 2, 1, 0, false, 2, "c0....../......../"},
    };
    for (const Case& k : cases) {
        Strip st(2, 2, 6, 3, k.frames);
        st.pic.m_bHollow = k.hollow;
        CPixelBlock b;
        ASSERT_TRUE(b.Create(8, k.want.size() / 9 * 2));
        st.pic.DrawFrame(k.x, k.y, k.w, k.h, b, k.style, k.frame);
        EXPECT_EQ(Cells(b, 2, 2), k.want) << k.what;
    }
}

TEST(BitmapFrame, FarEdgesOverlapTheMiddle)
{
    // Width 5 with cells of 2: the right cell starts at 3 and covers the middle's last column.
    Strip st(2, 2, 3, 3, 1);
    CPixelBlock b;
    ASSERT_TRUE(b.Create(6, 2));
    st.pic.DrawFrame(0, 0, 5, 2, b, 1, 0);
    const uint32_t want[6] = {0xFF000000, 0xFF000000, 0xFF000100, 0xFF000200, 0xFF000200, 0};
    for (int x = 0; x < 6; x++) EXPECT_EQ(Px(b, x, 0), want[x]) << x;
}

TEST(BitmapFrame, TiledAndHugeSizesFinish)
{
    Strip st(1, 1, 2, 1, 2);
    CPixelBlock b;
    ASSERT_TRUE(b.Create(3, 3));
    b.SetClip(0, 0, 3, 3, 0, 0);
    st.pic.DrawTiled(2, 1, b, 1);   // columns 0..2, rows 0..1 (both bounds inclusive)
    EXPECT_EQ(Cells(b, 1, 1), "b0b0b0/b0b0b0/....../");
    // Sizes and frames far beyond the block finish at once and stay inside.
    st.pic.DrawTiled(INT_MAX, INT_MAX, b, INT_MAX);
    st.pic.DrawFrame(INT_MIN, INT_MIN, INT_MAX, INT_MAX, b, 4, INT_MAX);
    st.pic.DrawFrame(-5, -5, INT_MAX, INT_MAX, b, 1, 0);
    b.SetClip(-2000000000, -2000000000, 2100000000, 2100000000, 0, 0);   // a clip far wider than the block
    st.pic.DrawFrame(-2000000000, -2000000000, INT_MAX, INT_MAX, b, 4, 0);
    st.pic.DrawTiled(INT_MAX, INT_MAX, b, 0);
    Strip zero(1, 1, 1, 1, 1);
    zero.pic.m_iDrawWidth = 0;
    zero.pic.DrawTiled(5, 5, b, 0);
    zero.pic.DrawFrame(0, 0, 5, 5, b, 1, 0);
}

TEST(BitmapFrame, DodgeTable)
{
    struct Case {
        uint32_t in;
        int hue, value, r, g, b;
        float sat;
        uint32_t want;
    } cases[] = {
        {0x80404040, 0, 20, 5, 5, 5, 0.0f, 0x80595959},   // grey stays grey, moved by value; top byte kept
        {0x12808080, 90, -10, 0, 0, 0, -0.5f, 0x12767676},
        {0x00FF0000, 0, 0, 0, 0, 0, 0.0f, 0x00FF0000},   // pure red round trip
        {0x00FF0000, 120, 0, 0, 0, 0, 0.0f, 0x0000FF00},   // a third of the circle: green
        {0x00FF0000, -120, 0, 0, 0, 0, 0.0f, 0x000000FF},
        {0x0000FF00, 0, 0, 0, 0, 0, -1.0f, 0x00FFFFFF},   // no saturation: white at full value
        {0x00102030, 0, 0, -100, -100, -100, 0.0f, 0x00000000},
        {0x00102030, 0, 9999, 0, 0, 0, 5.0f, 0x00007FFF},
    };
    for (const Case& k : cases) {
        CBitmapPicture pic(1, 1, 1, "");
        SetImage(pic.m_Image, 1, 1, {k.in});
        pic.m_iImageWidth = pic.m_iImageHeight = 1;
        pic.ApplyDodge(k.hue, k.value, k.r, k.g, k.b, k.sat);
        EXPECT_EQ(pic.m_Image.m_pPixels[0], k.want) << std::hex << k.in << " hue " << std::dec << k.hue;
    }
}
