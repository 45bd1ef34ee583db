#pragma once
// The program bank: 100 program slots (each a CInstrumentBox with its patch), the names of the
// programs of the selected bank, and where that bank lives. A bank is a folder or a zip
// archive in the data folder's "Patches/" folder; its programs are patch files named by
// program number and name ("%03d_" + name + ".vmo"), listed in the bank's "index.txt".
//
// A zip bank is registered under its name followed by a blank and the character 3 (the
// archive marker the shells append); its files are the entries "<bank>/..." of
// "Patches/<bank>.zip".
//
// Loads run on the main thread. A program that cannot be read, or whose file is damaged,
// loads nothing: the slot keeps the program it held, a message says why, and the caller is
// told (null or false).
#include <cstddef>
#include <cstdint>

#include "Machine.h"
#include "RelaxedWord.h"

class CInstrumentBox;
class CPatchMachine;

constexpr int kBankSlots = 100;
constexpr int kBankNameEntries = 256;
constexpr int kProgramNameSize = 40;   // 39 characters and a terminator
constexpr int kBankPathSize = 1024;
constexpr int kBankFolderSize = 64;
constexpr int kIndexListedMax = 128;   // programs an "index.txt" lists
constexpr int kIndexLineMax = 1024;   // characters of one index line
constexpr char kArchiveMarker = 3;
extern const char* const kPatchExtension;   // ".vmo"
extern const char* const kIndexFileName;   // "index.txt"

enum : uint8_t {
    kIndexFromFolder = 0,   // the bank folder's "index.txt"
    kIndexFromArchive = 1,   // the "index.txt" inside the bank's zip archive
    kIndexFromListing = 2,   // a listing of the bank folder's patch files
};

// Why the last program load of the bank yielded nothing (or kLoadOk).
enum : int {
    kLoadOk = 0,
    kLoadNoProgram,   // the program has no listed name (or one that cannot be a file name)
    kLoadUnreadable,   // its file or archive entry cannot be read
    kLoadDamaged,   // the file was read but holds a damaged patch
};

// Whether a name may become one path component: not empty, not "." or "..", and free of
// "/", "\", control characters and the archive marker.
bool IsSafeFileName(const char* name);

class CInstrumentBank : public CMachine {
public:
    CInstrumentBank();
    ~CInstrumentBank() override;

    // int version, int current index, each occupied slot (number and box), -1.
    void Save(CStorage* storage) override;
    // Reads what Save writes. Slot numbers are clamped to 0..99. A stream that cannot be read
    // whole changes nothing.
    void Load(CStorage* storage) override;
    CSignalBuffer* GetData(int n) override;

    // Puts a new empty box into the current slot (deleting the one there) and returns it.
    CInstrumentBox* NewInstrumentBox();
    // Puts the given box into the current slot, deleting the one there.
    void SetCurrentBox(CInstrumentBox* box);
    CInstrumentBox* GetBox(int slot) const;
    CInstrumentBox* GetCurrentBox() const { return GetBox(m_iCurrent); }
    // Selects the bank folder (its registered name) and reads its program names. False, with
    // no names, when the name cannot be a bank folder, the paths do not fit or no data folder
    // was given (m_szDataPath).
    bool SetBankIndexPath(const char* bankFolder);
    // Reads the program names of the selected bank (see the index sources above).
    void ReadIndex();
    // Writes the names as the bank folder's "index.txt" (atomically). An index lists only 128
    // programs: when the names hold more, nothing is written (the folder stays listed) and
    // false is returned.
    bool WriteIndex();
    // The n-th program name (0-based), not counting separator entries ("-"); empty when none.
    void GetListedProgramName(int n, char* out, size_t size);
    // Where program n lives: for a folder bank the file path, for a zip bank the archive path
    // and the entry name. False when the program has no listed name or the name cannot be a
    // file name.
    bool GetProgramFile(int program, char* path, size_t pathSize, char* entry, size_t entrySize, bool* archive);
    // Loads program n of the selected bank into the current slot: the new box, or null (the
    // slot keeps what it held) when the program has no name, its file cannot be read or it is
    // damaged; m_iLoadResult tells which.
    CInstrumentBox* LoadBankPatch(int bankIndex, int program);
    // The same from a storage holding one patch image (host state). The storage stays the
    // caller's.
    CInstrumentBox* LoadBankPatchFrom(int bankIndex, int program, CStorage* storage);
    // Sets the current slot's per-patch lock word.
    void SetProgramLock(int value);
    // The bank's folder name without the archive marker, and whether it is a zip bank.
    bool IsArchiveBank() const;
    void GetBankName(char* out, size_t size) const;

    // Reads a patch image into a new box, checking it: null (and a message naming the
    // problem) when it is damaged. The box's patch is not placed anywhere.
    // A patch that will run inside a sub-patch module gets its parent and nesting level first,
    // so that sub-patches stored in it nest as they will run.
    static CInstrumentBox* ReadPatchImage(CStorage* storage, const char* what, CPatchMachine* parent = nullptr,
                                          int level = 0);
    // Reads program n's file into the storage; false (with a message) when it cannot be read.
    bool ReadProgramFile(int program, CStorage* storage);

    char m_szIndexPath[kBankPathSize];
    char m_szNames[kBankNameEntries][kProgramNameSize];
    uint8_t m_iIndexSource;
    CInstrumentBox* m_pSlots[kBankSlots];
    char m_szDataPath[kBankPathSize];
    char m_szBankFolder[kBankFolderSize];
    // The index given to the engine's bank selection, -1. Written with the names and the folder
    // under the engine lock; host threads read it (GetBank) without.
    RelaxedWord<int> m_iBankIndex;
    // Bank index of the last program loaded into the current slot: the bank its data comes from.
    // Written under the engine lock; read by the editor without.
    RelaxedWord<int> m_iLoadedBank;
    // Current program slot, 0..99: the render selects it before every block (KSynth::SelectProgram)
    // while the editor reads and sets it.
    RelaxedWord<int> m_iCurrent;
    int m_iLoadResult;   // outcome of the last LoadBankPatch / LoadBankPatchFrom
    uint8_t m_bLoadFailed;   // the last Load found a damaged stream and changed nothing

private:
    void ClearNames();
    int ReadIndexLines(const unsigned char* data, size_t size);
    void ListFolder(const char* folder);
    CInstrumentBox* Install(CInstrumentBox* box, int bankIndex, int program);
};

// Loads program n of the bank of the module's owner patch into the sub-patch module's
// selected slot. False (the slot keeps its patch) when the module cannot hold another level,
// the program has no name, or its file cannot be read or is damaged.
bool LoadSubPatch(CMachine* module, int program);
