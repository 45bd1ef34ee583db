#pragma once
// Replacing a file as a whole: the new content goes to a temporary file in the target's
// folder, is flushed to disk and then renamed over the target. A write that fails half-way
// leaves the previous file untouched and removes the temporary file.
#include <cstddef>
#include <cstdio>

class KAtomicFile {
public:
    KAtomicFile();
    // Discards an uncommitted temporary file; the target is never touched then.
    ~KAtomicFile();
    KAtomicFile(const KAtomicFile&) = delete;
    KAtomicFile& operator=(const KAtomicFile&) = delete;

    // Creates the temporary file beside `path` (same folder, so the rename stays on one
    // file system). False when the folder cannot take a new file or the path is too long.
    bool Open(const char* path);
    bool IsOpen() const { return m_pFile != nullptr; }
    // The stream of the temporary file, for writers that seek (null when not open).
    FILE* Stream() { return m_pFile; }

    // Appends n bytes; false on a short write (the failure is remembered and Commit fails).
    bool Write(const void* data, size_t n);
    // Flushes, syncs and closes the temporary file and renames it over the target.
    // False when anything failed on the way; the previous target then stays as it was.
    bool Commit();
    // Closes and removes the temporary file without touching the target.
    void Abort();

    // The whole file in one call.
    static bool WriteWhole(const char* path, const void* data, size_t n);

private:
    FILE* m_pFile;
    bool m_bFailed;
    char m_szTarget[1024];
    char m_szTemp[1040];
};
