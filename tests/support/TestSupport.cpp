/*
 * Makes throwaway folders and file system objects for the tests to work on, and turns buffers of
 * rendered sound into single numbers they can compare. The folder lives exactly as long as its
 * TempDir object. The file system helpers report failure by their return value, while a folder
 * that can't be created throws. The measurements keep no state between calls; the two spectral
 * ones apply the same Hann window, one correlating at a given frequency, the other searching a
 * whole FFT for its peak.
 */
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <ftw.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <ctime>

namespace testsupport {

TempDir::TempDir()
{
    // A TMPDIR that is set but empty counts as unset, otherwise the folder would land directly
    // under the root.
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mervane-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder's contents before the folder itself, which remove needs, as it
    // deletes only empty folders. FTW_PHYS keeps the walk from following links out of the tree.
    nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream f(file(name), std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string TempDir::read(const std::string& name) const
{
    // A file that can't be opened reads as an empty string.
    std::ifstream f(file(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool MakeNode(const std::string& path, char kind)
{
    switch (kind) {
    case 'c': return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case 'b': return ::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
    case 'p': return ::mkfifo(path.c_str(), 0600) == 0;
    case 'd': return ::mkdir(path.c_str(), 0755) == 0;
    case 's': {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The path must fit with its terminator, so one exactly as long as sun_path is refused
        // too.
        if (path.size() >= sizeof a.sun_path) return false;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        bool ok = ::bind(fd, (sockaddr*)&a, sizeof a) == 0;
        ::close(fd);
        // Closing the descriptor leaves the bound socket's entry in the folder, and that entry is
        // what the caller wants.
        return ok;
    }
    }
    return false;
}

unsigned NodeType(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & S_IFMT) : 0u;
}

long EndedProcessId()
{
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    if (pid == 0) ::_exit(0);
    if (pid < 0) return -1;
    // Waiting reaps the child, so its id no longer names even a zombie; the system may reuse it
    // later.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return long(pid);
}

bool AgeFile(const std::string& path, long seconds)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    // The access time is moved back together with the modification time.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

double Peak(const float* x, size_t n)
{
    double p = 0;
    // fmax ignores a NaN operand, so NaN samples leave the peak as it was.
    for (size_t i = 0; i < n; ++i) p = std::fmax(p, std::fabs((double)x[i]));
    return p;
}

double Rms(const float* x, size_t n)
{
    if (!n) return 0;
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += (double)x[i] * x[i];
    return std::sqrt(s / (double)n);
}

double Mean(const float* x, size_t n)
{
    if (!n) return 0;
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += x[i];
    return s / (double)n;
}

double ToDb(double linear)
{
    // The floor keeps silence finite: 0 gives -6000 dB instead of minus infinity.
    return 20.0 * std::log10(std::fmax(linear, 1e-300));
}

static double WindowedMagnitude(const float* x, size_t n, double freq, double rate)
{
    double re = 0, im = 0, wsum = 0;
    const double w0 = 2.0 * M_PI * freq / rate;
    for (size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)(n > 1 ? n - 1 : 1));
        re += w * x[i] * std::cos(w0 * (double)i);
        im -= w * x[i] * std::sin(w0 * (double)i);
        wsum += w;
    }
    // A real sine splits evenly between its positive and negative frequency, hence the factor 2;
    // dividing by the window's sum undoes its attenuation. With one sample the window is zero and
    // so is the result.
    return wsum > 0 ? 2.0 * std::sqrt(re * re + im * im) / wsum : 0.0;
}

double ToneAmplitude(const float* x, size_t n, double freq, double rate)
{
    return WindowedMagnitude(x, n, freq, rate);
}

// Plain radix-2 complex FFT of the test helpers (independent of the engine's own).
static void Fft(std::vector<double>& re, std::vector<double>& im)
{
    // The length must be a power of two, as the bit reversal and the doubling stages both rely on
    // it.
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // j is i with its bits reversed (for 8 points, 1 pairs with 4 and 3 with 6). Swapping only
        // when i < j keeps a pair from being swapped back.
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * M_PI / (double)len;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                double wr = std::cos(ang * (double)k), wi = std::sin(ang * (double)k);
                size_t a = i + k, b = i + k + len / 2;
                double xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - xr;
                im[b] = im[a] - xi;
                re[a] += xr;
                im[a] += xi;
            }
    }
}

double DominantFrequency(const float* x, size_t n, double rate)
{
    size_t m = 1;
    while (m * 2 <= n) m *= 2;
    // The transform takes the largest power of two that fits, so 5000 samples use the first 4096;
    // fewer than 8 samples give 0.
    if (m < 8) return 0;
    std::vector<double> re(m), im(m, 0.0);
    for (size_t i = 0; i < m; ++i) re[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)(m - 1)));
    Fft(re, im);
    size_t best = 1;
    double bestMag = -1;
    std::vector<double> mag(m / 2);
    // Bin 0 is left out so that a constant offset can't win.
    for (size_t k = 1; k < m / 2; ++k) {
        mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        if (mag[k] > bestMag) {
            bestMag = mag[k];
            best = k;
        }
    }
    double off = 0;
    // Interpolation needs a measured neighbour on both sides, and mag[0] is never filled in.
    if (best > 1 && best + 1 < m / 2) {
        double a = std::log(mag[best - 1] + 1e-30), b = std::log(mag[best] + 1e-30),
               c = std::log(mag[best + 1] + 1e-30);
        double d = a - 2 * b + c;
        // The vertex of the parabola through the three log magnitudes: 1, 3 and 2 give d = -3 and
        // an offset of +0.17 bin, towards the stronger neighbour.
        off = d != 0 ? 0.5 * (a - c) / d : 0.0;
    }
    return ((double)best + off) * rate / (double)m;
}

std::string SourceDir()
{
    // The environment wins over the path compiled in, and the current folder is the last resort.
    const char* s = getenv("MERVANE_SOURCE_DIR");
#ifdef MERVANE_SOURCE_DIR
    if (!s) s = MERVANE_SOURCE_DIR;
#endif
    return s ? s : ".";
}

}   // namespace testsupport
