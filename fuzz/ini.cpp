// Settings text from untrusted bytes: reading, the checked reads, and writing it back: a table
// written and read again must come back the same (as long as no line is cut).
#include "CReg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct Pair {
    std::string key, value;
};
std::vector<Pair> Snapshot()
{
    std::vector<Pair> out;
    for (int i = 0; i < CReg::GetCount(); ++i) {
        const CRegEntry* e = CReg::GetEntry(i);
        out.push_back({e->key, e->heap ? e->heap : e->value});
    }
    return out;
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CReg::LoadFromMemory((const char*)data, size);
    if (CReg::GetCount() > CReg::kCapacity) std::abort();
    {
        CReg reg;   // nothing changed: writes no file
        for (int slot = -1; slot <= 32; ++slot) {
            int c = reg.GetMidiControl(slot);
            if (c < -1 || c > 128) std::abort();
        }
        reg.GetInt("WindowSize", 0);
        reg.GetString("Skin", "");
    }
    std::vector<Pair> first = Snapshot();
    size_t len = CReg::Format(nullptr, 0);
    std::string text(len + 1, '\0');
    CReg::Format(&text[0], text.size());
    text.resize(len);
    bool cut = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (i - 1 - start > (size_t)CReg::kMaxLine) cut = true;
            start = i + 1;
        }
    }
    CReg::LoadFromMemory(text.data(), text.size());
    if (!cut) {
        std::vector<Pair> second = Snapshot();
        if (second.size() != first.size()) std::abort();
        for (size_t i = 0; i < first.size(); ++i)
            if (first[i].key != second[i].key || first[i].value != second[i].value) std::abort();
    }
    CReg::Unload();
    return 0;
}
