#pragma once
// The small zip reader of the library mervane_zip (engine/core/storage/KFile.cpp), which the
// engine's file reader uses and the plug-in shells link too: the bank downloader checks a
// downloaded archive with it. It needs nothing but zlib.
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
