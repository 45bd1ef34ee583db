#pragma once
// CResourceInterface: what the skin script "res.txt" may do to the skin resource manager.
// CResource implements it; the script interpreter (ResourceScript.h) sees only this.
//
// Colours arrive as separate red, green and blue numbers. Theme and scale-set setters answer
// false for an index outside their tables, which the script reports as an error.

constexpr int kColorThemes = 10;
constexpr int kColorThemeEntries = 6;
constexpr int kWireThemes = 3;
constexpr int kFontThemes = 5;
constexpr int kScaleSets = 9;
constexpr int kFontFaceLength = 28;
constexpr int kScaleSetTextLength = 32;   // 31 characters and the terminator

// Cell sizes (the skin's own and every scale set's) are held to this range: the layout divides
// by them.
constexpr int kMinCellSize = 8;
constexpr int kMaxCellSize = 100;
// Largest magnitude of any other number a skin sets (spacings, borders, shadows, text
// properties, font sizes), and the widest wire.
constexpr int kMaxSkinMetric = 1000;
constexpr int kMaxWireWidth = 100;
inline int ClampCellSize(int size)
{
    return size < kMinCellSize ? kMinCellSize : size > kMaxCellSize ? kMaxCellSize : size;
}

class CResourceInterface {
public:
    virtual ~CResourceInterface() {}

    // Loads the bitmap file of a resource (the file is named after it; with a suffix, the name,
    // an underscore and the suffix) as a strip of `frames` cells of w x h with `gap` between.
    virtual void Load(const char* name, int w, int h, int frames, int gap, const char* suffix) = 0;
    // Glyph widths of the bitmap loaded last (which becomes a proportional font).
    virtual int GetCharWidth(int c) = 0;
    virtual void SetCharWidth(int c, int width) = 0;
    virtual bool SetColorTheme(int theme, int index, int r, int g, int b) = 0;
    virtual bool SetScaleSet(int index, int size, const char* displayName, const char* suffix) = 0;
    virtual bool SetWireTheme(int theme, int width, int r, int g, int b, int mode) = 0;
    virtual bool SetWireRamp(int theme, int r, int g, int b, float a, float b2, float c) = 0;
    virtual bool SetFontTheme(int theme, int size, int r, int g, int b, int style, const char* face) = 0;
    virtual void SetAntialias(int on) = 0;
    virtual void SetCellSize(int size) = 0;
    virtual void SetKnobSpacing(const int v[8]) = 0;
    virtual void SetComponentSpacing(const int v[2]) = 0;
    virtual void SetComboSpacing(const int v[2]) = 0;
    virtual void SetButtonSpacing(const int v[2]) = 0;
    virtual void SetConnectionHighlight(int enable, int color1, int color2, int a, int b) = 0;
    virtual void SetSliderSpacing(const int v[2]) = 0;
    virtual void SetComboBorder(const int v[4]) = 0;
    virtual void SetSwitchSpacing(const int v[6]) = 0;
    virtual void SetWaveDisplayPost(const int v[9]) = 0;
    virtual void SetDropShadow(const int v[6]) = 0;
    virtual void SetTextProps(const int v[13]) = 0;
    virtual void SetGradientLines(const int v[3]) = 0;
    virtual void SetTrailMarker(const int v[4]) = 0;
    virtual void SetPopupMenu(int value, int r, int g, int b) = 0;
    virtual void SetColorDodgeHSV(float hue, float saturation, float value) = 0;
    virtual void SetColorDodgeRGB(int r, int g, int b) = 0;
    virtual void SetFileFormat(const char* extension) = 0;
    // Index of the name in the resource table (exact, case-sensitive), or -1.
    virtual int FindResource(const char* name) = 0;
    // Any out pointer may be null. False for an index outside the table.
    virtual bool GetScaleSet(int index, int* size, const char** displayName, const char** suffix, float* scale) = 0;
};
