/*
 * Replaces a file by writing the new content under a temporary name and renaming that over the
 * target. Open creates the temporary file, Write appends to it, and either Commit or Abort ends
 * the round. m_pFile and m_szTemp are both set in between and both clear otherwise, so Abort can
 * run at any time, as Open and the destructor rely on.
 */
#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static std::atomic<unsigned> s_tempCounter{0};

KAtomicFile::KAtomicFile() : m_pFile(nullptr), m_bFailed(false) {
    m_szTarget[0] = 0;
    m_szTemp[0] = 0;
}

KAtomicFile::~KAtomicFile() { Abort(); }

bool KAtomicFile::Open(const char* path) {
    Abort();
    m_bFailed = false;
    if (!path || !*path) return false;
    size_t len = std::strlen(path);
    if (len >= sizeof m_szTarget) return false;
    std::memcpy(m_szTarget, path, len + 1);

    // The temporary name: the target's folder, a dot, the target's name (its first 200
    // characters, so that the name stays within the file system's limit) and a unique tail.
    const char* slash = std::strrchr(m_szTarget, '/');
    // For "/a/b.txt" dirLen is 3 and base is "b.txt", so the temporary name starts with
    // "/a/.b.txt.tmp"; without a slash dirLen is 0 and the name is relative, like the target.
    int dirLen = slash ? (int)(slash - m_szTarget) + 1 : 0;
    const char* base = m_szTarget + dirLen;
    if (!*base) return false;   // a folder, not a file

    // Keep the permissions of the file being replaced; a new file gets the usual ones.
    struct stat st;
    bool hadTarget = ::stat(m_szTarget, &st) == 0 && S_ISREG(st.st_mode);

    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned n = s_tempCounter.fetch_add(1);
        int w = std::snprintf(m_szTemp, sizeof m_szTemp, "%.*s.%.200s.tmp%ld_%u", dirLen, m_szTarget,
                              base, (long)::getpid(), n);
        if (w < 0 || w >= (int)sizeof m_szTemp) {
            m_szTemp[0] = 0;
            return false;
        }
        // O_EXCL refuses a name that already exists, so another writer's file is not opened;
        // EEXIST moves on to the next counter value.
        int fd = ::open(m_szTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            m_szTemp[0] = 0;
            return false;
        }
        // The umask cuts the mode given to open, but not the one given to fchmod.
        if (hadTarget) (void)::fchmod(fd, st.st_mode & 07777);
        m_pFile = ::fdopen(fd, "wb");
        if (!m_pFile) {
            ::close(fd);
            ::unlink(m_szTemp);
            m_szTemp[0] = 0;
            return false;
        }
        return true;
    }
    m_szTemp[0] = 0;
    return false;
}

bool KAtomicFile::Write(const void* data, size_t n) {
    if (!m_pFile) return false;
    if (n == 0) return !m_bFailed;
    if (std::fwrite(data, 1, n, m_pFile) != n) {
        m_bFailed = true;
        return false;
    }
    return true;
}

bool KAtomicFile::Commit() {
    if (!m_pFile) return false;
    bool ok = !m_bFailed;
    // fflush hands the buffer to the kernel and fsync forces it to disk; both come before the
    // rename, or a crash could leave the target's name on incomplete content.
    if (std::fflush(m_pFile) != 0) ok = false;
    if (ok && ::fsync(::fileno(m_pFile)) != 0) ok = false;
    if (std::fclose(m_pFile) != 0) ok = false;
    m_pFile = nullptr;
    if (ok && ::rename(m_szTemp, m_szTarget) != 0) ok = false;
    if (!ok) ::unlink(m_szTemp);
    m_szTemp[0] = 0;
    return ok;
}

void KAtomicFile::Abort() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_szTemp[0]) {
        ::unlink(m_szTemp);
        m_szTemp[0] = 0;
    }
}

bool KAtomicFile::WriteWhole(const char* path, const void* data, size_t n) {
    KAtomicFile f;
    if (!f.Open(path)) return false;
    if (!f.Write(data, n)) return false;
    return f.Commit();
}
