#pragma once
// CBitmap, a decoded image (0xAARRGGBB words, rows top to bottom, with an alpha flag), and
// CBitmapPicture, a skin bitmap: an image read from a BMP or PNG file and seen as a horizontal
// strip of equal cells (knob frames, button states, font glyphs, the nine cells of a frame).
//
// Files are read through KFile, so a file and an entry of the current zip archive read alike.
// A file that is refused or ends early leaves an empty image (0 x 0), which draws nothing.
#include <cstddef>
#include <cstdint>

class CPixelBlock;

// Most pixels one skin bitmap may hold (4096 x 4096; a side may still be longer, as a strip of
// many knob frames is), and most pixels a skin's bitmaps may hold together. A larger image is
// refused before it is decoded.
constexpr uint64_t kMaxBitmapPixels = 4096u * 4096u;
constexpr uint64_t kMaxSkinPixels = 4 * kMaxBitmapPixels;

class CBitmap {
public:
    CBitmap();
    virtual ~CBitmap();
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // Reads a BMP or PNG file by the path's extension (either in any case); any other
    // extension leaves the image as it was.
    void Load(const char* path);
    // Frees the old pixels and allocates width x height words (not cleared). A size outside
    // 1..kMaxPixelSize or a failed allocation leaves the image empty (false).
    bool Allocate(uint32_t width, uint32_t height);
    // Frees the pixels: 0 x 0.
    void Free();

    // The readers on a file's bytes; `path` names the file in messages. Each gives the bits per
    // pixel it read (24 or 32), or 0 after a failure, which leaves the image empty.
    int ReadBmp(const unsigned char* data, size_t size, const char* path);
    int ReadPng(const unsigned char* data, size_t size, const char* path);

    int32_t m_iWidth;
    int32_t m_iHeight;
    uint32_t* m_pPixels;
    bool m_bHasAlpha;
    // Most pixels the readers accept (set before reading); an image with more is refused
    // before it is decoded, and m_nRefusedPixels tells its size (0 after any other outcome).
    uint64_t m_nMaxPixels = kMaxBitmapPixels;
    uint64_t m_nRefusedPixels = 0;

private:
    // False (and the size noted) when width x height exceeds m_nMaxPixels.
    bool FitsLimit(uint64_t width, uint64_t height);
};

class CBitmapPicture {
public:
    // maxPixels: the most pixels the image may hold (a larger one is refused and left empty).
    CBitmapPicture(int cellWidth, int cellHeight, int frameCount, const char* path,
                   uint64_t maxPixels = kMaxBitmapPixels);
    virtual ~CBitmapPicture();
    CBitmapPicture(const CBitmapPicture&) = delete;
    CBitmapPicture& operator=(const CBitmapPicture&) = delete;

    // One cell of the strip at (x, y); an index past the last frame draws the last. Mode 0
    // draws in the bitmap's own blend mode. For a proportional font the glyph's width becomes
    // the draw width.
    void DrawCell(int x, int y, CPixelBlock& target, int index, int mode);
    // A stretchable frame over (x, y, w, h): style bit 0 three cells across, style 4 nine cells
    // (a strip of one frame is tiled instead). Frame f of the strip is three cells wide.
    void DrawFrame(int x, int y, int w, int h, CPixelBlock& target, int style, int frame);
    // The cell of `frame` repeated over (0, 0, w, h) of the target.
    void DrawTiled(int w, int h, CPixelBlock& target, int frame);
    // Recolours every pixel in HSV (the skin's colour dodge); top bytes are kept.
    void ApplyDodge(int hue, int value, int red, int green, int blue, float saturation);

    // Makes the bitmap a proportional font with its own glyph-width table, one entry per frame,
    // each equal to the cell pitch. False when the table cannot be allocated.
    bool MakeProportional();

    int32_t m_iCellPitch;
    int32_t m_iDrawWidth;
    int32_t m_iCellHeight;
    int32_t m_iFrameCount;
    int32_t m_iFrameGap;
    bool m_bProportional;
    bool m_bHollow;
    int32_t m_iImageWidth;
    int32_t m_iImageHeight;
    int32_t* m_pGlyphWidths;
    int32_t m_iBlendMode;
    CBitmap m_Image;
};

// Writes an uncompressed 32-bit BMP of width x height pixels (rows top to bottom, as a pixel
// block holds them): the 54-byte header, then the rows bottom-up, each pixel's fourth byte set
// to 255. The file is replaced whole or not at all. False (nothing written) for a size outside
// 1..kMaxPixelSize, no pixels, or a file that cannot be written.
bool WriteBitmapFile(const char* path, int width, int height, const uint32_t* pixels);

// Writes "Error: ", the formatted message and a line feed to standard output.
void Error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
