// Bitmaps and image files: the BMP and PNG readers through files and zip entries, their
// messages, size limits and truncated files, and the skin bitmap built from them.
#include "GuiTestUtil.h"
#include "KFile.h"
#include "TestSupport.h"
#include "../core/files/ZipFixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <string>

using namespace guitest;
using testsupport::TempDir;

namespace {

void Put16(std::string& s, uint32_t v)
{
    zipfixture::Put16(s, v);
}
void Put32(std::string& s, uint32_t v)
{
    zipfixture::Put32(s, v);
}

// The defaults make a valid 2 x 2, 24-bit, uncompressed file. A refusal case changes only what it
// is about, so the rejection can be put down to that change.
struct BmpFields {
    int32_t width = 2, height = 2;
    uint32_t bits = 24, planes = 1, compression = 0, headerSize = 40;
    char sig0 = 'B', sig1 = 'M';
};

// A BMP file: pixel (i, k) of file row k (bottom row first) is blue i, green k, red 0x40,
// alpha 0x80 + i for 32 bits.
std::string Bmp(const BmpFields& b)
{
    std::string s;
    s += b.sig0;
    s += b.sig1;
    // The file size and the reserved field stay 0, and the accepted cases still load, so the
    // reader must not depend on them.
    Put32(s, 0);
    Put32(s, 0);
    // The pixel offset counts the 14 bytes of the file header (2 signature bytes and three 32-bit
    // fields) plus the declared info header: 54 for the default of 40.
    Put32(s, 14 + b.headerSize);
    Put32(s, b.headerSize);
    Put32(s, (uint32_t)b.width);
    Put32(s, (uint32_t)b.height);
    Put16(s, b.planes);
    Put16(s, b.bits);
    Put32(s, b.compression);
    // The info header fields written above take 20 bytes, so a 40-byte header gets 20 zero bytes
    // more. A declared size of 12 adds nothing here, although the 20 bytes are already in the
    // string.
    if (b.headerSize > 20) s.append(b.headerSize - 20, '\0');
    // Widened before the negation, because INT32_MIN has no positive counterpart in 32 bits.
    int64_t rows = b.height < 0 ? -(int64_t)b.height : b.height;
    // Pixels are written only for small images. The 16384 x 16384 case would otherwise need about
    // 805 MB, and zero or negative widths have no pixels to write.
    if (b.width > 0 && b.width <= 64 && rows <= 64) {
        for (int k = 0; k < (int)rows; k++) {
            for (int i = 0; i < b.width; i++) {
                s += (char)i;
                s += (char)k;
                s += (char)0x40;
                if (b.bits == 32) s += (char)(0x80 + i);
            }
            // Pads a 24-bit row to a multiple of four bytes: width 5 gives -15 & 3 = 1, width 2
            // gives -6 & 3 = 2, width 4 gives 0. Rows of 32-bit pixels need none. The filler is
            // not zero, so a reader that took padding for pixels would show wrong colours.
            if (b.bits == 24) s.append((size_t)((-3 * b.width) & 3), '\x77');
        }
    }
    return s;
}

// Only the first pixel gets the given alpha and the rest are opaque, so that one pixel decides
// whether the image counts as transparent. Red rises by one per pixel and wraps at 256 in wide
// images.
std::string Png(int w, int h, uint8_t alphaOfFirst)
{
    std::vector<unsigned char> rgba((size_t)w * h * 4);
    for (int i = 0; i < w * h; i++) {
        rgba[(size_t)i * 4] = (unsigned char)(0x10 + i);
        rgba[(size_t)i * 4 + 1] = 0x20;
        rgba[(size_t)i * 4 + 2] = 0x30;
        rgba[(size_t)i * 4 + 3] = i == 0 ? alphaOfFirst : 255;
    }
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), (unsigned)w, (unsigned)h), 0u);
    std::string s((const char*)out, size);
    // lodepng allocates the output with malloc, so it is released with free once the string holds
    // a copy.
    free(out);
    return s;
}

// Loads a file as a skin bitmap does and returns what it printed.
std::string LoadPrinted(CBitmap& b, const std::string& path)
{
    testing::internal::CaptureStdout();
    b.Load(path.c_str());
    return testing::internal::GetCapturedStdout();
}

}   // namespace

TEST(BmpReader, PixelsPaddingAndRowOrder)
{
    struct Case {
        int w, h;
        uint32_t bits;
        bool alpha;
    } cases[] = {
        {5, 3, 24, false},   // 15 bytes a row + 1 padding byte
        {4, 2, 24, false},   // no padding
        {3, 2, 32, true},
        {1, 1, 24, false},
    };
    TempDir dir;
    for (const Case& k : cases) {
        BmpFields fields;
        fields.width = k.w;
        fields.height = k.h;
        fields.bits = k.bits;
        dir.write("a.bmp", Bmp(fields));
        CBitmap b;
        EXPECT_EQ(LoadPrinted(b, dir.file("a.bmp")), "");
        ASSERT_EQ(b.m_iWidth, k.w);
        ASSERT_EQ(b.m_iHeight, k.h);
        EXPECT_EQ(b.m_bHasAlpha, k.alpha);
        for (int y = 0; y < k.h; y++)
            for (int x = 0; x < k.w; x++) {
                int fileRow = k.h - 1 - y;   // the first stored row is the bottom one
                uint32_t a = k.bits == 32 ? 0x80u + (uint32_t)x : 0;
                // Blue holds the column and green the stored row, so a swapped or shifted pixel is
                // noticed. In the 5 x 3 image, x = 4 and y = 0 come from file row 2 and give
                // 0x00400204.
                EXPECT_EQ(b.m_pPixels[y * k.w + x], a << 24 | 0x40u << 16 | (uint32_t)fileRow << 8 | (uint32_t)x)
                    << k.w << "x" << k.h << " at " << x << "," << y;
            }
    }
}

TEST(BmpReader, TopDownRowsWithNegativeHeight)
{
    TempDir dir;
    BmpFields fields;
    fields.width = 2;
    fields.height = -3;
    dir.write("t.bmp", Bmp(fields));
    CBitmap b;
    EXPECT_EQ(LoadPrinted(b, dir.file("t.bmp")), "");
    ASSERT_EQ(b.m_iHeight, 3);
    EXPECT_EQ(b.m_pPixels[0], 0x00400000u);   // first stored row on top
    // Index 5 is column 1 of the last row: green 2 for the third stored row, blue 1 for the
    // column.
    EXPECT_EQ(b.m_pPixels[2 * 2 + 1], 0x00400201u);
}

TEST(BmpReader, RefusedFilesLeaveAnEmptyImage)
{
    struct Case {
        const char* what;
        BmpFields fields;
        // The number of bytes dropped from the end of the file. The default file has 14 + 40 + 2 x
        // 8 = 70 bytes: a cut of 1 loses only a padding byte and is still refused, and a cut of 40
        // leaves 30, which ends just before the compression field.
        size_t cut;
        // A printf format that takes the path; an empty text means the load must fail without
        // printing.
        const char* message;
    } cases[] = {
        {"signature",
         [] {
             BmpFields s;
             s.sig1 = 'N';
             return s;
         }(),
         0, "Bmp: invalid header in %s"},
        {"short header",
         [] {
             BmpFields s;
             s.headerSize = 12;
             return s;
         }(),
         0, "Bmp: invalid header in %s"},
        {"planes",
         [] {
             BmpFields s;
             s.planes = 2;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"8 bits",
         [] {
             BmpFields s;
             s.bits = 8;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"bit fields",
         [] {
             BmpFields s;
             s.compression = 3;
             return s;
         }(),
         0, "Bmp: unknown compression in %s"},
        {"width 0",
         [] {
             BmpFields s;
             s.width = 0;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"width -4",
         [] {
             BmpFields s;
             s.width = -4;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"height 0",
         [] {
             BmpFields s;
             s.height = 0;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"width 16385",
         [] {
             BmpFields s;
             // One above the largest accepted side: the case with 16384 both ways passes this
             // check and fails later, silently, for lack of rows.
             s.width = 16385;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"height -2^31",
         [] {
             BmpFields s;
             s.height = INT32_MIN;
             return s;
         }(),
         0, "Bmp: invalid image format in %s"},
        {"huge, no rows",
         [] {
             BmpFields s;
             s.width = 16384;
             s.height = 16384;
             return s;
         }(),
         0, ""},
        {"last byte cut", BmpFields(), 1, ""},
        {"header cut", BmpFields(), 40, ""},
    };
    TempDir dir;
    for (const Case& k : cases) {
        std::string bytes = Bmp(k.fields);
        bytes.resize(bytes.size() - k.cut);
        dir.write("bad.bmp", bytes);
        CBitmap b;
        // The bitmap starts with pixels and the alpha flag set, so the checks below prove that a
        // failed load clears the old image instead of leaving it.
        SetImage(b, 2, 2, {}, 0xFFFFFFFF);
        b.m_bHasAlpha = true;
        std::string path = dir.file("bad.bmp");
        char want[512] = "";
        if (*k.message) snprintf(want, sizeof want, (std::string("Error: ") + k.message + "\n").c_str(), path.c_str());
        EXPECT_EQ(LoadPrinted(b, path), want) << k.what;
        EXPECT_EQ(b.m_iWidth, 0) << k.what;
        EXPECT_EQ(b.m_iHeight, 0) << k.what;
        EXPECT_EQ(b.m_pPixels, nullptr) << k.what;
        EXPECT_FALSE(b.m_bHasAlpha) << k.what;
    }
}

TEST(PngReader, AlphaDecidesTheBlendMode)
{
    struct Case {
        int w, h;
        uint8_t alpha;
        bool hasAlpha;
        int mode;
    } cases[] = {
        {3, 2, 254, true, 2},
        {3, 2, 255, false, 1},
        {1, 1, 0, true, 2},
    };
    TempDir dir;
    for (const Case& k : cases) {
        dir.write("p.PNG", Png(k.w, k.h, k.alpha));   // the extension in any case
        testing::internal::CaptureStdout();
        CBitmapPicture pic(1, k.h, k.w, dir.file("p.PNG").c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(pic.m_Image.m_iWidth, k.w);
        ASSERT_EQ(pic.m_Image.m_iHeight, k.h);
        EXPECT_EQ(pic.m_iImageWidth, k.w);
        EXPECT_EQ(pic.m_Image.m_bHasAlpha, k.hasAlpha);
        EXPECT_EQ(pic.m_iBlendMode, k.mode);
        EXPECT_EQ(pic.m_iFrameGap, -1);
        // The file stores red, green, blue, alpha, while a loaded pixel has alpha in the top byte:
        // alpha 254 gives 0xFE102030. With alpha 0 the colour must survive as 0x00102030.
        EXPECT_EQ(pic.m_Image.m_pPixels[0], (uint32_t)k.alpha << 24 | 0x102030u);
        if (k.w > 1) {
            EXPECT_EQ(pic.m_Image.m_pPixels[1], 0xFF112030u);
        }
    }
}

TEST(PngReader, RefusedFiles)
{
    TempDir dir;
    std::string big = Png(16385, 1, 255);   // one column too wide
    std::string good = Png(2, 2, 255);
    // The last 20 bytes of the good file are the 12-byte end chunk and 8 bytes of the chunk before
    // it, so the image data itself is damaged.
    const std::string cases[] = {big, good.substr(0, good.size() - 20), "not a png", ""};
    for (const std::string& bytes : cases) {
        dir.write("x.png", bytes);
        CBitmap b;
        std::string path = dir.file("x.png");
        EXPECT_EQ(LoadPrinted(b, path), "Error: Png: load png error in " + path + "\n") << bytes.size();
        EXPECT_EQ(b.m_iWidth, 0);
        EXPECT_EQ(b.m_pPixels, nullptr);
    }
    CBitmap missing;
    EXPECT_EQ(LoadPrinted(missing, dir.file("none.png")),
              "Error: Png: load png error in " + dir.file("none.png") + "\n");
    EXPECT_EQ(LoadPrinted(missing, dir.file("none.bmp")), "");   // a missing BMP is silent
}

TEST(BitmapLoad, ExtensionsChooseTheReader)
{
    TempDir dir;
    BmpFields fields;
    dir.write("img.Bmp", Bmp(fields));
    // The content is a valid BMP, so only the extension can keep it from loading.
    dir.write("img.gif", Bmp(fields));
    dir.write(".bmp", Bmp(fields));
    struct Case {
        std::string path;
        int width;
    } cases[] = {
        {dir.file("img.Bmp"), 2},
        {dir.file("img.gif"), 7},   // unknown: the image stays as it was
        {".bmp", 7},   // a path that is only a dot and an extension
        {"", 7},
    };
    for (const Case& k : cases) {
        CBitmap b;
        // Width 7 marks an untouched image. A load that was tried and refused would leave 0, and a
        // successful one gives 2.
        SetImage(b, 7, 1, {}, 0);
        b.Load(k.path.c_str());
        EXPECT_EQ(b.m_iWidth, k.width) << k.path;
    }
}

TEST(BitmapLoad, ZipEntryReadsLikeAFile)
{
    TempDir dir;
    BmpFields fields;
    fields.width = 3;
    fields.height = 2;
    std::string png = Png(2, 1, 254);
    zipfixture::Zip z = zipfixture::Build({{"Skin/knob.bmp", Bmp(fields), 8}, {"Skin/font.png", png, 0}});
    dir.write("Skin.zip", z.bytes);
    dir.write("knob.bmp", Bmp(fields));
    std::string archive = dir.file("Skin.zip");
    // The archive is set through a static call and stays in force until it is reset, so both skin
    // pictures are built before the reset and the plain file is read after it.
    KFile::SetDataFile(archive.c_str());
    // The second name differs in case from the stored entry, so the lookup must ignore case.
    CBitmapPicture knob(3, 2, 1, "Skin/knob.bmp"), font(1, 1, 2, "skin/FONT.png");
    KFile::SetDataFile(nullptr);
    CBitmapPicture plain(3, 2, 1, dir.file("knob.bmp").c_str());
    ASSERT_EQ(knob.m_Image.m_iWidth, 3);
    ASSERT_EQ(plain.m_Image.m_iWidth, 3);
    // Compares all 24 bytes of the six pixels; the width assertions come first so that a failed
    // load stops the test before its pixels are read.
    EXPECT_EQ(0, memcmp(knob.m_Image.m_pPixels, plain.m_Image.m_pPixels, 3 * 2 * 4));
    EXPECT_EQ(font.m_Image.m_iWidth, 2);
    EXPECT_EQ(font.m_iBlendMode, 2);
}
