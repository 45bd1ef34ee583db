#pragma once
// Whole-file reads from the file system or from the current zip archive ("data file"),
// with sequential, line and direct access to the bytes; and the small zip reader behind it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads the central directory of a zip archive and extracts stored and deflated entries.
// Every size and offset read from the archive is checked against the archive's length
// before it is used; entries are only ever looked up by name, never written to disk.
class KZipArchive {
public:
    // Largest entry the reader extracts; larger entries count as unreadable.
    static const int kMaxEntrySize = 256 * 1024 * 1024;

    KZipArchive();
    ~KZipArchive();
    KZipArchive(const KZipArchive&) = delete;
    KZipArchive& operator=(const KZipArchive&) = delete;

    // Reads the directory from a stream (0 on success, 1 on failure). The stream stays the
    // caller's; it must remain open while entries are extracted.
    int Open(FILE* stream);
    // The same on an archive image in memory, which the caller keeps alive.
    int OpenFromMemory(const void* image, size_t size);
    // Releases the directory (and forgets stream and image).
    void Close();

    int GetEntryCount() const { return m_nEntries; }
    // Copies the entry's name, cut to size - 1 characters, and terminates it; an index out
    // of range gives an empty text.
    void GetEntryName(int index, char* buffer, int size);
    // Uncompressed size, or -1 for an index out of range, an entry of a method the reader
    // cannot extract, or one whose sizes cannot be right (above kMaxEntrySize, more than
    // deflate can expand to, stored with two different sizes).
    int GetEntrySize(int index);
    // Index of the entry named exactly `name`; without one, of the first whose name equals it
    // without regard to (ASCII) case; -1 when none does.
    int FindEntry(const char* name);

    // Extracts the entry into buffer, whose room is GetEntrySize(index) bytes
    // (0 on success, 1 on failure). The entry must produce exactly that many bytes.
    int ExtractEntry(int index, void* buffer);
    int ExtractEntry(int index, void* buffer, size_t room);
    int ExtractEntryFromMemory(int index, void* buffer);

    const unsigned char* m_pImage;   // in-memory archive, when attached
    size_t m_nImageSize;
    FILE* m_pStream;   // archive stream, when read from a file
    uint64_t m_nArchiveSize;   // bytes in the stream or image
    unsigned char* m_pDirectory;   // directory bytes, followed by the entry table
    int m_nEntries;
    const unsigned char** m_ppEntries;   // one pointer per entry, inside m_pDirectory's block

private:
    int ReadDirectory();
    bool ReadAt(uint64_t offset, void* dest, size_t n);
    int Extract(int index, void* buffer, size_t room);
    size_t NameLength(int index) const;
};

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
