/*
 * Loads whole files into memory, from the file system or from a zip archive, and resolves paths
 * whose case differs from the names on disk. KFile::Open picks the source by the process-wide
 * archive path; both routes open their file through KFileOpenRead, fill one buffer and close the
 * stream, after which the read methods work on memory alone. KZipArchive takes its bytes from a
 * stream or a memory image through ReadAt; ReadDirectory must succeed before entries can be found,
 * and extraction checks an entry again before unpacking it.
 */
#include "KFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The signatures and fixed sizes of the end record, a central directory entry and a local
// header.
const uint32_t kSigEnd = 0x06054b50, kSigCentral = 0x02014b50, kSigLocal = 0x04034b50;
const size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65535 bytes before
// the end of the archive.
const size_t kMaxComment = 65535;
// Bounds the memory that a size read from the archive can make ReadDirectory allocate.
const uint64_t kMaxDirectory = 64ull * 1024 * 1024;
// Deflate cannot expand by more than 1032:1 (258 bytes from two bits).
const uint64_t kMaxDeflateRatio = 1032;

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: the
// bytes 50 4B give 0x4B50.
inline uint32_t Rd16(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}
inline uint32_t Rd32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// ASCII only and independent of the locale; bytes of 0x80 and above must match exactly.
inline int LowerAscii(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Compares a terminated text with a counted name, ignoring ASCII case.
bool EqualNoCase(const char* text, const unsigned char* name, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // The counted name has no terminator, so the end of text is tested here, before it could
        // be read past; the return below rejects a text longer than the name.
        if (!text[i] || LowerAscii((unsigned char)text[i]) != LowerAscii(name[i])) return false;
    }
    return text[n] == 0;
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (LowerAscii((unsigned char)*a) != LowerAscii((unsigned char)*b)) return false;
    return *a == *b;
}

}   // namespace

// ---------------------------------------------------------------------------------------------
// KZipArchive

KZipArchive::KZipArchive()
    : m_pImage(nullptr), m_nImageSize(0), m_pStream(nullptr), m_nArchiveSize(0), m_pDirectory(nullptr), m_nEntries(0),
      m_ppEntries(nullptr)
{
}

KZipArchive::~KZipArchive()
{
    Close();
}

// Frees the directory block only. The entry table lies inside that block, and the stream or image
// belongs to the caller, so those pointers are just dropped. Calling it again does no harm.
void KZipArchive::Close()
{
    std::free(m_pDirectory);
    m_pDirectory = nullptr;
    m_ppEntries = nullptr;
    m_nEntries = 0;
    m_pStream = nullptr;
    m_pImage = nullptr;
    m_nImageSize = 0;
    m_nArchiveSize = 0;
}

bool KZipArchive::ReadAt(uint64_t offset, void* dest, size_t n)
{
    // Two comparisons instead of offset + n, which could wrap around. Once offset is known to be
    // within the archive, the subtraction cannot go below zero.
    if (offset > m_nArchiveSize || n > m_nArchiveSize - offset) return false;
    if (n == 0) return true;
    if (m_pImage) {
        std::memcpy(dest, m_pImage + offset, n);
        return true;
    }
    if (!m_pStream || offset > (uint64_t)INT64_MAX) return false;
    if (fseeko(m_pStream, (off_t)offset, SEEK_SET) != 0) return false;
    return std::fread(dest, 1, n, m_pStream) == n;
}

// Returns 0 on success, 1 on failure. The stream is borrowed: it must stay open until Close, and
// its position moves with every read from it.
int KZipArchive::Open(FILE* stream)
{
    Close();
    if (!stream) return 1;
    if (fseeko(stream, 0, SEEK_END) != 0) return 1;
    off_t end = ftello(stream);
    if (end < 0) return 1;
    // Set before ReadDirectory, which reads through ReadAt and so needs the source and the archive
    // size.
    m_pStream = stream;
    m_nArchiveSize = (uint64_t)end;
    if (ReadDirectory() != 0) {
        Close();
        return 1;
    }
    return 0;
}

// The image is not copied, so it must stay valid and unchanged until Close.
int KZipArchive::OpenFromMemory(const void* image, size_t size)
{
    Close();
    if (!image) return 1;
    m_pImage = (const unsigned char*)image;
    m_nImageSize = size;
    m_nArchiveSize = size;
    if (ReadDirectory() != 0) {
        Close();
        return 1;
    }
    return 0;
}

// Finds the end record by searching back from the end (an archive comment may follow it),
// then reads and walks the directory that ends where the record begins.
int KZipArchive::ReadDirectory()
{
    const uint64_t size = m_nArchiveSize;
    if (size < kEndSize) return 1;
    // Reads only the part that can hold the end record: the whole of a 1000-byte archive, but at
    // most the last 65557 bytes of a larger one.
    size_t tailLen = (size_t)(size < kEndSize + kMaxComment ? size : kEndSize + kMaxComment);
    unsigned char* tail = (unsigned char*)std::malloc(tailLen);
    if (!tail) return 1;
    if (!ReadAt(size - tailLen, tail, tailLen)) {
        std::free(tail);
        return 1;
    }
    // The record whose comment runs exactly to the end of the archive.
    long found = -1;
    // Requiring the comment to end exactly at the archive's end passes over signature bytes that
    // merely occur in the comment. A record without a comment matches at the first step, 22 bytes
    // from the end.
    for (long i = (long)(tailLen - kEndSize); i >= 0; --i) {
        const unsigned char* r = tail + i;
        if (Rd32(r) == kSigEnd && (uint64_t)i + kEndSize + Rd16(r + 20) == tailLen) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        std::free(tail);
        return 1;
    }
    const unsigned char* rec = tail + found;
    // Position in the whole archive, not in the tail. The directory start is counted back from
    // here, so the offset stored in the record is not used.
    const uint64_t endPos = size - tailLen + (uint64_t)found;
    const uint32_t disk = Rd16(rec + 4), dirDisk = Rd16(rec + 6);
    const uint32_t count = Rd16(rec + 8);
    const uint64_t dirSize = Rd32(rec + 12);
    std::free(tail);

    if (disk != 0 || dirDisk != 0) return 1;   // split archives
    if (dirSize > endPos || dirSize > kMaxDirectory) return 1;
    // An entry takes at least 46 bytes, so 100 entries need a directory of 4600 or more. This also
    // keeps the pointer table in proportion to the directory size.
    if ((uint64_t)count * kCentralSize > dirSize) return 1;

    // One block: the directory bytes, then (pointer-aligned) the entry table.
    size_t tableAt = ((size_t)dirSize + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
    // With 8-byte pointers, a directory of 101 bytes puts the table at 104, and 2 entries make a
    // block of 120 bytes.
    size_t blockSize = tableAt + (size_t)count * sizeof(void*);
    unsigned char* block = (unsigned char*)std::malloc(blockSize ? blockSize : 1);
    if (!block) return 1;
    if (!ReadAt(endPos - dirSize, block, (size_t)dirSize)) {
        std::free(block);
        return 1;
    }
    const unsigned char** table = (const unsigned char**)(void*)(block + tableAt);
    uint64_t p = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (dirSize - p < kCentralSize) {
            std::free(block);
            return 1;
        }
        const unsigned char* e = block + p;
        if (Rd32(e) != kSigCentral) {
            std::free(block);
            return 1;
        }
        // Name, extra field and comment follow the 46 fixed bytes, with their lengths at 28, 30
        // and 32. Checking the step against what is left keeps the whole entry, name included,
        // inside the block, so later reads of the table need no bounds check.
        uint64_t step = kCentralSize + (uint64_t)Rd16(e + 28) + Rd16(e + 30) + Rd16(e + 32);
        if (step > dirSize - p) {
            std::free(block);
            return 1;
        }
        table[i] = e;
        p += step;
    }
    // The members are set only after the whole walk has succeeded, so a damaged directory never
    // leaves a partial table behind.
    m_pDirectory = block;
    m_ppEntries = table;
    m_nEntries = (int)count;
    return 0;
}

// The index is not checked; callers pass one between 0 and m_nEntries - 1.
size_t KZipArchive::NameLength(int index) const
{
    return Rd16(m_ppEntries[index] + 28);
}

void KZipArchive::GetEntryName(int index, char* buffer, int size)
{
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (index < 0 || index >= m_nEntries) return;
    size_t n = NameLength(index);
    // A name that does not fit is cut to size - 1 bytes, so the result is always terminated.
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    std::memcpy(buffer, m_ppEntries[index] + kCentralSize, n);
    buffer[n] = 0;
}

// The unpacked size, or -1 for an entry that cannot be extracted: a bad index, a method other than
// stored (0) or deflate (8), or sizes that contradict each other. Callers allocate by this number,
// which is why implausible sizes are refused here.
int KZipArchive::GetEntrySize(int index)
{
    if (index < 0 || index >= m_nEntries) return -1;
    const unsigned char* e = m_ppEntries[index];
    const uint32_t method = Rd16(e + 10);
    const uint64_t packed = Rd32(e + 20), size = Rd32(e + 24);
    if (size > (uint64_t)kMaxEntrySize || packed > m_nArchiveSize) return -1;
    if (method == 0 && packed != size) return -1;
    // Ten packed bytes may claim at most 10 * 1032 + 1024 = 11344 bytes; the added 1024 leaves
    // slack for tiny entries.
    if (method == 8 && size > packed * kMaxDeflateRatio + 1024) return -1;
    if (method != 0 && method != 8) return -1;
    return (int)size;
}

// The entry named exactly so, else the first whose name differs only in case (as in a
// folder, where the exact name wins too).
int KZipArchive::FindEntry(const char* name)
{
    if (!name) return -1;
    const size_t length = std::strlen(name);
    int first = -1;
    for (int i = 0; i < m_nEntries; ++i) {
        const unsigned char* entry = m_ppEntries[i] + kCentralSize;
        if (!EqualNoCase(name, entry, NameLength(i))) continue;
        if (NameLength(i) == length && std::memcmp(name, entry, length) == 0) return i;
        // Only remembered, because an exact match may still come later in the directory.
        if (first < 0) first = i;
    }
    return first;
}

// The buffer's size is not passed, so it must hold at least GetEntrySize(index) bytes. The
// overload with room checks this instead.
int KZipArchive::ExtractEntry(int index, void* buffer)
{
    if (m_pImage) return ExtractEntryFromMemory(index, buffer);
    int size = GetEntrySize(index);
    return size < 0 ? 1 : Extract(index, buffer, (size_t)size);
}

int KZipArchive::ExtractEntry(int index, void* buffer, size_t room)
{
    return Extract(index, buffer, room);
}

int KZipArchive::ExtractEntryFromMemory(int index, void* buffer)
{
    if (!m_pImage) return 1;
    int size = GetEntrySize(index);
    return size < 0 ? 1 : Extract(index, buffer, (size_t)size);
}

// Both sources extract alike: the local header must agree with the directory on method and
// sizes, the data must lie inside the archive, and the entry must yield exactly its size.
int KZipArchive::Extract(int index, void* buffer, size_t room)
{
    if (!buffer || index < 0 || index >= m_nEntries) return 1;
    const int isize = GetEntrySize(index);
    if (isize < 0 || (size_t)isize > room) return 1;
    const size_t size = (size_t)isize;
    const unsigned char* e = m_ppEntries[index];
    const uint32_t method = Rd16(e + 10), flags = Rd16(e + 8);
    const uint32_t packed = Rd32(e + 20);
    const uint64_t localAt = Rd32(e + 42);
    if (flags & 1) return 1;   // encrypted

    unsigned char local[kLocalSize];
    if (!ReadAt(localAt, local, kLocalSize) || Rd32(local) != kSigLocal) return 1;
    // An entry whose local header leaves its sizes at zero, with the real ones after the data,
    // fails here unless the directory's sizes are zero too.
    if (Rd16(local + 8) != method || Rd32(local + 18) != packed || Rd32(local + 22) != (uint32_t)size) return 1;
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the directory's.
    const uint64_t dataAt = localAt + kLocalSize + Rd16(local + 26) + Rd16(local + 28);
    if (dataAt > m_nArchiveSize || packed > m_nArchiveSize - dataAt) return 1;

    if (method == 0) return ReadAt(dataAt, buffer, size) ? 0 : 1;
    if (method != 8) return 1;

    // An empty request could return null, which would look like a lack of memory, so at least one
    // byte is asked for.
    unsigned char* in = (unsigned char*)std::malloc(packed ? packed : 1);
    if (!in) return 1;
    if (!ReadAt(dataAt, in, packed)) {
        std::free(in);
        return 1;
    }
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate data without a zlib header or checksum, as zip
    // entries store it; 15 allows the full 32 KB window.
    if (inflateInit2(&zs, -15) != Z_OK) {
        std::free(in);
        return 1;
    }
    zs.next_in = in;
    zs.avail_in = packed;
    zs.next_out = (Bytef*)buffer;
    zs.avail_out = (uInt)size;
    int ret = inflate(&zs, Z_FINISH);
    bool ok = false;
    if (ret == Z_STREAM_END) {
        ok = zs.total_out == size;
    } else if (zs.avail_out == 0 && zs.total_out == size && ret != Z_DATA_ERROR && ret != Z_MEM_ERROR) {
        // Output full: the entry is good only if the stream has nothing more to give.
        unsigned char probe;
        // Offers one spare byte. If inflate fills it, avail_out drops to 0 and the entry is longer
        // than the directory says, so it is refused.
        zs.next_out = &probe;
        zs.avail_out = 1;
        ret = inflate(&zs, Z_FINISH);
        ok = zs.avail_out == 1 && (ret == Z_STREAM_END || ret == Z_BUF_ERROR);
    }
    inflateEnd(&zs);
    std::free(in);
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// KFile

const char* KFile::m_pszDatafile = nullptr;

KFile::KFile() : m_pFile(nullptr), m_pData(nullptr), m_nLength(0), m_nPos(0) {}

KFile::~KFile()
{
    Close();
}

void KFile::SetDataFile(const char* path)
{
    m_pszDatafile = path;
}
const char* KFile::GetDataFile()
{
    return m_pszDatafile;
}

// Leaves the object as newly constructed, so a failed open can call it at any stage, and a second
// call finds nothing to release.
void KFile::Close()
{
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    delete[] m_pData;
    m_pData = nullptr;
    m_nLength = 0;
    m_nPos = 0;
}

int KFile::Open(const char* path)
{
    Close();
    if (!path) return 0;
    // While a data file is set, a name missing from the archive fails; there is no second try in
    // the file system.
    return m_pszDatafile ? OpenFromArchive(path) : OpenPlain(path);
}

int KFile::OpenPlain(const char* path)
{
    m_pFile = KFileOpenRead(path);
    if (!m_pFile) return 0;
    struct stat st;
    // The size limit keeps the length within an int, with room for the 10 bytes added to the
    // allocation.
    if (fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        st.st_size > (off_t)kMaxFileSize) {
        Close();
        return 0;
    }
    const size_t length = (size_t)st.st_size;
    // An empty file still gets a 10-byte buffer, so m_pData is non-null after every successful
    // open.
    m_pData = new (std::nothrow) unsigned char[length + 10];
    if (!m_pData) {
        Close();
        return 0;
    }
    std::memset(m_pData + length, 0, 10);
    // A file that became shorter since fstat fails here rather than leaving part of the buffer
    // unset.
    if (std::fread(m_pData, 1, length, m_pFile) != length) {
        Close();
        return 0;
    }
    std::fclose(m_pFile);
    m_pFile = nullptr;
    m_nLength = (int)length;
    m_nPos = 0;
    return 1;
}

int KFile::OpenFromArchive(const char* name)
{
    m_pFile = KFileOpenRead(m_pszDatafile);
    if (!m_pFile) return 0;
    KZipArchive zip;
    int index = -1, size = -1;
    if (zip.Open(m_pFile) == 0) {
        index = zip.FindEntry(name);
        // A missing entry has index -1, for which GetEntrySize returns -1; nothing is then
        // allocated and the next test fails.
        size = zip.GetEntrySize(index);
    }
    if (index >= 0 && size >= 0) m_pData = new (std::nothrow) unsigned char[(size_t)size + 10];
    if (!m_pData || zip.ExtractEntry(index, m_pData, (size_t)size) != 0) {
        // The archive only borrows m_pFile, so it lets go of the stream before Close shuts it.
        zip.Close();
        Close();
        return 0;
    }
    std::memset(m_pData + size, 0, 10);
    zip.Close();
    std::fclose(m_pFile);
    m_pFile = nullptr;
    m_nLength = size;
    m_nPos = 0;
    return 1;
}

int KFile::Read(void* dest, int n)
{
    // Compared with the bytes left, so a large n cannot overflow a sum: at position 90 of 100, a
    // request for 11 returns 0 and the position stays at 90.
    if (n < 0 || !m_pData || n > m_nLength - m_nPos) return 0;
    if (n) std::memcpy(dest, m_pData + m_nPos, (size_t)n);
    m_nPos += n;
    return n;
}

// Returns the number of characters stored. An empty line and the end of the data both give 0, so
// callers test IsEnd to tell them apart.
int KFile::ReadString(char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    int n = 0;
    while (n < size - 1 && m_nPos < m_nLength) {
        unsigned char c = m_pData[m_nPos];
        if (c == '\n') {
            ++m_nPos;
            break;
        }
        if (c == '\r') {
            ++m_nPos;
            // CR LF counts as one line end; without this step the LF would be returned as an extra
            // empty line.
            if (m_nPos < m_nLength && m_pData[m_nPos] == '\n') ++m_nPos;
            break;
        }
        buffer[n++] = (char)c;
        ++m_nPos;
    }
    buffer[n] = 0;
    return n;
}

// "/x/lead.wav" gives the folder "/x/", the name "lead" and the extension ".wav".
void KFile::SplitPath(const char* path, char* drive, char* dir, char* name, char* ext)
{
    char work[kSplitPathMax];
    size_t len = path ? std::strlen(path) : 0;
    if (len > kSplitPathMax - 1) len = kSplitPathMax - 1;
    if (len) std::memcpy(work, path, len);
    work[len] = 0;

    if (drive) drive[0] = 0;
    char* dot = std::strrchr(work, '.');
    if (ext) std::strcpy(ext, dot ? dot : "");
    // Cuts the working copy at the dot, after the extension has been copied, so that the name
    // below ends before it.
    if (dot) *dot = 0;
    char* slash = std::strrchr(work, '/');
    if (name) std::strcpy(name, slash ? slash + 1 : work);
    if (dir) {
        size_t d = slash ? (size_t)(slash - work) + 1 : 0;
        std::memcpy(dir, work, d);
        dir[d] = 0;
    }
}

// The entry of the folder that equals name (len bytes) without regard to case, into best (256
// bytes): the first in byte order, so that the choice does not depend on the folder's order.
// The folder is read in pieces through a buffer on the stack (a directory stream would take a
// 32 KB buffer from the allocator for every lookup).
static bool FindEntryNoCase(const char* folder, const char* name, size_t len, char* best)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    best[0] = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        // Zero means the end of the folder and a negative value an error; either way the best
        // match so far decides.
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const struct dirent64* de = (const struct dirent64*)(buffer + at);
            if (de->d_reclen == 0) break;
            at += de->d_reclen;
            // Equal lengths are what let len + 1 bytes be copied; the caller keeps len below 256,
            // the size of best.
            if (std::strlen(de->d_name) == len && EqualNoCase(de->d_name, name) &&
                (!best[0] || std::strcmp(de->d_name, best) < 0))
                std::memcpy(best, de->d_name, len + 1);
        }
    }
    ::close(fd);
    return best[0] != 0;
}

int KFile::FindPathNoCase(const char* path, char* out, int size)
{
    if (!path || !*path || !out || size <= 0) return 0;
    out[0] = 0;
    struct stat st;
    size_t len = std::strlen(path);
    // The whole path is tried as written first. lstat looks at a link itself, so a symbolic link
    // counts as present whatever it points to.
    if (lstat(path, &st) == 0) {
        if (len >= (size_t)size) return 0;
        std::memcpy(out, path, len + 1);
        return 1;
    }
    char result[1024];
    size_t rlen = 0;
    const char* p = path;
    if (*p == '/') {
        result[rlen++] = '/';
        while (*p == '/') ++p;
    }
    result[rlen] = 0;
    while (*p) {
        const char* slash = std::strchr(p, '/');
        size_t clen = slash ? (size_t)(slash - p) : std::strlen(p);
        char comp[256];
        // The 2 spare bytes are for a following '/' and the terminator.
        if (clen >= sizeof comp || rlen + clen + 2 > sizeof result) return 0;
        std::memcpy(comp, p, clen);
        comp[clen] = 0;

        std::memcpy(result + rlen, comp, clen + 1);
        // A component that exists as written is kept, so the folder is searched only when needed:
        // for "/a/Foo/x.TXT" beside an existing "/a/Foo/x.txt", only "/a/Foo" is read.
        if (lstat(result, &st) != 0) {
            // Not there as written: the folder's entry that equals it without regard to case
            // (the first in byte order, so that the choice does not depend on the folder's order).
            result[rlen] = 0;
            char best[256];
            // An empty prefix means a relative path, whose first component is looked up in the
            // current folder.
            if (!FindEntryNoCase(rlen ? result : ".", comp, clen, best)) return 0;
            // The match has the same length as the component, so clen still holds for both
            // strings.
            std::memcpy(result + rlen, best, clen + 1);
        }
        rlen += clen;
        p += clen;
        while (*p == '/') ++p;
        // A separator is added only when another component follows, so repeated slashes shrink to
        // one and trailing ones are dropped.
        if (*p) {
            result[rlen++] = '/';
            result[rlen] = 0;
        }
    }
    if (rlen >= (size_t)size) return 0;
    std::memcpy(out, result, rlen + 1);
    return 1;
}

// Opens without blocking (a FIFO would otherwise wait for a writer) and takes regular files only.
static int OpenRegularFd(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself. Any value but ENOENT keeps
        // KFileOpenReadFd from starting a search that ignores case.
        errno = EISDIR;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was needed only for the open; readers get a normal descriptor.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int KFileOpenReadFd(const char* path)
{
    if (!path || !*path) return -1;
    int fd = OpenRegularFd(path);
    // Only a path that does not exist is searched for again; a refusal such as missing permission
    // is final.
    if (fd >= 0 || errno != ENOENT) return fd;
    char real[1024];
    if (!KFile::FindPathNoCase(path, real, sizeof real)) return -1;
    return OpenRegularFd(real);
}

FILE* KFileOpenRead(const char* path)
{
    const int fd = KFileOpenReadFd(path);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    // A successful fdopen hands the descriptor to the stream, and fclose then closes it; after a
    // failure it has to be closed here.
    if (!f) ::close(fd);
    return f;
}
