// Bank archives from untrusted bytes: the bytes are a bank's zip archive (its index and its
// patch files are read from it) and, as text, a bank folder's "index.txt", whose names then
// go through the Load Patch and Store Patch lists and the program steps.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Instrument.h"
#include "InstrumentBank.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "ProgramList.h"

static int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

static char g_Folder[32];   // the data folder, removed at exit

static const std::string& DataFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/fuzz_bank_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        std::snprintf(g_Folder, sizeof g_Folder, "%s", made);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_Folder, ec);
        });
        std::string f = made;
        mkdir((f + "/Patches").c_str(), 0755);
        mkdir((f + "/Patches/Folder").c_str(), 0755);
        MsgBoxSetCallback(&Quiet);
        return f;
    }();
    return folder;
}

static void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    // A new file each time: ext4 writes back a file that is truncated and rewritten when it
    // is closed, and that wait would cost more than most inputs.
    std::remove(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string& folder = DataFolder();
    WriteFile(folder + "/Patches/Fuzz.zip", data, size);
    WriteFile(folder + "/Patches/Folder/index.txt", data, size);

    CInstrumentBank* bank = new CInstrumentBank;
    std::snprintf(bank->m_szDataPath, sizeof bank->m_szDataPath, "%s", folder.c_str());
    bank->SetBankIndexPath("Fuzz \x03");
    for (int program = 0; program < 4; program++) {
        CInstrumentBox* box = bank->LoadBankPatch(0, program);
        if (box && bank->GetCurrentBox() != box) std::abort();
        if (box) box->GetInstrument()->GetData(32);
    }
    bank->SetBankIndexPath("Folder");
    for (int n = 0; n < 300; n += 37) {
        char name[kProgramNameSize];
        bank->GetListedProgramName(n, name, sizeof name);
        if (std::strlen(name) >= (size_t)kProgramNameSize) std::abort();
        char path[kBankPathSize], entry[kBankPathSize];
        if (bank->GetProgramFile(n, path, sizeof path, entry, sizeof entry, nullptr) &&
            std::strstr(path, "/..") != nullptr)
            std::abort();   // a program file never leaves the bank folder
    }
    // The lists and the steps stay within the table and the 128 programs.
    ProgramListItem items[kBankNameEntries];
    for (bool store : {false, true}) {
        const int count = WalkProgramList(bank->m_szNames, store, items, kBankNameEntries);
        if (count < 0 || count > kBankNameEntries) std::abort();
        for (int i = 0; i < count; i++) {
            if (items[i].entry < 0 || items[i].entry >= kBankNameEntries) std::abort();
            if (items[i].program < 0 || items[i].program > kIndexListedMax) std::abort();
            if (items[i].kind != ProgramListItem::kSeparator &&
                ProgramEntryIndex(bank->m_szNames, items[i].program) != items[i].entry)
                std::abort();
        }
    }
    for (int program : {-1, 0, 1, 5, 64, 127, 128, 300}) {
        for (int direction : {1, -1}) {
            for (int count : {1, 32}) {
                const int n = StepProgram(bank->m_szNames, program, direction, count);
                if (n < -1 || n >= kIndexListedMax) std::abort();
                if (n < 0) continue;
                // The step lands on a listed program.
                const int entry = ProgramEntryIndex(bank->m_szNames, n);
                if (entry < 0 || bank->m_szNames[entry][0] == 0) std::abort();
            }
        }
    }
    delete bank;
    return 0;
}
