// Zip archives from untrusted bytes: directory reading, lookup and extraction, from memory and
// through a stream.
#include "KFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static void Exercise(KZipArchive& zip, bool fromMemory, size_t archiveSize)
{
    int n = zip.GetEntryCount();
    if (n > 64) n = 64;
    for (int i = 0; i < n; ++i) {
        char name[80];
        zip.GetEntryName(i, name, sizeof name);
        int found = zip.FindEntry(name);
        if (found >= zip.GetEntryCount()) std::abort();
        int size = zip.GetEntrySize(i);
        if (size < 0) continue;
        // A size the reader accepts is bounded by what the archive's bytes can expand to.
        if ((uint64_t)size > (uint64_t)archiveSize * 1032 + 1024) std::abort();
        std::vector<unsigned char> out((size_t)size + 1);
        if (fromMemory)
            zip.ExtractEntryFromMemory(i, out.data());
        else
            zip.ExtractEntry(i, out.data(), (size_t)size);
    }
    char name[8];
    zip.GetEntryName(-1, name, sizeof name);
    zip.GetEntryName(n + 100, name, sizeof name);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KZipArchive zip;
    if (zip.OpenFromMemory(data, size) == 0) Exercise(zip, true, size);
    zip.Close();
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    if (zip.Open(f) == 0) Exercise(zip, false, size);
    zip.Close();
    std::fclose(f);
    return 0;
}
