// PNG files from untrusted bytes: the size check before decoding, the decoder, the alpha scan.
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <lodepng.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!freopen("/dev/null", "w", stdout)) return 0;   // the reader's messages
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Images the reader accepts can take a gigabyte; keep the fuzzer's runs small.
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned err = lodepng_inspect(&w, &h, &state, data, size);
    lodepng_state_cleanup(&state);
    if (!err && (uint64_t)w * h > 1u << 20) return 0;
    CBitmap image;
    int bits = image.ReadPng(data, size, "fuzz.png");
    bool empty = image.m_pPixels == nullptr;
    if (empty != (bits == 0) || empty != (image.m_iWidth == 0)) std::abort();
    if (!empty) {
        if (err || (unsigned)image.m_iWidth != w || (unsigned)image.m_iHeight != h) std::abort();
        bool translucent = false;
        for (size_t i = 0; i < (size_t)w * h; i++) translucent |= (image.m_pPixels[i] >> 24) < 255;
        if (translucent != (bits == 32)) std::abort();
        CPixelBlock block;
        block.Create(9, 7);
        for (int mode = 1; mode <= 4; mode++) block.Blit(2, 2, 9, 9, image, 1, 1, mode);
    }
    return 0;
}
