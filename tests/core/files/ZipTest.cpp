// Zip archives read through KFile and KZipArchive: extraction, lookup by name, and archives
// whose sizes, offsets and counts lie.
#include "KFile.h"
#include "TestSupport.h"
#include "ZipFixture.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zipfixture;
using testsupport::TempDir;

namespace {

// Reads one entry of an archive file through the process-wide data file, as banks and skins do.
bool ReadEntry(const std::string& archive, const char* name, std::string* out)
{
    // The data file is shared by the whole process, so it is set just for the Open call and
    // cleared before the result is looked at. Otherwise a refused entry would leave this archive
    // in force for later tests. The opened file stays readable after the reset.
    KFile::SetDataFile(archive.c_str());
    KFile f;
    int ok = f.Open(name);
    KFile::SetDataFile(nullptr);
    if (!ok) {
        // A failed Open must leave the object empty. These checks don't end the function, so the
        // caller still gets false.
        EXPECT_EQ(f.GetLength(), 0);
        EXPECT_EQ(f.GetBuffer(), nullptr);
        return false;
    }
    // The length is passed explicitly because entries are binary and may contain zero bytes.
    out->assign((const char*)f.GetBuffer(), (size_t)f.GetLength());
    return true;
}

// Extracts an entry from an image in memory; false when the archive or the entry is refused.
bool ExtractFromMemory(const std::string& image, const char* name, std::string* out)
{
    KZipArchive zip;
    // Opening and extracting through KZipArchive return 0 for success, the opposite of
    // KFile::Open, which returns 1.
    if (zip.OpenFromMemory(image.data(), image.size()) != 0) return false;
    int i = zip.FindEntry(name);
    // The index may still be -1 here. That relies on GetEntrySize answering -1 for an index out of
    // range, which ArchiveCommentAndLongNames checks.
    int size = zip.GetEntrySize(i);
    if (i < 0 || size < 0) return false;
    // The extra byte keeps the buffer pointer non-null for an empty entry, since ExtractEntry
    // refuses a null destination.
    std::vector<char> buf((size_t)size + 1);
    if (zip.ExtractEntry(i, buf.data()) != 0) return false;
    out->assign(buf.data(), (size_t)size);
    return true;
}

}   // namespace

TEST(Zip, StoredAndDeflatedEntriesExtractEqual)
{
    const std::string content = Sample(70000);
    // An empty entry, a single byte, and a size above 65536, which a 16-bit length could not hold.
    for (size_t len : {(size_t)0, (size_t)1, (size_t)70000}) {
        std::string data = content.substr(0, len);
        Zip z = Build({{"stored.bin", data, 0}, {"deflated.bin", data, 8}});
        if (len == 70000) {
            // The stored entry alone takes len bytes, so staying below twice that shows the
            // fixture really compressed the other one and the inflating path is exercised.
            ASSERT_LT(z.bytes.size(), 2 * len) << "the deflated entry should be smaller";
        }
        TempDir dir;
        dir.write("bank.zip", z.bytes);
        std::string a, b, c, d;
        ASSERT_TRUE(ReadEntry(dir.file("bank.zip"), "stored.bin", &a)) << len;
        ASSERT_TRUE(ReadEntry(dir.file("bank.zip"), "deflated.bin", &b)) << len;
        ASSERT_TRUE(ExtractFromMemory(z.bytes, "stored.bin", &c)) << len;
        ASSERT_TRUE(ExtractFromMemory(z.bytes, "deflated.bin", &d)) << len;
        EXPECT_EQ(a, data);
        EXPECT_EQ(b, data);
        EXPECT_EQ(c, data);
        EXPECT_EQ(d, data);
    }
}

TEST(Zip, NamesAreFoundWithoutRegardToCase)
{
    Zip z = Build({{"Bank/index.txt", "one\r\ntwo\r\n", 8}, {"Bank/001_Lead.vmo", "patch", 0}});
    TempDir dir;
    dir.write("Bank.zip", z.bytes);
    // A null expectation means the name must not be found. The misses are a name one character
    // short, one a character too long, and one without its folder, so neither prefixes nor bare
    // file names may match.
    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {
        {"Bank/index.txt", "one\r\ntwo\r\n"}, {"bank/Index.TXT", "one\r\ntwo\r\n"}, {"BANK/001_lead.VMO", "patch"},
        {"Bank/index.tx", nullptr},           {"Bank/index.txt2", nullptr},         {"index.txt", nullptr},
    };
    for (const Case& c : cases) {
        std::string got;
        bool ok = ReadEntry(dir.file("Bank.zip"), c.name, &got);
        EXPECT_EQ(ok, c.expect != nullptr) << c.name;
        if (ok && c.expect) {
            EXPECT_EQ(got, c.expect) << c.name;
        }
    }
    // The archive itself is found without regard to case too, as on the original file system.
    std::string got;
    EXPECT_TRUE(ReadEntry(dir.file("bank.ZIP"), "bank/index.txt", &got));
    // Lines of the entry read as lines.
    const std::string archive = dir.file("Bank.zip");
    // Opened by hand rather than through ReadEntry, because the KFile itself is needed for reading
    // lines. The archive path is kept in a named string, so its pointer stays valid until the data
    // file is reset.
    KFile::SetDataFile(archive.c_str());
    KFile f;
    ASSERT_EQ(f.Open("bank/index.txt"), 1);
    KFile::SetDataFile(nullptr);
    char line[64];
    // The entry holds "one\r\ntwo\r\n"; the line must come back without its carriage return and
    // line feed.
    f.ReadString(line, sizeof line);
    EXPECT_STREQ(line, "one");
    f.ReadString(line, sizeof line);
    EXPECT_STREQ(line, "two");
    // The text ends with a line break, so after two lines the end must be reported at once,
    // without a further empty line.
    EXPECT_TRUE(f.IsEnd());
}

// Entries that differ only in case: the exact name wins; without one, the first in the archive.
TEST(Zip, ExactNameWinsOverCaseVariants)
{
    // "Bank/Lead.vmo" stands second, behind a name that differs only in case. A search that
    // stopped at its first caseless match would return "upper" for it.
    Zip z = Build({{"Bank/LEAD.vmo", "upper", 0}, {"Bank/Lead.vmo", "exact", 8}, {"Bank/lead.vmo", "lower", 0}});
    TempDir dir;
    dir.write("Bank.zip", z.bytes);
    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {
        {"Bank/Lead.vmo", "exact"},
        {"Bank/lead.vmo", "lower"},
        {"Bank/LEAD.vmo", "upper"},
        {"bank/LeAd.VMO", "upper"},
    };
    for (const Case& c : cases) {
        std::string fromFile, fromMemory;
        ASSERT_TRUE(ReadEntry(dir.file("Bank.zip"), c.name, &fromFile)) << c.name;
        ASSERT_TRUE(ExtractFromMemory(z.bytes, c.name, &fromMemory)) << c.name;
        EXPECT_EQ(fromFile, c.expect) << c.name;
        EXPECT_EQ(fromMemory, c.expect) << c.name;
    }
}

TEST(Zip, ArchiveCommentAndLongNames)
{
    std::string longName(300, 'n');
    // With a comment after it, the end record is not the last 22 bytes of the archive, so the
    // reader has to look further back for it.
    Zip z = Build({{longName, "x", 0}, {"a", "y", 8}}, "a comment that follows the end record");
    KZipArchive zip;
    ASSERT_EQ(zip.OpenFromMemory(z.bytes.data(), z.bytes.size()), 0);
    ASSERT_EQ(zip.GetEntryCount(), 2);
    char name[16];
    zip.GetEntryName(0, name, sizeof name);
    // A 16-byte buffer holds 15 characters and the terminator, so the 300-character name is cut,
    // not written past the end.
    EXPECT_EQ(std::string(name), std::string(15, 'n'));
    zip.GetEntryName(5, name, sizeof name);
    // An index out of range must still leave a terminated, empty string in the buffer.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(zip.GetEntrySize(-1), -1);
    // The archive has two entries, so index 2 is the first one past the end.
    EXPECT_EQ(zip.GetEntrySize(2), -1);
    // Lookup has to compare the full stored name, not the shortened form that GetEntryName gave
    // above.
    EXPECT_EQ(zip.FindEntry(longName.c_str()), 0);
    std::string out;
    EXPECT_TRUE(ExtractFromMemory(z.bytes, "a", &out));
    EXPECT_EQ(out, "y");
}

TEST(Zip, ReadsArchivesOfAnotherWriter)
{
    TempDir dir;
    const std::string big = Sample(20000, 7);
    dir.write("big.bin", big);
    // The script writes one deflated entry and one with the default of ZipInfo, which is stored.
    // The doubled backslash leaves the escape for Python to turn into a line feed.
    std::string script = "import zipfile,sys\n"
                         "with zipfile.ZipFile(sys.argv[1]+'/w.zip','w') as z:\n"
                         "  z.write(sys.argv[1]+'/big.bin','Skin/Big.bin',compress_type=zipfile.ZIP_DEFLATED)\n"
                         "  z.writestr(zipfile.ZipInfo('Skin/res.txt'),'CellSize 20\\n')\n";
    dir.write("make.py", script);
    std::string cmd = "python3 '" + dir.file("make.py") + "' '" + dir.path() + "' 2>/dev/null";
    // A nonzero status covers both a missing python3 and a script that failed, and error output is
    // discarded, so either one shows up as a skipped test.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "python3 zipfile not available";
    std::string got;
    ASSERT_TRUE(ReadEntry(dir.file("w.zip"), "skin/big.bin", &got));
    EXPECT_EQ(got, big);
    ASSERT_TRUE(ReadEntry(dir.file("w.zip"), "Skin/RES.txt", &got));
    EXPECT_EQ(got, "CellSize 20\n");
}

// Every damaged archive is refused: the directory is not read or the entry not extracted, and
// nothing is read outside the archive (the sanitizer build checks that).
TEST(Zip, DamagedArchivesAreRefused)
{
    const std::string data = Sample(5000, 3);
    const Zip good = Build({{"a.bin", data, 8}, {"b.bin", data, 0}});
    const size_t c0 = good.central[0], c1 = good.central[1], l0 = good.local[0], l1 = good.local[1];
    const size_t e = good.end;
    // Each case edits a copy of the good archive at offsets relative to its records. In a central
    // entry, 8 is the flags, 10 the method, 24 the unpacked size, 28 the name length, 32 the
    // comment length and 42 the local header offset. In a local header, 6 is the flags, 8 the
    // method, 18 and 22 the packed and unpacked sizes, and 26 the name length. In the end record,
    // 4 is the disk number, 8 an entry count, 12 the directory size and 20 the comment length.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* entry;
    } cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }, "a.bin"},
        {"shorter than an end record", [](std::string& s) { s = s.substr(s.size() - 21); }, "a.bin"},
        {"no end record", [e](std::string& s) { s[e] = 'X'; }, "a.bin"},
        {"comment length past the end", [e](std::string& s) { Set16(s, e + 20, 5); }, "a.bin"},
        {"huge entry count", [e](std::string& s) { Set16(s, e + 8, 0xffff); }, "a.bin"},
        {"directory larger than the file", [e](std::string& s) { Set32(s, e + 12, 0x7fffffff); }, "a.bin"},
        {"directory size too small", [e](std::string& s) { Set32(s, e + 12, 50); }, "a.bin"},
        {"name length past the directory", [c1](std::string& s) { Set16(s, c1 + 28, 0xfff0); }, "a.bin"},
        {"comment length past the directory", [c0](std::string& s) { Set16(s, c0 + 32, 0x8000); }, "a.bin"},
        {"bad central signature", [c1](std::string& s) { s[c1] = 'Q'; }, "a.bin"},
        {"local header beyond the file", [c0](std::string& s) { Set32(s, c0 + 42, 0xfffffff0u); }, "a.bin"},
        {"local header near the end", [c0, e](std::string& s) { Set32(s, c0 + 42, (uint32_t)e + 10); }, "a.bin"},
        {"bad local signature", [l0](std::string& s) { s[l0 + 1] = 'Q'; }, "a.bin"},
        {"local packed size larger than the directory's", [l0](std::string& s) { Set32(s, l0 + 18, 4900); }, "a.bin"},
        {"local sizes of a trailing descriptor",
         [l0](std::string& s) {
             // A writer that puts the sizes after the data leaves zeros here. The directory still
             // has the true sizes, but the reader is expected to refuse the mismatch.
             Set32(s, l0 + 18, 0);
             Set32(s, l0 + 22, 0);
         },
         "a.bin"},
        {"local name length runs past the file", [l1](std::string& s) { Set16(s, l1 + 26, 0xffff); }, "b.bin"},
        {"inflates to fewer bytes than stated",
         [c0, l0](std::string& s) {
             // Both headers state the same wrong size, so comparing them finds nothing. The
             // refusal has to come from inflating, which yields 5000 bytes and not 5001.
             Set32(s, c0 + 24, 5001);
             Set32(s, l0 + 22, 5001);
         },
         "a.bin"},
        {"inflates to more bytes than stated",
         [c0, l0](std::string& s) {
             // One byte less than the data inflates to, so the output must not run past the stated
             // size.
             Set32(s, c0 + 24, 4999);
             Set32(s, l0 + 22, 4999);
         },
         "a.bin"},
        {"stored sizes disagree",
         [c1, l1](std::string& s) {
             // Both headers agree on 4000, but the packed size is still 5000, and for a stored
             // entry the two sizes must be equal.
             Set32(s, c1 + 24, 4000);
             Set32(s, l1 + 22, 4000);
         },
         "b.bin"},
        {"unknown method",
         [c1, l1](std::string& s) {
             // Changed in both headers, so that the method itself is refused and not a
             // disagreement between them.
             Set16(s, c1 + 10, 12);
             Set16(s, l1 + 8, 12);
         },
         "b.bin"},
        {"methods disagree", [l1](std::string& s) { Set16(s, l1 + 8, 8); }, "b.bin"},
        {"huge size from a tiny archive",
         [c0, l0](std::string& s) {
             // This size doesn't fit a signed 32-bit int, and it must be refused before a buffer
             // of that size is requested.
             Set32(s, c0 + 24, 0xfffffff0u);
             Set32(s, l0 + 22, 0xfffffff0u);
         },
         "a.bin"},
        {"size beyond what deflate can give",
         [c0, l0](std::string& s) {
             // This size does fit an int, so it has to be judged against the packed data. Deflate
             // expands by at most about 1032 to 1, and the few thousand packed bytes here can't
             // reach 100 million.
             Set32(s, c0 + 24, 100000000);
             Set32(s, l0 + 22, 100000000);
         },
         "a.bin"},
        {"corrupt deflate data",
         [l0](std::string& s) {
             // The 30-byte local header and the 5-byte name end at offset 35, so the overwriting
             // starts 5 bytes into the compressed data and leaves the headers intact.
             for (int i = 0; i < 40; ++i) s[l0 + 40 + i] = (char)0xff;
         },
         "a.bin"},
        {"encrypted entry",
         [c1, l1](std::string& s) {
             // Bit 0 of the flags marks an encrypted entry. It is set in both headers so that they
             // still agree.
             Set16(s, c1 + 8, 1);
             Set16(s, l1 + 6, 1);
         },
         "b.bin"},
        {"split archive", [e](std::string& s) { Set16(s, e + 4, 1); }, "a.bin"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damage from adding up, and the offsets captured
        // from good remain valid in it.
        std::string bytes = good.bytes;
        c.damage(bytes);
        std::string out;
        EXPECT_FALSE(ExtractFromMemory(bytes, c.entry, &out)) << c.what;
        dir.write("bad.zip", bytes);
        // The same bytes go through the file path too, where ReadEntry also checks that the
        // refused file is left empty.
        EXPECT_FALSE(ReadEntry(dir.file("bad.zip"), c.entry, &out)) << c.what;
    }
    // The undamaged archive reads, so each refusal above is the damage's doing.
    std::string out;
    EXPECT_TRUE(ExtractFromMemory(good.bytes, "a.bin", &out));
    EXPECT_TRUE(ExtractFromMemory(good.bytes, "b.bin", &out));
}

TEST(Zip, EveryTruncationIsRefused)
{
    const Zip good = Build({{"a.bin", Sample(3000, 5), 8}, {"b.bin", "stored", 0}});
    // Stops one byte short of the full length. The archive has no comment, so even the longest cut
    // breaks the 22-byte end record.
    for (size_t len = 0; len < good.bytes.size(); ++len) {
        std::string cut = good.bytes.substr(0, len);
        KZipArchive zip;
        EXPECT_NE(zip.OpenFromMemory(cut.data(), cut.size()), 0) << len;
    }
}

TEST(Zip, ExtractionNeedsRoomForTheWholeEntry)
{
    const Zip z = Build({{"a.bin", Sample(1000), 8}});
    KZipArchive zip;
    ASSERT_EQ(zip.OpenFromMemory(z.bytes.data(), z.bytes.size()), 0);
    std::vector<char> buf(1000);
    // The third argument is the room in the buffer; one byte too few must refuse the entry rather
    // than deliver part of it.
    EXPECT_EQ(zip.ExtractEntry(0, buf.data(), 999), 1);
    EXPECT_EQ(zip.ExtractEntry(0, nullptr), 1);
    EXPECT_EQ(zip.ExtractEntry(1, buf.data()), 1);
    // Room for exactly the entry is enough, and the refusals before it must not have spoiled the
    // open archive.
    EXPECT_EQ(zip.ExtractEntry(0, buf.data(), 1000), 0);
    EXPECT_EQ(zip.Open(nullptr), 1);
}
