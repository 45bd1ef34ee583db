/*
 * Writes new content through a temporary file, so that a regular target changes only once that
 * content is complete. Open classifies the path, clears stale temporaries and sets up m_pFile;
 * Write or a seeking writer fills it; Commit then renames it over the target, or copies it out
 * when m_iStream is set. The members m_szTemp, m_pFile and m_iStream record what still has to be
 * released, and Abort, run by both Open and the destructor, releases just that. A failed Write
 * stays in m_bFailed, so Commit fails too even if the caller ignored the result.
 */
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by all writers in the process, so two threads saving the same target draw different
// numbers; the process id in the name separates processes.
std::atomic<unsigned> s_tempCounter{0};

}   // namespace

KWriteTarget KClassifyWriteTarget(const char* path, const char** why)
{
    const char* reason = "";
    KWriteTarget kind = kWriteTargetRefused;
    struct stat st;
    if (!path || !*path) {
        reason = "no file name";
    } else if (::lstat(path, &st) != 0) {
        if (errno == ENOENT)
            kind = kWriteTargetMissing;
        else
            reason = std::strerror(errno);
    } else {
        bool ok = true;
        // stat overwrites st with what the link leads to, so the tests below judge the
        // destination. A dangling link ends up refused, not missing, although stat also reports
        // ENOENT for it.
        if (S_ISLNK(st.st_mode) && ::stat(path, &st) != 0) {
            reason = "a link to nothing";
            ok = false;
        }
        if (!ok) {
        } else if (S_ISREG(st.st_mode)) {
            kind = kWriteTargetRegular;
        } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            kind = kWriteTargetStream;
            // Set although the kind is not refused: Open shows this reason when the caller did not
            // pass kAllowStream.
            reason = "not a regular file";
        } else if (S_ISDIR(st.st_mode)) {
            reason = "is a folder";
        } else {
            reason = "not a regular file";
        }
    }
    if (why) *why = reason;
    return kind;
}

KAtomicFile::KAtomicFile() : m_pFile(nullptr), m_iStream(-1), m_bFailed(false)
{
    m_szTarget[0] = 0;
    m_szTemp[0] = 0;
    m_szProblem[0] = 0;
}

KAtomicFile::~KAtomicFile()
{
    Abort();
}

void KAtomicFile::SetProblem(const char* text)
{
    std::snprintf(m_szProblem, sizeof m_szProblem, "%s", text ? text : "");
}

bool KAtomicFile::Open(const char* path, unsigned options)
{
    Abort();
    m_bFailed = false;
    m_szProblem[0] = 0;
    if (!path || !*path) {
        SetProblem("no file name");
        return false;
    }
    size_t len = std::strlen(path);
    // The terminator must fit as well: 1023 characters pass, 1024 do not.
    if (len >= sizeof m_szTarget) {
        SetProblem("the path is too long");
        return false;
    }
    const char* why = "";
    const KWriteTarget kind = KClassifyWriteTarget(path, &why);
    if (kind == kWriteTargetRefused || (kind == kWriteTargetStream && !(options & kAllowStream))) {
        SetProblem(why);
        return false;
    }
    if (kind == kWriteTargetStream) {
        // Written straight into; the content waits in an unnamed file until Commit.
        m_iStream = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_iStream < 0) {
            SetProblem(std::strerror(errno));
            return false;
        }
        struct stat st;
        // The path may name something else since it was classified, so the opened descriptor
        // itself is checked.
        if (::fstat(m_iStream, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            SetProblem("not a regular file");
            Abort();
            return false;
        }
        m_pFile = std::tmpfile();
        if (!m_pFile) {
            // The message is taken before Abort, whose close calls may change errno; Abort leaves
            // m_szProblem alone.
            SetProblem(std::strerror(errno));
            Abort();
            return false;
        }
        std::memcpy(m_szTarget, path, len + 1);
        return true;
    }
    std::memcpy(m_szTarget, path, len + 1);
    if (kind == kWriteTargetRegular) {
        // Through a link: the file it leads to is replaced and the link stays.
        struct stat lst;
        if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
            char* real = ::realpath(path, nullptr);
            if (!real || std::strlen(real) >= sizeof m_szTarget) {
                std::free(real);
                SetProblem("the link cannot be followed");
                return false;
            }
            // From here on the target is the resolved path, so the temporary file and the rename
            // land in the real file's folder, not the link's.
            std::memcpy(m_szTarget, real, std::strlen(real) + 1);
            std::free(real);
        }
    }

    // The temporary name: the target's folder, a dot, the target's name (its first 200
    // characters, so that the name stays within the file system's limit) and a unique tail.
    const char* slash = std::strrchr(m_szTarget, '/');
    // The length includes the slash: "/data/a.ini" gives 6 and the base "a.ini". Without a slash
    // it is 0 and the name is relative to the current folder.
    int dirLen = slash ? (int)(slash - m_szTarget) + 1 : 0;
    const char* base = m_szTarget + dirLen;
    // Reached by a missing path that ends in a slash, which classification lets through as a new
    // file.
    if (!*base) {
        SetProblem("is a folder");
        return false;
    }
    {
        char folder[sizeof m_szTarget];
        if (dirLen) {
            std::memcpy(folder, m_szTarget, (size_t)dirLen);
            folder[dirLen] = 0;
        } else {
            std::strcpy(folder, ".");
        }
        KRemoveStaleTempFiles(folder);
    }

    // Keep the permissions of the file being replaced; a new file gets the usual ones.
    struct stat st;
    bool hadTarget = ::stat(m_szTarget, &st) == 0 && S_ISREG(st.st_mode);

    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned n = s_tempCounter.fetch_add(1);
        // For "/data/a.ini", process 42 and counter 0 this gives "/data/.a.ini.tmp42_0".
        int w = std::snprintf(m_szTemp, sizeof m_szTemp, "%.*s.%.200s.tmp%ld_%u", dirLen, m_szTarget, base,
                              (long)::getpid(), n);
        if (w < 0 || w >= (int)sizeof m_szTemp) {
            m_szTemp[0] = 0;
            SetProblem("the path is too long");
            return false;
        }
        int fd = ::open(m_szTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // O_EXCL never reuses an existing file; a taken name just moves on to the next counter
            // value.
            if (errno == EEXIST) continue;
            SetProblem(std::strerror(errno));
            m_szTemp[0] = 0;
            return false;
        }
        if (!KHoldNewTempFile(fd, m_szTemp)) {
            // Taken for a stale one by a cleaning process at this very moment: another name.
            ::close(fd);
            continue;
        }
        // The mode given to open is reduced by the umask, while fchmod sets the bits exactly. A
        // failure here does not stop the write.
        if (hadTarget) (void)::fchmod(fd, st.st_mode & 07777);
        m_pFile = ::fdopen(fd, "wb");
        if (!m_pFile) {
            SetProblem(std::strerror(errno));
            ::close(fd);
            ::unlink(m_szTemp);
            m_szTemp[0] = 0;
            return false;
        }
        return true;
    }
    m_szTemp[0] = 0;
    SetProblem("no temporary file could be made");
    return false;
}

bool KAtomicFile::Write(const void* data, size_t n)
{
    if (!m_pFile) return false;
    if (n == 0) return !m_bFailed;
    if (std::fwrite(data, 1, n, m_pFile) != n) {
        m_bFailed = true;
        return false;
    }
    return true;
}

bool KAtomicFile::CommitStream()
{
    // The seek is required between writing and reading one stream, and it also rewinds after a
    // writer that left the position elsewhere.
    bool ok = !m_bFailed && std::fflush(m_pFile) == 0 && std::fseek(m_pFile, 0, SEEK_SET) == 0;
    char buf[65536];
    while (ok) {
        size_t n = std::fread(buf, 1, sizeof buf, m_pFile);
        if (n == 0) {
            ok = !std::ferror(m_pFile);
            break;
        }
        // A pipe may take only part of a block: if 4096 of 65536 bytes go out, the next call sends
        // the remaining 61440.
        for (size_t done = 0; ok && done < n;) {
            ssize_t w = ::write(m_iStream, buf + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += (size_t)w;
        }
    }
    if (!ok) SetProblem(errno ? std::strerror(errno) : "write failed");
    std::fclose(m_pFile);
    m_pFile = nullptr;
    // A close error counts only when nothing failed earlier, so the first problem is the one kept.
    if (::close(m_iStream) != 0 && ok) {
        SetProblem(std::strerror(errno));
        ok = false;
    }
    m_iStream = -1;
    return ok;
}

bool KAtomicFile::Commit()
{
    if (!m_pFile) return false;
    if (m_iStream >= 0) {
        // A pipe whose reader went away must fail the write, not end the process.
        struct sigaction ignore = {}, old = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &old);
        bool ok = CommitStream();
        ::sigaction(SIGPIPE, &old, nullptr);
        return ok;
    }
    // The temporary file stays held (its lock lives on in a copy of the descriptor) until it
    // has been renamed or removed: a cleaning process never takes it for a stale one.
    bool ok = !m_bFailed;
    // Cleared so that a failure remembered from Write is not explained by an unrelated older
    // errno.
    errno = 0;
    const int hold = ::fcntl(::fileno(m_pFile), F_DUPFD_CLOEXEC, 0);
    if (std::fflush(m_pFile) != 0) ok = false;
    // fsync covers only what fflush has handed to the system, and it must precede the rename, or a
    // crash could leave the target's name on incomplete data.
    if (ok && ::fsync(::fileno(m_pFile)) != 0) ok = false;
    if (std::fclose(m_pFile) != 0) ok = false;
    m_pFile = nullptr;
    if (!ok) SetProblem(errno ? std::strerror(errno) : "write failed");
    if (ok) {
        // The target may have changed since Open: still only a regular file or nothing.
        struct stat st;
        // lstat, because links were already resolved in Open: one found here appeared since and is
        // refused.
        if (::lstat(m_szTarget, &st) == 0 && !S_ISREG(st.st_mode)) {
            ok = false;
            SetProblem("not a regular file");
        }
    }
    if (ok && ::rename(m_szTemp, m_szTarget) != 0) {
        ok = false;
        SetProblem(std::strerror(errno));
    }
    if (!ok) ::unlink(m_szTemp);
    if (hold >= 0) ::close(hold);
    // With the name cleared, the destructor's Abort has nothing left to unlink.
    m_szTemp[0] = 0;
    return ok;
}

void KAtomicFile::Abort()
{
    // Removed while still held.
    if (m_szTemp[0]) {
        ::unlink(m_szTemp);
        m_szTemp[0] = 0;
    }
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_iStream >= 0) {
        ::close(m_iStream);
        m_iStream = -1;
    }
}

bool KAtomicFile::WriteWhole(const char* path, const void* data, size_t n, unsigned options)
{
    KAtomicFile f;
    // On an early return the destructor of f removes the temporary file; the text of Problem() is
    // lost with it.
    if (!f.Open(path, options)) return false;
    if (!f.Write(data, n)) return false;
    return f.Commit();
}
