/*
 * Converts between UTF-16 and UTF-8 one code point at a time and fills fixed-size text fields.
 * Malformed input does not stop a conversion: U+FFFD takes its place. The functions that write to
 * a sized buffer reserve room for the terminator and stop before a code point that does not fit
 * whole, so a cut text stays well formed.
 */
#include "Vst3Strings.h"

namespace Steinberg {

namespace {
const uint32 kReplacement = 0xFFFD;

// Encodes one code point as UTF-8 into buf (4 bytes); answers the byte count.
int32 EncodeUtf8(uint32 cp, char* buf)
{
    if (cp < 0x80) {
        buf[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        buf[0] = (char)(0xC0 | (cp >> 6));
        buf[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+20AC takes this branch and becomes E2 82 AC.
    if (cp < 0x10000) {
        buf[0] = (char)(0xE0 | (cp >> 12));
        buf[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    buf[0] = (char)(0xF0 | (cp >> 18));
    buf[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes one code point from UTF-8 at s (zero-terminated); advances s.
uint32 DecodeUtf8(const unsigned char*& s)
{
    unsigned char c = *s++;
    if (c < 0x80) return c;
    int32 extra;
    uint32 cp, min;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
        // The smallest value this length may encode; a lower result is an overlong form, such as
        // C0 80 for zero, and is rejected below.
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else
        return kReplacement;
    for (int32 i = 0; i < extra; ++i) {
        // The offending byte is not consumed but starts the next code point: E2 41 gives U+FFFD
        // and then "A".
        if ((*s & 0xC0) != 0x80) return kReplacement;   // stops at the terminator too
        cp = (cp << 6) | (*s++ & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return kReplacement;
    return cp;
}
}   // namespace

int32 StrLen16(const TChar* s, int32 max)
{
    if (!s) return 0;
    int32 n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

int32 Utf16ToUtf8(const TChar* in, char* out, int32 outSize, int32 inMax)
{
    if (!out || outSize <= 0) return 0;
    int32 w = 0;
    if (in) {
        for (int32 i = 0; i < inMax && in[i];) {
            uint32 cp = in[i++];
            if (cp >= 0xD800 && cp < 0xDC00) {
                // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. A high surrogate without
                // its partner leaves the next unit unread for the following round.
                if (i < inMax && in[i] >= 0xDC00 && in[i] < 0xE000)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i++] - 0xDC00);
                else
                    cp = kReplacement;
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                cp = kReplacement;
            }
            char buf[4];
            int32 n = EncodeUtf8(cp, buf);
            // With outSize 4, "aé" fills 3 bytes, and a following "€" would need 3 more, so the
            // text ends after "é".
            if (w + n > outSize - 1) break;
            for (int32 k = 0; k < n; ++k) out[w++] = buf[k];
        }
    }
    out[w] = 0;
    return w;
}

std::string Utf16ToUtf8(const TChar* in, int32 inMax)
{
    std::string s;
    if (!in) return s;
    for (int32 i = 0; i < inMax && in[i];) {
        // Convert piecewise through a small buffer, one code point (or pair) at a time.
        int32 units = (in[i] >= 0xD800 && in[i] < 0xDC00 && i + 1 < inMax && in[i + 1]) ? 2 : 1;
        // Two units need at most 6 bytes, when they form no pair and take 3 bytes each; with the
        // terminator that is 7.
        char buf[8];
        int32 n = Utf16ToUtf8(in + i, buf, (int32)sizeof buf, units);
        s.append(buf, (size_t)n);
        i += units;
    }
    return s;
}

int32 Utf8ToUtf16(const char* in, TChar* out, int32 outUnits)
{
    if (!out || outUnits <= 0) return 0;
    int32 w = 0;
    if (in) {
        const unsigned char* s = (const unsigned char*)in;
        while (*s) {
            uint32 cp = DecodeUtf8(s);
            if (cp >= 0x10000) {
                // Both halves of a pair must fit or neither is written.
                if (w + 2 > outUnits - 1) break;
                cp -= 0x10000;
                // 0x1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its lower ten
                // bits 0x200 give DE00.
                out[w++] = (TChar)(0xD800 + (cp >> 10));
                out[w++] = (TChar)(0xDC00 + (cp & 0x3FF));
            } else {
                if (w + 1 > outUnits - 1) break;
                out[w++] = (TChar)cp;
            }
        }
    }
    out[w] = 0;
    return w;
}

void CopyString128(String128 dst, const TChar* src)
{
    // At most 127 units, so that dst[n] still has room for the zero. A null src counts as length 0
    // and gives an empty string.
    int32 n = StrLen16(src, 127);
    // Never leave half a surrogate pair at the end.
    if (n == 127 && src[126] >= 0xD800 && src[126] < 0xDC00) n = 126;
    for (int32 i = 0; i < n; ++i) dst[i] = src[i];
    dst[n] = 0;
}

void CopyAsciiField(char* dst, int32 size, const char* src)
{
    if (!dst || size <= 0) return;
    int32 n = 0;
    if (src)
        while (n < size - 1 && src[n]) ++n;
    std::memcpy(dst, src ? src : "", (size_t)n);
    // Clears the whole rest of the field, not just one byte, so no old memory content reaches the
    // reader. n is at most size - 1, hence at least one zero: "abc" in a field of 8 is followed by
    // five.
    std::memset(dst + n, 0, (size_t)(size - n));
}

}   // namespace Steinberg
