// Bitmap fonts: the glyph mapping, measuring, '|' right alignment, blank padding, upper case.
#include "GuiTestUtil.h"
#include "gui/TextDraw.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

using namespace guitest;

namespace {

// A fixed font of 87 glyphs, each cw x 1 pixels; glyph g is the word 0xFF000000 | g.
struct Font {
    CBitmapPicture pic{0, 0, 0, ""};
    explicit Font(int cw)
    {
        SetImage(pic.m_Image, cw * kGlyphCount, 1, {});
        for (int i = 0; i < cw * kGlyphCount; i++) pic.m_Image.m_pPixels[i] = 0xFF000000u | (uint32_t)(i / cw);
        pic.m_iCellPitch = pic.m_iDrawWidth = cw;
        pic.m_iCellHeight = 1;
        pic.m_iFrameCount = kGlyphCount;
        pic.m_iFrameGap = 0;
        pic.m_iBlendMode = 1;
    }
};

// The glyph drawn at each x of row 0 ('.' untouched), as numbers separated by spaces.
std::string Row(const CPixelBlock& b, int step)
{
    std::string s;
    for (int x = 0; x < b.m_iWidth; x += step) {
        uint32_t v = Px(b, x, 0);
        s += v ? std::to_string(v & 255) : ".";
        s += ' ';
    }
    return s;
}

}   // namespace

TEST(TextDraw, GlyphMapping)
{
    struct Case {
        unsigned char c;
        int upper, glyph;
    } cases[] = {
        {'A', 0, 0},  {'Z', 0, 25},  {'a', 0, 26},  {'z', 0, 51},  {'a', 1, 0},  {'z', 1, 25},  {' ', 0, 52},
        {'!', 0, 53}, {'%', 0, 57},  {'$', 0, 57},  {'-', 0, 65},  {'_', 0, 65}, {'0', 0, 68},  {'9', 0, 77},
        {'?', 0, 83}, {1, 0, 84},    {2, 0, 85},    {3, 0, 86},    {'@', 0, 52}, {'~', 0, 52},  {'[', 0, 52},
        {'`', 0, 52}, {0x7F, 0, 52}, {0x80, 0, 52}, {0xFF, 0, 52}, {4, 0, 52},   {'\n', 0, 52},
    };
    for (const Case& k : cases) {
        CTextDraw t;
        t.m_iUpperCaseOnly = k.upper;
        EXPECT_EQ(t.GlyphIndex(k.c), k.glyph) << (int)k.c;
    }
}

TEST(TextDraw, Measuring)
{
    Font fixed(7);
    Font prop(7);
    ASSERT_TRUE(prop.pic.MakeProportional());
    prop.pic.m_pGlyphWidths[0] = 5;   // 'A' and '|'
    prop.pic.m_pGlyphWidths[26] = 3;   // 'a'
    prop.pic.m_pGlyphWidths[27] = 4;   // 'b'
    struct Case {
        CBitmapPicture* font;
        const char* text;
        int upper, want;
    } cases[] = {
        {&fixed.pic, "abc", 0, 21},       {&fixed.pic, "a|b", 0, 21},  {&fixed.pic, "", 0, 0},
        {&prop.pic, "a|b", 0, 3 + 5 + 4}, {&prop.pic, "ab", 1, 5 + 7}, {&prop.pic, "Ab", 0, 9},
        {nullptr, "abc", 0, 0},           {&fixed.pic, nullptr, 0, 0},
    };
    for (const Case& k : cases) {
        CTextDraw t;
        t.m_iUpperCaseOnly = k.upper;
        EXPECT_EQ(t.GetTextWidth(k.font, k.text), k.want) << (k.text ? k.text : "(null)");
    }
    prop.pic.m_iFrameCount = 10;   // glyphs beyond the strip measure as the draw width
    EXPECT_EQ(CTextDraw().GetTextWidth(&prop.pic, "Ab"), 5 + 7);
}

TEST(TextDraw, FieldsAndAlignment)
{
    struct Case {
        const char* text;
        int x, count, right;
        std::string want;
    } cases[] = {
        // A at 0, blanks 7..49, 1 at 56, 2 at 63, one blank at 70, then past the edge.
        {"A|12", 0, 10, 70, "0 52 52 52 52 52 52 52 69 70 52 . . "},
        {"AB", 0, 10, 0, "0 1 52 52 52 52 52 52 52 52 . . . "},   // blank padding to 10 cells
        {"AB", 0, 0, 0, "0 1 . . . . . . . . . . . "},
        {"ABCDEFGH", 0, 0, 20, "0 1 2 . . . . . . . . . . "},   // stops once past the edge
        {"", 0, 0, 0, ". . . . . . . . . . . . . "},
        {"Ab_$@~", 7, 0, 0, ". 0 27 65 57 52 52 . . . . . . "},
    };
    Font font(7);
    for (const Case& k : cases) {
        CPixelBlock b;
        ASSERT_TRUE(b.Create(7 * 13, 1));
        CTextDraw t;
        t.DrawText(b, &font.pic, k.x, 0, k.text, k.count, 0, k.right);
        EXPECT_EQ(Row(b, 7), k.want) << k.text;
    }
}

TEST(TextDraw, UpperCaseOnlyAndTint)
{
    Font font(1);
    CPixelBlock b;
    ASSERT_TRUE(b.Create(4, 1));
    b.m_nTintColor = 0x00ABCDEF;
    CTextDraw t;
    t.m_iUpperCaseOnly = 1;
    t.DrawText(b, &font.pic, 0, 0, "aZ", 0, 1, 0);
    EXPECT_EQ(Px(b, 0, 0), 0xFF000000u);
    EXPECT_EQ(Px(b, 1, 0), 0xFF000019u);
    t.DrawText(b, &font.pic, 2, 0, "a", 0, 3, 0);   // mode 3: the tint colour by the glyph's alpha
    EXPECT_EQ(Px(b, 2, 0), 0x00AACCEEu);
    t.DrawText(b, nullptr, 0, 0, "a", 0, 1, 0);
    t.DrawText(b, &font.pic, 0, 0, nullptr, 0, 1, 0);
    t.DrawText(b, &font.pic, 0, 0, "a", -3, 1, 0);
    // A huge count ends once only invisible blanks are left.
    t.DrawText(b, &font.pic, INT_MAX - 3, 0, "ab|c", INT_MAX, 1, 0);
    t.DrawText(b, &font.pic, 0, 0, "", INT_MAX, 1, 0);
}
