#include "StaleTempFiles.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Any temporary file nobody holds is stale after this long without a change, whatever its
// process id says.
const long kAnyWriterAge = 3600;

bool AllDigits(const char* p, const char* end)
{
    if (p == end) return false;
    for (; p < end; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A listing of the open folder dirFd from its start, on a description of its own.
DIR* ListFolder(int dirFd)
{
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) ::close(fd);
    return dir;
}

// Removes the stale temporary files in the open folder dirFd (which stays open).
int RemoveStaleIn(int dirFd)
{
    DIR* dir = ListFolder(dirFd);
    if (!dir) return 0;
    const time_t now = ::time(nullptr);
    const long self = (long)::getpid();
    int removed = 0;
    while (struct dirent* e = ::readdir(dir)) {
        long pid = 0;
        if (!KIsTempFileName(e->d_name, &pid)) continue;
        struct stat named;
        if (::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
        const bool old = (long)(now - named.st_mtime) >= kAnyWriterAge;
        bool ended = false;
        if (!old && pid != self && pid > 0 && pid <= INT_MAX) ended = ::kill((pid_t)pid, 0) != 0 && errno == ESRCH;
        if (!old && !ended) continue;
        // Only a file no running write holds; opened without following a link and without
        // waiting on anything that took the name meanwhile.
        const int file = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) continue;
        struct stat held;
        if (::fstat(file, &held) == 0 && S_ISREG(held.st_mode) && SameFile(held, named) &&
            ::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named) && ::unlinkat(dirFd, e->d_name, 0) == 0)
            ++removed;
        ::close(file);
    }
    ::closedir(dir);
    return removed;
}

int OpenFolder(const char* folder)
{
    if (!folder || !*folder) return -1;
    return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}   // namespace

bool KIsTempFileName(const char* name, long* pid)
{
    if (!name || name[0] != '.') return false;
    const char* end = name + std::strlen(name);
    const char* under = end;
    while (under > name && under[-1] != '_') --under;
    if (under == name || !AllDigits(under, end)) return false;
    --under;   // at '_'
    const char* digits = under;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (!AllDigits(digits, under) || under - digits > 10) return false;
    if (digits - name < 6 || std::memcmp(digits - 4, ".tmp", 4) != 0) return false;   // "." + name + ".tmp"
    if (pid) *pid = std::strtol(digits, nullptr, 10);
    return true;
}

int KRemoveStaleTempFiles(const char* folder)
{
    const int dir = OpenFolder(folder);
    if (dir < 0) return 0;
    const int removed = RemoveStaleIn(dir);
    ::close(dir);
    return removed;
}

int KRemoveStaleTempFilesInTree(const char* folder)
{
    const int dir = OpenFolder(folder);
    if (dir < 0) return 0;
    int removed = RemoveStaleIn(dir);
    DIR* list = ListFolder(dir);
    while (struct dirent* e = list ? ::readdir(list) : nullptr) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        const int sub = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;   // not a folder, or a link to one
        removed += RemoveStaleIn(sub);
        ::close(sub);
    }
    if (list) ::closedir(list);
    ::close(dir);
    return removed;
}

bool KHoldNewTempFile(int fd, const char* path)
{
    if (fd < 0 || !path) return false;
    const int r = ::flock(fd, LOCK_EX | LOCK_NB);
    // Held by a cleaning process that is about to remove it. (A file system without locks
    // answers otherwise: the write goes on, guarded by its process id alone.)
    if (r != 0 && errno == EWOULDBLOCK) return false;
    // Removed (or replaced) between being made and being locked.
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && SameFile(held, named);
}
