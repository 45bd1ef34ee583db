// The BMP writer of the screenshot: its header, bottom-up rows with the fourth byte set to 255,
// a read back through CBitmap, and what it refuses without leaving a file behind.
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

// Pins down WriteBitmapFile by the exact bytes of a tiny file, by a round trip of a 7 x 5 block
// through CBitmap::Load, and by calls that must return false. The files live in a TempDir, and the
// header test reads the raw bytes back as a string whose little-endian fields Get32 and Get16
// decode. Neither helper checks its range, so that test asserts the size first.
uint32_t Get32(const std::string& s, size_t at)
{
    // The cast to unsigned char comes first because char may be signed: a byte 0xFF would widen to
    // 0xFFFFFFFF and swamp the bytes above it.
    return uint32_t((unsigned char)s[at]) | uint32_t((unsigned char)s[at + 1]) << 8 |
           uint32_t((unsigned char)s[at + 2]) << 16 | uint32_t((unsigned char)s[at + 3]) << 24;
}
uint32_t Get16(const std::string& s, size_t at)
{
    return uint32_t((unsigned char)s[at]) | uint32_t((unsigned char)s[at + 1]) << 8;
}

}   // namespace

TEST(WriteBitmapFile, TwoByOneIsSixtyTwoBytesWithTheHeaderAndTheFourthByteSet)
{
    TempDir dir;
    const uint32_t pixels[2] = {0x00112233u, 0x7F445566u};
    ASSERT_TRUE(WriteBitmapFile(dir.file("s.bmp").c_str(), 2, 1, pixels));
    const std::string s = dir.read("s.bmp");
    // 14 bytes of file header, 40 of info header and 2 x 1 pixels of 4 bytes make 62.
    ASSERT_EQ(s.size(), 62u);
    EXPECT_EQ(s.substr(0, 2), "BM");
    struct Field {
        size_t at;
        int bytes;
        uint32_t value;
    } fields[] = {{2, 4, 62},  {6, 2, 0},  {8, 2, 0},     {10, 4, 54},   {14, 4, 40}, {18, 4, 2}, {22, 4, 1},
                  {26, 2, 1},  {28, 2, 32}, {30, 4, 0},   {34, 4, 8},    {38, 4, 2835}, {42, 4, 2835},
                  {46, 4, 0},  {50, 4, 0}};
    for (const Field& f : fields) EXPECT_EQ(f.bytes == 4 ? Get32(s, f.at) : Get16(s, f.at), f.value) << f.at;
    EXPECT_EQ(Get32(s, 54), 0xFF112233u);
    EXPECT_EQ(Get32(s, 58), 0xFF445566u);
}

TEST(WriteBitmapFile, ReadBackItEqualsThePixelBlockRowsIncluded)
{
    TempDir dir;
    CPixelBlock block;
    ASSERT_TRUE(block.Create(7, 5));
    // No channel carries into the next (35 * 3 = 105), so the 35 colours differ; the shift gives
    // top bytes from 0x00 to 0xF0, never the 255 expected in the file.
    for (int i = 0; i < 35; i++) block.m_pPixels[i] = 0x00010203u * uint32_t(i + 1) + (uint32_t(i) << 28);
    const std::string path = dir.file("b.bmp");
    ASSERT_TRUE(WriteBitmapFile(path.c_str(), 7, 5, block.m_pPixels));
    // The pixel block's last row is stored first.
    const std::string s = dir.read("b.bmp");
    EXPECT_EQ(Get32(s, 54), block.m_pPixels[28] | 0xFF000000u);
    CBitmap read;
    read.Load(path.c_str());
    ASSERT_EQ(read.m_iWidth, 7);
    ASSERT_EQ(read.m_iHeight, 5);
    for (int i = 0; i < 35; i++) EXPECT_EQ(read.m_pPixels[i], block.m_pPixels[i] | 0xFF000000u) << i;
}

TEST(WriteBitmapFile, RefusesWhatItCannotWriteAndKeepsAnOlderFile)
{
    TempDir dir;
    const uint32_t pixels[4] = {1, 2, 3, 4};
    dir.write("old.bmp", "older");
    struct Case {
        std::string path;
        int width, height;
        const uint32_t* pixels;
    } cases[] = {
        {dir.file("no/such/folder/x.bmp"), 2, 2, pixels},
        {dir.file("old.bmp"), 0, 2, pixels},
        {dir.file("old.bmp"), 2, -1, pixels},
        {dir.file("old.bmp"), kMaxPixelSize + 1, 1, pixels},
        {dir.file("old.bmp"), 2, 2, nullptr},
        {dir.path(), 2, 2, pixels},   // a folder
    };
    // old.bmp must survive, so bad sizes and null pixels have to be turned down before the file is
    // opened for writing.
    for (const Case& c : cases) EXPECT_FALSE(WriteBitmapFile(c.path.c_str(), c.width, c.height, c.pixels)) << c.path;
    EXPECT_EQ(dir.read("old.bmp"), "older");
    struct stat st;
    EXPECT_NE(stat(dir.file("no").c_str(), &st), 0);
}
