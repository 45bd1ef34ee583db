#pragma once
// The one binary format of the engine: a growable byte buffer with a read/write position,
// typed writers and readers, and nested length-prefixed chunks. Every saved object (a CObj:
// patch, box, module, parameter, data container) is written as one chunk, so that a reader
// can check that it consumed exactly the object's bytes and can step over objects it does not
// know or that are shorter or longer than it expects.
//
// Encodings (little-endian): float, int and unsigned 4 bytes; byte 1 byte; string: 1 length
// byte, then the characters without terminator; memory block: int length, then the bytes;
// object: a 4-byte length that counts itself and the object's data (the placeholder 12345678
// while the object is being written), then the data.
//
// Reading never leaves the innermost open chunk (or the data, outside any chunk). A read that
// would, a chunk length below 4 or past its enclosing chunk, and a memory block or string
// longer than the rest of the chunk are reported through Error and stop the object being read:
// every further read inside that chunk yields zeros and CheckMark answers true, until the
// chunk is closed, which moves the position to its end, so the next object reads from its
// own chunk.
#include <cstdint>

class CStorage;
class CMemBlock;

// The serialisable object: patches, boxes, modules, parameters and data containers.
class CObj {
public:
    virtual ~CObj() {}
    virtual void Save(CStorage* storage) {}
    virtual void Load(CStorage* storage) {}
};

constexpr uint32_t kStorageGrowBy = 102400;
constexpr uint32_t kStoragePlaceholder = 12345678;
constexpr int kStorageMaxDepth = 100;
// Largest image a storage holds (lengths are stored as 32-bit ints).
constexpr uint32_t kStorageMaxSize = 0x7fffffffu;

class CStorageBase {
public:
    virtual ~CStorageBase() {}
    virtual int WriteFile(const char* path) = 0;
    virtual int ReadFile(const char* path) = 0;
    virtual void SetBuffer(const void* data, unsigned length) = 0;
    virtual void WriteFloat(const float* value) = 0;
    virtual void WriteInt(const int* value) = 0;
    virtual void WriteUInt(const unsigned* value) = 0;
    virtual void WriteByte(const unsigned char* value) = 0;
    virtual void WriteString(const char* text) = 0;
    virtual void WriteObject(CObj* object) = 0;
    virtual void WriteMemBlock(const CMemBlock* block) = 0;
    virtual void WriteData(const void* data, unsigned length) = 0;
    virtual void ReadFloat(float* value) = 0;
    virtual void ReadInt(int* value) = 0;
    virtual void ReadUInt(unsigned* value) = 0;
    virtual void ReadByte(unsigned char* value) = 0;
    virtual int ReadString(char* buffer, int capacity = 256) = 0;
    virtual bool ReadObject(CObj* object) = 0;
    virtual void ReadMemBlock(CMemBlock* block) = 0;
    virtual void ReadData(void* data, unsigned length) = 0;
    virtual void SkipChunk() = 0;
    virtual void SeekChunkEnd() = 0;
    virtual bool CheckMark() = 0;
    virtual int ExpectString(const char* text) = 0;
    virtual int ExpectInt(int value) = 0;
    virtual void Error(const char* text) = 0;
    virtual void BeginChunk() = 0;
    virtual void EndChunk() = 0;
    virtual unsigned BeginReadChunk() = 0;
    virtual void EndReadChunk() = 0;
};

class CStorage : public CStorageBase {
public:
    // A buffer of 102400 bytes, position 0, depth 0, parameter index and machine counter -1.
    CStorage();
    ~CStorage() override;

    // Writes the bytes from 0 to the position to the file, replacing it atomically (a
    // temporary file in the same folder, renamed over it). 1 and depth 0 on success; else
    // "Unable To Write File: %s" and 0.
    int WriteFile(const char* path) override;
    // Replaces the buffer by the whole file; position 0, depth 0, 1. On failure ("Unable To
    // Read File: %s", "unable to read entire file") 0, and the buffer is left as it was.
    int ReadFile(const char* path) override;
    // Replaces the buffer by a copy of the data; position 0, depth 0.
    void SetBuffer(const void* data, unsigned length) override;

    void WriteFloat(const float* value) override;
    void WriteInt(const int* value) override;
    void WriteUInt(const unsigned* value) override;
    void WriteByte(const unsigned char* value) override;
    // Length byte, then the characters; texts of 256 characters or more are cut to 255.
    void WriteString(const char* text) override;
    // BeginChunk, the object's Save, EndChunk.
    void WriteObject(CObj* object) override;
    // The block's size as int, then its bytes.
    void WriteMemBlock(const CMemBlock* block) override;
    void WriteData(const void* data, unsigned length) override;

    // Each reader fills the destination, or zero when the read fails.
    void ReadFloat(float* value) override;
    void ReadInt(int* value) override;
    void ReadUInt(unsigned* value) override;
    void ReadByte(unsigned char* value) override;
    // Reads a string into a buffer of capacity bytes (256 holds every string): the whole
    // stored length is consumed, at most capacity - 1 characters are kept, and the text is
    // terminated. Returns the characters kept (0 and an empty text when the read fails).
    int ReadString(char* buffer, int capacity = 256) override;
    // BeginReadChunk, the object's Load, EndReadChunk. A chunk with a bad header is not handed
    // to the object, which keeps its state. True when the object was read without an error.
    bool ReadObject(CObj* object) override;
    // Reads the length and the bytes. A block that holds data receives at most its size (a
    // longer stored block is reported, the rest skipped); an empty block receives a new block
    // of the stored length.
    void ReadMemBlock(CMemBlock* block) override;
    void ReadData(void* data, unsigned length) override;
    // Reads a chunk header and moves to that chunk's end, closing it.
    void SkipChunk() override;
    // Moves to the end of the innermost open chunk (the end of the data outside any chunk).
    void SeekChunkEnd() override;
    // True at the end of the innermost chunk (or of the data) and after a failed read; false
    // before it.
    bool CheckMark() override;
    // Reads a string and compares it with the text (0 = equal).
    int ExpectString(const char* text) override;
    // Reads an int and returns it minus the value (0 = equal), saturated to the int range.
    int ExpectInt(int value) override;
    // Keeps the text as the last error, sets m_bError, prints it to the debug output.
    void Error(const char* text) override;
    void BeginChunk() override;
    void EndChunk() override;
    // Opens a chunk: reads its length and returns it (0 when the header is bad).
    unsigned BeginReadChunk() override;
    // Closes the innermost chunk; when the position is not at its end, reports "Error Reading
    // Object: ..." and moves there.
    void EndReadChunk() override;

    // Grows the buffer when needed and copies n bytes at the position.
    void WriteBytes(const void* data, uint64_t n);
    // Copies n bytes from the position; on a read past the innermost chunk (or the data)
    // reports "Storage Error: Out of Bounds: ...", zeroes the destination and stops the object.
    bool ReadBytes(void* data, uint64_t n);
    // Steps over n bytes with the same bound as ReadBytes.
    bool SkipBytes(uint64_t n);
    // Position 0, depth 0, marks cleared, failure state cleared; reads see what was written.
    void Rewind();

    // True while reads inside the current object fail (after a bad length, size or read).
    bool ReadFailed() const { return m_iFailDepth >= 0; }
    // Bytes that reads may still take from the position (within the innermost chunk).
    uint64_t Remaining() const;

    unsigned char* m_pBuffer;   // the bytes (owned)
    uint64_t m_nPos;   // read/write position
    char m_szError[1024];   // last error text
    int m_bError;   // set by any error
    uint32_t m_nSize;   // buffer size (capacity when writing, data length when read)
    uint32_t m_nGrowBy;   // 102400
    uint32_t m_nChunkStart[kStorageMaxDepth];   // start positions of the open chunks
    uint32_t m_nChunkSize[kStorageMaxDepth];   // their sizes (when reading)
    uint32_t m_nDepth;   // open chunks
    // Error context, set by the objects while they save or load.
    const char* m_pszMachine;   // module type name
    const char* m_pszParam;   // parameter name
    int m_iVersion;   // module version
    int m_iParamCount;
    int m_iParamIndex;   // -1 per module, incremented by each parameter
    int m_iMachineCount;   // incremented by each module (-1 initially)
    uint8_t m_bWritten;   // set by every write
    uint8_t m_bRead;   // set by every read

private:
    uint64_t ReadLimit() const;
    void Fail();
    // True when n more bytes lie within the chunk being read; else reports it and fails.
    bool CheckReadBounds(uint64_t n);
    // The opening of EndChunk and EndReadChunk: a chunk lost to the nesting limit is only
    // counted off, a close without an open is reported; true when a chunk is to be closed.
    bool ClosesChunk();
    // The four little-endian bytes of ReadFloat, ReadInt and ReadUInt into word (0 on
    // failure); false, with nothing read but the mark, when target is null.
    bool ReadWord(const void* target, uint32_t* word);
    bool Grow(uint64_t needed);
    void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* MachineName() const;
    const char* ParamName() const;

    uint64_t m_nDataEnd;   // end of the readable data (highest position written, or the data length)
    int m_iFailDepth;   // depth at which reads started failing, -1 when they do not
    uint32_t m_nLostChunks;   // chunks opened beyond the nesting limit, still to be closed
    bool m_bWriteFailed;   // a write could not grow the buffer; later writes are dropped

    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;
};
