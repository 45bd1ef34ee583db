// Bank archives from untrusted bytes: the bytes are a bank's zip archive (its index and its
// patch files are read from it) and, as text, a bank folder's "index.txt", whose names then
// go through the Load Patch and Store Patch lists and the program steps (BankArchiveRun.h), on
// one bank kept for the whole process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BankArchiveRun.h"
#include "InstrumentBank.h"
#include "MsgBox.h"

static int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

// The data folder: in memory (/dev/shm) where the machine has one, since every input replaces
// two files in it and a disk file system's inode work for them is a good part of an input's
// time; else in /tmp. Removed at exit.
static const std::string& DataFolder()
{
    static const std::string folder = [] {
        std::string f = fuzzfiles::NewTempFolder("/dev/shm/fuzz_bank_XXXXXX");
        if (f.empty()) f = fuzzfiles::NewTempFolder("/tmp/fuzz_bank_XXXXXX");
        if (f.empty()) std::abort();
        mkdir((f + "/Patches").c_str(), 0755);
        mkdir((f + "/Patches/Folder").c_str(), 0755);
        MsgBoxSetCallback(&Quiet);
        return f;
    }();
    return folder;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string& folder = DataFolder();
    // The process's bank: built by the first input, deleted at exit (so that its destructor
    // still runs under the sanitizers).
    static CInstrumentBank* const bank = [] {
        static CInstrumentBank* made = new CInstrumentBank;
        std::atexit([] {
            delete made;
            made = nullptr;
        });
        return made;
    }();
    bankfuzz::Run(bank, folder, data, size, nullptr);
    bankfuzz::Release(bank);
    return 0;
}
