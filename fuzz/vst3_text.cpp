// The VST 3 base's text handling on arbitrary bytes: UTF-8 and UTF-16 conversion and the
// parameters' reading of host texts. Conversions stay in their buffers and are stable;
// every value read from a text is a normalised value.
#include "Parameters.h"
#include "Vst3Strings.h"

#include <cmath>
#include <cstdlib>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string utf8(reinterpret_cast<const char*>(data), size);
    utf8 = utf8.c_str();   // up to the first zero, as C strings arrive
    TChar wide[128];
    int32 n = Utf8ToUtf16(utf8.c_str(), wide, 128);
    if (n < 0 || n > 127 || wide[n] != 0) std::abort();
    // What comes out of a conversion converts back and forth unchanged.
    std::string back = Utf16ToUtf8(wide);
    TChar again[128];
    Utf8ToUtf16(back.c_str(), again, 128);
    if (std::u16string(wide) != std::u16string(again)) std::abort();
    char small[7];
    int32 m = Utf16ToUtf8(wide, small, (int32)sizeof small);
    if (m < 0 || m > 6 || small[m] != 0) std::abort();

    // The raw bytes as 16-bit text (possibly unterminated within 128 units).
    TChar raw[129] = {};
    size_t units = size / 2 > 128 ? 128 : size / 2;
    for (size_t i = 0; i < units; ++i) raw[i] = (TChar)(data[2 * i] | (data[2 * i + 1] << 8));
    String128 copy;
    CopyString128(copy, raw);
    if (StrLen16(copy, 128) > 127) std::abort();
    (void)Utf16ToUtf8(raw, 128);

    static Parameter* plain = new Parameter("Level", 1);
    static Parameter* steps = new Parameter("Steps", 2, nullptr, 0., 5);
    static Parameter* range = new RangeParameter("Gain", 3, "dB", -48., 12., 0.);
    static StringListParameter* list = [] {
        StringListParameter* p = new StringListParameter("Wave", 4);
        p->appendString("Sine");
        p->appendString("Saw");
        return p;
    }();
    for (const TChar* text : {static_cast<const TChar*>(wide), static_cast<const TChar*>(copy)}) {
        for (Parameter* p : {plain, steps, range, static_cast<Parameter*>(list)}) {
            double v = -1.;
            if (p->fromString(text, v) && !(v >= 0. && v <= 1.)) std::abort();
            String128 out;
            p->toString(v, out);
        }
    }
    return 0;
}
