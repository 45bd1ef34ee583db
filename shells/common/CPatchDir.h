#pragma once
// The banks a plug-in offers: the sub-folders and ".zip" archives of the data folder's
// "Patches/" folder. A folder bank is named after its folder (cut at its last '.'); an
// archive bank after its file name without the extension, followed by a blank and the byte
// 0x03, the mark by which the engine knows to read the archive instead of a folder.
// The table holds kMaxBanks names, the same capacity as the engine's list of banks, so bank
// indices mean the same on both sides.
#include "KSynth_Interface.h"

// The two bytes that end the name of an archive bank.
constexpr char kArchiveBankMark[] = " \x03";

class CPatchDir {
public:
    // Scans "<folder>/Patches/" into names and returns the number of names (at most
    // capacity). Order: names beginning with "Velmora" but not "Velmora Effect", then those
    // beginning with "Velmora Effect", then all others, each group in byte order; when there
    // are more banks than capacity, the first ones in that order are kept. Names longer than
    // an entry are cut (an archive keeps its mark). When the folder cannot be opened the
    // result is 0 and names is untouched. Main thread only.
    static int ReadPatchDir(const char* folder, char names[][kBankNameSize], int capacity);
};

class CBankTable {
public:
    CBankTable() { Clear(); }
    void Clear();
    // Clears the table and scans the banks of dataFolder into it; returns the count.
    int Scan(const char* dataFolder);
    // Index of the first entry equal to name, -1 when there is none.
    int Find(const char* name) const;
    int Count() const { return m_iCount; }
    // Entry i, or an empty text for an index outside the table.
    char* Name(int i) { return i >= 0 && i < m_iCount ? m_names[i] : m_szNone; }
    const char* Name(int i) const { return i >= 0 && i < m_iCount ? m_names[i] : ""; }

private:
    char m_names[kMaxBanks][kBankNameSize];
    int m_iCount = 0;
    char m_szNone[1] = {0};
};
