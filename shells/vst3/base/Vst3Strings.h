#pragma once
// Text helpers between the host's 16-bit text (UTF-16, zero-terminated) and 8-bit UTF-8.
// Every function writes at most the given number of units including the terminator and
// always terminates a non-empty destination; invalid input units become U+FFFD.
#include "Vst3Types.h"
#include <string>

namespace Steinberg {

// Number of units before the terminator, at most max.
int32 StrLen16(const TChar* s, int32 max = 0x7FFFFFFF);

// UTF-16 to UTF-8 into out (outSize bytes); answers the number of bytes written without
// the terminator. A code point is never cut: what does not fit is left out whole.
int32 Utf16ToUtf8(const TChar* in, char* out, int32 outSize, int32 inMax = 0x7FFFFFFF);
std::string Utf16ToUtf8(const TChar* in, int32 inMax = 0x7FFFFFFF);

// UTF-8 to UTF-16 into out (outUnits units); answers the number of units written without
// the terminator. Surrogate pairs are never cut.
int32 Utf8ToUtf16(const char* in, TChar* out, int32 outUnits);
inline int32 Utf8ToString128(const char* in, String128 out)
{
    return Utf8ToUtf16(in, out, 128);
}

// Copies a 16-bit text into a String128 (truncating, always terminated).
void CopyString128(String128 dst, const TChar* src);

// Copies 8-bit text into a fixed char field of the given size (truncating, always
// terminated, the rest of the field zeroed).
void CopyAsciiField(char* dst, int32 size, const char* src);

}   // namespace Steinberg
