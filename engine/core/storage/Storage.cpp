/*
 * Serialises values into one growing byte buffer and reads them back, both through the single
 * position m_nPos, with 32-bit values stored low byte first. Objects are nested chunks that start
 * with their own length; writing and reading share one stack of chunk starts and sizes, so a begin
 * needs its matching end even after an error. Values are written through WriteBytes, which grows
 * the buffer, and read through ReadBytes or SkipBytes, which stop at the end of the innermost open
 * chunk. A failed read stops the object it happened in until EndReadChunk leaves it; a failed
 * write blocks further writes until Rewind.
 */
#include "Storage.h"

#include "AtomicFile.h"
#include "Memory.h"
#include "MsgBox.h"
#include "StorageLayout.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// The shells read a storage block through StorageLayout.h: its fields must sit where that
// layout says.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CStorage, m_pBuffer) == offsetof(KStorageLayout, m_pBuffer), "storage layout");
static_assert(offsetof(CStorage, m_nPos) == offsetof(KStorageLayout, m_nPos), "storage layout");
static_assert(offsetof(CStorage, m_szError) == offsetof(KStorageLayout, m_szError), "storage layout");
static_assert(offsetof(CStorage, m_bError) == offsetof(KStorageLayout, m_bError), "storage layout");
static_assert(offsetof(CStorage, m_nSize) == offsetof(KStorageLayout, m_nSize), "storage layout");
#pragma GCC diagnostic pop

namespace {

// Shifts fix the byte order whatever the host uses: 0x11223344 is stored as 44 33 22 11.
inline void PutLE32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v);
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

inline uint32_t GetLE32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Values shown in the %d fields of the error texts.
inline int ShowInt(uint64_t v)
{
    // Larger values are capped, so that a huge position or size does not show up as a negative
    // number.
    return v > (uint64_t)INT_MAX ? INT_MAX : (int)v;
}

}   // namespace

CStorage::CStorage()
    : m_pBuffer(new (std::nothrow) unsigned char[kStorageGrowBy]), m_nPos(0), m_bError(0), m_nSize(kStorageGrowBy),
      m_nGrowBy(kStorageGrowBy), m_nDepth(0), m_pszMachine(nullptr), m_pszParam(nullptr), m_iVersion(0),
      m_iParamCount(0), m_iParamIndex(-1), m_iMachineCount(-1), m_bWritten(0), m_bRead(0), m_nDataEnd(0),
      m_iFailDepth(-1), m_nLostChunks(0), m_bWriteFailed(false)
{
    // With a size of 0 the first write goes to Grow, which tries the allocation again.
    if (!m_pBuffer) m_nSize = 0;
    m_szError[0] = 0;
    std::memset(m_nChunkStart, 0, sizeof m_nChunkStart);
    std::memset(m_nChunkSize, 0, sizeof m_nChunkSize);
}

CStorage::~CStorage()
{
    delete[] m_pBuffer;
}

// ---------------------------------------------------------------------------------------
// Errors

const char* CStorage::MachineName() const
{
    return (m_iMachineCount < 0 || !m_pszMachine) ? "NULL" : m_pszMachine;
}

const char* CStorage::ParamName() const
{
    return (m_iParamIndex < 0 || !m_pszParam) ? "NULL" : m_pszParam;
}

void CStorage::Error(const char* text)
{
    // The newest message replaces the one before it, cut to fit. Text goes through "%s" so that
    // percent signs in it are not taken as format fields.
    std::snprintf(m_szError, sizeof m_szError, "%s", text ? text : "");
    m_bError = 1;
    DebugPrint("%s\n", m_szError);
}

void CStorage::ReportError(const char* format, ...)
{
    // Formatted in a local buffer first, so an argument may itself point into m_szError.
    char text[sizeof m_szError];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    Error(text);
}

void CStorage::Fail()
{
    // Only the first failure is recorded. Nested chunks begun while the object is stopped may fail
    // again at a greater depth, and closing those must not lift the stop on the outer one.
    if (m_iFailDepth < 0) m_iFailDepth = (int)m_nDepth;
}

// ---------------------------------------------------------------------------------------
// Positions and bounds

uint64_t CStorage::ReadLimit() const
{
    // Outside any chunk the limit is the end of the data. Inside one it is the chunk's end, summed
    // in 64 bits so that it cannot wrap and capped at the data present.
    if (m_nDepth == 0) return m_nDataEnd;
    uint64_t end = uint64_t(m_nChunkStart[m_nDepth - 1]) + m_nChunkSize[m_nDepth - 1];
    return end < m_nDataEnd ? end : m_nDataEnd;
}

uint64_t CStorage::Remaining() const
{
    uint64_t limit = ReadLimit();
    return m_nPos < limit ? limit - m_nPos : 0;
}

void CStorage::Rewind()
{
    // The buffer and m_nDataEnd stay, so what was just written can be read back. The error text
    // and m_bError stay as well.
    m_nPos = 0;
    m_nDepth = m_nLostChunks = 0;
    m_bRead = m_bWritten = 0;
    m_iFailDepth = -1;
    m_bWriteFailed = false;
}

// ---------------------------------------------------------------------------------------
// Raw bytes

bool CStorage::Grow(uint64_t n)
{
    uint64_t need = m_nPos + n;
    // At least the old size plus the write plus one step, and at least double the old size,
    // so that a long run of writes copies the buffer a logarithmic number of times.
    uint64_t minSize = n + uint64_t(m_nSize) + m_nGrowBy;
    // The cap can bring minSize below what the write needs, which is why the next line compares
    // them again and refuses.
    if (minSize > kStorageMaxSize) minSize = kStorageMaxSize;
    if (need > minSize) return false;
    // With 1000 bytes, a step of 100 and a write of 50, minSize is 1150 and doubling wins with
    // 2000. A write of 3000 gives a minSize of 4100, which then wins over 2000.
    uint64_t newSize = 2 * uint64_t(m_nSize);
    if (newSize > kStorageMaxSize) newSize = kStorageMaxSize;
    if (newSize < minSize) newSize = minSize;
    unsigned char* buffer = new (std::nothrow) unsigned char[newSize];
    if (!buffer && newSize > minSize) {   // the doubled size may not fit where the step does
        newSize = minSize;
        buffer = new (std::nothrow) unsigned char[newSize];
    }
    if (!buffer) return false;
    // The old buffer is deleted only after the new one exists, so a failed allocation leaves the
    // contents untouched. Bytes beyond m_nDataEnd carry nothing and are not copied.
    if (m_pBuffer && m_nDataEnd) std::memcpy(buffer, m_pBuffer, m_nDataEnd);
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_nSize = (uint32_t)newSize;
    return true;
}

void CStorage::WriteBytes(const void* data, uint64_t n)
{
    m_bWritten = 1;
    // After one failed write all later ones are dropped. A smaller one might still fit, and would
    // then leave a gap in the middle of the image.
    if (n == 0 || m_bWriteFailed) return;
    if (m_nPos + n > m_nSize && !Grow(n)) {
        m_bWriteFailed = true;
        ReportError("Storage Error: Out of Memory:\nMachine: %s, Version: %d, Params: %d\n"
                    "Param: %s, Index: %d\nChunkIndex (%d) + Size (%d) > ChunkSize (%d)",
                    MachineName(), m_iVersion, m_iParamCount, ParamName(), m_iParamIndex, ShowInt(m_nPos), ShowInt(n),
                    ShowInt(m_nSize));
        return;
    }
    if (data)
        std::memcpy(m_pBuffer + m_nPos, data, n);
    else
        std::memset(m_pBuffer + m_nPos, 0, n);
    m_nPos += n;
    // Overwriting earlier bytes does not shorten the data; the end only moves forward.
    if (m_nPos > m_nDataEnd) m_nDataEnd = m_nPos;
}

bool CStorage::CheckReadBounds(uint64_t n)
{
    uint64_t limit = ReadLimit();
    // Comparing against the difference avoids an overflow in position plus n, and the first test
    // keeps that difference from wrapping. At position 10 with limit 12, a read of 4 fails because
    // only 2 bytes are left.
    if (m_nPos <= limit && n <= limit - m_nPos) return true;
    ReportError("Storage Error: Out of Bounds:\nMachine: %s, Version: %d, Params: %d\n"
                "Param: %s, Index: %d\nChunkIndex (%d) + Size (%d) > ChunkSize (%d)",
                MachineName(), m_iVersion, m_iParamCount, ParamName(), m_iParamIndex, ShowInt(m_nPos), ShowInt(n),
                ShowInt(limit));
    Fail();
    return false;
}

bool CStorage::ReadBytes(void* data, uint64_t n)
{
    m_bRead = 1;
    if (n == 0) return true;
    // A read is all or nothing: on failure the destination is zeroed and the position stays, so
    // callers see zeros and not stale memory.
    if (ReadFailed() || !CheckReadBounds(n)) {
        if (data) std::memset(data, 0, n);
        return false;
    }
    // A null destination passes the bounds check but does not move the position; SkipBytes is the
    // call that does.
    if (!data) return true;
    std::memcpy(data, m_pBuffer + m_nPos, n);
    m_nPos += n;
    return true;
}

bool CStorage::SkipBytes(uint64_t n)
{
    m_bRead = 1;
    if (n == 0) return true;
    if (ReadFailed() || !CheckReadBounds(n)) return false;
    m_nPos += n;
    return true;
}

// ---------------------------------------------------------------------------------------
// Files and buffers

int CStorage::WriteFile(const char* path)
{
    if (!path || !*path) {
        ReportError("Unable To Write File: %s", path ? path : "");
        return 0;
    }
    // The file ends at the current position, not at the end of the data, so a storage that has
    // just been rewound writes an empty file.
    uint64_t length = m_nPos <= m_nDataEnd ? m_nPos : m_nDataEnd;
    // The file is replaced atomically: a failed or partial write leaves the old file intact.
    KAtomicFile file;
    if (!file.Open(path) || !file.Write(m_pBuffer, (size_t)length) || !file.Commit()) {
        ReportError("Unable To Write File: %s", path);
        return 0;
    }
    m_nDepth = 0;
    return 1;
}

int CStorage::ReadFile(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        ReportError("Unable To Read File: %s", path ? path : "");
        return 0;
    }
    struct stat st;
    // The size has to be known before reading, which holds for regular files only. Checking the
    // range here also makes the later casts to 32 bits lossless.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        (uint64_t)st.st_size > kStorageMaxSize) {
        std::fclose(f);
        ReportError("Unable To Read File: %s", path);
        return 0;
    }
    size_t size = (size_t)st.st_size;
    unsigned char* buffer = new (std::nothrow) unsigned char[size ? size : 1];
    if (!buffer) {
        std::fclose(f);
        ReportError("Unable To Read File: %s", path);
        return 0;
    }
    size_t got = size ? std::fread(buffer, 1, size, f) : 0;
    std::fclose(f);
    // Until this check passes the old buffer is still in place, so every failed read of a file
    // leaves the storage as it was.
    if (got != size) {
        delete[] buffer;
        Error("unable to read entire file");
        return 0;
    }
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_nSize = (uint32_t)size;
    m_nDataEnd = size;
    Rewind();
    return 1;
}

void CStorage::SetBuffer(const void* data, unsigned length)
{
    unsigned char* buffer = nullptr;
    // A null pointer is accepted for an empty buffer only. The data must not point into this
    // storage's own buffer, which is deleted before the copy is made.
    bool ok = length <= kStorageMaxSize && (data || length == 0);
    if (ok) {
        buffer = new (std::nothrow) unsigned char[length ? length : 1];
        ok = buffer != nullptr;
    }
    delete[] m_pBuffer;
    if (!ok) {
        // Never read stale data as if it were the new image: the storage becomes empty.
        m_pBuffer = nullptr;
        m_nSize = 0;
        m_nDataEnd = 0;
        Rewind();
        ReportError("Storage Error: Unable To Take Buffer of %u Bytes", length);
        return;
    }
    if (length) std::memcpy(buffer, data, length);
    m_pBuffer = buffer;
    m_nSize = length;
    m_nDataEnd = length;
    Rewind();
}

// ---------------------------------------------------------------------------------------
// Writers

void CStorage::WriteFloat(const float* value)
{
    uint32_t u = 0;
    // The bit pattern is copied, not converted: 1.0 is stored as 00 00 80 3F. A null pointer
    // writes zero, so the fields that follow keep their places.
    if (value) std::memcpy(&u, value, sizeof u);
    unsigned char b[4];
    PutLE32(b, u);
    WriteBytes(b, 4);
}

void CStorage::WriteInt(const int* value)
{
    unsigned char b[4];
    PutLE32(b, value ? (uint32_t)*value : 0u);
    WriteBytes(b, 4);
}

void CStorage::WriteUInt(const unsigned* value)
{
    unsigned char b[4];
    PutLE32(b, value ? *value : 0u);
    WriteBytes(b, 4);
}

void CStorage::WriteByte(const unsigned char* value)
{
    unsigned char b = value ? *value : 0;
    WriteBytes(&b, 1);
}

void CStorage::WriteString(const char* text)
{
    // The length byte and the characters always agree: longer texts are cut to 255.
    size_t len = text ? std::strlen(text) : 0;
    if (len > 255) len = 255;
    unsigned char b = (unsigned char)len;
    // No terminator is stored: "abc" takes four bytes, the length 3 and the characters. A null
    // text is stored like an empty one.
    WriteBytes(&b, 1);
    WriteBytes(text, len);
}

void CStorage::WriteObject(CObj* object)
{
    // A null object still produces a chunk, of just its 4 length bytes, so the reader finds one in
    // its place.
    BeginChunk();
    if (object) object->Save(this);
    EndChunk();
}

void CStorage::WriteMemBlock(const CMemBlock* block)
{
    uint32_t n = (block && block->m_pData) ? block->m_nSize : 0;
    if (n > kStorageMaxSize) {
        ReportError("Storage Error: Memory Block Too Large (%u)", n);
        // The length becomes 0 and no bytes follow, so the stored length still matches the data
        // and the next field stays readable.
        n = 0;
    }
    unsigned char b[4];
    PutLE32(b, n);
    WriteBytes(b, 4);
    if (n) WriteBytes(block->m_pData, n);
}

void CStorage::WriteData(const void* data, unsigned length)
{
    // No length is stored, so the reader must ask for the same number of bytes. Null data writes
    // zeros.
    WriteBytes(data, length);
}

void CStorage::BeginChunk()
{
    if (m_nDepth >= (uint32_t)kStorageMaxDepth) {
        // Chunks beyond the depth limit get no stack entry, only a count, so that their ends do
        // not close an outer chunk by mistake. Their length field is written all the same.
        ++m_nLostChunks;
        ReportError("Storage Error: More Than %d Nested Objects", kStorageMaxDepth);
    } else {
        m_nChunkStart[m_nDepth] = (uint32_t)m_nPos;
        m_nChunkSize[m_nDepth] = 0;
        ++m_nDepth;
    }
    unsigned char b[4];
    PutLE32(b, kStoragePlaceholder);
    WriteBytes(b, 4);
}

bool CStorage::ClosesChunk()
{
    // Uncounted levels are always the innermost ones, so they are used up before the stack is
    // popped.
    if (m_nLostChunks) {
        --m_nLostChunks;
        return false;
    }
    if (m_nDepth == 0) {
        Error("Storage Error: Object Closed Without Being Opened");
        return false;
    }
    return true;
}

void CStorage::EndChunk()
{
    if (!ClosesChunk()) return;
    // The entry is popped before the checks below, so the nesting stays balanced even when the
    // length cannot be patched.
    uint64_t start = m_nChunkStart[--m_nDepth];
    if (m_bWriteFailed || start + 4 > m_nDataEnd || m_nPos < start + 4) return;
    // The length includes its own 4 bytes: a chunk begun at 100 with 10 bytes of content ends at
    // 114 and gets 14.
    PutLE32(m_pBuffer + start, (uint32_t)(m_nPos - start));
}

// ---------------------------------------------------------------------------------------
// Readers

bool CStorage::ReadWord(const void* target, uint32_t* word)
{
    // False means only that there is no target, and the position then stays. A failed read returns
    // true with a zero word, so the caller's variable is set to 0.
    if (!target) {
        m_bRead = 1;
        return false;
    }
    unsigned char b[4];
    ReadBytes(b, 4);   // zeroed on failure
    *word = GetLE32(b);
    return true;
}

void CStorage::ReadFloat(float* value)
{
    uint32_t u;
    if (ReadWord(value, &u)) std::memcpy(value, &u, sizeof u);
}

void CStorage::ReadInt(int* value)
{
    uint32_t u;
    if (ReadWord(value, &u)) *value = (int)u;
}

void CStorage::ReadUInt(unsigned* value)
{
    uint32_t u;
    if (ReadWord(value, &u)) *value = u;
}

void CStorage::ReadByte(unsigned char* value)
{
    ReadBytes(value, 1);
}

int CStorage::ReadString(char* buffer, int capacity)
{
    unsigned char len = 0;
    bool hasBuffer = buffer && capacity > 0;
    if (hasBuffer) buffer[0] = 0;
    if (!ReadBytes(&len, 1)) return 0;
    // The whole length is checked before anything is copied, so a cut-off string gives an empty
    // result and not a partial one. A return of 0 can also mean an empty string.
    if (len > Remaining()) {
        SkipBytes(len);   // reports the overrun and stops the object
        return 0;
    }
    if (!hasBuffer) {
        SkipBytes(len);
        return 0;
    }
    // One place is kept for the terminator. A stored length of 10 with a capacity of 8 keeps 7
    // characters and skips 3, so the next field is read from the right place.
    int keep = len < capacity - 1 ? len : capacity - 1;
    ReadBytes(buffer, (uint64_t)keep);
    SkipBytes((uint64_t)(len - keep));
    buffer[keep] = 0;
    return keep;
}

bool CStorage::ReadObject(CObj* object)
{
    unsigned size = BeginReadChunk();
    bool ok = size != 0 && !ReadFailed();
    if (ok) {
        if (object)
            object->Load(this);
        else
            SeekChunkEnd();
        // Loading succeeds only if it used the chunk exactly. This must be tested before
        // EndReadChunk, which corrects the position and makes the enclosing chunk's limit the
        // current one.
        ok = !ReadFailed() && m_nPos == ReadLimit();
    }
    EndReadChunk();
    return ok;
}

void CStorage::ReadMemBlock(CMemBlock* block)
{
    int stored = 0;
    ReadInt(&stored);
    if (ReadFailed()) return;
    // The length is read as signed, so stored values above INT_MAX turn negative and are refused
    // here.
    if (stored < 0 || (uint64_t)stored > Remaining()) {
        ReportError("Storage Error: Bad Memory Block Length:\nMachine: %s, Version: %d, Params: %d\n"
                    "Param: %s, Index: %d\nChunkIndex (%d) + Size (%d) > ChunkSize (%d)",
                    MachineName(), m_iVersion, m_iParamCount, ParamName(), m_iParamIndex, ShowInt(m_nPos), stored,
                    ShowInt(ReadLimit()));
        Fail();
        return;
    }
    uint32_t n = (uint32_t)stored;
    if (!block) {
        SkipBytes(n);
        return;
    }
    if (block->m_pData) {
        // A block that holds data receives at most its own size.
        uint32_t take = n < block->m_nSize ? n : block->m_nSize;
        block->Validate();
        ReadBytes(block->m_pData, take);
        // With 100 bytes stored and a block of 60, 60 are read and 40 skipped. The mismatch is
        // reported but does not stop the object, since the position is right for the next field.
        SkipBytes(n - take);
        if (n > block->m_nSize)
            ReportError("Storage Error: Memory Block Too Long:\nMachine: %s, Version: %d, Params: %d\n"
                        "Param: %s, Index: %d\nStored Size (%u) > Block Size (%u)",
                        MachineName(), m_iVersion, m_iParamCount, ParamName(), m_iParamIndex, n, block->m_nSize);
        return;
    }
    if (n == 0) return;
    // The data goes into a temporary block first, so the caller's block stays empty unless the
    // read completes.
    CMemBlock loaded(n);
    if (!loaded.m_pData) {
        ReportError("Storage Error: Out of Memory For Block of %u Bytes", n);
        SkipBytes(n);
        return;
    }
    if (ReadBytes(loaded.m_pData, n)) block->TakeOver(loaded);
}

void CStorage::ReadData(void* data, unsigned length)
{
    ReadBytes(data, length);
}

unsigned CStorage::BeginReadChunk()
{
    m_bRead = 1;
    if (m_nDepth >= (uint32_t)kStorageMaxDepth) {
        if (!ReadFailed()) ReportError("Storage Error: More Than %d Nested Objects", kStorageMaxDepth);
        Fail();
        // Counted even though nothing is pushed, so the caller calls EndReadChunk in every case,
        // whatever size is returned.
        ++m_nLostChunks;
        return 0;
    }
    uint64_t start = m_nPos;
    uint32_t size = 0;
    if (!ReadFailed()) {
        unsigned char b[4];
        if (ReadBytes(b, 4)) {
            size = GetLE32(b);
            // This chunk is not pushed yet, so the limit is that of the enclosing one. For a chunk
            // at 20 inside one that ends at 60, a size of 40 just fits and 41 is refused.
            uint64_t limit = ReadLimit();
            // A chunk counts its own 4 length bytes and ends within the enclosing one.
            if (size < 4 || start + size > limit) {
                ReportError("Storage Error: Bad Object Size:\nMachine: %s, Version: %d, Params: %d\n"
                            "Param: %s, Index: %d\nChunkIndex (%d) + Size (%u) > ChunkSize (%d)",
                            MachineName(), m_iVersion, m_iParamCount, ParamName(), m_iParamIndex, ShowInt(start), size,
                            ShowInt(limit));
                // The failure is recorded at the enclosing object's depth. A bad length leaves no
                // way to find the next sibling, so closing this chunk alone must not resume
                // reading.
                Fail();
                size = 0;
            }
        }
    }
    if (size == 0) {
        // A stand-in chunk that ends where it starts, so that the matching EndReadChunk pops
        // it without moving; the enclosing object stays stopped.
        m_nChunkStart[m_nDepth] = (uint32_t)m_nPos;
        m_nChunkSize[m_nDepth] = 0;
    } else {
        m_nChunkStart[m_nDepth] = (uint32_t)start;
        m_nChunkSize[m_nDepth] = size;
    }
    ++m_nDepth;
    return size;
}

void CStorage::EndReadChunk()
{
    if (!ClosesChunk()) return;
    --m_nDepth;
    uint64_t end = uint64_t(m_nChunkStart[m_nDepth]) + m_nChunkSize[m_nDepth];
    if (end > m_nDataEnd) end = m_nDataEnd;
    // The position is corrected both ways, so an object that read too little does not disturb what
    // follows: a chunk at 50 of size 30 that was left at 62 continues at 80.
    if (m_nPos != end) {
        ReportError("Error Reading Object: Chunkindex: %d, Chunkpos: %d\nMachine: %s, Version: %d, "
                    "Params: %d\nParam: %s, Index: %d\nCorrecting!",
                    ShowInt(m_nPos), ShowInt(end), MachineName(), m_iVersion, m_iParamCount, ParamName(),
                    m_iParamIndex);
        m_nPos = end;
    }
    // A failure at depth 2 is lifted when the depth drops to 1, where the position is known again.
    // One at depth 0 stays until Rewind.
    if (m_iFailDepth >= 0 && (int)m_nDepth < m_iFailDepth) m_iFailDepth = -1;
}

void CStorage::SkipChunk()
{
    // A chunk of size 0 is a refused one, which has no end to move to; it is still closed below.
    if (BeginReadChunk() != 0 && !ReadFailed()) SeekChunkEnd();
    EndReadChunk();
}

void CStorage::SeekChunkEnd()
{
    // A chunk beyond the depth limit has no entry of its own, so ReadLimit would give the end of
    // an outer chunk and the move would skip too much.
    if (m_nLostChunks) return;
    m_nPos = ReadLimit();
}

bool CStorage::CheckMark()
{
    // A stopped object counts as being at its end, so that a loop reading until the mark
    // terminates after a failure.
    if (ReadFailed()) return true;
    uint64_t limit = ReadLimit();
    if (m_nPos < limit) return false;
    if (m_nPos > limit) Error("CStorage, CheckMark() error: read too far");
    return true;
}

int CStorage::ExpectString(const char* text)
{
    // Room for the longest stored string, 255 characters and the terminator, so the comparison
    // never sees a cut text. The result is 0 on a match, and a failed read compares as "".
    char buffer[256];
    ReadString(buffer, sizeof buffer);
    return std::strcmp(buffer, text ? text : "");
}

int CStorage::ExpectInt(int value)
{
    int stored = 0;
    ReadInt(&stored);
    // The difference is taken in 64 bits and clamped, so its sign stays right: a stored INT_MAX
    // against -1 gives INT_MAX, not a negative number. A failed read compares as 0.
    long long d = (long long)stored - value;
    if (d > INT_MAX) return INT_MAX;
    if (d < INT_MIN) return INT_MIN;
    return (int)d;
}
