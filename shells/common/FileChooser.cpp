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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// How long a helper asked to end (SIGTERM) may take before it is killed, and the poll step.
constexpr int64_t kHelperTermMs = 1000;
constexpr long kHelperPollMs = 5;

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

// Ends a helper that is no longer wanted: SIGTERM, polls for it to end for a short while, then
// SIGKILL, and reaps it (a helper that ignores SIGTERM cannot hold the closing editor).
void EndHelper(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int64_t until = NowMs() + kHelperTermMs;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) return;
        if (NowMs() >= until) break;
        const timespec poll = {0, kHelperPollMs * 1000000L};
        nanosleep(&poll, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Runs the helper with its standard output in a pipe (no shell, standard input and error on
// /dev/null) and reads that output while waiting. False when it could not be started.
bool RunHelper(const std::vector<std::string>& args, std::string* output, int* status, bool* ended, KFileWaitFn wait,
               void* context)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    *ended = true;
    bool open = true;
    while (open) {
        if (!wait(context, fds[0], -1)) {
            *ended = false;
            break;
        }
        char buf[1024];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0) {
                if (output->size() < kHelperOutputMax) output->append(buf, size_t(n));
                continue;
            }
            if (n == 0) open = false;
            break;   // EAGAIN: wait again; an error ends the reading too
        }
    }
    close(fds[0]);
    // The helper closed its output: it is ending; wait without holding the editor.
    while (*ended) {
        const pid_t w = waitpid(pid, status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) return true;
        if (!wait(context, -1, 20)) *ended = false;
    }
    // The editor is going away: the helper is asked to end, then made to.
    EndHelper(pid);
    return true;
}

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

KFileAnswer PortalChooseFile(const KFileRequest& r, std::string* path, KFileWaitFn wait, void* context)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return kFileUnavailable;
    // libdbus keeps process-wide data that only dbus_shutdown() frees, which a plug-in may not
    // call (the host or another plug-in may use the library too). Once used, the library stays
    // loaded for the life of the process, so that data is never cut loose when the plug-in
    // that brought the library in is unloaded.
    static void* const s_keepLibrary = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    (void)s_keepLibrary;
    DBusError error;
    dbus_error_init(&error);
    PortalConnection conn;
    conn.c = dbus_connection_open_private(address, &error);
    if (!conn.c) {
        dbus_error_free(&error);
        return kFileUnavailable;
    }
    dbus_connection_set_exit_on_disconnect(conn.c, FALSE);
    if (!dbus_bus_register(conn.c, &error)) {
        dbus_error_free(&error);
        return kFileUnavailable;
    }
    static unsigned s_count = 0;
    char token[48];
    std::snprintf(token, sizeof token, "aurelith%d_%u", int(getpid()), ++s_count);
    const std::string expected = RequestPath(dbus_bus_get_unique_name(conn.c), token);
    // Subscribed before the call, so that an answer cannot pass unseen.
    AddResponseMatch(conn.c, expected);
    DBusMessage* call = BuildPortalCall(r, token);
    dbus_uint32_t serial = 0;
    if (!call || !dbus_connection_send(conn.c, call, &serial)) {
        if (call) dbus_message_unref(call);
        return kFileUnavailable;
    }
    dbus_message_unref(call);
    dbus_connection_flush(conn.c);

    std::string handle, portal;   // the request's path and the portal's bus name, once it answered
    const int64_t start = NowMs();
    for (;;) {
        while (DBusMessage* m = dbus_connection_pop_message(conn.c)) {
            const int type = dbus_message_get_type(m);
            KFileAnswer answer = kFileUnavailable;
            bool finished = false;
            if (handle.empty() && dbus_message_get_reply_serial(m) == serial) {
                const char* h = nullptr;
                if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                    dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID) && h) {
                    handle = h;
                    portal = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : "";
                    if (handle != expected) AddResponseMatch(conn.c, handle);   // an older portal
                    // A portal that goes away never answers: its leaving ends the wait. One that
                    // left before the subscription took hold is found gone by asking the bus
                    // after it (the bus handles both in order).
                    if (!portal.empty()) {
                        const std::string rule = "type='signal',sender='org.freedesktop.DBus',interface='"
                                                 "org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                            portal + "'";
                        dbus_bus_add_match(conn.c, rule.c_str(), nullptr);
                        if (!dbus_bus_name_has_owner(conn.c, portal.c_str(), nullptr)) {
                            answer = kFileCancelled;
                            finished = true;
                        }
                    }
                } else {
                    finished = true;   // an error: no portal (or a broken one); the next chooser
                }
            } else if (!portal.empty() && dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char *name = nullptr, *from = nullptr, *to = nullptr;
                if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from,
                                          DBUS_TYPE_STRING, &to, DBUS_TYPE_INVALID) &&
                    name && portal == name && to && !*to) {
                    answer = kFileCancelled;
                    finished = true;
                }
            } else if (!handle.empty() && dbus_message_is_signal(m, kRequestInterface, "Response") &&
                       dbus_message_get_path(m) && handle == dbus_message_get_path(m) &&
                       (portal.empty() || (dbus_message_get_sender(m) && portal == dbus_message_get_sender(m)))) {
                DBusMessageIter it;
                dbus_uint32_t response = 2;
                std::string uri;
                if (dbus_message_iter_init(m, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
                    dbus_message_iter_get_basic(&it, &response);
                    if (response == 0 && dbus_message_iter_next(&it) && FirstUri(&it, &uri) && FileUriToPath(uri, path))
                        answer = kFileChosen;
                    else
                        answer = kFileCancelled;   // cancelled, ended, or an answer we cannot use
                } else {
                    answer = kFileCancelled;
                }
                finished = true;
            }
            dbus_message_unref(m);
            if (finished) return answer;
        }
        if (!dbus_connection_get_is_connected(conn.c)) return handle.empty() ? kFileUnavailable : kFileCancelled;
        if (handle.empty() && NowMs() - start > kPortalReplyMs) return kFileUnavailable;
        int fd = -1;
        dbus_connection_get_unix_fd(conn.c, &fd);
        if (!wait(context, fd, 100)) {
            // The editor is going away: end the chooser too.
            if (!handle.empty()) {
                DBusMessage* close = dbus_message_new_method_call(portal.empty() ? kPortalService : portal.c_str(),
                                                                  handle.c_str(), kRequestInterface, "Close");
                if (close) {
                    dbus_message_set_no_reply(close, TRUE);
                    dbus_connection_send(conn.c, close, nullptr);
                    dbus_connection_flush(conn.c);
                    dbus_message_unref(close);
                }
            }
            return kFileCancelled;
        }
        dbus_connection_read_write(conn.c, 0);
    }
}

KFileAnswer HelperChooseFile(const KFileRequest& r, std::string* path, KFileWaitFn wait, void* context)
{
    std::vector<std::string> args;
    std::string program = FindOnPath("zenity");
    if (!program.empty()) {
        args = ZenityArguments(program, r);
    } else {
        program = FindOnPath("kdialog");
        if (program.empty()) return kFileUnavailable;
        args = KdialogArguments(program, r);
    }
    std::string output;
    int status = 0;
    bool ended = false;
    if (!RunHelper(args, &output, &status, &ended, wait, context)) return kFileUnavailable;
    if (!ended) return kFileCancelled;
    if (!WIFEXITED(status)) return kFileUnavailable;
    if (WEXITSTATUS(status) == 1) return kFileCancelled;
    if (WEXITSTATUS(status) != 0) return kFileUnavailable;
    // One path, ended by a line break. More than one line is no answer to a single choice (a
    // name holding a line break among them): taking its first line would name another file.
    std::string line = output;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty() || line[0] != '/' || line.find('\n') != std::string::npos || line.find('\0') != std::string::npos)
        return kFileCancelled;
    *path = line;
    return kFileChosen;
}

KFileAnswer DesktopChooseFile(const KFileRequest& r, std::string* path, KFileWaitFn wait, void* context)
{
    const KFileAnswer a = PortalChooseFile(r, path, wait, context);
    if (a != kFileUnavailable) return a;
    return HelperChooseFile(r, path, wait, context);
}
