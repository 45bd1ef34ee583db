// CBitmap with its BMP and PNG readers, and the construction of a CBitmapPicture.
#include "Bitmap.h"

#include "AtomicFile.h"
#include "KFile.h"
#include "PixelBlock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>
#include <new>
#include <strings.h>

// The flush pushes each message out of stdio's buffer at once, so it is not held back when the
// output is redirected, or lost if the program aborts right after it.
void Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("Error: ", stdout);
    vfprintf(stdout, format, args);
    fputc('\n', stdout);
    fflush(stdout);
    va_end(args);
}

CBitmap::CBitmap() : m_iWidth(0), m_iHeight(0), m_pPixels(nullptr), m_bHasAlpha(false) {}

CBitmap::~CBitmap()
{
    Free();
}

// Null pixels with zero sizes are the one empty state: a second call does no harm, and code that
// loops over the size finds nothing to visit. The alpha flag is not touched here; Load sets it.
void CBitmap::Free()
{
    delete[] m_pPixels;
    m_pPixels = nullptr;
    m_iWidth = m_iHeight = 0;
}

bool CBitmap::Allocate(uint32_t width, uint32_t height)
{
    Free();
    if (width < 1 || height < 1 || width > (uint32_t)kMaxPixelSize || height > (uint32_t)kMaxPixelSize) return false;
    // The product is taken in size_t, and a failed allocation comes back as null instead of an
    // exception. The sizes are stored only after it succeeds, so a non-zero size implies that
    // pixels exist.
    m_pPixels = new (std::nothrow) uint32_t[(size_t)width * (size_t)height];
    if (!m_pPixels) return false;
    m_iWidth = (int32_t)width;
    m_iHeight = (int32_t)height;
    return true;
}

// Both readers check each side against kMaxPixelSize before they call this, which keeps the 64-bit
// product from wrapping. It is the area that counts: 5000 x 4000 is 20,000,000 pixels, above the
// default 16,777,216, so it is refused and that number is kept in m_nRefusedPixels.
bool CBitmap::FitsLimit(uint64_t width, uint64_t height)
{
    if (width * height <= m_nMaxPixels) return true;
    m_nRefusedPixels = width * height;
    return false;
}

void CBitmap::Load(const char* path)
{
    if (!path) return;
    const char* dot = strrchr(path, '.');
    // The last dot decides, so "knob.old.BMP" is read as a BMP. A path that is nothing but ".png"
    // counts as having no extension and is ignored.
    const char* ext = (dot && dot != path) ? dot + 1 : "";
    bool bmp = strcasecmp(ext, "bmp") == 0, png = strcasecmp(ext, "png") == 0;
    if (!bmp && !png) return;
    KFile file;
    int bits = 0;
    // A file that cannot be opened still empties the old image. A PNG is reported here, while a
    // BMP goes without a message.
    if (!file.Open(path)) {
        Free();
        if (png) Error("Png: load png error in %s", path);
    } else if (bmp) {
        bits = ReadBmp(file.GetBuffer(), (size_t)file.GetLength(), path);
    } else {
        bits = ReadPng(file.GetBuffer(), (size_t)file.GetLength(), path);
    }
    // A failure gives 0 bits and so clears the flag. A 32-bit BMP sets it whatever its fourth
    // bytes hold; for a PNG, ReadPng first looks for a pixel that is not opaque.
    m_bHasAlpha = bits == 32;
}

namespace {

inline uint32_t Get16(const unsigned char* p)
{
    // Built byte by byte, low byte first, so neither the alignment of p nor the byte order of the
    // machine matters: 28 01 (hex) gives 0x0128, or 296.
    return p[0] | (uint32_t)p[1] << 8;
}
inline uint32_t Get32(const unsigned char* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}   // namespace

int CBitmap::ReadBmp(const unsigned char* data, size_t size, const char* path)
{
    // Emptying the image first lets each early return below simply give 0. Data that ends too soon
    // returns without a message, while a field with a bad value is reported.
    Free();
    m_nRefusedPixels = 0;
    if (!data) return 0;
    // Signature, then each header field checked as soon as it is there.
    if (size < 2) return 0;
    if (data[0] != 'B' || data[1] != 'M') {
        Error("Bmp: invalid header in %s", path);
        return 0;
    }
    if (size < 18) return 0;
    uint32_t headerSize = Get32(data + 14);
    // Twenty bytes from offset 14 end at 34, just past the compression field, which is the last
    // header field read below.
    if (headerSize < 20) {
        Error("Bmp: invalid header in %s", path);
        return 0;
    }
    if (size < 26) return 0;
    int32_t width = (int32_t)Get32(data + 18);
    int32_t height = (int32_t)Get32(data + 22);
    // Rows are stored bottom-up; a negative height means top-down rows.
    bool topDown = height < 0 && height != INT32_MIN;
    // INT32_MIN has no positive counterpart; it was left out of topDown, stays negative and is
    // refused by the next test. A height of -64 becomes 64 rows stored top-down.
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxPixelSize || height > kMaxPixelSize) {
        Error("Bmp: invalid image format in %s", path);
        return 0;
    }
    if (size < 30) return 0;
    uint32_t planes = Get16(data + 26), bits = Get16(data + 28);
    if (planes != 1 || (bits != 24 && bits != 32)) {
        Error("Bmp: invalid image format in %s", path);
        return 0;
    }
    if (size < 34) return 0;
    if (Get32(data + 30) != 0) {
        Error("Bmp: unknown compression in %s", path);
        return 0;
    }
    // The pixel rows follow the DIB header.
    size_t start = 14 + (size_t)headerSize;
    size_t bytesPerPixel = bits / 8;
    size_t rowBytes = (size_t)width * bytesPerPixel;
    // BMP rows are padded to a multiple of four bytes. A 24-bit row of 5 pixels has 15 bytes, and
    // -15 & 3 gives 1, for a pitch of 16; 32-bit rows need no padding.
    size_t padding = bits == 24 ? ((size_t)(-3 * (int64_t)width) & 3) : 0;
    size_t rowPitch = rowBytes + padding;
    // The first test keeps size - start from wrapping, and dividing avoids a large product. The
    // last row must have its padding too: 5 x 2 pixels at 24 bits after a 40-byte header need 54 +
    // 32 = 86 bytes, as 85 would give 31 / 16 = 1 row.
    if (start > size || (size - start) / rowPitch < (size_t)height) return 0;
    // The rows are all in the file; an image of more pixels than a skin bitmap may hold is
    // still refused.
    if (!FitsLimit((uint64_t)width, (uint64_t)height)) {
        Error("Bmp: image of %d x %d pixels is too large in %s", (int)width, (int)height, path);
        return 0;
    }
    if (!Allocate((uint32_t)width, (uint32_t)height)) return 0;
    const unsigned char* p = data + start;
    for (int32_t k = 0; k < height; k++) {
        // File row k of a bottom-up image lands in memory row height - 1 - k, so for three rows
        // the order is 2, 1, 0.
        uint32_t* row = m_pPixels + (size_t)(topDown ? k : height - 1 - k) * (size_t)width;
        for (int32_t i = 0; i < width; i++, p += bytesPerPixel) {
            uint32_t a = bits == 32 ? p[3] : 0;
            // The file holds blue, green, red and perhaps a fourth byte: 10 20 30 (hex) at 24 bits
            // becomes 0x00302010. The top byte of a 24-bit pixel is therefore 0, not 255.
            row[i] = a << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
        }
        p += padding;
    }
    return (int)bits;
}

int CBitmap::ReadPng(const unsigned char* data, size_t size, const char* path)
{
    Free();
    m_nRefusedPixels = 0;
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Inspecting reads the header without decompressing pixels. Null data is turned into an error
    // before the library is called, and the state is cleaned up before any return.
    unsigned err = data ? lodepng_inspect(&w, &h, &state, data, size) : 1;
    lodepng_state_cleanup(&state);
    if (err || w < 1 || h < 1 || w > (unsigned)kMaxPixelSize || h > (unsigned)kMaxPixelSize) {
        Error("Png: load png error in %s", path);
        return 0;
    }
    // Refused before decoding: a small file may describe a huge image.
    if (!FitsLimit(w, h)) {
        Error("Png: image of %u x %u pixels is too large in %s", w, h, path);
        return 0;
    }
    unsigned char* rgba = nullptr;
    err = lodepng_decode32(&rgba, &w, &h, data, size);
    // The decoder writes w and h anew, so they are checked again. Allocate stands last in the
    // chain and runs only once the decoded buffer and its size have passed.
    if (err || !rgba || w < 1 || h < 1 || w > (unsigned)kMaxPixelSize || h > (unsigned)kMaxPixelSize ||
        !Allocate(w, h)) {
        free(rgba);
        Free();
        Error("Png: load png error in %s", path);
        return 0;
    }
    bool translucent = false;
    size_t count = (size_t)w * h;
    const unsigned char* p = rgba;
    for (size_t i = 0; i < count; i++, p += 4) {
        // The decoder delivers red, green, blue, alpha; 11 22 33 80 (hex) becomes 0x80112233.
        m_pPixels[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        if (p[3] < 255) translucent = true;
    }
    free(rgba);
    // A PNG with an alpha channel whose pixels are all 255 reports 24, so CBitmapPicture gives it
    // blend mode 1, as for an image without alpha.
    return translucent ? 32 : 24;
}

// ---- CBitmapPicture ----

CBitmapPicture::CBitmapPicture(int cellWidth, int cellHeight, int frameCount, const char* path, uint64_t maxPixels)
    : m_iCellPitch(cellWidth), m_iDrawWidth(cellWidth), m_iCellHeight(cellHeight), m_iFrameCount(frameCount),
      m_iFrameGap(-1), m_bProportional(false), m_bHollow(false), m_iImageWidth(0), m_iImageHeight(0),
      m_pGlyphWidths(nullptr), m_iBlendMode(1)
{
    // The limit has to be in place before Load, because the readers compare against it while
    // reading. After a failed load the sizes copied below are 0.
    m_Image.m_nMaxPixels = maxPixels;
    m_Image.Load(path);
    m_iImageWidth = m_Image.m_iWidth;
    m_iImageHeight = m_Image.m_iHeight;
    m_iBlendMode = m_Image.m_bHasAlpha ? 2 : 1;
}

CBitmapPicture::~CBitmapPicture()
{
    delete[] m_pGlyphWidths;
}

bool CBitmapPicture::MakeProportional()
{
    if (m_iFrameCount < 1) return false;
    // The new table is complete before the old one is deleted, so a failed allocation leaves the
    // picture as it was.
    int32_t* widths = new (std::nothrow) int32_t[m_iFrameCount];
    if (!widths) return false;
    for (int i = 0; i < m_iFrameCount; i++) widths[i] = m_iCellPitch;
    delete[] m_pGlyphWidths;
    m_pGlyphWidths = widths;
    m_bProportional = true;
    return true;
}

bool WriteBitmapFile(const char* path, int width, int height, const uint32_t* pixels)
{
    if (!path || !pixels || width < 1 || height < 1 || width > kMaxPixelSize || height > kMaxPixelSize) return false;
    const uint32_t imageBytes = 4u * (uint32_t)width * (uint32_t)height;
    unsigned char header[54] = {};
    auto put16 = [&](int at, uint32_t v) {
        header[at] = (unsigned char)v;
        header[at + 1] = (unsigned char)(v >> 8);
    };
    auto put32 = [&](int at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, 54 + imageBytes);
    // The pixels start at 14 + 40 = 54, which is also where ReadBmp looks for them after a 40-byte
    // header. The compression field at 30 keeps the zero from the initialiser, meaning
    // uncompressed.
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    put16(26, 1);
    put16(28, 32);
    put32(34, imageBytes);
    put32(38, 2835);
    put32(42, 2835);
    KAtomicFile file;
    if (!file.Open(path)) return false;
    if (!file.Write(header, sizeof header)) return false;
    unsigned char* row = new (std::nothrow) unsigned char[4 * (size_t)width];
    if (!row) return false;
    bool ok = true;
    // The positive height in the header promises bottom-up rows, so the last source row is written
    // first. At four bytes per pixel no row needs padding.
    for (int y = height - 1; y >= 0 && ok; y--) {
        const uint32_t* src = pixels + (size_t)y * (size_t)width;
        for (int x = 0; x < width; x++) {
            const uint32_t v = src[x];
            row[4 * x] = (unsigned char)v;
            row[4 * x + 1] = (unsigned char)(v >> 8);
            row[4 * x + 2] = (unsigned char)(v >> 16);
            row[4 * x + 3] = 255;
        }
        ok = file.Write(row, 4 * (size_t)width);
    }
    delete[] row;
    // Commit is reached only when the header and every row were written; the early returns above
    // leave without it.
    return ok && file.Commit();
}
