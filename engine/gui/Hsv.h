#pragma once
// The skin's colour dodge works in hue, saturation and value: a colour taken apart and put
// together again with whole-number hue arithmetic (degrees), as the skin files expect it.
#include <cstdint>

namespace hsv {

struct Colour {
    int64_t h;   // hue in degrees, 0..359
    float s;   // saturation 0..1
    int v;   // value 0..255 (the largest channel)
};

// The hue, saturation and value of an RGB colour (channels 0..255).
inline Colour FromRgb(int r, int g, int b)
{
    const int V = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int m = r < g ? (r < b ? r : b) : (g < b ? g : b);
    Colour c{0, 0.0f, V};
    if (V != m) {
        c.s = (float)(V - m) / (float)V;
        if (b < (r < g ? r : g))
            c.h = (g - m) * 120 / (r + g - 2 * m);
        else if (g < r)
            c.h = (r - m) * 120 / (r + b - 2 * m) + 240;
        else
            c.h = (b - m) * 120 / (g + b - 2 * m) + 120;
    }
    return c;
}

struct Rgb {
    int64_t r, g, b;   // not clamped
};

// The RGB channels of hue H (0..360), saturation S (0..1) and value V (0..255).
inline Rgb ToRgb(int64_t H, float S, int V)
{
    const int n = (int)((1.0f - S) * (float)V), d = V - n;
    if (H <= 60) return {V, n + H * d / (120 - H), n};
    if (H <= 120) return {n + d * (120 - H) / H, V, n};
    if (H <= 180) return {n, V, n + (H - 120) * d / (240 - H)};
    if (H <= 240) return {n, n + d * (240 - H) / (H - 120), V};
    if (H <= 300) return {n + d * (H - 240) / (360 - H), n, V};
    return {V, n, n + d * (360 - H) / (H - 240)};
}

}   // namespace hsv
