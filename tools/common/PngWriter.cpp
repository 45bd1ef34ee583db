/*
 * Drops the top byte of each pixel word, packs the rest as RGB triples, has lodepng compress them
 * in memory and hands the result to KAtomicFile.
 */
#include "PngWriter.h"

#include "AtomicFile.h"
#include "gui/PixelBlock.h"

#include <cstdlib>
#include <lodepng.h>
#include <new>

bool WritePng(const char* path, const uint32_t* pixels, int width, int height)
{
    if (!path || !pixels || width <= 0 || height <= 0 || width > kMaxPixelSize || height > kMaxPixelSize) return false;
    // Both sides are widened first, so the product is not formed in int.
    size_t count = (size_t)width * (size_t)height;
    unsigned char* rgb = new (std::nothrow) unsigned char[count * 3];
    if (!rgb) return false;
    for (size_t i = 0; i < count; i++) {
        rgb[3 * i] = (unsigned char)(pixels[i] >> 16);
        rgb[3 * i + 1] = (unsigned char)(pixels[i] >> 8);
        rgb[3 * i + 2] = (unsigned char)pixels[i];
    }
    unsigned char* png = nullptr;
    size_t size = 0;
    unsigned err = lodepng_encode24(&png, &size, rgb, (unsigned)width, (unsigned)height);
    delete[] rgb;
    bool ok = err == 0 && png && KAtomicFile::WriteWhole(path, png, size);
    // lodepng's default allocator is malloc, hence free here but delete[] for rgb.
    free(png);
    return ok;
}

bool WritePng(const char* path, const CPixelBlock& block)
{
    return WritePng(path, block.m_pPixels, block.m_iWidth, block.m_iHeight);
}
