// Whole-file reads, line reads, path splitting and case-insensitive lookup on disk.
#include "AtomicFile.h"
#include "KFile.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::TempDir;

// Runs the file classes against real files on disk, in temporary folders that a test or case makes
// for itself, so no content carries over. An Open that returns 1 gives a KFile its buffer, length
// and read position; Read and ReadString then move that position forward until IsEnd. Path lookup
// is checked both through opening and through the stored spelling it hands back. The writing tests
// compare the target and the whole folder after success, abandonment and refusal. ASSERT guards
// the steps that later checks depend on, EXPECT lets a test go on.
TEST(KFile, OpenMissingEmptyAndFolder)
{
    TempDir dir;
    KFile f;
    EXPECT_EQ(f.Open(dir.file("missing").c_str()), 0);
    EXPECT_EQ(f.Open(dir.path().c_str()), 0) << "a folder is not a file";
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so an Open that waited
    // would hang the test here instead of failing it.
    EXPECT_EQ(f.Open(dir.file("pipe").c_str()), 0) << "a FIFO is refused, not waited on";
    EXPECT_EQ(f.Open(nullptr), 0);
    dir.write("empty", "");
    // An empty file opens with 1, so a length of 0 is valid content and callers must tell failure
    // by Open's result.
    ASSERT_EQ(f.Open(dir.file("empty").c_str()), 1);
    EXPECT_EQ(f.GetLength(), 0);
    dir.write("five", "12345");
    ASSERT_EQ(f.Open(dir.file("five").c_str()), 1);
    ASSERT_EQ(f.GetLength(), 5);
    // The string is built without a length and so runs to the first zero byte, which has to lie
    // just past the five bytes that GetLength counts.
    EXPECT_EQ(std::string((const char*)f.GetBuffer()), "12345") << "the bytes are followed by zeros";
}

TEST(KFile, ReadStringSplitsLines)
{
    // The size includes the terminating zero: size 3 takes two characters a call, so "abcd\n"
    // gives "ab", "cd" and then the line end still unread, as "". "\r\n" is one line end, but
    // "\n\r\n" and "\r\r" are two each, with an empty line between. A line end at the end of the
    // file starts no further line.
    struct Case {
        const char* bytes;
        int size;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd", 64, {"ab", "cd"}},       {"ab\rcd", 64, {"ab", "cd"}},       {"ab\ncd\n", 64, {"ab", "cd"}},
        {"abcd\n", 3, {"ab", "cd", ""}},   // the line end after a cut comes as an empty line
        {"ab\n\r\ncd", 64, {"ab", "", "cd"}}, {"ab\r\rcd", 64, {"ab", "", "cd"}}, {"abc", 2, {"a", "b", "c"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.write("t", c.bytes);
        KFile f;
        ASSERT_EQ(f.Open(dir.file("t").c_str()), 1);
        std::vector<std::string> got;
        char buf[64];
        while (!f.IsEnd()) {
            int n = f.ReadString(buf, c.size);
            ASSERT_EQ(n, (int)std::strlen(buf));
            got.push_back(buf);
        }
        EXPECT_EQ(got, c.lines) << c.bytes << " size " << c.size;
        // At the end ReadString returns 0 and empties the buffer. An empty line gives the same
        // result, so only IsEnd tells the two apart.
        EXPECT_EQ(f.ReadString(buf, 64), 0);
        EXPECT_STREQ(buf, "");
    }
}

TEST(KFile, ReadNeedsTheWholeCount)
{
    TempDir dir;
    dir.write("t", "abcdefg");
    KFile f;
    ASSERT_EQ(f.Open(dir.file("t").c_str()), 1);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // Three bytes are left and four are asked for: nothing is delivered and the position stays at
    // 4, which is why the later read of three still gets "efg".
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_EQ(f.m_nPos, 4);
    EXPECT_EQ(f.Read(buf, -1), 0);
    EXPECT_EQ(f.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "efg");
}

TEST(KFile, SplitPath)
{
    // The extension starts at the last dot of the whole path, even when a slash follows it:
    // "/a.b/c" gives ".b/c", and the remaining "/a" splits into "/" and "a". The folder keeps its
    // closing slash, the extension its dot.
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/a/b/c.txt", "/a/b/", "c", ".txt"},       {"/a.b/c", "/", "a", ".b/c"},     {"name", "", "name", ""},
        {"Patches/Bank/", "Patches/Bank/", "", ""}, {"x.tar.gz", "", "x.tar", ".gz"}, {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char drive[KFile::kSplitPathMax], dir[KFile::kSplitPathMax], name[KFile::kSplitPathMax],
            ext[KFile::kSplitPathMax];
        // Filled beforehand so that a drive output left untouched would show; it must come back
        // empty.
        std::strcpy(drive, "junk");
        KFile::SplitPath(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    // A long path is cut to 255 characters first; outputs never exceed that.
    std::string longPath = "/" + std::string(400, 'd') + "/file.txt";
    char dir[KFile::kSplitPathMax], name[KFile::kSplitPathMax], ext[KFile::kSplitPathMax];
    // A null output is accepted and skipped.
    KFile::SplitPath(longPath.c_str(), nullptr, dir, name, ext);
    // The path has 1 + 400 + 9 = 410 characters. The first 255 are the slash and 254 times 'd', so
    // the second slash and the dot are cut away and the extension is empty.
    EXPECT_EQ(std::string(name).size(), 254u);
    EXPECT_STREQ(dir, "/");
    EXPECT_STREQ(ext, "");
}

TEST(KFile, PathsAreFoundWithoutRegardToCase)
{
    TempDir dir;
    mkdir(dir.file("Patches").c_str(), 0755);
    mkdir(dir.file("Patches/My Bank").c_str(), 0755);
    dir.write("Patches/My Bank/index.txt", "lead");
    // Two names that differ only in case need a file system that keeps them apart.
    dir.write("Patches/My Bank/B.vmo", "upper");
    dir.write("Patches/My Bank/b.vmo", "lower");
    // A null expectation means that Open must fail. "B.VMO" matches neither stored name exactly,
    // and 'B' (0x42) sorts before 'b' (0x62), so B.vmo is chosen.
    struct Case {
        const char* rel;
        const char* expect;
    } cases[] = {
        {"Patches/My Bank/index.txt", "lead"},  {"patches/MY BANK/INDEX.TXT", "lead"},
        {"Patches//my bank/Index.txt", "lead"}, {"patches/my bank/b.vmo", "lower"},   // exact name wins
        {"patches/my bank/B.VMO", "upper"},   // else the first in byte order
        {"patches/my bank/c.vmo", nullptr},     {"patches/other/index.txt", nullptr},
    };
    for (const Case& c : cases) {
        KFile f;
        int ok = f.Open(dir.file(c.rel).c_str());
        EXPECT_EQ(ok, c.expect ? 1 : 0) << c.rel;
        if (ok && c.expect) {
            EXPECT_EQ(std::string((const char*)f.GetBuffer(), f.GetLength()), c.expect);
        }
    }
    char real[1024];
    ASSERT_EQ(KFile::FindPathNoCase(dir.file("PATCHES/my bank/index.TXT").c_str(), real, sizeof real), 1);
    EXPECT_EQ(std::string(real), dir.file("Patches/My Bank/index.txt"));
    // Ten bytes cannot hold the found path, and the lookup then fails instead of handing back a
    // shortened one.
    EXPECT_EQ(KFile::FindPathNoCase(dir.file("PATCHES/my bank/index.TXT").c_str(), real, 10), 0);
}

// A folder whose entries take many reads of the folder: the name is found wherever it lies,
// and of two spellings the first in byte order.
TEST(KFile, PathsAreFoundInALargeFolder)
{
    TempDir dir;
    mkdir(dir.file("Many").c_str(), 0755);
    // Entries are added before and after the two spellings, so a lookup that stops after its first
    // batch of entries is likely to miss a name.
    for (int i = 0; i < 400; ++i) dir.write("Many/entry number " + std::to_string(i) + " of the folder.wav", "x");
    dir.write("Many/Last Entry.WAV", "upper");
    dir.write("Many/last entry.wav", "lower");
    for (int i = 400; i < 600; ++i) dir.write("Many/entry number " + std::to_string(i) + " of the folder.wav", "x");
    char real[1024];
    ASSERT_EQ(KFile::FindPathNoCase(dir.file("many/LAST ENTRY.wav").c_str(), real, sizeof real), 1);
    // "LAST ENTRY.wav" equals neither spelling, so byte order decides: 'L' (0x4C) comes before 'l'
    // (0x6C).
    EXPECT_EQ(std::string(real), dir.file("Many/Last Entry.WAV"));
    ASSERT_EQ(KFile::FindPathNoCase(dir.file("MANY/Entry Number 599 Of The Folder.WAV").c_str(), real, sizeof real), 1);
    EXPECT_EQ(std::string(real), dir.file("Many/entry number 599 of the folder.wav"));
    // Numbers end at 599, so this name is one past the last and the search must go through the
    // entire folder without a match.
    EXPECT_EQ(KFile::FindPathNoCase(dir.file("many/entry number 600 of the folder.wav").c_str(), real, sizeof real), 0);
    EXPECT_EQ(KFile::FindPathNoCase(dir.file("many/last entry.wav/x").c_str(), real, sizeof real), 0)
        << "a file is no folder";
}

// The descriptor opener takes what KFileOpenRead takes: regular files, found without regard to
// case; a folder, a FIFO and a missing name give -1.
TEST(KFile, OpenReadFdTakesRegularFilesOnly)
{
    TempDir dir;
    dir.write("Sample.wav", "12345");
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const char* name : {"Sample.wav", "SAMPLE.WAV"}) {
        // The caller owns the descriptor and closes it.
        const int fd = KFileOpenReadFd(dir.file(name).c_str());
        ASSERT_GE(fd, 0) << name;
        // Zeroed and larger than the file, so the five bytes read are followed by a terminator for
        // the string comparison.
        char got[8] = {};
        EXPECT_EQ(::read(fd, got, sizeof got), 5) << "a plain blocking read of the whole file";
        EXPECT_STREQ(got, "12345");
        ::close(fd);
    }
    for (const std::string& bad : {dir.file("pipe"), dir.path(), dir.file("missing.wav"), std::string()})
        EXPECT_EQ(KFileOpenReadFd(bad.c_str()), -1) << bad;
    EXPECT_EQ(KFileOpenReadFd(nullptr), -1);
}

// Bytes given to KAtomicFile reach the target only when the write is completed; WriteWhole does
// opening, writing and completing in one call.
TEST(AtomicFile, ReplacesWholeOrNotAtAll)
{
    TempDir dir;
    const std::string target = dir.file("settings.ini");
    dir.write("settings.ini", "old");
    chmod(target.c_str(), 0640);
    {
        // The inner scope destroys the writer without a Commit, which must drop the 18 bytes
        // already accepted.
        KAtomicFile f;   // abandoned half-way: the old file stays
        ASSERT_TRUE(f.Open(target.c_str()));
        ASSERT_TRUE(f.Write("new but unfinished", 18));
    }
    EXPECT_EQ(dir.read("settings.ini"), "old");
    ASSERT_TRUE(KAtomicFile::WriteWhole(target.c_str(), "new", 3));
    EXPECT_EQ(dir.read("settings.ini"), "new");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    // A target that cannot be replaced (a non-empty folder) fails and leaves no temporary file.
    mkdir(dir.file("busy").c_str(), 0755);
    // The entry inside makes the folder non-empty, so a rename onto it cannot succeed.
    dir.write("busy/x", "x");
    EXPECT_FALSE(KAtomicFile::WriteWhole(dir.file("busy").c_str(), "data", 4));
    EXPECT_FALSE(KAtomicFile::WriteWhole(dir.file("no/such/folder/f").c_str(), "data", 4));
    // The closing slash leaves no file name to write to.
    EXPECT_FALSE(KAtomicFile::WriteWhole((dir.path() + "/").c_str(), "data", 4));
    int files = 0;
    DIR* d = opendir(dir.path().c_str());
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++files;
    closedir(d);
    EXPECT_EQ(files, 2) << "only settings.ini and busy/ remain";
}

// The engine's own files (settings, patches, index, WAV) are only ever regular files: a
// missing or regular target (also through a link, which stays a link) is replaced, anything
// else is refused and left exactly as it was, and no temporary file stays behind.
TEST(AtomicFile, DataFilesReplaceOnlyRegularFiles)
{
    // kind is the node made at the target itself, 0 for none. linkTo instead makes the target a
    // symbolic link, and its letter is the node at the other end, '-' for nothing there.
    struct Case {
        const char* what;
        char kind;
        const char* linkTo;
        bool replaced;
    } cases[] = {
        {"missing", 0, nullptr, true},
        {"regular", 'f', nullptr, true},
        {"link to a regular file", 0, "f", true},
        {"character device", 'c', nullptr, false},
        {"FIFO", 'p', nullptr, false},
        {"empty folder", 'd', nullptr, false},
        {"socket", 's', nullptr, false},
        {"block device", 'b', nullptr, false},
        {"link to a folder", 0, "d", false},
        {"link to a character device", 0, "c", false},
        {"link to nothing", 0, "-", false},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps the entry count at the end exact.
        TempDir dir;
        const std::string target = dir.file("target");
        std::string pointed;
        if (c.kind == 'f')
            dir.write("target", "old");
        else if (c.kind && !testsupport::MakeNode(target, c.kind)) {
            // Making some nodes, such as devices, usually needs privileges, so a case that cannot
            // be set up is skipped and does not fail.
            std::printf("skipped (cannot make a %s here)\n", c.what);
            continue;
        }
        if (c.linkTo) {
            pointed = dir.file("pointed");
            if (*c.linkTo == 'f')
                dir.write("pointed", "old");
            else if (*c.linkTo != '-' && !testsupport::MakeNode(pointed, *c.linkTo))
                continue;
            ASSERT_EQ(symlink(pointed.c_str(), target.c_str()), 0);
        }
        // NodeType reports a link as a link, not as what it leads to, so a link swapped for a
        // regular file would be noticed.
        const unsigned before = testsupport::NodeType(target);
        const unsigned pointedBefore = testsupport::NodeType(pointed);
        EXPECT_EQ(KAtomicFile::WriteWhole(target.c_str(), "new", 3), c.replaced) << c.what;
        if (c.replaced) {
            EXPECT_EQ(dir.read("target"), "new") << c.what;
            // The link is still a link while reading through it gives "new", so the new content
            // went to the file it points to.
            EXPECT_EQ(testsupport::NodeType(target), c.linkTo ? unsigned(S_IFLNK) : unsigned(S_IFREG)) << c.what;
        } else {
            EXPECT_EQ(testsupport::NodeType(target), before) << c.what << " was changed";
            EXPECT_EQ(testsupport::NodeType(pointed), pointedBefore) << c.what;
        }
        int entries = 0;
        DIR* d = opendir(dir.path().c_str());
        while (dirent* e = readdir(d)) entries += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
        closedir(d);
        // One entry for the target, plus one for the pointed-to node if it was made: 2 for a link
        // to a regular file, 1 for a link to nothing.
        EXPECT_EQ(entries, 1 + (c.linkTo && *c.linkTo != '-')) << c.what << ": a temporary file stayed";
    }
}
