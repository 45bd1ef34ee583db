#pragma once
// The user settings: one process-wide table kept in "Aurelith.ini" in the data folder, read
// and written through short-lived CReg accessors. The first accessor loads the file; an
// accessor that ends after a change rewrites the file as a whole (temporary file, then rename).
//
// Threads: accessors are for the main thread (and other non-audio threads); the table is
// guarded by a lock that is never held during file input or output. The audio thread never
// creates an accessor: it posts a value with CReg::PostInt (no lock, no file, no allocation),
// and the next accessor on a non-audio thread applies it and writes the file.
#include <cstddef>

// Text limits of one entry: a key of 63 characters, values below 256 characters inline.
enum { kRegKeySize = 64, kRegValueSize = 256 };

struct CRegEntry {
    char key[kRegKeySize];
    char value[kRegValueSize];
    char* heap;   // the value when it is 256 characters or longer, else null
};

class CReg {
public:
    // Settings the system names itself always find room; other keys are capped at kMaxOther.
    static const int kMaxOther = 32;
    static const int kNumKnown = 46;
    static const int kCapacity = kNumKnown + kMaxOther;
    // Longest line the reader takes; the rest of a longer line is dropped.
    static const int kMaxLine = 4095;

    CReg();   // loads the file once per process; applies posted values
    virtual ~CReg();   // writes the file when the table changed

    int GetInt(const char* key, int def);
    // The value (owned by the table, valid until the key is set again), or def when absent.
    const char* GetString(const char* key, const char* def);
    void SetInt(const char* key, int value);
    void SetString(const char* key, const char* text);

    // Checked reads for values that index tables: the stored value when it lies in
    // [lo, hi], else def.
    int GetIntInRange(const char* key, int def, int lo, int hi);
    // Controller of automation slot 0..31: 0..127, 128 for pitch bend, or -1 (none or bad).
    int GetMidiControl(int slot);
    // Stores the controller of automation slot 0..31 (-1..128; anything else stores -1).
    void SetMidiControl(int slot, int controller);

    // Audio-thread safe: records a value for one of the system's own keys, to be applied by
    // the next accessor on another thread. False for a key the system does not name.
    static bool PostInt(const char* key, int value);
    static bool PostMidiControl(int slot, int controller);
    // Applies posted values and writes the file when anything changed (for an idle tick).
    static void Flush();

    // The folder of the settings file; the engine sets it to its data folder. Until then the
    // platform's default data folder is used.
    static void SetFolder(const char* folder);
    static const char* GetFolder();

    // Reads settings text into the table as the file loader does (the table is emptied first).
    static void LoadFromMemory(const char* text, size_t size);
    // Formats the table as the file is written; returns the length (buffer may be null to
    // measure); at most size - 1 characters are stored, terminated.
    static size_t Format(char* buffer, size_t size);
    // Forgets the table so that the next accessor reads the file again.
    static void Unload();

    // For listing on the thread that uses the accessors; null out of range.
    static int GetCount();
    static const CRegEntry* GetEntry(int index);
    static bool IsChanged();

    static void Load();
    static void Save();
    // Replaces an entry's value (inline below 256 characters, else on the heap) and marks the
    // table changed. The caller holds the table: only the accessors above call it.
    static void SetValue(CRegEntry* entry, const char* text);

    int m_nReserved;
};

// Frees the table's heap values at process exit (the file is not written).
void CRegFreeAll();
// The system's own keys, in a fixed order (index 0..CReg::kNumKnown - 1).
const char* CRegKnownKey(int index);
