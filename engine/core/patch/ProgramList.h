#pragma once
// What the "Load Patch" and "Store Patch" menus list and where the program arrows step,
// worked out on a bank's program-name table alone (CInstrumentBank::m_szNames).
//
// The table holds program entries, separator entries ("-") and empty entries. Program numbers
// count every entry that is not a separator: the first entry is program 0, and the entry after
// a separator has the number of the entry before it plus one. An index lists 128 programs, so
// the lists end once 128 program entries have been passed.
#include <cstdint>

#include "InstrumentBank.h"

typedef char ProgramNameTable[kBankNameEntries][kProgramNameSize];

// One item of a program list.
struct ProgramListItem {
    enum : uint8_t { kProgram = 0, kSeparator = 1, kEmpty = 2 };
    uint8_t kind;   // kEmpty: an empty entry, listed by "Store Patch" only
    int16_t program;   // program number (0..127); for a separator the number of the next program
    int16_t entry;   // index in the table
};

// The items of "Load Patch" (store false: empty entries left out) or "Store Patch" (store
// true: empty entries as their number). Writes at most `max` items; returns how many.
int WalkProgramList(const ProgramNameTable& names, bool store, ProgramListItem* items, int max);

// The program `count` steps away from `program` in `direction` (+1 or -1): empty entries are
// passed over without counting, separators count, and the program reached once at most one
// count remains is the result. A negative program starts before the first entry. -1 when the
// walk leaves the table (128 entries and the separators among them).
int StepProgram(const ProgramNameTable& names, int program, int direction, int count);

// The table index of program n (separators skipped), -1 when the table has no such entry.
int ProgramEntryIndex(const ProgramNameTable& names, int program);

// The bank's program names as they are now, copied under the engine lock: a host thread's
// bank selection or restore rewrites them under it. With `indexSource`, where they came from.
void CopyProgramNames(const CInstrumentBank& bank, ProgramNameTable& out, uint8_t* indexSource = nullptr);

// Raised by every store into a bank's index, process-wide; a program list built by a window
// whose own count is lower re-reads its bank's index first. Main thread only.
extern int g_iBankIndexGeneration;
