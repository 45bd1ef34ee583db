// One input of the bank_archive fuzz target, on a given bank: the bytes are written as the
// bank's zip archive and as a bank folder's "index.txt", up to four programs are loaded from
// the archive and rendered, and the folder's names go through the Load Patch and Store Patch
// lists and the program steps. Every rule the target checks aborts when broken.
//
// The target keeps one bank for the whole process (building a bank costs about as much as the
// rest of an input). What an input reads of its bank it sets itself first (the data folder,
// the bank folder and with it the names); the only thing an earlier input leaves is the
// patch in the current slot, which Release drops, and which an input never reads: a load
// replaces it and a failed load leaves it alone. The outcome records what an input
// produced, so that a test can compare a kept bank with a new one input by input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Instrument.h"
#include "InputFile.h"
#include "InstrumentBank.h"
#include "PatchBoxes.h"
#include "ProgramList.h"
#include "SignalBuffer.h"

namespace bankfuzz {

struct Outcome {
    std::vector<int> numbers;   // load results, list entries, steps
    std::vector<float> sound;   // the first block of every loaded program
    std::string names;   // the folder's listed names and program files
};

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    if (!fuzzfiles::WriteInputFile(path.c_str(), data, size)) std::abort();
}

// The table index of every program number a list item or a step can name (0..127), asked of
// ProgramEntryIndex once each: the two lists and the steps name the same programs again and
// again, and one answer per number serves all of them.
inline void MapProgramEntries(const ProgramNameTable& names, int* entryOf)
{
    for (int program = 0; program < kIndexListedMax; program++) entryOf[program] = ProgramEntryIndex(names, program);
}

// Whether a program list agrees with the table: every item's entry and program in range, and
// every program or empty entry at the index its number has (entryOf, from MapProgramEntries).
inline bool ListAgrees(const ProgramListItem* items, int count, const int* entryOf)
{
    for (int i = 0; i < count; i++) {
        if (items[i].entry < 0 || items[i].entry >= kBankNameEntries) return false;
        if (items[i].program < 0 || items[i].program > kIndexListedMax) return false;
        if (items[i].kind == ProgramListItem::kSeparator) continue;
        // A program or an empty entry has a number below 128 (only a separator may name the
        // program after the last one).
        if (items[i].program >= kIndexListedMax || entryOf[items[i].program] != items[i].entry) return false;
    }
    return true;
}

// folder holds "Patches/" and "Patches/Folder/".
inline void Run(CInstrumentBank* bank, const std::string& folder, const uint8_t* data, size_t size, Outcome* out)
{
    WriteFile(folder + "/Patches/Fuzz.zip", data, size);
    WriteFile(folder + "/Patches/Folder/index.txt", data, size);

    std::snprintf(bank->m_szDataPath, sizeof bank->m_szDataPath, "%s", folder.c_str());
    bank->SetBankIndexPath("Fuzz \x03");
    for (int program = 0; program < 4; program++) {
        CInstrumentBox* box = bank->LoadBankPatch(0, program);
        if (box && bank->GetCurrentBox() != box) std::abort();
        if (out) out->numbers.push_back(bank->m_iLoadResult);
        if (box) {
            const CSignalBuffer* block = box->GetInstrument()->GetData(32);
            if (out && block && block->m_pLeft) out->sound.insert(out->sound.end(), block->m_pLeft, block->m_pLeft + 32);
        }
    }
    bank->SetBankIndexPath("Folder");
    for (int n = 0; n < 300; n += 37) {
        char name[kProgramNameSize];
        bank->GetListedProgramName(n, name, sizeof name);
        if (std::strlen(name) >= (size_t)kProgramNameSize) std::abort();
        char path[kBankPathSize], entry[kBankPathSize];
        const bool file = bank->GetProgramFile(n, path, sizeof path, entry, sizeof entry, nullptr);
        if (file && std::strstr(path, "/..") != nullptr) std::abort();   // a program file never leaves the bank folder
        if (out) out->names += std::string(name) + "|" + (file ? path : "") + "|" + (file ? entry : "") + "\n";
    }
    // The lists and the steps stay within the table and the 128 programs.
    int entryOf[kIndexListedMax];
    MapProgramEntries(bank->m_szNames, entryOf);
    ProgramListItem items[kBankNameEntries];
    for (bool store : {false, true}) {
        const int count = WalkProgramList(bank->m_szNames, store, items, kBankNameEntries);
        if (count < 0 || count > kBankNameEntries) std::abort();
        if (out) out->numbers.push_back(count);
        if (!ListAgrees(items, count, entryOf)) std::abort();
        if (out)
            for (int i = 0; i < count; i++)
                out->numbers.insert(out->numbers.end(), {items[i].entry, items[i].program, (int)items[i].kind});
    }
    for (int program : {-1, 0, 1, 5, 64, 127, 128, 300}) {
        for (int direction : {1, -1}) {
            for (int count : {1, 32}) {
                const int n = StepProgram(bank->m_szNames, program, direction, count);
                if (n < -1 || n >= kIndexListedMax) std::abort();
                if (out) out->numbers.push_back(n);
                if (n < 0) continue;
                // The step lands on a listed program.
                const int entry = entryOf[n];
                if (entry < 0 || bank->m_szNames[entry][0] == 0) std::abort();
            }
        }
    }
}

// Drops what the input loaded (the patch in the current slot) before the next input.
inline void Release(CInstrumentBank* bank)
{
    bank->SetCurrentBox(nullptr);
}

}   // namespace bankfuzz
