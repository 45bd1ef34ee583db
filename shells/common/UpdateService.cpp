#include "UpdateService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <thread>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "KServer_Interface.h"
#include "KSynth_Interface.h"
#include "ShellPaths.h"
#include "StaleTempFiles.h"
#include "ZipArchive.h"

extern char** environ;

namespace {

KUpdateServices g_services;

const char* const kOk[] = {"OK", nullptr};
const char* const kUpdateTitle = "Aurelith Update";
const char* const kBankTitle = "Aurelith";
const char* const kUpdateFailed = "Update Failed !\nAurelith was not updated.";
const char* const kDownloadFailed = "Download failed.";
const char* const kNotABank = "Bank Install Failed. Not a bank archive!";

constexpr long kConnectTimeoutSeconds = 10;
// The total uncompressed bytes a bank archive may extract to while it is checked.
constexpr uint64_t kArchiveExtractMax = 256u * 1024u * 1024u;

int Alert(const char* title, const char* text, const char* const* buttons = kOk)
{
    if (!g_services.alert) return -1;
    return g_services.alert(title, text, const_cast<const char**>(buttons), 0);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// ---------------------------------------------------------------------------------------
// Transfers.

// A bank archive's bytes: room for the largest archive, made once as address space only, so
// the bytes never move while they arrive (no tick copies what came before); given back to
// the system a part at a time once they are written (no tick frees them all at once).
class ArchiveBuffer {
public:
    ArchiveBuffer() = default;
    ArchiveBuffer(const ArchiveBuffer&) = delete;
    ArchiveBuffer& operator=(const ArchiveBuffer&) = delete;
    ~ArchiveBuffer() { Free(); }
    bool Make()
    {
        Free();
        void* p = mmap(nullptr, kBankArchiveMax, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) return false;
        m_base = static_cast<unsigned char*>(p);
        return true;
    }
    const unsigned char* data() const { return m_base; }
    size_t size() const { return m_size; }
    // At most kBankArchiveMax bytes in all (the sink's limit).
    void Append(const char* p, size_t n)
    {
        n = std::min(n, kBankArchiveMax - m_size);
        if (!m_base || !n) return;
        std::memcpy(m_base + m_size, p, n);
        m_size += n;
    }
    // Gives back the next `bytes` (whole pages) of the front; they are not read any more.
    void Release(size_t bytes)
    {
        if (!m_base) return;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t end = std::min(kBankArchiveMax, m_released + bytes);
        end -= end % page;
        if (end <= m_released) return;
        munmap(m_base + m_released, end - m_released);
        m_released = end;
    }

private:
    void Free()
    {
        if (m_base && m_released < kBankArchiveMax) munmap(m_base + m_released, kBankArchiveMax - m_released);
        m_base = nullptr;
        m_size = m_released = 0;
    }
    unsigned char* m_base = nullptr;
    size_t m_size = 0, m_released = 0;
};

// Where a transfer's bytes go: kept up to `limit`; beyond it the transfer ends (`cut`).
struct Sink {
    std::string data;
    ArchiveBuffer* archive = nullptr;   // when set, the bytes go there instead of `data`
    size_t limit = 0;
    bool cut = false;
    bool abortWhenCut = true;   // false: the rest is read and dropped
    // Bytes still taken before the transfer pauses (an idle tick's share); SIZE_MAX: no pause.
    size_t room = SIZE_MAX;
    bool paused = false;
};

size_t WriteToSink(char* ptr, size_t size, size_t n, void* user)
{
    Sink* s = static_cast<Sink*>(user);
    const size_t bytes = size * n;
    if (s->room == 0) {
        // This tick's share is taken: libcurl keeps the bytes and hands them over again.
        s->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (s->room != SIZE_MAX) s->room -= std::min(s->room, bytes);
    const size_t held = s->archive ? s->archive->size() : s->data.size();
    const size_t room = s->limit - std::min(s->limit, held);
    const size_t kept = std::min(bytes, room);
    if (s->archive) s->archive->Append(ptr, kept);
    else s->data.append(ptr, kept);
    if (bytes > room) {
        s->cut = true;
        return s->abortWhenCut ? 0 : bytes;
    }
    return bytes;
}

// An easy handle for url on the configured server: certificates verified, the server's own
// scheme only, no automatic redirects (they are checked and followed by the caller).
CURL* NewTransfer(const std::string& url, const std::string& server, Sink* sink)
{
    CURL* h = curl_easy_init();
    if (!h) return nullptr;
    const char* protocols = UpdateServerIsLoopback(server) && server.compare(0, 7, "http://") == 0 ? "http" : "https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Aurelith");
    return h;
}

bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect target of a finished transfer when it may be followed, else empty.
std::string AllowedRedirect(CURL* h, const std::string& server)
{
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return {};
    std::string target = location;
    return UpdateUrlOnServer(target, server) ? target : std::string();
}

// What a fetch may take in all, and what stops it early.
struct FetchLimits {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* stop = nullptr;   // set: the fetch ends at once (no result)
};

int FetchProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const FetchLimits* limits = static_cast<const FetchLimits*>(user);
    if (limits->stop && limits->stop->load()) return 1;
    return std::chrono::steady_clock::now() >= limits->deadline ? 1 : 0;
}

// Fetches url, following at most 3 redirects on the server, all within one deadline (name
// lookups, connections, every hop and its body). True for status 200; the body is cut at
// `limit` bytes.
bool FetchText(const std::string& url, const std::string& server, size_t limit, std::string& body,
               const FetchLimits& limits)
{
    std::string current = url;
    for (int hop = 0; hop <= kUpdateMaxRedirects; ++hop) {
        const long left = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || (limits.stop && limits.stop->load())) return false;
        Sink sink;
        sink.limit = limit;
        CURL* h = NewTransfer(current, server, &sink);
        if (!h) return false;
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(left, kConnectTimeoutSeconds * 1000));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, FetchProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &limits);
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        std::string next;
        if (rc == CURLE_OK && IsRedirect(status)) next = AllowedRedirect(h, server);
        curl_easy_cleanup(h);
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) return false;
        if (status == 200) {
            body = std::move(sink.data);
            return true;
        }
        if (next.empty()) return false;
        current = next;
    }
    return false;
}

bool FetchText(const std::string& url, const std::string& server, size_t limit, std::string& body)
{
    FetchLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUpdateFetchDeadlineMs);
    return FetchText(url, server, limit, body, limits);
}

// ---------------------------------------------------------------------------------------
// The bank download: one at a time, driven by the editor's idle call.

double g_stallWindow = 0;   // tests: a shorter window of the transfer floor

double SecondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct BankDownload {
    // Receiving the archive; checking it; writing it to "Patches/".
    enum Phase { kReceive, kCheck, kWrite };
    Phase phase = kReceive;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ArchiveBuffer archive;
    Sink sink;
    KBankArchiveCheck check;
    KBankArchiveWriter writer;
    std::string server;
    std::string bank;   // the name as the user chose it
    std::string previousBank;   // selected again after the install
    KServer_Interface* owner = nullptr;
    void* progress = nullptr;
    int redirects = 0;
    double fraction = 0;
    KTransferFloor floor{g_stallWindow > 0 ? g_stallWindow : kBankStallWindowSeconds};

    ~BankDownload() { Stop(); }
    void Stop()
    {
        if (easy) {
            if (multi) curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (multi) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
    }
    bool Start(const std::string& url)
    {
        Stop();
        sink = Sink();
        sink.limit = kBankArchiveMax;
        sink.archive = &archive;
        sink.room = kBankTickShare;
        fraction = 0;
        multi = curl_multi_init();
        easy = NewTransfer(url, server, &sink);
        if (!multi || !easy || !archive.Make()) return false;
        // No limit on the whole time of a large archive; one that stalls is ended by `floor`
        // (the idle call), across all its hops.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)kBankArchiveMax);
        return curl_multi_add_handle(multi, easy) == CURLM_OK;
    }
};

BankDownload* g_download = nullptr;
bool g_finishing = false;

void CloseProgress(BankDownload& d)
{
    if (d.progress && g_services.progressClose) g_services.progressClose(d.progress);
    d.progress = nullptr;
}

std::string g_dataFolder;   // empty: the plug-ins' data folder

std::string DataFolder()
{
    if (!g_dataFolder.empty()) return g_dataFolder;
    char data[kShellPathSize];
    if (!ShellDataFolder(data, sizeof data)) return {};
    return data;
}

std::string PatchesFolder()
{
    const std::string data = DataFolder();
    return data.empty() ? data : data + "/Patches";
}

// The download is over with that alert (and, when installed, the rescan): nothing re-enters
// it while the alert is open.
void EndDownload(const char* text, bool installed)
{
    std::unique_ptr<BankDownload> done(g_download);
    g_download = nullptr;
    g_finishing = true;
    done->Stop();
    CloseProgress(*done);
    if (installed && done->owner) done->owner->LoadPatchDir(done->previousBank.c_str());
    Alert(kBankTitle, text);
    done.reset();
    g_finishing = false;
}

const char* WriteFailure(int written)
{
    return written == 1 ? "Bank Install Failed. Unable to create file!" : "Bank Install Failed. Unable to write file!";
}

// The transfer ended with rc: follow a redirect, or go on to the check, or report the failure.
void FinishTransfer(CURLcode rc)
{
    BankDownload& d = *g_download;
    long status = 0;
    curl_easy_getinfo(d.easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && IsRedirect(status) && d.redirects < kUpdateMaxRedirects) {
        const std::string next = AllowedRedirect(d.easy, d.server);
        if (!next.empty()) {
            ++d.redirects;
            if (d.Start(next)) return;
        }
    }
    d.Stop();
    const bool received = rc == CURLE_OK && status == 200 && !d.sink.cut;
    if (!received) {
        EndDownload(kDownloadFailed, false);
        return;
    }
    d.phase = BankDownload::kCheck;
    if (d.check.Begin(d.archive.data(), d.archive.size(), d.bank.c_str()) == KBankArchiveCheck::kFailed)
        EndDownload(kNotABank, false);
}

// True while the tick that began at `start` may take one more share.
bool TickHasTime(std::chrono::steady_clock::time_point start, int shares)
{
    if (shares >= kBankTickShares) return false;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() < kBankTickMs;
}

// One share of the check, then of the write; the install ends when both are done. False
// when the download is over.
bool ContinueInstall(BankDownload& d)
{
    if (d.phase == BankDownload::kCheck) {
        const KBankArchiveCheck::State state = d.check.Step(kBankTickShare);
        if (state == KBankArchiveCheck::kFailed) {
            EndDownload(kNotABank, false);
            return false;
        }
        if (state == KBankArchiveCheck::kRunning) return true;
        // Every check passed: only now does anything reach "Patches/".
        d.phase = BankDownload::kWrite;
        const std::string patches = PatchesFolder();
        const int written = patches.empty() ? 1
                                            : d.writer.Begin(patches, d.bank.c_str(), d.archive.data(),
                                                             d.archive.size());
        if (written <= 0) return true;
        EndDownload(WriteFailure(written), false);
        return false;
    }
    const int written = d.writer.Step(kBankTickShare);
    // Written bytes are not needed any more: a part given back while each part is synced.
    if (d.writer.Syncing()) d.archive.Release(KBankArchiveWriter::kSyncPart);
    if (written < 0) return true;
    if (written > 0) EndDownload(WriteFailure(written), false);
    else EndDownload("Bank installed successfully!", true);
    return false;
}

// Reads a regular file (never waits on a FIFO or a device), at most `limit` bytes.
bool ReadWholeFile(const std::string& path, std::string& out, size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        close(fd);
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < limit) out.append(buf, std::min(n, limit - out.size()));
    std::fclose(f);
    return true;
}

// A port: one to five digits, 1 to 65535.
bool ValidPort(const std::string& port)
{
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (!IsDigit(c)) return false;
    const long p = std::strtol(port.c_str(), nullptr, 10);
    return p >= 1 && p <= 65535;
}

bool ValidHostPort(const std::string& a)
{
    if (a.empty() || a.size() > 253) return false;
    // The one bracketed host is the IPv6 loopback, alone or with a port.
    if (a[0] == '[') {
        if (a.compare(0, 5, "[::1]") != 0) return false;
        return a.size() == 5 || (a[5] == ':' && ValidPort(a.substr(6)));
    }
    size_t end = a.size();
    const size_t colon = a.rfind(':');
    if (colon != std::string::npos) {
        if (!ValidPort(a.substr(colon + 1))) return false;
        end = colon;
    }
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i) {
        const char c = a[i];
        if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return false;
    }
    return true;
}

}   // namespace

// ---------------------------------------------------------------------------------------

void UpdateSetServices(const KUpdateServices& services) { g_services = services; }
const KUpdateServices& UpdateGetServices() { return g_services; }

std::string UpdatePercentEncode(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string UpdateServerFromSettings(const char* text, size_t size)
{
    // The settings reader's rules: blanks outside quotes vanish, '#' or ';' starts a comment,
    // the first '=' ends the key, quotes are dropped; the first "UpdateServer" line counts.
    size_t pos = 0;
    while (text && pos < size) {
        size_t start = pos;
        while (pos < size && text[pos] != '\n' && text[pos] != '\r') ++pos;
        std::string key, value;
        bool quote = false;
        int state = 0;
        for (size_t i = start; i < pos && i - start < 4095; ++i) {
            const char c = text[i];
            if (!c) break;
            if (!quote) {
                if (c == ' ' || c == '\t') continue;
                if (c == '#' || c == ';') break;
                if (c == '=' && state <= 1) {
                    if (state == 0) break;
                    state = 2;
                    continue;
                }
            }
            if (c == '"') {
                quote = !quote;
                continue;
            }
            if (state == 0) state = 1;
            if (state == 2) state = 3;
            if (state == 1) key += c;
            else value += c;
        }
        while (pos < size && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
        if (state != 3 || key != "UpdateServer") continue;
        std::string s = value;
        if (!s.empty() && s.back() == '/') s.pop_back();
        size_t rest;
        if (s.compare(0, 8, "https://") == 0) rest = 8;
        else if (s.compare(0, 7, "http://") == 0) rest = 7;
        else return kUpdateDefaultServer;
        if (!ValidHostPort(s.substr(rest))) return kUpdateDefaultServer;
        if (rest == 7 && !UpdateServerIsLoopback(s)) return kUpdateDefaultServer;
        return s;
    }
    return kUpdateDefaultServer;
}

void UpdateSetDataFolder(const std::string& folder) { g_dataFolder = folder; }

std::string UpdateServerAddress()
{
    const std::string data = DataFolder();
    if (data.empty()) return kUpdateDefaultServer;
    std::string text;
    if (!ReadWholeFile(data + "/Aurelith.ini", text, 1u << 20)) return kUpdateDefaultServer;
    return UpdateServerFromSettings(text.data(), text.size());
}

bool UpdateServerIsLoopback(const std::string& server)
{
    const size_t scheme = server.find("://");
    if (scheme == std::string::npos) return false;
    std::string host = server.substr(scheme + 3);
    const size_t slash = host.find('/');
    if (slash != std::string::npos) host.resize(slash);
    if (host.compare(0, 5, "[::1]") == 0) return host.size() == 5 || host[5] == ':';
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host == "localhost") return true;
    if (host.compare(0, 4, "127.") != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (!IsDigit(c)) return false;
    }
    return dots == 3;
}

bool UpdateUrlOnServer(const std::string& url, const std::string& server)
{
    if (url.size() < server.size() || url.compare(0, server.size(), server) != 0) return false;
    return url.size() == server.size() || url[server.size()] == '/';
}

std::string UpdateCheckPath(const char* id, const char* version, bool automatic)
{
    return "/update/check/?id=" + UpdatePercentEncode(id ? id : "") + "&sys=linux&v=" +
           UpdatePercentEncode(version ? version : "") + "&m=" + (automatic ? "auto" : "poll");
}

std::string UpdatePagePath(const char* name, const char* id)
{
    return "/update/?name=" + UpdatePercentEncode(name ? name : "") + "&id=" + UpdatePercentEncode(id ? id : "") +
           "&sys=linux&bits=64";
}

std::string UpdateBankPath(const char* bank, const char* name, const char* id)
{
    std::string b = bank ? bank : "";
    for (char& c : b)
        if (c == ' ') c = '_';
    return "/banks/?bank=" + UpdatePercentEncode(b) + "&name=" + UpdatePercentEncode(name ? name : "") +
           "&id=" + UpdatePercentEncode(id ? id : "");
}

bool UpdateParseReply(const char* body, size_t size, KUpdateReply& out)
{
    out = KUpdateReply();
    if (!body) return false;
    const size_t n = std::min(size, kUpdateReplyMax);
    size_t end = 0;
    while (end < n && body[end] != '\r' && body[end] != '\n' && body[end]) ++end;
    if (end == 0 || end > 9) return false;
    int dots = 0;
    for (size_t i = 0; i < end; ++i) {
        if (body[i] == '.') ++dots;
        else if (!IsDigit(body[i])) return false;
    }
    if (dots != 1 || body[0] == '.' || body[end - 1] == '.') return false;
    out.version.assign(body, end);
    // Change notes: a line after each CR (with its LF), up to the next CR or the end.
    const size_t textEnd = std::find(body, body + n, '\0') - body;
    size_t pos = std::find(body, body + textEnd, '\r') - body;
    while (pos < textEnd) {
        size_t start = pos + 1;
        if (start < textEnd && body[start] == '\n') ++start;
        size_t stop = start;
        while (stop < textEnd && body[stop] != '\r') ++stop;
        if (!(stop > start && body[start] == '#')) out.notes.emplace_back(body + start, stop - start);
        pos = stop;
    }
    return true;
}

int UpdateVersionValue(const char* version)
{
    const float v = std::strtof(version ? version : "", nullptr);
    const float scaled = v * 1000.0f + 0.5f;
    if (!(scaled >= 0.0f) || scaled > 2.0e9f) return 0;
    return int(scaled);
}

namespace {
std::string Shown(const char* version) { return std::string(version ? version : "").substr(0, 4); }

void AppendCut(std::string& out, const std::string& text, size_t limit)
{
    if (out.size() >= limit) return;
    out.append(text, 0, limit - out.size());
}
}   // namespace

std::string UpdateOfferText(const KUpdateReply& reply, const char* installed)
{
    const size_t limit = kUpdateReplyMax - 1;
    char head[kUpdateReplyMax];
    std::snprintf(head, sizeof head, "%s\n%s %s\nCurrently installed version is %s.\n\n%s\n",
                  "An update to Aurelith is now available !", "Aurelith Modular, version",
                  reply.version.substr(0, 4).c_str(), Shown(installed).c_str(), "Update includes:");
    std::string out;
    AppendCut(out, head, limit);
    for (const std::string& note : reply.notes) {
        char line[kUpdateNoteMax];
        // A long note is cut, keeping its line break.
        std::snprintf(line, sizeof line, "* %.*s\n", int(kUpdateNoteMax - 4), note.c_str());
        AppendCut(out, line, limit);
    }
    AppendCut(out, "\nFULL install and restart is required.\n", limit);
    AppendCut(out, "When download completes the host app has to be closed.\n", limit);
    AppendCut(out, "More about this update on the Velmora web site.\n", limit);
    return out;
}

std::string UpdateUpToDateText(const char* installed)
{
    char text[kUpdateReplyMax];
    std::snprintf(text, sizeof text,
                  "Aurelith is up to date.\nYou already have the latest version (version %s).\n"
                  "Visit the Velmora web site for news.",
                  Shown(installed).c_str());
    return text;
}

bool UpdateBankNameValid(const char* name)
{
    if (!name || !name[0] || name[0] == '.') return false;
    const size_t n = std::strlen(name);
    if (n > kBankNameMax) return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (!IsPrintable(c) || c == '/' || c == '\\') return false;
    }
    return true;
}

bool UpdateParseBankList(const char* body, size_t size, std::string& out)
{
    out.clear();
    if (!body) return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = (unsigned char)body[i];
        if (c == '<') return false;
        if (!IsPrintable(c) && c != '\r' && c != '\n' && c != '\t') return false;
    }
    size_t pos = 0;
    while (pos < size) {
        size_t comma = pos;
        while (comma < size && body[comma] != ',') ++comma;
        std::string name(body + pos, comma - pos);
        // Line ends around the last name are no part of it.
        while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
        if (UpdateBankNameValid(name.c_str()) && out.size() + name.size() + 1 <= kUpdateListMax) out += name + ",";
        pos = comma + 1;
    }
    return true;
}

namespace {

uint32_t Get16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCheckWindow = 64 * 1024;   // unpacked bytes per inflate call, then dropped
constexpr size_t kCheckSlice = 256 * 1024;   // packed bytes handed to inflate at a time
constexpr size_t kEntryCost = 4096;   // the budget an entry's header costs

}   // namespace

// The state of a check: the archive, the entry being unpacked and where its stream stands.
struct KBankArchiveCheck::Work {
    KZipArchive zip;
    const unsigned char* image = nullptr;
    size_t size = 0;
    std::string prefix;
    int count = 0, index = 0;
    uint64_t total = 0;
    bool inEntry = false;   // a deflated entry is being unpacked
    bool probing = false;   // all its bytes came: does the stream give more?
    bool inflating = false;   // zs holds an inflate state
    z_stream zs{};
    uint64_t dataAt = 0, packed = 0, fed = 0, entrySize = 0, produced = 0;
    unsigned char window[kCheckWindow];

    ~Work()
    {
        if (inflating) inflateEnd(&zs);
        zip.Close();
    }

    // The checks of entry `index` that need no unpacking (those of the archive reader's
    // extraction); true when they pass. A deflated entry is then set up to be unpacked.
    bool StartEntry()
    {
        const int i = index;
        char name[1024];
        zip.GetEntryName(i, name, sizeof name);
        const std::string n = name;
        if (n.compare(0, prefix.size(), prefix) != 0 || n.find('\\') != std::string::npos ||
            ("/" + n + "/").find("/../") != std::string::npos || n.size() >= sizeof name - 1)
            return false;
        const int isize = zip.GetEntrySize(i);
        if (isize < 0) return false;
        total += uint64_t(isize);
        if (total > kArchiveExtractMax) return false;
        const unsigned char* e = zip.m_ppEntries[i];
        const uint32_t method = Get16(e + 10), flags = Get16(e + 8);
        const uint32_t packedSize = Get32(e + 20);
        const uint64_t localAt = Get32(e + 42);
        if (flags & 1) return false;   // encrypted
        if (localAt > size || kLocalHeaderSize > size - localAt) return false;
        const unsigned char* local = image + localAt;
        if (Get32(local) != kLocalSignature || Get16(local + 8) != method || Get32(local + 18) != packedSize ||
            Get32(local + 22) != uint32_t(isize))
            return false;
        const uint64_t at = localAt + kLocalHeaderSize + Get16(local + 26) + Get16(local + 28);
        if (at > size || packedSize > size - at) return false;
        ++index;
        if (method == 0) return true;   // stored: its bytes lie in the archive, as checked
        if (method != 8) return false;
        dataAt = at;
        packed = packedSize;
        fed = 0;
        entrySize = uint64_t(isize);
        produced = 0;
        probing = entrySize == 0;   // nothing to unpack: the stream must simply end
        const int rc = inflating ? inflateReset(&zs) : inflateInit2(&zs, -15);
        if (rc != Z_OK) return false;
        zs.next_in = nullptr;
        zs.avail_in = 0;
        inflating = true;
        inEntry = true;
        return true;
    }

    // One inflate call on the entry: 1 when it unpacked to exactly its size and the stream
    // has no more to give, -1 when it fails, 0 while it goes on. `spent` grows by the work.
    int Unpack(size_t& spent)
    {
        if (zs.avail_in == 0 && fed < packed) {
            const size_t slice = size_t(std::min<uint64_t>(kCheckSlice, packed - fed));
            zs.next_in = const_cast<Bytef*>(image + dataAt + fed);
            zs.avail_in = uInt(slice);
            fed += slice;
        }
        const bool more = fed < packed;   // packed bytes not yet handed over
        const uInt room = probing ? 1 : uInt(std::min<uint64_t>(kCheckWindow, entrySize - produced));
        const uInt inBefore = zs.avail_in;
        zs.next_out = window;
        zs.avail_out = room;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const uInt got = room - zs.avail_out;
        spent += 64 + got + (inBefore - zs.avail_in);
        if (probing) {
            // The entry's bytes are all out: the stream must end or run dry without more.
            if (got != 0) return -1;
            if (ret == Z_STREAM_END) return 1;
            if (ret == Z_OK) return 0;
            if (ret == Z_BUF_ERROR) return zs.avail_in == 0 && more ? 0 : 1;
            return -1;
        }
        produced += got;
        if (ret == Z_STREAM_END) return produced == entrySize ? 1 : -1;
        if (ret == Z_OK) {
            if (produced == entrySize) probing = true;
            return 0;
        }
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && more) return 0;
        return -1;   // a bad stream, or one that ran out short of the entry's size
    }
};

KBankArchiveCheck::KBankArchiveCheck() = default;
KBankArchiveCheck::~KBankArchiveCheck() = default;

KBankArchiveCheck::State KBankArchiveCheck::Finish(bool passed)
{
    m_work.reset();
    m_state = passed ? kPassed : kFailed;
    return m_state;
}

KBankArchiveCheck::State KBankArchiveCheck::Begin(const void* bytes, size_t size, const char* bank)
{
    m_work.reset();
    m_state = kRunning;
    if (!bytes || !bank || !UpdateBankNameValid(bank)) return Finish(false);
    m_work.reset(new Work);
    Work& w = *m_work;
    w.image = static_cast<const unsigned char*>(bytes);
    w.size = size;
    if (w.zip.OpenFromMemory(bytes, size) != 0) return Finish(false);
    w.count = w.zip.GetEntryCount();
    w.prefix = std::string(bank) + "/";
    if (w.count <= 0) return Finish(false);
    return m_state;
}

KBankArchiveCheck::State KBankArchiveCheck::Step(size_t budget)
{
    if (m_state != kRunning) return m_state;
    Work& w = *m_work;
    size_t spent = 0;
    while (spent < budget) {
        if (!w.inEntry) {
            if (w.index >= w.count) return Finish(true);
            if (!w.StartEntry()) return Finish(false);
            spent += kEntryCost;
            continue;
        }
        const int r = w.Unpack(spent);
        if (r < 0) return Finish(false);
        if (r > 0) w.inEntry = false;
    }
    if (!w.inEntry && w.index >= w.count) return Finish(true);
    return m_state;
}

bool UpdateBankArchiveValid(const void* bytes, size_t size, const char* bank)
{
    KBankArchiveCheck check;
    KBankArchiveCheck::State state = check.Begin(bytes, size, bank);
    while (state == KBankArchiveCheck::kRunning) state = check.Step(SIZE_MAX / 2);
    return state == KBankArchiveCheck::kPassed;
}

KBankArchiveWriter::~KBankArchiveWriter()
{
    if (m_fd >= 0) Fail();
}

int KBankArchiveWriter::Fail()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) unlink(m_temp.c_str());
    m_temp.clear();
    return m_result = 2;
}

int KBankArchiveWriter::Begin(const std::string& patches, const char* bank, const void* bytes, size_t size)
{
    if (m_fd >= 0) Fail();
    m_temp.clear();
    if (!UpdateBankNameValid(bank)) return m_result = 1;
    mkdir(patches.c_str(), 0755);
    std::string temp = patches + "/.download-XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return m_result = 1;
    // Held while the file is written: a file nobody holds is left over (UpdateRemoveStaleDownloads).
    flock(fd, LOCK_EX | LOCK_NB);
    m_fd = fd;
    m_temp = temp;
    m_target = patches + "/" + bank + ".zip";
    m_bytes = static_cast<const unsigned char*>(bytes);
    m_size = size;
    m_done = 0;
    m_synced = 0;
    return m_result = -1;
}

int KBankArchiveWriter::Step(size_t budget)
{
    if (m_fd < 0) return m_result;
    if (m_done < m_size) {
        const size_t from = m_done;
        const size_t end = m_done + std::min(budget, m_size - m_done);
        while (m_done < end) {
            const ssize_t w = write(m_fd, m_bytes + m_done, end - m_done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return Fail();
            m_done += size_t(w);
        }
#ifdef __linux__
        // Start writing these bytes out now, so that the closing sync has little left to do.
        sync_file_range(m_fd, off_t(from), off_t(m_done - from), SYNC_FILE_RANGE_WRITE);
#else
        (void)from;
#endif
        return -1;
    }
#ifdef __linux__
    if (m_synced < m_size) {
        // Waits for the bytes to reach the disk a part at a time (mostly already on their way).
        const size_t n = std::min(kSyncPart, m_size - m_synced);
        if (sync_file_range(m_fd, off_t(m_synced), off_t(n),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return Fail();
        m_synced += n;
        return -1;
    }
#endif
    // All written: synced, then renamed over the bank's archive.
    bool ok = fchmod(m_fd, 0644) == 0 && fsync(m_fd) == 0;
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) ok = false;
    if (ok) ok = std::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!ok) {
        unlink(m_temp.c_str());
        m_temp.clear();
        return m_result = 2;
    }
    m_temp.clear();
    return m_result = 0;
}

int UpdateWriteBankArchive(const std::string& patches, const char* bank, const void* bytes, size_t size)
{
    KBankArchiveWriter writer;
    int result = writer.Begin(patches, bank, bytes, size);
    while (result < 0) result = writer.Step(SIZE_MAX / 2);
    return result;
}

KTransferFloor::KTransferFloor(double windowSeconds, double floorBytesPerSecond)
    : m_window(windowSeconds > 0 ? windowSeconds : kBankStallWindowSeconds), m_floor(floorBytesPerSecond)
{
}

void KTransferFloor::Start(double now)
{
    m_samples.clear();
    m_samples.push_back({now, 0});
}

bool KTransferFloor::TooSlow(double now, uint64_t total)
{
    if (m_samples.empty()) Start(now);
    if (now - m_samples.back().time >= m_window / 32) m_samples.push_back({now, total});
    // The base: the newest sample that lies a whole window back.
    size_t drop = 0;
    while (drop + 1 < m_samples.size() && now - m_samples[drop + 1].time >= m_window) ++drop;
    m_samples.erase(m_samples.begin(), m_samples.begin() + long(drop));
    const Sample& base = m_samples.front();
    const double span = now - base.time;
    if (span < m_window) return false;
    const uint64_t got = total >= base.total ? total - base.total : 0;
    return double(got) < m_floor * span;
}

void UpdateSetStallWindowForTests(double seconds)
{
    g_stallWindow = seconds;
}

namespace {
// The names mkstemp gives the install's temporary files: ".download-" and six of [A-Za-z0-9].
bool IsDownloadTempName(const char* name)
{
    static const char prefix[] = ".download-";
    const size_t n = sizeof prefix - 1;
    if (std::strncmp(name, prefix, n) != 0 || std::strlen(name) != n + 6) return false;
    for (size_t i = n; i < n + 6; ++i) {
        const char c = name[i];
        if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}
}   // namespace

void UpdateRemoveStaleDownloads()
{
    const std::string patches = PatchesFolder();
    if (patches.empty()) return;
    const int dir = open(patches.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    DIR* listing = fdopendir(dir);
    if (!listing) {
        close(dir);
        return;
    }
    while (dirent* e = readdir(listing)) {
        if (!IsDownloadTempName(e->d_name)) continue;
        // Never through a link; only a regular file that no running install holds.
        const int fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            unlinkat(dir, e->d_name, 0);
        close(fd);
    }
    closedir(listing);
    // Saves of programs and bank indexes killed while they wrote.
    KRemoveStaleTempFilesInTree(patches.c_str());
}

namespace {

// The page openers started and not yet reaped. Where no desktop session takes the page,
// xdg-open runs the browser itself in the foreground and ends only when it closes, so an
// opener still running after a short wait is left to run and reaped, without waiting, at a
// later call or idle tick.
constexpr int kMaxOpeners = 8;
pid_t g_openers[kMaxOpeners];

// Reaps the opener of a slot when it ended: true then, with its exit status in *status (-1
// when another waiter took it and the status is unknown).
bool ReapOpener(pid_t& pid, int* status)
{
    int s = 0;
    const pid_t r = waitpid(pid, &s, WNOHANG);
    if (r == pid) {
        *status = s;
    } else if (r < 0 && errno == ECHILD) {
        *status = -1;   // reaped elsewhere (a host that ignores SIGCHLD, say)
    } else {
        return false;
    }
    pid = 0;
    return true;
}

}   // namespace

void UpdateReapOpeners()
{
    int status;
    for (pid_t& pid : g_openers)
        if (pid > 0) ReapOpener(pid, &status);
}

bool UpdateOpenUrlWithXdg(const char* url)
{
    if (!url || !*url) return false;
    UpdateReapOpeners();
    int slot = -1;
    for (int i = 0; i < kMaxOpeners && slot < 0; i++)
        if (g_openers[i] <= 0) slot = i;
    if (slot < 0) return false;   // as many browsers still open as are kept: no more of them
    char program[] = "xdg-open";
    std::string u = url;
    char* argv[] = {program, &u[0], nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    g_openers[slot] = pid;
    // An opener that hands the page to the desktop ends at once and tells how that went.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenerWaitMs);
    int status = 0;
    for (;;) {
        if (ReapOpener(g_openers[slot], &status))
            return status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (std::chrono::steady_clock::now() >= until) return true;   // the browser runs
        usleep(2000);
    }
}

// ---------------------------------------------------------------------------------------
// The App functions.

namespace {

// An update check on its thread: the request is made on the main thread, the fetch runs on the
// check's own, the result is shown on the main thread again.
struct UpdateCheck {
    std::string server, installed, url;
    bool automatic = false;
    bool later = false;   // shown at an idle call once done (else the caller waits and shows it)
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    bool fetched = false;   // status 200 within the deadline
    std::string body;
    std::thread thread;

    ~UpdateCheck() { Join(); }
    void Run()
    {
        FetchLimits limits;
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUpdateFetchDeadlineMs);
        limits.stop = &stop;
        fetched = FetchText(url, server, kUpdateReplyMax, body, limits);
        done.store(true);
    }
    // Waits for the thread: for the fetch to end, within its deadline.
    void Wait()
    {
        if (thread.joinable()) thread.join();
    }
    // Stops the fetch and waits for the thread (at most until the fetch sees the stop).
    void Join()
    {
        stop.store(true);
        Wait();
    }
};

std::shared_ptr<UpdateCheck> g_check;   // the one check that runs (or waits to be shown)

bool CheckDone(void* context)
{
    return static_cast<UpdateCheck*>(context)->done.load();
}

// A question waiting for its answer: what the service goes on with once it comes.
struct Question {
    enum Kind { kOffer, kBank };
    uint64_t token = 0;
    Kind kind = kOffer;
    std::string page;   // the offer: the download page
    std::string server, bank;   // the bank install
    KServer_Interface* owner = nullptr;
};
std::vector<Question> g_questions;
uint64_t g_lastToken = 0;

void StartBankDownload(const std::string& server, const std::string& bank, KServer_Interface* owner);

// The answer to a question (1000 + button, -1 none): the service goes on with what the question
// kept, when it is still asked (its editor did not close meanwhile).
void QuestionAnswered(int choice, void* context)
{
    const uint64_t token = uint64_t(reinterpret_cast<uintptr_t>(context));
    auto it =
        std::find_if(g_questions.begin(), g_questions.end(), [token](const Question& q) { return q.token == token; });
    if (it == g_questions.end()) return;
    const Question q = std::move(*it);
    g_questions.erase(it);
    if (choice != 1000) return;
    if (q.kind == Question::kOffer) {
        if (!g_services.openUrl || !g_services.openUrl(q.page.c_str())) return;
        Alert(kUpdateTitle,
              "Downloading update!\nPlease close down your host application.\nStart the installer when the download "
              "completes.");
    } else {
        StartBankDownload(q.server, q.bank, q.owner);
    }
}

// Asks through the editor's question service (answered now or later) or its alerts (now).
void Ask(const char* title, const char* text, const char* const* buttons, Question question)
{
    question.token = ++g_lastToken;
    void* context = reinterpret_cast<void*>(uintptr_t(question.token));
    g_questions.push_back(std::move(question));
    const int choice = g_services.ask
        ? g_services.ask(title, text, const_cast<const char**>(buttons), QuestionAnswered, context)
        : Alert(title, text, buttons);
    if (choice != kUpdateAskPending) QuestionAnswered(choice, context);
}

bool BankQuestionAsked()
{
    return std::any_of(g_questions.begin(), g_questions.end(),
                       [](const Question& q) { return q.kind == Question::kBank; });
}

// The result of a finished check, as alerts.
void ShowCheckResult(UpdateCheck& check)
{
    const std::string& server = check.server;
    const std::string& installed = check.installed;
    const bool automatic = check.automatic;
    KUpdateReply reply;
    if (!check.fetched || !UpdateParseReply(check.body.data(), check.body.size(), reply)) {
        if (!automatic) Alert(kUpdateTitle, kUpdateFailed);
        return;
    }
    if (UpdateVersionValue(reply.version.c_str()) <= UpdateVersionValue(installed.c_str())) {
        if (!automatic) Alert(kUpdateTitle, UpdateUpToDateText(installed.c_str()).c_str());
        return;
    }
    const char* const buttons[] = {"Update Now!", "Don't Update", nullptr};
    Question offer;
    offer.kind = Question::kOffer;
    offer.page = server + UpdatePagePath("", "");
    Ask(kUpdateTitle, UpdateOfferText(reply, installed.c_str()).c_str(), buttons, std::move(offer));
}

// A check shown later (automatic, or the user's asked from the run loop) whose thread has
// finished is shown (main thread, from the idle call).
void ShowFinishedCheck()
{
    if (!g_check || !g_check->later || !g_check->done.load()) return;
    // Taken first: the alerts keep the idle running, which must not show it again.
    std::shared_ptr<UpdateCheck> check = std::move(g_check);
    g_check.reset();
    check->Wait();
    ShowCheckResult(*check);
}

// Whatever check runs is stopped and its thread joined.
void StopCheck()
{
    std::shared_ptr<UpdateCheck> check = std::move(g_check);
    g_check.reset();
    if (check) check->Join();
}

// The library goes away (or the process ends): no check thread may outlive its code.
struct CheckThreadGuard {
    ~CheckThreadGuard()
    {
        StopCheck();
        UpdateReapOpeners();
    }
} g_checkGuard;

}   // namespace

void AppUpdateCheck(const char* version, const char*, const char*, int automatic)
{
    std::shared_ptr<UpdateCheck> check = g_check;
    if (check) {
        // One check at a time. The user asking while the automatic one runs gets its answer.
        if (automatic || !check->automatic) return;
        check->automatic = false;
        check->later = g_services.served && g_services.served();
    } else {
        // The user's name and id are never sent: the requests carry them empty.
        check = std::make_shared<UpdateCheck>();
        check->server = UpdateServerAddress();
        check->installed = version ? version : "";
        check->automatic = automatic != 0;
        check->later = check->automatic || (g_services.served && g_services.served());
        check->url = check->server + UpdateCheckPath("", check->installed.c_str(), check->automatic);
        // libcurl is set up here, before any thread of ours uses it.
        static const bool s_curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void)s_curlReady;
        UpdateCheck* raw = check.get();
        try {
            check->thread = std::thread([raw] { raw->Run(); });
        } catch (...) {
            // No thread: the check runs here, within its deadline.
            raw->Run();
        }
        g_check = check;
    }
    // Shown at a later idle call: nothing of ours waits inside the caller.
    if (check->later) return;
    // Asked for by the user: the editor keeps painting while the answer is awaited.
    if (g_services.wait && !check->done.load()) g_services.wait(CheckDone, check.get());
    if (g_check == check) g_check.reset();
    check->Wait();
    // Stopped meanwhile (the editor closed): nothing is shown.
    if (!check->stop.load()) ShowCheckResult(*check);
}

bool UpdateCheckBusy()
{
    return g_check != nullptr;
}

int AppBankInstall(char* list, const char*, const char*, KServer_Interface* owner)
{
    if (!list) return -1;
    char bank[kBankNameMax + 2];
    std::snprintf(bank, sizeof bank, "%s", list);
    const std::string server = UpdateServerAddress();
    if (!bank[0]) {
        std::string body, names;
        if (!FetchText(server + "/banks/", server, kUpdateListMax, body) ||
            !UpdateParseBankList(body.data(), body.size(), names)) {
            Alert(kBankTitle, "Bank List Update Failed !");
            return -1;
        }
        std::snprintf(list, kUpdateListMax + 1, "%s", names.c_str());
        return 1;
    }
    // One download (or question about one) at a time; a name the service may not offer is refused.
    if (g_download || g_finishing || BankQuestionAsked()) return 2;
    if (std::strlen(list) > kBankNameMax || !UpdateBankNameValid(bank)) {
        Alert(kBankTitle, kDownloadFailed);
        return 2;
    }
    char title[160];
    std::snprintf(title, sizeof title, "Install \"%s\" Bank?", bank);
    const char* const buttons[] = {"OK", "Cancel", nullptr};
    Question install;
    install.kind = Question::kBank;
    install.server = server;
    install.bank = bank;
    install.owner = owner;
    Ask(title, "This action will download and install the bank to your local disk.", buttons, std::move(install));
    return 2;
}

namespace {

// The install confirmed: the download starts (unless another one runs by now).
void StartBankDownload(const std::string& server, const std::string& bank, KServer_Interface* owner)
{
    if (g_download || g_finishing) return;
    // What an earlier install killed while writing left behind goes first.
    UpdateRemoveStaleDownloads();
    auto d = std::make_unique<BankDownload>();
    d->server = server;
    d->bank = bank;
    d->owner = owner;
    if (owner) {
        KSynth_Interface* synth = owner->GetSynth();
        const char* current = synth ? owner->GetBankName(synth->GetBank()) : nullptr;
        if (current) d->previousBank = current;
    }
    if (!d->Start(server + UpdateBankPath(bank.c_str(), "", ""))) {
        Alert(kBankTitle, kDownloadFailed);
        return;
    }
    d->floor.Start(SecondsNow());
    if (g_services.progressOpen) d->progress = g_services.progressOpen("Installing Bank...");
    g_download = d.release();
    UpdateServiceIdle();
}

}   // namespace

void UpdateServiceIdle()
{
    UpdateReapOpeners();
    ShowFinishedCheck();
    if (!g_download) return;
    BankDownload& d = *g_download;
    const auto start = std::chrono::steady_clock::now();
    int shares = 0;
    if (d.phase != BankDownload::kReceive) {
        // The install's last share (the sync and rename) is a tick of its own.
        while (ContinueInstall(d) && !d.writer.Syncing() && TickHasTime(start, ++shares)) {
        }
        return;
    }
    // Shares of the bytes while the tick has time: what libcurl held back comes first.
    do {
        d.sink.room = kBankTickShare;
        if (d.sink.paused) {
            d.sink.paused = false;
            curl_easy_pause(d.easy, CURLPAUSE_CONT);
        }
        int running = 0;
        curl_multi_perform(d.multi, &running);
    } while (d.sink.paused && TickHasTime(start, ++shares));
    curl_off_t length = -1;
    curl_easy_getinfo(d.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) d.fraction = std::min(1.0, double(d.archive.size()) / double(length));
    if (d.progress && g_services.progressSet) g_services.progressSet(d.progress, d.fraction);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(d.multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == d.easy) {
            FinishTransfer(m->data.result);
            return;
        }
    }
    // A transfer that delivers (next to) nothing would hold the one download slot for good.
    if (d.floor.TooSlow(SecondsNow(), d.archive.size())) EndDownload(kDownloadFailed, false);
}

bool UpdateServiceBusy() { return g_download != nullptr; }

double UpdateServiceProgress() { return g_download ? g_download->fraction : 0.0; }

void UpdateServiceAbort(KServer_Interface* server)
{
    StopCheck();
    // A bank install of that editor still asked about does nothing when answered.
    g_questions.erase(std::remove_if(g_questions.begin(), g_questions.end(),
                                     [server](const Question& q) {
                                         return q.kind == Question::kBank && (!server || !q.owner || q.owner == server);
                                     }),
                      g_questions.end());
    if (!g_download || (server && g_download->owner && g_download->owner != server)) return;
    std::unique_ptr<BankDownload> d(g_download);
    g_download = nullptr;
    d->Stop();
    CloseProgress(*d);
}
