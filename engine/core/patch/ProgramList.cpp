#include "ProgramList.h"

#include <cstring>

#include "EngineLock.h"

int g_iBankIndexGeneration = 0;

void CopyProgramNames(const CInstrumentBank& bank, ProgramNameTable& out, uint8_t* indexSource)
{
    KEngineLockGuard hold;
    std::memcpy(out, bank.m_szNames, sizeof out);
    if (indexSource) *indexSource = bank.m_iIndexSource;
}

namespace {

bool IsSeparatorEntry(const char* name)
{
    return name[0] == '-' && name[1] == 0;
}

// Entries the walk may look at: 128 programs and the separators among them.
int TableLength(const ProgramNameTable& names)
{
    int length = 0, listed = 0;
    while (length < kBankNameEntries && listed < kIndexListedMax) {
        if (!IsSeparatorEntry(names[length])) listed++;
        length++;
    }
    return length;
}

}   // namespace

int WalkProgramList(const ProgramNameTable& names, bool store, ProgramListItem* items, int max)
{
    if (!items || max <= 0) return 0;
    const int length = TableLength(names);
    int separators = 0, count = 0;
    for (int i = 0; i < length && count < max; i++) {
        ProgramListItem item;
        item.entry = int16_t(i);
        if (IsSeparatorEntry(names[i])) {
            separators++;
            item.kind = ProgramListItem::kSeparator;
        } else if (!names[i][0]) {
            if (!store) continue;
            item.kind = ProgramListItem::kEmpty;
        } else {
            item.kind = ProgramListItem::kProgram;
        }
        item.program = int16_t(i - separators + (item.kind == ProgramListItem::kSeparator ? 1 : 0));
        items[count++] = item;
    }
    return count;
}

int ProgramEntryIndex(const ProgramNameTable& names, int program)
{
    if (program < 0) return -1;
    // One walk over the entries TableLength allows: up to the 128th listed program.
    int separators = 0, listed = 0;
    for (int i = 0; i < kBankNameEntries && listed < kIndexListedMax; i++) {
        if (IsSeparatorEntry(names[i])) {
            separators++;
            continue;
        }
        if (i - separators == program) return i;
        listed++;
    }
    return -1;
}

int StepProgram(const ProgramNameTable& names, int program, int direction, int count)
{
    if (direction != 1 && direction != -1) return -1;
    const int length = TableLength(names);
    // The program's own entry: the first index that is at least the program number plus the
    // separators up to it. `separators` counts those before the entry the walk is at.
    int index = -1, separators = 0;
    if (program >= 0) {
        index = length;
        for (int i = 0; i < length; i++) {
            const int here = IsSeparatorEntry(names[i]) ? 1 : 0;
            if (i >= program + separators + here) {
                index = i;
                break;
            }
            separators += here;
        }
    }
    int remaining = count;
    for (int i = index + direction; i >= 0 && i < length; i += direction) {
        // Keep `separators` as the count before entry i.
        if (direction > 0) {
            if (i - 1 >= 0 && IsSeparatorEntry(names[i - 1])) separators++;
        } else if (IsSeparatorEntry(names[i])) {
            separators--;
        }
        if (!names[i][0]) continue;
        if (!IsSeparatorEntry(names[i]) && remaining < 2) return i - separators;
        remaining--;
    }
    return -1;
}
