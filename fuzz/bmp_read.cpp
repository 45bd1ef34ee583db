// BMP files from untrusted bytes: header checks, size limits, padding, truncated rows; the
// image that results is drawn in every mode.
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!freopen("/dev/null", "w", stdout)) return 0;   // the reader's messages
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBitmap image;
    int bits = image.ReadBmp(data, size, "fuzz.bmp");
    bool empty = image.m_pPixels == nullptr;
    if (empty != (image.m_iWidth == 0) || empty != (image.m_iHeight == 0)) std::abort();
    if (empty != (bits == 0)) std::abort();
    if (!empty) {
        if (bits != 24 && bits != 32) std::abort();
        if (image.m_iWidth > kMaxPixelSize || image.m_iHeight > kMaxPixelSize) std::abort();
        // Every pixel is readable.
        uint32_t sum = 0;
        for (size_t i = 0; i < (size_t)image.m_iWidth * (size_t)image.m_iHeight; i++) sum += image.m_pPixels[i];
        CPixelBlock block;
        block.Create(9, 7);
        for (int mode = 1; mode <= 4; mode++) block.Blit(-1, -1, 20, 20, image, 0, 0, mode);
        if (sum == 0xFFFFFFFFu) block.FillRect(0, 0, 1, 1, sum);
    }
    return 0;
}
