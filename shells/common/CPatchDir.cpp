/*
 * Turns the contents of a data folder's patch directory into a sorted, fixed-size table of bank
 * names. ReadPatchDir gathers and names all candidates, sorts them and copies out as many as fit.
 * CBankTable owns such an array and looks names up in it; a rescan overwrites the entries in
 * place, so pointers from Name then show different text.
 */
#include "CPatchDir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

// 0: "Velmora" but not "Velmora Effect"; 1: "Velmora Effect"; 2: anything else.
int Rank(const std::string& name)
{
    // The longer prefix is tested first, since these names also begin with "Velmora".
    if (name.compare(0, 14, "Velmora Effect") == 0) return 1;
    if (name.compare(0, 7, "Velmora") == 0) return 0;
    return 2;
}

bool BankBefore(const std::string& a, const std::string& b)
{
    const int ra = Rank(a), rb = Rank(b);
    if (ra != rb) return ra < rb;
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

bool IsDirectory(const std::string& folder, const struct dirent* entry)
{
    if (entry->d_type == DT_DIR) return true;
    // Some file systems report no type, and a link does not tell its target's, so both are settled
    // by stat, which follows links.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st;
    return stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}   // namespace

int CPatchDir::ReadPatchDir(const char* folder, char names[][kBankNameSize], int capacity)
{
    if (!folder || !names || capacity <= 0) return 0;
    const std::string patches = std::string(folder) + "/Patches/";
    DIR* dir = opendir(patches.c_str());
    if (!dir) return 0;
    std::vector<std::string> found;
    while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        const char* dot = std::strrchr(name, '.');
        std::string bank;
        if (IsDirectory(patches, entry)) {
            if (!strcasecmp(name, ".") || !strcasecmp(name, "..")) continue;
            bank.assign(name, dot ? size_t(dot - name) : std::strlen(name));
            if (bank.size() > size_t(kBankNameSize - 1)) bank.resize(kBankNameSize - 1);
        } else {
            if (!dot || strcasecmp(dot, ".zip") != 0) continue;
            bank.assign(name, size_t(dot - name));
            // Leaves space for the terminator and the two mark bytes, so cutting a long name
            // cannot cut the mark.
            const size_t room = kBankNameSize - 1 - (sizeof kArchiveBankMark - 1);
            if (bank.size() > room) bank.resize(room);
            bank += kArchiveBankMark;
        }
        // A name that is nothing but its extension (".hidden", ".zip") names no bank.
        if (bank.empty() || bank == kArchiveBankMark) continue;
        found.push_back(bank);
    }
    closedir(dir);
    // readdir gives no useful order, so sorting comes before the cut to capacity.
    std::sort(found.begin(), found.end(), BankBefore);
    const int count = int(std::min(found.size(), size_t(capacity)));
    for (int i = 0; i < count; ++i) {
        std::memcpy(names[i], found[size_t(i)].c_str(), found[size_t(i)].size() + 1);
    }
    return count;
}

void CBankTable::Clear()
{
    std::memset(m_names, 0, sizeof m_names);
    m_iCount = 0;
}

int CBankTable::Scan(const char* dataFolder)
{
    // ReadPatchDir leaves the array untouched on failure, so old names would otherwise remain.
    Clear();
    m_iCount = CPatchDir::ReadPatchDir(dataFolder, m_names, kMaxBanks);
    return m_iCount;
}

int CBankTable::Find(const char* name) const
{
    if (!name) return -1;
    // Folders "A.x" and "A.y" both become "A"; the lower index wins.
    for (int i = 0; i < m_iCount; ++i)
        if (std::strncmp(m_names[i], name, kBankNameSize) == 0) return i;
    return -1;
}
