#pragma once
// Whole-file reads from the file system or from the current zip archive ("data file"),
// with sequential, line and direct access to the bytes; and the small zip reader behind it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ZipArchive.h"

class KFile {
public:
    KFile();
    virtual ~KFile();
    KFile(const KFile&) = delete;
    KFile& operator=(const KFile&) = delete;

    // Largest file read whole into memory.
    static const int kMaxFileSize = 0x7fffffff - 16;

    // The process-wide zip archive that Open reads entries from, or null for the file
    // system. The pointer is kept as given: the caller keeps the text alive until it clears it.
    static void SetDataFile(const char* path);
    static const char* GetDataFile();

    // Reads the whole file (or the archive entry of that name) into memory; 1 on success, 0 on
    // failure. On this case-sensitive file system a path that does not exist as written is
    // looked up without regard to case, one path component at a time, as archive entries are.
    int Open(const char* path);
    // Copies n bytes and advances; 0 (nothing copied) when fewer than n bytes remain.
    int Read(void* dest, int n);
    // One line into buffer (at most size - 1 characters, terminated); the line end is
    // consumed (LF, CR, or CR LF); a longer line is cut and its rest comes with the next call.
    int ReadString(char* buffer, int size);
    int GetLength() const { return m_nLength; }
    // The bytes; 10 zero bytes follow them.
    unsigned char* GetBuffer() { return m_pData; }
    bool IsEnd() const { return m_nPos >= m_nLength; }
    void Close();

    // Splits a path (a copy of at most 255 characters) into drive (always empty), folder (up
    // to and including the last '/'), name, and extension (from the last '.' of the whole
    // path, dot included). Each non-null output needs kSplitPathMax bytes.
    static const int kSplitPathMax = 256;
    static void SplitPath(const char* path, char* drive, char* dir, char* name, char* ext);

    // Resolves a path on the file system without regard to case in each component that does
    // not exist as written; 1 with the real path in out, 0 when nothing matches.
    static int FindPathNoCase(const char* path, char* out, int size);

    FILE* m_pFile;
    unsigned char* m_pData;
    int m_nLength;
    int m_nPos;
    static const char* m_pszDatafile;

    // Reads a file of the file system whatever the current archive (a path the user chose).
    int OpenPlain(const char* path);

private:
    int OpenFromArchive(const char* name);
};

// Opens a regular file for reading as KFile does: as written, else without regard to case.
// Never waits on a FIFO or device; null for anything that is not a regular file.
FILE* KFileOpenRead(const char* path);
// The same as a plain descriptor (-1 when nothing is opened): for readers that need no stdio
// stream and its buffer.
int KFileOpenReadFd(const char* path);
