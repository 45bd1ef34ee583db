// The atomic writer's temporary files that killed writes leave behind: which ones count as
// stale and go, and which stay (a running write's, in this process or another, links, folders
// and other names).
#include "AtomicFile.h"
#include "StaleTempFiles.h"
#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::TempDir;

namespace {

// A child process that runs until it is killed (a live process id).
struct LiveChild {
    pid_t pid = -1;
    LiveChild()
    {
        pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
    }
    ~LiveChild() { Kill(); }
    void Kill()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

// A descriptor holding the writer's lock on a file, as a write that runs in another process
// (or another process namespace, whose process ids mean nothing here) does.
struct Held {
    int fd = -1;
    explicit Held(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Held()
    {
        if (fd >= 0) close(fd);
    }
};

std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    if (d) closedir(d);
    return names;
}

std::vector<std::string> TempFilesIn(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& n : Listing(folder))
        if (KIsTempFileName(n.c_str(), nullptr)) out.push_back(n);
    return out;
}

}   // namespace

// Killed writes leave their temporary files; the next write into the folder removes those of
// our own pattern that no running write holds and whose process has ended (at once, however
// recently they changed) or that have not changed for an hour. Everything else stays: a file
// this process or another running one writes, one held by a writer whose process id means
// nothing here, a link of that name (and what it leads to), a folder, a FIFO, other names.
TEST(StaleTempFiles, OnlyUnheldFilesOfEndedWritesGo)
{
    const long ended = testsupport::EndedProcessId(), self = (long)getpid();
    ASSERT_GT(ended, 0);
    LiveChild child;
    ASSERT_GT(child.pid, 0);
    const std::string e = std::to_string(ended), s = std::to_string(self), l = std::to_string(child.pid);
    enum Kind { kFile, kHeld, kLink, kDanglingLink, kFolder, kFifo };
    struct Case {
        std::string name;
        long age;
        bool removed;
        Kind kind;
    } cases[] = {
        {".Aurelith.ini.tmp" + e + "_3", 120, true, kFile},
        {".001_Lead.vmo.tmp" + e + "_0", 0, true, kFile},   // killed a moment ago
        {".index.txt.tmp" + e + "_2", 0, true, kFile},
        {".Aurelith.ini.tmp" + s + "_5", 120, false, kFile},   // another write of this process
        {".Aurelith.ini.tmp" + s + "_6", 7200, true, kFile},   // untouched for two hours, not held
        {".002_Pad.vmo.tmp" + l + "_0", 120, false, kFile},   // a process that runs
        {".002_Pad.vmo.tmp" + l + "_1", 7200, true, kFile},   // its id given to a new process since
        {".003_Bass.vmo.tmp" + e + "_0", 0, false, kHeld},   // a writer in another namespace
        {".003_Bass.vmo.tmp" + e + "_1", 7200, false, kHeld},
        {".004_Link.vmo.tmp" + e + "_0", 7200, false, kLink},
        {".004_Link.vmo.tmp" + e + "_1", 7200, false, kDanglingLink},
        {".005_Dir.vmo.tmp" + e + "_0", 7200, false, kFolder},
        {".006_Fifo.vmo.tmp" + e + "_0", 7200, false, kFifo},
        // Not our pattern.
        {"Aurelith.ini.tmp" + e + "_1", 7200, false, kFile},
        {".Aurelith.ini.tmp" + e + "_1x", 7200, false, kFile},
        {".Aurelith.ini.tmp_1", 7200, false, kFile},
        {".Aurelith.ini.tmp" + e, 7200, false, kFile},
        {".Aurelith.ini.tmp" + e + "_", 7200, false, kFile},
        {".Aurelith.ini.tmp-" + e + "_1", 7200, false, kFile},
        {".Aurelith.ini.TMP" + e + "_1", 7200, false, kFile},
        {".Aurelith.ini.tmp12345678901_1", 7200, false, kFile},
        {".tmp" + e + "_1", 7200, false, kFile},
        {".notes.tmp", 7200, false, kFile},
        {".download-AbC123", 7200, false, kFile},
    };
    TempDir dir, outside;
    outside.write("kept.vmo", "keep me");
    std::vector<std::unique_ptr<Held>> held;
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        switch (c.kind) {
        case kFile:
        case kHeld: dir.write(c.name, "x"); break;
        case kLink: ASSERT_EQ(symlink(outside.file("kept.vmo").c_str(), path.c_str()), 0); break;
        case kDanglingLink: ASSERT_EQ(symlink(outside.file("none").c_str(), path.c_str()), 0); break;
        case kFolder: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
        case kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        }
        if (c.kind == kHeld) {
            held.emplace_back(new Held(path));
            ASSERT_GE(held.back()->fd, 0) << c.name;
        }
        ASSERT_TRUE(testsupport::AgeFile(path, c.age)) << c.name;
    }
    // A write of this process runs across the cleaning and still completes.
    KAtomicFile running;
    ASSERT_TRUE(running.Open(dir.file("Other.ini").c_str()));
    ASSERT_TRUE(running.Write("other", 5));

    ASSERT_TRUE(KAtomicFile::WriteWhole(dir.file("Aurelith.ini").c_str(), "new", 3));
    for (const Case& c : cases) EXPECT_EQ(testsupport::NodeType(dir.file(c.name)) == 0, c.removed) << c.name;
    EXPECT_EQ(dir.read("Aurelith.ini"), "new");
    EXPECT_EQ(outside.read("kept.vmo"), "keep me");
    ASSERT_TRUE(running.Commit()) << running.Problem();
    EXPECT_EQ(dir.read("Other.ini"), "other");

    // Once their writers are gone, the held files and the live child's go too.
    held.clear();
    child.Kill();
    EXPECT_EQ(KRemoveStaleTempFiles(dir.path().c_str()), 3);
    for (const Case& c : cases) {
        if (c.kind == kHeld || c.name.find(l + "_0") != std::string::npos) {
            EXPECT_EQ(testsupport::NodeType(dir.file(c.name)), 0u) << c.name;
        }
    }
    EXPECT_EQ(KRemoveStaleTempFiles(dir.path().c_str()), 0);
}

// The writer holds its temporary file from the moment it makes it, and gives up a name that a
// cleaning process has just taken for a stale one.
TEST(StaleTempFiles, TheWriterHoldsItsTemporaryFile)
{
    TempDir dir;
    KAtomicFile file;
    ASSERT_TRUE(file.Open(dir.file("001_Lead.vmo").c_str()));
    const std::vector<std::string> temps = TempFilesIn(dir.path());
    ASSERT_EQ(temps.size(), 1u);
    const std::string temp = dir.file(temps[0]);
    {
        const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
        close(fd);
    }
    ASSERT_TRUE(file.Write("patch", 5));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(dir.read("001_Lead.vmo"), "patch");
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());

    // A new file that a cleaning process holds, or that it has removed already, is given up.
    const std::string made = dir.file(".002_Pad.vmo.tmp1_0");
    dir.write(".002_Pad.vmo.tmp1_0", "");
    int fd = open(made.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        Held cleaner(made);
        ASSERT_GE(cleaner.fd, 0);
        EXPECT_FALSE(KHoldNewTempFile(fd, made.c_str()));
    }
    ASSERT_EQ(unlink(made.c_str()), 0);
    EXPECT_FALSE(KHoldNewTempFile(fd, made.c_str()));
    close(fd);
    dir.write(".002_Pad.vmo.tmp1_0", "");
    fd = open(made.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(KHoldNewTempFile(fd, made.c_str()));
    close(fd);
}

// A write killed (kill -9) half-way leaves its temporary file; while the writer runs nothing
// touches it, and the next cleaning after its end removes it at once. The target keeps its
// previous content throughout.
TEST(StaleTempFiles, AWriteKilledHalfWayLeavesNothingAfterTheNextCleaning)
{
    TempDir dir;
    dir.write("001_Lead.vmo", "old patch");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ready[0]);
        KAtomicFile file;
        const std::string part(1 << 20, 'p');
        if (!file.Open(dir.file("001_Lead.vmo").c_str()) || !file.Write(part.data(), part.size()) ||
            std::fflush(file.Stream()) != 0)
            _exit(1);
        (void)!write(ready[1], "w", 1);
        for (;;) pause();   // half-way: the rest never comes
    }
    close(ready[1]);
    pollfd p = {ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the writer never got half-way";
    char c = 0;
    const bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!started) kill(writer, SIGKILL);
    ASSERT_TRUE(started);

    const std::vector<std::string> temps = TempFilesIn(dir.path());
    EXPECT_EQ(temps.size(), 1u);
    EXPECT_EQ(KRemoveStaleTempFiles(dir.path().c_str()), 0) << "a running write's file was removed";
    EXPECT_EQ(TempFilesIn(dir.path()), temps);

    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(TempFilesIn(dir.path()), temps) << "the killed write left no file: nothing was tested";

    EXPECT_EQ(KRemoveStaleTempFiles(dir.path().c_str()), 1);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"001_Lead.vmo"});
    EXPECT_EQ(dir.read("001_Lead.vmo"), "old patch");
}

// The shells' cleaning at an editor's opening covers "Patches/" and each bank folder directly
// in it, but no folder reached through a link and nothing deeper.
TEST(StaleTempFiles, TheTreeCleaningCoversTheBankFoldersOnly)
{
    const std::string e = std::to_string(testsupport::EndedProcessId());
    TempDir patches, elsewhere;
    const std::string temp = ".001_Lead.vmo.tmp" + e + "_0";
    ASSERT_EQ(mkdir(patches.file("Factory").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(patches.file("Factory/Deeper").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), patches.file("Linked").c_str()), 0);
    for (const std::string& f : {temp, "Factory/" + temp, "Factory/Deeper/" + temp}) patches.write(f, "x");
    elsewhere.write(temp, "x");
    patches.write("Factory/001_Lead.vmo", "patch");

    EXPECT_EQ(KRemoveStaleTempFilesInTree(patches.path().c_str()), 2);
    EXPECT_EQ(testsupport::NodeType(patches.file(temp)), 0u);
    EXPECT_EQ(testsupport::NodeType(patches.file("Factory/" + temp)), 0u);
    EXPECT_NE(testsupport::NodeType(patches.file("Factory/Deeper/" + temp)), 0u);
    EXPECT_NE(testsupport::NodeType(elsewhere.file(temp)), 0u);
    EXPECT_EQ(patches.read("Factory/001_Lead.vmo"), "patch");
    EXPECT_EQ(KRemoveStaleTempFilesInTree(patches.file("none").c_str()), 0);
}
