// Arbitrary bytes through the patch script reader, with a sink that gives some module types a
// box and some parameter names an index: every connection it returns must name two modules
// with boxes and stay within the item table, and every text it hands over must be terminated
// within the token size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "editor/PatchScript.h"

namespace {

class Sink : public CPatchScriptSink {
public:
    bool DefineModule(int n, const char* type, int) override
    {
        Check(n, type);
        // Types whose first byte is even get a box.
        has[n] = (type[0] & 1) == 0;
        return has[n];
    }
    bool HasModule(int n) override
    {
        if (n < 0 || n >= kScriptModules) std::abort();
        return has[n];
    }
    void SetParameter(int n, const char* name, int) override
    {
        Check(n, name);
        if (!has[n]) std::abort();
    }
    int FindParameter(int n, const char* name) override
    {
        Check(n, name);
        const size_t len = std::strlen(name);
        return len < 3 ? int(len) : kScriptAudioInput;
    }
    void Message(const char* text) override
    {
        if (std::strlen(text) > 4096) std::abort();
    }
    bool has[kScriptModules] = {};

private:
    static void Check(int n, const char* text)
    {
        if (n < 0 || n >= kScriptModules || std::strlen(text) >= kScriptTokenSize) std::abort();
    }
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink sink;
    uint32_t items[kScriptItems];
    int count = -1;
    ReadPatchScript(reinterpret_cast<const char*>(data), size, &sink, items, &count);
    if (count < 0 || count > kScriptItems) std::abort();
    for (int k = 0; k < count; k++)
        if (!sink.has[ScriptItemSource(items[k])] || !sink.has[ScriptItemTarget(items[k])]) std::abort();
    char text[64];
    std::memcpy(text, "  a b  ", 8);
    if (std::strcmp(TrimSpaces(text), "a b") != 0) std::abort();
    return 0;
}
