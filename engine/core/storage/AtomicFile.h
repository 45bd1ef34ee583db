#pragma once
// Replacing a file as a whole: the new content goes to a temporary file in the target's
// folder, is flushed to disk and then renamed over the target. A write that fails half-way
// leaves the previous file untouched and removes the temporary file.
//
// The target is looked at first. Only a regular file (also one reached through a symbolic
// link, which stays a link) or a missing one is replaced. A character device or a FIFO is
// written straight into when the caller allows it (a tool's output named by its user, such as
// /dev/null or a pipe); the engine's own data files never allow it. Anything else (a folder,
// a socket, a block device, a link to one of these or to nothing) is refused, and Problem()
// says why.
//
// Temporary files are named "." + the target's name + ".tmp" + process id + "_" + counter and
// are held (flock) while the write runs. One left behind by a write that was killed is removed
// by the rule of StaleTempFiles.h: opening a target removes the stale temporary files in its
// folder, and KRemoveStaleTempFiles does so for a folder on request (at start-up).
#include <cstddef>
#include <cstdio>

#include "StaleTempFiles.h"

// What a path names when it is about to be written.
enum KWriteTarget {
    kWriteTargetMissing,   // nothing there: a new file is made
    kWriteTargetRegular,   // a regular file, or a link to one: replaced
    kWriteTargetStream,   // a character device or a FIFO, or a link to one
    kWriteTargetRefused,   // anything else
};
// Classifies the path; for a refused target, *why (when given) gets a short reason.
KWriteTarget KClassifyWriteTarget(const char* path, const char** why);

class KAtomicFile {
public:
    // Open options.
    enum { kAllowStream = 1 };   // write straight into a character device or a FIFO

    KAtomicFile();
    // Discards an uncommitted temporary file; the target is never touched then.
    ~KAtomicFile();
    KAtomicFile(const KAtomicFile&) = delete;
    KAtomicFile& operator=(const KAtomicFile&) = delete;

    // Creates the temporary file beside `path` (same folder, so the rename stays on one
    // file system). False when the target is refused, the folder cannot take a new file or
    // the path is too long; Problem() then says why. For a stream target the content is
    // gathered in an unnamed temporary file and copied into the stream by Commit, so that
    // writers that seek work alike.
    bool Open(const char* path, unsigned options = 0);
    bool IsOpen() const { return m_pFile != nullptr; }
    // The stream of the temporary file, for writers that seek (null when not open).
    FILE* Stream() { return m_pFile; }
    // Why the last Open or Commit failed ("" when it did not).
    const char* Problem() const { return m_szProblem; }

    // Appends n bytes; false on a short write (the failure is remembered and Commit fails).
    bool Write(const void* data, size_t n);
    // Flushes, syncs and closes the temporary file and renames it over the target (for a
    // stream target: copies the content into it). False when anything failed on the way;
    // the previous target then stays as it was.
    bool Commit();
    // Closes and removes the temporary file without touching the target.
    void Abort();

    // The whole file in one call.
    static bool WriteWhole(const char* path, const void* data, size_t n, unsigned options = 0);

private:
    void SetProblem(const char* text);
    bool CommitStream();

    FILE* m_pFile;
    int m_iStream;   // the device or FIFO being written, or -1
    bool m_bFailed;
    char m_szTarget[1024];
    char m_szTemp[1040];
    char m_szProblem[96];
};
