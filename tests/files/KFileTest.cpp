// Whole-file reads, line reads, path splitting and case-insensitive lookup on disk.
#include "AtomicFile.h"
#include "KFile.h"
#include "TestSupport.h"

#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::TempDir;

TEST(KFile, OpenMissingEmptyAndFolder) {
    TempDir dir;
    KFile f;
    EXPECT_EQ(f.Open(dir.file("missing").c_str()), 0);
    EXPECT_EQ(f.Open(dir.path().c_str()), 0) << "a folder is not a file";
    // A plain blocking open of a FIFO for reading waits for a writer, and none exists here, so a
    // wrong order of checks would hang the test.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(f.Open(dir.file("pipe").c_str()), 0) << "a FIFO is refused, not waited on";
    EXPECT_EQ(f.Open(nullptr), 0);
    dir.write("empty", "");
    // An empty file opens with success and length 0, which keeps it apart from a missing one.
    ASSERT_EQ(f.Open(dir.file("empty").c_str()), 1);
    EXPECT_EQ(f.GetLength(), 0);
    dir.write("five", "12345");
    ASSERT_EQ(f.Open(dir.file("five").c_str()), 1);
    ASSERT_EQ(f.GetLength(), 5);
    EXPECT_EQ(std::string((const char*)f.GetBuffer()), "12345") << "the bytes are followed by zeros";
}

TEST(KFile, ReadStringSplitsLines) {
    // The size includes the terminating zero: with 3, "abcd\n" gives "ab" and "cd", and the line
    // end is still unread, so the next call returns an empty line. "\r\n" counts as one line end,
    // while "\r\r" counts as two.
    struct Case { const char* bytes; int size; std::vector<std::string> lines; } cases[] = {
        {"ab\r\ncd", 64, {"ab", "cd"}},
        {"ab\rcd", 64, {"ab", "cd"}},
        {"ab\ncd\n", 64, {"ab", "cd"}},
        {"abcd\n", 3, {"ab", "cd", ""}},   // the line end after a cut comes as an empty line
        {"ab\n\r\ncd", 64, {"ab", "", "cd"}},
        {"ab\r\rcd", 64, {"ab", "", "cd"}},
        {"abc", 2, {"a", "b", "c"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.write("t", c.bytes);
        KFile f;
        ASSERT_EQ(f.Open(dir.file("t").c_str()), 1);
        std::vector<std::string> got;
        char buf[64];
        // IsEnd has to control the loop, since an empty line also returns 0 and would look like
        // the end.
        while (!f.IsEnd()) {
            int n = f.ReadString(buf, c.size);
            ASSERT_EQ(n, (int)std::strlen(buf));
            got.push_back(buf);
        }
        EXPECT_EQ(got, c.lines) << c.bytes << " size " << c.size;
        // Reading at the end must still write the terminator, or buf would keep showing the last
        // line.
        EXPECT_EQ(f.ReadString(buf, 64), 0);
        EXPECT_STREQ(buf, "");
    }
}

TEST(KFile, ReadNeedsTheWholeCount) {
    TempDir dir;
    dir.write("t", "abcdefg");
    KFile f;
    ASSERT_EQ(f.Open(dir.file("t").c_str()), 1);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // Three of the seven bytes are left, so a request for four gets none and the position stays at
    // 4. That is why the read of three further down still finds "efg".
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_EQ(f.m_nPos, 4);
    EXPECT_EQ(f.Read(buf, -1), 0);
    EXPECT_EQ(f.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "efg");
}

TEST(KFile, SplitPath) {
    // The expected parts follow from finding the last dot of the whole path first, then the last
    // slash before it. In "/a.b/c" that dot is in the folder name, so the extension is ".b/c" and
    // the folder only "/". Without a dot the last slash alone divides the path.
    struct Case { const char* path; const char* dir; const char* name; const char* ext; } cases[] = {
        {"/a/b/c.txt", "/a/b/", "c", ".txt"},
        {"/a.b/c", "/", "a", ".b/c"},
        {"name", "", "name", ""},
        {"Patches/Bank/", "Patches/Bank/", "", ""},
        {"x.tar.gz", "", "x.tar", ".gz"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char drive[KFile::kSplitPathMax], dir[KFile::kSplitPathMax], name[KFile::kSplitPathMax],
            ext[KFile::kSplitPathMax];
        // Filled beforehand to show that the drive is set to an empty string, not left untouched.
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
    // A null output is allowed for a part the caller does not want. Of the 410 characters 255
    // remain, the slash and 254 letters, so the file name and its dot are gone and the extension
    // is empty.
    KFile::SplitPath(longPath.c_str(), nullptr, dir, name, ext);
    EXPECT_EQ(std::string(name).size(), 254u);
    EXPECT_STREQ(dir, "/");
    EXPECT_STREQ(ext, "");
}

TEST(KFile, PathsAreFoundWithoutRegardToCase) {
    TempDir dir;
    mkdir(dir.file("Patches").c_str(), 0755);
    mkdir(dir.file("Patches/My Bank").c_str(), 0755);
    dir.write("Patches/My Bank/index.txt", "lead");
    // The two names differ only in case, so the test needs a case-sensitive file system; elsewhere
    // the second write would replace the first.
    dir.write("Patches/My Bank/B.vmo", "upper");
    dir.write("Patches/My Bank/b.vmo", "lower");
    // For "B.VMO" neither file matches exactly, and "B.vmo" is chosen because 'B' (0x42) sorts
    // before 'b' (0x62). The exact match counts for each name by itself: "b.vmo" wins although its
    // folders are spelt differently.
    struct Case { const char* rel; const char* expect; } cases[] = {
        {"Patches/My Bank/index.txt", "lead"},
        {"patches/MY BANK/INDEX.TXT", "lead"},
        {"Patches//my bank/Index.txt", "lead"},
        {"patches/my bank/b.vmo", "lower"},   // exact name wins
        {"patches/my bank/B.VMO", "upper"},   // else the first in byte order
        {"patches/my bank/c.vmo", nullptr},
        {"patches/other/index.txt", nullptr},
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
    // Ten bytes cannot hold the path found, which is reported as a failure and not as a shortened
    // path.
    EXPECT_EQ(KFile::FindPathNoCase(dir.file("PATCHES/my bank/index.TXT").c_str(), real, 10), 0);
}

TEST(AtomicFile, ReplacesWholeOrNotAtAll) {
    TempDir dir;
    const std::string target = dir.file("settings.ini");
    dir.write("settings.ini", "old");
    // An explicit mode, so that the check below compares against a known value and not one that
    // depends on the umask.
    chmod(target.c_str(), 0640);
    {
        // The inner scope ends without a commit, so the destructor has to discard what was
        // written.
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
    dir.write("busy/x", "x");
    // The three targets fail for different reasons: a folder stands at the path, the parent folder
    // is missing, and the path ends in a slash and so names no file.
    EXPECT_FALSE(KAtomicFile::WriteWhole(dir.file("busy").c_str(), "data", 4));
    EXPECT_FALSE(KAtomicFile::WriteWhole(dir.file("no/such/folder/f").c_str(), "data", 4));
    EXPECT_FALSE(KAtomicFile::WriteWhole((dir.path() + "/").c_str(), "data", 4));
    // Counting every entry finds a leftover temporary file without knowing how it is named.
    int files = 0;
    DIR* d = opendir(dir.path().c_str());
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++files;
    closedir(d);
    EXPECT_EQ(files, 2) << "only settings.ini and busy/ remain";
}
