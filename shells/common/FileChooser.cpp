#include "FileChooser.h"

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// How long the portal may take to hand out its request (not how long the user may choose).
constexpr int64_t kPortalReplyMs = 25000;
// Most bytes a helper may print: one path.
constexpr size_t kHelperOutputMax = 8192;
// How long a helper asked to end (SIGTERM) may take before it is killed, and how often the
// helpers that are ending are looked at.
constexpr int64_t kHelperTermMs = 1000;
constexpr int64_t kHelperPollMs = 5;

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The glob patterns of the types, in both cases (the chooser compares them as written).
std::vector<std::string> Globs(const std::vector<std::string>& types)
{
    std::vector<std::string> out;
    for (const std::string& t : types) {
        std::string lower = t, upper = t;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        out.push_back("*." + lower);
        if (upper != lower) out.push_back("*." + upper);
    }
    return out;
}

// The visible name of the filter: "WAV files (*.wav)".
std::string FilterName(const std::vector<std::string>& types)
{
    std::string upper, globs;
    for (size_t i = 0; i < types.size(); ++i) {
        std::string u = types[i];
        for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
        upper += (i ? "/" : "") + u;
        globs += (i ? " " : "") + ("*." + types[i]);
    }
    return upper + " files (" + globs + ")";
}

std::string FolderWithSlash(const std::string& folder)
{
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

// ---- the portal ----

void AppendString(DBusMessageIter* it, const std::string& s)
{
    const char* p = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One entry of the options dictionary: key and a variant of the given signature, filled by fill.
template <typename Fill>
void AppendOption(DBusMessageIter* dict, const char* key, const char* signature, Fill fill)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    fill(&variant);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void AppendFilter(DBusMessageIter* it, const std::vector<std::string>& types)
{
    DBusMessageIter filter, patterns;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &filter);
    AppendString(&filter, FilterName(types));
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    for (const std::string& g : Globs(types)) {
        DBusMessageIter pattern;
        dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
        const dbus_uint32_t glob = 0;
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob);
        AppendString(&pattern, g);
        dbus_message_iter_close_container(&patterns, &pattern);
    }
    dbus_message_iter_close_container(&filter, &patterns);
    dbus_message_iter_close_container(it, &filter);
}

DBusMessage* BuildPortalCall(const KFileRequest& r, const std::string& token)
{
    DBusMessage* m =
        dbus_message_new_method_call(kPortalService, kPortalPath, kChooserInterface, r.save ? "SaveFile" : "OpenFile");
    if (!m) return nullptr;
    char parent[40] = "";
    if (r.parentXid) std::snprintf(parent, sizeof parent, "x11:%lx", r.parentXid);
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m, &it);
    AppendString(&it, parent);
    AppendString(&it, r.title);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    AppendOption(&dict, "handle_token", "s", [&](DBusMessageIter* v) { AppendString(v, token); });
    AppendOption(&dict, "modal", "b", [&](DBusMessageIter* v) {
        const dbus_bool_t yes = TRUE;
        dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &yes);
    });
    if (!r.types.empty()) {
        AppendOption(&dict, "filters", "a(sa(us))", [&](DBusMessageIter* v) {
            DBusMessageIter list;
            dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
            AppendFilter(&list, r.types);
            dbus_message_iter_close_container(v, &list);
        });
        AppendOption(&dict, "current_filter", "(sa(us))", [&](DBusMessageIter* v) { AppendFilter(v, r.types); });
    }
    if (!r.folder.empty()) {
        AppendOption(&dict, "current_folder", "ay", [&](DBusMessageIter* v) {
            DBusMessageIter bytes;
            dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "y", &bytes);
            const unsigned char* p = reinterpret_cast<const unsigned char*>(r.folder.c_str());
            dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &p, int(r.folder.size() + 1));
            dbus_message_iter_close_container(v, &bytes);
        });
    }
    if (r.save && !r.name.empty())
        AppendOption(&dict, "current_name", "s", [&](DBusMessageIter* v) { AppendString(v, r.name); });
    dbus_message_iter_close_container(&it, &dict);
    return m;
}

// The first URI of a Response's results (a{sv}, key "uris" holding as).
bool FirstUri(DBusMessageIter* results, std::string* uri)
{
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, list;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!key || std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry)) continue;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) return false;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&variant) != DBUS_TYPE_STRING)
            return false;
        dbus_message_iter_recurse(&variant, &list);
        if (dbus_message_iter_get_arg_type(&list) != DBUS_TYPE_STRING) return false;
        const char* s = nullptr;
        dbus_message_iter_get_basic(&list, &s);
        if (!s) return false;
        *uri = s;
        return true;
    }
    return false;
}

std::string RequestPath(const char* uniqueName, const std::string& token)
{
    std::string sender = uniqueName ? uniqueName : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void AddResponseMatch(DBusConnection* c, const std::string& path)
{
    const std::string rule =
        "type='signal',interface='" + std::string(kRequestInterface) + "',member='Response',path='" + path + "'";
    dbus_bus_add_match(c, rule.c_str(), nullptr);   // no error wanted: the check below decides
}

struct PortalConnection {
    DBusConnection* c = nullptr;
    ~PortalConnection()
    {
        if (c) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    }
};

// ---- helpers ----

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> ZenityArguments(const std::string& program, const KFileRequest& r)
{
    std::vector<std::string> a = {program, "--file-selection", "--title=" + r.title};
    if (r.save) {
        a.push_back("--save");
        a.push_back("--confirm-overwrite");
    }
    const std::string folder = FolderWithSlash(r.folder);
    if (r.save)
        a.push_back("--filename=" + folder + r.name);
    else if (!folder.empty())
        a.push_back("--filename=" + folder);
    if (!r.types.empty()) {
        std::string globs;
        for (const std::string& g : Globs(r.types)) globs += (globs.empty() ? "" : " ") + g;
        a.push_back("--file-filter=" + FilterName(r.types) + " | " + globs);
    }
    return a;
}

std::vector<std::string> KdialogArguments(const std::string& program, const KFileRequest& r)
{
    std::vector<std::string> a = {program, "--title", r.title, r.save ? "--getsavefilename" : "--getopenfilename"};
    std::string start = FolderWithSlash(r.folder);
    if (r.save) start += r.name;
    a.push_back(start.empty() ? "." : start);
    if (!r.types.empty()) {
        std::string globs;
        for (const std::string& g : Globs(r.types)) globs += (globs.empty() ? "" : " ") + g;
        a.push_back(globs + "|" + FilterName(r.types));
    }
    return a;
}

// Kills a helper and reaps it (SIGKILL cannot be ignored: the wait is short).
void KillAndReap(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// The helpers asked to end (SIGTERM) and not reaped yet. Whoever ends a helper (the editor
// closing or hiding, on the host's UI thread or another) hands it over here and returns at
// once: a thread of this list's own reaps each as it ends, kills one still there after its
// grace, and ends itself once the list is empty. The library's unloading (or the process's
// end) kills and reaps at once whatever is left and joins the thread, so no helper is left
// running or unreaped and no thread of ours outlives its code.
class HelperReaper {
public:
    ~HelperReaper()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bStop = true;
            thread = std::move(m_thread);
        }
        m_wake.notify_all();
        if (thread.joinable()) thread.join();
        for (const Ending& e : m_ending) KillAndReap(e.pid);   // none once the thread ran its end
        m_ending.clear();
    }
    // The helper has been sent SIGTERM; from now on it is the reaper's.
    void Take(pid_t pid)
    {
        std::thread finished;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_bStop) {
                try {
                    m_ending.push_back({pid, NowMs() + kHelperTermMs, false});
                    if (!m_bRunning) {
                        finished = std::move(m_thread);   // one that ran out of work: joined below
                        m_thread = std::thread([this] { Run(); });
                        m_bRunning = true;
                    }
                    pid = -1;
                } catch (...) {
                    // No room or no thread: this helper is ended here, as before.
                    if (!m_ending.empty() && m_ending.back().pid == pid) m_ending.pop_back();
                }
            }
        }
        m_wake.notify_all();
        if (finished.joinable()) finished.join();
        if (pid > 0) EndHereAndNow(pid);
    }

private:
    struct Ending {
        pid_t pid;
        int64_t killAt;
        bool killed;
    };
    // Without the thread: waits out the grace here, then kills and reaps.
    static void EndHereAndNow(pid_t pid)
    {
        int status = 0;
        for (const int64_t until = NowMs() + kHelperTermMs; NowMs() < until;) {
            const pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR)) return;
            const timespec poll = {0, long(kHelperPollMs) * 1000000L};
            nanosleep(&poll, nullptr);
        }
        KillAndReap(pid);
    }
    void Run()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_ending.empty()) {
            if (m_bStop) {
                // The library goes away: nothing of ours waits out a grace any longer.
                for (const Ending& e : m_ending) KillAndReap(e.pid);
                m_ending.clear();
                break;
            }
            const int64_t now = NowMs();
            for (size_t i = 0; i < m_ending.size();) {
                Ending& e = m_ending[i];
                int status = 0;
                const pid_t w = waitpid(e.pid, &status, WNOHANG);
                // Reaped now, or by someone else (a host that leaves its children to the system).
                if (w == e.pid || (w < 0 && errno == ECHILD)) {
                    m_ending[i] = m_ending.back();
                    m_ending.pop_back();
                    continue;
                }
                if (!e.killed && now >= e.killAt) {
                    kill(e.pid, SIGKILL);
                    e.killed = true;
                }
                ++i;
            }
            if (!m_ending.empty()) m_wake.wait_for(hold, std::chrono::milliseconds(kHelperPollMs));
        }
        m_bRunning = false;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Ending> m_ending;
    std::thread m_thread;
    bool m_bRunning = false;   // the thread works (else it has ended or never started)
    bool m_bStop = false;
};

HelperReaper g_reaper;

// Ends a helper that is no longer wanted without waiting for it: SIGTERM now, reaped at once
// when it has already ended, else handed to the reaper (killed when it has not ended after its
// grace), so a helper that ignores SIGTERM cannot hold the closing editor.
void EndHelper(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (w == pid || w < 0) return;
    g_reaper.Take(pid);
}

// A helper running with its standard output in a pipe (no shell, standard input and error on
// /dev/null): its output is read as it comes, then it is reaped.
class HelperTask : public KChooserTask {
public:
    ~HelperTask() override { Cancel(); }
    bool Start(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        m_fd = fds[0];
        return true;
    }
    int Fd() const override { return m_fd; }
    int WaitMs() const override { return m_fd >= 0 ? -1 : 20; }
    bool Step(KFileAnswer* answer, std::string* path) override
    {
        if (m_pid < 0) {
            *answer = kFileCancelled;
            return true;
        }
        char buf[1024];
        while (m_fd >= 0) {
            const ssize_t n = read(m_fd, buf, sizeof buf);
            if (n > 0) {
                if (m_output.size() < kHelperOutputMax) m_output.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;   // more to come
            // The helper closed its output (or reading failed): it is ending.
            close(m_fd);
            m_fd = -1;
        }
        int status = 0;
        const pid_t pid = m_pid;
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == 0 || (w < 0 && errno == EINTR)) return false;   // not yet: looked at again later
        m_pid = -1;
        *answer = w == pid ? Reading(status, path) : kFileUnavailable;
        return true;
    }
    // Asked to end, and handed to the reaper, which kills it after its grace and reaps it: the
    // caller does not wait (a helper that ignores SIGTERM cannot hold the closing editor).
    void Cancel() override
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        if (m_pid > 0) EndHelper(m_pid);
        m_pid = -1;
    }

private:
    KFileAnswer Reading(int status, std::string* path) const
    {
        if (!WIFEXITED(status)) return kFileUnavailable;
        if (WEXITSTATUS(status) == 1) return kFileCancelled;
        if (WEXITSTATUS(status) != 0) return kFileUnavailable;
        // One path, ended by a line break. More than one line is no answer to a single choice
        // (a name holding a line break among them): taking its first line would name another
        // file.
        std::string line = m_output;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line[0] != '/' || line.find('\n') != std::string::npos ||
            line.find('\0') != std::string::npos)
            return kFileCancelled;
        *path = line;
        return kFileChosen;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
};

}   // namespace

bool FileUriToPath(const std::string& uri, std::string* path)
{
    static const char kScheme[] = "file://";
    if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0) return false;
    std::string rest = uri.substr(sizeof kScheme - 1);
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return false;   // another host, or no path
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '%') {
            if (i + 2 >= rest.size()) return false;
            const int hi = HexDigit(rest[i + 1]), lo = HexDigit(rest[i + 2]);
            if (hi < 0 || lo < 0) return false;
            const char b = char(hi * 16 + lo);
            if (b == 0) return false;
            out += b;
            i += 2;
        } else if (c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        } else {
            out += c;
        }
    }
    *path = out;
    return true;
}

std::string FindOnPath(const char* program)
{
    const char* env = std::getenv("PATH");
    if (!env || !program || !*program) return std::string();
    std::string list = env;
    size_t start = 0;
    for (;;) {
        const size_t colon = list.find(':', start);
        const std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Only absolute folders: an empty or relative entry would run whatever lies in the
        // host's current folder.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + program;
            if (IsExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::string();
}

namespace {

// The portal's request: the call sent, then its handle awaited (at most kPortalReplyMs), then
// the request's Response (as long as the person takes), or the portal leaving the bus.
class PortalTask : public KChooserTask {
public:
    ~PortalTask() override { Cancel(); }
    // False when there is no portal to ask (no bus address, no bus, the call not sent).
    bool Start(const KFileRequest& r)
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) return false;
        // libdbus keeps process-wide data that only dbus_shutdown() frees, which a plug-in may
        // not call (the host or another plug-in may use the library too). Once used, the library
        // stays loaded for the life of the process, so that data is never cut loose when the
        // plug-in that brought the library in is unloaded.
        static void* const s_keepLibrary = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        (void)s_keepLibrary;
        DBusError error;
        dbus_error_init(&error);
        m_conn.c = dbus_connection_open_private(address, &error);
        if (!m_conn.c) {
            dbus_error_free(&error);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(m_conn.c, FALSE);
        if (!dbus_bus_register(m_conn.c, &error)) {
            dbus_error_free(&error);
            return false;
        }
        static unsigned s_count = 0;
        char token[48];
        std::snprintf(token, sizeof token, "aurelith%d_%u", int(getpid()), ++s_count);
        const std::string expected = RequestPath(dbus_bus_get_unique_name(m_conn.c), token);
        m_expected = expected;
        // Subscribed before the call, so that an answer cannot pass unseen.
        AddResponseMatch(m_conn.c, expected);
        DBusMessage* call = BuildPortalCall(r, token);
        if (!call || !dbus_connection_send(m_conn.c, call, &m_serial)) {
            if (call) dbus_message_unref(call);
            return false;
        }
        dbus_message_unref(call);
        dbus_connection_flush(m_conn.c);
        m_start = NowMs();
        return true;
    }
    int Fd() const override
    {
        int fd = -1;
        if (m_conn.c) dbus_connection_get_unix_fd(m_conn.c, &fd);
        return fd;
    }
    int WaitMs() const override { return 100; }
    bool Step(KFileAnswer* answer, std::string* path) override
    {
        if (!m_conn.c) {
            *answer = kFileCancelled;
            return true;
        }
        dbus_connection_read_write(m_conn.c, 0);
        while (DBusMessage* m = dbus_connection_pop_message(m_conn.c)) {
            const bool finished = Handle(m, answer, path);
            dbus_message_unref(m);
            if (finished) {
                m_handle.clear();   // nothing left to close
                return true;
            }
        }
        if (!dbus_connection_get_is_connected(m_conn.c)) {
            *answer = m_handle.empty() ? kFileUnavailable : kFileCancelled;
            m_handle.clear();
            return true;
        }
        if (m_handle.empty() && NowMs() - m_start > kPortalReplyMs) {
            *answer = kFileUnavailable;
            return true;
        }
        return false;
    }
    // The request no longer wanted (the editor closes): the portal is asked to close its dialog.
    void Cancel() override
    {
        if (m_conn.c && !m_handle.empty()) {
            DBusMessage* close = dbus_message_new_method_call(m_portal.empty() ? kPortalService : m_portal.c_str(),
                                                              m_handle.c_str(), kRequestInterface, "Close");
            if (close) {
                dbus_message_set_no_reply(close, TRUE);
                dbus_connection_send(m_conn.c, close, nullptr);
                dbus_connection_flush(m_conn.c);
                dbus_message_unref(close);
            }
        }
        m_handle.clear();
    }

private:
    // One message: true once it ends the request (answer set).
    bool Handle(DBusMessage* m, KFileAnswer* answer, std::string* path)
    {
        const int type = dbus_message_get_type(m);
        if (m_handle.empty() && dbus_message_get_reply_serial(m) == m_serial) {
            const char* h = nullptr;
            if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
                !dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID) || !h) {
                *answer = kFileUnavailable;   // an error: no portal (or a broken one); the next chooser
                return true;
            }
            m_handle = h;
            m_portal = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : "";
            if (m_handle != m_expected) AddResponseMatch(m_conn.c, m_handle);   // an older portal
            // A portal that goes away never answers: its leaving ends the wait. One that left
            // before the subscription took hold is found gone by asking the bus after it (the
            // bus handles both in order).
            if (!m_portal.empty()) {
                const std::string rule = "type='signal',sender='org.freedesktop.DBus',interface='"
                                         "org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                    m_portal + "'";
                dbus_bus_add_match(m_conn.c, rule.c_str(), nullptr);
                if (!dbus_bus_name_has_owner(m_conn.c, m_portal.c_str(), nullptr)) {
                    *answer = kFileCancelled;
                    return true;
                }
            }
            return false;
        }
        if (!m_portal.empty() && dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
            const char *name = nullptr, *from = nullptr, *to = nullptr;
            if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING,
                                      &to, DBUS_TYPE_INVALID) &&
                name && m_portal == name && to && !*to) {
                *answer = kFileCancelled;
                return true;
            }
            return false;
        }
        if (!m_handle.empty() && dbus_message_is_signal(m, kRequestInterface, "Response") && dbus_message_get_path(m) &&
            m_handle == dbus_message_get_path(m) &&
            (m_portal.empty() || (dbus_message_get_sender(m) && m_portal == dbus_message_get_sender(m)))) {
            DBusMessageIter it;
            dbus_uint32_t response = 2;
            std::string uri;
            *answer = kFileCancelled;   // cancelled, ended, or an answer we cannot use
            if (dbus_message_iter_init(m, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
                dbus_message_iter_get_basic(&it, &response);
                if (response == 0 && dbus_message_iter_next(&it) && FirstUri(&it, &uri) && FileUriToPath(uri, path))
                    *answer = kFileChosen;
            }
            return true;
        }
        return false;
    }

    PortalConnection m_conn;
    dbus_uint32_t m_serial = 0;
    std::string m_expected, m_handle, m_portal;   // the request's path and the portal's bus name
    int64_t m_start = 0;
};

std::unique_ptr<HelperTask> StartHelper(const KFileRequest& r)
{
    std::vector<std::string> args;
    std::string program = FindOnPath("zenity");
    if (!program.empty()) {
        args = ZenityArguments(program, r);
    } else {
        program = FindOnPath("kdialog");
        if (program.empty()) return nullptr;
        args = KdialogArguments(program, r);
    }
    std::unique_ptr<HelperTask> task(new HelperTask);
    if (!task->Start(args)) return nullptr;
    return task;
}

// The portal, and a helper once the portal turns out to have no chooser.
class DesktopTask : public KChooserTask {
public:
    KFileRequest m_request;
    std::unique_ptr<KChooserTask> m_now;
    bool m_bPortal = false;
    int Fd() const override { return m_now ? m_now->Fd() : -1; }
    int WaitMs() const override { return m_now ? m_now->WaitMs() : 20; }
    bool Step(KFileAnswer* answer, std::string* path) override
    {
        if (!m_now) {
            *answer = kFileUnavailable;
            return true;
        }
        if (!m_now->Step(answer, path)) return false;
        if (*answer != kFileUnavailable || !m_bPortal) return true;
        m_bPortal = false;
        m_now = StartHelper(m_request);
        if (!m_now) return true;   // neither: unavailable
        return false;
    }
    void Cancel() override
    {
        if (m_now) m_now->Cancel();
    }
};

// Turns a task through the caller's wait function until it answers; a wait that ends (the
// editor went away) ends the chooser as cancelled, and the wait function is not asked again.
KFileAnswer RunTask(KChooserTask& task, std::string* path, KFileWaitFn wait, void* context)
{
    for (;;) {
        KFileAnswer answer = kFileCancelled;
        if (task.Step(&answer, path)) return answer;
        if (!wait(context, task.Fd(), task.WaitMs())) {
            task.Cancel();
            return kFileCancelled;
        }
    }
}

}   // namespace

std::unique_ptr<KChooserTask> StartPortalChooser(const KFileRequest& r)
{
    std::unique_ptr<PortalTask> task(new PortalTask);
    if (!task->Start(r)) return nullptr;
    return std::unique_ptr<KChooserTask>(task.release());
}

std::unique_ptr<KChooserTask> StartHelperChooser(const KFileRequest& r)
{
    return std::unique_ptr<KChooserTask>(StartHelper(r).release());
}

std::unique_ptr<KChooserTask> StartDesktopChooser(const KFileRequest& r)
{
    std::unique_ptr<DesktopTask> task(new DesktopTask);
    task->m_request = r;
    task->m_now = StartPortalChooser(r);
    task->m_bPortal = task->m_now != nullptr;
    if (!task->m_now) task->m_now = StartHelperChooser(r);
    if (!task->m_now) return nullptr;
    return std::unique_ptr<KChooserTask>(task.release());
}

KFileAnswer PortalChooseFile(const KFileRequest& r, std::string* path, KFileWaitFn wait, void* context)
{
    std::unique_ptr<KChooserTask> task = StartPortalChooser(r);
    return task ? RunTask(*task, path, wait, context) : kFileUnavailable;
}

KFileAnswer HelperChooseFile(const KFileRequest& r, std::string* path, KFileWaitFn wait, void* context)
{
    std::unique_ptr<KChooserTask> task = StartHelperChooser(r);
    return task ? RunTask(*task, path, wait, context) : kFileUnavailable;
}

KFileAnswer DesktopChooseFile(const KFileRequest& r, std::string* path, KFileWaitFn wait, void* context)
{
    const KFileAnswer a = PortalChooseFile(r, path, wait, context);
    if (a != kFileUnavailable) return a;
    return HelperChooseFile(r, path, wait, context);
}
