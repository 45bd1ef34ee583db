/*
 * Turns a library path into a running engine, refusing a damaged or foreign file before the loader
 * sees it. Load first drops what it held, then runs the ELF check, the digest check, dlopen, the
 * two symbol lookups and the create call; a failure at one of these steps ends it with null and a
 * message on standard error. The checks answer null for a pass or a short reason, which Load
 * prints. The ELF check gets its bytes through a reader callback, so files and memory images share
 * one set of rules. The library that last matched its digest is remembered process-wide under a
 * mutex.
 */
#include "KEngineLibrary.h"
#include "KSha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__x86_64__)
const uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
const uint16_t kThisMachine = EM_AARCH64;
#else
#error "the machine type of engine libraries is not known for this processor"
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const unsigned char kThisByteOrder = ELFDATA2LSB;
#else
const unsigned char kThisByteOrder = ELFDATA2MSB;
#endif

// True when [offset, offset + length) lies within a file of `size` bytes.
bool Within(uint64_t offset, uint64_t length, uint64_t size)
{
    // Compares by subtraction because offset + length could wrap in 64 bits and pass. With size
    // 100, offset 90 and length 20, the room left is 10, so the range is refused.
    return offset <= size && length <= size - offset;
}

struct MemoryImage {
    const unsigned char* data;
    size_t size;
};

bool ReadMemory(void* context, uint64_t offset, void* dest, size_t n)
{
    const MemoryImage* m = static_cast<const MemoryImage*>(context);
    if (!Within(offset, n, m->size)) return false;
    if (n) std::memcpy(dest, m->data + offset, n);
    return true;
}

// Loops because pread may return fewer bytes than asked, and retries when a signal interrupts it.
// End of file before n bytes counts as failure, so a true result means that dest is completely
// filled.
bool ReadFileAt(void* context, uint64_t offset, void* dest, size_t n)
{
    const int fd = *static_cast<const int*>(context);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(dest) + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

}   // namespace

const char* KElfLibraryProblem(KElfReader read, void* context, uint64_t size)
{
    Elf64_Ehdr eh;
    if (size < sizeof eh || !read(context, 0, &eh, sizeof eh)) return "the file is too short to be a library";
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != kThisByteOrder ||
        eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT || eh.e_machine != kThisMachine)
        return "built for another machine";
    if (eh.e_type != ET_DYN) return "not a shared library";
    // PN_XNUM in e_phnum means that the real count is kept in a section header; such files are
    // refused rather than followed. Fixing e_phentsize lets the table be read straight into an
    // array of Elf64_Phdr.
    if (eh.e_ehsize < sizeof eh || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM)
        return "damaged ELF header";
    // A 16-bit count times the entry size cannot overflow 64 bits. The range test also comes
    // before the vector below is sized, so that allocation is bounded by the file's length.
    if (!Within(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), size))
        return "the file is cut short (program headers)";
    if (eh.e_shoff != 0 || eh.e_shnum != 0) {
        // A count of 0 with a table present means the count lies in the first entry: at least one.
        const uint64_t sections = eh.e_shnum ? eh.e_shnum : 1;
        if (eh.e_shentsize != sizeof(Elf64_Shdr)) return "damaged ELF header";
        if (!Within(eh.e_shoff, sections * sizeof(Elf64_Shdr), size)) return "the file is cut short (section headers)";
    }
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!read(context, eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr)))
        return "the file is cut short (program headers)";
    int loads = 0;
    for (const Elf64_Phdr& p : ph) {
        if (!Within(p.p_offset, p.p_filesz, size)) return "the file is cut short (a segment lies past its end)";
        if (p.p_type == PT_LOAD) {
            ++loads;
            if (p.p_filesz > p.p_memsz) return "damaged program header";
        }
    }
    return loads ? nullptr : "no loadable segment";
}

const char* KElfImageProblem(const void* image, size_t size)
{
    MemoryImage m = {static_cast<const unsigned char*>(image), size};
    return KElfLibraryProblem(ReadMemory, &m, size);
}

// Checks the file before the loader maps it: a file cut short would be mapped past its end
// and the first touch of the missing part would kill the process with a bus error.
static const char* LibraryFileProblem(const char* path, char* why, size_t size)
{
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO without a writer; the
    // regular-file test below then refuses it.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        return why;
    }
    struct stat st;
    const char* problem = nullptr;
    if (::fstat(fd, &st) != 0) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        problem = why;
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else {
        problem = KElfLibraryProblem(ReadFileAt, &fd, uint64_t(st.st_size));
    }
    ::close(fd);
    return problem;
}

// The digest an install writes beside the library ("<library>.sha256": 64 hex digits, as
// sha256sum writes them). A library whose ELF header is whole but whose body is damaged would
// kill the host inside the loader; with a digest, such a library is refused before it is
// mapped. A library without a digest (a developer's build tree) is loaded as it is.
namespace {

constexpr size_t kMaxDigestFileBytes = 4096;

// Decodes the first 64 characters as hex pairs, high digit first: "a7" gives 0xA0, then 0xA0 |
// 0x07 = 0xA7. Both letter cases pass. out may be partly written when the answer is false.
bool ParseDigest(const char* text, size_t n, uint8_t out[32])
{
    if (n < 64) return false;
    for (int i = 0; i < 64; i++) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        if (i % 2 == 0)
            out[i / 2] = uint8_t(v << 4);
        else
            out[i / 2] |= uint8_t(v);
    }
    // Character 65, if there is one, must end the digits, so a longer hex string is not accepted
    // for its first 64; the file name that sha256sum writes after the blank is ignored.
    return n == 64 || text[64] == ' ' || text[64] == '\n' || text[64] == '\r' || text[64] == '\t';
}

// The last library found to match its digest in this process (several plug-in instances
// load the same file): its identity and the digest it matched.
struct VerifiedLibrary {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {0, 0};
    uint8_t digest[32] = {};
};
std::mutex g_verifiedLock;
VerifiedLibrary g_verified;

bool SameFile(const struct stat& st, const VerifiedLibrary& v, const uint8_t digest[32])
{
    return v.size == st.st_size && v.dev == st.st_dev && v.ino == st.st_ino && v.mtime.tv_sec == st.st_mtim.tv_sec &&
        v.mtime.tv_nsec == st.st_mtim.tv_nsec && std::memcmp(v.digest, digest, 32) == 0;
}

}   // namespace

const char* KEngineLibraryDigestProblem(const char* libraryPath)
{
    char digestPath[4096];
    if (std::snprintf(digestPath, sizeof digestPath, "%s.sha256", libraryPath) >= int(sizeof digestPath))
        return "the path is too long";
    const int dfd = ::open(digestPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only a digest that does not exist lets the library through unchecked; one that exists but
    // cannot be opened is a refusal.
    if (dfd < 0) return errno == ENOENT ? nullptr : "its digest cannot be read";
    struct stat dst;
    char text[kMaxDigestFileBytes];
    // Stays -1 when the digest is not a regular file or exceeds the limit, so these cases share
    // the refusal below with a failed read.
    ssize_t n = -1;
    if (::fstat(dfd, &dst) == 0 && S_ISREG(dst.st_mode) && dst.st_size <= off_t(kMaxDigestFileBytes))
        n = ::read(dfd, text, sizeof text);
    ::close(dfd);
    uint8_t want[32];
    if (n < 0 || !ParseDigest(text, size_t(n), want)) return "its digest is damaged";

    const int fd = ::open(libraryPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    {
        // The lock covers the comparison only and is released before the hashing, which may take
        // long. Two threads may therefore hash the same file at once; each then stores its own
        // result.
        std::lock_guard<std::mutex> lock(g_verifiedLock);
        if (SameFile(st, g_verified, want)) {
            ::close(fd);
            return nullptr;
        }
    }
    KSha256 sha;
    std::vector<unsigned char> buffer(1 << 16);
    bool readOk = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readOk = false;
        if (got <= 0) break;
        sha.Update(buffer.data(), size_t(got));
    }
    ::close(fd);
    uint8_t have[32];
    sha.Final(have);
    if (!readOk) return "it cannot be read";
    if (std::memcmp(have, want, 32) != 0) return "it does not match its installed digest (the library is damaged)";
    // Only a match is recorded, so a refused library is hashed again at the next attempt. The
    // record holds one library, and a different one replaces it.
    std::lock_guard<std::mutex> lock(g_verifiedLock);
    g_verified.dev = st.st_dev;
    g_verified.ino = st.st_ino;
    g_verified.size = st.st_size;
    g_verified.mtime = st.st_mtim;
    std::memcpy(g_verified.digest, want, 32);
    return nullptr;
}

KSynth_Interface* KEngineLibrary::Load(const char* libraryPath, KServer_Interface* server, const char* dataFolder,
                                       const char* who)
{
    Unload();
    if (!who) who = "plug-in";
    // A name without a slash would make dlopen search the system's library folders, and a relative
    // path would depend on the host's working directory.
    if (!libraryPath || libraryPath[0] != '/') {
        std::fprintf(stderr, "%s: the engine library path is not absolute; the plug-in stays silent\n", who);
        return nullptr;
    }
    char why[128];
    if (const char* problem = LibraryFileProblem(libraryPath, why, sizeof why)) {
        std::fprintf(stderr, "%s: cannot load the engine library %s: %s; the plug-in stays silent\n", who, libraryPath,
                     problem);
        return nullptr;
    }
    if (const char* problem = KEngineLibraryDigestProblem(libraryPath)) {
        std::fprintf(stderr, "%s: cannot load the engine library %s: %s; the plug-in stays silent\n", who, libraryPath,
                     problem);
        return nullptr;
    }
    // Every symbol is bound now: a library that needs one nobody has fails here, cleanly,
    // instead of ending the process at its first call.
    m_pHandle = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!m_pHandle) {
        const char* error = dlerror();
        std::fprintf(stderr, "%s: cannot load the engine library %s: %s; the plug-in stays silent\n", who, libraryPath,
                     error ? error : "unknown error");
        return nullptr;
    }
    auto create = reinterpret_cast<CreateSynthProc>(dlsym(m_pHandle, "CreateSynth"));
    m_pDestroy = reinterpret_cast<DestroySynthProc>(dlsym(m_pHandle, "DestroySynth"));
    if (!create || !m_pDestroy) {
        std::fprintf(stderr, "%s: the engine library %s does not export %s; the plug-in stays silent\n", who,
                     libraryPath, !create ? "CreateSynth" : "DestroySynth");
        Unload();
        return nullptr;
    }
    m_pEngine = create(server, dataFolder ? dataFolder : "");
    if (!m_pEngine) {
        std::fprintf(stderr, "%s: the engine library %s created no engine; the plug-in stays silent\n", who,
                     libraryPath);
        Unload();
        return nullptr;
    }
    return m_pEngine;
}

// The engine goes first because DestroySynth lives in the library, which dlclose may unmap. The
// pointers are cleared on the way, so a second call does nothing; Load and the destructor can both
// call this whatever the state.
void KEngineLibrary::Unload()
{
    KSynth_Interface* engine = m_pEngine;
    m_pEngine = nullptr;
    if (engine && m_pDestroy) m_pDestroy(engine);
    m_pDestroy = nullptr;
    if (m_pHandle) dlclose(m_pHandle);
    m_pHandle = nullptr;
}
