/*
 * Checks the binary format that CStorage writes and how it recovers from damaged data. WriteObject
 * wraps whatever an object's Save writes in a chunk that starts with its length, and ReadObject
 * runs Load inside the bounds of that chunk. Small CObj types defined here supply the contents,
 * either written by the storage itself or laid out byte by byte with Image. Reads go mostly
 * through RecordingStorage, whose collected error texts are compared along with the position, the
 * nesting depth and the error flag. The recurring rule is that damage in one object must not
 * disturb the object that follows it.
 */
#include "ImageBuilder.h"
#include "Memory.h"
#include "Storage.h"
#include "TestSupport.h"

#include <climits>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using testimage::Image;
using testimage::RecordingStorage;
using Bytes = std::vector<uint8_t>;

namespace {

// Takes 8 bytes when stored: the 4-byte chunk length and the value. The tests below count on that
// size.
struct IntObj : CObj {
    int v = 0;
    explicit IntObj(int value = 0) : v(value) {}
    void Save(CStorage* s) override { s->WriteInt(&v); }
    void Load(CStorage* s) override { s->ReadInt(&v); }
};

// Reads a list of IntObj children until the end of its chunk.
struct ListObj : CObj {
    std::vector<int> values;
    // Caps the loop in Load, so a reader whose end mark never comes fails the test instead of
    // hanging it.
    int objectsTried = 0;
    void Save(CStorage* s) override
    {
        // No count is stored in front of the children, so Load has to rely on CheckMark to know
        // where the list ends.
        for (int v : values) {
            IntObj o(v);
            s->WriteObject(&o);
        }
    }
    void Load(CStorage* s) override
    {
        // Load replaces the old values. BadRootChunkReadsNothing depends on this: values that
        // survive prove that Load was not called.
        values.clear();
        while (!s->CheckMark() && objectsTried < 1000) {
            ++objectsTried;
            IntObj o(-1);
            // Only a child that was read without error is kept, so a damaged one leaves no -1 in
            // the list.
            if (s->ReadObject(&o)) values.push_back(o.v);
        }
    }
};

// Reads lists at the top level until the data ends.
std::vector<std::vector<int>> ReadLists(CStorage& s)
{
    std::vector<std::vector<int>> out;
    for (int guard = 0; !s.CheckMark() && guard < 100; ++guard) {
        ListObj l;
        // The result is ignored on purpose: a list that fails halfway still adds the values it
        // read before the damage.
        s.ReadObject(&l);
        out.push_back(l.values);
    }
    return out;
}

// A chain of objects nested depth deep, each holding its depth.
struct Nest : CObj {
    // seen stays -1 until Load runs, which tells a level that was reached from one that was not.
    int depth, seen = -1;
    explicit Nest(int d) : depth(d) {}
    void Save(CStorage* s) override
    {
        s->WriteInt(&depth);
        if (depth > 1) {
            Nest inner(depth - 1);
            s->WriteObject(&inner);
        }
    }
    void Load(CStorage* s) override
    {
        s->ReadInt(&seen);
        // Recursion follows the data and not the depth member: a level is entered only while its
        // parent's chunk still holds bytes.
        if (!s->CheckMark()) {
            Nest inner(depth - 1);
            s->ReadObject(&inner);
        }
    }
};

// Returns just the bytes up to the write position, since the buffer behind them is larger. They
// are copied out before the storage is destroyed.
Bytes Write(const std::function<void(CStorage&)>& f)
{
    CStorage s;
    f(s);
    return Bytes(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

}   // namespace

TEST(Storage, ByteLayouts)
{
    struct Case {
        const char* name;
        std::function<void(CStorage&)> write;
        Bytes expected;
    };
    IntObj one(0x2a);
    CObj empty;
    ListObj nested;
    nested.values = {1, 2};
    std::string longText(300, 'x');
    CMemBlock block(3);
    std::memcpy(block.m_pData, "abc", 3);
    // Numbers are stored low byte first, so 1.0f (0x3f800000) becomes 0, 0, 0x80, 0x3f. A chunk
    // length counts its own four bytes, which makes an empty object 4, whereas the length of a
    // memory block or a string counts the contents alone. A string's length is a single byte,
    // hence the cut at 255.
    const Case cases[] = {
        {"object with one int", [&](CStorage& s) { s.WriteObject(&one); }, {8, 0, 0, 0, 0x2a, 0, 0, 0}},
        {"string Out", [](CStorage& s) { s.WriteString("Out"); }, {3, 'O', 'u', 't'}},
        {"empty object", [&](CStorage& s) { s.WriteObject(&empty); }, {4, 0, 0, 0}},
        {"float, int, unsigned, byte",
         [](CStorage& s) {
             float f = 1.0f;
             int i = -2;
             unsigned u = 0x01020304;
             unsigned char b = 0xab;
             s.WriteFloat(&f);
             s.WriteInt(&i);
             s.WriteUInt(&u);
             s.WriteByte(&b);
         },
         {0, 0, 0x80, 0x3f, 0xfe, 0xff, 0xff, 0xff, 4, 3, 2, 1, 0xab}},
        {"memory block", [&](CStorage& s) { s.WriteMemBlock(&block); }, {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"nested chunks", [&](CStorage& s) { s.WriteObject(&nested); },
         Image().begin().begin().i32(1).end().begin().i32(2).end().end().bytes},
        {"texts are cut to 255", [&](CStorage& s) { s.WriteString(longText.c_str()); },
         Image().str(std::string(255, 'x')).bytes},
    };
    for (const auto& c : cases) EXPECT_EQ(Write(c.write), c.expected) << c.name;
    // The nested image literally: outer 20 bytes, two 8-byte children.
    EXPECT_EQ(Write([&](CStorage& s) { s.WriteObject(&nested); }),
              (Bytes{20, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(Storage, OpenChunksHoldThePlaceholder)
{
    // While an object is written, its length word and those of its parents read 12345678.
    struct Peek : CObj {
        std::vector<uint32_t> seen;
        void Save(CStorage* s) override
        {
            // m_nChunkStart holds, for each open level, the offset of its length word in the
            // buffer. Peek runs at depth 2, so it records the outer object's word first and then
            // its own.
            for (uint32_t d = 0; d < s->m_nDepth; ++d) {
                const unsigned char* p = s->m_pBuffer + s->m_nChunkStart[d];
                seen.push_back(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
            }
        }
    };
    struct Outer : CObj {
        Peek* inner;
        void Save(CStorage* s) override
        {
            int x = 1;
            s->WriteInt(&x);
            s->WriteObject(inner);
        }
    };
    Peek peek;
    Outer outer;
    outer.inner = &peek;
    Bytes b = Write([&](CStorage& s) { s.WriteObject(&outer); });
    EXPECT_EQ(peek.seen, (std::vector<uint32_t>{12345678u, 12345678u}));
    // Both placeholders are gone once the objects are closed: the inner chunk is 4 bytes, and the
    // outer one is 4 + 4 + 4 = 12.
    EXPECT_EQ(b, (Bytes{12, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(Storage, GrowsByTheWriteAndTwiceTheStep)
{
    CStorage s;
    EXPECT_EQ(s.m_nSize, 102400u);
    std::vector<uint8_t> big(150000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    s.WriteData(big.data(), unsigned(big.size()));
    // 150000 for the write plus 2 * 102400 gives 354800. The int that follows ends at 150004 and
    // fits, so the size stays.
    EXPECT_EQ(s.m_nSize, 354800u);
    int x = 5;
    s.WriteInt(&x);
    EXPECT_EQ(s.m_nSize, 354800u);
    EXPECT_EQ(std::memcmp(s.m_pBuffer, big.data(), big.size()), 0);
    EXPECT_TRUE(s.m_bWritten);
}

// A patch with many samples is written as many large blocks: the buffer must grow by a
// factor, not by a fixed step, or every block copies everything written before it.
TEST(Storage, ManyLargeWritesCopyTheBufferLogarithmicallyOften)
{
    for (size_t blocks : {100u, 400u}) {
        CStorage s;
        std::vector<uint8_t> block(50000, 0x5a);
        int regrowths = 0;
        const unsigned char* last = s.m_pBuffer;
        for (size_t i = 0; i < blocks; ++i) {
            // Each block is stamped with its index modulo 256, so the check after the loop notices
            // a block that was lost or moved while the buffer grew.
            block[0] = uint8_t(i);
            s.WriteData(block.data(), unsigned(block.size()));
            // A regrowth is recognised by the buffer's address changing.
            if (s.m_pBuffer != last) ++regrowths, last = s.m_pBuffer;
        }
        ASSERT_FALSE(s.m_bError);
        ASSERT_EQ(s.m_nPos, blocks * block.size());
        // log2(20 MB / 100 KB) is under 8; a fixed step would take over a hundred.
        EXPECT_LE(regrowths, 10) << blocks << " blocks";
        for (size_t i = 0; i < blocks; ++i) EXPECT_EQ(s.m_pBuffer[i * block.size()], uint8_t(i));
    }
}

TEST(Storage, ShortReadIsCorrectedAtTheChunkEnd)
{
    struct ReadsOne : CObj {
        void Load(CStorage* s) override
        {
            int x;
            s->ReadInt(&x);
        }
    };
    RecordingStorage s;
    // The first chunk is 4 + 3 * 4 = 16 bytes long. ReadsOne stops at 8, so ReadObject reports the
    // gap, moves on to 16 and returns false, and the 99 after the chunk is still read correctly.
    s.Load(Image().begin().i32(1).i32(2).i32(3).end().i32(99));
    ReadsOne r;
    EXPECT_FALSE(s.ReadObject(&r));
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0],
              "Error Reading Object: Chunkindex: 8, Chunkpos: 16\nMachine: NULL, Version: 0, "
              "Params: 0\nParam: NULL, Index: -1\nCorrecting!");
    EXPECT_EQ(s.m_nPos, 16u);
    int next = 0;
    s.ReadInt(&next);
    EXPECT_EQ(next, 99);
    EXPECT_TRUE(s.m_bError);
}

TEST(Storage, ErrorContextNamesMachineAndParameter)
{
    RecordingStorage s;
    // Only 4 bytes are loaded, so the 8-byte read at position 0 must fail, and the report must
    // quote the context fields set here.
    s.Load(Image().i32(1));
    s.m_pszMachine = "Osc 1";
    s.m_pszParam = "Fine";
    s.m_iMachineCount = 0;
    s.m_iParamIndex = 3;
    s.m_iVersion = 2;
    s.m_iParamCount = 9;
    double d;
    s.ReadData(&d, sizeof d);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0],
              "Storage Error: Out of Bounds:\nMachine: Osc 1, Version: 2, Params: 9\n"
              "Param: Fine, Index: 3\nChunkIndex (0) + Size (8) > ChunkSize (4)");
    EXPECT_EQ(d, 0.0);   // the destination is zeroed
}

TEST(Storage, FileOfTenBytesFailsTheThirdInt)
{
    testsupport::TempDir dir;
    // The explicit length is needed because the text contains zero bytes, which would otherwise
    // end it after the first byte.
    dir.write("ten.bin", std::string("\x01\0\0\0\x02\0\0\0\x03\0", 10));
    RecordingStorage s;
    ASSERT_EQ(s.ReadFile(dir.file("ten.bin").c_str()), 1);
    EXPECT_EQ(s.m_nSize, 10u);
    int a = 0, b = 0, c = 77;
    s.ReadInt(&a);
    s.ReadInt(&b);
    // The third int starts at 8 and needs 4 bytes, but only 2 are left. The preset 77 shows that a
    // failed read zeroes its target.
    s.ReadInt(&c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 0);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("ChunkIndex (8) + Size (4) > ChunkSize (10)"), std::string::npos);
    EXPECT_TRUE(s.CheckMark());   // the top level is stopped: list readers end
}

TEST(Storage, BadChunkStopsItsParentAndTheNextObjectReadsCleanly)
{
    // Two lists at the top level; the first holds 5, a damaged child header, then 6.
    struct Case {
        const char* name;
        std::function<void(Image&)> bad;
    };
    // Lengths below 4 cannot even cover their own length word, and 400 reaches beyond the
    // enclosing list. Added to a 32-bit position, 0xffffffff would wrap to a small number, so it
    // must be refused without trusting such a sum. In the last case the parent has 2 bytes left,
    // too few for a header.
    const Case cases[] = {
        {"length 0", [](Image& i) { i.u32(0).i32(6); }},
        {"length 3", [](Image& i) { i.u32(3).i32(6); }},
        {"length past the parent", [](Image& i) { i.u32(400).i32(6); }},
        {"length 0xffffffff", [](Image& i) { i.u32(0xffffffffu).i32(6); }},
        {"header cut by the parent's end", [](Image& i) { i.u8(8).u8(0); }},
    };
    for (const auto& c : cases) {
        Image img;
        img.begin().begin().i32(5).end();
        c.bad(img);
        img.end();
        img.begin().begin().i32(7).end().end();
        RecordingStorage s;
        s.Load(img);
        auto lists = ReadLists(s);
        ASSERT_EQ(lists.size(), 2u) << c.name;
        EXPECT_EQ(lists[0], std::vector<int>{5}) << c.name;
        EXPECT_EQ(lists[1], std::vector<int>{7}) << c.name;
        EXPECT_TRUE(s.m_bError) << c.name;
        // Depth 0 and a position at the very end show that every opened chunk was closed again
        // despite the damage.
        EXPECT_EQ(s.m_nDepth, 0u) << c.name;
        EXPECT_EQ(s.m_nPos, img.bytes.size()) << c.name;
    }
}

TEST(Storage, BadRootChunkReadsNothing)
{
    // The image is 8 bytes long, so 9 is the smallest length that runs past it, while 0 and 2 are
    // shorter than the length word.
    for (uint32_t len : {0u, 2u, 9u, 1000u}) {
        RecordingStorage s;
        s.Load(Image().u32(len).i32(1));
        ListObj l;
        l.values = {42};
        EXPECT_FALSE(s.ReadObject(&l));
        EXPECT_EQ(l.values, std::vector<int>{42}) << len;   // Load never ran
        EXPECT_TRUE(s.CheckMark());
        int x = 3;
        s.ReadInt(&x);
        EXPECT_EQ(x, 0);
        EXPECT_TRUE(s.m_bError);
    }
}

TEST(Storage, OverReadStaysInsideTheObject)
{
    struct Greedy : CObj {
        int a = -1, b = -1, c = -1;
        void Load(CStorage* s) override
        {
            s->ReadInt(&a);
            s->ReadInt(&b);
            s->ReadInt(&c);
        }
    };
    RecordingStorage s;
    // Each object is 8 bytes. Without the chunk bound, b would pick up the second object's length
    // word, 8, and c its value, 2.
    s.Load(Image().begin().i32(1).end().begin().i32(2).end());
    Greedy g;
    IntObj next;
    EXPECT_FALSE(s.ReadObject(&g));
    EXPECT_TRUE(s.ReadObject(&next));
    EXPECT_EQ(g.a, 1);
    EXPECT_EQ(g.b, 0);   // not the next object's bytes
    EXPECT_EQ(g.c, 0);
    EXPECT_EQ(next.v, 2);
    EXPECT_EQ(s.errors.size(), 1u);   // one report for the object
}

TEST(Storage, StringsAreBoundedByTheirBuffer)
{
    std::string stored(100, 'a');
    // With capacity 30 the kept text is characters 0 to 28 plus the terminator, so this 'b' must
    // be the last one kept; a cut one character early would lose it.
    stored[28] = 'b';
    for (int capacity : {1, 2, 30, 256}) {
        RecordingStorage s;
        s.Load(Image().str(stored).i32(123));
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        int kept = s.ReadString(buffer, capacity);
        // One place is reserved for the terminator: capacity 1 keeps nothing, 30 keeps 29, and 256
        // keeps all 100.
        int expect = capacity - 1 < 100 ? capacity - 1 : 100;
        EXPECT_EQ(kept, expect) << capacity;
        EXPECT_EQ(std::string(buffer), stored.substr(0, size_t(expect))) << capacity;
        EXPECT_EQ(buffer[capacity], '#') << capacity;   // nothing written beyond the buffer
        int next = 0;
        s.ReadInt(&next);
        EXPECT_EQ(next, 123) << capacity;   // the whole string was consumed
        // Cutting a string to fit is normal and sets no error, unlike a memory block that is too
        // long.
        EXPECT_FALSE(s.m_bError);
    }
    RecordingStorage s;
    s.Load(Image().str("Out").i32(1));
    EXPECT_EQ(s.ExpectString("Out"), 0);
    // The stored text merely begins with the expected one, and that must not count as a match.
    s.Load(Image().str("Outs"));
    EXPECT_NE(s.ExpectString("Out"), 0);
}

TEST(Storage, StringPastTheChunkEndStopsTheObject)
{
    struct Named : CObj {
        char name[30] = "keep";
        int after = -1;
        void Load(CStorage* s) override
        {
            s->ReadString(name, sizeof name);
            s->ReadInt(&after);
        }
    };
    RecordingStorage s;
    // The string claims 200 characters, but its chunk has only 4 bytes left. The name must come
    // back empty rather than as "keep", and the int after it as 0, not 5.
    s.Load(Image().begin().u8(200).i32(5).end().begin().i32(8).end());
    Named n;
    IntObj next;
    EXPECT_FALSE(s.ReadObject(&n));
    EXPECT_TRUE(s.ReadObject(&next));
    EXPECT_STREQ(n.name, "");
    EXPECT_EQ(n.after, 0);
    EXPECT_EQ(next.v, 8);
}

TEST(Storage, MemoryBlocksAreBoundedByTheBlock)
{
    // The data bytes count up from 1, and the 55 behind them is found only if the whole stored
    // block was consumed, even when part of it did not fit.
    auto stored = [](int n) {
        Image i;
        i.begin().i32(n);
        for (int k = 0; k < n; ++k) i.u8(uint8_t(k + 1));
        i.i32(55).end();
        return i;
    };
    struct Case {
        int storedLength;
        unsigned blockSize;
        unsigned expectSize;
        int copied;
        bool error;
    };
    const Case cases[] = {
        {12, 8, 8, 8, true},   // longer than the block: cut, reported
        {4, 16, 16, 4, false},   // shorter: the rest of the block is kept
        {5, 0, 5, 5, false},   // empty block: a new block of the stored length
        {0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        struct Holder : CObj {
            CMemBlock* block;
            int after = -1;
            void Load(CStorage* s) override
            {
                s->ReadMemBlock(block);
                s->ReadInt(&after);
            }
        };
        CMemBlock block(c.blockSize);
        // The fill byte shows which part of the block the read left alone.
        if (c.blockSize) std::memset(block.m_pData, 0xee, c.blockSize);
        Holder h;
        h.block = &block;
        RecordingStorage s;
        s.Load(stored(c.storedLength));
        s.ReadObject(&h);
        SCOPED_TRACE(c.storedLength);
        EXPECT_EQ(block.m_nSize, c.expectSize);
        for (int k = 0; k < c.copied; ++k) EXPECT_EQ(block.m_pData[k], k + 1);
        for (unsigned k = unsigned(c.copied); k < block.m_nSize; ++k) EXPECT_EQ(block.m_pData[k], 0xee);
        // A block without data has no pointer to check. Otherwise four guard bytes sit right
        // behind the data, and they must still be intact after the read.
        if (block.m_pData) {
            uint32_t tail;
            std::memcpy(&tail, block.m_pData + block.m_nSize, 4);
            EXPECT_EQ(tail, 0xbabebabeu);
        }
        EXPECT_EQ(h.after, 55);
        EXPECT_EQ(s.m_bError != 0, c.error);
    }
}

TEST(Storage, BadMemoryBlockLengthStopsTheObject)
{
    // Behind the length word the chunk has just 4 bytes left, so 9 is too long, and so is 1 << 30.
    // Negative lengths must be refused and not taken as huge unsigned ones.
    for (int length : {-1, INT_MIN, 9, 1 << 30}) {
        struct Holder : CObj {
            CMemBlock empty, held{4};
            int after = -1;
            void Load(CStorage* s) override
            {
                s->ReadMemBlock(&empty);
                s->ReadMemBlock(&held);
                s->ReadInt(&after);
            }
        };
        RecordingStorage s;
        s.Load(Image().begin().i32(length).i32(1).end().begin().i32(3).end());
        Holder h;
        IntObj next;
        EXPECT_FALSE(s.ReadObject(&h));
        EXPECT_TRUE(s.ReadObject(&next)) << length;
        // The length has to be rejected before a block is created for it. The first failure also
        // stops the object, so held keeps its 4 bytes and the last int reads as 0.
        EXPECT_EQ(h.empty.m_pData, nullptr) << length;
        EXPECT_EQ(h.held.m_nSize, 4u);
        EXPECT_EQ(h.after, 0);
        EXPECT_EQ(next.v, 3);
        EXPECT_TRUE(s.AnyErrorContains("Bad Memory Block Length")) << length;
    }
}

TEST(Storage, SkipSeekAndCheckMark)
{
    RecordingStorage s;
    s.Load(Image().begin().end().begin().i32(1).i32(2).end().begin().i32(3).end());
    // BeginReadChunk returns the full chunk length, header included, and opens a level that
    // EndReadChunk must close.
    EXPECT_EQ(s.BeginReadChunk(), 4u);
    EXPECT_TRUE(s.CheckMark());   // a chunk of 4 bytes holds no data
    s.EndReadChunk();
    EXPECT_EQ(s.BeginReadChunk(), 12u);
    EXPECT_FALSE(s.CheckMark());
    s.SeekChunkEnd();
    EXPECT_TRUE(s.CheckMark());
    s.EndReadChunk();
    // After the close, CheckMark speaks about the enclosing level again, where the third chunk is
    // still unread.
    EXPECT_FALSE(s.CheckMark());
    // Passes over header and contents in one call, with no Begin or End around it.
    s.SkipChunk();
    EXPECT_TRUE(s.CheckMark());
    EXPECT_EQ(s.m_nDepth, 0u);
    EXPECT_TRUE(s.errors.empty());
}

TEST(Storage, ExpectIntSaturates)
{
    struct Case {
        int stored, value, expected;
    } cases[] = {
        {5, 5, 0}, {3, 5, -2}, {INT_MIN, 1, INT_MIN}, {INT_MAX, -1, INT_MAX}, {-7, INT_MAX, INT_MIN},
    };
    for (const auto& c : cases) {
        CStorage s;
        s.SetBuffer(Image().i32(c.stored).bytes.data(), 4);
        EXPECT_EQ(s.ExpectInt(c.value), c.expected) << c.stored << " - " << c.value;
    }
}

TEST(Storage, NestingBeyondTheLimitIsReportedNotOverrun)
{
    RecordingStorage s;
    // Five levels more than allowed: the surplus ones must be reported, and the depth must still
    // return to 0.
    Nest deep(kStorageMaxDepth + 5);
    s.WriteObject(&deep);
    EXPECT_TRUE(s.AnyErrorContains("More Than 100 Nested Objects"));
    EXPECT_EQ(s.m_nDepth, 0u);
    s.Rewind();
    // Dropping the errors from writing lets the check below see only those from reading.
    s.errors.clear();
    Nest back(kStorageMaxDepth + 5);
    s.ReadObject(&back);
    // The outermost object's own int comes before the nested chunk, so it is read even though the
    // chain below it breaks off.
    EXPECT_EQ(back.seen, kStorageMaxDepth + 5);
    EXPECT_FALSE(s.errors.empty());
    EXPECT_EQ(s.m_nDepth, 0u);

    // A hundred levels are fine.
    RecordingStorage ok;
    // Exactly the limit must pass both ways without any report, which pins the boundary.
    Nest hundred(kStorageMaxDepth);
    ok.WriteObject(&hundred);
    ok.Rewind();
    Nest read(kStorageMaxDepth);
    EXPECT_TRUE(ok.ReadObject(&read));
    EXPECT_TRUE(ok.errors.empty());
}

TEST(Storage, RewindReadsBackOnlyWhatWasWritten)
{
    RecordingStorage s;
    ListObj out;
    out.values = {3, -4, 5};
    s.WriteObject(&out);
    // Moves back to the start and makes the end of the written bytes the limit for reading.
    s.Rewind();
    ListObj in;
    EXPECT_TRUE(s.ReadObject(&in));
    EXPECT_EQ(in.values, out.values);
    EXPECT_TRUE(s.CheckMark());   // the end of the written data, not of the 102400-byte buffer
    int x = 9;
    s.ReadInt(&x);
    EXPECT_EQ(x, 0);
}

TEST(Storage, FilesAreReplacedWhole)
{
    testsupport::TempDir dir;
    std::string path = dir.file("patch.vmp");
    // The old file is longer than the new contents, which take 4 + 3 * 8 = 28 bytes, so leftovers
    // from it would show in the size.
    dir.write("patch.vmp", std::string(500, 'z'));
    CStorage s;
    ListObj out;
    out.values = {1, 2, 3};
    s.WriteObject(&out);
    ASSERT_EQ(s.WriteFile(path.c_str()), 1);
    EXPECT_EQ(dir.read("patch.vmp").size(), s.m_nPos);

    CStorage in;
    ASSERT_EQ(in.ReadFile(path.c_str()), 1);
    ListObj back;
    EXPECT_TRUE(in.ReadObject(&back));
    EXPECT_EQ(back.values, out.values);

    // A target that cannot be replaced: nothing is left behind, the error names the path.
    RecordingStorage fail;
    fail.WriteObject(&out);
    std::string folder = dir.file("folder");
    dir.write("folder_marker", "");
    // A directory cannot be replaced by a file, so the write fails at a path that does exist. The
    // missing folder further down fails because there is nowhere to create the file.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(fail.WriteFile(folder.c_str()), 0);
    EXPECT_EQ(fail.errors.back(), "Unable To Write File: " + folder);
    std::string missing = dir.file("no/such/dir/x.vmp");
    EXPECT_EQ(fail.WriteFile(missing.c_str()), 0);
    int entries = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
        // readdir also returns the entries for the directory itself and its parent, which are left
        // out of the count.
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++entries;
        closedir(d);
    }
    EXPECT_EQ(entries, 3);   // patch.vmp, folder_marker, folder: no temporary files

    RecordingStorage none;
    EXPECT_EQ(none.ReadFile(dir.file("absent").c_str()), 0);
    EXPECT_EQ(none.errors.back(), "Unable To Read File: " + dir.file("absent"));
    // Reading a directory as a file must fail like an absent file does, with 0.
    EXPECT_EQ(none.ReadFile(folder.c_str()), 0);
}
